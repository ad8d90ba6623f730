#pragma once
// What byte files ask of the operating system, as one interface, so that a
// layer can stand between them and the system: tests put one there that
// fails on demand as a full or failing disk does. Each call has the system
// call's meaning and result, with errno set on a failure.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace runtime {

class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t pread(int fd, void* into, std::size_t n, off_t offset) = 0;
  virtual ssize_t pwrite(int fd, const void* from, std::size_t n, off_t offset) = 0;
  virtual int fstat(int fd, struct stat* st) = 0;
  virtual int set_status_flags(int fd, int flags) = 0;  // fcntl(fd, F_SETFL, flags)
  virtual int close(int fd) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int lstat(const char* path, struct stat* st) = 0;
};

// The operating system's own calls (one object without state, shared).
FileCalls& system_file_calls();

}  // namespace runtime
