#pragma once
// One running station program: its run-time services, its program state
// (record buffers, files, COMM, globals) and one object of each subsystem,
// each holding the state and the subsystems below it. Several stations may
// run in one process (one per machine), so everything the program keeps
// lives here.
//
// The program's tree: KESTREL -> G_OPENFILES, then ORLO (main menu) -> READY,
// PARM (parameter menu) -> CLEARDEST, LSTTBL, DSTTBL, MODEM_TIME, STDTBL.
// The procedures of start-up and the menus are this class's; the menus call
// into the subsystems for the rest.
#include <functional>
#include <span>
#include <string_view>

#include "data/program_state.h"
#include "protocol/protocol.h"
#include "runtime/keyed_file.h"
#include "runtime/runtime.h"
#include "screens/screens.h"
#include "station/modem_driver.h"
#include "wire/line.h"

namespace app {

class Station {
 public:
  // `devices`: what the run-time services use of the station's machine (its
  // directory among them); `bus`: the one COMM drives.
  Station(runtime::Peripherals devices, comm::Bus& bus, runtime::RuntimeOptions options = {});
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Runs the program (KESTREL) through the run-time services' program entry:
  // however it ends after the main menu registered CLOSEP, CLOSEP runs once.
  // CouldNotGoOn when it ended from a stop box that reported a failure.
  runtime::ProgramOutcome run();

  runtime::Runtime& runtime() { return rt_; }
  data::ProgramState& state() { return state_; }
  station::ModemDriver& modem_driver() { return modem_driver_; }

  // --- Procedures ---------------------------------------------------------
  void KESTREL();      // program start: screen, help file, data files, main menu
  void G_OPENFILES();  // opens, creates or repairs LIST, DEST and SETTINGS
  void ORLO();         // the main menu; registers CLOSEP as the exit procedure
  void PARM();         // the parameter menu
  void READY();        // the Function Menu: ready state, close the port, initialise the modem
  void MODEM_TIME();   // the modem on/off times screen

 private:
  void open_data_file(runtime::KeyedFile& file, std::string_view name);
  // The loop of the three menus, on the menu window just opened: items[i] is
  // what choice i + 1 runs, an empty entry returns ("Quit"); so does Ctrl-Esc.
  // Ctrl-Enter completes a pass from the first field, which chooses the
  // highlighted item. The menu is offered again after each procedure returns,
  // after Esc, and after the empty fields ahead of the Function Menu's menu;
  // each time, the observer is told the menu's `activity`.
  void menu_loop(std::span<const std::function<void()>> items, data::Activity activity);

  // In the order they are built: the files of the state report into the
  // run-time services' error state, and each subsystem holds those above it
  // in this list.
  runtime::Runtime rt_;
  data::ProgramState state_;
  wire::Line line_;
  station::ModemDriver modem_driver_;
  protocol::Protocol protocol_;
  screens::Screens screens_;
};

}  // namespace app
