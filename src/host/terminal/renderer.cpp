#include "host/terminal/renderer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

// curses last: its macros (move, clear, erase, ...) must not meet our headers.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "pc/cp437.h"

namespace host {

namespace {

// PC colour number (0-7) to curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colour pair of a PC foreground (0-15 or 0-7) and background (0-7). The XOR
// makes light grey on black pair 0, the pair curses reserves for the default
// (white on black), so every combination fits 8 x 16 pairs.
short pair_number(int foreground, int background, int foregrounds) {
  return static_cast<short>(background * foregrounds + (foreground ^ 7));
}

}  // namespace

Renderer::Renderer(const pc::VideoMemory& video) : video_(video) {
  colours_ = has_colors();
  if (colours_) {
    start_color();
    sixteen_colours_ = COLORS >= 16 && COLOR_PAIRS >= 8 * 16;
    const int foregrounds = sixteen_colours_ ? 16 : 8;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < foregrounds; ++fg) {
        const short pair = pair_number(fg, bg, foregrounds);
        if (pair == 0 || pair >= COLOR_PAIRS) continue;
        const short curses_fg = static_cast<short>(kCursesColour[fg & 7] + (fg >= 8 ? 8 : 0));
        init_pair(pair, curses_fg, kCursesColour[bg]);
      }
  }
  too_small_ = LINES < pc::kScreenRows || COLS < pc::kScreenColumns;
}

int Renderer::attributes_of(std::uint8_t attribute) const {
  const int fg = pc::Attribute::foreground(attribute);
  const int bg = pc::Attribute::background(attribute);
  int attrs = pc::Attribute::blink(attribute) ? A_BLINK : A_NORMAL;
  if (!colours_) return attrs | (fg >= 8 ? A_BOLD : 0) | (bg != 0 ? A_REVERSE : 0);
  if (sixteen_colours_) return attrs | static_cast<int>(COLOR_PAIR(pair_number(fg, bg, 16)));
  return attrs | static_cast<int>(COLOR_PAIR(pair_number(fg & 7, bg, 8))) | (fg >= 8 ? A_BOLD : 0);
}

void Renderer::draw_cell(int row, int column, pc::Cell cell) {
  const wchar_t text[2] = {static_cast<wchar_t>(pc::cp437::to_unicode(cell.character)), L'\0'};
  const int attrs = attributes_of(cell.attribute);
  cchar_t cc;
  setcchar(&cc, text, static_cast<attr_t>(attrs & ~A_COLOR), static_cast<short>(PAIR_NUMBER(attrs)), nullptr);
  // Writing the bottom-right cell reports an error (the cursor cannot move
  // past it) but puts the character there all the same.
  mvadd_wch(row, column, &cc);
}

void Renderer::draw_too_small() {
  erase();
  attrset(A_NORMAL);
  const int length = static_cast<int>(std::strlen(kTooSmallMessage));
  const int column = COLS > length ? (COLS - length) / 2 : 0;
  mvaddnstr(LINES / 2, column, kTooSmallMessage, COLS);
  curs_set(0);
  refresh();
}

void Renderer::resize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) resizeterm(ws.ws_row, ws.ws_col);
  too_small_ = LINES < pc::kScreenRows || COLS < pc::kScreenColumns;
  full_redraw_ = true;
}

void Renderer::draw() {
  if (!full_redraw_ && video_.generation() == shown_generation_) return;
  shown_generation_ = video_.generation();
  if (too_small_) {
    if (full_redraw_) draw_too_small();
    full_redraw_ = false;
    return;
  }
  if (full_redraw_) clear();  // the terminal may hold anything: start from blank
  for (int row = 0; row < pc::kScreenRows; ++row)
    for (int column = 0; column < pc::kScreenColumns; ++column) {
      const pc::Cell cell = video_.at(row, column);
      pc::Cell& shown = shown_[static_cast<std::size_t>(row * pc::kScreenColumns + column)];
      if (full_redraw_ || cell != shown) {
        draw_cell(row, column, cell);
        shown = cell;
      }
    }
  full_redraw_ = false;
  const int row = video_.cursor_row();
  const int column = video_.cursor_column();
  const bool visible = video_.cursor_visible() && row >= 0 && row < pc::kScreenRows && column >= 0 &&
                       column < pc::kScreenColumns;
  curs_set(visible ? 1 : 0);
  if (visible) move(row, column);
  refresh();
}

}  // namespace host
