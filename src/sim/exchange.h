#pragma once
// The telephone exchange of a simulated world. Each line has a number and
// belongs to a machine; a modem plugged into it (modem/telephone_line.h)
// dials the other lines.
//
// Everything crosses between machines at the world's barriers only, while
// every machine is parked: what a modem does during a quantum waits in its
// line's outbox, and at the barrier the exchange handles the outboxes of all
// lines in time order (ties in the order the lines were added) and puts what
// the far ends are to see into their inboxes, each due at its own moment:
//
//   a byte             latency after the modem stamped it, which is when it
//                      has finished leaving at the call's speed (one
//                      character time after it started);
//   the exchange's     ringing, the call's connection, a hang-up, a cut, a
//   signals            busy signal: kSignalTime plus latency after the act.
//
// The exchange is a lookahead of the world: a quantum is never longer than
// the shortest of these delays (kSignalTime plus the least latency, and for
// each call up its latency and character time), so nothing made within a
// quantum is due before that quantum ends, however long the quantum. So a
// run is the same bit for bit, and its times are the line's.
//
// A number nobody has gives no answer: the caller's modem reports NO CARRIER
// when its S7 wait runs out. A line that is off hook or in a call is busy.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "modem/telephone_line.h"
#include "pc/machine.h"
#include "pc/time.h"
#include "sim/world.h"

namespace sim {

// Faults on the calls of an exchange. Probabilities are per byte and
// direction; the random numbers come from `seed` alone.
struct LineFaults {
  pc::Time latency = 0;         // one way, on every crossing
  double drop = 0;              // the byte is lost
  double corrupt = 0;           // one bit of the byte flips
  double duplicate = 0;         // the byte arrives twice
  pc::Time cut_after = pc::kNever;  // a call is cut this long after it connects
  std::uint64_t seed = 1;
};

struct ExchangeCounters {
  std::uint64_t bytes = 0;       // bytes carried (before faults)
  std::uint64_t dropped = 0;
  std::uint64_t corrupted = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t calls = 0;       // calls that connected
  std::uint64_t cut = 0;         // calls cut by the fault
};

// One call as the exchange saw it, from the dial to its end. A call to a
// number nobody has, or to a busy one, is logged too: it never connects.
// Byte counts are per end: what its modem put on the line, and what the line
// handed it (after the faults: a dropped byte is not received, a duplicated
// one twice).
struct CallRecord {
  std::string caller;            // the calling line's number
  std::string dialled;           // the number dialled
  bool reached = false;          // a line with that number rang (it was not busy)
  pc::Time start = 0;            // the dial
  pc::Time connect = pc::kNever;  // answered (kNever: never connected)
  pc::Time end = pc::kNever;      // hung up or cut (kNever: still up at the end)
  std::uint64_t caller_sent = 0, caller_received = 0;
  std::uint64_t callee_sent = 0, callee_received = 0;
  // The line's faults on its bytes, both ways, as in ExchangeCounters.
  std::uint64_t dropped = 0, corrupted = 0, duplicated = 0;
  bool cut = false;  // ended by LineFaults::cut_after, not by either end
};

class Exchange {
 public:
  // What the exchange takes to pass a signal on (ringing, the connection, a
  // hang-up, busy), before the line's latency.
  static constexpr pc::Time kSignalTime = 10 * pc::kMillisecond;

  explicit Exchange(World& world);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // A new line with `number` on `machine` (its modem runs on that machine's
  // time). The exchange owns the line; it lives as long as the exchange.
  modem::TelephoneLine& add_line(const std::string& number, pc::Machine& machine);

  // Faults on every call, or (by number) on the calls to and from one line,
  // which then follow that line's faults and seed alone (a call between two
  // such lines follows the called line's).
  void set_faults(const LineFaults& faults);
  void set_faults(const std::string& number, const LineFaults& faults);
  const ExchangeCounters& counters() const { return counters_; }
  // Every call dialled so far, in the order they were dialled.
  const std::vector<CallRecord>& call_log() const { return call_log_; }

 private:
  class Line;
  struct Call;
  struct Message;
  // Faults with the random numbers that decide them.
  struct FaultSource {
    LineFaults faults;
    std::mt19937_64 random{faults.seed};
    // A number in [0, 1) from the source's own generator: the same on every
    // host, unlike the standard distributions.
    double chance() { return static_cast<double>(random() >> 11) * 0x1.0p-53; }
  };

  void on_barrier(pc::Time now);
  // The longest the next quantum may be (see the top of this file).
  pc::Time lookahead() const;
  // The earliest moment a call under way is to be cut: the exchange's own act.
  pc::Time next_cut() const;
  pc::Time least_signal_delay() const;
  void sent(Line& line);
  void handle(Line& from, const Message& m);
  void end_call(Call& call, pc::Time at, Line* by);
  void end_unreached(Line& caller, pc::Time at);
  void carry(Call& call, Line& from, pc::Time at, std::uint8_t byte);
  Line* find(const std::string& number);
  FaultSource& faults_between(Line& caller, Line& callee);
  static pc::Time signal_delay(const FaultSource& f) { return kSignalTime + f.faults.latency; }

  FaultSource all_;
  pc::Time least_signal_delay_ = signal_delay(all_);
  ExchangeCounters counters_;
  std::vector<CallRecord> call_log_;
  std::vector<std::unique_ptr<Line>> lines_;
  std::vector<std::unique_ptr<Call>> calls_;
  // The lines whose outboxes have something, pushed by the machines' threads
  // during a quantum (the first message of each), taken at the barrier.
  std::atomic<Line*> sent_{nullptr};
  std::vector<Line*> woken_;  // the lines delivered to at this barrier
};

}  // namespace sim
