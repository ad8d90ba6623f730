#pragma once
// Keyed files: the station's data files (LIST.DAT, DEST.DAT, SETTINGS.DAT).
//
// A file is declared as data (FileDefinition: name, record size, fields, keys)
// and bound to the caller's record buffer; every operation works on that
// buffer and sets the shared ErrorState (code 0 and a blank text on success).
// Nothing is thrown for file faults; a definition that contradicts itself
// (unknown field, field outside the record, buffer of the wrong size) is a
// programming error and throws std::invalid_argument from the constructor.
//
//   struct DEST_RECORD {                       // 48 bytes, the layout on file
//     runtime::FixedString<20> DESTINATION;    // offset 0
//     runtime::Int16 ID;                       // offset 20
//     ...
//   };
//   inline constexpr runtime::FieldDefinition kDestFields[] = {
//     {"DES:DESTINATION", 0, runtime::FieldType::kChar, 20},
//     {"DES:ID", 20, runtime::FieldType::kInt16, 2}, ...};
//   inline constexpr std::string_view kDestPrimary[] = {"DES:DESTINATION"};
//   inline constexpr std::string_view kDestAlternate[] = {"DES:ID"};
//   inline constexpr runtime::KeyDefinition kDestKeys[] = {
//     {"DES:PRIMARY", kDestPrimary, /*duplicates=*/true, /*ignore_case=*/true},
//     {"DES:ALTERNATE", kDestAlternate, false, false}};
//   inline constexpr runtime::FileDefinition kDestFile{"DEST.DAT", 48, kDestFields, kDestKeys};
//   inline constexpr runtime::KeyNumber DES_PRIMARY{0}, DES_ALTERNATE{1};
//
//   DEST_RECORD DES;
//   runtime::KeyedFile DEST(kDestFile, DES, errors, rt.directory());
//   DEST.open();
//   if (errors.code() == runtime::error::kRebuildKeys) DEST.build();
//   else if (errors.code() == runtime::error::kFileNotFound) DEST.create();
//   DES.ID = 7;
//   DEST.get(DES_ALTERNATE);                   // errors: 35 when there is none
//   DEST.clear(runtime::ClearTo::kLowest);
//   DEST.set_to_start(DES_PRIMARY);            // start of name order
//   while (!DEST.at_end()) { DEST.next(); ... DES.DESTINATION.clip() ... }
//
// Order and position. The file is read in one order at a time: a key's order
// (ascending by its components, integers by value, character fields without
// their trailing blanks and, for a key that ignores case, in capitals; records
// with equal keys by record pointer) or file order (by record pointer). The
// position is a point in that order, not a record:
//  - set_...() puts the point AT a place: next() reads the first record at or
//    after it, previous() the last record at or before it. So after
//    set_by_key(key, pointer) both next() and previous() read that record;
//    after set_by_key(key) next() reads the first record whose key
//    is equal or greater and previous() the last one whose key is smaller.
//  - next() and previous() put the point ON the record read: next() then reads
//    the record after it, previous() the one before it.
//  - A next() that finds no record (33) puts the point at the end of the
//    order, so that previous() then reads the last record; a previous() that
//    finds none puts it at the start, so that next() reads the first.
//  - get(), put(), add() and remove() do not move the point; records added or
//    removed by anyone meanwhile are seen or skipped at their places.
//
// Current record. pointer() is the record pointer of the current record: the
// one last read (next, previous, get), added or rewritten. put() and remove()
// work on it. It is 0 (none) after open, create, build, compact, any set_...(),
// remove() and any failed read, so after a failed read "the record pointer the
// file now reports" is 0 and a caller pages from the key value instead.
//
// Record pointers start at 1 and stay with their record; add() puts a new
// record at the lowest pointer freed by remove() (else after the last one), so
// removing record 1 of SETTINGS and adding another puts it at 1 again.
// compact() renumbers the records 1..count in file order.
//
// Storage: one SQLite database per file (a rollback journal beside it while
// a write is under way, none otherwise), records as their exact bytes with
// key columns, a check (CRC-32 of the bytes) and one index per key. Every
// write is one transaction: it is done completely or not at all, and a write
// reported done is in the file itself, so it survives a crash of the process
// or of the system and no damage to a journal can take it back. Other
// processes (and other KeyedFile objects) may read and write the same file
// meanwhile; a write waits for their reads and writes, and a read for a write
// being committed, for up to a few seconds. Consecutive next() (or
// previous()) calls read ahead in batches, each one consistent view of the
// file: this object's own writes are seen at once, those of others from the
// next set_...() or the next batch on.
//
// Opening checks the whole file: every page, every record (its length, its
// pointer, its check and its key columns against its bytes) and every key
// against the records. Every read (get, next, previous) checks the record
// again, so that a record damaged later is not handed over either (92).
// Damage confined to the keys (a key index missing, out of step or with
// damaged pages, key columns that disagree with their record's intact bytes)
// gives 46 and build() mends it from the records; any damage that could
// have cost or changed a record gives 92 and the file is not opened (nor
// written), so that nothing runs on with records silently gone. A file made
// before records had checks gains them at its first open, from its bytes as
// they are, once it is known whole: a key column there that disagrees with
// its record's bytes is 92, as nothing tells which of them took the damage;
// damage that leaves them agreeing cannot be told. A file the process cannot
// write gives 5 at open. A name that is a symbolic link stands for its
// target: the file is opened, created and replaced there, the link kept.
//
// Error codes (runtime::error, texts in error_state.h):
//   2 FILE NOT FOUND        open of a missing file; create in a directory that
//                           is not there
//   5 ACCESS DENIED         the file cannot be opened or written for rights
//  33 RECORD NOT AVAILABLE  next/previous/skip past the end/start; put/remove
//                           without a current record
//  35 RECORD NOT FOUND      get finds no record with that key value/pointer;
//                           put/remove of a record removed meanwhile
//  37 FILE NOT OPEN         any record operation on a file that is not open
//  40 CREATES DUPLICATE KEY add/put/build refused; the file is unchanged
//  46 KEY FILE MUST BE REBUILT  open found damage confined to the keys; the
//                           file stays open, record operations give 46 until
//                           build() has mended it
//  90 NOT A DATA FILE       not one of our data files, or one of another layout
//  91 DISK FULL             the write was refused; the file is unchanged
//  92 DATA FILE DAMAGED     the records themselves are (or may be) damaged:
//                           pages lost or out of place, a record unreadable,
//                           a record pointer outside 1 to 2^31-1, a record
//                           that disagrees with its check (open, build,
//                           compact or any read)
//  99 the storage engine's own message, for anything else
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "pc/directory.h"
#include "runtime/error_state.h"

namespace runtime {

// What the storage keeps beside a data file, as suffixes of its name: the
// engine's write-ahead log, its shared memory and its journal, and the new
// file a rebuild or compaction makes before renaming it into place (with the
// engine's files of that one). They are the station's own files as much as
// the data file is (runtime/own_files.h).
inline constexpr std::string_view kEngineSuffixes[] = {"-wal", "-shm", "-journal"};
inline constexpr std::string_view kNewFileSuffix = ".new";
inline constexpr std::string_view kKeptBeside[] = {"-wal",     "-shm",     "-journal",    ".new",
                                                   ".new-wal", ".new-shm", ".new-journal"};

// How a field's bytes are read for a key. Integers are little-endian of
// length 1, 2 or 4; a packed decimal field holds 2*length-1 digits and a sign.
// The numbers are part of every file's stored description: add, never renumber.
enum class FieldType : std::uint8_t { kChar, kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kPacked };

struct FieldDefinition {
  std::string_view name;  // "LIS:DATE": named by keys
  std::size_t offset;
  FieldType type;
  std::size_t length;  // bytes
};

struct KeyDefinition {
  std::string_view name;                         // "LIS:KEY"
  std::span<const std::string_view> components;  // field names, most significant first; ascending
  bool duplicates;                               // false: a second equal value gives 40
  bool ignore_case;                              // character components compare in capitals
};

struct FileDefinition {
  std::string_view file_name;  // "LIST.DAT"; relative names resolve against the station directory
  std::size_t record_size;
  std::span<const FieldDefinition> fields;  // bytes no field covers count as characters
  std::span<const KeyDefinition> keys;
};

// A key of the file, by its place in FileDefinition::keys (LIS_KEY{0}, ...).
struct KeyNumber {
  std::size_t index;
};

using RecordPointer = std::int32_t;  // 1, 2, ...; 0 = none

// clear(): blank (characters blank, numbers 0), lowest (every field at its
// lowest value: such a record's keys sort before every record) or highest.
enum class ClearTo : std::uint8_t { kBlank, kLowest, kHighest };

class KeyedFile {
 public:
  // record: the caller's record buffer, exactly record_size bytes, which must
  // outlive this object. directory: the station directory, against which a
  // relative file name resolves.
  KeyedFile(const FileDefinition& definition, std::span<std::byte> record, ErrorState& errors,
            pc::Directory directory);

  // The same, bound to a record struct (its size must be record_size).
  template <class Record>
    requires(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>)
  KeyedFile(const FileDefinition& definition, Record& record, ErrorState& errors,
            pc::Directory directory)
      : KeyedFile(definition, std::as_writable_bytes(std::span<Record, 1>(&record, 1)), errors,
                  std::move(directory)) {}

  ~KeyedFile();
  KeyedFile(const KeyedFile&) = delete;
  KeyedFile& operator=(const KeyedFile&) = delete;

  // --- The file --------------------------------------------------------------
  void open();    // 2, 5, 46 (left open), 90, 92, 99
  void create();  // a new empty file, replacing one that exists; left open
  void build();   // rebuild every key from the records (mends 46), checked
                  // afterwards (92 if the file is still damaged); 40 if a
                  // key without duplicates holds a value twice
  void close();   // also done by the destructor; no error
  bool is_open() const;
  const std::filesystem::path& path() const;  // the resolved file name
  void compact();  // drop the space of removed records, renumber, rebuild keys

  // --- Position (none of these reads the record) --------------------------------
  void set_to_start(KeyNumber key);                 // start of key order
  void set_to_end(KeyNumber key);                   // end of key order
  void set_by_key(KeyNumber key);                   // at the key value in the record buffer
  void set_by_key(KeyNumber key, RecordPointer p);  // at that record (key value in buffer + pointer)
  void set_to_start();                              // start of file order
  void set_to_end();                                // end of file order
  void set_by_pointer(RecordPointer p);             // in file order, at pointer p
  bool at_end() const;    // next() would find no record (also on an empty or closed file)
  bool at_start() const;  // previous() would find no record

  // --- Reading into the record buffer -----------------------------------------------
  void next();
  void previous();
  void skip(long count);    // move over count records (backward if negative) without reading
  void get(KeyNumber key);  // first record whose key equals the key value in the buffer
  void get(RecordPointer p);

  // --- Writing the record buffer --------------------------------------------------
  void add();     // a new record; it becomes the current record
  // Records one after another (record_size bytes each) added in one write:
  // all of them or, on any failure (40 for a key repeated among them or in
  // the file), none. The last becomes the current record; the buffer is
  // left alone. One write instead of one each spares a commit per record.
  void add_all(std::span<const std::byte> records);
  void put();     // rewrite the current record
  void remove();  // remove the current record

  // at_end, at_start, pointer and count leave the error state as it is, so
  // that the error of the operation before them can still be read.
  RecordPointer pointer() const;             // current record, 0 = none
  std::int64_t count() const;                // records in the file (0 when not open)
  void clear(ClearTo to = ClearTo::kBlank);  // the record buffer; no error change

  // A reading that differs from an earlier one when someone else (another
  // process, another KeyedFile object) has written the file in between; this
  // object's own writes leave it as it was. Compare readings of one open
  // file only: reopening starts them afresh. 0 when the file is not open, -1
  // when it cannot be told (take that as changed). No error change.
  std::int64_t version_elsewhere() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace runtime
