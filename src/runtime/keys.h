#pragma once
// Keys and fields: the accept model. Every operation works on the fields of
// the current window (the one opened last); each window keeps its own place
// in its fields, so a procedure's loop goes on where it was after a nested
// window closes. Field numbers count from 1 in the layout's field order.
//
// accept() edits fields in order, starting at the selected field, or else at
// the field after the one it last returned when that one was completed going
// forward (after the last field comes the first again), or else at that same
// field. It returns when a field is completed or ends, or an alerted key is
// pressed; field(), key() and, for a menu, choice() then tell what happened.
//
//   Entry    printable keys (refused, with a beep, when the picture does not
//            allow them or the field is full), Backspace, Del, Left, Right,
//            Home, End, Ins (insert/overwrite; insert at first). The first
//            printable key typed after the field is reached replaces its
//            whole text. Enter, Tab or Down complete it going forward: a
//            date, time or number not of its picture's form beeps and stays;
//            an empty one is 0; the value goes to the variable. Esc, Up or
//            Shift-Tab move back to the previous field (a valid text goes to
//            the variable, an invalid one is put back as it was).
//   Menu     Up/Left and Down/Right move the highlight (round the ends),
//            Home/End to the first/last item, a letter to the next item
//            beginning with it (either case). Enter or Tab choose the
//            highlighted item: choice() is its number and the variable gets
//            its text cut to the variable's length. Esc or Shift-Tab move
//            back. The highlight is the item drawn with the field's colours
//            exchanged; display() puts it on the item whose cut text equals
//            the variable, else on the first item.
//   Key      waits for one key and returns with it (completed going forward
//            for Enter, Tab and Down).
//   Reached  returns at once with the key that reached it: Enter, Tab or Down
//            going forward, Esc, Up or Shift-Tab going back, 0 at the start
//            and in a completion pass. A field reached by select() is reached
//            by the key the last accept returned, so a confirmation that
//            selects the start field on Esc cancels the form.
//   Display  never edited: accept (and a completion pass) passes it by.
//   Rows     the bar of a browse table (Window::bind_rows). Up, Down, Home
//            and End move it inside the field, never onto an empty row.
//            Enter, Esc, Backspace, PgUp, PgDn, Ins, Del, Ctrl-PgUp,
//            Ctrl-PgDn and every printable key end it with the bar's row in
//            its variable; so do Up on the first row and Down on the last
//            filled row. With no filled rows it ends at once with the key
//            that reached it. Other keys do nothing.
//
// Moving back from the first field (none before it but display fields)
// returns that field with the key (Esc). In a window without fields to edit,
// accept waits for one key and returns it with field number 0. Menu
// variables are text variables. An alerted key ends accept wherever
// it is pressed; nothing of the field changes (its edited text stays, for
// update()), and the next accept goes on in the same field. F1 shows the
// current window's help section and CtrlBreak the stop box with "Ctrl-Break";
// both are handled inside accept (and wherever keys are read) and never
// returned.
//
// select_all() starts a completion pass from the first field: each following
// accept returns the next field (display fields passed by) with key code 0,
// without waiting for a key, so that the program's checks run on every field.
// The pass ends after the last field (the next accept then edits from the
// first field) or when the program calls select() (a check failed, or a
// confirmation must wait for its key); editing goes on from the selected
// field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pc/keyboard.h"

namespace runtime {

class Runtime;
class FieldEditor;
struct Frame;
struct FieldSpec;
struct FieldState;

// Key codes as the keyboard delivers them: printable keys are their CP437
// code; see pc/keyboard.h for the names (key::Enter, key::CtrlEsc, ...).
using KeyCode = pc::KeyCode;
namespace key = pc::key;

class Keys {
 public:
  static constexpr std::size_t kMaxAlerts = 16;

  explicit Keys(Runtime& runtime);

  // alert(): clears the alerted keys; alert(k): adds one (beyond 16 ignored).
  void alert();
  void alert(KeyCode k);

  // Returns field().
  int accept();
  int field() const;
  KeyCode key() const;
  int choice() const;  // the item chosen by the last accept in a menu field, else 0

  void select(int field);
  void select_all();
  bool completing() const;  // a completion pass is under way

  // Variables to fields (shown again; edited text is discarded) and edited
  // fields to variables (a text not of its picture's form leaves the
  // variable as it was and is shown again from it). All fields, one, or a
  // range first..last.
  void display();
  void display(int field);
  void display(int first, int last);
  void update();
  void update(int field);

  // The keyboard outside accept (the ready loop, the locator). CtrlBreak is
  // taken out of the way and brings the stop box in each of these.
  bool key_waiting();                                   // a key is waiting
  std::optional<KeyCode> peek(std::size_t index = 0);   // a waiting key, not taken
  KeyCode ask();                                        // waits for a key and takes it

  // --- for the run-time services themselves ---------------------------------
  // A key from the keyboard, waiting for one: CtrlBreak brings the stop box
  // and, with `help`, F1 the current window's help; neither is returned.
  KeyCode next_key(bool help);
  bool alerted(KeyCode k) const;
  void draw_menu(const Frame& frame, const FieldSpec& spec, const FieldState& state);
  void draw_bar(const Frame& frame, const FieldSpec& spec, int row);

 private:
  friend class FieldEditor;
  Frame& frame();
  const Frame& frame() const;

  Runtime& runtime_;
  std::vector<KeyCode> alerts_;
  bool insert_ = true;  // entry fields insert typed characters (Ins toggles)
};

}  // namespace runtime
