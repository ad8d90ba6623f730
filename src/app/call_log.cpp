#include "app/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "wire/wire_format.h"

namespace app {
namespace {

std::string local_time_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// A trace item without the control characters around it (the identity line
// ends in CR) and without trailing blanks.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (static_cast<unsigned char>(s.front()) <= ' ')) s.remove_prefix(1);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) <= ' ')) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A value as it stands, "-" when empty, in quotes when it holds a blank, a
// quote or a control character.
std::string value(std::string_view v) {
  if (v.empty()) return "-";
  bool plain = true;
  for (char c : v) plain = plain && static_cast<unsigned char>(c) > ' ' && c != '"' && c != '\\';
  if (plain) return std::string(v);
  std::string quoted = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(static_cast<unsigned char>(c) < ' ' ? ' ' : c);
  }
  return quoted + "\"";
}

}  // namespace

CallLog::CallLog(const std::filesystem::path& station_directory, std::function<std::string()> timestamp)
    : file_(station_directory / kFileName),
      timestamp_(timestamp ? std::move(timestamp) : std::function<std::string()>(local_time_now)) {}

void CallLog::trace(char code, std::string_view message) {
  if (!call_.up) return;
  const std::string_view item = trimmed(message);
  if (code == 'X') {
    if (call_.error.empty()) call_.error = "X:" + std::string(item);
    return;
  }
  // The identity is announced once per call, by the caller.
  if (starts_with(item, wire::kIdentityPrefix) && item.size() > wire::kIdentityPrefix.size() &&
      call_.identity.empty())
    call_.identity = std::string(item.substr(wire::kIdentityPrefix.size()));
  const bool announcement =
      starts_with(item, wire::kAnnouncementPrefix) && item.size() > wire::kAnnouncementPrefix.size();
  if (code == 'O') {
    // Our announcement counts once its ACK comes (the next item received);
    // an announcement sent again after a NAK is the same file.
    announcing_ = announcement;
  } else if (code == 'I') {
    if (announcing_ && message == std::string_view(&wire::ACK, 1)) ++call_.files_sent;
    announcing_ = false;
    if (announcement) ++call_.files_received;
  }
}

void CallLog::call_started(data::CallDirection, std::string_view) {
  call_ = Call{};
  call_.up = true;
  announcing_ = false;
}

void CallLog::call_connected(data::CallDirection, std::string_view) {
  if (call_.up) call_.connected = true;
}

void CallLog::call_ended(data::CallDirection direction, std::string_view number, std::size_t bytes_sent,
                         std::size_t bytes_received) {
  const bool incoming = direction == data::CallDirection::kIncoming;
  const std::string outcome = !call_.connected ? "no-connection" : call_.error.empty() ? "ok" : call_.error;
  std::string line = timestamp_();
  line += incoming ? " in" : " out";
  line += " number=" + value(incoming ? std::string_view() : trimmed(number));
  line += " identity=" + value(call_.identity);
  line += " files_sent=" + std::to_string(call_.files_sent);
  line += " bytes_sent=" + std::to_string(bytes_sent);
  line += " files_received=" + std::to_string(call_.files_received);
  line += " bytes_received=" + std::to_string(bytes_received);
  line += " outcome=" + value(outcome);
  line += "\n";
  call_ = Call{};
  append(line);
}

void CallLog::append(const std::string& line) {
  last_error_.clear();
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    last_error_ = std::strerror(errno);
    return;
  }
  struct stat before {};
  const bool sized = ::fstat(fd, &before) == 0;
  const ssize_t written = ::write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    last_error_ = written < 0 ? std::strerror(errno) : "short write";
    // Take a partial line back, so that the log holds whole lines only.
    if (written > 0 && sized && ::ftruncate(fd, before.st_size) != 0) last_error_ += ", cannot take it back";
  }
  ::close(fd);
}

}  // namespace app
