// libFuzzer target for the receiving side of the line primitives: RBLOCK
// and RLINE on COM2 of a simulated machine, taking bytes that arrive from a
// scripted device. Each input is a script:
//   byte 0      which read comes first (bit 0: RBLOCK, else RLINE; they take
//               turns, four reads in all) and the spacing of the bytes
//               (bits 1-7, in character times at 9600)
//   byte 1      RBLOCK's maximum (times 20, from -20) and RLINE's seconds (low 3 bits)
//   the rest    the bytes that arrive; FFh followed by a byte is a pause of
//               that byte times 50 ms before the next one
// Whatever arrives, the reads end (within the port's time-out after the last
// byte), write only within their storage, and leave it blank-padded.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "data/program_state.h"
#include "pc/com_ports.h"
#include "runtime/runtime.h"
#include "sim/world.h"
#include "support/scripted_serial.h"
#include "wire/line.h"

namespace {

constexpr pc::Time kByte = test_support::ScriptedSerial::byte_time(9600);

// One station directory for the whole run, removed when the run ends.
struct StationDirectory {
  StationDirectory() { std::filesystem::create_directories(path); }
  ~StationDirectory() { std::filesystem::remove_all(path); }
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrel-line-fuzz-" + std::to_string(::getpid()));
};

const std::filesystem::path& station_directory() {
  static const StationDirectory dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  sim::World world({2026, 5, 5}, {10, 0, 0, 0});
  pc::Machine& machine = world.add_machine(station_directory());
  test_support::ScriptedSerial com2(machine);
  pc::ComPorts ports(machine, {pc::ComPortConfig{true, nullptr}, {true, &com2}, {}, {}});
  runtime::Runtime rt(machine.peripherals(), runtime::RuntimeOptions{{station_directory()}});
  data::ProgramState state(rt, machine);
  wire::Line line(state);

  const pc::Time spacing = (1 + (data[0] >> 1)) * kByte;
  const auto maximum = static_cast<std::int16_t>((data[1] >> 3) * 20 - 20);
  const auto seconds = static_cast<std::int16_t>(data[1] & 7);
  pc::Time at = world.now() + 10 * pc::kMillisecond;
  for (std::size_t i = 2; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size) {
      at += data[++i] * 50 * pc::kMillisecond;
      continue;
    }
    com2.deliver_byte(at, pc::ReceivedByte{data[i]});
    at += spacing;
  }

  std::array<char, 300> block{};
  std::array<char, 80> text{};
  const bool ended = world.run_program(
      machine,
      [&](pc::Machine&) {
        state.COM_PORT = 1;
        state.COMM.SETCOMTIME(1, 1);
        state.COMM.SETCOM(9600, 0, 1, 8, 2, 1);
        state.COMM.ARMCOM(1, state.COM_BUFFER);
        state.COMM.USECOM(1);
        const bool block_first = (data[0] & 1) != 0;
        for (int round = 0; round < 4; ++round) {
          if ((round % 2 == 0) == block_first)
            line.RBLOCK(block, maximum);
          else
            line.RLINE(text, seconds);
        }
        state.COMM.DISARMCOM(1);
      },
      3600 * pc::kSecond);
  if (!ended) __builtin_trap();  // a read that never ends
  return 0;
}
