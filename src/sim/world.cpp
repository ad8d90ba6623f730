#include "sim/world.h"

#include <algorithm>
#include <optional>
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

}  // namespace

// One machine, its virtual clock and the fiber its program runs on. The
// fiber runs only between the world's resume() and its own yield() at the
// end of its quantum.
class World::Runner final : public pc::PacedClockwork {
 public:
  Runner(World& world, std::filesystem::path directory)
      : PacedClockwork(world.now_, {world.options_.poll_cost, world.options_.idle_poll_cost, world.options_.idle_after}),
        machine_(std::move(directory)) {
    machine_.set_clockwork(this);
  }

  ~Runner() override { stop(); }

  pc::Machine& machine() { return machine_; }

  void give(Program program) {
    program_ = std::move(program);
    has_program_ = true;
    done_ = false;
  }

  bool done() const { return !has_program_ || done_; }
  std::exception_ptr failure() { return std::exchange(failure_, nullptr); }

  // World thread: run this machine up to `end`.
  void run_until(pc::Time end) {
    set_horizon(end);
    if (!fiber_) fiber_.emplace([this] { body(); });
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
  // The quantum's end: the machine parks there until its next quantum.
  pc::Time reach_horizon(pc::Time t) override {
    // Once halted, a machine never parks again: it only runs on to unwind
    // its program (the machine throws at the next poll point it may).
    if (machine_.halted()) return t;
    const pc::Time end = horizon();
    fiber_->yield();
    return end;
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
          }
          done_ = true;
        }
        machine_.poll();  // idle: the devices go on until the world ends
      }
    } catch (const pc::MachineHalted&) {
    }
  }

  pc::Machine machine_;
  Program program_;
  bool has_program_ = false;
  bool done_ = false;
  std::exception_ptr failure_;
  std::optional<Fiber> fiber_;
};

World::World(pc::Time start, WorldOptions options) : options_(options), now_(start) {}

World::World(const pc::CivilDate& date, const pc::CivilTime& time, WorldOptions options)
    : World(pc::machine_time(date, time), options) {}

World::~World() {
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

void World::run_quantum() {
  const pc::Time end = now_ + options_.quantum;
  for (auto& r : runners_) r->run_until(end);
  now_ = end;
  for (auto& task : barrier_tasks_) task(now_);
  rethrow_failure();
}

void World::rethrow_failure() {
  for (auto& r : runners_)
    if (auto f = r->failure()) std::rethrow_exception(f);
}

void World::run_for(pc::Time duration) {
  const pc::Time end = now_ + duration;
  while (now_ < end) run_quantum();
}

bool World::run_until_done(pc::Time limit) {
  const pc::Time end = now_ + limit;
  auto all_done = [&] {
    return std::all_of(runners_.begin(), runners_.end(), [](auto& r) { return r->done(); });
  };
  while (!all_done() && now_ < end) run_quantum();
  return all_done();
}

bool World::run_program(pc::Machine& machine, Program program, pc::Time limit) {
  start(machine, std::move(program));
  return run_until_done(limit);
}

}  // namespace sim
