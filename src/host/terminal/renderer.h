#pragma once
// Video memory to the terminal through ncursesw. Needs a curses screen that
// the caller has set up (see host::Terminal) in a UTF-8 locale.
//
// Only cells that changed since the last draw are written. CP437 is shown as
// Unicode; the 16 foreground colours are the terminal's bright colours where
// it has 16, else the 8 dark ones in bold; blink is the terminal's blink. The
// cursor is shown, hidden and placed as the program asks. A terminal smaller
// than 80x25 shows a message instead of the screen; when it grows again the
// screen is drawn anew.
#include <array>
#include <cstdint>

#include "pc/video_memory.h"

namespace host {

class Renderer {
 public:
  explicit Renderer(const pc::VideoMemory& video);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Brings the terminal up to video memory; cheap when nothing changed.
  void draw();
  // The terminal changed size (SIGWINCH): takes the new size and draws
  // everything at the next draw().
  void resize();
  // The terminal is smaller than the screen: the message shows instead.
  bool too_small() const { return too_small_; }

  static constexpr const char* kTooSmallMessage = "Terminal too small: KESTREL needs 80x25";

 private:
  void draw_cell(int row, int column, pc::Cell cell);
  void draw_too_small();
  int attributes_of(std::uint8_t attribute) const;

  const pc::VideoMemory& video_;
  std::array<pc::Cell, pc::kScreenRows * pc::kScreenColumns> shown_{};
  std::uint64_t shown_generation_ = 0;
  bool full_redraw_ = true;
  bool too_small_ = false;
  bool sixteen_colours_ = false;
  bool colours_ = false;
};

}  // namespace host
