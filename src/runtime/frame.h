#pragma once
// The state of one open window, shared by the screen and the field engine
// (private to the run-time services).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/video_memory.h"
#include "runtime/binding.h"
#include "runtime/keys.h"
#include "runtime/layout.h"

namespace runtime {

struct FieldState {
  Binding variable;
  std::string text;     // Entry/Display: the text being edited, as typed (no padding)
  int highlight = 0;    // Menu: the highlighted item, 0-based
  std::function<int()> filled_rows;  // Rows
};

struct Frame {
  WindowLayout layout;
  // Screen position of row 1, column 1 (0-based) and the size.
  int top = 0;
  int left = 0;
  int rows = pc::kScreenRows;
  int columns = pc::kScreenColumns;

  std::vector<FieldState> fields;

  // What lay under the window, and the cursor as it was.
  std::vector<pc::Cell> saved;
  int saved_cursor_row = 0;
  int saved_cursor_column = 0;
  bool saved_cursor_visible = true;

  // The field engine's place (fields 0-based here).
  int next = 0;         // the field the next accept edits
  KeyCode reach = 0;    // the key that brought the engine to `next`
  bool pass = false;    // a completion pass is under way
  int last_field = 0;   // 1-based, as returned; 0 before the first accept
  KeyCode last_key = 0;
  int last_choice = 0;
};

}  // namespace runtime
