/*
 * Adds an entry to a station's send queue and lists the queue or the destinations, as aligned text
 * or as JSON. The add turns its arguments into stored form, runs them through the helpers that
 * each return an empty string or a reason, and writes only once all have passed. The listings walk
 * a file in key order and print each record before the next one is read into the same buffer.
 * Stored text is code page 437 and becomes UTF-8 only on its way out, and the file's error state
 * has to be looked at after each access.
 */
#include "app/queue_commands.h"

#include "app/command_files.h"

#include <cstdio>
#include <ostream>
#include <regex>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/records.h"
#include "runtime/byte_file.h"
#include "runtime/error_state.h"
#include "runtime/host_text.h"
#include "runtime/keyed_file.h"
#include "runtime/picture.h"

namespace app {
namespace {

using data::DES_ALTERNATE;
using data::DES_PRIMARY;
using data::LIS_KEY;

constexpr std::size_t kOpenedNameLength = 64;  // what ISFILE and the sending side open
// The dates and times the send-queue form takes.
constexpr std::int32_t kFirstDay = 36528;  // 1 January 1901
constexpr std::int32_t kLastDay = 85835;   // 31 December 2035
// Checked before the ID is narrowed to a byte: 256 would otherwise be stored as 0 and the entry
// would point at another destination.
constexpr int kHighestQueueDestination = 255;  // LIS.DEST is one byte

// Every destination whose name equals `name` as DES_PRIMARY compares it.
std::vector<data::DestRecord> destinations_named(DataFile<data::DestRecord>& dest, std::string_view name) {
  std::vector<data::DestRecord> found;
  dest.record.DESTINATION = name;
  dest->set_by_key(DES_PRIMARY);
  // Taken from the record field rather than from `name`, so that both sides of the comparison went
  // through the same field, and copied now because next() overwrites the record.
  const std::string wanted = upper(dest.record.DESTINATION.clip());
  while (!dest->at_end()) {
    dest->next();
    // Equal names lie next to each other in the key, so the first different name ends the search.
    // A read error ends it too, with whatever was found so far.
    if (!dest.errors.ok() || upper(dest.record.DESTINATION.clip()) != wanted) break;
    found.push_back(dest.record);
  }
  return found;
}

// The destination DESTINATION names, or why there is none to queue for.
std::string find_destination(DataFile<data::DestRecord>& dest, const std::string& destination,
                             data::DestRecord& chosen) {
  std::string unnamed;
  const auto name = runtime::utf8_to_cp437(destination, unnamed);
  if (!name) return "the destination " + destination + ": " + unnamed;
  std::vector<data::DestRecord> named = destinations_named(dest, *name);
  // A name wins over an ID: if some destination is called "12", the argument 12 means that one,
  // and the ID is tried only when no name matches.
  if (named.empty()) {
    if (const auto id = integer(destination)) {
      // Tested ahead of the cast to 16 bits, where 65537 would turn into 1 and find the wrong
      // destination.
      if (*id < 0 || *id > kHighestQueueDestination)
        return "destination ID " + destination + " is outside 0 to 255, which a queue entry can hold";
      dest.record.ID = static_cast<std::int16_t>(*id);
      dest->get(DES_ALTERNATE);
      if (dest.errors.ok()) named.push_back(dest.record);
    }
  }
  if (named.empty()) return "no destination \"" + destination + "\" in DEST.DAT";
  // The first match is not simply taken. The reason lists each candidate with its ID and phone, as
  // in " ID 3 (...), ID 7 (...)", so that the user can repeat the command with an ID.
  if (named.size() > 1) {
    std::string why = std::to_string(named.size()) + " destinations are named \"" + destination + "\":";
    for (std::size_t i = 0; i < named.size(); ++i) {
      why += (i == 0 ? " ID " : ", ID ") + std::to_string(static_cast<int>(named[i].ID));
      why += " (" + runtime::cp437_to_utf8(named[i].PHONE.clip()) + ")";
    }
    return why + "; name one by its ID";
  }
  chosen = named.front();
  // A destination found by name has not had its ID checked yet, while one found by ID passed the
  // same test above.
  if (chosen.ID < 0 || chosen.ID > kHighestQueueDestination)
    return "destination \"" + destination + "\" has ID " + std::to_string(static_cast<int>(chosen.ID)) +
           ", outside 0 to 255, which a queue entry can hold";
  return {};
}

// Whether the station could open FILE (code page 437, as it is stored), as
// ISFILE does; empty when it could.
std::string check_file(const std::filesystem::path& station, const std::string& file) {
  if (file.empty()) return "no file named";
  // The length is counted in code page 437, one byte to a character, which is why the caller
  // converts first. A letter that takes two bytes in UTF-8 counts once here.
  if (file.size() > kOpenedNameLength)
    return "the file name is " + std::to_string(file.size()) + " characters long; the station opens at most " +
           std::to_string(kOpenedNameLength);
  // The trial opening has an error state of its own, and the file is closed again at once, since
  // only the result matters.
  runtime::ErrorState errors;
  runtime::ByteFile bytes(errors, station);
  bytes.open(runtime::host_path(file));
  if (!errors.ok()) return "the station cannot open " + bytes.path().string() + ": " + errors.text();
  bytes.close();
  return {};
}

// "YYYY-MM-DD" and "HH:MM" of a day number and time of day; blank for 0.
std::string iso_date(std::int32_t day) {
  const std::string us = runtime::format(day, runtime::Picture::date());  // mm/dd/yyyy
  if (us.find_first_not_of(' ') == std::string::npos) return {};
  // Reorders by position: "03/09/1999" gives "1999" from offset 6, "03" from 0 and "09" from 3, so
  // "1999-03-09". The blank test above keeps a day of 0 from coming out as bare hyphens.
  return us.substr(6, 4) + "-" + us.substr(0, 2) + "-" + us.substr(3, 2);
}
std::string hh_mm(std::int32_t time) {
  const std::string t = runtime::format(time, runtime::Picture::time());
  return t.find_first_not_of(' ') == std::string::npos ? std::string() : t;
}

// A JSON array written one element at a time, as the whole array would be
// dumped with an indent of 2, so that a listing of any length takes the memory
// of one entry.
class JsonArrayWriter {
 public:
  // Nothing is written until the first add() or finish(), so a text listing can own a writer it
  // does not use. A JSON listing must call finish() once, after the last element, to close the
  // array.
  explicit JsonArrayWriter(std::ostream& out) : out_(out) {}
  void add(const nlohmann::json& element) {
    out_ << (count_++ == 0 ? "[\n  " : ",\n  ");
    // With the replace handler, bytes that are not valid UTF-8 come out as the replacement
    // character, where the default handler would throw in the middle of the listing.
    const std::string text = element.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    for (const char c : text) {
      out_ << c;
      // Moves the element two blanks further in. dump() escapes a newline inside a string value,
      // so each one met here is a line break of the layout.
      if (c == '\n') out_ << "  ";
    }
  }
  void finish() { out_ << (count_ == 0 ? "[]\n" : "\n]\n"); }

 private:
  std::ostream& out_;
  std::size_t count_ = 0;
};

// Code page 437 `text` as UTF-8, padded to `width` characters.
std::string column(std::string_view text, std::size_t width) {
  std::string s = runtime::cp437_to_utf8(text);
  // The padding is worked out from the code page 437 length, because the UTF-8 string may have
  // more bytes than characters. Text longer than `width` is not cut and pushes the later columns
  // right.
  if (text.size() < width) s.append(width - text.size(), ' ');
  return s;
}

}  // namespace

std::optional<StationMoment> parse_moment(const std::string& text) {
  static const std::regex form(R"(^\s*(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})\s*$)");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return std::nullopt;
  // The pattern settles only the digits, so the parts are rearranged for the pictures to judge:
  // "2024-03-09 14:30" is parsed as "03/09/2024" and "14:30". A `T` may stand between date and
  // time.
  const auto day = runtime::parse(m[2].str() + "/" + m[3].str() + "/" + m[1].str(), runtime::Picture::date());
  const auto time = runtime::parse(m[4].str() + ":" + m[5].str(), runtime::Picture::time());
  if (!day || !time || *day < kFirstDay || *day > kLastDay) return std::nullopt;
  return StationMoment{static_cast<std::int32_t>(*day), static_cast<std::int32_t>(*time)};
}

int queue_add(const std::filesystem::path& station, const QueueAddRequest& request, StationMoment now,
              std::ostream& out, std::ostream& err) {
  StationMoment when = now;
  if (request.at) {
    const auto at = parse_moment(*request.at);
    if (!at) return refuse(err, "--at \"" + *request.at + "\" is not a date and time YYYY-MM-DD HH:MM from 1901 to 2035");
    when = *at;
  }
  std::string unnamed;
  const auto file = runtime::utf8_to_cp437(request.file, unnamed);
  if (!file) return refuse(err, "the file name " + request.file + ": " + unnamed);
  if (const std::string why = check_file(station, *file); !why.empty()) return refuse(err, why);

  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (const std::string why = dest.open(); !why.empty()) return refuse(err, why);
  data::DestRecord destination{};
  if (const std::string why = find_destination(dest, request.destination, destination); !why.empty())
    return refuse(err, why);

  DataFile<data::ListRecord> list(data::kListFile, station);
  if (const std::string why = list.open(); !why.empty()) return refuse(err, why);
  list.record.DATE = when.day;
  list.record.TIME = when.time;
  // The cast loses nothing, since find_destination returned an empty reason only for an ID from 0
  // to 255.
  list.record.DEST = static_cast<std::uint8_t>(destination.ID);
  // The status queue_retry sets again, and takes to mean that the entry still waits to be sent.
  list.record.STATUS = "O";
  list.record.FILE_NAME = *file;
  list->add();
  if (!list.errors.ok()) return refuse(err, list.failure("cannot add to"));
  out << "queued " << request.file << " for " << runtime::cp437_to_utf8(destination.DESTINATION.clip()) << " (ID "
      << static_cast<int>(destination.ID) << ") at " << iso_date(when.day) << " " << hh_mm(when.time)
      << ", record " << list->pointer() << "\n";
  return 0;
}

int queue_list(const std::filesystem::path& station, ListFormat format, std::ostream& out, std::ostream& err) {
  DataFile<data::ListRecord> list(data::kListFile, station);
  if (const std::string why = list.open(); !why.empty()) return refuse(err, why);
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  // Both files are open before the heading is printed, so a file that cannot be opened leaves
  // `out` empty.
  if (const std::string why = dest.open(); !why.empty()) return refuse(err, why);

  JsonArrayWriter entries(out);
  if (format == ListFormat::kText)
    out << column("RECORD", 7) << column("DATE", 11) << column("TIME", 6) << "S " << column("DEST", 5)
        << column("DESTINATION", 21) << "FILE\n";
  list->set_to_start(LIS_KEY);
  while (!list->at_end()) {
    list->next();
    if (!list.errors.ok()) return refuse(err, list.failure("cannot read"));
    const data::ListRecord& e = list.record;
    dest.record.ID = e.DEST;
    dest->get(DES_ALTERNATE);
    // An entry whose destination no longer exists is still listed, with its number and a blank
    // name.
    const std::string name = dest.errors.ok() ? std::string(dest.record.DESTINATION.clip()) : std::string();  // code page 437
    if (format == ListFormat::kJson) {
      entries.add({{"record", list->pointer()},
                         {"date", iso_date(e.DATE)},
                         {"time", hh_mm(e.TIME)},
                         {"status", std::string(e.STATUS.clip())},
                         {"dest", e.DEST},
                         {"destination", runtime::cp437_to_utf8(name)},
                         {"file", runtime::cp437_to_utf8(e.FILE_NAME.clip())}});
    } else {
      char record[16];
      // Six digits and a blank fill the 7 characters of the RECORD heading, and "%4d " below fills
      // the 5 of DEST. Change a format and its heading together.
      std::snprintf(record, sizeof record, "%6d ", static_cast<int>(list->pointer()));
      char id[16];
      std::snprintf(id, sizeof id, "%4d ", static_cast<int>(e.DEST));
      out << record << column(iso_date(e.DATE), 11) << column(hh_mm(e.TIME), 6) << column(e.STATUS.clip(), 2)
          << id << column(name, 21) << runtime::cp437_to_utf8(e.FILE_NAME.clip()) << "\n";
    }
  }
  if (format == ListFormat::kJson) entries.finish();
  return 0;
}

int dest_list(const std::filesystem::path& station, ListFormat format, std::ostream& out, std::ostream& err) {
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (const std::string why = dest.open(); !why.empty()) return refuse(err, why);

  JsonArrayWriter entries(out);
  if (format == ListFormat::kText)
    out << column("   ID", 6) << column("DESTINATION", 21) << column("PHONE", 21) << column("BAUD", 5)
        << "ERRORS RETRY\n";
  // Lists in name order, by the key that find_destination searches.
  dest->set_to_start(DES_PRIMARY);
  while (!dest->at_end()) {
    dest->next();
    if (!dest.errors.ok()) return refuse(err, dest.failure("cannot read"));
    const data::DestRecord& d = dest.record;
    if (format == ListFormat::kJson) {
      entries.add({{"id", static_cast<int>(d.ID)},
                         {"destination", runtime::cp437_to_utf8(d.DESTINATION.clip())},
                         {"phone", runtime::cp437_to_utf8(d.PHONE.clip())},
                         {"baud", runtime::cp437_to_utf8(d.BAUD.clip())},
                         {"errors", d.ERR_CNT},
                         {"retry", d.RETRY}});
    } else {
      char id[16];
      std::snprintf(id, sizeof id, "%5d ", static_cast<int>(d.ID));
      char counts[32];
      // Lines up under "ERRORS RETRY": six characters, a blank, then five.
      std::snprintf(counts, sizeof counts, "%6d %5d", d.ERR_CNT, d.RETRY);
      out << id << column(d.DESTINATION.clip(), 21) << column(d.PHONE.clip(), 21) << column(d.BAUD.clip(), 5)
          << counts << "\n";
    }
  }
  if (format == ListFormat::kJson) entries.finish();
  return 0;
}

}  // namespace app
