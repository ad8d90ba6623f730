/*
 * Gathers what the observer callbacks report about one call and turns it into a single log line
 * when the call ends. call_started begins an empty record; trace, call_connected and the file
 * callbacks add to it only while it is up, and call_ended formats it, clears it and appends the
 * line. The two static readers go the other way: last_lines fetches the end of the log and fields
 * splits one line, undoing the quoting done here by value. The writer and fields must therefore
 * change together.
 */
#include "app/call_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "wire/wire_format.h"

namespace app {

std::string local_time_now() {
  const std::time_t t = std::time(nullptr);
  // Zeroed, so that strftime gets defined values even when the conversion fails.
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  // Yields 19 characters, the width that fields cuts off as the time; another format here needs
  // the same change there.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

namespace {

// A trace item without the control characters around it (the identity line
// ends in CR) and without trailing blanks.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (static_cast<unsigned char>(s.front()) <= ' ')) s.remove_prefix(1);
  while (!s.empty() && (static_cast<unsigned char>(s.back()) <= ' ')) s.remove_suffix(1);
  return s;
}

// substr stops at the end of s, so a text shorter than the prefix compares unequal instead of
// reading past its end.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A value as it stands, "-" when empty, in quotes when it holds a blank, a
// quote or a control character.
std::string value(std::string_view v) {
  if (v.empty()) return "-";
  bool plain = true;
  // The cast keeps bytes above 127 plain where char is signed; as negative numbers they would
  // count as control characters.
  for (char c : v) plain = plain && static_cast<unsigned char>(c) > ' ' && c != '"' && c != '\\';
  if (plain) return std::string(v);
  std::string quoted = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    // A control character becomes a blank, since a line feed inside a value would split the call's
    // record into two lines.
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
    // Only the first error is kept, as later ones often follow from it. The "X:" in front makes
    // the text non-empty even for a blank message, so that one counts as an error too.
    if (call_.error.empty()) call_.error = "X:" + std::string(item);
    return;
  }
  // The identity is announced once per call, by the caller.
  if (starts_with(item, wire::kIdentityPrefix) && item.size() > wire::kIdentityPrefix.size() &&
      call_.identity.empty())
    call_.identity = std::string(item.substr(wire::kIdentityPrefix.size()));
}

void CallLog::file_sent(std::string_view) {
  if (call_.up) ++call_.files_sent;
}

void CallLog::file_received(std::string_view) {
  if (call_.up) ++call_.files_received;
}

// Refusal and failure have separate flags because call_ended ranks a failure above a refusal when
// a call had both.
void CallLog::file_failed(data::CallDirection, std::string_view, data::FileFailure why) {
  if (!call_.up) return;
  (why == data::FileFailure::kRefused ? call_.file_refused : call_.file_failed) = true;
}

void CallLog::call_started(data::CallDirection, std::string_view) {
  // Starting from an empty record drops whatever is left of an earlier call whose end was not
  // reported.
  call_ = Call{};
  call_.up = true;
}

void CallLog::call_connected(data::CallDirection, std::string_view) {
  if (call_.up) call_.connected = true;
}

void CallLog::call_ended(data::CallDirection direction, std::string_view number, std::size_t bytes_sent,
                         std::size_t bytes_received) {
  const bool incoming = direction == data::CallDirection::kIncoming;
  // The first match wins. A call that never connected is no-connection even if an error was
  // traced, and a connected call with both "X:NO RESP" and a failed file logs the error.
  const std::string outcome = !call_.connected       ? "no-connection"
                              : !call_.error.empty() ? call_.error
                              : call_.file_failed    ? "file-failed"
                              : call_.file_refused   ? "file-refused"
                                                     : "ok";
  std::string line = timestamp_();
  line += incoming ? " in" : " out";
  // An answered call passes an empty view, which value writes as "-", whatever number the caller
  // handed in.
  line += " number=" + value(incoming ? std::string_view() : trimmed(number));
  line += " identity=" + value(call_.identity);
  line += " files_sent=" + std::to_string(call_.files_sent);
  line += " bytes_sent=" + std::to_string(bytes_sent);
  line += " files_received=" + std::to_string(call_.files_received);
  line += " bytes_received=" + std::to_string(bytes_received);
  line += " outcome=" + value(outcome);
  line += "\n";
  // The line is already built, so the record can go; with up false again, events between calls are
  // ignored.
  call_ = Call{};
  append(line);
}

std::vector<std::string> CallLog::last_lines(const std::filesystem::path& station_directory, std::size_t count) {
  // A line is some 150 bytes: the tail read holds `count` of them with room to spare.
  const std::size_t tail = 512 * (count + 1);
  std::vector<std::string> lines;
  const int fd = ::open((station_directory / kFileName).c_str(), O_RDONLY | O_CLOEXEC);
  // A log that cannot be opened gives an empty list, not an error. With count 0 the descriptor may
  // be open and still has to be closed.
  if (fd < 0 || count == 0) {
    if (fd >= 0) ::close(fd);
    return lines;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0) {
    const off_t from = st.st_size > static_cast<off_t>(tail) ? st.st_size - static_cast<off_t>(tail) : 0;
    text.resize(static_cast<std::size_t>(st.st_size - from));
    const ssize_t n = ::pread(fd, text.data(), text.size(), from);
    // pread may deliver less than asked, or -1 on failure; the text shrinks to what was really
    // read, so no zero bytes end up in a line.
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // A line cut at the tail's start is no line.
    if (from > 0) text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  }
  ::close(fd);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without its line feed is still returned; empty lines are skipped by the test
    // below.
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The tail usually holds more lines than asked for, so the oldest are dropped from the front.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

std::vector<std::pair<std::string, std::string>> CallLog::fields(std::string_view line) {
  std::vector<std::pair<std::string, std::string>> out;
  // "YYYY-MM-DD HH:MM:SS" holds a blank of its own.
  constexpr std::size_t kTimeLength = 19;
  out.emplace_back("time", std::string(line.substr(0, kTimeLength)));
  // Bounded by the line's length so that the substr below cannot throw on a line shorter than a
  // time stamp. For "2026-12-21 02:30:05 in number=-", i goes from 19 to 20 and the direction ends
  // at 22.
  std::size_t i = std::min(line.size(), kTimeLength);
  auto skip_blanks = [&] {
    while (i < line.size() && line[i] == ' ') ++i;
  };
  skip_blanks();
  const std::size_t direction_end = std::min(line.find(' ', i), line.size());
  out.emplace_back("direction", std::string(line.substr(i, direction_end - i)));
  i = direction_end;
  for (skip_blanks(); i < line.size(); skip_blanks()) {
    const std::size_t equals = line.find('=', i);
    // Text without a further "=" ends the parsing; the fields found so far are returned.
    if (equals == std::string_view::npos) break;
    std::string name(line.substr(i, equals - i));
    std::string text;
    i = equals + 1;
    if (i < line.size() && line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // value: "a\"b" gives a"b.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        text.push_back(line[i]);
      }
      ++i;  // the closing quote
    } else {
      while (i < line.size() && line[i] != ' ') text.push_back(line[i++]);
    }
    out.emplace_back(std::move(name), std::move(text));
  }
  return out;
}

// Opens and closes the log for each line and creates it when it is gone. Failures do not reach the
// caller as exceptions or results, only through last_error_, which is cleared first so that it
// speaks of the latest line alone.
void CallLog::append(const std::string& line) {
  last_error_.clear();
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    last_error_ = std::strerror(errno);
    return;
  }
  struct stat before {};
  // The size before the write is where this line starts, and so the length to cut back to after a
  // short write. If it could not be read, nothing is cut.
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
