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
  Runner(World& world, std::filesystem::path directory, pc::Time& asleep_until)
      : PacedClockwork(world.now_, {world.options_.poll_cost, world.options_.idle_poll_cost, world.options_.idle_after}),
        world_(world),
        machine_(std::move(directory)),
        asleep_until_(asleep_until) {
    machine_.set_clockwork(this);
    machine_.set_reschedule_mark(&asleep_until_);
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
  // barrier) up to `end`, if it is not asleep until then (the world looks
  // at that first, see World::asleep_until_): a machine asleep until a time
  // within the quantum goes on from that time, one that was not asleep (or
  // was woken at a barrier) from the barrier.
  void run_until(pc::Time start, pc::Time end) {
    set_horizon(end);
    if (!fiber_) {
      fiber_.emplace([this] { body(); });
    } else {
      resume_at_ = asleep_until_ > 0 ? asleep_until_ : start;
    }
    asleep_until_ = 0;
    fiber_->resume();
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
    // On its way to `t` with nothing before it that could make it act: it
    // sleeps until then, unless something comes to it at a barrier (the
    // machine clears the mark when rescheduled).
    asleep_until_ = machine_.undisturbed_until(t) ? t : 0;
    fiber_->yield();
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
  pc::Time resume_at_ = 0;  // where a parked machine goes on from when resumed
  pc::Time& asleep_until_;  // its place in World::asleep_until_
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
  asleep_until_.push_back(0);
  runners_.push_back(std::make_unique<Runner>(*this, std::move(directory), asleep_until_.back()));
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
  for (const pc::Time asleep : asleep_until_) {
    if (asleep <= now_) return now_;
    earliest = std::min(earliest, asleep);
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
  // A machine asleep past the quantum is not even looked at.
  const auto run = [this, end](std::size_t i) {
    if (asleep_until_[i] < end) runners_[i]->run_until(now_, end);
  };
  if (crew_)
    crew_->run(runners_.size(), run);
  else
    for (std::size_t i = 0; i < runners_.size(); ++i) run(i);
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
