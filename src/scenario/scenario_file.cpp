// Reading a scenario: every key is known or an error, every value of its
// type, every error told with the file, the line and the key.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <toml++/toml.h>

#include "pc/calendar.h"
#include "runtime/host_text.h"
#include "scenario/byte_text.h"
#include "scenario/key_text.h"
#include "data/record_values.h"
#include "scenario/scenario.h"

namespace scenario {
using data::find_field;
using data::record_fields;
using data::RecordField;
using data::set_number;
using data::set_text;
using data::ValueKind;
namespace {

// The seeds of the line faults and of the stations' own random choices,
// derived from the scenario's (splitmix64), each by its purpose.
std::uint64_t derived_seed(std::uint64_t seed, std::uint64_t purpose) {
  // Purposes start at 1: with seed 0 and purpose 0 every step would give 0. The arithmetic is
  // unsigned and meant to wrap. Each step can be undone, so for one purpose two different seeds
  // never give the same result.
  std::uint64_t z = seed + purpose * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Checked access to the parsed TOML. Each getter tests the node's type before it converts, and
// throws through fail() when it does not fit, so callers use what they get without further tests.
// It holds nothing but the name for the messages; the path that callers pass along serves the
// messages too.
class Reader {
 public:
  explicit Reader(std::string_view name) : name_(name) {}

  // Being noreturn, it can end a function such as number() that has a result to give.
  [[noreturn]] void fail(const toml::source_region& where, std::string_view key, const std::string& what) const {
    throw ScenarioError(at(where, key) + ": " + what);
  }
  // "FILE:LINE: KEY", as messages begin.
  std::string at(const toml::source_region& where, std::string_view key) const {
    std::ostringstream m;
    // For example "a.toml:12: line.drop", to which fail() adds ": " and the reason.
    m << name_ << ":" << where.begin.line << ": " << key;
    return m.str();
  }

  // Every key of `table` is one of `allowed`.
  void only(const toml::table& table, const std::string& path, std::initializer_list<std::string_view> allowed) const {
    for (auto&& [k, v] : table) {
      bool known = false;
      for (std::string_view a : allowed) known = known || k.str() == a;
      // The line told is that of the unknown key itself, not of its table.
      if (!known) fail(k.source(), join(path, k.str()), "unknown key");
    }
  }

  static std::string join(const std::string& path, std::string_view key) {
    // The root's path is empty, so its keys are told as "start" and not ".start".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }

  const toml::node& required(const toml::table& table, const std::string& path, std::string_view key) const {
    const toml::node* n = table.get(key);
    // A key that is not there has no line of its own, so the message gives the table's.
    if (!n) fail(table.source(), join(path, key), "missing");
    return *n;
  }

  const toml::table& table(const toml::node& n, const std::string& path) const {
    if (!n.is_table()) fail(n.source(), path, "expected a table");
    return *n.as_table();
  }
  const toml::array& array(const toml::node& n, const std::string& path) const {
    if (!n.is_array()) fail(n.source(), path, "expected an array");
    return *n.as_array();
  }
  std::string string(const toml::node& n, const std::string& path) const {
    if (!n.is_string()) fail(n.source(), path, "expected a string");
    return n.as_string()->get();
  }
  bool boolean(const toml::node& n, const std::string& path) const {
    if (!n.is_boolean()) fail(n.source(), path, "expected true or false");
    return n.as_boolean()->get();
  }
  std::int64_t integer(const toml::node& n, const std::string& path) const {
    if (!n.is_integer()) fail(n.source(), path, "expected an integer");
    return n.as_integer()->get();
  }
  double number(const toml::node& n, const std::string& path) const {
    // An integer will do wherever a number is expected, so 600 and 600.0 mean the same.
    if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
    if (n.is_floating_point()) return n.as_floating_point()->get();
    fail(n.source(), path, "expected a number");
  }
  double probability(const toml::node& n, const std::string& path) const {
    const double p = number(n, path);
    // Written as "not within the range" because TOML has nan: each comparison with it is false, so
    // this form refuses it, where "p < 0 || p > 1" would let it through. seconds() tests its range
    // the same way.
    if (!(p >= 0 && p <= 1)) fail(n.source(), path, "expected a probability from 0 to 1");
    return p;
  }
  // Seconds, not negative, as machine time.
  pc::Time seconds(const toml::node& n, const std::string& path) const {
    const double s = number(n, path);
    // Under 10^9 s (some 31 years): machine time counts in a 64-bit integer.
    if (!(s >= 0 && s < 1e9)) fail(n.source(), path, "expected seconds from 0 to less than 1000000000");
    // Rounded to the nearest unit of machine time; cutting off would lose a unit whenever the
    // double lies just under the decimal that was written.
    return static_cast<pc::Time>(std::llround(s * static_cast<double>(pc::kSecond)));
  }
  std::string bytes(const toml::node& n, const std::string& path) const {
    std::string error;
    auto decoded = decode_escapes(string(n, path), error);
    if (!decoded) fail(n.source(), path, error);
    return *decoded;
  }
  std::int32_t day(const toml::node& n, const std::string& path) const {
    // The integer 0 is passed on as day number 0 without going through the calendar. Any other
    // integer falls through to the next test and is refused.
    if (n.is_integer() && n.as_integer()->get() == 0) return 0;
    if (!n.is_date()) fail(n.source(), path, "expected a date (2026-05-05) or 0");
    const toml::date d = n.as_date()->get();
    const pc::CivilDate c{d.year, d.month, d.day};
    if (!pc::is_valid_date(c) || c.year < 1801) fail(n.source(), path, "a date from 1801 on");
    return pc::day_number(c);
  }
  std::int32_t time_of_day(const toml::node& n, const std::string& path) const {
    if (n.is_integer() && n.as_integer()->get() == 0) return 0;
    if (!n.is_time()) fail(n.source(), path, "expected a time of day (08:00:00) or 0");
    const toml::time t = n.as_time()->get();
    // Machine time of day has hundredths, and finer digits are cut off, not rounded: in
    // 08:00:00.257 the 257,000,000 ns become 25 hundredths.
    return pc::time_of_day({t.hour, t.minute, t.second, static_cast<int>(t.nanosecond / 10'000'000)});
  }

  // A record from a table of its fields by name; fields left out are blank
  // or 0.
  void record(const toml::table& t, const std::string& path, std::span<const RecordField> fields,
              std::span<std::byte> bytes) const {
    // The defaults go in before the table is read; done afterwards, they would wipe out the values
    // given.
    for (const auto& f : fields) {
      if (f.kind == ValueKind::kText) set_text(f, bytes, "");
      else set_number(f, bytes, 0);
    }
    for (auto&& [k, v] : t) {
      const std::string key = join(path, k.str());
      // The list of fields passed in decides what a table may name, so a field left out of it is
      // refused as unknown.
      const RecordField* f = find_field(fields, k.str());
      if (!f) fail(k.source(), key, "unknown key (the fields are " + names(fields) + ")");
      std::string problem;
      switch (f->kind) {
        case ValueKind::kText: {
          // A text is UTF-8 in the scenario and code page 437 in the record.
          const auto text = runtime::utf8_to_cp437(string(v, key), problem);
          // When the conversion gives no text, set_text is skipped, so the conversion's message in
          // `problem` is not overwritten.
          if (text) problem = set_text(*f, bytes, *text);
          break;
        }
        case ValueKind::kNumber: problem = set_number(*f, bytes, integer(v, key)); break;
        case ValueKind::kDate: problem = set_number(*f, bytes, day(v, key)); break;
        case ValueKind::kTime: problem = set_number(*f, bytes, time_of_day(v, key)); break;
      }
      // Each setter answers with a message, empty when the value was taken. One test here serves
      // all the kinds and adds the value's line and key.
      if (!problem.empty()) fail(v.source(), key, problem);
    }
  }

 private:
  static std::string names(std::span<const RecordField> fields) {
    std::string s;
    for (const auto& f : fields) s += (s.empty() ? "" : ", ") + std::string(f.name);
    return s;
  }

  std::string name_;
};

// A view of the record itself, not a copy: what record() writes through it lands in `r`, which
// must outlive the span.
template <class Record>
std::span<std::byte> bytes_of(Record& r) {
  return std::as_writable_bytes(std::span<Record, 1>(&r, 1));
}

// The name becomes a directory under the work directory, so neither a separator nor a dot may be
// in it. That also keeps a station from taking the name of kSpoolDirectory, ".report". The cast is
// needed because isalnum is undefined for negative char values.
bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Judged by the text alone, without looking at the disk. The test is made part by part: "a..b"
// passes, while "a/../b" is refused although it would end up inside. A root name, such as a drive
// letter, can stand before a relative path, so it is tested apart from is_absolute().
bool inside_path(const std::string& p) {
  const std::filesystem::path path(p);
  if (p.empty() || path.is_absolute() || path.has_root_name()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

// Builds one Scenario from the root table, section by section, into s_. Each section first refuses
// unknown keys, then reads its values through r_. It is good for a single read(), which moves s_
// out, and phones_ goes on filling from the stations to the peers.
class ScenarioReader {
 public:
  explicit ScenarioReader(std::string_view name) : r_(name) {}

  Scenario read(const toml::table& root) {
    r_.only(root, "", {"start", "duration", "seed", "line", "station", "peer"});
    world(root);
    // Stations and peers are optional tables of tables. TOML++ keeps a table's keys sorted, so the
    // stations come out in the order of their names, not of the file.
    if (const auto* s = root.get("station"))
      for (auto&& [k, v] : r_.table(*s, "station")) station(k, v);
    if (const auto* p = root.get("peer"))
      for (auto&& [k, v] : r_.table(*p, "peer")) peer(k, v);
    // A member is not moved out on return by itself; without std::move the whole scenario would be
    // copied.
    return std::move(s_);
  }

 private:
  void world(const toml::table& root) {
    const toml::node& start = r_.required(root, "", "start");
    // A date-time with an offset, such as 2026-05-05T10:00:00Z, is refused: the start is taken as
    // the machine's own clock time.
    if (!start.is_date_time() || start.as_date_time()->get().offset)
      r_.fail(start.source(), "start", "expected a local date-time (2026-05-05T10:00:00)");
    const toml::date_time dt = start.as_date_time()->get();
    const pc::CivilDate date{dt.date.year, dt.date.month, dt.date.day};
    if (!pc::is_valid_date(date) || date.year < 1801) r_.fail(start.source(), "start", "a date from 1801 on");
    s_.start = pc::machine_time(date, {dt.time.hour, dt.time.minute, dt.time.second,
                                       static_cast<int>(dt.time.nanosecond / 10'000'000)});
    const toml::node& duration = r_.required(root, "", "duration");
    s_.duration = r_.seconds(duration, "duration");
    // Tested after the conversion, so a positive duration too short to make one unit of machine
    // time is refused as well.
    if (s_.duration == 0) r_.fail(duration.source(), "duration", "expected more than 0 seconds");
    if (const auto* seed = root.get("seed")) {
      const std::int64_t v = r_.integer(*seed, "seed");
      if (v < 0) r_.fail(seed->source(), "seed", "expected 0 or more");
      s_.seed = static_cast<std::uint64_t>(v);
    }
    // Outside the test for `seed`, so a scenario without one also gets both derived seeds, from
    // the default. The purposes 1 and 2 must stay as they are and differ: changing one changes the
    // random choices of every existing scenario, and equal ones would give faults and stations the
    // same seed.
    s_.faults.seed = derived_seed(s_.seed, 1);
    s_.station_seed = derived_seed(s_.seed, 2);
    if (const auto* line = root.get("line")) {
      const auto& t = r_.table(*line, "line");
      r_.only(t, "line", {"latency_ms", "corrupt", "drop", "duplicate", "cut_after"});
      // Read as if it were seconds and then divided by 1000: 250 becomes 250 s of machine time,
      // then 0.25 s. Fractions of a millisecond are thus allowed.
      if (const auto* n = t.get("latency_ms")) s_.faults.latency = r_.seconds(*n, "line.latency_ms") / 1000;
      if (const auto* n = t.get("corrupt")) s_.faults.corrupt = r_.probability(*n, "line.corrupt");
      if (const auto* n = t.get("drop")) s_.faults.drop = r_.probability(*n, "line.drop");
      if (const auto* n = t.get("duplicate")) s_.faults.duplicate = r_.probability(*n, "line.duplicate");
      if (const auto* n = t.get("cut_after")) {
        const pc::Time cut = r_.seconds(*n, "line.cut_after");
        // A cut after 0 seconds stands for no cut at all.
        s_.faults.cut_after = cut == 0 ? pc::kNever : cut;
      }
    }
  }

  std::string phone(const toml::table& t, const std::string& path) {
    const std::string key = path + ".phone";
    const toml::node& n = r_.required(t, path, "phone");
    std::string number = r_.string(n, key);
    if (number.empty()) r_.fail(n.source(), key, "expected a number");
    // Stations and peers share this map, since they are on one exchange. emplace leaves an earlier
    // entry in place, so on a clash `it` still tells the first holder with its line. Numbers are
    // compared as text: "555" and "0555" are two different ones.
    const auto [it, fresh] = phones_.emplace(number, key + " (line " + std::to_string(n.source().begin.line) + ")");
    if (!fresh) r_.fail(n.source(), key, "the number " + number + " is used twice (also by " + it->second + ")");
    return number;
  }

  void station(const toml::key& name, const toml::node& node) {
    const std::string path = "station." + std::string(name.str());
    if (!plain_name(name.str()))
      r_.fail(name.source(), path, "a station's name is its directory: letters, digits, '_' and '-' only");
    const auto& t = r_.table(node, path);
    r_.only(t, path, {"phone", "files", "ready_at", "keys", "snapshots", "settings", "dest", "list", "modem_times"});
    StationSpec st;
    st.name = name.str();
    st.phone = phone(t, path);
    if (const auto* n = t.get("files")) files(r_.table(*n, path + ".files"), path + ".files", st);
    if (const auto* n = t.get("ready_at")) st.ready_at = r_.seconds(*n, path + ".ready_at");
    if (const auto* n = t.get("keys")) keys(r_.array(*n, path + ".keys"), path + ".keys", st);
    if (const auto* n = t.get("snapshots")) {
      const auto& a = r_.array(*n, path + ".snapshots");
      if (a.size() > kMaxSnapshots)
        r_.fail(n->source(), path + ".snapshots",
                "expected at most " + std::to_string(kMaxSnapshots) + " times, not " + std::to_string(a.size()));
      for (std::size_t i = 0; i < a.size(); ++i)
        st.snapshots.push_back(r_.seconds(*a.get(i), path + ".snapshots[" + std::to_string(i) + "]"));
    }
    if (const auto* n = t.get("settings")) {
      static const std::string_view kRunnerSets[] = {"SET:R_NUM"};
      static const auto fields = record_fields(data::kSettingsFile, kRunnerSets);
      data::SettingsRecord set{};
      r_.record(r_.table(*n, path + ".settings"), path + ".settings", fields, bytes_of(set));
      // Set after record() has run, so it is 1 whatever the table holds.
      set.R_NUM = 1;
      st.settings = set;
    }
    if (const auto* n = t.get("dest")) dest(r_.array(*n, path + ".dest"), path + ".dest", st);
    if (const auto* n = t.get("list")) {
      // Static, so the list of fields is made once and serves the stations that follow.
      static const auto fields = record_fields(data::kListFile);
      const auto& a = r_.array(*n, path + ".list");
      for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string p = path + ".list[" + std::to_string(i) + "]";
        data::ListRecord lis{};
        r_.record(r_.table(*a.get(i), p), p, fields, bytes_of(lis));
        st.list.push_back(lis);
      }
    }
    if (const auto* n = t.get("modem_times")) modem_times(r_.table(*n, path + ".modem_times"), path + ".modem_times", st);
    s_.stations.push_back(std::move(st));
  }

  void files(const toml::table& t, const std::string& path, StationSpec& st) {
    for (auto&& [k, v] : t) {
      // The file's path is quoted in messages because it may contain dots itself:
      // station.A.files."DATA.TXT".size.
      const std::string key = path + ".\"" + std::string(k.str()) + "\"";
      if (!inside_path(std::string(k.str())))
        r_.fail(k.source(), key, "a path relative to the station's directory, without \"..\"");
      const auto& f = r_.table(v, key);
      r_.only(f, key, {"size", "seed", "text"});
      FileSpec spec;
      spec.path = k.str();
      if (const auto* text = f.get("text")) {
        // A file has its text written out or is generated from a size and a seed. Either of the
        // two beside `text` is an error, so neither is silently ignored.
        if (f.get("size") || f.get("seed")) r_.fail(f.source(), key, "either text or size and seed, not both");
        spec.text = r_.string(*text, key + ".text");
      } else {
        const toml::node& size = r_.required(f, key, "size");
        const std::int64_t n = r_.integer(size, key + ".size");
        // The integer's range is the file position's: a size past the disk's
        // room is refused when the files are set up (spec.where).
        if (n < 0) r_.fail(size.source(), key + ".size", "expected 0 bytes or more");
        spec.generated = true;
        // Kept as finished text because the parsed TOML is gone by the time the files are set up.
        spec.where = r_.at(size.source(), key + ".size");
        spec.size = static_cast<std::uint64_t>(n);
        // Unlike the scenario's seed, a negative one is taken: the cast turns -1 into 2^64 - 1.
        if (const auto* seed = f.get("seed")) spec.seed = static_cast<std::uint64_t>(r_.integer(*seed, key + ".seed"));
      }
      st.files.push_back(std::move(spec));
    }
  }

  void keys(const toml::array& a, const std::string& path, StationSpec& st) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string p = path + "[" + std::to_string(i) + "]";
      const toml::node& entry = *a.get(i);
      const auto* pair = entry.as_array();
      // Each entry is a pair, the time first: [5, "Y<Enter>"] types two keys at 5 seconds. The
      // entries keep the order of the file; nothing here sorts them by time.
      if (!pair || pair->size() != 2) r_.fail(entry.source(), p, "expected [time, \"keys\"]");
      TypedKeys typed;
      typed.at = r_.seconds(*pair->get(0), p);
      std::string error;
      auto codes = parse_keys(r_.string(*pair->get(1), p), error);
      if (!codes) r_.fail(pair->get(1)->source(), p, error);
      typed.keys = std::move(*codes);
      st.keys.push_back(std::move(typed));
    }
  }

  void dest(const toml::array& a, const std::string& path, StationSpec& st) {
    static const auto fields = record_fields(data::kDestFile);
    std::map<std::int16_t, std::string> ids;
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string p = path + "[" + std::to_string(i) + "]";
      const auto& t = r_.table(*a.get(i), p);
      data::DestRecord des{};
      r_.record(t, p, fields, bytes_of(des));
      // DES:ALTERNATE takes no duplicates: the file would refuse the second.
      const auto [it, fresh] = ids.emplace(static_cast<std::int16_t>(des.ID), p);
      if (!fresh) {
        // The clash may come from an ID that was never written; then there is no such node, and
        // the message gives the table's line.
        const toml::node* id = t.get("ID");
        r_.fail(id ? id->source() : t.source(), p + ".ID",
                "the ID " + std::to_string(it->first) + " is used twice (also by " + it->second + ")");
      }
      st.dest.push_back(des);
    }
  }

  void modem_times(const toml::table& t, const std::string& path, StationSpec& st) {
    r_.only(t, path, {"ON_DAY", "ON_TIME", "OFF_DAY", "OFF_TIME"});
    // Fields left out keep the defaults of ModemTimes.
    ModemTimes m;
    if (const auto* n = t.get("ON_DAY")) m.ON_DAY = r_.day(*n, path + ".ON_DAY");
    if (const auto* n = t.get("ON_TIME")) m.ON_TIME = r_.time_of_day(*n, path + ".ON_TIME");
    if (const auto* n = t.get("OFF_DAY")) m.OFF_DAY = r_.day(*n, path + ".OFF_DAY");
    if (const auto* n = t.get("OFF_TIME")) m.OFF_TIME = r_.time_of_day(*n, path + ".OFF_TIME");
    st.modem_times = m;
  }

  void peer(const toml::key& name, const toml::node& node) {
    const std::string path = "peer." + std::string(name.str());
    const auto& t = r_.table(node, path);
    r_.only(t, path, {"phone", "answer", "steps"});
    PeerSpec p;
    // Not held to plain_name() as a station's is: a peer gets no directory, and its name serves
    // only as a label.
    p.name = name.str();
    p.phone = phone(t, path);
    if (const auto* n = t.get("answer")) p.answer = r_.boolean(*n, path + ".answer");
    if (const auto* n = t.get("steps")) {
      const auto& a = r_.array(*n, path + ".steps");
      // The order is kept, as it is the order the script runs in. The index in an error's path is
      // also the one the report gives for a missed expect: steps[3] is index 3.
      for (std::size_t i = 0; i < a.size(); ++i)
        p.steps.push_back(step(r_.table(*a.get(i), path + ".steps[" + std::to_string(i) + "]"),
                               path + ".steps[" + std::to_string(i) + "]"));
    }
    s_.peers.push_back(std::move(p));
  }

  PeerStep step(const toml::table& t, const std::string& path) {
    using Kind = PeerStep::Kind;
    PeerStep s;
    // Handled first because it is the one step that may have two keys; the rule of exactly one key
    // below holds for the others.
    if (t.get("expect")) {
      r_.only(t, path, {"expect", "within"});
      s.kind = Kind::Expect;
      s.text = r_.bytes(*t.get("expect"), path + ".expect");
      // Without `within`, an expect waits at most 10 seconds.
      s.time = t.get("within") ? r_.seconds(*t.get("within"), path + ".within") : 10 * pc::kSecond;
      return s;
    }
    r_.only(t, path, {"at", "dial", "send", "wait", "hangup"});
    // An unknown key has already been refused by name, so what fails here is an empty step or one
    // such as { wait = 1, send = "x" }, whose order would be unclear.
    if (t.size() != 1) r_.fail(t.source(), path, "one of at, dial, send, expect, wait, hangup per step");
    for (auto&& [k, v] : t) {  // the one key
      const std::string key = path + "." + std::string(k.str());
      if (k.str() == "at") {
        s.kind = Kind::At;
        s.time = r_.seconds(v, key);
      } else if (k.str() == "dial") {
        s.kind = Kind::Dial;
        // Read as a plain string, so escapes are not decoded as they are for `send`; the peer
        // itself puts "ATD" before it and a carriage return after it.
        s.text = r_.string(v, key);
      } else if (k.str() == "send") {
        s.kind = Kind::Send;
        s.text = r_.bytes(v, key);
      } else if (k.str() == "wait") {
        s.kind = Kind::Wait;
        s.time = r_.seconds(v, key);
      } else {
        // Only `hangup` can get here, as the keys were checked above. With false the step would do
        // nothing, so it is refused.
        s.kind = Kind::Hangup;
        if (!r_.boolean(v, key)) r_.fail(v.source(), key, "hangup = true, or no such step");
      }
    }
    return s;
  }

  Reader r_;
  Scenario s_;
  std::map<std::string, std::string> phones_;  // number -> who has it
};

}  // namespace

// `name` is used for messages only; no file is opened under it. A syntax error is turned into a
// ScenarioError, so bad TOML and bad values reach the caller as the same type. Its message has the
// line but no key.
Scenario parse_scenario(std::string_view text, std::string_view name) {
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    std::ostringstream m;
    m << name << ":" << e.source().begin.line << ": " << e.description();
    throw ScenarioError(m.str());
  }
  return ScenarioReader(name).read(root);
}

Scenario read_scenario(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScenarioError(file.string() + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  // From an empty file nothing is inserted and `text` stays empty. That parses as an empty table,
  // so the error told is the missing `start`.
  text << in.rdbuf();
  return parse_scenario(text.str(), file.string());
}

}  // namespace scenario
