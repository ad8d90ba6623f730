#pragma once
// A layer between byte files and the system for tests: it passes every call
// on, except that the chosen call fails on demand with the chosen errno, as a
// full disk (ENOSPC, EDQUOT) or a failing one (EIO) does; a write can also
// be cut short first, as a disk that fills up in the middle of it.
//
//   test_support::FaultyFileCalls calls;
//   runtime::ByteFile file(errors, dir, calls);
//   calls.fail(FaultyFileCalls::Call::kPwrite, ENOSPC);
//   file.write(1, data);                       // 91 DISK FULL
#include <cerrno>
#include <cstddef>

#include "runtime/file_calls.h"

namespace test_support {

class FaultyFileCalls final : public runtime::FileCalls {
 public:
  enum class Call { kNone, kOpen, kPread, kPwrite, kFstat };

  // From the (after + 1)-th such call on, each one fails with `err` until
  // heal(); with short_write, a write first takes half of its bytes (the
  // call after it then fails).
  void fail(Call call, int err, int after = 0, bool short_write = false) {
    call_ = call;
    err_ = err;
    after_ = after;
    short_write_ = short_write;
  }
  void heal() { call_ = Call::kNone; }
  int failed() const { return failed_; }

  int open(const char* path, int flags, mode_t mode) override {
    if (fails(Call::kOpen)) return -1;
    return real_.open(path, flags, mode);
  }
  ssize_t pread(int fd, void* into, std::size_t n, off_t offset) override {
    if (fails(Call::kPread)) return -1;
    return real_.pread(fd, into, n, offset);
  }
  ssize_t pwrite(int fd, const void* from, std::size_t n, off_t offset) override {
    if (call_ == Call::kPwrite && short_write_ && after_ == 0 && n > 1) {
      short_write_ = false;
      return real_.pwrite(fd, from, n / 2, offset);
    }
    if (fails(Call::kPwrite)) return -1;
    return real_.pwrite(fd, from, n, offset);
  }
  int fstat(int fd, struct stat* st) override {
    if (fails(Call::kFstat)) return -1;
    return real_.fstat(fd, st);
  }
  int set_status_flags(int fd, int flags) override { return real_.set_status_flags(fd, flags); }
  int close(int fd) override { return real_.close(fd); }
  int unlink(const char* path) override { return real_.unlink(path); }
  int rename(const char* from, const char* to) override { return real_.rename(from, to); }
  int lstat(const char* path, struct stat* st) override { return real_.lstat(path, st); }

 private:
  bool fails(Call call) {
    if (call_ != call) return false;
    if (after_ > 0) {
      --after_;
      return false;
    }
    ++failed_;
    errno = err_;
    return true;
  }

  runtime::FileCalls& real_ = runtime::system_file_calls();
  Call call_ = Call::kNone;
  int err_ = 0;
  int after_ = 0;
  bool short_write_ = false;
  int failed_ = 0;
};

}  // namespace test_support
