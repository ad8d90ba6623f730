// Record screens benchmarks: the send-queue table over a queue of 100,000
// entries (dates over ten years, 50 destinations, each with its DEST record),
// paged as the operator pages it: PgDn, PgUp, and the table opened at its
// first page. The files live in $KESTREL_BENCH_DIR, else in the system's
// temporary directory; making them adds each entry in its own durable
// transaction, so it takes a while on a disk that flushes slowly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "data/program_state.h"
#include "pc/machine.h"
#include "runtime/runtime.h"
#include "screens/browse.h"
#include "screens/tables.h"

namespace {

constexpr int kEntries = 100'000;
constexpr int kDestinations = 50;

std::filesystem::path bench_directory() {
  const char* base = std::getenv("KESTREL_BENCH_DIR");
  auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
             ("kestrel_bench_" + std::to_string(::getpid()) + "_screens");
  std::filesystem::create_directories(dir);
  return dir;
}

// A station's state over the filled files, made once for all cases.
class Queue {
 public:
  Queue() : dir_(bench_directory()), machine_(dir_), rt_(machine_.peripherals()), state_(rt_, machine_) {
    state_.LIST.create();
    state_.DEST.create();
    for (int i = 0; i < kDestinations && rt_.error().ok(); ++i) {
      state_.DEST.clear();
      state_.DES.DESTINATION = "STATION" + std::to_string(i);
      state_.DES.ID = static_cast<std::int16_t>(i);
      state_.DES.BAUD = "2400";
      state_.DEST.add();
    }
    for (int i = 0; i < kEntries && rt_.error().ok(); ++i) {
      const auto scrambled = static_cast<std::int32_t>((static_cast<std::int64_t>(i) * 7919) % kEntries);
      state_.LIST.clear();
      state_.LIS.DATE = 80000 + scrambled % 3650;
      state_.LIS.TIME = 1 + (scrambled / 3650) * 300000 % 8640000;
      state_.LIS.DEST = static_cast<std::uint8_t>(i % kDestinations);
      state_.LIS.STATUS = "O";
      state_.LIS.FILE_NAME = "C:\\OUTBOX\\FILE" + std::to_string(i) + ".TXT";
      state_.LIST.add();
    }
  }
  ~Queue() {
    state_.LIST.close();
    state_.DEST.close();
    std::filesystem::remove_all(dir_);
  }
  bool ok() { return rt_.error().ok(); }
  const std::string& error() { return rt_.error().text(); }
  data::ProgramState& state() { return state_; }
  runtime::Runtime& rt() { return rt_; }

 private:
  std::filesystem::path dir_;
  pc::Machine machine_;
  runtime::Runtime rt_;
  data::ProgramState state_;
};

Queue& queue() {
  static Queue q;  // the benchmark process's own fixture
  return q;
}

// LSTTBL's start: the window opened and the first page filled and shown.
void SendQueueTableOpensAtItsFirstPage(benchmark::State& st) {
  Queue& q = queue();
  if (!q.ok()) return st.SkipWithError(q.error().c_str());
  const screens::TableDescription table = screens::send_queue_table(q.state());
  for (auto _ : st) {
    screens::Browse browse(q.rt(), q.state().ACTION, table, {});
    browse.start();
    if (browse.page_count() != 15) st.SkipWithError("the first page is not full");
  }
  st.SetLabel("target: under 20 ms");
}

// One key on the open table, over and over; when the page stops moving (the
// end of the queue), the table goes back to where it started, untimed.
void PageThroughTheQueue(benchmark::State& st, runtime::KeyCode page_key, runtime::KeyCode back_key) {
  Queue& q = queue();
  if (!q.ok()) return st.SkipWithError(q.error().c_str());
  const screens::TableDescription table = screens::send_queue_table(q.state());
  screens::Browse browse(q.rt(), q.state().ACTION, table, {});
  browse.start();
  browse.handle(back_key);
  std::int64_t pages = 0;
  for (auto _ : st) {
    const std::string before = browse.row_text(1);
    browse.handle(page_key);
    ++pages;
    if (browse.row_text(1) == before) {
      st.PauseTiming();
      browse.handle(back_key);
      st.ResumeTiming();
    }
  }
  st.counters["pages"] = static_cast<double>(pages);
  st.SetLabel("target: under 5 ms");
}

void SendQueuePgDn(benchmark::State& st) { PageThroughTheQueue(st, runtime::key::PgDn, runtime::key::CtrlPgUp); }
void SendQueuePgUp(benchmark::State& st) { PageThroughTheQueue(st, runtime::key::PgUp, runtime::key::CtrlPgDn); }

}  // namespace

BENCHMARK(SendQueueTableOpensAtItsFirstPage)->Unit(benchmark::kMillisecond);
BENCHMARK(SendQueuePgDn)->Unit(benchmark::kMillisecond);
BENCHMARK(SendQueuePgUp)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
