/*
 * Each observer event is turned into a State and handed to publish, which decides whether it is
 * news, stamps it with a time and has write put it on disk as JSON. Besides the current state, two
 * copies are kept to return to: the last activity, where a call ends, and the state a stop box
 * interrupted. A failed write interrupts nothing: its text stays in last_error_ until the next
 * write starts.
 */
#include "app/status_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <nlohmann/json.hpp>

#include "app/call_log.h"
#include "runtime/host_text.h"

namespace app {
namespace {


std::int64_t monotonic_milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The number as the program holds it, without the blanks of its field.
std::string trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

const char* direction_word(data::CallDirection d) { return d == data::CallDirection::kIncoming ? "in" : "out"; }

}  // namespace

StatusFile::StatusFile(const std::filesystem::path& station_directory, Clock clock)
    : directory_(station_directory), clock_(std::move(clock)) {
  // Both clocks must be filled in before the first publish, which calls them.
  if (!clock_.timestamp) clock_.timestamp = local_time_now;
  if (!clock_.milliseconds) clock_.milliseconds = monotonic_milliseconds;
  publish({.state = "starting"});
}

void StatusFile::activity(data::Activity activity) {
  // Indexed by the enumerator's value, so the order here must follow data::Activity.
  static constexpr const char* kStates[] = {"main-menu", "parameter-menu", "function-menu", "ready"};
  publish({.state = kStates[static_cast<std::size_t>(activity)]});
  // Copied after publish, so that it carries the time the activity began.
  activity_ = current_;
}

void StatusFile::stop_box(std::string_view message) {
  if (!message.empty()) {
    // A second message while the box is open changes only the text: saving again would make the
    // box itself the state to return to.
    if (!in_stop_box_) before_stop_ = current_;
    in_stop_box_ = true;
    publish({.state = "stop-box", .message = std::string(message)});
    return;
  }
  if (!in_stop_box_) return;
  in_stop_box_ = false;
  // An emptied current_ also makes publish see a change, and the saved, non-empty since is kept
  // there.
  current_ = {};  // what it interrupted comes back with its own time
  publish(before_stop_);
}

void StatusFile::call_started(data::CallDirection direction, std::string_view number) {
  if (direction == data::CallDirection::kOutgoing)
    publish({.state = "dialling", .direction = "out", .number = trimmed(number)});
}

void StatusFile::call_connected(data::CallDirection direction, std::string_view number) {
  publish({.state = "connected", .direction = direction_word(direction), .number = trimmed(number)});
}

void StatusFile::call_ended(data::CallDirection, std::string_view, std::size_t, std::size_t) {
  // A station ready since 02:00:00 whose call ends at 02:30:05 is shown ready since 02:30:05.
  State back = activity_;
  back.since.clear();  // the activity resumes now
  if (back.state.empty()) back.state = "ready";
  publish(back);
}

void StatusFile::file_progress(data::CallDirection direction, std::string_view name, std::int64_t size,
                               std::int64_t done) {
  // The direction shown is the call's, not the file's: a file received on a call that was dialled
  // gives "receiving" with "out". The file's own direction serves only when the current state has
  // none.
  publish({.state = direction == data::CallDirection::kIncoming ? "receiving" : "sending",
           .direction = current_.direction.empty() ? direction_word(direction) : current_.direction,
           .number = current_.number,
           .file = trimmed(name),
           .size = size,
           .done = done});
}

void StatusFile::publish(State next) {
  const std::int64_t now = clock_.milliseconds();
  // same_as ignores done and since. With the last write at 5000 ms, progress at 5400 is only
  // remembered, and progress at 6000 is written.
  if (next.same_as(current_)) {
    if (next.done == current_.done) return;
    current_.done = next.done;
    // Progress of the same file: at most one write a second, and the last
    // block's (the file whole) always.
    if (now - last_write_ < kProgressInterval && next.done != next.size) return;
  } else {
    if (next.since.empty()) next.since = clock_.timestamp();
    current_ = std::move(next);
  }
  last_write_ = now;
  write();
}

void StatusFile::write() {
  nlohmann::json j{{"state", current_.state}, {"since", current_.since}, {"pid", static_cast<long>(::getpid())}};
  // Empty texts get no key. The conversion must come before dump, which throws on bytes that are
  // not valid UTF-8.
  for (const auto& [key, text] : {std::pair{"direction", &current_.direction}, std::pair{"number", &current_.number},
                                  std::pair{"file", &current_.file}, std::pair{"message", &current_.message}})
    if (!text->empty()) j[key] = runtime::cp437_to_utf8(*text);
  // -1 stands for no figure, so a size of 0 is still written.
  if (current_.size >= 0) j["size"] = current_.size;
  if (current_.done >= 0) j["done"] = current_.done;
  const std::string text = j.dump() + "\n";

  last_error_.clear();
  const std::filesystem::path fresh = directory_ / kNewFileName;
  // O_NOFOLLOW makes the open fail on a symbolic link instead of writing to its target.
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    last_error_ = std::strerror(errno);
    return;
  }
  ::fchmod(fd, 0600);  // a file left there by someone else keeps no wider mode
  const ssize_t written = ::write(fd, text.data(), text.size());
  // A short write counts as a failure, so a truncated object is never renamed into place.
  if (written != static_cast<ssize_t>(text.size())) last_error_ = written < 0 ? std::strerror(errno) : "short write";
  if (::close(fd) != 0 && last_error_.empty()) last_error_ = std::strerror(errno);
  if (last_error_.empty() && ::rename(fresh.c_str(), (directory_ / kFileName).c_str()) != 0)
    last_error_ = std::strerror(errno);
  if (!last_error_.empty()) ::unlink(fresh.c_str());
}

}  // namespace app
