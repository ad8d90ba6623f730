#pragma once
// Rebuilding a keyed file's keys from its records, and making a new file
// (empty, or holding the records of a damaged one) that replaces the file in
// one rename, so that a crash leaves the old file or the new one, never half
// of either.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/keyed_schema.h"
#include "runtime/sqlite_database.h"

namespace runtime::keyed {

// Every key index dropped and made afresh, and every record's key columns
// computed again from its bytes, in one transaction.
std::optional<Failure> rebuild_keys(Database& db, const Schema& schema);

// The file a name stands for: a symbolic link (or a chain of them) is
// followed to its target, a target that does not exist yet too, so that the
// file is opened, created and replaced there and the link itself stays.
std::filesystem::path link_target(std::filesystem::path file);

// Where a replacement file is made before it is renamed into place.
std::filesystem::path temporary_path(const std::filesystem::path& file);

// Connects `db` to a new, empty file of ours at `file` (replacing any
// leftover of an earlier attempt), with the schema written.
std::optional<Failure> start_new_file(Database& db, const Schema& schema, const std::filesystem::path& file);

// The records of the file open in `db`, keys made afresh, in a new file that
// takes its place at `file`; `db` is closed afterwards, whatever happened.
std::optional<Failure> replace_with_new_file(Database& db, const Schema& schema, const std::filesystem::path& file);

// Puts the closed database `made` in place of `file`: the old file's journal
// and write-ahead log go first (they belong to the old contents, and the new
// file left nothing in them), then one rename replaces it.
std::optional<Failure> move_into_place(const std::filesystem::path& made, const std::filesystem::path& file);

// Deletes a database with its journal, write-ahead log and shared memory.
void remove_database(const std::filesystem::path& file);

}  // namespace runtime::keyed
