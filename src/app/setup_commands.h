#pragma once
// Setting a station up from the shell and from a file, while it runs or not:
//
//   kestrel settings show [--json]
//   kestrel settings set FIELD=VALUE...
//   kestrel dest add FIELD=VALUE...        (ID=N among them, or the next free ID)
//   kestrel dest set ID FIELD=VALUE...
//   kestrel dest remove ID
//   kestrel queue remove RECORD
//   kestrel queue retry RECORD
//   kestrel apply STATION.toml [--dry-run]
//   kestrel init
//
// Fields are named as kestrel-sim's scenarios name them: PORT, BAUD,
// DIALPREFIX, CALLBACK, INITSTRING, RECVDIR, STATION_ID, SEND_SIZE of the
// settings; DESTINATION, ID, PHONE, BAUD, ERR_CNT, RETRY of a destination.
// Every value passes the checks of the record forms: a field the form offers
// as a menu takes one of its items as stored (PORT 1 to 4, BAUD 2400, 1200 or
// 300, DIALPREFIX DT or DP, CALLBACK Y or N); a number the width of its form
// field (ERR_CNT 0 to 99, RETRY 0 to 9) or the form's rule (SEND_SIZE 1 to
// 2000); a text of at most the field's length, in characters code page 437
// has (texts are UTF-8 here, code page 437 in the record). A destination's
// ID is 0 to 255 (what a queue entry can name) and its own; its name is not
// blank and no other destination's, letter case ignored (the call-back looks
// names up so).
//
// A station file is TOML: a [settings] table and [[dest]] tables of those
// fields, with the values and forms of a scenario's [station.NAME] section
// (texts as strings, numbers as integers), so that one file serves both.
// `apply` makes the station's settings and destinations what it says: the
// settings record as given, each destination matched by its ID changed or
// added, every other destination removed; run twice, the second run changes
// nothing. A field left out takes what the form gives a new record: the
// menu's first item, else blank or 0; but a destination's ERR_CNT left out is
// kept (it counts failed calls: the station's to keep, not the file's).
//
// A refused command writes nothing and says which field and why (exit 1).
// No command but `init` creates a data file, and none repairs one: a station
// must have run in the directory, or `init` made its empty files there. A running station reads its settings each time it initialises
// the modem, and sees destinations changed from here at its next send check.
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

#include "app/queue_commands.h"

namespace app {

int settings_show(const std::filesystem::path& station, ListFormat format, std::ostream& out, std::ostream& err);
int settings_set(const std::filesystem::path& station, std::span<const std::string> assignments,
                 std::ostream& out, std::ostream& err);

int dest_add(const std::filesystem::path& station, std::span<const std::string> assignments, std::ostream& out,
             std::ostream& err);
int dest_set(const std::filesystem::path& station, const std::string& id, std::span<const std::string> assignments,
             std::ostream& out, std::ostream& err);
int dest_remove(const std::filesystem::path& station, const std::string& id, std::ostream& out, std::ostream& err);

// remove: the entry goes. retry: an entry that was refused ("E"), or that
// waits for a destination that failed too often, is sent again: "O", and its
// destination's error count 0. A sent entry ("S") is refused: queue it anew.
int queue_remove(const std::filesystem::path& station, const std::string& record, std::ostream& out,
                 std::ostream& err);
int queue_retry(const std::filesystem::path& station, const std::string& record, std::ostream& out,
                std::ostream& err);

// The empty data files of a new station (and its directory, if missing), as
// the station makes them at its first start; refused where any of them is
// there already.
int init(const std::filesystem::path& station, std::ostream& out, std::ostream& err);

// Prints each change (or "nothing to change"); with `dry_run` writes nothing.
int apply(const std::filesystem::path& station, const std::filesystem::path& file, bool dry_run, std::ostream& out,
          std::ostream& err);

}  // namespace app
