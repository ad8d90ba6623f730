#include "host/config/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string too_large(const std::filesystem::path& file) {
  return file.string() + ": is larger than " + std::to_string(kTextFileLimit >> 20) + " MiB";
}

// An open descriptor on `file` if it is a regular file of at most the
// limit; -1 with `error` set otherwise. Opened without waiting (a pipe with
// no writer would block the open) and checked on the descriptor itself, so
// what is checked is what is read.
int open_text_file(const std::filesystem::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = file.string() + ": cannot be read: " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = file.string() + ": cannot be read: " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = file.string() + ": is a directory, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    error = file.string() + ": is not a regular file";
  } else if (static_cast<std::size_t>(st.st_size) > kTextFileLimit) {
    error = too_large(file);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::optional<std::string> read_text_file(const std::filesystem::path& file, std::string& error) {
  const int fd = open_text_file(file, error);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = file.string() + ": cannot be read: " + std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is still held to the limit.
    if (text.size() > kTextFileLimit) {
      error = too_large(file);
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

std::string text_file_problem(const std::filesystem::path& file) {
  std::string error;
  const int fd = open_text_file(file, error);
  if (fd >= 0) ::close(fd);
  return error;
}

void LineProblems::add(int line, const std::string& what) {
  if (++count_ <= kShownProblems) problems_.push_back(name_ + ":" + std::to_string(line) + ": " + what);
}

LineProblems::~LineProblems() {
  if (count_ > kShownProblems)
    problems_.push_back(name_ + ": " + std::to_string(count_ - kShownProblems) + " more problems not shown");
}

}  // namespace host
