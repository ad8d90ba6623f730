#pragma once
// The UART's end of a serial cable, for tests of what hangs on it: records
// the bytes and signals it is given, and types into the device like a
// terminal at the line's speed. Time comes from `clock` (a machine's now(),
// or a test's own).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_device.h"
#include "pc/time.h"

namespace test_support {

class FakeSerialPort final : public pc::SerialPort {
 public:
  explicit FakeSerialPort(std::function<pc::Time()> clock = {}, std::uint16_t divisor = 3)
      : clock_(std::move(clock)) {
    settings.divisor = divisor;
  }

  void receive(const pc::ReceivedByte& byte) override {
    text += static_cast<char>(byte.value);
    received.push_back(byte);
    if (clock_) arrivals.push_back(clock_());
  }
  void set_signals(const pc::ModemSignals& s) override {
    signals = s;
    signal_log.push_back(s);
  }
  pc::LineSettings line() const override { return settings; }

  pc::Time char_time() const { return settings.frame_bits() * pc::kSecond / settings.baud(); }

  // Types `s` into `device` one character time apart, on `machine`'s time.
  void type(pc::Machine& machine, pc::SerialDevice& device, const std::string& s) const {
    for (char c : s) {
      device.transmit(static_cast<std::uint8_t>(c));
      machine.wait_for(char_time());
    }
  }

  // Polls `machine` until `needle` shows in what arrived from `from` on, or
  // `limit` passes. Returns the position after the needle, or npos.
  std::size_t wait_for_text(pc::Machine& machine, const std::string& needle, pc::Time limit,
                            std::size_t from = 0) const {
    const pc::Time end = machine.now() + limit;
    for (;;) {
      const auto p = text.find(needle, from);
      if (p != std::string::npos) return p + needle.size();
      if (machine.now() >= end) return std::string::npos;
      machine.poll();
    }
  }

  pc::LineSettings settings;
  std::string text;
  std::vector<pc::ReceivedByte> received;
  std::vector<pc::Time> arrivals;
  pc::ModemSignals signals;
  std::vector<pc::ModemSignals> signal_log;

 private:
  std::function<pc::Time()> clock_;
};

}  // namespace test_support
