#pragma once
// The station's three data files: their records in the exact byte layout on
// file, and their definitions for the keyed-file service.
//
//   LIST.DAT      the send queue, one ListRecord per file to send (LIS)
//   DEST.DAT      the call-back destinations, one DestRecord each (DES)
//   SETTINGS.DAT  the station settings; the station uses record number 1 (SET)
//
// Integers are little-endian, characters blank-padded, SET.SEND_SIZE packed
// decimal. Every member is byte-aligned, so the structs need no packing and
// their offsets are the documented ones below (checked at compile time). The
// structs are the one description of each layout: the files' field tables
// are derived from them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "data/record_fields.h"
#include "runtime/fixed_string.h"
#include "runtime/keyed_file.h"
#include "runtime/little_endian.h"
#include "runtime/packed_decimal.h"

namespace data {

// One entry per file waiting to be sent. STATUS: "O" waiting, "S" sent, "E"
// sending failed.
struct ListRecord {
  runtime::Int32 DATE;                 // day number of the entry
  runtime::Int32 TIME;                 // time of day of the entry
  std::uint8_t DEST;                   // the DES.ID of the receiving station
  runtime::FixedString<1> STATUS;
  runtime::FixedString<80> FILE_NAME;  // path of the file to send
};

// One entry per station that may call or be called.
struct DestRecord {
  runtime::FixedString<20> DESTINATION;  // station name, as it announces itself
  runtime::Int16 ID;                     // station number, named by LIS.DEST
  runtime::FixedString<20> PHONE;        // number to dial
  runtime::FixedString<4> BAUD;          // "2400", "1200" or "300"
  std::uint8_t ERR_CNT;                  // failed calls so far
  std::uint8_t RETRY;                    // failed calls allowed before entries are skipped
};

// The station settings (record number 1).
struct SettingsRecord {
  std::uint8_t R_NUM;                   // record number, the key
  runtime::FixedString<1> PORT;         // serial port "1" to "4"
  runtime::FixedString<4> BAUD;         // "2400", "1200" or "300"
  runtime::FixedString<2> DIALPREFIX;   // "DT" tone, "DP" pulse
  runtime::FixedString<1> CALLBACK;     // "N": callers are served on their own call
  runtime::FixedString<64> INITSTRING;  // modem initialisation command
  runtime::FixedString<64> RECVDIR;     // directory for received files
  runtime::FixedString<20> STATION_ID;  // this station's identity
  runtime::PackedDecimal<3> SEND_SIZE;  // block size for sending, 5 digits
};

template <class Record>
constexpr bool kIsFileRecord = std::is_standard_layout_v<Record> && std::is_trivially_copyable_v<Record> &&
                               alignof(Record) == 1;
static_assert(kIsFileRecord<ListRecord> && kIsFileRecord<DestRecord> && kIsFileRecord<SettingsRecord>);

static_assert(sizeof(ListRecord) == 90);
static_assert(offsetof(ListRecord, DATE) == 0 && sizeof(ListRecord::DATE) == 4);
static_assert(offsetof(ListRecord, TIME) == 4 && sizeof(ListRecord::TIME) == 4);
static_assert(offsetof(ListRecord, DEST) == 8 && sizeof(ListRecord::DEST) == 1);
static_assert(offsetof(ListRecord, STATUS) == 9 && sizeof(ListRecord::STATUS) == 1);
static_assert(offsetof(ListRecord, FILE_NAME) == 10 && sizeof(ListRecord::FILE_NAME) == 80);

static_assert(sizeof(DestRecord) == 48);
static_assert(offsetof(DestRecord, DESTINATION) == 0 && sizeof(DestRecord::DESTINATION) == 20);
static_assert(offsetof(DestRecord, ID) == 20 && sizeof(DestRecord::ID) == 2);
static_assert(offsetof(DestRecord, PHONE) == 22 && sizeof(DestRecord::PHONE) == 20);
static_assert(offsetof(DestRecord, BAUD) == 42 && sizeof(DestRecord::BAUD) == 4);
static_assert(offsetof(DestRecord, ERR_CNT) == 46 && sizeof(DestRecord::ERR_CNT) == 1);
static_assert(offsetof(DestRecord, RETRY) == 47 && sizeof(DestRecord::RETRY) == 1);

static_assert(sizeof(SettingsRecord) == 160);
static_assert(offsetof(SettingsRecord, R_NUM) == 0 && sizeof(SettingsRecord::R_NUM) == 1);
static_assert(offsetof(SettingsRecord, PORT) == 1 && sizeof(SettingsRecord::PORT) == 1);
static_assert(offsetof(SettingsRecord, BAUD) == 2 && sizeof(SettingsRecord::BAUD) == 4);
static_assert(offsetof(SettingsRecord, DIALPREFIX) == 6 && sizeof(SettingsRecord::DIALPREFIX) == 2);
static_assert(offsetof(SettingsRecord, CALLBACK) == 8 && sizeof(SettingsRecord::CALLBACK) == 1);
static_assert(offsetof(SettingsRecord, INITSTRING) == 9 && sizeof(SettingsRecord::INITSTRING) == 64);
static_assert(offsetof(SettingsRecord, RECVDIR) == 73 && sizeof(SettingsRecord::RECVDIR) == 64);
static_assert(offsetof(SettingsRecord, STATION_ID) == 137 && sizeof(SettingsRecord::STATION_ID) == 20);
static_assert(offsetof(SettingsRecord, SEND_SIZE) == 157 && sizeof(SettingsRecord::SEND_SIZE) == 3);

// --- The files as the keyed-file service sees them ---------------------------------
// The field tables come from the structs above (record_fields.h); the checks
// at the end hold each table to its struct and each key to its fields.

inline constexpr runtime::FieldDefinition kListFields[] = {
    KESTREL_RECORD_FIELD("LIS:", ListRecord, DATE),
    KESTREL_RECORD_FIELD("LIS:", ListRecord, TIME),
    KESTREL_RECORD_FIELD("LIS:", ListRecord, DEST),
    KESTREL_RECORD_FIELD("LIS:", ListRecord, STATUS),
    KESTREL_RECORD_FIELD("LIS:", ListRecord, FILE_NAME),
};
inline constexpr std::string_view kListKeyComponents[] = {"LIS:DATE", "LIS:TIME", "LIS:DEST"};
inline constexpr runtime::KeyDefinition kListKeys[] = {
    {"LIS:KEY", kListKeyComponents, /*duplicates=*/true, /*ignore_case=*/false},
};
inline constexpr runtime::FileDefinition kListFile{"LIST.DAT", sizeof(ListRecord), kListFields, kListKeys};
inline constexpr runtime::KeyNumber LIS_KEY{0};

inline constexpr runtime::FieldDefinition kDestFields[] = {
    KESTREL_RECORD_FIELD("DES:", DestRecord, DESTINATION),
    KESTREL_RECORD_FIELD("DES:", DestRecord, ID),
    KESTREL_RECORD_FIELD("DES:", DestRecord, PHONE),
    KESTREL_RECORD_FIELD("DES:", DestRecord, BAUD),
    KESTREL_RECORD_FIELD("DES:", DestRecord, ERR_CNT),
    KESTREL_RECORD_FIELD("DES:", DestRecord, RETRY),
};
inline constexpr std::string_view kDestPrimaryComponents[] = {"DES:DESTINATION"};
inline constexpr std::string_view kDestAlternateComponents[] = {"DES:ID"};
inline constexpr runtime::KeyDefinition kDestKeys[] = {
    {"DES:PRIMARY", kDestPrimaryComponents, /*duplicates=*/true, /*ignore_case=*/true},
    {"DES:ALTERNATE", kDestAlternateComponents, /*duplicates=*/false, /*ignore_case=*/false},
};
inline constexpr runtime::FileDefinition kDestFile{"DEST.DAT", sizeof(DestRecord), kDestFields, kDestKeys};
inline constexpr runtime::KeyNumber DES_PRIMARY{0};
inline constexpr runtime::KeyNumber DES_ALTERNATE{1};

inline constexpr runtime::FieldDefinition kSettingsFields[] = {
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, R_NUM),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, PORT),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, BAUD),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, DIALPREFIX),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, CALLBACK),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, INITSTRING),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, RECVDIR),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, STATION_ID),
    KESTREL_RECORD_FIELD("SET:", SettingsRecord, SEND_SIZE),
};
inline constexpr std::string_view kSettingsKeyComponents[] = {"SET:R_NUM"};
inline constexpr runtime::KeyDefinition kSettingsKeys[] = {
    {"SET:KEY", kSettingsKeyComponents, /*duplicates=*/false, /*ignore_case=*/false},
};
inline constexpr runtime::FileDefinition kSettingsFile{"SETTINGS.DAT", sizeof(SettingsRecord), kSettingsFields,
                                                       kSettingsKeys};
inline constexpr runtime::KeyNumber SET_KEY{0};

// Each table covers its record member by member, in order; each key names fields of its file.
static_assert(well_formed(kListFile), "LIST.DAT: field table or keys do not match ListRecord");
static_assert(well_formed(kDestFile), "DEST.DAT: field table or keys do not match DestRecord");
static_assert(well_formed(kSettingsFile), "SETTINGS.DAT: field table or keys do not match SettingsRecord");

}  // namespace data
