/*
 * Ties the devices to the program's services and controls how a program ends. Ending is done by
 * throwing ProgramEnd, from a stop box or end_program(), so the stack unwinds to run_program().
 * That function then runs the exit procedure and combines the two outcomes into one.
 */
#include "runtime/runtime.h"

#include <algorithm>

#include "pc/power.h"

namespace runtime {
namespace {

constexpr std::string_view kStopPrompt = "Press Esc to quit program, Enter to continue";

// Gives the directory of the running executable and the one above it, or nothing when the link
// cannot be read.
std::vector<std::filesystem::path> default_install_directories() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return {exe.parent_path(), exe.parent_path().parent_path()};
}

}  // namespace

// random_ and own_files_ are built from devices_, so devices_ has to be declared before them in
// the class.
Runtime::Runtime(Peripherals devices, RuntimeOptions options)
    : devices_(std::move(devices)),
      random_(devices_.seed),
      screen_(*this),
      keys_(*this),
      own_files_(devices_.directory),
      help_(*this, options.install_directories.empty() ? default_install_directories()
                                                        : std::move(options.install_directories)),
      unattended_stop_(std::move(options.unattended_stop)) {
  for (const auto& file : options.own_files) own_files_.add(file);
}

Runtime::~Runtime() = default;

std::int32_t Runtime::today() { return devices_.clock.today(); }
std::int32_t Runtime::clock() { return devices_.clock.clock(); }

// The result lies in 0 to bound - 1, and is 0 for a bound of 0. With high bits 0x80000000 and a
// bound of 10 it is 5.
std::uint32_t Runtime::random_below(std::uint32_t bound) {
  // The high 32 bits scaled to the bound: no standard distribution, whose
  // results differ between standard libraries.
  return static_cast<std::uint32_t>(((random_() >> 32) * bound) >> 32);
}

void Runtime::beep(int hz, int hundredths) {
  hundredths = std::max(hundredths, 0);
  // Below 100 Hz nothing is sounded, but the call still takes the same time.
  if (hz < 100) {
    devices_.clock.wait_for(hundredths * pc::kHundredth);
  } else {
    devices_.speaker.sound(hz, hundredths);
  }
}

void Runtime::stop(std::string_view message) { stop_box(message, ProgramOutcome::CouldNotGoOn); }

void Runtime::stop_for_ctrl_break() { stop_box("Ctrl-Break", ProgramOutcome::Ended); }

// Returns only when Enter is pressed; Esc, or an unattended stop handler that returns, throws
// ProgramEnd with `on_esc`. The watcher is told first, so it hears of the stop in both cases.
void Runtime::stop_box(std::string_view message, ProgramOutcome on_esc) {
  if (stop_watcher_) stop_watcher_(message);
  if (unattended_stop_) {
    unattended_stop_(message);
    throw ProgramEnd{on_esc};
  }
  // The prompt has 44 characters, so the box is at least 50 columns wide; from a message of 74
  // characters on it is 80.
  const int width = static_cast<int>(std::max(message.size(), kStopPrompt.size())) + 6;
  const WindowLayout layout{
      .rows = 6,
      .columns = std::min(width, 80),
      .colours = {kWhite, kRed},
      .border = true,
      .texts = {{2, kCentre, std::string(message)}, {4, kCentre, std::string(kStopPrompt)}},
  };
  Window window(*this, layout);
  screen_.cursor(false);
  for (;;) {
    // Read straight from the keyboard: CtrlBreak in the box is just a key.
    const auto k = devices_.keyboard.read_key();
    if (!k) {
      devices_.keyboard.release_time_slice();
      continue;
    }
    if (*k == key::Enter) {
      // An empty message tells the watcher that the stop is over and the program goes on.
      if (stop_watcher_) stop_watcher_({});
      return;
    }
    if (*k == key::Esc) throw ProgramEnd{on_esc};
  }
}

void Runtime::end_program() { throw ProgramEnd{}; }

void Runtime::set_exit_procedure(std::function<void()> procedure) { exit_procedure_ = std::move(procedure); }

ProgramOutcome Runtime::run_exit_procedure() {
  // Taken out first, so that it runs once even if it ends the program itself.
  auto procedure = std::move(exit_procedure_);
  // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
  exit_procedure_ = nullptr;
  if (!procedure) return ProgramOutcome::Ended;
  try {
    procedure();
  } catch (const ProgramEnd& end) {
    return end.outcome;
  } catch (const pc::TerminationRequested&) {
  }
  return ProgramOutcome::Ended;
}

// Exceptions other than the three named ones still get the exit procedure before they travel on;
// its outcome is then dropped.
ProgramOutcome run_program(Runtime& runtime, const std::function<void()>& main) {
  ProgramOutcome outcome = ProgramOutcome::Ended;
  try {
    main();
  } catch (const ProgramEnd& end) {
    outcome = end.outcome;
  } catch (const pc::TerminationRequested&) {
  } catch (const pc::MachineHalted&) {
    throw;  // the machine is gone: nothing for the exit procedure to drive
  } catch (...) {
    runtime.run_exit_procedure();
    throw;
  }
  // CouldNotGoOn from either side wins: an exit procedure that ends normally does not hide a
  // failure in `main`.
  if (runtime.run_exit_procedure() == ProgramOutcome::CouldNotGoOn) outcome = ProgramOutcome::CouldNotGoOn;
  return outcome;
}

}  // namespace runtime
