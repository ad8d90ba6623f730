#pragma once
// The COMM tests' world: one machine with COM1 (a scripted device on its
// cable), COM2 and COM3 present and COM4 absent, and one Comm on it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comm/comm.h"
#include "pc/bus.h"
#include "pc/calendar.h"
#include "pc/com_ports.h"
#include "pc/machine.h"
#include "sim/world.h"
#include "support/scripted_serial.h"

namespace comm_test {

using namespace std::string_view_literals;
using test_support::ScriptedSerial;

constexpr std::int16_t kRate38400 = static_cast<std::int16_t>(38400);
constexpr pc::Time kByte38400 = ScriptedSerial::byte_time(38400);
constexpr pc::Time kTick = pc::kDay / pc::kTicksPerDay;  // about 54.9 ms

// A Bus that logs every register access on its way to the machine, to check
// the order of COMM's register writes.
class RecordingBus final : public pc::Bus {
 public:
  struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
  };
  explicit RecordingBus(pc::Bus& inner) : inner_(inner) {}

  std::uint8_t inb(std::uint16_t port) override {
    const std::uint8_t v = inner_.inb(port);
    log.push_back({false, port, v});
    return v;
  }
  void outb(std::uint16_t port, std::uint8_t value) override {
    log.push_back({true, port, value});
    inner_.outb(port, value);
  }
  void disable() override { inner_.disable(); }
  void enable() override { inner_.enable(); }
  pc::InterruptHandler getvect(std::uint8_t v) override { return inner_.getvect(v); }
  void setvect(std::uint8_t v, pc::InterruptHandler h) override { inner_.setvect(v, h); }
  void call_interrupt(pc::InterruptHandler h) override { inner_.call_interrupt(h); }
  std::uint16_t ticks() override { return inner_.ticks(); }
  void release_time_slice() override { inner_.release_time_slice(); }

  // The writes only, in order.
  std::vector<Access> writes() const {
    std::vector<Access> w;
    for (const Access& a : log)
      if (a.write) w.push_back(a);
    return w;
  }
  std::vector<Access> log;

 private:
  pc::Bus& inner_;
};

// A handler that only counts its calls: what a vector held before COMM.
struct Sentinel {
  int calls = 0;
  void hit() { ++calls; }
  pc::InterruptHandler handler() { return pc::InterruptHandler::of<&Sentinel::hit>(this); }
};

class CommTest : public ::testing::Test {
 protected:
  // Runs `program` as the machine's program, to its end.
  void run(const std::function<void(pc::Machine&)>& program) {
    ASSERT_TRUE(world.run_program(m, program, 600 * pc::kSecond));
  }
  // What the station does: 38400 8N1 with a 2-second time-out, armed with
  // `ring` as the receive ring, port 0 current.
  void open_port(std::span<char> ring, std::int16_t port = 0) {
    comm.SETCOMTIME(port, 1);
    comm.SETCOM(kRate38400, 0, 1, 8, 2, port);
    comm.ARMCOM(port, ring);
    comm.USECOM(port);
  }
  pc::Uart& uart(int port = 0) { return *ports.uart(port); }
  std::int32_t count_of(std::int32_t status) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(status) >> 16); }

  sim::World world{pc::CivilDate{2026, 12, 20}, pc::CivilTime{12, 0, 0, 0}};
  pc::Machine& m = world.add_machine();
  ScriptedSerial line{m};
  ScriptedSerial line3{m};
  pc::ComPorts ports{m, {{{true, &line}, {true}, {true, &line3}, {false}}}};
  comm::Comm comm{m};
  std::array<char, 9000> com_buffer{};  // the station's COM_BUFFER
};

}  // namespace comm_test
