// libFuzzer target for the terminal's key decoder. Each input is what a
// terminal sends: a byte with the top two bits set (C0h and up) that follows
// an 0xFF lets time pass instead (its low six bits in milliseconds), so the
// time-outs of unfinished sequences run too. A second decoder knows one
// sequence of a terminal's own description.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::KeyDecoder plain;
  host::KeyDecoder described({{"\x1b[25~", pc::KeyCode{}}});
  pc::Time now = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && (data[i + 1] & 0xC0) == 0xC0) {
      now += (data[++i] & 0x3F) * pc::kMillisecond;
      plain.idle(now);
      described.idle(now);
      continue;
    }
    const std::string_view byte(reinterpret_cast<const char*>(data + i), 1);
    plain.feed(byte, now);
    described.feed(byte, now);
  }
  now += host::KeyDecoder::kSequenceTimeout;
  plain.idle(now);
  described.idle(now);
  if (plain.pending() || described.pending()) __builtin_trap();  // the time-out ends every sequence
  return 0;
}
