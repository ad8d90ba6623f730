#include "host/terminal_host.h"

#include "host/keyboard_pump.h"
#include "host/terminal.h"
#include "host/terminal_screen.h"
#include "host/termination_signals.h"

namespace host {

namespace {

constexpr int kBellFrom = 100;  // Hz; lower tones are clicks, not beeps

// The terminal's parts hooked into the clockwork and the speaker for the
// length of a run.
class Attachment {
 public:
  Attachment(pc::Machine& machine, WallClockwork& clockwork, TerminalScreen& screen, KeyboardPump& keys)
      : machine_(machine), clockwork_(clockwork), keys_(keys) {
    keys_.set_screen_shown([&screen] { return screen.shown(); });
    clockwork_.add_pump(&keys_);
    clockwork_.set_draw([&screen] { screen.draw(); });
    machine_.speaker().set_listener([&screen](const pc::Tone& tone) {
      if (tone.hz >= kBellFrom) screen.bell();
    });
  }
  ~Attachment() {
    machine_.speaker().set_listener(nullptr);
    clockwork_.set_draw(nullptr);
    clockwork_.remove_pump(&keys_);
    keys_.set_screen_shown(nullptr);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  pc::Machine& machine_;
  WallClockwork& clockwork_;
  KeyboardPump& keys_;
};

}  // namespace

TerminalHost::TerminalHost(pc::Machine& machine, WallClockworkOptions options)
    : machine_(machine), clockwork_(options), refresh_interval_(options.draw_interval) {
  machine_.set_clockwork(&clockwork_);
}

int TerminalHost::run(const std::function<void(pc::Machine&)>& program) {
  // The catch-all that rethrows makes sure the stack is unwound, and so the
  // terminal restored, even when nobody above catches the exception.
  try {
    // Signals first, so that one arriving while the terminal is taken or
    // given back only asks for termination instead of killing the process
    // with the terminal still raw.
    TerminationSignals signals(machine_);
    Terminal terminal;
    TerminalScreen screen(terminal, machine_.video(), refresh_interval_);
    KeyboardPump keys(terminal.input_fd(), machine_.keyboard(), KeyDecoder(terminal.key_sequences()));
    Attachment attachment(machine_, clockwork_, screen, keys);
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
