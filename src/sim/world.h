#pragma once
// A simulated world: one or more machines in virtual time.
//
// Each machine runs its program as a fiber of its own. Within a quantum of
// virtual time every machine runs on its own, the machines shared out over
// up to `threads` threads (the world's own and its crew; a machine always
// on the same one); then all meet at the quantum's barrier. Whatever
// crosses between machines (a telephone line) is handed over at barriers by
// the barrier tasks, on the world's thread, while every machine is parked. Nothing of one
// machine touches another's within a quantum, so the same inputs give the
// same run, bit for bit, on any host, under any load and on any number of
// threads.
//
// A quantum is `quantum` long at most, and no longer than what the
// lookaheads allow: a barrier task whose crossings take a delay (a byte on a
// line) says through a lookahead how long the next quantum may be, so that
// nothing made within a quantum falls due before that quantum ends. Both
// count from the earliest moment anything may happen in the quantum: while
// every machine waits for a later event (and no barrier task has anything
// of its own to do before), they count from the earliest such event
// instead of from the barrier.
//
// Virtual time at a poll point: each costs `poll_cost`. A machine that has
// gone `idle_after` poll points without anything happening (no bus write, no
// interrupt, no device event, no key) pays `idle_poll_cost` instead, but never
// skips past the next due device event; that keeps idle busy-waits cheap to
// simulate without changing what a program can observe of its devices.
// After the program released its time slice (it waits for its devices), its
// next poll point goes to the next due event at once, and a machine parked
// on its way to a time past the quantum is not resumed while nothing came
// to it at the barriers (see Runner::run_until).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "pc/calendar.h"
#include "pc/machine.h"
#include "pc/time.h"

namespace sim {

struct WorldOptions {
  pc::Time quantum = 10 * pc::kMillisecond;
  pc::Time poll_cost = 2 * pc::kMicrosecond;
  pc::Time idle_poll_cost = 50 * pc::kMicrosecond;
  int idle_after = 64;
  // Threads the machines run on within a quantum (1: all on the world's),
  // at most: no more than one for every `machines_per_thread` machines, as
  // a thread with less to do in a quantum loses more waiting at its barrier
  // than it gains (measured on a busy 15-core host: ten stations on eight
  // threads ran sixty times slower than on one, a hundred three times
  // slower, a thousand 1.2 times faster).
  int threads = 1;
  std::size_t machines_per_thread = 100;
  // Each machine's seed (pc::Machine::set_seed) derives from this and the
  // order the machines were added in: the same world, the same choices.
  std::uint64_t seed = 0;
};

using Program = std::function<void(pc::Machine&)>;

class World {
 public:
  // The world's calendar starts at `start` (a machine time, see
  // pc::machine_time).
  explicit World(pc::Time start, WorldOptions options = {});
  World(const pc::CivilDate& date, const pc::CivilTime& time, WorldOptions options = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // A new machine whose relative file names resolve against `directory`.
  pc::Machine& add_machine(std::filesystem::path directory = ".");

  // Gives a machine its program; it starts at the next run. A machine with no
  // program (or whose program has returned) idles: its devices go on.
  void start(pc::Machine& machine, Program program);

  // Runs every machine for `duration` of virtual time (whole quanta).
  void run_for(pc::Time duration);
  // Runs until every program given has returned, or `limit` has passed.
  // True when all returned. A program's exception is rethrown here.
  bool run_until_done(pc::Time limit);
  // The everyday single-machine fixture: start and run until it returns.
  bool run_program(pc::Machine& machine, Program program, pc::Time limit = 3600 * pc::kSecond);

  // Runs on the world's thread at every barrier, with every machine parked.
  void on_barrier(std::function<void(pc::Time)> task);
  // Asked on the world's thread before every quantum, with every machine
  // parked: the longest the next quantum may be (at least 1 ns is run),
  // counted from the earliest moment anything may happen in it.
  void add_lookahead(std::function<pc::Time()> lookahead);
  // Asked likewise: the earliest time a barrier task's owner does something
  // of its own accord (not for what a machine sent it), such as a line cut
  // at its moment; no later than the world's time if it cannot tell.
  void add_next_act(std::function<pc::Time()> next_act);

  // One quantum, ending at `limit` at the latest.
  void run_quantum(pc::Time limit);

  // World time: the last barrier.
  pc::Time now() const { return now_; }
  const WorldOptions& options() const { return options_; }

 private:
  class Runner;
  class Crew;

  // The earliest any machine or barrier task may do anything: the world's
  // time unless all of them wait for later.
  pc::Time earliest_act();
  void rethrow_failure();
  WorldOptions options_;
  pc::Time now_;
  std::vector<std::unique_ptr<Runner>> runners_;
  std::vector<std::function<void(pc::Time)>> barrier_tasks_;
  std::vector<std::function<pc::Time()>> lookaheads_;
  std::vector<std::function<pc::Time()>> next_acts_;
  // For each machine, in the order added: the time it is parked on its way
  // to with nothing before then that could make it act (it sleeps until
  // then), or 0 (awake: not started, running on, or rescheduled at a
  // barrier). Each machine writes its own on its thread, and its machine
  // clears it when rescheduled; the world reads them between quanta. A
  // deque: a machine keeps a reference to its place.
  std::deque<pc::Time> asleep_until_;
  std::unique_ptr<Crew> crew_;  // made at the first quantum with machines to share
  std::atomic<bool> failed_{false};  // a program has failed since the last barrier
};

}  // namespace sim
