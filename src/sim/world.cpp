#include "sim/world.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>

#include "sim/fiber.h"

namespace sim {
namespace {

// splitmix64 of the world's seed and the machine's place: seeds far apart
// for neighbouring machines.
std::uint64_t machine_seed(std::uint64_t world_seed, std::uint64_t index) {
  std::uint64_t z = world_seed + (index + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A spinning waiter's breath: lets the core's other thread run meanwhile.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How a thread waits for the next step of a quantum: a busy world's quanta
// follow each other microseconds apart, far sooner than a sleeping thread
// wakes up, so it spins a while; then, in case the thread it waits for is
// the one kept off a core (a host with more threads than cores), it gives
// its core away a while; only then does it sleep.
constexpr int kSpins = 2000;
constexpr int kYields = 200;

// Waits until `value` is no longer `old`.
void await_change(const std::atomic<std::uint32_t>& value, std::uint32_t old) {
  for (int i = 0; i < kSpins; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    relax();
  }
  for (int i = 0; i < kYields; ++i) {
    if (value.load(std::memory_order_acquire) != old) return;
    std::this_thread::yield();
  }
  while (value.load(std::memory_order_acquire) == old) value.wait(old, std::memory_order_acquire);
}

}  // namespace

// The threads the machines run on within a quantum: the world's own (place
// 0) and the crew's. The machine added i-th runs on thread i % size(), always
// the same one, so that a program never resumes on another thread than it
// parked on: thread-local state (errno, the C++ run time's), whose address a
// compiled function may keep across a poll point, stays its own.
class World::Crew {
 public:
  explicit Crew(std::size_t threads) : size_(threads) {
    for (std::size_t t = 1; t < size_; ++t) threads_.emplace_back([this, t] { work(t); });
  }

  ~Crew() {
    ending_ = true;
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    for (auto& t : threads_) t.join();
  }

  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Calls job(i) for every i below `count`, each on its thread, and returns
  // when all have returned. What a job throws is rethrown here (the first
  // thread's first).
  void run(std::size_t count, const std::function<void(std::size_t)>& job) {
    job_ = &job;
    count_ = count;
    busy_.store(static_cast<std::uint32_t>(threads_.size()), std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
    round_.notify_all();
    share(0);
    for (std::uint32_t left; (left = busy_.load(std::memory_order_acquire)) != 0;) await_change(busy_, left);
    job_ = nullptr;
    for (auto& f : failures_)
      if (f) std::rethrow_exception(std::exchange(f, nullptr));
  }

 private:
  void work(std::size_t thread) {
    std::uint32_t seen = 0;
    for (;;) {
      await_change(round_, seen);
      seen = round_.load(std::memory_order_acquire);
      if (ending_) return;
      share(thread);
      if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) busy_.notify_one();
    }
  }

  void share(std::size_t thread) {
    try {
      for (std::size_t i = thread; i < count_; i += size_) (*job_)(i);
    } catch (...) {
      failures_[thread] = std::current_exception();
    }
  }

  const std::size_t size_;
  std::vector<std::thread> threads_;
  // Written by the world's thread before a round starts, read by the crew
  // within it (the round counter's release and acquire order them).
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  bool ending_ = false;
  std::vector<std::exception_ptr> failures_ = std::vector<std::exception_ptr>(size_);
  alignas(64) std::atomic<std::uint32_t> round_{0};
  alignas(64) std::atomic<std::uint32_t> busy_{0};
};

// One machine, its virtual clock and the fiber its program runs on. The
// fiber runs only between the world's resume() and its own yield() at the
// end of its quantum.
class World::Runner final : public pc::PacedClockwork {
 public:
  Runner(World& world, std::filesystem::path directory)
      : PacedClockwork(world.now_, {world.options_.poll_cost, world.options_.idle_poll_cost, world.options_.idle_after}),
        world_(world),
        machine_(std::move(directory)) {
    machine_.set_clockwork(this);
  }

  ~Runner() override { stop(); }

  pc::Machine& machine() { return machine_; }

  void give(Program program) {
    program_ = std::move(program);
    has_program_ = true;
    done_ = false;
    machine_.reschedule();  // an idle machine parked on its way to its next event starts it at the next run
  }

  bool done() const { return !has_program_ || done_; }
  bool failed() const { return failure_ != nullptr; }
  std::exception_ptr failure() { return std::exchange(failure_, nullptr); }

  // On its thread of the world: runs this machine from `start` (the last
  // barrier) up to `end`. A machine parked on its way to a time at or after
  // `end` (a program waiting for its next due event) stays parked while
  // nothing came to it at the barriers since: it would only let time pass.
  void run_until(pc::Time start, pc::Time end) {
    set_horizon(end);
    if (!fiber_) {
      fiber_.emplace([this] { body(); });
    } else {
      const bool undisturbed = machine_.undisturbed_until(std::min(wanted_, end));
      if (undisturbed && wanted_ >= end) return;
      resume_at_ = undisturbed ? wanted_ : start;
    }
    fiber_->resume();
  }

  // On the world's thread, between quanta: the earliest this machine may do
  // anything, as far as can be told from outside (`now` or later): the time
  // it is on its way to while parked and undisturbed, `now` otherwise.
  pc::Time may_act_from(pc::Time now) const {
    if (!parked_ || !machine_.undisturbed_until(wanted_)) return now;
    return std::max(now, wanted_);
  }

  // A halted machine never parks again, so one resume unwinds its program.
  void stop() {
    if (!fiber_) return;
    machine_.halt();
    while (!fiber_->finished()) fiber_->resume();
    fiber_.reset();
  }

  // --- PacedClockwork ------------------------------------------------------
  // The quantum's end: the machine parks there, on its way to `t`, until a
  // quantum that reaches `t` or the barrier where something came to it.
  pc::Time reach_horizon(pc::Time t) override {
    // Once halted, a machine never parks again: it only runs on to unwind
    // its program (the machine throws at the next poll point it may).
    if (machine_.halted()) return t;
    wanted_ = t;
    parked_ = true;
    fiber_->yield();
    parked_ = false;
    return resume_at_;
  }

 private:
  void body() {
    try {
      for (;;) {
        if (has_program_ && !done_) {
          try {
            program_(machine_);
          } catch (const pc::MachineHalted&) {
            throw;
          } catch (const pc::TerminationRequested&) {
            // An ended program is simply over.
          } catch (...) {
            failure_ = std::current_exception();
            world_.failed_.store(true, std::memory_order_relaxed);
          }
          done_ = true;
        }
        machine_.release_time_slice();  // idle: the devices go on until the world ends
        machine_.poll();
      }
    } catch (const pc::MachineHalted&) {
    }
  }

  World& world_;
  pc::Machine machine_;
  Program program_;
  bool has_program_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::optional<Fiber> fiber_;
  // While parked: the time its poll point was going to (wanted_), and the
  // time it goes on from when resumed (resume_at_).
  pc::Time wanted_ = 0;
  pc::Time resume_at_ = 0;
  bool parked_ = false;  // at its horizon (not before its first run, nor once it has ended)
};

World::World(pc::Time start, WorldOptions options) : options_(options), now_(start) {}

World::World(const pc::CivilDate& date, const pc::CivilTime& time, WorldOptions options)
    : World(pc::machine_time(date, time), options) {}

World::~World() {
  // Each program unwinds on the thread it ran on.
  if (crew_) {
    crew_->run(runners_.size(), [this](std::size_t i) { runners_[i]->stop(); });
    crew_.reset();
  }
  for (auto& r : runners_) r->stop();
}

pc::Machine& World::add_machine(std::filesystem::path directory) {
  runners_.push_back(std::make_unique<Runner>(*this, std::move(directory)));
  pc::Machine& machine = runners_.back()->machine();
  machine.set_seed(machine_seed(options_.seed, runners_.size() - 1));
  return machine;
}

void World::start(pc::Machine& machine, Program program) {
  for (auto& r : runners_)
    if (&r->machine() == &machine) {
      r->give(std::move(program));
      return;
    }
}

void World::on_barrier(std::function<void(pc::Time)> task) { barrier_tasks_.push_back(std::move(task)); }

void World::add_lookahead(std::function<pc::Time()> lookahead) { lookaheads_.push_back(std::move(lookahead)); }

void World::add_next_act(std::function<pc::Time()> next_act) { next_acts_.push_back(std::move(next_act)); }

pc::Time World::earliest_act() {
  pc::Time earliest = pc::kNever;
  for (auto& next_act : next_acts_) earliest = std::min(earliest, next_act());
  if (earliest <= now_) return now_;
  // From the machine found awake last time: the one most likely awake now,
  // so that a busy world pays one look, not one for every machine.
  for (std::size_t k = 0; k < runners_.size(); ++k) {
    const std::size_t i = (awake_hint_ + k) % runners_.size();
    earliest = std::min(earliest, runners_[i]->may_act_from(now_));
    if (earliest <= now_) {
      awake_hint_ = i;
      return now_;
    }
  }
  return earliest;
}

void World::run_quantum(pc::Time limit) {
  pc::Time quantum = options_.quantum;
  for (auto& lookahead : lookaheads_) quantum = std::min(quantum, lookahead());
  // Nothing can cross before the earliest act, so the quantum may reach its
  // lookahead past that: a world whose machines all wait for their next
  // tick goes from one to the next in one quantum.
  // (Compared, not added: a world where nothing is due has its earliest act
  // at the end of time.)
  const pc::Time from = earliest_act(), length = std::max<pc::Time>(quantum, 1);
  const pc::Time end = limit - from <= length ? limit : from + length;
  if (!crew_) {
    const std::size_t threads = std::min(static_cast<std::size_t>(std::max(options_.threads, 1)),
                                         runners_.size() / std::max<std::size_t>(options_.machines_per_thread, 1));
    if (threads > 1) crew_ = std::make_unique<Crew>(threads);
  }
  if (crew_)
    crew_->run(runners_.size(), [this, end](std::size_t i) { runners_[i]->run_until(now_, end); });
  else
    for (auto& r : runners_) r->run_until(now_, end);
  now_ = end;
  for (auto& task : barrier_tasks_) task(now_);
  rethrow_failure();
}

void World::rethrow_failure() {
  // One flag, not a look at every machine: the world's thread would wait
  // on their cache lines at every barrier.
  if (!failed_.exchange(false, std::memory_order_relaxed)) return;
  std::exception_ptr first;
  for (auto& r : runners_)
    if (r->failed()) {
      if (first)
        failed_.store(true, std::memory_order_relaxed);  // the next one's turn comes at the next barrier
      else
        first = r->failure();
    }
  if (first) std::rethrow_exception(first);
}

void World::run_for(pc::Time duration) {
  const pc::Time end = now_ + duration;
  while (now_ < end) run_quantum(end);
}

bool World::run_until_done(pc::Time limit) {
  const pc::Time end = now_ + limit;
  auto all_done = [&] {
    return std::all_of(runners_.begin(), runners_.end(), [](auto& r) { return r->done(); });
  };
  while (!all_done() && now_ < end) run_quantum(end);
  return all_done();
}

bool World::run_program(pc::Machine& machine, Program program, pc::Time limit) {
  start(machine, std::move(program));
  return run_until_done(limit);
}

}  // namespace sim
