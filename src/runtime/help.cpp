/*
 * Finds one section of a text file by its id and lets the operator scroll through it in a window.
 * A request runs from show() through locate() and section(), which locates the file again and
 * reads it whole through contents(). Nothing read is kept between requests, so a changed file
 * shows at the next one. Until name_file() has given a name, nothing can be found. Each failed
 * step gives nullopt, which show() turns into a short message.
 */
#include "runtime/help.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

#include "runtime/byte_file.h"
#include "runtime/runtime.h"

namespace runtime {
namespace {

constexpr int kHelpRows = 22;
constexpr int kHelpColumns = 80;
// The border takes the top and bottom rows, which leaves 20 for text; across, two columns stay
// free at each side, so text starts at row 2, column 3 and is 76 wide.
constexpr int kTextRows = kHelpRows - 2;
constexpr int kTextColumns = kHelpColumns - 4;

bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // toupper is undefined for negative values, which a plain char above 7Fh can be, hence
           // the casts.
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::string expand_tabs(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '\t') {
      // A tab gives at least one blank and then fills up to the next multiple of 8: "ab" and a tab
      // end at 8, a tab already at 8 goes on to 16.
      do out.push_back(' ');
      while (out.size() % 8 != 0);
    } else if (c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// "[ID]" on a line of its own starts the section ID.
std::optional<std::string_view> section_header(std::string_view line) {
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  // At least one character must stand between the brackets, so "[]" is ordinary text and an empty
  // id matches no section.
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return line.substr(1, line.size() - 2);
}

}  // namespace

// The whole file, read as a byte file (so one that is no regular file by now,
// a FIFO put in its place, is refused rather than waited on).
std::optional<std::string> Help::contents(const std::filesystem::path& path) const {
  ErrorState errors;
  ByteFile file(errors, runtime_.directory());
  std::error_code ec;
  file.open(std::filesystem::absolute(path, ec));  // as located: not again against the station directory
  if (!errors.ok()) return std::nullopt;
  std::string text;
  std::array<std::byte, 4096> buffer{};
  for (;;) {
    // Positions count from 1: the first block is read at 1, the next after 4096 bytes at 4097. The
    // bytes are appended before the code is looked at, so a block that comes with an error code
    // still counts.
    const std::size_t n = file.read(static_cast<std::int64_t>(text.size()) + 1, buffer);
    if (n > 0) text.append(reinterpret_cast<const char*>(buffer.data()), n);
    if (errors.code() == error::kRecordNotAvailable) return text;  // read past the end
    if (!errors.ok()) return std::nullopt;
  }
}

Help::Help(Runtime& runtime, std::vector<std::filesystem::path> install_directories)
    : runtime_(runtime), install_directories_(std::move(install_directories)) {}

// The help file is one of the station's own files at every place it is looked
// for: one received into the station's directory would be shown in place of
// the installed one.
void Help::name_file(std::string name) {
  name_ = std::move(name);
  runtime_.own_files().add(name_);
  // Joining a directory with an absolute name gives just that name, so the directories would add
  // nothing new.
  if (!std::filesystem::path(name_).is_absolute())
    for (const auto& dir : install_directories_) runtime_.own_files().add(dir / name_);
}

std::optional<std::filesystem::path> Help::locate() const {
  if (name_.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path here = runtime_.directory().resolve(name_);
  if (std::filesystem::is_regular_file(here, ec)) return here;
  const std::filesystem::path name(name_);
  if (name.is_absolute()) return std::nullopt;
  for (const auto& dir : install_directories_) {
    const auto p = dir / name;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Help::section(std::string_view id) const {
  const auto path = locate();
  if (!path) return std::nullopt;
  const auto text = contents(*path);
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::vector<std::string> lines;
  bool inside = false;
  std::string line;
  while (std::getline(in, line)) {
    line = expand_tabs(line);
    if (const auto header = section_header(line)) {
      // Any header ends the section, even one repeating the id, so the first of two sections with
      // the same id is the one shown.
      if (inside) break;
      inside = same_id(*header, id);
      continue;
    }
    if (inside) lines.push_back(line);
  }
  // Still inside at the end of the file means the last section matched. A section that exists but
  // holds only blank lines comes back as an empty list, not as nullopt.
  if (!inside) return std::nullopt;
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  while (!lines.empty() && lines.front().find_first_not_of(' ') == std::string::npos) lines.erase(lines.begin());
  return lines;
}

void Help::show(std::string_view id) {
  if (!locate()) {
    message(name_.empty() ? "No help file named" : "Help file " + name_ + " not found");
    return;
  }
  const auto lines = section(id);
  if (!lines) {
    message("No help for " + (id.empty() ? std::string("this screen") : std::string(id)));
    return;
  }
  const WindowLayout layout{
      .rows = kHelpRows,
      .columns = kHelpColumns,
      .colours = {kBlack, kLightGrey},
      .border = true,
      .texts = {{1, kCentre, " Help "}, {kHelpRows, kCentre, " Up Down PgUp PgDn to scroll, Esc to leave "}},
  };
  Window window(runtime_, layout);
  Screen& screen = runtime_.screen();
  screen.cursor(false);
  const int count = static_cast<int>(lines->size());
  // The last full page ends the scrolling: 50 lines give 30, and 12 lines give 0, so a short
  // section does not move.
  const int last_top = std::max(0, count - kTextRows);
  int top = 0;
  for (;;) {
    for (int r = 0; r < kTextRows; ++r) {
      const int i = top + r;
      // As top never passes last_top, only a section shorter than the window has rows beyond its
      // end; they are shown blank.
      const std::string text = i < count ? (*lines)[static_cast<std::size_t>(i)] : std::string();
      screen.show(r + 2, 3, text, Picture::string(kTextColumns));
    }
    switch (runtime_.keys().next_key(false)) {
      case key::Esc: return;
      case key::Up: top = std::max(0, top - 1); break;
      case key::Down: top = std::min(last_top, top + 1); break;
      case key::PgUp: top = std::max(0, top - kTextRows); break;
      case key::PgDn: top = std::min(last_top, top + kTextRows); break;
      case key::Home: top = 0; break;
      case key::End: top = last_top; break;
      default: break;
    }
  }
}

void Help::message(std::string_view text) {
  const std::string prompt = "Press Esc";
  // "No help file named" has 18 characters and gives a width of 24; a shorter text still leaves
  // room for the prompt. From 75 characters on, the limit of 80 below cuts into the six spare
  // columns.
  const int width = static_cast<int>(std::max(text.size(), prompt.size())) + 6;
  const WindowLayout layout{
      .rows = 5,
      .columns = std::min(width, 80),
      .colours = {kBlack, kLightGrey},
      .border = true,
      .texts = {{2, kCentre, std::string(text)}, {4, kCentre, prompt}},
  };
  Window window(runtime_, layout);
  runtime_.screen().cursor(false);
  for (;;) {
    const KeyCode k = runtime_.keys().next_key(false);
    if (k == key::Esc || k == key::Enter) return;
  }
}

}  // namespace runtime
