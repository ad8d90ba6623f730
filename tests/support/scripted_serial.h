#pragma once
// A scripted device on a UART's cable, for the UART and COMM tests: it
// delivers bytes at given times (a byte source at a given speed), changes its
// modem signals at given times, can echo what it is sent (loop-back on the
// far side of the cable) or let CTS follow RTS, and logs everything the UART
// does to the line: bytes with the time each finished leaving, modem-control
// changes, break, line settings.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/device.h"
#include "pc/machine.h"
#include "pc/serial_device.h"
#include "pc/time.h"

namespace test_support {

class ScriptedSerial final : public pc::SerialDevice, public pc::Device {
 public:
  struct Sent {
    pc::Time at;
    std::uint8_t byte;
  };
  struct Control {
    pc::Time at;
    pc::ModemControl control;
  };
  struct Break {
    pc::Time at;
    bool on;
  };

  explicit ScriptedSerial(pc::Machine& machine) : machine_(machine) { machine_.add_device(this); }
  ~ScriptedSerial() override { machine_.remove_device(this); }
  ScriptedSerial(const ScriptedSerial&) = delete;
  ScriptedSerial& operator=(const ScriptedSerial&) = delete;

  // One character time at `baud` with `frame_bits` bits a character.
  static constexpr pc::Time byte_time(std::uint32_t baud, int frame_bits = 10) {
    return frame_bits * pc::kSecond / baud;
  }

  // Delivers `bytes`, the first at `start` and then one every `spacing`.
  void deliver(pc::Time start, pc::Time spacing, std::string_view bytes) {
    pc::Time t = start;
    for (char c : bytes) {
      deliver_byte(t, pc::ReceivedByte{static_cast<std::uint8_t>(c)});
      t += spacing;
    }
  }
  void deliver_byte(pc::Time at, const pc::ReceivedByte& byte) {
    at_time(at, [this, byte] {
      if (port_) port_->receive(byte);
    });
  }
  // Changes the modem-status signals now, or at a given time.
  void set_signals(const pc::ModemSignals& signals) {
    signals_ = signals;
    if (port_) port_->set_signals(signals_);
  }
  void signals_at(pc::Time at, const pc::ModemSignals& signals) {
    at_time(at, [this, signals] { set_signals(signals); });
  }
  const pc::ModemSignals& signals() const { return signals_; }

  // Loop-back on the far side: every byte sent comes straight back.
  bool echo = false;
  // CTS follows RTS at once (a modem set for RTS/CTS).
  bool cts_follows_rts = false;

  // What the UART did to the line.
  std::vector<Sent> sent;
  std::vector<Control> controls;
  std::vector<Break> breaks;
  std::vector<pc::LineSettings> lines;
  std::string sent_text() const {
    std::string s;
    for (const Sent& b : sent) s.push_back(static_cast<char>(b.byte));
    return s;
  }
  pc::ModemControl control() const { return controls.empty() ? pc::ModemControl{} : controls.back().control; }
  bool break_on() const { return !breaks.empty() && breaks.back().on; }

  // --- pc::SerialDevice ---------------------------------------------------
  void attach(pc::SerialPort* port) override {
    port_ = port;
    if (port_) port_->set_signals(signals_);
  }
  void transmit(std::uint8_t byte) override {
    sent.push_back({machine_.now(), byte});
    if (echo && port_) port_->receive(pc::ReceivedByte{byte});
  }
  void set_control(const pc::ModemControl& control) override {
    controls.push_back({machine_.now(), control});
    if (cts_follows_rts && control.rts != signals_.cts) {
      pc::ModemSignals s = signals_;
      s.cts = control.rts;
      set_signals(s);
    }
  }
  void set_break(bool on) override { breaks.push_back({machine_.now(), on}); }
  void set_line(const pc::LineSettings& line) override { lines.push_back(line); }

  // --- pc::Device -----------------------------------------------------------
  void advance(pc::Time now) override {
    while (!events_.empty() && events_.begin()->first <= now) {
      auto action = std::move(events_.begin()->second);
      events_.erase(events_.begin());
      action();
    }
  }
  pc::Time next_event() const override { return events_.empty() ? pc::kNever : events_.begin()->first; }

 private:
  void at_time(pc::Time at, std::function<void()> action) {
    events_.emplace(at, std::move(action));
    machine_.reschedule();
  }

  pc::Machine& machine_;
  pc::SerialPort* port_ = nullptr;
  pc::ModemSignals signals_;
  std::multimap<pc::Time, std::function<void()>> events_;
};

}  // namespace test_support
