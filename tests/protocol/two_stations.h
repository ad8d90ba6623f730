#pragma once
// Two stations on simulated machines with emulated modems on one exchange,
// in virtual time, each with its program state, line primitives, station
// control and protocol, in temporary station directories A and B:
//
//   TwoStations w;
//   w.a.settings({.station_id = "ALPHA"});
//   w.b.settings({.callback = "N", .recvdir = "IN/"});
//   w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number()});
//   w.a.write_file("out/report.txt", data);
//   w.a.queue({.dest = 3, .file = "out/report.txt"});
//   ASSERT_TRUE(w.run([&] { ... on A ... }, [&] { ... on B ... }, 600 * pc::kSecond));
//   EXPECT_EQ(w.b.read_file("IN/report.txt"), data);
//
// Each program runs on its station's machine; a program may be empty (the
// machine then idles, its modem still answering the line).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "data/observer.h"
#include "data/program_state.h"
#include "pc/calendar.h"
#include "protocol/protocol.h"
#include "runtime/runtime.h"
#include "sim/exchange.h"
#include "sim/modem_machine.h"
#include "sim/world.h"
#include "station/modem_driver.h"
#include "support/station_records.h"
#include "wire/line.h"

namespace protocol_test {

inline constexpr pc::CivilDate kToday{2026, 5, 5};
inline constexpr pc::CivilTime kNow{10, 0, 0, 0};

// A file's contents: n bytes of every value, the same for the same seed.
inline std::string some_bytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xFF);
  return s;
}

// Everything a station shows its observer, in order.
class Recorder final : public data::Observer {
 public:
  struct Call {
    std::string event;  // "started", "connected", "ended"
    data::CallDirection direction;
    std::string number;
    std::size_t sent = 0, received = 0;
  };
  void trace(char code, std::string_view message) override { traces.push_back(std::string{code, ':'} + std::string(message)); }
  void modem_text(std::string_view bytes) override {
    modem.emplace_back(bytes);
    modem_times.push_back(now ? now() : 0);
  }
  void call_started(data::CallDirection d, std::string_view n) override { calls.push_back({"started", d, std::string(n)}); }
  void call_connected(data::CallDirection d, std::string_view n) override {
    calls.push_back({"connected", d, std::string(n)});
  }
  void call_ended(data::CallDirection d, std::string_view n, std::size_t s, std::size_t r) override {
    calls.push_back({"ended", d, std::string(n), s, r});
  }
  void tone(int hz, int hundredths) override { tones.emplace_back(hz, hundredths); }
  void file_progress(data::CallDirection d, std::string_view name, std::int64_t size, std::int64_t done) override {
    progress.push_back({d, std::string(name), size, done});
  }
  void activity(data::Activity a) override {
    if (activities.empty() || activities.back() != a) activities.push_back(a);
  }
  void file_received(std::string_view path) override { received.emplace_back(path); }

  bool traced(std::string_view item) const {
    for (const auto& t : traces)
      if (t == item) return true;
    return false;
  }
  // A trace item received ("I") that ends with `text`.
  bool traced_ending(std::string_view text) const {
    for (const auto& t : traces)
      if (t.starts_with("I:") && t.ends_with(text)) return true;
    return false;
  }
  int tones_of(int hz, int hundredths) const {
    int n = 0;
    for (const auto& [h, d] : tones) n += (h == hz && d == hundredths) ? 1 : 0;
    return n;
  }

  std::vector<std::string> traces;
  std::vector<std::string> modem;
  std::vector<pc::Time> modem_times;  // when each modem text went, by `now`
  std::function<pc::Time()> now;
  std::vector<Call> calls;
  std::vector<std::pair<int, int>> tones;
  struct Progress {
    data::CallDirection direction;
    std::string name;
    std::int64_t size = 0, done = 0;
    bool operator==(const Progress&) const = default;
  };
  std::vector<Progress> progress;
  std::vector<data::Activity> activities;  // each change of activity
  std::vector<std::string> received;  // paths of the files received whole
};

class Side : public test_support::StationRecords<Side> {
 public:
  Side(sim::World& world, sim::Exchange& exchange, const std::filesystem::path& dir, const std::string& number)
      : dir_(dir),
        machine_(world, exchange, {.directory = dir, .number = number}),
        rt(machine_.machine().peripherals(), runtime::RuntimeOptions{{dir}}),
        state(rt, machine_.machine()),
        line(state),
        control(state, line),
        protocol(state, line, control) {
    state.set_observer(seen);
    seen.now = [this] { return machine_.machine().now(); };
    new_files();
  }

  pc::Machine& machine() { return machine_.machine(); }
  sim::ModemMachine& modem_machine() { return machine_; }
  const std::string& number() const { return machine_.number(); }
  const std::filesystem::path& dir() const { return dir_; }

  void write_file(const std::string& name, const std::string& contents) {
    const auto path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  bool has_file(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::string read_file(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The port as INITMODEM leaves it (COM1 at SET.BAUD, 8N1, 2-second
  // time-out), without talking to the modem.
  void open_port(std::int16_t baud = 2400) {
    state.COM_PORT = 0;
    state.COM_BAUD = baud;
    state.COM_TIMEOUT = 2;
    state.COMM.SETCOMTIME(0, 1);
    state.COMM.SETCOM(baud, 0, 1, 8, 2, 0);
    state.COMM.ARMCOM(0, state.COM_BUFFER);
    state.COMM.USECOM(0);
  }
  // A modem command line, then a second for the modem to act and answer.
  void modem_line(std::string_view command) {
    const std::string text = std::string(command) + "\r";
    state.COMM.SENDBLOCK(text, static_cast<std::int16_t>(text.size()));
    control.WAITER(1);
  }
  // Carrier detect, as MODEMSTATUS shows it.
  bool carrier() { return (state.COMM.MODEMSTATUS(0) & 128) != 0; }

 private:
  std::filesystem::path dir_;
  sim::ModemMachine machine_;

 public:
  runtime::Runtime rt;
  data::ProgramState state;
  wire::Line line;
  station::ModemDriver control;
  protocol::Protocol protocol;
  Recorder seen;
};

class TwoStations {
 public:
  explicit TwoStations(sim::WorldOptions options = {}, pc::CivilTime start = kNow)
      : root_(make_directory()),
        world_(std::make_unique<sim::World>(kToday, start, options)),
        exchange(*world_),
        a(*world_, exchange, root_ / "A", "5551000"),
        b(*world_, exchange, root_ / "B", "5552000") {}
  ~TwoStations() {
    // Programs that did not end are parked inside procedures that refer to
    // the stations: leave the world as it is rather than unwind them.
    if (!finished_) static_cast<void>(world_.release());
    std::filesystem::remove_all(root_);
  }
  TwoStations(const TwoStations&) = delete;
  TwoStations& operator=(const TwoStations&) = delete;

  // Runs the two programs (either may be empty) until both have returned
  // (true) or `limit` of virtual time has passed.
  bool run(std::function<void()> on_a, std::function<void()> on_b, pc::Time limit) {
    if (on_a) world_->start(a.machine(), [on_a](pc::Machine&) { on_a(); });
    if (on_b) world_->start(b.machine(), [on_b](pc::Machine&) { on_b(); });
    finished_ = false;
    finished_ = world_->run_until_done(limit);
    return finished_;
  }
  sim::World& world() { return *world_; }

 private:
  static std::filesystem::path make_directory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info == nullptr ? "bench" : std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    auto dir =
        std::filesystem::temp_directory_path() / ("kestrel-protocol-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "A");
    std::filesystem::create_directories(dir / "B");
    return dir;
  }

  std::filesystem::path root_;
  std::unique_ptr<sim::World> world_;

 public:
  sim::Exchange exchange;
  Side a;
  Side b;

 private:
  bool finished_ = true;
};

}  // namespace protocol_test
