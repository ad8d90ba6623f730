// The terminal demo: boxes, the 16 x 8 colours with and without blink, all
// 256 CP437 glyphs, and the name of every key that arrives. W works for 3
// seconds without a poll point under a text that says so (as a long file
// open would). Ctrl-C and then Esc quits. Not the product: it shows (and its
// test proves) that the renderer and the key decoder work end to end in a
// real terminal.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "host/host.h"
#include "pc/calendar.h"
#include "pc/machine.h"

namespace {

using pc::Attribute;

constexpr std::uint8_t kText = Attribute::make(pc::kLightGrey, pc::kBlack);
constexpr std::uint8_t kTitle = Attribute::make(pc::kYellow, pc::kBlue);
constexpr std::uint8_t kFrame = Attribute::make(pc::kWhite, pc::kBlack);

// Box-drawing codes: corners top-left, top-right, bottom-left, bottom-right,
// then horizontal and vertical.
struct BoxStyle {
  std::uint8_t tl, tr, bl, br, h, v;
};
constexpr BoxStyle kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA};
constexpr BoxStyle kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3};

constexpr int kGlyphTop = 1, kGlyphLeft = 1;    // 8 rows of 32 glyphs
constexpr int kColourTop = 1, kColourLeft = 38;  // 8 backgrounds x 16 foregrounds, plain then blinking
constexpr int kKeyRow = 12;
constexpr int kClockRow = 14;
constexpr int kWorkRow = 18;

class Demo {
 public:
  explicit Demo(pc::Machine& m) : m_(m), video_(m.video()) {}

  void run() {
    draw();
    bool break_pressed = false;
    std::int32_t shown_second = -1;
    for (;;) {
      const std::int32_t now = m_.clock();
      if ((now - 1) / 100 != shown_second) {
        shown_second = (now - 1) / 100;
        show_clock(now);
      }
      const auto key = m_.read_key();
      if (!key) continue;
      if (break_pressed && *key == pc::key::Esc) return;
      break_pressed = *key == pc::key::CtrlBreak;
      show_key(*key);
      if (*key == 'W') work();
    }
  }

 private:
  void text(int row, int column, const std::string& s, std::uint8_t attribute = kText) {
    for (std::size_t i = 0; i < s.size(); ++i)
      video_.put(row, column + static_cast<int>(i), pc::Cell{static_cast<std::uint8_t>(s[i]), attribute});
  }

  void box(int top, int left, int bottom, int right, const BoxStyle& s, const std::string& title) {
    auto put = [&](int r, int c, std::uint8_t ch) { video_.put(r, c, pc::Cell{ch, kFrame}); };
    for (int c = left + 1; c < right; ++c) {
      put(top, c, s.h);
      put(bottom, c, s.h);
    }
    for (int r = top + 1; r < bottom; ++r) {
      put(r, left, s.v);
      put(r, right, s.v);
    }
    put(top, left, s.tl);
    put(top, right, s.tr);
    put(bottom, left, s.bl);
    put(bottom, right, s.br);
    text(top, left + 2, " " + title + " ", kTitle);
  }

  void draw() {
    box(kGlyphTop - 1, kGlyphLeft - 1, kGlyphTop + 8, kGlyphLeft + 32, kDouble, "CP437");
    for (int code = 0; code < 256; ++code)
      video_.put(kGlyphTop + code / 32, kGlyphLeft + code % 32, pc::Cell{static_cast<std::uint8_t>(code), kText});

    box(kColourTop - 1, kColourLeft - 1, kColourTop + 8, kColourLeft + 32, kSingle, "Colours");
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg) {
        const auto letter = static_cast<std::uint8_t>(fg < 10 ? '0' + fg : 'A' + fg - 10);
        video_.put(kColourTop + bg, kColourLeft + fg, pc::Cell{letter, Attribute::make(fg, bg)});
        video_.put(kColourTop + bg, kColourLeft + 16 + fg, pc::Cell{letter, Attribute::make(fg, bg, true)});
      }

    text(kKeyRow - 1, 1, "Press keys; their names show below.");
    text(kKeyRow, 1, "No key yet");
    text(kClockRow + 2, 1, "Ctrl-C, then Esc: quit", Attribute::make(pc::kLightCyan, pc::kBlack));
    text(24, 0, std::string(80, ' '), Attribute::make(pc::kBlack, pc::kLightGrey));
    text(24, 1, "KESTREL terminal demo", Attribute::make(pc::kBlack, pc::kLightGrey));
  }

  void show_key(pc::KeyCode key) {
    ++keys_;
    const std::string line = "Key " + std::to_string(keys_) + ": " + pc::key_name(key);
    text(kKeyRow, 1, line + std::string(40 - line.size(), ' '));
    video_.set_cursor(kKeyRow, 1 + static_cast<int>(line.size()));
  }

  // Not one poll point: only the host's own refresh can show the first text.
  void work() {
    text(kWorkRow, 1, "Working without a poll point");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    text(kWorkRow, 1, "Work done                   ");
  }

  void show_clock(std::int32_t time_of_day) {
    const pc::CivilDate d = pc::civil_date(m_.today());
    const pc::CivilTime t = pc::civil_time(time_of_day);
    char buf[64];
    std::snprintf(buf, sizeof buf, "Machine time %04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, t.hour,
                  t.minute, t.second);
    text(kClockRow, 1, buf);
  }

  pc::Machine& m_;
  pc::VideoMemory& video_;
  int keys_ = 0;
};

}  // namespace

int main() {
  pc::Machine machine;
  host::Host host(machine);
  return host.run([](pc::Machine& m) { Demo(m).run(); });
}
