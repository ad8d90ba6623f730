// Run-time services benchmarks.
//
// Keyed files: a file of 100,000 LIST-sized records (90 bytes, the key of date,
// time and destination with duplicates). The file lives in $KESTREL_BENCH_DIR,
// else in the system's temporary directory; every write is one durable
// transaction, in the file itself before it is reported done, so the add
// figures depend on the disk's flush time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pc/machine.h"
#include "runtime/fixed_string.h"
#include "runtime/keyed_file.h"
#include "runtime/little_endian.h"
#include "runtime/runtime.h"

namespace {

struct ListRecord {
  runtime::Int32 DATE;
  runtime::Int32 TIME;
  std::uint8_t DEST;
  char STATUS;
  runtime::FixedString<80> FILE_NAME;
};
static_assert(sizeof(ListRecord) == 90);

constexpr runtime::FieldDefinition kListFields[] = {
    {"LIS:DATE", 0, runtime::FieldType::kInt32, 4},       {"LIS:TIME", 4, runtime::FieldType::kInt32, 4},
    {"LIS:DEST", 8, runtime::FieldType::kUInt8, 1},       {"LIS:STATUS", 9, runtime::FieldType::kChar, 1},
    {"LIS:FILE_NAME", 10, runtime::FieldType::kChar, 80},
};
constexpr std::string_view kListKeyParts[] = {"LIS:DATE", "LIS:TIME", "LIS:DEST"};
constexpr runtime::KeyDefinition kListKeys[] = {{"LIS:KEY", kListKeyParts, true, false}};
constexpr runtime::FileDefinition kListFile{"LIST.DAT", sizeof(ListRecord), kListFields, kListKeys};
constexpr runtime::KeyNumber LIS_KEY{0};
constexpr int kRecords = 100'000;

std::filesystem::path bench_directory(const char* name) {
  const char* base = std::getenv("KESTREL_BENCH_DIR");
  auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
             ("kestrel_bench_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  return dir;
}

// Record i of the benchmark file: dates over ten years, times over the day,
// in an order unlike the order of adding.
void make_record(ListRecord& rec, std::int32_t i) {
  const auto scrambled = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7919) % kRecords);
  rec.DATE = 80000 + scrambled % 3650;
  rec.TIME = 1 + (scrambled / 3650) * 300000 % 8640000;
  rec.DEST = static_cast<std::uint8_t>(i % 50);
  rec.STATUS = 'O';
  rec.FILE_NAME = "C:\\OUTBOX\\FILE" + std::to_string(i) + ".TXT";
}

void fill(runtime::KeyedFile& file, ListRecord& rec, runtime::ErrorState& errors, benchmark::State& state) {
  for (std::int32_t i = 0; i < kRecords; ++i) {
    make_record(rec, i);
    file.add();
    if (!errors.ok()) return state.SkipWithError(errors.text().c_str());
  }
}

// One file of kRecords records, made once for the reading cases. They need
// the file, not the flushes of its adds (each one in the file on disk before
// it is reported done): it is filled where flushes cost nothing, in memory
// (/dev/shm) when there is such a place, and copied into place.
class FilledFile {
 public:
  FilledFile() : dir_(bench_directory("read")), file_(kListFile, rec_, errors_, dir_) {
    const std::filesystem::path memory = "/dev/shm";
    std::error_code ec;
    const bool in_memory = std::filesystem::is_directory(memory, ec) && ::access(memory.c_str(), W_OK) == 0;
    const auto filled_in = in_memory ? memory / ("kestrel_bench_" + std::to_string(::getpid())) : dir_;
    {
      ListRecord rec{};
      runtime::KeyedFile filling(kListFile, rec, errors_, filled_in);
      std::filesystem::create_directories(filled_in);
      filling.create();
      for (std::int32_t i = 0; i < kRecords && errors_.ok(); ++i) {
        make_record(rec, i);
        filling.add();
      }
    }
    if (in_memory) {
      std::filesystem::copy_file(filled_in / kListFile.file_name, dir_ / kListFile.file_name,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      std::filesystem::remove_all(filled_in);
    }
    if (errors_.ok()) file_.open();
  }
  ~FilledFile() {
    file_.close();
    std::filesystem::remove_all(dir_);
  }
  runtime::KeyedFile& file() { return file_; }
  ListRecord& rec() { return rec_; }
  runtime::ErrorState& errors() { return errors_; }

 private:
  std::filesystem::path dir_;
  ListRecord rec_{};
  runtime::ErrorState errors_;
  runtime::KeyedFile file_;
};

FilledFile& filled_file() {
  static FilledFile file;  // the benchmark process's own fixture
  return file;
}

void KeyedFileAdd100000Records(benchmark::State& state) {
  const auto dir = bench_directory("add");
  for (auto _ : state) {
    ListRecord rec{};
    runtime::ErrorState errors;
    runtime::KeyedFile file(kListFile, rec, errors, dir);
    file.create();
    fill(file, rec, errors, state);
  }
  state.counters["per_add"] = benchmark::Counter(
      kRecords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  std::filesystem::remove_all(dir);
}

// One add as `kestrel queue add` makes it: to a file of 1,000 records that
// another opening (the running station's) holds open, reported done once it
// is in the file itself. Wall time: it is the disk's flushes.
void KeyedFileOneAddWhileOpenElsewhere(benchmark::State& state) {
  const auto dir = bench_directory("one_add");
  ListRecord station_rec{}, rec{};
  runtime::ErrorState station_errors, errors;
  runtime::KeyedFile station(kListFile, station_rec, station_errors, dir);
  station.create();
  for (std::int32_t i = 0; i < 1000 && station_errors.ok(); ++i) {
    make_record(station_rec, i);
    station.add();
  }
  runtime::KeyedFile file(kListFile, rec, errors, dir);
  file.open();
  if (!station_errors.ok() || !errors.ok()) return state.SkipWithError("the file could not be made");
  std::int32_t i = 1000;
  for (auto _ : state) {
    make_record(rec, i++);
    file.add();
    if (!errors.ok()) return state.SkipWithError(errors.text().c_str());
  }
  file.close();
  station.close();
  std::filesystem::remove_all(dir);
}

// CPU seconds of this thread: a ratio of two passes is then unmoved by what
// else the machine runs.
double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The same rows through the same index, read by SQLite alone on a connection
// of its own with the same cache, kept warm between passes: what a pass costs
// without our layer (each row's record and key columns copied out, as next()
// does). CPU seconds, or a negative value when the scan failed.
class PlainScan {
 public:
  explicit PlainScan(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return;
    sqlite3_exec(db_, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    const char* sql =
        "SELECT ptr, data, k0_0, k0_1, k0_2 FROM record INDEXED BY key_0 ORDER BY k0_0, k0_1, k0_2, ptr";
    sqlite3_prepare_v2(db_, sql, -1, &s_, nullptr);
  }
  ~PlainScan() {
    sqlite3_finalize(s_);
    sqlite3_close(db_);
  }
  PlainScan(const PlainScan&) = delete;
  PlainScan& operator=(const PlainScan&) = delete;

  double pass() {
    if (!s_) return -1;
    ListRecord rec{};
    std::int64_t rows = 0, sum = 0;
    const double start = thread_seconds();
    while (sqlite3_step(s_) == SQLITE_ROW) {
      sum += sqlite3_column_int64(s_, 0) + sqlite3_column_int64(s_, 2) + sqlite3_column_int64(s_, 3) +
             sqlite3_column_int64(s_, 4);
      if (sqlite3_column_bytes(s_, 1) == sizeof rec) std::memcpy(&rec, sqlite3_column_blob(s_, 1), sizeof rec);
      ++rows;
    }
    const double seconds = thread_seconds() - start;
    sqlite3_reset(s_);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(rec);
    return rows == kRecords ? seconds : -1;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* s_ = nullptr;
};

// Our pass in key order, and beside it the plain scan (not counted in the
// time): vs_sqlite is the ratio of their CPU times, which is what our layer
// costs whatever the machine's load.
void KeyedFileFullPassInKeyOrder(benchmark::State& state) {
  auto& f = filled_file();
  if (!f.errors().ok()) return state.SkipWithError(f.errors().text().c_str());
  PlainScan scan(f.file().path());
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const double start = thread_seconds();
    std::int64_t records = 0;
    f.file().set_to_start(LIS_KEY);
    while (!f.file().at_end()) {
      f.file().next();
      ++records;
    }
    ours += thread_seconds() - start;
    if (records != kRecords) state.SkipWithError("a pass did not meet every record");
    state.PauseTiming();
    const double seconds = scan.pass();
    if (seconds < 0) state.SkipWithError("the plain scan failed");
    plain += seconds;
    state.ResumeTiming();
  }
  if (plain > 0) {
    state.counters["vs_sqlite"] = ours / plain;
    state.counters["sqlite_ms"] = benchmark::Counter(1000 * plain / static_cast<double>(state.iterations()));
  }
  state.SetLabel("target: vs_sqlite under 2.0");
}

// The browse table's page fill: set by a key value, read 15 records.
void KeyedFilePageOf15FromKeyValue(benchmark::State& state) {
  auto& f = filled_file();
  if (!f.errors().ok()) return state.SkipWithError(f.errors().text().c_str());
  std::int32_t i = 0;
  for (auto _ : state) {
    make_record(f.rec(), i);
    i = (i + 4999) % kRecords;
    f.file().set_by_key(LIS_KEY);
    for (int row = 0; row < 15 && !f.file().at_end(); ++row) f.file().next();
    benchmark::DoNotOptimize(f.rec().DATE);
  }
}

// A window over the whole screen (the Function Menu's layout: border,
// divider, title, two hidden fields and a four-item menu) opened from its
// layout, what lay under it saved, and closed again, the screen restored.
void WindowOpenAndCloseOverFullScreen(benchmark::State& state) {
  pc::Machine machine;
  runtime::Runtime rt(machine.peripherals());
  const runtime::WindowLayout layout{
      .colours = {runtime::kBlack, runtime::kCyan}, .help_id = "MENU01", .border = true, .separators = {3},
      .texts = {{2, 35, "Function Menu"}},
      .fields = {runtime::reached(), runtime::reached(),
                 runtime::menu({{7, 33, "Go to Ready State"}, {9, 34, "Close Comm Port"},
                                {11, 33, "Initialize Modem"}, {14, 39, "Quit"}})},
  };
  char choice[32] = {};
  rt.screen().blank();
  for (auto _ : state) {
    runtime::Window window(rt, layout, {{}, {}, choice});
    benchmark::DoNotOptimize(machine.video().at(0, 0));
  }
  state.SetLabel("target: under 50 us");
}

}  // namespace

BENCHMARK(KeyedFileAdd100000Records)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(KeyedFileOneAddWhileOpenElsewhere)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(KeyedFileFullPassInKeyOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(KeyedFilePageOf15FromKeyValue)->Unit(benchmark::kMicrosecond);
BENCHMARK(WindowOpenAndCloseOverFullScreen)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
