#pragma once
// The check at open of a keyed file's storage: whether its records are all
// there and intact, and whether only its keys (the key indexes, the key
// columns, the free pointers: everything a rebuild makes afresh from the
// records) are damaged. Only damage confined to the keys may be mended by a
// rebuild; any damage that could have lost or changed a record is the file's
// damage, so that nothing ever runs on with records silently gone.
#include <filesystem>
#include <optional>

#include "runtime/keyed_schema.h"
#include "runtime/sqlite_database.h"

namespace runtime::keyed {

// Nothing when the file is whole; 46 when only its keys are damaged; 92 when
// its records are (or may be); another failure when the check could not run.
// `file` is the database's own file (its pages are read to tell what an
// unused page held). A record whose check disagrees with its bytes is
// damage to the records (92): the keys cannot tell which bytes were true.
// `records_checked` is false for a file of the earlier layout, whose records
// carry no check yet: there a key column that disagrees with its record's
// bytes is damage to the records too (92), since nothing tells which is
// right.
std::optional<Failure> check_storage(Database& db, const Schema& schema, const std::filesystem::path& file,
                                     bool records_checked = true);

}  // namespace runtime::keyed
