#pragma once
// KESTREL.LOG: one line per call in the station's directory, because nobody
// watches an unattended station. A listener on the program's observer: it
// sees the calls (call_started, call_connected, call_ended) and, between
// their start and end, the status-line trace, from which it takes who called
// and the first error, and the files that got through or did not (file_sent,
// file_received, file_failed).
//
//   2026-12-21 02:30:05 in number=- identity=NORTH files_sent=0 bytes_sent=14 files_received=2 bytes_received=6190 outcome=ok
//   2026-12-21 02:31:40 out number=5551234 identity=SOUTH files_sent=0 bytes_sent=0 files_received=0 bytes_received=0 outcome=no-connection
//
//   time        when the call ended, on the host's local clock
//   in/out      answered or placed
//   number      the number dialled; "-" for a call answered
//   identity    the station identity announced on the call ("ID=" sent or
//               received: the caller's); "-" when none was
//   files_sent  the files whose end-of-file block was acknowledged
//   files_received
//               the files stored whole under their names
//   bytes_sent, bytes_received
//               every byte of the call each way, as the protocol counts
//               them (call_ended)
//   outcome     no-connection (the call never connected); else the first
//               error the call reported on the status line, quoted
//               ("X:NO RESP"); else file-failed (a file could not be opened,
//               or its transfer was cut short, abandoned or not stored),
//               file-refused (a file the receiver would not take); else ok
// A value that holds a blank or a quote is written in double quotes, with \"
// and \\ inside. Each line is appended with one write: it is there whole or
// not at all, also when the program is killed; a write the disk cuts short
// is taken back.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data/observer.h"

namespace app {

// The host's local time now, "YYYY-MM-DD HH:MM:SS", as the call log and the
// status file stamp their lines.
std::string local_time_now();

class CallLog : public data::Observer {
 public:
  static constexpr const char* kFileName = "KESTREL.LOG";

  // `timestamp`: the time written at the head of a line; empty: the host's
  // local time as "YYYY-MM-DD HH:MM:SS".
  explicit CallLog(const std::filesystem::path& station_directory, std::function<std::string()> timestamp = {});

  void trace(char code, std::string_view message) override;
  void call_started(data::CallDirection direction, std::string_view number) override;
  void call_connected(data::CallDirection direction, std::string_view number) override;
  void call_ended(data::CallDirection direction, std::string_view number, std::size_t bytes_sent,
                  std::size_t bytes_received) override;
  void file_sent(std::string_view name) override;
  void file_received(std::string_view path) override;
  void file_failed(data::CallDirection direction, std::string_view name, data::FileFailure why) override;

  // The last write's failure (errno text), empty when it was written.
  const std::string& last_error() const { return last_error_; }

  // The last `count` lines of the call log in `station_directory`, oldest
  // first, without their line ends: fewer when it holds fewer, none when
  // there is none. Only the log's tail is read, however long it has grown.
  static std::vector<std::string> last_lines(const std::filesystem::path& station_directory, std::size_t count);
  // A line's fields in order: "time", "direction" (in/out), then each
  // NAME=VALUE with its quotes undone ("-" stays "-").
  static std::vector<std::pair<std::string, std::string>> fields(std::string_view line);

 private:
  struct Call {
    bool up = false;
    bool connected = false;
    std::string identity;
    int files_sent = 0;
    int files_received = 0;
    bool file_failed = false;
    bool file_refused = false;
    std::string error;  // the first "X" trace item
  };

  void append(const std::string& line);

  std::filesystem::path file_;
  std::function<std::string()> timestamp_;
  Call call_;
  std::string last_error_;
};

}  // namespace app
