#pragma once
// The run-time services of one station: screen and windows (screen.h,
// layout.h), keys and fields (keys.h), memory tables (memory_table.h), help
// (help.h), clock, today and beep, the stop box and the exit procedure, and
// the error state that the table and file operations set (error_state.h).
// One Runtime per machine; it holds no global state.
//
// Usage, a menu loop in the shape the menus use:
//
//   runtime::Runtime rt(machine.peripherals());
//   runtime::run_program(rt, [&] {
//     rt.help().name_file("HELPER.HLP");
//     const runtime::WindowLayout layout{
//         .rows = 15, .columns = 50, .row = 6, .column = 16,
//         .colours = {runtime::kWhite, runtime::kBlue}, .help_id = "MENU",
//         .border = true, .separators = {4},
//         .texts = {{3, runtime::kCentre, "Kestrel File Transfer Program"}},
//         .fields = {runtime::menu({{6, 16, "Standby for Function"}, {8, 19, "Set Parameters"},
//                                   {10, 24, "Quit"}})},
//     };
//     char choice[32];
//     runtime::Window window(rt, layout, {choice});   // field 1 bound to `choice`
//     rt.screen().cursor(false);
//     rt.set_exit_procedure([&] { /* CLOSEP */ });
//     auto& keys = rt.keys();
//     for (;;) {
//       keys.alert();
//       keys.alert(runtime::key::CtrlEsc);
//       keys.alert(runtime::key::CtrlEnter);
//       keys.accept();
//       if (keys.key() == runtime::key::CtrlEsc) return;
//       if (keys.key() == runtime::key::CtrlEnter) {
//         keys.update(); keys.select(keys.field()); keys.select_all(); continue;
//       }
//       if (keys.choice() == 3) return;          // "Quit"
//       if (keys.choice() == 1) { /* READY */ }  // Esc leaves choice() 0
//     }
//   });  // the exit procedure has run once here, however the program ended
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include "pc/calendar.h"
#include "pc/peripherals.h"
#include "runtime/binding.h"
#include "runtime/error_state.h"
#include "runtime/help.h"
#include "runtime/keys.h"
#include "runtime/layout.h"
#include "runtime/memory_table.h"
#include "runtime/own_files.h"
#include "runtime/picture.h"
#include "runtime/screen.h"

namespace runtime {

// How the program ended, for the process's exit status: as the operator or
// the system asked (Quit, Ctrl-Esc, Esc in the Ctrl-Break box, a termination
// request), or because it could not go on (Esc in a stop box that reported a
// failure, such as "Cannot Open LIST - Error: ...").
enum class ProgramOutcome { Ended, CouldNotGoOn };

// Thrown to end the program (Esc in the stop box, end_program()); caught by
// run_program. Not a std::exception, so that no handler of the program's
// own swallows it; like pc::MachineHalted, never catch it without rethrowing.
struct ProgramEnd {
  ProgramOutcome outcome = ProgramOutcome::Ended;
};

// The length of a day on the clock (clock() goes back by it at midnight).
constexpr std::int32_t kHundredthsPerDay = pc::kHundredthsPerDay;

// What the services use of the machine (pc/peripherals.h), under the name
// the layers above use.
using Peripherals = pc::Peripherals;

struct RuntimeOptions {
  // Where the program is installed: looked in for the help file after the
  // station's directory. Empty: the folder of the running executable and its
  // parent.
  std::vector<std::filesystem::path> install_directories;
  // Set when nobody is there to answer a stop box (a station run without a
  // terminal): each stop box hands its message here instead of waiting for a
  // key, then ends the program as Esc in it would.
  std::function<void(std::string_view message)> unattended_stop = nullptr;
  // Files the host keeps in the station's name (its machine file, phone
  // books, call log, lock): own files besides those the program knows of
  // itself (own_files()). Relative names: in the station's directory.
  std::vector<std::filesystem::path> own_files = {};
};

class Runtime {
 public:
  explicit Runtime(Peripherals devices, RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Screen& screen() { return screen_; }
  Keys& keys() { return keys_; }
  Help& help() { return help_; }
  // The station's own files, which no file received from a caller may touch:
  // the host's (RuntimeOptions::own_files), the help file once named, and
  // what the program adds (its data files).
  OwnFiles& own_files() { return own_files_; }
  // Error code and text of the last table or file operation.
  ErrorState& error() { return error_; }

  // --- Clock ---------------------------------------------------------------
  std::int32_t today();  // day number (4 = 1 January 1801)
  std::int32_t clock();  // hundredths since midnight, plus 1
  // A tone of `hz` for `hundredths`; under 100 Hz it only waits that long.
  void beep(int hz = 150, int hundredths = 16);

  // --- Random choices --------------------------------------------------------
  // A number from 0 to bound - 1 (0 when bound is 0), from the station's own
  // generator, seeded by its machine: the same sequence on every host for
  // the same seed.
  std::uint32_t random_below(std::uint32_t bound);

  // --- Stop box and program end -------------------------------------------
  // Shows `message` with "Press Esc to quit program, Enter to continue" and
  // waits: Enter returns, Esc ends the program (throws ProgramEnd), as one
  // that could not go on.
  void stop(std::string_view message);
  // The same box with "Ctrl-Break", which the operator asked for: Esc there
  // ends the program as Quit would.
  void stop_for_ctrl_break();
  [[noreturn]] void end_program();
  // The procedure run_program runs once when the program ends after this
  // call; registering again replaces it.
  void set_exit_procedure(std::function<void()> procedure);

  // The station's directory, against which the data files and every other
  // relative file name resolve.
  const pc::Directory& directory() const { return devices_.directory; }

  // --- for the run-time services themselves ---------------------------------
  // The screen and the keyboard that windows and accept work on. The
  // application uses the services, never these.
  pc::VideoMemory& video() { return devices_.video; }
  pc::Keyboard& keyboard() { return devices_.keyboard; }

 private:
  friend ProgramOutcome run_program(Runtime&, const std::function<void()>&);
  void stop_box(std::string_view message, ProgramOutcome on_esc);
  // The outcome of the exit procedure: CouldNotGoOn if it was ended from a
  // stop box that reported a failure.
  ProgramOutcome run_exit_procedure();

  Peripherals devices_;
  std::mt19937_64 random_;
  ErrorState error_;
  Screen screen_;
  Keys keys_;
  OwnFiles own_files_;
  Help help_;
  std::function<void()> exit_procedure_;
  std::function<void(std::string_view)> unattended_stop_;
};

// The program's entry: runs `main` and then the exit procedure, if one was
// registered, exactly once, whether `main` returned, the program was ended
// (ProgramEnd: stop box, end_program) or termination was requested
// (pc::TerminationRequested), or another exception escaped (which is then
// rethrown). pc::MachineHalted passes straight through without the exit
// procedure: the machine is gone, there is nothing left for it to drive. A
// ProgramEnd or TerminationRequested thrown by the exit procedure itself ends
// it quietly. Returns CouldNotGoOn when `main` or the exit procedure ended
// that way, else Ended.
ProgramOutcome run_program(Runtime& runtime, const std::function<void()>& main);

}  // namespace runtime
