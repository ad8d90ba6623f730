#include "app/station.h"

#include "app/layouts.h"
#include "pc/machine.h"

namespace app {

namespace key = runtime::key;

// The files resolve their names against the station's directory, which only
// the machine knows.
Station::Station(pc::Machine& machine, runtime::RuntimeOptions options)
    : rt_(machine, std::move(options)),
      LIST(kListFile, LIS, rt_.error(), rt_.directory()),
      DEST(kDestFile, DES, rt_.error(), rt_.directory()),
      SETTINGS(kSettingsFile, SET, rt_.error(), rt_.directory()),
      COMM(machine) {
  LIST.clear();
  DEST.clear();
  SETTINGS.clear();
}

void Station::run() {
  runtime::run_program(rt_, [this] { KESTREL(); });
}

void Station::KESTREL() {
  auto& screen = rt_.screen();
  screen.set_colour(runtime::kLightGrey, runtime::kBlack);
  screen.blank();
  rt_.help().name_file("HELPER.HLP");
  G_OPENFILES();
  screen.set_colour();
  ORLO();
}

void Station::ORLO() {
  runtime::Window window(rt_, main_menu_layout());
  rt_.screen().cursor(false);
  rt_.set_exit_procedure([this] { CLOSEP(); });
  static constexpr Procedure kItems[] = {&Station::READY, &Station::PARM, nullptr};
  menu_loop(kItems);
}

void Station::PARM() {
  runtime::Window window(rt_, parameter_menu_layout());
  rt_.screen().cursor(false);
  static constexpr Procedure kItems[] = {&Station::CLEARDEST, &Station::LSTTBL, &Station::DSTTBL,
                                         &Station::MODEM_TIME, &Station::STDTBL, nullptr};
  menu_loop(kItems);
}

void Station::menu_loop(std::span<const Procedure> items) {
  auto& keys = rt_.keys();
  for (;;) {
    keys.alert();
    keys.alert(key::CtrlEsc);
    keys.alert(key::CtrlEnter);
    keys.accept();
    if (keys.key() == key::CtrlEsc) return;
    if (keys.key() == key::CtrlEnter) {
      keys.update();
      keys.select(keys.field());
      keys.select_all();
      continue;
    }
    const int choice = keys.choice();
    if (choice < 1 || choice > static_cast<int>(items.size())) continue;  // Esc: no choice
    const Procedure procedure = items[static_cast<std::size_t>(choice - 1)];
    if (procedure == nullptr) return;
    (this->*procedure)();
  }
}

void Station::CLOSEP() { ++closep_runs_; }

void Station::READY() {}
void Station::CLEARDEST() {}
void Station::LSTTBL() {}
void Station::DSTTBL() {}
void Station::STDTBL() {}

}  // namespace app
