#pragma once
// What an open that failed says of the file, in the station's words rather
// than the engine's: a directory, a loop of symbolic links or a journal that
// is a directory (which the engine reports as a file it cannot open), a
// damaged header of one of our files (which the engine takes for another
// kind of file, one it may only read, or one of a format it does not know)
// and a file that is not a database of ours at all.
#include <filesystem>

#include "runtime/sqlite_database.h"

namespace runtime::keyed {

// Marks a database as one of our data files (header field application_id).
inline constexpr int kApplicationId = 0x4B53544C;

// The failure an open of `file` (the data file itself, links followed) is
// to report, given the one it met: `met` itself unless the file system or
// the file's header tells more.
Failure explain_open_failure(const std::filesystem::path& file, Failure met);

}  // namespace runtime::keyed
