#pragma once
// One station's program state and line primitives on a simulated machine, in
// a temporary station directory, for the tests of the layers that stand on
// them (the line primitives, station control):
//
//   COM1  an emulated modem on the world's exchange (number kOwnNumber),
//         behind a tap that notes every byte the UART sends it and when;
//   COM2  a scripted device (its signals and bytes as the test sets them).
//
// The procedures run on the machine's thread (run); keys and other actions
// can be scheduled at times after the start (at).
//
//   StationRig r({23, 59, 50, 0});
//   r.settings({.port = "1", .baud = "2400"});
//   station::ModemDriver control(r.state, r.line);
//   ASSERT_TRUE(r.run([&] { control.INITMODEM(); }));
//   auto bursts = r.tap.bursts();   // {"+++", "AT&F H\r\n"} with their times
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/program_state.h"
#include "modem/modem.h"
#include "pc/calendar.h"
#include "pc/com_ports.h"
#include "pc/machine.h"
#include "pc/serial_device.h"
#include "runtime/runtime.h"
#include "sim/exchange.h"
#include "sim/world.h"
#include "support/scripted_serial.h"
#include "support/station_records.h"
#include "support/test_directory.h"
#include "wire/line.h"

namespace test_support {

inline constexpr pc::CivilDate kToday{2026, 5, 5};
inline constexpr char kOwnNumber[] = "5551000";

// Between a UART and the device on its cable: notes every byte the UART
// sends, with the machine time it finished leaving, and passes everything on.
class Tap final : public pc::SerialDevice {
 public:
  struct Sent {
    pc::Time at;
    char byte;
  };
  // Bytes sent back to back (less than 50 ms apart): one command, one block.
  struct Burst {
    pc::Time first, last;
    std::string bytes;
  };

  Tap(pc::Machine& machine, pc::SerialDevice& device) : machine_(machine), device_(device) {}

  void attach(pc::SerialPort* port) override { device_.attach(port); }
  void transmit(std::uint8_t byte) override {
    sent.push_back({machine_.now(), static_cast<char>(byte)});
    device_.transmit(byte);
  }
  void set_control(const pc::ModemControl& c) override {
    control = c;
    device_.set_control(c);
  }
  void set_break(bool on) override { device_.set_break(on); }
  void set_line(const pc::LineSettings& line) override {
    lines.push_back(line);
    device_.set_line(line);
  }

  std::string text() const {
    std::string s;
    for (const Sent& b : sent) s += b.byte;
    return s;
  }
  std::vector<Burst> bursts() const {
    std::vector<Burst> out;
    for (const Sent& b : sent) {
      if (out.empty() || b.at - out.back().last >= 50 * pc::kMillisecond) out.push_back({b.at, b.at, {}});
      out.back().last = b.at;
      out.back().bytes += b.byte;
    }
    return out;
  }

  std::vector<Sent> sent;
  std::vector<pc::LineSettings> lines;
  pc::ModemControl control;

 private:
  pc::Machine& machine_;
  pc::SerialDevice& device_;
};

class StationRig : public StationRecords<StationRig> {
 public:
  explicit StationRig(pc::CivilTime start = {10, 0, 0, 0}, pc::CivilDate date = kToday)
      : dir_(make_directory()),
        world_(std::make_unique<sim::World>(date, start)),
        exchange(*world_),
        machine(world_->add_machine(dir_)),
        modem([this] { return machine.now(); }, exchange.add_line(kOwnNumber, machine)),
        tap(machine, modem),
        com2(machine),
        ports_(machine, {pc::ComPortConfig{true, &tap}, {true, &com2}, {}, {}}),
        rt(machine.peripherals(), runtime::RuntimeOptions{{dir_}}),
        state(rt, machine),
        line(state) {
    machine.add_device(&modem);
    new_files();
  }
  ~StationRig() {
    // A program that did not end is parked in the middle of a procedure
    // that refers to this rig: leave its world as it is rather than unwind
    // it into the parts already gone.
    if (!finished_) static_cast<void>(world_.release());
    machine.remove_device(&modem);
  }
  StationRig(const StationRig&) = delete;
  StationRig& operator=(const StationRig&) = delete;

  // Runs `program` on the machine's thread until it returns (true) or
  // `limit` has passed.
  bool run(std::function<void()> program, pc::Time limit = 600 * pc::kSecond) {
    start_ = world_->now();
    finished_ = false;
    finished_ = world_->run_program(machine, [program](pc::Machine&) { program(); }, limit);
    return finished_;
  }
  // Schedules `action` on the machine's thread `after` the next run's start.
  void at(pc::Time after, std::function<void()> action) {
    machine.schedule(world_->now() + after, std::move(action));
  }
  void key_at(pc::Time after, pc::KeyCode k) {
    at(after, [this, k] { machine.keyboard().push(k); });
  }
  pc::Time start() const { return start_; }
  const std::filesystem::path& dir() const { return dir_; }
  sim::World& world() { return *world_; }

 private:
  static std::filesystem::path make_directory() { return fresh_test_directory("station"); }

  struct DirectoryRemover {
    std::filesystem::path dir;
    ~DirectoryRemover() { std::filesystem::remove_all(dir); }
  };

  std::filesystem::path dir_;
  DirectoryRemover remover_{dir_};
  std::unique_ptr<sim::World> world_;

 public:
  sim::Exchange exchange;
  pc::Machine& machine;
  modem::Modem modem;
  Tap tap;
  test_support::ScriptedSerial com2;

 private:
  pc::ComPorts ports_;

 public:
  runtime::Runtime rt;
  data::ProgramState state;
  wire::Line line;

 private:
  pc::Time start_ = 0;
  bool finished_ = true;
};

}  // namespace test_support
