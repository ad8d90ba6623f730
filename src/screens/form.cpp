#include "screens/form.h"

namespace screens {

namespace key = runtime::key;

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The message that tells what the form will do with the record.
std::string_view message_for(std::int16_t action) {
  switch (action) {
    case 1: return "Record will be Added";
    case 2: return "Record will be Changed";
    case 3: return "Press Enter to Delete";
    default: return {};
  }
}

}  // namespace

Form::Form(runtime::Runtime& runtime, std::int16_t& action, runtime::FixedString<kMessageColumns>& message,
           const FormDescription& form, std::vector<runtime::Binding> variables, FormHooks hooks)
    : rt_(runtime),
      ACTION(action),
      FORM_MESSAGE(message),
      form_(form),
      hooks_(std::move(hooks)),
      window_(runtime, form.layout, std::move(variables)) {}

void Form::run() {
  runtime::Keys& keys = rt_.keys();
  rt_.screen().cursor(false);
  keys.display();
  if (hooks_.refuses && hooks_.refuses()) {
    rt_.beep();
    return;
  }
  for (;;) {
    if (!keys.completing()) show_message();
    keys.alert();
    keys.alert(key::CtrlEnter);
    keys.alert(key::CtrlEsc);
    keys.accept();
    const runtime::KeyCode k = keys.key();
    const int field = keys.field();
    if (k == key::CtrlEsc) return;
    if (const std::string_view m = message_for(ACTION); !m.empty()) FORM_MESSAGE = m;
    // At the delete confirmation Ctrl-Enter confirms (a completion pass
    // would only come back to it).
    if (k == key::CtrlEnter && field != form_.confirm_field) {
      keys.update();
      keys.select(field);
      keys.select_all();
      continue;
    }
    if (field == form_.start_field) {
      if (k == key::Esc) return;
      if (ACTION == 3) keys.select(form_.confirm_field);
    } else if (field == form_.write_field) {
      if (write()) return;
    } else if (field == form_.confirm_field) {
      // Confirmed: the write field's work, done here (selected, the write
      // field would be reached with this key, and Ctrl-Enter there would
      // start a completion pass back to this confirmation).
      if (k == key::Enter || k == key::CtrlEnter) {
        if (write()) return;
      } else if (k == key::Esc || k == key::Up) {
        return;  // back past the start field: cancelled
      } else {
        rt_.beep();
        keys.select(form_.confirm_field);
      }
    } else {
      for (const FieldRule& rule : hooks_.rules)
        if (rule.field == field) rule.completed(*this, k);
    }
  }
}

void Form::refuse(int field) {
  rt_.beep();
  rt_.keys().select(field);
}

void Form::show_message() {
  FORM_MESSAGE = runtime::centre(trimmed(FORM_MESSAGE.view()), kMessageColumns);
  if (hooks_.refresh) hooks_.refresh();
  rt_.keys().display(form_.message_field);
}

bool Form::write() {
  runtime::KeyedFile& file = form_.file;
  std::string doing;
  switch (ACTION) {
    case 1:
      file.add();
      doing = "Adding to ";
      break;
    case 2:
      file.put();
      doing = "Changing ";
      break;
    case 3:
      file.remove();
      doing = "Deleting from ";
      break;
    default: return true;
  }
  runtime::ErrorState& error = rt_.error();
  if (error.code() == runtime::error::kDuplicateKey) {
    FORM_MESSAGE = error.text();
    rt_.keys().select(form_.duplicate_field);
    return false;
  }
  // Any other failure is reported; going on from the stop box counts as done.
  if (!error.ok()) rt_.stop("Error: " + error.text() + " " + doing + std::string(form_.file_name));
  ACTION = 0;
  return true;
}

}  // namespace screens
