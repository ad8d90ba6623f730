/*
 * Reports on one station directory, as text or as JSON, from four sources: the lock file, the
 * published state, the queue and the end of the call log. The lock alone decides whether a station
 * counts as running, and so whether the published state is shown as current or as the last one.
 * Each source may be absent or unreadable without stopping the report; only a path that is not a
 * directory is refused.
 */
#include "app/status_command.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/call_log.h"
#include "app/command_files.h"
#include "app/status_file.h"
#include "data/records.h"
#include "runtime/host_text.h"

namespace app {
namespace {

using nlohmann::json;

// Whether a station holds the directory's lock. The lock file is opened for
// reading only and never created.
bool station_running(const std::filesystem::path& station) {
  const int fd = ::open((station / kLockFileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused with EWOULDBLOCK only while another process holds an exclusive one,
  // so two status commands at once do not take each other for a station. Any other failure counts
  // as not running. The result is kept before the close, which may change errno.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // gives back the lock if it was taken
  return held;
}

// KESTREL.STS, or null when there is none or it cannot be read.
json published_state(const std::filesystem::path& station) {
  std::ifstream in(station / StatusFile::kFileName);
  if (!in) return nullptr;
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // becomes null below.
  json j = json::parse(in, nullptr, false);
  return j.is_object() && j.contains("state") ? j : json(nullptr);
}

// The queue's entries counted by status, or why it cannot be read.
std::string count_queue(const std::filesystem::path& station, std::map<std::string, int>& counts) {
  // The three known statuses start at 0 so that they are reported even for an empty queue.
  counts = {{"O", 0}, {"S", 0}, {"E", 0}};
  DataFile<data::ListRecord> list(data::kListFile, station);
  if (std::string why = list.open(); !why.empty()) return why;
  list->set_to_start(data::LIS_KEY);
  while (!list->at_end()) {
    list->next();
    // Checked before the record is counted. After a failure the counts cover only part of the
    // queue, so the caller must look at the returned text first.
    if (!list.errors.ok()) return list.failure("cannot read");
    ++counts[std::string(list.record.STATUS.clip())];
  }
  return {};
}

// One log line as an object. A files_ or bytes_ field becomes a number when its value reads as an
// integer, and otherwise stays text like the rest.
json call_object(const std::string& line) {
  json call = json::object();
  for (const auto& [name, value] : CallLog::fields(line)) {
    const bool count = name.starts_with("files_") || name.starts_with("bytes_");
    const auto n = count ? integer<long long>(value) : std::nullopt;
    if (n)
      call[name] = *n;
    else
      call[name] = runtime::cp437_to_utf8(value);
  }
  return call;
}

// A missing key or a value of another type gives an empty text (0 in count_of), so a state file
// with odd contents does not make the report throw.
std::string text_of(const json& s, const char* key) {
  return s.contains(key) && s[key].is_string() ? s[key].get<std::string>() : std::string();
}
long long count_of(const json& s, const char* key) {
  return s.contains(key) && s[key].is_number_integer() ? s[key].get<long long>() : 0;
}

// A published state in words.
std::string describe(const json& s) {
  const std::string state = text_of(s, "state");
  const std::string number = text_of(s, "number");
  const bool in = text_of(s, "direction") == "in";
  std::string text;
  if (state == "main-menu") text = "main menu";
  else if (state == "parameter-menu") text = "parameter menu (Set Parameters) or one of its forms";
  else if (state == "function-menu") text = "Function Menu";
  else if (state == "ready") text = "ready, waiting for a call or a due entry";
  else if (state == "dialling") text = "dialling " + number;
  else if (state == "connected") text = in ? "on a call answered" : "on a call to " + number;
  else if (state == "sending" || state == "receiving") {
    // For example, state sending, file A.TXT, done 512 and size 2048 give "sending A.TXT: 512 of
    // 2048 bytes", followed by the call's direction.
    text = state + " " + text_of(s, "file") + ": " + std::to_string(count_of(s, "done")) + " of " +
           std::to_string(count_of(s, "size")) + " bytes";
    text += in ? ", on a call answered" : ", on a call to " + number;
  } else if (state == "stop-box") text = "stop box \"" + text_of(s, "message") + "\"";
  else text = state;
  const std::string since = text_of(s, "since");
  return since.empty() ? text : text + ", since " + since;
}

}  // namespace

int status(const std::filesystem::path& station, ListFormat format, std::size_t calls, std::ostream& out,
           std::ostream& err) {
  std::error_code ec;
  if (!std::filesystem::is_directory(station, ec)) return refuse(err, station.string() + " is not a directory");
  const bool running = station_running(station);
  // The pid in it is probed below with signal 0, which delivers nothing; ESRCH means that no such
  // process exists, so the state is left from an earlier run.
  json published = published_state(station);
  // Between taking its lock and publishing, a station shows its last run's state.
  if (running && published.is_object() && published.contains("pid") && published["pid"].is_number_integer() &&
      ::kill(static_cast<pid_t>(published["pid"].get<long long>()), 0) != 0 && errno == ESRCH)
    published = json{{"state", "starting"}};
  std::map<std::string, int> counts;
  const std::string queue_problem = count_queue(station, counts);
  const std::vector<std::string> lines = CallLog::last_lines(station, calls);

  if (format == ListFormat::kJson) {
    json j{{"running", running}};
    if (running) {
      // The lock is held but no state could be read.
      if (!published.is_object()) published = json{{"state", "starting"}};
      // A running station's fields go to the top level, while a stopped one's stay under "last",
      // so old values cannot be taken for current ones.
      for (const auto& [key, value] : published.items()) j[key] = value;
      if (!j.contains("since")) j["since"] = nullptr;
    } else {
      j["state"] = "stopped";
      j["since"] = nullptr;
      j["last"] = published;
    }
    // Null rather than partial counts when the queue could not be read to its end; "problems" is
    // present only then.
    j["queue"] = queue_problem.empty() ? json(counts) : json(nullptr);
    if (!queue_problem.empty()) j["problems"] = json::array({queue_problem});
    j["calls"] = json::array();
    for (const std::string& line : lines) j["calls"].push_back(call_object(line));
    // The replace handler puts a substitute character for bytes that are not UTF-8, where the
    // default would throw.
    out << j.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
  }

  if (running) {
    out << "running: yes";
    // A state replaced by "starting" above has no pid, so none is printed.
    if (published.is_object() && published.contains("pid")) out << " (pid " << published["pid"].dump() << ")";
    out << "\nstate: " << (published.is_object() ? describe(published) : "starting") << "\n";
  } else {
    out << "running: no station runs in " << station.string() << "\n";
    if (published.is_object()) out << "last state: " << describe(published) << "\n";
  }
  if (queue_problem.empty()) {
    out << "queue: " << counts["O"] << " to send (O), " << counts["S"] << " sent (S), " << counts["E"]
        << " cannot be sent (E)";
    // Statuses other than the three follow in key order, as in: , 2 "X".
    for (const auto& [status, n] : counts)
      if (status != "O" && status != "S" && status != "E") out << ", " << n << " \"" << status << "\"";
    out << "\n";
  } else {
    out << "queue: " << queue_problem << "\n";
  }
  if (lines.empty()) {
    out << "calls: none in " << CallLog::kFileName << "\n";
  } else {
    out << "last calls (" << CallLog::kFileName << "):\n";
    // The log's lines are in code page 437 and are converted for the terminal.
    for (const std::string& line : lines) out << "  " << runtime::cp437_to_utf8(line) << "\n";
  }
  return 0;
}

}  // namespace app
