/*
 * Starts the program and runs its three nested menus. run() enters KESTREL, which prepares the
 * screen and the data files and hands control to ORLO; from there PARM and READY each open a
 * window of their own and run the same menu_loop over a table of procedures. Leaving a loop closes
 * that window and returns to the menu above, and leaving the main menu ends KESTREL.
 */
#include "app/station.h"

#include <array>

#include "app/layouts.h"

namespace app {

namespace key = runtime::key;

// COMM drives this machine's serial ports on the bus it is given; everything
// else reaches the machine through the run-time services.
Station::Station(runtime::Peripherals devices, comm::Bus& bus, runtime::RuntimeOptions options)
    : rt_(std::move(devices), std::move(options)),
      state_(rt_, bus),
      line_(state_),
      station_(state_, line_),
      protocol_(state_, line_, station_),
      screens_(state_) {}

runtime::ProgramOutcome Station::run() {
  return runtime::run_program(rt_, [this] { KESTREL(); });
}

void Station::KESTREL() {
  auto& screen = rt_.screen();
  screen.set_colour(runtime::kLightGrey, runtime::kBlack);
  screen.blank();
  rt_.help().name_file("HELPER.HLP");
  G_OPENFILES();
  protocol_.clear_partial_reception();
  screen.set_colour();
  ORLO();
}

void Station::ORLO() {
  runtime::Window window(rt_, main_menu_layout());
  rt_.screen().cursor(false);
  // Registered only after KESTREL has been through the data files, so a program that ends during
  // that earlier step does not run CLOSEP.
  rt_.set_exit_procedure([this] { station_.CLOSEP(); });
  const std::function<void()> items[] = {[this] { READY(); }, [this] { PARM(); }, nullptr};
  menu_loop(items, data::Activity::kMainMenu);
}

void Station::PARM() {
  runtime::Window window(rt_, parameter_menu_layout());
  rt_.screen().cursor(false);
  const std::function<void()> items[] = {[this] { screens_.CLEARDEST(); }, [this] { screens_.LSTTBL(); },
                                         [this] { screens_.DSTTBL(); },    [this] { MODEM_TIME(); },
                                         [this] { screens_.STDTBL(); },    nullptr};
  menu_loop(items, data::Activity::kParameterMenu);
}

void Station::menu_loop(std::span<const std::function<void()>> items, data::Activity activity) {
  auto& keys = rt_.keys();
  for (;;) {
    state_.observer().activity(activity);
    keys.alert();
    keys.alert(key::CtrlEsc);
    keys.alert(key::CtrlEnter);
    keys.accept();
    if (keys.key() == key::CtrlEsc) return;
    if (keys.key() == key::CtrlEnter) {
      keys.update();
      keys.select(1);
      keys.select_all();
      continue;
    }
    const int choice = keys.choice();
    // Tested before the index is formed, since a choice of 0 would wrap to a huge unsigned value.
    // With three items, 0 and 4 offer the menu again, while 3 reaches the empty last entry and
    // returns.
    if (choice < 1 || choice > static_cast<int>(items.size())) continue;  // Esc: no choice
    const auto& procedure = items[static_cast<std::size_t>(choice - 1)];
    if (!procedure) return;
    procedure();
  }
}

void Station::READY() {
  // Declared ahead of the window bound to it, so that it outlives the window. Its text is not read
  // here: the loop goes by the choice's number.
  std::array<char, 32> choice;  // the menu variable: the text of the item chosen
  choice.fill(' ');
  runtime::Window window(rt_, function_menu_layout(), {runtime::Binding{}, runtime::Binding{}, choice});
  rt_.screen().cursor(false);
  const std::function<void()> items[] = {[this] { protocol_.WAIT(); }, [this] { station_.CLOSEP(); },
                                         [this] { station_.INITMODEM(); }, nullptr};
  menu_loop(items, data::Activity::kFunctionMenu);
}

}  // namespace app
