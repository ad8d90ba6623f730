/*
 * Draws text-mode windows into the machine's video memory, cell by cell. A Window works out its
 * place on the screen, saves the cells and cursor it is about to cover, pushes its frame on the
 * Screen's stack and has it drawn; its destructor puts the saved cells back and takes the frame
 * off. The drawing operations take the frame on top of the stack, turn its 1-based rows and
 * columns into screen positions and cut what falls outside. Colours come from the frame's layout
 * unless a current colour is set.
 */
#include "runtime/screen.h"

#include <algorithm>

#include "pc/video_memory.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

namespace runtime {
namespace {

// CP437 double-line drawing characters.
constexpr char kTopLeft = '\xC9';
constexpr char kTopRight = '\xBB';
constexpr char kBottomLeft = '\xC8';
constexpr char kBottomRight = '\xBC';
constexpr char kHorizontal = '\xCD';
constexpr char kVertical = '\xBA';
constexpr char kTeeLeft = '\xCC';   // a separator meeting the left border
constexpr char kTeeRight = '\xB9';  // ... and the right one

// Foreground holds colour and blink in one number: 20 gives colour 4 (20 & 0x0F) and blinks.
std::uint8_t attribute_of(const Colours& c) {
  return pc::Attribute::make(c.foreground & 0x0F, c.background & 0x07, c.foreground >= kBlink);
}

}  // namespace

Screen::Screen(Runtime& runtime) : runtime_(runtime), base_(std::make_unique<Frame>()) {
  // The base frame goes in first and stays, so top() has a frame to return even with no window
  // open.
  stack_.push_back(base_.get());
}

// Defined here, where Frame is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
Screen::~Screen() = default;


Frame& Screen::top() { return *stack_.back(); }
const Frame& Screen::top() const { return *stack_.back(); }

// The stack only borrows the frame; the Window owns it and must pop it before freeing it.
void Screen::push(Frame& frame) { stack_.push_back(&frame); }

void Screen::pop(Frame& frame) {
  // Windows close in reverse order; should one close out of turn it is still
  // taken off the stack, wherever it is.
  auto it = std::find(stack_.begin() + 1, stack_.end(), &frame);
  // The search starts after the first entry, so the base frame can't be removed; a frame that
  // isn't on the stack changes nothing.
  if (it != stack_.end()) stack_.erase(it);
}

Colours Screen::colours(const Frame& frame) const { return colour_.value_or(frame.layout.colours); }

std::uint8_t Screen::attribute(const Frame& frame) const { return attribute_of(colours(frame)); }

// Colours of the item's own win even over the current colour set by set_colour().
std::uint8_t Screen::attribute(const Frame& frame, const std::optional<Colours>& own) const {
  return own ? attribute_of(*own) : attribute(frame);
}

std::uint8_t Screen::attribute(const Colours& colours) { return attribute_of(colours); }

// Characters left of column 1 are skipped, not shifted: "ABCD" at column -1 puts C in column 1 and
// D in column 2.
void Screen::put_text(const Frame& frame, int row, int column, std::string_view text, std::uint8_t attr) {
  if (row < 1 || row > frame.rows) return;
  auto& video = runtime_.video();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int c = column + static_cast<int>(i);
    if (c < 1) continue;
    if (c > frame.columns) break;
    // frame.top and frame.left count from 0, row and c from 1: with top 5, row 3 lands on video
    // row 7.
    video.put(frame.top + row - 1, frame.left + c - 1, pc::Cell{static_cast<std::uint8_t>(text[i]), attr});
  }
}

// The area is first cut to the frame: row 0 with 3 rows becomes rows 1 to 2. An area wholly
// outside leaves r0 above r1, and the loops do nothing.
void Screen::fill(const Frame& frame, int row, int column, int rows, int columns, std::uint8_t attr) {
  const int r0 = std::max(row, 1), r1 = std::min(row + rows - 1, frame.rows);
  const int c0 = std::max(column, 1), c1 = std::min(column + columns - 1, frame.columns);
  auto& video = runtime_.video();
  for (int r = r0; r <= r1; ++r)
    for (int c = c0; c <= c1; ++c) video.put(frame.top + r - 1, frame.left + c - 1, pc::Cell{' ', attr});
}

// Recolours cells in place: each cell is read back first so that its character survives.
void Screen::set_attributes(const Frame& frame, int row, int column, int columns, std::uint8_t attr) {
  if (row < 1 || row > frame.rows) return;
  auto& video = runtime_.video();
  const int c0 = std::max(column, 1), c1 = std::min(column + columns - 1, frame.columns);
  for (int c = c0; c <= c1; ++c) {
    pc::Cell cell = video.at(frame.top + row - 1, frame.left + c - 1);
    cell.attribute = attr;
    video.put(frame.top + row - 1, frame.left + c - 1, cell);
  }
}

void Screen::draw_box(const Frame& frame, int row, int column, int rows, int columns, std::uint8_t attr) {
  // A box needs two corners each way; a smaller width would also make columns - 2 negative, and so
  // a huge string length below.
  if (rows < 2 || columns < 2) return;
  const int bottom = row + rows - 1, right = column + columns - 1;
  const std::string line(static_cast<std::size_t>(columns - 2), kHorizontal);
  put_text(frame, row, column, std::string(1, kTopLeft) + line + kTopRight, attr);
  put_text(frame, bottom, column, std::string(1, kBottomLeft) + line + kBottomRight, attr);
  for (int r = row + 1; r < bottom; ++r) {
    // kVertical is a single char without a terminating NUL, hence the view with an explicit length
    // of 1.
    put_text(frame, r, column, std::string_view(&kVertical, 1), attr);
    put_text(frame, r, right, std::string_view(&kVertical, 1), attr);
  }
}

void Screen::draw_layout(const Frame& frame) {
  const WindowLayout& l = frame.layout;
  const std::uint8_t attr = attribute(frame);
  // The order matters, as later items overwrite earlier ones: the fill clears everything,
  // separators replace the border's side cells with tees, and texts go on top.
  fill(frame, 1, 1, frame.rows, frame.columns, attr);
  if (l.border) draw_box(frame, 1, 1, frame.rows, frame.columns, attr);
  for (int row : l.separators) {
    std::string line(static_cast<std::size_t>(frame.columns), kHorizontal);
    if (l.border) {
      line.front() = kTeeLeft;
      line.back() = kTeeRight;
    }
    put_text(frame, row, 1, line, attr);
  }
  for (const Box& b : l.boxes) draw_box(frame, b.row, b.column, b.rows, b.columns, attr);
  for (const Text& t : l.texts) {
    // In 50 columns a text of 29 characters starts at (50 - 29) / 2 + 1 = 11. A text wider than
    // the frame gets a start below 1 and is cut at both ends.
    const int column = t.column == kCentre ? (frame.columns - static_cast<int>(t.text.size())) / 2 + 1 : t.column;
    put_text(frame, t.row, column, t.text, attribute(frame, t.colours));
  }
}

// --- The operations -----------------------------------------------------------

void Screen::show(int row, int column, TextRef text) { put_text(top(), row, column, text.view(), attribute(top())); }

void Screen::show(int row, int column, TextRef text, Picture picture) {
  // TextRef keeps only a view; the formatted temporary lives until this statement ends, which
  // covers the drawing.
  show(row, column, TextRef(format(text.view(), picture)));
}

void Screen::show(int row, int column, std::int64_t value, Picture picture) {
  show(row, column, TextRef(format(value, picture)));
}

void Screen::blank() { fill(top(), 1, 1, top().rows, top().columns, attribute(top())); }

void Screen::blank(int row, int column, int rows, int columns) {
  fill(top(), row, column, rows, columns, attribute(top()));
}

void Screen::show_on_screen(int row, int column, TextRef text) {
  put_text(*base_, row, column, text.view(), attribute(top()));
}

void Screen::blank_on_screen(int row, int column, int rows, int columns) {
  fill(*base_, row, column, rows, columns, attribute(top()));
}

void Screen::scroll(int row, int column, int rows, int columns, int count) {
  const Frame& f = top();
  const int r0 = std::max(row, 1), r1 = std::min(row + rows - 1, f.rows);
  const int c0 = std::max(column, 1), c1 = std::min(column + columns - 1, f.columns);
  if (r0 > r1 || c0 > c1 || count == 0) return;
  // Clamped before std::abs, which is undefined for the smallest int.
  count = std::clamp(count, -pc::kScreenRows, pc::kScreenRows);
  const int height = r1 - r0 + 1;
  auto& video = runtime_.video();
  auto copy_row = [&](int from, int to) {
    for (int c = c0; c <= c1; ++c)
      video.put(f.top + to - 1, f.left + c - 1, video.at(f.top + from - 1, f.left + c - 1));
  };
  // With n equal to the height no row is left to copy, and the fill blanks the whole area.
  const int n = std::min(std::abs(count), height);
  if (count > 0) {
    // Copies from the top down so that each row is read before it is overwritten: rows 1 to 5 by 2
    // copies 3 to 1, 4 to 2, 5 to 3, then blanks 4 and 5. Scrolling down needs the opposite order.
    for (int r = r0; r + n <= r1; ++r) copy_row(r + n, r);
    fill(f, r1 - n + 1, c0, n, c1 - c0 + 1, attribute(f));
  } else {
    for (int r = r1; r - n >= r0; --r) copy_row(r - n, r);
    fill(f, r0, c0, n, c1 - c0 + 1, attribute(f));
  }
}

void Screen::set_colour(int foreground, int background) {
  // Clamped because attribute_of masks the bits: a foreground of 40 becomes 31 here, where the
  // mask alone would turn it into colour 8.
  colour_ = Colours{std::clamp(foreground, 0, 31), std::clamp(background, 0, 7)};
}

void Screen::set_colour() { colour_.reset(); }

void Screen::cursor(bool visible) { runtime_.video().set_cursor_visible(visible); }

void Screen::set_cursor(int row, int column) {
  const Frame& f = top();
  runtime_.video().set_cursor(f.top + row - 1, f.left + column - 1);
}

int Screen::rows() const { return top().rows; }
int Screen::columns() const { return top().columns; }
const std::string& Screen::help_id() const { return top().layout.help_id; }

// --- Windows --------------------------------------------------------------------

Window::Window(Runtime& runtime, const WindowLayout& layout, std::vector<Binding> bindings)
    : runtime_(runtime), frame_(std::make_unique<Frame>()) {
  Frame& f = *frame_;
  // The frame keeps its own copy, so the caller's layout may go away while the window is open.
  f.layout = layout;
  // Size is settled before position, so that the upper limits below can't be negative. A window of
  // 15 rows asked for at row 20 gets top 10, not 19, and fills screen rows 11 to 25.
  f.rows = std::clamp(layout.rows, 1, pc::kScreenRows);
  f.columns = std::clamp(layout.columns, 1, pc::kScreenColumns);
  f.top = layout.row == kCentre ? (pc::kScreenRows - f.rows) / 2 : std::clamp(layout.row - 1, 0, pc::kScreenRows - f.rows);
  f.left = layout.column == kCentre ? (pc::kScreenColumns - f.columns) / 2
                                    : std::clamp(layout.column - 1, 0, pc::kScreenColumns - f.columns);
  f.fields.resize(layout.fields.size());
  // Surplus bindings are ignored.
  for (std::size_t i = 0; i < bindings.size() && i < f.fields.size(); ++i) f.fields[i].variable = bindings[i];

  auto& video = runtime.video();
  // Must run before anything is drawn. Cells are kept row by row, the order in which the
  // destructor reads them back.
  f.saved.reserve(static_cast<std::size_t>(f.rows * f.columns));
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.columns; ++c) f.saved.push_back(video.at(f.top + r, f.left + c));
  f.saved_cursor_row = video.cursor_row();
  f.saved_cursor_column = video.cursor_column();
  f.saved_cursor_visible = video.cursor_visible();

  Screen& screen = runtime.screen();
  screen.push(f);
  screen.draw_layout(f);
  // Comes last: draw_layout blanks the window and would wipe out field contents shown earlier.
  runtime.keys().display();
}

// The saved cells show the screen as it was at opening, so windows opened later must have closed
// already, or their area would be overwritten.
Window::~Window() {
  Frame& f = *frame_;
  auto& video = runtime_.video();
  std::size_t i = 0;
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.columns; ++c) video.put(f.top + r, f.left + c, f.saved[i++]);
  video.set_cursor(f.saved_cursor_row, f.saved_cursor_column);
  video.set_cursor_visible(f.saved_cursor_visible);
  runtime_.screen().pop(f);
}

void Window::bind(int field, Binding variable) {
  // A field number outside 1 to the number of fields is ignored without a report.
  if (field < 1 || field > static_cast<int>(frame_->fields.size())) return;
  frame_->fields[static_cast<std::size_t>(field - 1)].variable = variable;
}

void Window::bind_rows(int field, Binding current_row, std::function<int()> filled_rows) {
  if (field < 1 || field > static_cast<int>(frame_->fields.size())) return;
  FieldState& s = frame_->fields[static_cast<std::size_t>(field - 1)];
  s.variable = current_row;
  // The function is kept with the frame, so what it captures must live as long as the window.
  s.filled_rows = std::move(filled_rows);
}

}  // namespace runtime
