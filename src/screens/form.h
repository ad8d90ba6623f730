#pragma once
// The record form: one record of a keyed file, shown for adding, changing or
// deleting it as ACTION asks (1, 2, 3), with a start field before its fields,
// a write field after them and a delete confirmation. The station's three
// forms are this one engine, each driven by its FormDescription, the
// variables of its fields and a few rules for fields of its own.
//
// ACTION is 0 when the form returns after the write was done (or its failure
// reported in the stop box), unchanged when the operator cancelled.
//
//   Form form(rt, state.ACTION, state.FORM_MESSAGE, description, {...variables...},
//             {.rules = {{field::kDate, [](Form& f, runtime::KeyCode) { ... f.refuse(field::kDate); }}}});
//   form.run();
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/fixed_string.h"
#include "runtime/keyed_file.h"
#include "runtime/layout.h"
#include "runtime/runtime.h"

namespace screens {

struct FormDescription {
  const runtime::WindowLayout& layout;
  runtime::KeyedFile& file;
  std::string_view file_name;  // "LIST": how the stop box names the file
  // The layout's fields the engine itself handles.
  int message_field;
  int start_field;
  int write_field;
  int confirm_field;
  int duplicate_field;  // edited again when a write creates a duplicate key
};

class Form;

// What a form does when one of its own fields is completed (or passed in a
// completion pass, with key 0).
struct FieldRule {
  int field;
  std::function<void(Form&, runtime::KeyCode)> completed;
};

struct FormHooks {
  // True: the request is refused; the form sounds the default tone and
  // returns at once with ACTION unchanged.
  std::function<bool()> refuses{};
  // Display fields shown again with the message line at the top of a pass.
  std::function<void()> refresh{};
  std::vector<FieldRule> rules{};
};

class Form {
 public:
  static constexpr int kMessageColumns = 30;

  // Opens the form's window (closed with this object), fields shown from
  // their variables.
  Form(runtime::Runtime& runtime, std::int16_t& action, runtime::FixedString<kMessageColumns>& message,
       const FormDescription& form, std::vector<runtime::Binding> variables, FormHooks hooks);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  void run();

  // --- For the rules --------------------------------------------------------
  // A beep, and the field is edited again.
  void refuse(int field);
  runtime::Runtime& runtime() { return rt_; }

 private:
  // The write field: true when the form returns.
  bool write();
  void show_message();

  runtime::Runtime& rt_;
  std::int16_t& ACTION;
  runtime::FixedString<kMessageColumns>& FORM_MESSAGE;
  const FormDescription& form_;
  FormHooks hooks_;
  runtime::Window window_;
};

}  // namespace screens
