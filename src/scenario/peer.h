#pragma once
// A scripted peer: a modem on the exchange driven by a script instead of a
// station, for hostile or broken callers and answerers. Its program talks to
// the modem through a UART at 2400 baud, as a terminal program would: it
// turns echo off (and auto-answer on for `answer = true`), then runs the
// steps; once they are done it goes on taking in what arrives.
//
// Expect: looks for its text in what came after the last text found, for at
// most `within`; found, the search goes on after it; not found, the miss is
// kept (the step's index from 0, its text, the moment it gave up) and the
// script goes on.
#include <cstddef>
#include <string>
#include <vector>

#include "pc/time.h"
#include "scenario/scenario.h"
#include "sim/exchange.h"
#include "sim/modem_machine.h"
#include "sim/world.h"

namespace scenario {

class Peer {
 public:
  struct Miss {
    std::size_t index;
    std::string text;
    pc::Time at;  // from the start
  };

  Peer(sim::World& world, sim::Exchange& exchange, const PeerSpec& spec);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void start(sim::World& world);

  const std::string& received() const { return received_; }
  const std::vector<Miss>& misses() const { return misses_; }
  bool script_done() const { return script_done_; }

 private:
  void program();
  void run(std::size_t index, const PeerStep& step);
  std::uint8_t poll();
  void pause_until(pc::Time end);
  void send(const std::string& bytes);
  bool wait_for(const std::string& text, pc::Time limit);

  const PeerSpec& spec_;
  pc::Time start_;
  sim::ModemMachine machine_;
  std::string received_;
  std::size_t seen_ = 0;  // where the next expect looks from
  std::vector<Miss> misses_;
  bool script_done_ = false;
};

}  // namespace scenario
