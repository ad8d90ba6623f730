#pragma once
// The state of one running station program: what its procedures share. The
// subsystems (wire, station, protocol, screens) and the application each hold
// a reference to it; nothing of the program lives anywhere else, so several
// stations can run in one process, one ProgramState each.
//
// The procedures take no arguments and work on these members, named as the
// system names them: the record buffers LIS, DES and SET of the files LIST,
// DEST and SETTINGS, the COMM of this machine and the program globals.
#include <array>
#include <cstddef>
#include <cstdint>

#include "comm/comm.h"
#include "data/observer.h"
#include "data/records.h"
#include "runtime/fixed_string.h"
#include "runtime/keyed_file.h"
#include "runtime/little_endian.h"
#include "runtime/memory_table.h"
#include "runtime/runtime.h"

namespace data {

// One entry of TOSEND: a LIST record's key and where to read it again.
struct ToSendEntry {
  runtime::Int32 DATE;     // LIS.DATE
  runtime::Int32 TIME;     // LIS.TIME
  std::uint8_t DEST;       // LIS.DEST
  runtime::Int32 POINTER;  // the LIST record's record pointer
};
static_assert(sizeof(ToSendEntry) == 13);

struct ProgramState {
  // The files resolve relative names against the station's directory (the
  // run-time services'); COMM drives the serial ports on the machine's bus.
  // The record buffers start cleared, the files closed (G_OPENFILES opens them).
  ProgramState(runtime::Runtime& runtime, comm::Bus& bus);
  ProgramState(const ProgramState&) = delete;
  ProgramState& operator=(const ProgramState&) = delete;

  runtime::Runtime& rt;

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

  // The serial line that modem set-up, dialling and the protocol share:
  // SETCOM's arguments, the port every COMM operation is given, and the
  // storage COMM keeps the port's receive ring in from ARMCOM to DISARMCOM.
  static constexpr std::size_t kComBufferSize = 9000;
  std::int16_t COM_PORT = 1;      // port number 0 to 3: SET.PORT minus 1
  std::array<char, kComBufferSize> COM_BUFFER;  // blanks at start
  std::int16_t COM_BAUD = 0;      // from SET.BAUD, or DES.BAUD when dialling
  std::int16_t COM_PARITY = 0;    // none; never changed
  std::int16_t COM_STOPBITS = 1;  // never changed
  std::int16_t COM_DATABITS = 8;  // never changed
  std::int16_t COM_TIMEOUT = 1;   // seconds a byte may keep a read waiting; INITMODEM makes it 2
  // 1: the modem was last initialised to answer calls ("S0=1"), 0: not to.
  std::uint8_t ANSWER_STATE = 1;
  // The outcome of the send attempt under way or last made: "2" from the
  // moment the send check takes an entry up, "1" once the attempt failed
  // (DIALNUM, the sending side), "0" once the file was delivered. The send
  // check stops calling on "1". Blank at start.
  runtime::FixedString<1> CALL_FAILED{{' '}};

  // The ready state and the sending side: "1" while a send sequence still has
  // to dial, "2" once its call is open. Blank at start.
  runtime::FixedString<1> SEND_PHASE{{' '}};
  // The send-queue entries that may be sent, in LIS_KEY order (the earliest
  // first), as the ready state's queue scan last found them.
  runtime::MemoryTable<ToSendEntry> TOSEND;

  // The record screens: a browse table's request to its form (1 add, 2
  // change, 3 delete, 4 select; the form sets 0 when it has carried it out),
  // and the message line of the forms.
  std::int16_t ACTION = 0;
  runtime::FixedString<30> FORM_MESSAGE;

  // --- Who watches ------------------------------------------------------------
  // Nobody until set_observer; the observer must outlive the program's run.
  Observer& observer() { return observer_ != nullptr ? *observer_ : nobody_; }
  void set_observer(Observer& observer) { observer_ = &observer; }

 private:
  Observer nobody_;
  Observer* observer_ = nullptr;
};

}  // namespace data
