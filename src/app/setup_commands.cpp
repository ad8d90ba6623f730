/*
 * Shows and changes a station's settings, destinations and queue entries from the shell, creates
 * its empty data files, and brings settings and destinations in line with a TOML station file. The
 * rule tables tie each settable field to a field of its screen form, and RecordForm uses them to
 * check, store and print values, so that arguments and station files meet the same limits. New
 * values are checked in memory before the first write, and apply works out its whole plan before
 * it touches a record. Helpers report trouble as a non-empty reason, which the commands hand to
 * refuse().
 */
#include "app/setup_commands.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <toml++/toml.h>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_files.h"
#include "data/record_values.h"
#include "data/records.h"
#include "runtime/host_text.h"
#include "screens/layouts.h"

namespace app {
namespace {

using data::DES_ALTERNATE;
using data::DES_PRIMARY;
using data::LIS_KEY;
namespace sf = screens::settings_form_field;
namespace df = screens::destination_form_field;

constexpr runtime::RecordPointer kSettingsRecord = 1;  // the record the station reads
constexpr std::int64_t kHighestQueueDestination = 255;  // LIS.DEST is one byte

// Both ends belong to the range.
struct Range {
  std::int64_t low, high;
};

// A field the commands may set, and the field of its record form whose checks
// it takes: a menu's items, an entry's width; `range` where the form has a
// rule of its own (or the command a stricter one).
struct FieldRule {
  std::string_view name;
  // Counted from 1, as the forms number their fields; spec() takes off the 1.
  int form_field;
  std::optional<Range> range = std::nullopt;
};

// The order of this table is the order in which fields are shown, compared and named in messages.
// Each name must be one that record_fields() gives for the file, because field() uses the lookup's
// result without a test.
const FieldRule kSettingsRules[] = {
    {"PORT", sf::kPort},
    {"BAUD", sf::kBaud},
    {"DIALPREFIX", sf::kDialPrefix},
    {"CALLBACK", sf::kCallback},
    {"INITSTRING", sf::kInitString},
    {"RECVDIR", sf::kRecvDir},
    {"STATION_ID", sf::kStationId},
    {"SEND_SIZE", sf::kSendSize, Range{sf::kSmallestSendSize, sf::kLargestSendSize}},
};
// ID is held to 0 to 255 although the record keeps it in 16 bits, so that a queue entry can point
// at each destination added here.
const FieldRule kDestRules[] = {
    {"DESTINATION", df::kDestination},
    {"ID", df::kId, Range{0, kHighestQueueDestination}},
    {"PHONE", df::kPhone},
    {"BAUD", df::kBaud},
    {"ERR_CNT", df::kErrCnt},
    {"RETRY", df::kRetry},
};

// A value as given: text, or a number (a station file's integer).
using Value = std::variant<std::string, std::int64_t>;

// The fields of one record as the commands set them, checked as its form
// checks them.
class RecordForm {
 public:
  // Keeps a view of the rules and a reference to the form, not copies, so both have to outlive
  // this object.
  RecordForm(const runtime::FileDefinition& file, std::span<const FieldRule> rules,
             const runtime::WindowLayout& form)
      : fields_(data::record_fields(file)), rules_(rules), form_(form) {}

  std::span<const FieldRule> rules() const { return rules_; }
  // Compares exactly, letter case included, and returns null for an unknown name.
  // store_assignments() puts names in capitals first; a station file's keys are looked up as
  // written and so must be in capitals.
  const FieldRule* rule(std::string_view name) const {
    for (const FieldRule& r : rules_)
      if (r.name == name) return &r;
    return nullptr;
  }
  // The rule must come from this form's own table, or the lookup may find no field to refer to.
  const data::RecordField& field(const FieldRule& rule) const { return *data::find_field(fields_, rule.name); }
  bool is_text(const FieldRule& rule) const { return field(rule).kind == data::ValueKind::kText; }

  // Stores `value` into the field of `record`; empty when done, else why not.
  std::string store(const FieldRule& rule, const Value& value, std::span<std::byte> record) const {
    const data::RecordField& f = field(rule);
    if (is_text(rule)) {
      const auto* utf8 = std::get_if<std::string>(&value);
      // A station file may hold a bare number where text belongs. It is turned down, not
      // converted, so the value has to be quoted there.
      if (utf8 == nullptr) return "expected a string";
      const std::vector<std::string> items = menu_items(rule);
      // A menu field takes one of its items letter for letter, case included. An empty list means
      // that the field is no menu and the text is free.
      if (!items.empty() && std::find(items.begin(), items.end(), *utf8) == items.end())
        return "\"" + *utf8 + "\" is not one of " + listed(items);
      std::string why;
      const auto text = runtime::utf8_to_cp437(*utf8, why);
      if (!text) return why;
      return data::set_text(f, record, *text);
    }
    std::int64_t number = 0;
    // A station file delivers an integer ready made, while an argument arrives as text and must be
    // a whole number.
    if (const auto* n = std::get_if<std::int64_t>(&value)) {
      number = *n;
    } else if (const auto parsed = integer<std::int64_t>(std::get<std::string>(value))) {
      number = *parsed;
    } else {
      return "\"" + std::get<std::string>(value) + "\" is not a whole number";
    }
    const Range r = range(rule);
    // Checked on the full 64-bit value, before set_number() puts it into the record's own field.
    if (number < r.low || number > r.high)
      return std::to_string(number) + " is outside " + std::to_string(r.low) + " to " + std::to_string(r.high);
    return data::set_number(f, record, number);
  }

  // What the form gives a new record: a menu's first item, else blank or 0.
  void defaults(std::span<std::byte> record) const {
    // Touches menu fields only. The caller must already have blanked the text and zeroed the
    // numbers, or the remaining fields keep what the buffer held.
    for (const FieldRule& rule : rules_) {
      const std::vector<std::string> items = menu_items(rule);
      if (!items.empty()) data::set_text(field(rule), record, items.front());
    }
  }

  // The field's value as a station file writes it.
  std::string toml_value(const FieldRule& rule, std::span<const std::byte> record) const {
    // Numbers go out bare and text in quotes, with a backslash before each quote or backslash:
    // C:\IN is written "C:\\IN". differences() compares these same strings.
    if (!is_text(rule)) return std::to_string(data::number_of(field(rule), record));
    std::string quoted = "\"";
    for (const char c : runtime::cp437_to_utf8(data::text_of(field(rule), record))) {
      if (c == '"' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    return quoted + "\"";
  }
  nlohmann::json json_value(const FieldRule& rule, std::span<const std::byte> record) const {
    // Numbers stay numbers in the JSON, and only text fields become strings.
    if (is_text(rule)) return runtime::cp437_to_utf8(data::text_of(field(rule), record));
    return data::number_of(field(rule), record);
  }

 private:
  const runtime::FieldSpec& spec(const FieldRule& rule) const {
    return form_.fields[static_cast<std::size_t>(rule.form_field - 1)];
  }
  // A menu field's items as the form stores them (cut to the field's length).
  std::vector<std::string> menu_items(const FieldRule& rule) const {
    std::vector<std::string> items;
    if (spec(rule).kind != runtime::FieldKind::Menu) return items;
    // The items are cut to the stored length so that what is compared, stored and read back agree:
    // an item of 8 characters for a field of 5 counts as its first 5.
    for (const runtime::MenuItem& item : spec(rule).items)
      items.emplace_back(std::string_view(item.text).substr(0, field(rule).definition->length));
    return items;
  }
  Range range(const FieldRule& rule) const {
    // A rule's own range takes precedence. Otherwise the entry's width sets it: a width of 3 gives
    // 9, 99, then 999, so 0 to 999, and no negative number passes.
    if (rule.range) return *rule.range;
    std::int64_t high = 0;
    for (int i = 0; i < spec(rule).picture.width; ++i) high = high * 10 + 9;
    return {0, high};
  }
  static std::string listed(const std::vector<std::string>& items) {
    std::string s;
    // Puts " or " before the last item and commas between the others: "A", "A or B", "A, B or C".
    for (std::size_t i = 0; i < items.size(); ++i) s += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return s;
  }

  std::vector<data::RecordField> fields_;
  std::span<const FieldRule> rules_;
  const runtime::WindowLayout& form_;
};

// Built on first use and shared by the commands and the station file reader. dest_form() works the
// same way.
const RecordForm& settings_form() {
  static const RecordForm form(data::kSettingsFile, kSettingsRules, screens::settings_form_layout());
  return form;
}
const RecordForm& dest_form() {
  static const RecordForm form(data::kDestFile, kDestRules, screens::destination_form_layout());
  return form;
}

// A view of the record's own memory, not a copy: what is stored through it changes the record, and
// it must not be used after the record is gone.
template <class Record>
std::span<std::byte> bytes_of(Record& r) {
  return std::as_writable_bytes(std::span(&r, 1));
}
template <class Record>
std::span<const std::byte> bytes_of(const Record& r) {
  return std::as_bytes(std::span(&r, 1));
}

// FIELD=VALUE arguments stored into `record`; empty when all were, else why
// the first one was not. `given` collects the fields named.
std::string store_assignments(const RecordForm& form, std::span<const std::string> assignments,
                              std::span<std::byte> record, std::set<std::string>* given = nullptr) {
  // Works from left to right, so a field named twice keeps its last value. A failure leaves the
  // earlier assignments in `record`, which is why callers give up the record when they get a
  // reason.
  for (const std::string& a : assignments) {
    // Splits at the first equals sign only, so INITSTRING=A=B sets INITSTRING to "A=B". Nothing
    // after the sign means an empty value.
    const std::size_t equals = a.find('=');
    if (equals == std::string::npos) return "\"" + a + "\" is no FIELD=VALUE";
    const std::string name = upper(a.substr(0, equals));
    const FieldRule* rule = form.rule(name);
    if (rule == nullptr) {
      std::string known;
      for (const FieldRule& r : form.rules()) known += (known.empty() ? "" : ", ") + std::string(r.name);
      return "no field " + name + " (the fields: " + known + ")";
    }
    if (const std::string why = form.store(*rule, a.substr(equals + 1), record); !why.empty())
      return name + ": " + why;
    if (given) given->insert(name);
  }
  return {};
}

// Each field whose value differs: "FIELD old -> new".
template <class Record>
std::vector<std::string> differences(const RecordForm& form, const Record& before, const Record& after) {
  // Compares the printed form of the fields in the rules. A difference elsewhere in the record,
  // such as in R_NUM, is not reported.
  std::vector<std::string> changes;
  for (const FieldRule& rule : form.rules()) {
    const std::string was = form.toml_value(rule, bytes_of(before));
    const std::string is = form.toml_value(rule, bytes_of(after));
    if (was != is) changes.push_back(std::string(rule.name) + " " + was + " -> " + is);
  }
  return changes;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

std::string name_of(const data::DestRecord& d) { return runtime::cp437_to_utf8(d.DESTINATION.clip()); }

std::string dest_title(const data::DestRecord& d) { return "dest " + std::to_string(static_cast<int>(d.ID)) + " " + name_of(d); }

// --- The station's destinations, read whole -------------------------------------

std::vector<data::DestRecord> all_destinations(DataFile<data::DestRecord>& dest, std::string& why) {
  std::vector<data::DestRecord> all;
  // Reading by DES_ALTERNATE returns the records in ID order, and dest_add() counts on the last
  // one having the highest ID.
  dest->set_to_start(DES_ALTERNATE);
  while (!dest->at_end()) {
    dest->next();
    if (!dest.errors.ok()) {
      // An empty result also stands for a file with no records, so callers have to test `why`,
      // which must be empty when they call.
      why = dest.failure("cannot read");
      return {};
    }
    all.push_back(dest.record);
  }
  return all;
}

// Empty when every destination of `all` has a name of its own (letter case
// ignored) that is not blank, else why not.
std::string check_names(const std::vector<data::DestRecord>& all) {
  std::map<std::string, int> ids;
  for (const data::DestRecord& d : all) {
    const std::string name = upper(d.DESTINATION.clip());
    if (name.empty()) return "dest " + std::to_string(static_cast<int>(d.ID)) + ": DESTINATION: a destination needs a name";
    // The map remembers which ID took a name first. With "Depot" as dest 3 and "DEPOT" later in
    // the list as dest 7, the message blames 7 and points to 3.
    const auto [at, inserted] = ids.emplace(name, d.ID);
    if (!inserted)
      return "dest " + std::to_string(static_cast<int>(d.ID)) + ": DESTINATION: \"" + name_of(d) +
             "\" is the name of dest " + std::to_string(at->second) +
             " (names are compared without letter case)";
  }
  return {};
}

// The destination with DES.ID `id` made current in `dest`; false when none.
bool find_dest(DataFile<data::DestRecord>& dest, std::int64_t id) {
  // Starts from a cleared record, so nothing of the one read before stays beside the ID. This
  // replaces the current record, and callers must save what they still need from it.
  dest->clear();
  dest.record.ID = static_cast<std::int16_t>(id);
  dest->get(DES_ALTERNATE);
  return dest.errors.ok();
}

// The queue entry whose record number is `record` made current in `list`;
// empty, or why there is none.
std::string find_entry(DataFile<data::ListRecord>& list, const std::string& record) {
  const auto pointer = integer<runtime::RecordPointer>(record);
  // Record numbers start at 1, and the text must be a number as a whole. This is the number that
  // queue_add() and queue_list() print.
  if (!pointer || *pointer < 1) return "\"" + record + "\" is no record number (see queue list)";
  list->get(*pointer);
  if (!list.errors.ok()) return "no queue entry " + record + " in LIST.DAT";
  return {};
}

std::optional<std::int64_t> dest_id(const std::string& text, std::string& why) {
  // Parsed as 64 bits, so that a large number fails the range test instead of wrapping into it
  // when find_dest() narrows it.
  const auto id = integer<std::int64_t>(text);
  if (!id || *id < 0 || *id > kHighestQueueDestination) {
    why = "\"" + text + "\" is no destination ID (0 to 255)";
    return std::nullopt;
  }
  return id;
}

// --- Station files --------------------------------------------------------------

// What a station file says, checked.
struct StationFile {
  // Left empty when the file has no [settings] table, in which case apply leaves the station's
  // settings alone.
  std::optional<data::SettingsRecord> settings;
  struct Dest {
    data::DestRecord record;
    // Tells an ERR_CNT written in the file from the 0 filled in by default, so that apply can keep
    // the station's own count when the file says nothing.
    bool err_cnt_given = false;
  };
  std::vector<Dest> dests;
};

// Turns a TOML file into checked records or a single reason. The private steps leave by throwing a
// Refusal, however deep they are, and the public read() catches it together with the parser's
// syntax errors.
class StationFileReader {
 public:
  explicit StationFileReader(std::string name) : name_(std::move(name)) {}

  // The file's contents, or empty with `why` set.
  std::optional<StationFile> read(const std::filesystem::path& file, std::string& why) {
    std::error_code ec;
    // The error-code overloads do not throw, so a path that cannot be examined is reported like
    // one that is no file.
    if (!std::filesystem::is_regular_file(file, ec)) {
      why = "cannot read " + name_ + ": " + (std::filesystem::exists(file, ec) ? "not a file" : "no such file");
      return std::nullopt;
    }
    try {
      const toml::table top = toml::parse_file(file.string());
      return read(top);
    } catch (const toml::parse_error& e) {
      why = name_ + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    } catch (const Refusal& r) {
      why = r.why;
    }
    return std::nullopt;
  }

 private:
  struct Refusal {
    std::string why;
  };
  // Throws in every case, and callers depend on it: they use a node as a table or array right
  // after the test that would have failed. The message reads like "name:12: dest[0].ID: ...".
  [[noreturn]] void fail(const toml::source_region& where, const std::string& key, const std::string& what) const {
    throw Refusal{name_ + ":" + std::to_string(where.begin.line) + ": " + key + ": " + what};
  }

  StationFile read(const toml::table& top) const {
    StationFile file;
    for (auto&& [key, node] : top) {
      const std::string k(key.str());
      if (k == "settings") {
        if (!node.is_table()) fail(node.source(), k, "expected a table");
        data::SettingsRecord set{};
        // Text fields are padded with blanks, so the record starts as all blanks, and record()
        // then gives the numeric fields a real 0.
        std::fill(bytes_of(set).begin(), bytes_of(set).end(), std::byte{' '});
        record(*node.as_table(), "settings", settings_form(), bytes_of(set), nullptr);
        // R_NUM is in no rule, so record() leaves the blanks in it, and it has to be set here.
        set.R_NUM = kSettingsRecord;
        file.settings = set;
      } else if (k == "dest") {
        if (!node.is_array_of_tables()) fail(node.source(), k, "expected [[dest]] tables");
        std::map<std::int64_t, std::size_t> seen;
        std::size_t index = 0;
        for (const toml::node& d : *node.as_array()) {
          // The index is already raised after this line, so the current table is `index - 1`
          // further down. Paths count from 0: the first [[dest]] is dest[0].
          const std::string path = "dest[" + std::to_string(index++) + "]";
          const toml::table& t = *d.as_table();
          // Without this test a forgotten ID would become the default 0, and apply would match the
          // table with destination 0.
          if (!t.contains("ID")) fail(t.source(), path + ".ID", "missing: a destination is matched by its ID");
          StationFile::Dest dest{};
          std::set<std::string> given;
          record(t, path, dest_form(), bytes_of(dest.record), &given);
          dest.err_cnt_given = given.contains("ERR_CNT");
          if (dest.record.DESTINATION.clip().empty())
            fail(t.source(), path + ".DESTINATION", "a destination needs a name");
          // Catches two tables with one ID, which apply could not tell apart when it matches by
          // ID. The message names the earlier table.
          const auto [at, inserted] = seen.emplace(dest.record.ID, index - 1);
          if (!inserted)
            fail(t.get("ID")->source(), path + ".ID",
                 "the ID " + std::to_string(dest.record.ID) + " is used twice (also by dest[" +
                     std::to_string(at->second) + "])");
          file.dests.push_back(dest);
        }
      } else {
        fail(key.source(), k, "unknown key (a station file has [settings] and [[dest]])");
      }
    }
    // Names can be compared only once all the tables are read. This reason has no line number,
    // because it concerns two tables.
    std::vector<data::DestRecord> records;
    for (const auto& d : file.dests) records.push_back(d.record);
    if (const std::string why = check_names(records); !why.empty()) throw Refusal{name_ + ": " + why};
    return file;
  }

  // A record from a table of its fields by name; fields left out as the form
  // gives a new record.
  void record(const toml::table& t, const std::string& path, const RecordForm& form, std::span<std::byte> bytes,
              std::set<std::string>* given) const {
    // Each field is reset before the given ones are stored, so a field left out means its default
    // and not "unchanged". Applying such a file sets the station's value back, ERR_CNT excepted.
    for (const FieldRule& rule : form.rules()) {
      if (form.is_text(rule)) data::set_text(form.field(rule), bytes, "");
      else data::set_number(form.field(rule), bytes, 0);
    }
    form.defaults(bytes);
    for (auto&& [key, node] : t) {
      const std::string k(key.str());
      const FieldRule* rule = form.rule(k);
      if (rule == nullptr) fail(key.source(), path + "." + k, "unknown field");
      Value value;
      if (node.is_string()) value = node.as_string()->get();
      else if (node.is_integer()) value = node.as_integer()->get();
      else fail(node.source(), path + "." + k, form.is_text(*rule) ? "expected a string" : "expected an integer");
      // store() would accept digits in a string, as it must for arguments. A station file is held
      // to the type, so ID = "7" is refused and ID = 7 is taken.
      if (!form.is_text(*rule) && !std::holds_alternative<std::int64_t>(value))
        fail(node.source(), path + "." + k, "expected an integer");
      if (const std::string why = form.store(*rule, value, bytes); !why.empty()) fail(node.source(), path + "." + k, why);
      if (given) given->insert(k);
    }
  }

  std::string name_;
};

}  // namespace

int settings_show(const std::filesystem::path& station, ListFormat format, std::ostream& out, std::ostream& err) {
  DataFile<data::SettingsRecord> settings(data::kSettingsFile, station);
  if (const std::string why = settings.open(); !why.empty()) return refuse(err, why);
  settings->get(kSettingsRecord);
  // A file that opens but lacks this record is a normal state for a new station, so the reason
  // says how to fill it.
  if (!settings.errors.ok())
    return refuse(err, "no settings in SETTINGS.DAT (" + settings.errors.text() + "): set them with settings set");
  const RecordForm& form = settings_form();
  if (format == ListFormat::kJson) {
    nlohmann::json j = nlohmann::json::object();
    // The object is filled from the rules, so R_NUM is not shown.
    for (const FieldRule& rule : form.rules()) j[std::string(rule.name)] = form.json_value(rule, bytes_of(settings.record));
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
  }
  // As a station file's [settings] table, so that it can be kept as one.
  out << "[settings]\n";
  for (const FieldRule& rule : form.rules())
    out << rule.name << " = " << form.toml_value(rule, bytes_of(settings.record)) << "\n";
  return 0;
}

int settings_set(const std::filesystem::path& station, std::span<const std::string> assignments, std::ostream& out,
                 std::ostream& err) {
  if (assignments.empty()) return refuse(err, "nothing to set: give FIELD=VALUE");
  DataFile<data::SettingsRecord> settings(data::kSettingsFile, station);
  if (const std::string why = settings.open(); !why.empty()) return refuse(err, why);
  settings->get(kSettingsRecord);
  // A missing record is no failure here: it is built from blanks and the form's defaults, and
  // added at the end instead of rewritten.
  const bool exists = settings.errors.ok();
  if (!exists) {
    settings->clear();
    settings.record.R_NUM = kSettingsRecord;
    settings_form().defaults(bytes_of(settings.record));
  }
  // Copied before the assignments, which write straight into the file's record buffer. For a new
  // record it holds the defaults, so only values that differ from them are listed.
  const data::SettingsRecord before = settings.record;
  if (const std::string why = store_assignments(settings_form(), assignments, bytes_of(settings.record));
      !why.empty())
    return refuse(err, "settings: " + why);
  const std::vector<std::string> changes = differences(settings_form(), before, settings.record);
  // A new record is added even when each value equals its default, because the station then has a
  // settings record to read.
  if (exists && changes.empty()) {
    out << "settings: nothing to change\n";
    return 0;
  }
  if (exists) settings->put();
  else settings->add();
  if (!settings.errors.ok()) return refuse(err, settings.failure("cannot write"));
  out << "settings: " << (exists ? joined(changes) : "added, " + joined(changes)) << "\n";
  return 0;
}

int dest_add(const std::filesystem::path& station, std::span<const std::string> assignments, std::ostream& out,
             std::ostream& err) {
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (const std::string why = dest.open(); !why.empty()) return refuse(err, why);
  std::string why;
  // The whole file is read first: the next free ID, the test for a used ID and the comparison of
  // names all work on this list.
  std::vector<data::DestRecord> all = all_destinations(dest, why);
  if (!why.empty()) return refuse(err, why);

  data::DestRecord added{};
  // Blanks for text, then zeros for numbers, then the menus' first items: the same start that a
  // station file's table gets.
  std::fill(bytes_of(added).begin(), bytes_of(added).end(), std::byte{' '});
  for (const FieldRule& rule : dest_form().rules())
    if (!dest_form().is_text(rule)) data::set_number(dest_form().field(rule), bytes_of(added), 0);
  dest_form().defaults(bytes_of(added));
  // The next ID after the highest, as the form numbers a new destination.
  added.ID = static_cast<std::int16_t>(all.empty() ? 1 : all.back().ID + 1);
  std::set<std::string> given;
  if (why = store_assignments(dest_form(), assignments, bytes_of(added), &given); !why.empty())
    return refuse(err, "dest: " + why);
  // Tests that the field was named. A name given as blank passes here and is caught by
  // check_names() below.
  if (!given.contains("DESTINATION")) return refuse(err, "dest: DESTINATION: a destination needs a name");
  // Only a numbered-on ID can be too high here, as a given one passed the rule's range. With 255
  // in use the next would be 256, and the user must choose a free one.
  if (!given.contains("ID") && added.ID > kHighestQueueDestination)
    return refuse(err, "dest: ID: no free ID after " + std::to_string(all.back().ID) + "; give one (0 to 255)");
  for (const data::DestRecord& d : all)
    if (d.ID == added.ID) return refuse(err, "dest: ID: " + dest_title(d) + " has that ID already");
  // The new record goes last, so in a clash of names the message blames it and points to the
  // existing destination.
  all.push_back(added);
  if (why = check_names(all); !why.empty()) return refuse(err, why);

  // The scan left the last record read in the buffer, so the new one is copied in just before it
  // is added.
  dest.record = added;
  dest->add();
  if (!dest.errors.ok()) return refuse(err, dest.failure("cannot add to"));
  out << dest_title(added) << ": added\n";
  return 0;
}

int dest_set(const std::filesystem::path& station, const std::string& id, std::span<const std::string> assignments,
             std::ostream& out, std::ostream& err) {
  std::string why;
  const auto wanted = dest_id(id, why);
  if (!wanted) return refuse(err, why);
  if (assignments.empty()) return refuse(err, "nothing to set: give FIELD=VALUE");
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (why = dest.open(); !why.empty()) return refuse(err, why);
  std::vector<data::DestRecord> all = all_destinations(dest, why);
  if (!why.empty()) return refuse(err, why);
  // Must follow all_destinations(), which moves the file's current record along. put() below
  // rewrites the current one, so the wanted destination has to be found last.
  if (!find_dest(dest, *wanted)) return refuse(err, "no destination with ID " + id + " in DEST.DAT");

  const data::DestRecord before = dest.record;
  if (why = store_assignments(dest_form(), assignments, bytes_of(dest.record)); !why.empty())
    return refuse(err, dest_title(before) + ": " + why);
  // Queue entries refer to a destination by ID, so a new number would cut them off from it. Naming
  // the ID it already has is allowed.
  if (dest.record.ID != before.ID)
    return refuse(err, dest_title(before) + ": ID: a destination keeps its ID (remove it and add it anew)");
  // Puts the edited record in place of the old one, so the check sees the new name and does not
  // clash with the destination's own former name.
  for (data::DestRecord& d : all)
    if (d.ID == before.ID) d = dest.record;
  if (why = check_names(all); !why.empty()) return refuse(err, why);
  const std::vector<std::string> changes = differences(dest_form(), before, dest.record);
  // Leaves without a write when the values are already as asked.
  if (changes.empty()) {
    out << dest_title(before) << ": nothing to change\n";
    return 0;
  }
  dest->put();
  if (!dest.errors.ok()) return refuse(err, dest.failure("cannot write"));
  out << dest_title(before) << ": " << joined(changes) << "\n";
  return 0;
}

int dest_remove(const std::filesystem::path& station, const std::string& id, std::ostream& out, std::ostream& err) {
  std::string why;
  const auto wanted = dest_id(id, why);
  if (!wanted) return refuse(err, why);
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (why = dest.open(); !why.empty()) return refuse(err, why);
  if (!find_dest(dest, *wanted)) return refuse(err, "no destination with ID " + id + " in DEST.DAT");
  // Copied for the message, ahead of the removal. Queue entries for this destination are not
  // touched, and queue_list() then shows them with a blank name.
  const data::DestRecord gone = dest.record;
  dest->remove();
  if (!dest.errors.ok()) return refuse(err, dest.failure("cannot remove from"));
  out << dest_title(gone) << ": removed\n";
  return 0;
}

int queue_remove(const std::filesystem::path& station, const std::string& record, std::ostream& out,
                 std::ostream& err) {
  DataFile<data::ListRecord> list(data::kListFile, station);
  if (const std::string why = list.open(); !why.empty()) return refuse(err, why);
  if (const std::string why = find_entry(list, record); !why.empty()) return refuse(err, why);
  // Read before the removal, so that the message can still name the file.
  const std::string file = runtime::cp437_to_utf8(list.record.FILE_NAME.clip());
  list->remove();
  if (!list.errors.ok()) return refuse(err, list.failure("cannot remove from"));
  out << "queue entry " << record << " (" << file << "): removed\n";
  return 0;
}

int queue_retry(const std::filesystem::path& station, const std::string& record, std::ostream& out,
                std::ostream& err) {
  DataFile<data::ListRecord> list(data::kListFile, station);
  if (const std::string why = list.open(); !why.empty()) return refuse(err, why);
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (const std::string why = dest.open(); !why.empty()) return refuse(err, why);
  if (const std::string why = find_entry(list, record); !why.empty()) return refuse(err, why);
  // A sent entry is left as the record of that sending, and sending again takes an entry of its
  // own.
  if (list.record.STATUS == "S")
    return refuse(err, "queue entry " + record + " was sent; queue the file again with queue add to send it again");
  // A missing destination does not stop the retry. The status is still reset, and the closing
  // message says that the destination is gone.
  const bool has_destination = find_dest(dest, list.record.DEST);

  std::vector<std::string> done;
  // Each record is written only if it changes, and `done` collects what was. These are two
  // separate writes: if the second one fails, the entry's new status stays.
  if (!(list.record.STATUS == "O")) {
    list.record.STATUS = "O";
    list->put();
    if (!list.errors.ok()) return refuse(err, list.failure("cannot write"));
    done.push_back("status O");
  }
  // The count belongs to the destination, so clearing it affects its other queue entries as well.
  if (has_destination && dest.record.ERR_CNT != 0) {
    dest.record.ERR_CNT = 0;
    dest->put();
    if (!dest.errors.ok()) return refuse(err, dest.failure("cannot write"));
    done.push_back(dest_title(dest.record) + " error count 0");
  }
  out << "queue entry " << record << ": " << (done.empty() ? std::string("nothing to retry: it waits to be sent") : joined(done));
  if (!has_destination) out << " (its destination " << static_cast<int>(list.record.DEST) << " is in no DEST record)";
  out << "\n";
  return 0;
}

int init(const std::filesystem::path& station, std::ostream& out, std::ostream& err) {
  const runtime::FileDefinition* const files[] = {&data::kListFile, &data::kDestFile, &data::kSettingsFile};
  std::error_code ec;
  // All three names are tested before anything is made, so one existing file is enough to leave
  // the directory as it was.
  for (const runtime::FileDefinition* f : files)
    if (std::filesystem::exists(station / f->file_name, ec))
      return refuse(err, "a station is set up in " + station.string() + " already (" + std::string(f->file_name) +
                             " is there): nothing written");
  // A directory that is there already is no error, so a station can be set up in an empty one made
  // beforehand.
  std::filesystem::create_directories(station, ec);
  if (ec) return refuse(err, "cannot make " + station.string() + ": " + ec.message());
  // One buffer, as large as the largest record, serves the three files in turn, each taking the
  // first record_size bytes. The files are created without a record in them.
  std::vector<std::byte> buffer(std::max({sizeof(data::ListRecord), sizeof(data::DestRecord), sizeof(data::SettingsRecord)}));
  for (const runtime::FileDefinition* f : files) {
    runtime::ErrorState errors;
    runtime::KeyedFile file(*f, std::span(buffer).first(f->record_size), errors, station);
    file.create();
    if (!errors.ok()) return refuse(err, "cannot make " + (station / f->file_name).string() + ": " + errors.text());
  }
  out << "a new station in " << station.string() << ": set it up with settings set and dest add, or apply\n";
  return 0;
}

int apply(const std::filesystem::path& station, const std::filesystem::path& file, bool dry_run, std::ostream& out,
          std::ostream& err) {
  std::string why;
  // The station file is read and checked in full before a data file is opened, so a mistake in it
  // cannot leave a station half changed.
  const std::optional<StationFile> wanted = StationFileReader(file.string()).read(file, why);
  if (!wanted) return refuse(err, why);

  DataFile<data::SettingsRecord> settings(data::kSettingsFile, station);
  if (why = settings.open(); !why.empty()) return refuse(err, why);
  DataFile<data::DestRecord> dest(data::kDestFile, station);
  if (why = dest.open(); !why.empty()) return refuse(err, why);
  const std::vector<data::DestRecord> present = all_destinations(dest, why);
  if (!why.empty()) return refuse(err, why);

  // What would change, before anything is written.
  std::vector<std::string> plan;
  std::optional<data::SettingsRecord> settings_change;
  bool settings_exist = false;
  if (wanted->settings) {
    settings->get(kSettingsRecord);
    settings_exist = settings.errors.ok();
    if (!settings_exist) {
      plan.push_back("settings: added");
      // Taken whole from the station file, so fields it leaves out are added with their defaults.
      settings_change = wanted->settings;
    } else if (const auto changes = differences(settings_form(), settings.record, *wanted->settings);
               !changes.empty()) {
      plan.push_back("settings: " + joined(changes));
      settings_change = wanted->settings;
    }
  }
  std::vector<data::DestRecord> added, changed, removed;
  for (const StationFile::Dest& d : wanted->dests) {
    // The ID alone decides what belongs together. A new name under the same ID is a change, and
    // the same name under a new ID is a removal and an addition.
    const auto same_id = std::find_if(present.begin(), present.end(), [&](const data::DestRecord& p) { return p.ID == d.record.ID; });
    if (same_id == present.end()) {
      added.push_back(d.record);
      plan.push_back(dest_title(d.record) + ": added");
      continue;
    }
    data::DestRecord next = d.record;
    // An unmentioned error count keeps the station's present value: if it stands at 4, it stays 4
    // and is not listed as a change.
    if (!d.err_cnt_given) next.ERR_CNT = same_id->ERR_CNT;
    if (const auto changes = differences(dest_form(), *same_id, next); !changes.empty()) {
      changed.push_back(next);
      plan.push_back(dest_title(*same_id) + ": " + joined(changes));
    }
  }
  // The file is the full list of destinations, so one it does not mention is removed. A file
  // without a single [[dest]] removes them all.
  for (const data::DestRecord& p : present) {
    const bool kept = std::any_of(wanted->dests.begin(), wanted->dests.end(),
                                  [&](const StationFile::Dest& d) { return d.record.ID == p.ID; });
    if (!kept) {
      removed.push_back(p);
      plan.push_back(dest_title(p) + ": removed");
    }
  }

  if (plan.empty()) {
    out << "nothing to change\n";
    return 0;
  }
  // The plan is printed before the writes, so after a failure these lines show what was intended,
  // not what was done.
  for (const std::string& line : plan) out << (dry_run ? "would change " : "") << line << "\n";
  if (dry_run) return 0;

  // From here each record is written on its own. A failure returns at once and the writes before
  // it stay; applying the file again plans only what still differs.
  if (settings_change) {
    settings.record = *settings_change;
    if (settings_exist) settings->put();
    else settings->add();
    if (!settings.errors.ok()) return refuse(err, settings.failure("cannot write"));
  }
  // Removals come first, so a name that passes from a removed destination to a changed or new one
  // is not held by both at once.
  for (const data::DestRecord& d : removed) {
    // One that is already gone since the scan is as wanted, so it is skipped, while a missing one
    // that should be changed is refused below.
    if (!find_dest(dest, d.ID)) continue;
    dest->remove();
    if (!dest.errors.ok()) return refuse(err, dest.failure("cannot remove from"));
  }
  for (const data::DestRecord& d : changed) {
    if (!find_dest(dest, d.ID)) return refuse(err, dest_title(d) + ": gone while being changed");
    // Filled after find_dest(), which reads the stored record into this same buffer. The other
    // order would write the old values back.
    dest.record = d;
    dest->put();
    if (!dest.errors.ok()) return refuse(err, dest.failure("cannot write"));
  }
  for (const data::DestRecord& d : added) {
    dest.record = d;
    dest->add();
    if (!dest.errors.ok()) return refuse(err, dest.failure("cannot add to"));
  }
  return 0;
}

}  // namespace app
