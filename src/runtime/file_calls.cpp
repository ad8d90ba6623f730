/*
 * Passes each call of the FileCalls interface straight to the matching system function, leaving
 * the result and errno as the system set them, through one shared object that is built on first
 * use.
 */
#include "runtime/file_calls.h"

#include <unistd.h>

#include <cstdio>  // rename

namespace runtime {
namespace {

class SystemFileCalls final : public FileCalls {
 public:
  int open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  ssize_t pread(int fd, void* into, std::size_t n, off_t offset) override { return ::pread(fd, into, n, offset); }
  ssize_t pwrite(int fd, const void* from, std::size_t n, off_t offset) override {
    return ::pwrite(fd, from, n, offset);
  }
  int fstat(int fd, struct stat* st) override { return ::fstat(fd, st); }
  // F_SETFL replaces the file status flags as a set, so flags must also name those that are to
  // stay on.
  int set_status_flags(int fd, int flags) override { return ::fcntl(fd, F_SETFL, flags); }
  int close(int fd) override { return ::close(fd); }
  int unlink(const char* path) override { return ::unlink(path); }
  int rename(const char* from, const char* to) override { return ::rename(from, to); }
  int lstat(const char* path, struct stat* st) override { return ::lstat(path, st); }
};

}  // namespace

FileCalls& system_file_calls() {
  static SystemFileCalls calls;  // stateless: nothing in it changes
  return calls;
}

}  // namespace runtime
