#pragma once
// Scripting a station's queue from the shell, while the station runs or not:
//
//   kestrel queue add FILE --to DESTINATION [--at "YYYY-MM-DD HH:MM"]
//   kestrel queue list [--json]
//   kestrel dest list [--json]
//
// They work on the station's own data files (LIST.DAT, DEST.DAT) through the
// keyed-file service and the record definitions of data/records.h, as the
// screens do: an add is one write, one transaction. A station in its ready
// state takes it up at its next send check, which scans the queue again when
// LIST or DEST has been written by someone else since the last scan. The
// commands neither create nor repair a data file: a file the station has not
// made, or whose keys need rebuilding, is refused (the station rebuilds keys
// at start-up).
//
// A queue entry is refused, and nothing written, when
//  - DESTINATION is no destination's name (case ignored, as DES_PRIMARY
//    compares) and no destination's ID;
//  - two or more destinations share the name (they are listed, to be named by
//    their ID instead);
//  - the destination's ID is not one a queue entry can hold (0 to 255);
//  - FILE is longer than the 64 characters the station opens (ISFILE looks at
//    the first 64 only), or cannot be opened as the station would open it: a
//    relative name is taken from the station's directory, not the shell's;
//  - the moment is not a date and time from 1901 to 2035, as the send-queue
//    form takes them.
//
// Each command returns the process's exit status: 0 done, 1 refused (with
// one line that says why on `err`, prefixed "kestrel: ").
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace app {

// A moment as the station counts it: day number and time of day.
struct StationMoment {
  std::int32_t day = 0;
  std::int32_t time = 0;
};

struct QueueAddRequest {
  std::string file;                // stored as the station will open it
  std::string destination;         // a DES.DESTINATION, or a DES.ID
  std::optional<std::string> at;   // "YYYY-MM-DD HH:MM"; none: due at `now`
};

enum class ListFormat { kText, kJson };

int queue_add(const std::filesystem::path& station, const QueueAddRequest& request, StationMoment now,
              std::ostream& out, std::ostream& err);
int queue_list(const std::filesystem::path& station, ListFormat format, std::ostream& out, std::ostream& err);
int dest_list(const std::filesystem::path& station, ListFormat format, std::ostream& out, std::ostream& err);

// "YYYY-MM-DD HH:MM" as a station moment, if it is one the send-queue form
// would take.
std::optional<StationMoment> parse_moment(const std::string& text);

}  // namespace app
