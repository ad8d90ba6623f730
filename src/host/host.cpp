#include "host/host.h"

#include <optional>

#include "host/terminal/keyboard_pump.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminal_screen.h"
#include "host/termination_signals.h"

namespace host {

namespace {

constexpr int kBellFrom = 100;  // Hz; lower tones are clicks, not beeps

// The terminal, taken for the length of a run, with its parts hooked into
// the clockwork and the speaker; given back (unhooked first) when it ends.
class TerminalAttachment {
 public:
  TerminalAttachment(pc::Machine& machine, WallClockwork& clockwork, pc::Time refresh_interval)
      : machine_(machine),
        clockwork_(clockwork),
        screen_(terminal_, machine.video(), refresh_interval),
        keys_(terminal_.input_fd(), machine.keyboard(), KeyDecoder(terminal_.key_sequences())) {
    keys_.set_screen_shown([this] { return screen_.shown(); });
    clockwork_.add_pump(&keys_);
    clockwork_.set_draw([this] { screen_.draw(); });
    machine_.speaker().set_listener([this](const pc::Tone& tone) {
      if (tone.hz >= kBellFrom) screen_.bell();
    });
  }
  ~TerminalAttachment() {
    machine_.speaker().set_listener(nullptr);
    clockwork_.set_draw(nullptr);
    clockwork_.remove_pump(&keys_);
    keys_.set_screen_shown(nullptr);
  }
  TerminalAttachment(const TerminalAttachment&) = delete;
  TerminalAttachment& operator=(const TerminalAttachment&) = delete;

 private:
  pc::Machine& machine_;
  WallClockwork& clockwork_;
  Terminal terminal_;
  TerminalScreen screen_;
  KeyboardPump keys_;
};

}  // namespace

Host::Host(pc::Machine& machine, HostOptions options)
    : machine_(machine), options_(options), clockwork_(options.clockwork) {
  machine_.set_clockwork(&clockwork_);
}

int Host::run(const std::function<void(pc::Machine&)>& program) {
  // The catch-all that rethrows makes sure the stack is unwound, and so the
  // terminal restored, even when nobody above catches the exception.
  try {
    // Signals first, so that one arriving while the terminal is taken or
    // given back only asks for termination instead of killing the process
    // with the terminal still raw.
    TerminationSignals signals(machine_);
    std::optional<TerminalAttachment> terminal;
    if (options_.terminal) terminal.emplace(machine_, clockwork_, options_.clockwork.draw_interval);
    try {
      program(machine_);
    } catch (const pc::TerminationRequested&) {
    } catch (const pc::MachineHalted&) {
    }
  } catch (...) {
    throw;
  }
  return 0;
}

}  // namespace host
