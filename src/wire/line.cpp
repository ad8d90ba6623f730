/*
 * Reads blocks and text lines from the port byte by byte, and shows traces on the status line.
 * Between bytes both readers ask whether the hold has run out; hold() sets its limit and starts
 * its count, and progress() restarts it. Arriving bytes do not restart it by themselves.
 */
#include "wire/line.h"

#include <algorithm>
#include <string>

#include "runtime/fixed_string.h"
#include "wire/wire_format.h"

namespace wire {

namespace {
// BUFFERSTATUS: no byte came within the port time-out.
constexpr std::int32_t kTimedOut = 1;
}  // namespace

void Line::RBLOCK(std::span<char> buffer, std::int16_t maximum) {
  comm::Comm& comm = state_.COMM;
  comm.BUFFERSTATUS(state_.COM_PORT);  // clears a time-out flag left by earlier reads
  std::size_t count = 0;
  while (static_cast<int>(count) < maximum) {
    // Checked before the read, so a maximum above the work buffer's size cannot run past its end.
    if (count == kWorkBufferSize || held_too_long()) break;
    comm.RECVBLOCK(std::span<char>(work_).subspan(count, 1), 1);
    if (comm.BUFFERSTATUS(state_.COM_PORT) & kTimedOut) break;  // that byte never came
    ++count;
  }
  bytes_taken_ += count;
  const std::size_t copied = std::min(count, buffer.size());
  std::copy_n(work_.begin(), copied, buffer.begin());
  // A short read leaves blanks behind the data; bytes beyond the caller's buffer are dropped,
  // though counted as taken.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(copied), buffer.end(), ' ');
}

void Line::RLINE(std::span<char> line, std::int16_t seconds) {
  runtime::Runtime& rt = state_.rt;
  std::array<char, kLineLength> text;
  text.fill(' ');
  std::size_t count = 0;
  const std::int32_t limit = seconds * 100;
  std::int32_t start = rt.clock();
  for (;;) {
    const std::int32_t now = rt.clock();
    // With start 50 before midnight and now 30 after it, start becomes -50 and the difference 80.
    if (now < start) start -= runtime::kHundredthsPerDay;  // midnight has passed
    if (now - start > limit || held_too_long()) break;
    char c = kNothingRead;
    state_.COMM.RECVBLOCK(std::span<char>(&c, 1), 1);
    if (c != kNothingRead) ++bytes_taken_;  // an FEh that came cannot be told from nothing
    if (c == CR) break;
    // A line feed is skipped without restarting the limit.
    if (c == LF || c == kNothingRead) continue;
    text[count++] = c;
    start = rt.clock();  // the limit counts from the last character stored
    if (count == kLineLength) break;
  }
  runtime::assign_padded(line, std::string_view(text.data(), text.size()));
}

void Line::hold(std::int32_t limit) {
  // A negative limit becomes 0, which held_too_long() takes as no limit.
  hold_limit_ = std::max<std::int32_t>(limit, 0);
  hold_since_ = state_.rt.clock();
}

void Line::progress() { hold_since_ = state_.rt.clock(); }

bool Line::held_too_long() const {
  if (hold_limit_ == 0) return false;
  const std::int32_t now = state_.rt.clock();
  std::int32_t since = hold_since_;
  if (now < since) since -= runtime::kHundredthsPerDay;  // midnight has passed
  return now - since > hold_limit_;
}

void Line::SREC(std::string_view message, char code) {
  runtime::Screen& screen = state_.rt.screen();
  const std::string_view text = runtime::clip(message.substr(0, kTraceLength));
  // A text 20 short of the full length starts at column 10; one that fills it would give 0, hence
  // the max.
  const int column = std::max(1, static_cast<int>(kTraceLength - text.size()) / 2);
  screen.blank_on_screen(kStatusRow, 2, 1, static_cast<int>(kTraceLength));
  screen.show_on_screen(kStatusRow, column, std::string{code, ':'} + std::string(text));
  state_.observer().trace(code, text);
}

}  // namespace wire
