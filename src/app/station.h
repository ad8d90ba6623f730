#pragma once
// One running station program: its run-time services, its COMM, the record
// buffers of its three data files and the program globals. Several stations
// may run in one process (one per machine), so everything the program keeps
// lives here.
//
// The procedures keep the system's names and take no arguments; they work on
// the record buffers (LIS, DES, SET) and the globals below. The program's
// tree: KESTREL -> G_OPENFILES, then ORLO (main menu) -> READY, PARM
// (parameter menu) -> CLEARDEST, LSTTBL, DSTTBL, MODEM_TIME, STDTBL.
#include <cstdint>
#include <span>
#include <string_view>

#include "app/records.h"
#include "comm/comm.h"
#include "runtime/keyed_file.h"
#include "runtime/runtime.h"

namespace pc {
class Machine;
}

namespace app {

class Station {
 private:
  // First, because the files report into its error state.
  runtime::Runtime rt_;

 public:
  explicit Station(pc::Machine& machine, runtime::RuntimeOptions options = {});
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Runs the program (KESTREL) through the run-time services' program entry:
  // however it ends after the main menu registered CLOSEP, CLOSEP runs once.
  void run();

  runtime::Runtime& runtime() { return rt_; }

  // --- Procedures ---------------------------------------------------------
  void KESTREL();      // program start: screen, help file, data files, main menu
  void G_OPENFILES();  // opens, creates or repairs LIST, DEST and SETTINGS
  void ORLO();         // the main menu; registers CLOSEP as the exit procedure
  void PARM();         // the parameter menu
  void MODEM_TIME();   // the modem on/off times screen

  // The exit procedure. Releasing the modem and the serial port belongs to
  // the station-control work; until it lands this is the place where that
  // will run, and it only counts its runs.
  void CLOSEP();
  int closep_runs() const { return closep_runs_; }

  // Procedures of later work, reached from the menus; they return at once
  // until they are built.
  void READY();
  void CLEARDEST();
  void LSTTBL();
  void DSTTBL();
  void STDTBL();

  // --- Record buffers and files -------------------------------------------
  ListRecord LIS{};
  DestRecord DES{};
  SettingsRecord SET{};
  runtime::KeyedFile LIST;
  runtime::KeyedFile DEST;
  runtime::KeyedFile SETTINGS;

  comm::Comm COMM;

  // --- Program globals ------------------------------------------------------
  // The answer period (MODEM_TIME): memory only, none at program start.
  std::int32_t ON_DAY = 0;    // first day (day number); 0 = every day
  std::int32_t ON_TIME = 0;   // time of day it begins; 0 = no period set
  std::int32_t OFF_DAY = 0;   // last day; 0 whenever ON_DAY is 0
  std::int32_t OFF_TIME = 0;  // time of day it ends

 private:
  void open_data_file(runtime::KeyedFile& file, std::string_view name);
  using Procedure = void (Station::*)();
  // The loop of both menus, on the menu window just opened: items[i] is what
  // choice i + 1 runs, a null entry returns ("Quit"); so does Ctrl-Esc. The
  // menu is offered again after each procedure returns and after Esc.
  void menu_loop(std::span<const Procedure> items);

  int closep_runs_ = 0;
};

}  // namespace app
