#pragma once
// What the run-time services of a program use of its machine, each through a
// narrow interface: the video memory, the keyboard, the speaker, the clock
// and its waits, the directory that relative file names resolve against, and
// the seed of the program's random choices (the simulated machine's comes
// from its world, so that a run repeats; a real host's from its entropy).
// The bus (I/O ports, interrupts, vectors) is not among them: it is COMM's
// alone. A machine hands these out (pc::Machine::peripherals()); they live
// as long as it does.
#include <cstdint>

#include "pc/clock.h"
#include "pc/directory.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"
#include "pc/video_memory.h"

namespace pc {

struct Peripherals {
  VideoMemory& video;
  Keyboard& keyboard;
  Sound& speaker;
  Clock& clock;
  Directory directory;
  std::uint64_t seed = 0;
};

}  // namespace pc
