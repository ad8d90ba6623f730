#pragma once
// kestrel status [--json] [--calls N]: what the station in a directory is
// doing, read from elsewhere without disturbing it.
//
//   running    whether a station holds the lock on KESTREL.LCK there (tested
//              with a lock attempt that gives way at once: a station starting
//              in the same instant may find it taken and refuse to start)
//   state      what the station publishes in KESTREL.STS (app/status_file.h),
//              with its since and the rest of what it tells; "stopped" when
//              no station runs, the last state it published kept as "last"
//   queue      LIST.DAT's entries counted by status ("O", "S", "E" always)
//   calls      the last N lines of KESTREL.LOG (app/call_log.h), oldest first
//
// Nothing is created or written. Returns 0, or 1 (with a line on `err`) when
// there is no such directory; a data file that cannot be read is told in the
// output ("queue" null and "problems" in JSON) and does not fail it.
#include <cstddef>
#include <filesystem>
#include <iosfwd>

#include "app/queue_commands.h"

namespace app {

// The file whose lock a running station holds (kestrel's lock_station).
inline constexpr const char* kLockFileName = "KESTREL.LCK";

int status(const std::filesystem::path& station, ListFormat format, std::size_t calls, std::ostream& out,
           std::ostream& err);

}  // namespace app
