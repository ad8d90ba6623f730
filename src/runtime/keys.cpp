/*
 * Lets the operator edit the fields of the top window and moves values between those fields and
 * the program's variables. accept() picks a field from the frame, runs a short-lived FieldEditor
 * on it and turns the Result into last_field, last_key, next and reach, from which the following
 * accept() resumes. The editor changes the frame's FieldState in place, so half-edited text and a
 * moved highlight outlive the call. display() carries variables into fields and update() carries
 * fields back, both through the same conversion helpers the editor uses. The alert list and the
 * insert mode belong to Keys, so all windows share them.
 */
#include "runtime/keys.h"

#include <algorithm>
#include <cctype>

#include "pc/keyboard.h"
#include "pc/video_memory.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

namespace runtime {
namespace {

// How editing a field ended.
enum class Outcome {
  Forward,  // completed going forward: the next accept goes on after it
  Back,     // move to the previous field
  End,      // ended with a key; the next accept stays on it
};

// The key travels with the outcome because accept() records it as last_key and, going forward or
// back, hands it on as the reach of the following field.
struct Result {
  Outcome outcome;
  KeyCode key;
};

// Used by entry and key fields only. A menu tests its own keys, since Down moves the highlight
// there.
bool is_forward(KeyCode k) { return k == key::Enter || k == key::Tab || k == key::Down; }

std::string_view clipped(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view trimmed(std::string_view s) {
  s = clipped(s);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// The text of an entry field as the operator edits it: the variable's
// characters without trailing blanks, or the number, date or time without
// padding.
std::string edit_text(const FieldSpec& spec, const FieldState& s) {
  if (s.variable.is_text()) return std::string(clipped(s.variable.text()));
  if (s.variable.is_number()) {
    if (spec.picture.type == Picture::Type::String) return std::to_string(s.variable.number());
    // trimmed() gives a view into the string format() makes, so the copy has to be taken within
    // this same expression.
    return std::string(trimmed(format(s.variable.number(), spec.picture)));
  }
  // With neither a text nor a number variable, the field's own text is the value.
  return s.text;
}

// The text drawn for an entry or display field when it is not being edited.
std::string shown_text(const FieldSpec& spec, const FieldState& s) {
  if (s.variable.is_number()) return format(s.variable.number(), spec.picture);
  if (s.variable.is_text()) return format(s.variable.text(), spec.picture);
  if (spec.picture.numeric()) {
    const auto v = parse(s.text, spec.picture);
    // Text that does not parse is not rejected here; it falls through and is drawn as plain text
    // under the picture.
    if (v) return format(*v, spec.picture);
  }
  return format(s.text, spec.picture);
}

// Stores an entry field's text in its variable; false when the text is not
// of the picture's form or the value does not fit the variable.
bool store(const FieldSpec& spec, FieldState& s) {
  if (s.variable.is_text()) {
    s.variable.set_text(s.text);
    return true;
  }
  // From here on the variable is not text. Without a number variable or a numeric picture there is
  // nothing to check or convert.
  if (!spec.picture.numeric() && !s.variable.is_number()) return true;
  // A number variable under a non-numeric picture is read as a plain number of the field's width,
  // the counterpart of the to_string case in edit_text().
  const auto v = parse(s.text, spec.picture.numeric() ? spec.picture : Picture::number(spec.picture.width));
  if (!v) return false;
  // A number that parses can still be refused by the variable; entry() then beeps and stays in the
  // field.
  if (s.variable.is_number()) return s.variable.set_number(*v);
  return true;
}

int menu_item_matching(const FieldSpec& spec, const FieldState& s) {
  if (!s.variable.is_text()) return s.highlight;
  const std::string_view value = s.variable.text();
  for (std::size_t i = 0; i < spec.items.size(); ++i) {
    // Items are cut to the value's length before comparing, so a variable holding "Del" matches
    // the item "Delete". The first match wins when several items share the same start.
    const std::string_view item = std::string_view(spec.items[i].text).substr(0, value.size());
    if (clipped(item) == clipped(value)) return static_cast<int>(i);
  }
  return 0;
}

}  // namespace

// The engine at work on one field of the current window.
class FieldEditor {
 public:
  // index counts from 0 and is not checked. The editor keeps references into the frame while it
  // waits for keys, so the frame and its field lists must stay in place until edit() returns.
  FieldEditor(Keys& keys, Runtime& runtime, Frame& frame, int index)
      : keys_(keys),
        runtime_(runtime),
        screen_(runtime.screen()),
        frame_(frame),
        spec_(frame.layout.fields[static_cast<std::size_t>(index)]),
        state_(frame.fields[static_cast<std::size_t>(index)]) {}

  Result edit(KeyCode reach) {
    switch (spec_.kind) {
      case FieldKind::Entry: return entry();
      case FieldKind::Menu: return menu();
      case FieldKind::Key: return key_field();
      case FieldKind::Rows: return rows(reach);
      case FieldKind::Reached:
      case FieldKind::Display: break;
    }
    // accept() handles Reached fields itself and passes display fields by, so this return only
    // completes the switch.
    return {Outcome::Forward, reach};
  }

  int choice() const { return choice_; }

 private:
  std::uint8_t field_attribute() const { return screen_.attribute(frame_, spec_.colours); }

  void draw_entry(std::size_t offset, std::size_t cursor) {
    const auto width = static_cast<std::size_t>(std::max(spec_.picture.width, 0));
    std::string visible = state_.text.substr(std::min(offset, state_.text.size()), width);
    visible.resize(width, ' ');
    screen_.put_text(frame_, spec_.row, spec_.column, visible, field_attribute());
    // The subtraction is unsigned, so offset must not exceed cursor; entry() adjusts offset before
    // each call.
    const int column = spec_.column + static_cast<int>(std::min(cursor - offset, width ? width - 1 : 0));
    // Field rows and columns count from 1 inside the frame, hence the minus one: row 1 lands on
    // frame_.top.
    runtime_.video().set_cursor(frame_.top + spec_.row - 1, frame_.left + column - 1);
  }

  // A text variable may be longer than the field is wide, which is why entry() scrolls. Other
  // fields hold just as many characters as they show.
  std::size_t capacity() const {
    if (state_.variable.is_text()) return state_.variable.text_size();
    return static_cast<std::size_t>(std::max(spec_.picture.width, 1));
  }

  Result entry() {
    auto& video = runtime_.video();
    const bool cursor_was_visible = video.cursor_visible();
    video.set_cursor_visible(true);
    // A destructor puts the cursor's visibility back on every way out of the loop, including an
    // exception.
    struct RestoreCursor {
      pc::VideoMemory& video;
      bool visible;
      ~RestoreCursor() { video.set_cursor_visible(visible); }
    } restore{video, cursor_was_visible};

    std::string& text = state_.text;
    const auto width = static_cast<std::size_t>(std::max(spec_.picture.width, 1));
    std::size_t cursor = 0, offset = 0;
    bool fresh = true;  // the first printable key replaces the whole text
    for (;;) {
      // The view follows the cursor. Behind a full text nothing more can be
      // typed, so the cursor stands on the last character there: a value
      // that fills its columns (a date, a time) keeps its first one in view.
      const std::size_t shown = std::min(cursor, std::max<std::size_t>(capacity(), 1) - 1);
      if (shown < offset) offset = shown;
      // With width 10 and offset 0, a cursor at 12 gives offset 3: characters 3 to 12 show and the
      // cursor stands in the last column.
      if (shown >= offset + width) offset = shown - width + 1;
      draw_entry(offset, shown);
      const KeyCode k = keys_.next_key(true);
      // Tested before any other meaning of the key, so even an alerted Enter or Esc ends the field
      // without storing its text.
      if (keys_.alerted(k)) return {Outcome::End, k};
      if (is_forward(k)) {
        if (!store(spec_, state_)) {
          runtime_.beep();
          continue;
        }
        finish_entry();
        return {Outcome::Forward, k};
      }
      if (k == key::Esc || k == key::Up || k == key::ShiftTab) {
        // Going back is never refused. Text that cannot be stored is replaced from the variable
        // instead.
        if (!store(spec_, state_)) text = edit_text(spec_, state_);
        finish_entry();
        return {Outcome::Back, k};
      }
      // Each of these keys clears fresh, so moving or deleting first keeps the old text for
      // amending. The continue statements go round the key loop, not just out of the switch.
      switch (k) {
        case key::Left: if (cursor > 0) --cursor; fresh = false; continue;
        case key::Right: if (cursor < text.size()) ++cursor; fresh = false; continue;
        case key::Home: cursor = 0; fresh = false; continue;
        case key::End: cursor = text.size(); fresh = false; continue;
        case key::Backspace:
          if (cursor > 0) text.erase(--cursor, 1);
          fresh = false;
          continue;
        case key::Del:
          if (cursor < text.size()) text.erase(cursor, 1);
          fresh = false;
          continue;
        case key::Ins: keys_.insert_ = !keys_.insert_; fresh = false; continue;
        default: break;
      }
      if (!key::is_printable(k)) continue;
      const char c = static_cast<char>(k);
      if (!allows(spec_.picture, c)) {
        runtime_.beep();
        continue;
      }
      // Cleared only after the picture has accepted the character, so a refused key leaves the old
      // text whole. Typing 7 over 125 leaves just 7.
      if (fresh) {
        text.clear();
        cursor = 0;
        fresh = false;
      }
      // Overwriting at the end of the text also adds a character, so it needs the same room as
      // inserting. Overwriting inside the text does not lengthen it and needs no check.
      if (keys_.insert_ || cursor >= text.size()) {
        if (text.size() >= capacity()) {
          runtime_.beep();
          continue;
        }
        text.insert(cursor, 1, c);
      } else {
        text[cursor] = c;
      }
      ++cursor;
    }
  }

  // After an entry field is left: its value shown as the field shows it.
  void finish_entry() {
    // Reading the text back from the variable makes the field show what was really kept.
    if (!state_.variable.empty()) state_.text = edit_text(spec_, state_);
    screen_.put_text(frame_, spec_.row, spec_.column, shown_text(spec_, state_), field_attribute());
  }

  Result menu() {
    const int n = static_cast<int>(spec_.items.size());
    // An empty menu counts as completed, so it cannot hold up the form. The test also protects the
    // clamp and the modulo below from a zero count.
    if (n == 0) return {Outcome::Forward, 0};
    // h refers to the frame's own highlight, so a move stays after Esc or an alerted key, and
    // update() would then store that item.
    int& h = state_.highlight;
    h = std::clamp(h, 0, n - 1);
    for (;;) {
      keys_.draw_menu(frame_, spec_, state_);
      const KeyCode k = keys_.next_key(true);
      if (keys_.alerted(k)) return {Outcome::End, k};
      switch (k) {
        case key::Up:
        // Adding n first keeps the result from going negative: with 4 items, going up from 0 gives
        // (0 + 4 - 1) % 4 = 3.
        case key::Left: h = (h + n - 1) % n; continue;
        case key::Down:
        case key::Right: h = (h + 1) % n; continue;
        case key::Home: h = 0; continue;
        case key::End: h = n - 1; continue;
        case key::Enter:
        case key::Tab:
          state_.variable.set_text(spec_.items[static_cast<std::size_t>(h)].text);
          choice_ = h + 1;
          return {Outcome::Forward, k};
        case key::Esc:
        case key::ShiftTab: return {Outcome::Back, k};
        default: break;
      }
      if (key::is_printable(k)) {
        const int letter = std::toupper(static_cast<unsigned char>(k));
        // The search starts after the highlight and comes to it last. With 3 items and h = 1 it
        // tries 2, 0, 1, so repeating a letter cycles through the items that begin with it.
        for (int step = 1; step <= n; ++step) {
          const int i = (h + step) % n;
          const std::string& text = spec_.items[static_cast<std::size_t>(i)].text;
          if (!text.empty() && std::toupper(static_cast<unsigned char>(text.front())) == letter) {
            h = i;
            break;
          }
        }
      }
    }
  }

  Result key_field() {
    runtime_.video().set_cursor(frame_.top + spec_.row - 1, frame_.left + spec_.column - 1);
    const KeyCode k = keys_.next_key(true);
    // An alerted Enter, Tab or Down does not complete the field; the next accept() waits here
    // again.
    return {is_forward(k) && !keys_.alerted(k) ? Outcome::Forward : Outcome::End, k};
  }

  Result rows(KeyCode reach) {
    // A missing callback counts as no rows, and a count larger than the field is cut to the rows
    // on screen.
    const int filled = std::clamp(state_.filled_rows ? state_.filled_rows() : 0, 0, spec_.rows);
    if (filled == 0) {
      // No bar, but the row area still shows in its own colours (a table
      // blanks its rows in the window's colours before it fills them).
      keys_.draw_bar(frame_, spec_, 0);
      return {Outcome::End, reach};
    }
    // A row kept from a fuller table is pulled back: 9 with 5 rows filled starts at 5. Clamping
    // before the cast keeps a large number from being mangled.
    int row = static_cast<int>(std::clamp<std::int64_t>(state_.variable.number(), 1, filled));
    // The variable is written only here; while the bar moves, its place is held in row alone.
    auto end = [&](KeyCode k) {
      state_.variable.set_number(row);
      return Result{Outcome::End, k};
    };
    for (;;) {
      keys_.draw_bar(frame_, spec_, row);
      const KeyCode k = keys_.next_key(true);
      if (keys_.alerted(k)) return end(k);
      switch (k) {
        case key::Up:
          if (row == 1) return end(k);
          --row;
          continue;
        case key::Down:
          if (row == filled) return end(k);
          ++row;
          continue;
        case key::Home: row = 1; continue;
        case key::End: row = filled; continue;
        case key::Enter:
        case key::Esc:
        case key::Backspace:
        case key::PgUp:
        case key::PgDn:
        case key::Ins:
        case key::Del:
        case key::CtrlPgUp:
        case key::CtrlPgDn: return end(k);
        default:
          if (key::is_printable(k)) return end(k);
          continue;
      }
    }
  }

  Keys& keys_;
  Runtime& runtime_;
  Screen& screen_;
  Frame& frame_;
  const FieldSpec& spec_;
  FieldState& state_;
  int choice_ = 0;
};

Keys::Keys(Runtime& runtime) : runtime_(runtime) {}

// Looked up afresh on each call, so field(), key() and choice() answer for the window on top now,
// not for the one that accept() last ran in.
Frame& Keys::frame() { return runtime_.screen().top(); }
const Frame& Keys::frame() const { return runtime_.screen().top(); }

void Keys::alert() { alerts_.clear(); }

void Keys::alert(KeyCode k) {
  // A key already listed is not added again, so repeats do not use up the places.
  if (alerts_.size() < kMaxAlerts && !alerted(k)) alerts_.push_back(k);
}

bool Keys::alerted(KeyCode k) const { return std::find(alerts_.begin(), alerts_.end(), k) != alerts_.end(); }

int Keys::field() const { return frame().last_field; }
KeyCode Keys::key() const { return frame().last_key; }
int Keys::choice() const { return frame().last_choice; }
bool Keys::completing() const { return frame().pass; }

namespace {

bool editable(const Frame& f, int i) { return f.layout.fields[static_cast<std::size_t>(i)].kind != FieldKind::Display; }

// The first field at or after i (round the end) that accept edits; -1 if none.
int editable_from(const Frame& f, int i) {
  const int n = static_cast<int>(f.fields.size());
  for (int step = 0; step < n; ++step) {
    // The double modulo brings a negative i into range too: with 5 fields, i = -1 gives 4.
    const int j = ((i + step) % n + n) % n;
    if (editable(f, j)) return j;
  }
  return -1;
}

// Unlike the forward search this does not wrap; accept() turns -1 into a return from the current
// field.
int editable_before(const Frame& f, int i) {
  for (int j = i - 1; j >= 0; --j)
    if (editable(f, j)) return j;
  return -1;
}

}  // namespace

int Keys::accept() {
  Frame& f = frame();
  f.last_choice = 0;
  const int n = static_cast<int>(f.fields.size());

  auto finish = [&](int i, KeyCode k, bool forward) {
    f.last_field = i + 1;
    f.last_key = k;
    if (forward) {
      // Field numbers are i + 1, while next is an index. Completing the second of 4 fields gives
      // last_field 2 and next 2, the third field; completing the fourth gives next 0.
      f.next = i + 1 < n ? i + 1 : 0;
      f.reach = k;
    } else {
      f.next = i;
      f.reach = 0;
    }
    return f.last_field;
  };

  if (f.pass) {
    int i = f.next;
    while (i < n && !editable(f, i)) ++i;
    if (i < n) {
      const FieldSpec& spec = f.layout.fields[static_cast<std::size_t>(i)];
      if (spec.kind == FieldKind::Menu) f.last_choice = f.fields[static_cast<std::size_t>(i)].highlight + 1;
      f.last_field = i + 1;
      f.last_key = 0;
      // next is not wrapped here. After the last field it equals n, and that is how the following
      // accept() finds the pass over.
      f.next = i + 1;
      f.reach = 0;
      return f.last_field;
    }
    // Control goes on into editing, so the call that ends the pass also waits for a key in the
    // window.
    f.pass = false;
    f.next = 0;
    f.reach = 0;
  }

  // The count is tested first because clamp() needs an upper bound no lower than 0.
  int i = n == 0 ? -1 : editable_from(f, std::clamp(f.next, 0, n - 1));
  if (i < 0) {  // nothing to edit: the next key is all there is
    f.last_field = 0;
    f.last_key = next_key(true);
    return 0;
  }
  KeyCode reach = f.reach;
  for (;;) {
    // Going on forward applies even when Esc led here: leaving field 3 by Esc for a Reached field
    // 2 returns 2 with Esc, and next points at field 3 again unless the program selects another.
    if (f.layout.fields[static_cast<std::size_t>(i)].kind == FieldKind::Reached) return finish(i, reach, true);
    FieldEditor editor(*this, runtime_, f, i);
    const Result r = editor.edit(reach);
    switch (r.outcome) {
      case Outcome::Forward:
        f.last_choice = editor.choice();
        return finish(i, r.key, true);
      case Outcome::End: return finish(i, r.key, false);
      case Outcome::Back: {
        const int p = editable_before(f, i);
        if (p < 0) return finish(i, r.key, false);
        i = p;
        // The field moved back to sees the key that led to it, which a Reached or an empty Rows
        // field returns.
        reach = r.key;
        continue;
      }
    }
  }
}

void Keys::select(int field) {
  Frame& f = frame();
  // A number out of range changes nothing, and a completion pass then goes on.
  if (field < 1 || field > static_cast<int>(f.fields.size())) return;
  f.next = field - 1;
  f.reach = f.last_key;
  f.pass = false;
}

void Keys::select_all() {
  Frame& f = frame();
  f.pass = true;
  f.next = 0;
  f.reach = 0;
}

void Keys::display() { display(1, static_cast<int>(frame().fields.size())); }
void Keys::display(int field) { display(field, field); }

void Keys::display(int first, int last) {
  Frame& f = frame();
  Screen& screen = runtime_.screen();
  // After clamping, an empty range simply skips the loop: display(0) becomes 1 to 0.
  first = std::max(first, 1);
  last = std::min(last, static_cast<int>(f.fields.size()));
  for (int i = first - 1; i < last; ++i) {
    const FieldSpec& spec = f.layout.fields[static_cast<std::size_t>(i)];
    FieldState& s = f.fields[static_cast<std::size_t>(i)];
    switch (spec.kind) {
      case FieldKind::Entry:
      case FieldKind::Display:
        // The text is refreshed before drawing, since shown_text() draws from it when the field
        // has no variable.
        s.text = edit_text(spec, s);
        screen.put_text(f, spec.row, spec.column, shown_text(spec, s), screen.attribute(f, spec.colours));
        break;
      case FieldKind::Menu:
        s.highlight = menu_item_matching(spec, s);
        draw_menu(f, spec, s);
        break;
      case FieldKind::Key:
      case FieldKind::Reached:
      // Nothing is drawn for these; the bar of a Rows field appears only when accept() reaches it.
      case FieldKind::Rows: break;
    }
  }
}

void Keys::update() {
  for (int i = 1; i <= static_cast<int>(frame().fields.size()); ++i) update(i);
}

void Keys::update(int field) {
  Frame& f = frame();
  if (field < 1 || field > static_cast<int>(f.fields.size())) return;
  const FieldSpec& spec = f.layout.fields[static_cast<std::size_t>(field - 1)];
  FieldState& s = f.fields[static_cast<std::size_t>(field - 1)];
  if (spec.kind == FieldKind::Entry) {
    // A successful store does not redraw the field; only a refused text is replaced and shown
    // again.
    if (!store(spec, s)) display(field);
  } else if (spec.kind == FieldKind::Menu && !spec.items.empty()) {
    s.variable.set_text(spec.items[static_cast<std::size_t>(std::clamp(s.highlight, 0, static_cast<int>(spec.items.size()) - 1))].text);
  }
}

void Keys::draw_menu(const Frame& f, const FieldSpec& spec, const FieldState& s) {
  Screen& screen = runtime_.screen();
  const Colours normal = spec.colours.value_or(screen.colours(f));
  for (std::size_t i = 0; i < spec.items.size(); ++i) {
    const MenuItem& item = spec.items[i];
    const Colours c = static_cast<int>(i) == s.highlight ? normal.exchanged() : normal;
    screen.put_text(f, item.row, item.column, item.text, Screen::attribute(c));
  }
}

void Keys::draw_bar(const Frame& f, const FieldSpec& spec, int row) {
  Screen& screen = runtime_.screen();
  const Colours area = spec.colours.value_or(screen.colours(f));
  const Colours bar = spec.bar.value_or(area.exchanged());
  // Only attributes change, so the characters in the rows stay. Rows count from 1 here, so row 0
  // draws the area without a bar.
  for (int r = 1; r <= spec.rows; ++r)
    screen.set_attributes(f, spec.row + r - 1, spec.column, spec.picture.width,
                          Screen::attribute(r == row ? bar : area));
}

// --- The keyboard ---------------------------------------------------------------

KeyCode Keys::next_key(bool help) {
  pc::Keyboard& keyboard = runtime_.keyboard();
  for (;;) {
    const auto k = keyboard.read_key();
    if (!k) {  // a poll point: time passes while the operator thinks
      keyboard.release_time_slice();
      continue;
    }
    if (*k == key::CtrlBreak) {
      runtime_.stop_for_ctrl_break();
      continue;
    }
    // F1 is used up before the caller can test it, so alerting it has no effect in accept().
    // Without help it is returned like any other key.
    if (*k == key::F1 && help) {
      // The section of the window whose fields are being accepted.
      const std::string id = frame().layout.help_id;
      runtime_.help().show(id);
      continue;
    }
    return *k;
  }
}

// Goes through peek(), so a CtrlBreak waiting alone is dealt with and not reported as a key.
bool Keys::key_waiting() { return peek().has_value(); }

std::optional<KeyCode> Keys::peek(std::size_t index) {
  pc::Keyboard& keyboard = runtime_.keyboard();
  for (;;) {
    const auto front = keyboard.peek_key();
    if (front && *front == key::CtrlBreak) {
      // Taken out before the stop box is brought; otherwise the next turn of the loop would find
      // the same key again.
      keyboard.read_key();
      runtime_.stop_for_ctrl_break();
      continue;
    }
    return index == 0 ? front : keyboard.peek_key(index);
  }
}

KeyCode Keys::ask() { return next_key(false); }

}  // namespace runtime
