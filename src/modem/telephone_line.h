#pragma once
// The telephone line a modem is plugged into. Two kinds stand behind it: the
// exchange of a simulated world (sim/exchange.h) and TCP on the host
// (host/lines/tcp_line.h).
//
// The modem tells the line what it does, each action stamped with the
// machine time at which it happens; the line hands the modem what happens at
// the far end as events, each due at a time of its own. The modem takes the
// events when they are due (take), and asks for the earliest one to come
// (next_event), so both kinds of line run in the modem's own time.
#include <cstdint>
#include <optional>
#include <string>

#include "pc/time.h"

namespace modem {

struct LineEvent {
  enum class Kind {
    Incoming,    // a caller rings this line (the modem rings the terminal)
    CallerGone,  // the caller gave up before the call was answered
    Connected,   // the call is up; `speed` is the connection's speed
    Busy,        // the number dialled is busy
    Data,        // a byte from the far end
    HungUp,      // the connection ended (the far end hung up, the line broke)
  };
  Kind kind = Kind::Data;
  pc::Time at = 0;
  std::uint32_t speed = 0;
  std::uint8_t byte = 0;
};

class TelephoneLine {
 public:
  virtual ~TelephoneLine() = default;

  // Whether the line is there at all (no dial tone: NO DIALTONE).
  virtual bool dial_tone() const { return true; }

  // The modem goes off hook without dialling (H1, an A with nobody calling):
  // callers get BUSY.
  virtual void off_hook(pc::Time now) = 0;
  // On hook: ends any call, or stops a call being placed.
  virtual void on_hook(pc::Time now) = 0;
  // Places a call. `speed` is this end's line speed; the connection runs at
  // the lower of the two ends' speeds. A number that leads nowhere gives no
  // event at all: the modem's own wait for carrier runs out.
  virtual void dial(pc::Time now, const std::string& number, std::uint32_t speed) = 0;
  // Answers the incoming call, if there is one.
  virtual void answer(pc::Time now, std::uint32_t speed) = 0;
  // One byte onto a call that is up, at the time it has finished leaving at
  // the connection's speed.
  virtual void send(pc::Time now, std::uint8_t byte) = 0;

  // The earliest pending event (kNever if none).
  virtual pc::Time next_event() const = 0;
  // The next event due at or before `now`, oldest first.
  virtual std::optional<LineEvent> take(pc::Time now) = 0;
};

// A socket with nothing plugged in: no dial tone, nobody ever calls.
class NoLine final : public TelephoneLine {
 public:
  bool dial_tone() const override { return false; }
  void off_hook(pc::Time) override {}
  void on_hook(pc::Time) override {}
  void dial(pc::Time, const std::string&, std::uint32_t) override {}
  void answer(pc::Time, std::uint32_t) override {}
  void send(pc::Time, std::uint8_t) override {}
  pc::Time next_event() const override { return pc::kNever; }
  std::optional<LineEvent> take(pc::Time) override { return std::nullopt; }
};

}  // namespace modem
