#pragma once
// The record screens of the parameter menu: a browse table and its form for
// each data file, on one browse/form engine (browse.h, form.h), and
// CLEARDEST, which clears the destinations' error counts. The send-queue form
// checks a file name with ISFILE and picks a destination with DSTTBL.
//
// A table and its form exchange the request ACTION (1 add, 2 change, 3
// delete, 4 select) and the record in the file's record buffer; the forms
// show FORM_MESSAGE on their message line.
#include <cstdint>

#include "data/program_state.h"
#include "runtime/keys.h"

namespace screens {

class Form;

class Screens {
 public:
  explicit Screens(data::ProgramState& state) : state_(state) {}
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;

  void LSTTBL();     // the send queue (LIST), browsed
  void LSTFRM();     // one send-queue entry, as a form
  void DSTTBL();     // the call-back destinations (DEST), browsed; with ACTION 4 the picker
  void DSTFRM();     // one destination, as a form
  void CLEARDEST();  // clears the error counts of all destinations
  void STDTBL();     // the station settings (SETTINGS), browsed
  void STDFRM();     // the settings record, as a form

 private:
  // The destination field of the send-queue form: the picker.
  void pick_destination(Form& form, runtime::KeyCode reached_by);

  data::ProgramState& state_;
};

}  // namespace screens
