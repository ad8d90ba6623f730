/*
 * Gives positioned access to one regular file at a time, passing system calls through a
 * replaceable FileCalls and turning errno into the station's error codes. Opening and creating
 * share one routine that sets the descriptor and the resolved path; reading, writing and asking
 * the size need that descriptor and fail without it. The path outlives the descriptor, so a file
 * can still be removed or renamed after it is closed. Callers learn of failure from the shared
 * ErrorState, which the next operation overwrites.
 */
#include "runtime/byte_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace runtime {
namespace {

int code_for(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return error::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:  // a symbolic link that create was told not to follow
    case ETXTBSY:
    case EBADF:  // a write to a file opened for reading
      return error::kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::kDiskFull;
    default:
      return error::kEngine;
  }
}

}  // namespace

ByteFile::ByteFile(ErrorState& errors, pc::Directory directory)
    : errors_(errors), directory_(std::move(directory)) {}

ByteFile::ByteFile(ErrorState& errors, pc::Directory directory, FileCalls& calls)
    : ByteFile(errors, std::move(directory)) {
  // Replaced before anything is opened, so every descriptor is opened and closed through the same
  // calls.
  calls_ = &calls;
}

ByteFile::~ByteFile() {
  // Closes directly rather than through close(), which would clear the shared error that a caller
  // may still want to look at.
  if (fd_ >= 0) calls_->close(fd_);
}

void ByteFile::open(const std::filesystem::path& name, ByteAccess access) {
  open_regular(name, (access == ByteAccess::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC, error::kFileNotFound);
}

void ByteFile::create(const std::filesystem::path& name, SymbolicLinks links) {
  int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
  if (links == SymbolicLinks::kRefuse) flags |= O_NOFOLLOW;
  open_regular(name, flags, error::kAccessDenied);
}

// Opened without waiting (a FIFO, a terminal or a device would block the
// station, or never give an end), then kept only if it is a regular file:
// the only kind whose bytes stay and end. A directory gives 5 as always;
// anything else gives `other`. The descriptor then blocks as a file's does.
void ByteFile::open_regular(const std::filesystem::path& name, int flags, int other) {
  close();
  // Stored before the attempt, so after a failed open remove and rename act on this name, not on
  // the one before.
  path_ = directory_.resolve(name);
  fd_ = calls_->open(path_.c_str(), flags | O_NONBLOCK, 0666);
  if (fd_ < 0) {
    const int err = errno;
    if (err == ENXIO) return errors_.set(other);  // a FIFO nobody reads, a socket, a device that is not there
    return fail(err);
  }
  struct stat st {};
  if (calls_->fstat(fd_, &st) != 0 || calls_->set_status_flags(fd_, flags) != 0) {
    // errno is saved first because closing may change it, and fail comes after close() because
    // close() clears the error state.
    const int err = errno;
    close();
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    const bool directory = S_ISDIR(st.st_mode);
    close();
    return directory ? fail(EISDIR) : errors_.set(other);
  }
  errors_.clear();
}

void ByteFile::close() {
  if (fd_ >= 0) calls_->close(fd_);
  fd_ = -1;
  errors_.clear();
}

bool ByteFile::is_open() const { return fd_ >= 0; }

std::size_t ByteFile::read(std::int64_t position, std::span<std::byte> into) {
  bytes_read_ = 0;
  if (!check_open() || !check_position(position)) return 0;
  // One pread may bring less than asked, so reading goes on until the buffer is full or the file
  // ends. Position 1 is offset 0; after 1000 bytes the next call starts at offset 1000.
  while (bytes_read_ < into.size()) {
    const ssize_t n = calls_->pread(fd_, into.data() + bytes_read_, into.size() - bytes_read_,
                                    static_cast<off_t>(position - 1) + static_cast<off_t>(bytes_read_));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      // Bytes that came before the failure are still counted, so a count above zero does not prove
      // success; the error state does.
      return bytes_read_;
    }
    if (n == 0) break;
    bytes_read_ += static_cast<std::size_t>(n);
  }
  // With 5000 bytes and a 3072-byte buffer, reading at 3073 gives 1928 bytes and no error, and
  // reading at 5001 gives none and error 33. An empty buffer is no error.
  if (bytes_read_ == 0 && !into.empty()) {
    errors_.set(error::kRecordNotAvailable);
    return 0;
  }
  errors_.clear();
  return bytes_read_;
}

std::size_t ByteFile::bytes_read() const { return bytes_read_; }

void ByteFile::write(std::int64_t position, std::span<const std::byte> bytes) {
  if (!check_open() || !check_position(position)) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write goes on from where it stopped. If a later part fails, what was already written
    // stays in the file.
    const ssize_t n = calls_->pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(position - 1) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  errors_.clear();
}

std::int64_t ByteFile::size() {
  if (!check_open()) return 0;
  struct stat st {};
  if (calls_->fstat(fd_, &st) != 0) {
    fail(errno);
    return 0;
  }
  errors_.clear();
  return static_cast<std::int64_t>(st.st_size);
}

void ByteFile::remove() {
  if (fd_ >= 0) calls_->close(fd_);
  fd_ = -1;
  if (path_.empty()) return errors_.set(error::kFileNotFound);
  if (calls_->unlink(path_.c_str()) != 0) return fail(errno);
  errors_.clear();
}

void ByteFile::rename(const std::filesystem::path& to, SymbolicLinks links) {
  if (fd_ >= 0) calls_->close(fd_);
  fd_ = -1;
  if (path_.empty()) return errors_.set(error::kFileNotFound);
  const std::filesystem::path target = directory_.resolve(to);
  if (links == SymbolicLinks::kRefuse) {
    // Has to run before the rename, which would replace a link of that name without complaint.
    refuse_link(to);
    if (!errors_.ok()) return;
  }
  if (calls_->rename(path_.c_str(), target.c_str()) != 0) return fail(errno);
  // Changed only once the rename has succeeded; after a failure the path still names the old file.
  path_ = target;
  errors_.clear();
}

void ByteFile::refuse_link(const std::filesystem::path& name) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it to its target. When lstat fails, as
  // for a name that does not exist, no error is left.
  if (calls_->lstat(directory_.resolve(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(ELOOP);
  errors_.clear();
}

const std::filesystem::path& ByteFile::path() const { return path_; }

bool ByteFile::check_open() {
  if (fd_ >= 0) return true;
  errors_.set(error::kFileNotOpen);
  return false;
}

// Positions count from 1; 0 or less names no byte.
bool ByteFile::check_position(std::int64_t position) {
  if (position >= 1) return true;
  errors_.set(error::kRecordNotAvailable);
  return false;
}

void ByteFile::fail(int err) {
  const int code = code_for(err);
  // Only the catch-all code carries the system's message, since the number alone would not tell
  // what went wrong.
  if (code == error::kEngine) {
    errors_.set(code, std::strerror(err));
  } else {
    errors_.set(code);
  }
}

}  // namespace runtime
