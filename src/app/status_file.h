#pragma once
// KESTREL.STS: what a running station is doing now, for `kestrel status` to
// read from elsewhere. A listener on the program's observer; one small JSON
// object, replaced whole (written beside, then renamed over it) each time the
// state changes, readable by the station's user alone (0600):
//
//   {"state":"sending","since":"2026-12-21 02:30:05","pid":4242,
//    "direction":"out","number":"5551234","file":"REPORT.TXT","size":2048,"done":1024}
//
//   state      starting       the program is opening its files
//              main-menu, parameter-menu (or one of its forms), function-menu
//              ready          the ready state, waiting for a call or a due entry
//              dialling       "number": the number dialled
//              connected      a call placed ("direction" "out", its "number")
//                             or answered ("in")
//              sending, receiving
//                             "file" on the call, "size" bytes as announced,
//                             "done" bytes so far
//              stop-box       "message": the box's; the state before it comes
//                             back when Enter closes it
//   since      when the state began, on the host's local clock; progress of
//              the same file does not move it
//   pid        the station's process
// Texts are UTF-8. An activity told again (the ready state's every watch, a
// menu offered again) writes nothing; progress of a file is written at most
// once a second, so a transfer costs a write a second and an idle station
// none.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "data/observer.h"

namespace app {

class StatusFile : public data::Observer {
 public:
  static constexpr const char* kFileName = "KESTREL.STS";
  static constexpr const char* kNewFileName = "KESTREL.STS.new";  // written, then renamed
  static constexpr std::int64_t kProgressInterval = 1000;        // milliseconds between progress writes

  struct Clock {
    std::function<std::string()> timestamp;      // empty: local time "YYYY-MM-DD HH:MM:SS"
    std::function<std::int64_t()> milliseconds;  // empty: the host's monotonic clock
  };

  // Publishes "starting" at once.
  explicit StatusFile(const std::filesystem::path& station_directory, Clock clock = {});

  void activity(data::Activity activity) override;
  void stop_box(std::string_view message) override;
  void call_started(data::CallDirection direction, std::string_view number) override;
  void call_connected(data::CallDirection direction, std::string_view number) override;
  void call_ended(data::CallDirection direction, std::string_view number, std::size_t bytes_sent,
                  std::size_t bytes_received) override;
  void file_progress(data::CallDirection direction, std::string_view name, std::int64_t size,
                     std::int64_t done) override;

  // The last write's failure (errno text), empty when it was written.
  const std::string& last_error() const { return last_error_; }

 private:
  struct State {
    std::string state{};
    std::string direction{}, number{}, file{}, message{};  // code page 437, as the program has them
    std::int64_t size = -1, done = -1;
    std::string since{};
    bool same_as(const State& o) const {
      return state == o.state && direction == o.direction && number == o.number && file == o.file &&
             message == o.message && size == o.size;
    }
  };

  // Makes `next` the state: a new one (since now) unless it is the current
  // one, in which case only its progress may change (written when due).
  void publish(State next);
  void write();

  std::filesystem::path directory_;
  Clock clock_;
  State current_;
  State before_stop_;  // what a stop box interrupted
  bool in_stop_box_ = false;
  State activity_;     // the last menu or ready state, which a call ends in
  std::int64_t last_write_ = 0;
  std::string last_error_;
};

}  // namespace app
