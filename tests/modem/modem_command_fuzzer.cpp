// libFuzzer target for the modem's command state (built with clang only; the
// deterministic GarbageOfEveryValueInEveryState test covers it in every build).
// Each input is a stream of bytes from the terminal; bytes with the top two
// bits set also let time pass, so guard times, rings and waits for carrier run.
#include <cstddef>
#include <cstdint>
#include <deque>

#include "modem/modem.h"

namespace {

// A line that connects every call at once and sometimes rings.
class LoopLine final : public modem::TelephoneLine {
 public:
  void off_hook(pc::Time) override {}
  void on_hook(pc::Time) override {}
  void dial(pc::Time now, const std::string&, std::uint32_t speed) override {
    events.push_back({modem::LineEvent::Kind::Connected, now, speed});
  }
  void answer(pc::Time now, std::uint32_t speed) override {
    events.push_back({modem::LineEvent::Kind::Connected, now, speed});
  }
  void send(pc::Time now, std::uint8_t byte) override {
    if (byte == 'R') events.push_back({modem::LineEvent::Kind::Incoming, now});
    if (byte == 'G') events.push_back({modem::LineEvent::Kind::HungUp, now});
  }
  pc::Time next_event() const override { return events.empty() ? pc::kNever : events.front().at; }
  std::optional<modem::LineEvent> take(pc::Time now) override {
    if (events.empty() || events.front().at > now) return std::nullopt;
    auto e = events.front();
    events.pop_front();
    return e;
  }
  std::deque<modem::LineEvent> events;
};

class NullPort final : public pc::SerialPort {
 public:
  void receive(const pc::ReceivedByte&) override {}
  void set_signals(const pc::ModemSignals&) override {}
  pc::LineSettings line() const override { return {.divisor = 3}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Time now = 0;
  LoopLine line;
  NullPort port;
  modem::Modem m([&now] { return now; }, line);
  m.attach(&port);
  m.set_control({.dtr = true});
  auto run_to = [&](pc::Time end) {
    for (int guard = 0; guard < 1000000 && m.next_event() <= end; ++guard) {
      now = std::max(now, m.next_event());
      m.advance(now);
    }
    now = end;
    m.advance(now);
  };
  for (std::size_t i = 0; i < size; ++i) {
    m.transmit(data[i]);
    run_to(now + ((data[i] & 0xC0) == 0xC0 ? (data[i] & 0x3F) * 100 * pc::kMillisecond : pc::kMillisecond));
  }
  run_to(now + 100 * pc::kSecond);
  return 0;
}
