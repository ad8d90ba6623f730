// libFuzzer target for the receiving side of the protocol on a live call:
// RCVDATA of a station that does not call back, on COM1 of a simulated
// machine, taking what a caller sends from a scripted device (announcements,
// names, blocks, the end of a file, whatever else). Each input is a script:
//   byte 0      the spacing of the bytes (in character times at 2400)
//   the rest    the bytes that arrive; FFh followed by a byte is a pause of
//               that byte times 20 ms before the next one (the receiver's
//               answers are not waited for: a pause lets them go first),
//               FFh 00h an FFh
// Whatever arrives, RCVDATA ends once the caller has fallen silent (the
// operator presses Esc 3 seconds after the last byte), and the
// station has written nothing but whole received files, under names of at
// most 15 characters without control characters, in its receive directory.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "data/program_state.h"
#include "pc/com_ports.h"
#include "pc/keyboard.h"
#include "protocol/names.h"
#include "protocol/protocol.h"
#include "runtime/runtime.h"
#include "sim/world.h"
#include "station/modem_driver.h"
#include "support/scripted_serial.h"
#include "wire/line.h"

namespace {

namespace fs = std::filesystem;

constexpr pc::Time kByte = test_support::ScriptedSerial::byte_time(2400);
constexpr pc::Time kPauseUnit = 20 * pc::kMillisecond;
// Longer than the receiver ever goes on after the caller has fallen silent
// (its block attempts and name requests, each ended by a port time-out).
constexpr pc::Time kSilenceToEnd = 600 * pc::kSecond;
constexpr pc::Time kEscAfter = 3 * pc::kSecond;

[[noreturn]] void fault() { __builtin_trap(); }

// One station directory for the whole run, removed when the run ends.
struct StationDirectory {
  StationDirectory() { fs::create_directories(path); }
  ~StationDirectory() { fs::remove_all(path); }
  fs::path path = fs::temp_directory_path() / ("kestrel-receiving-fuzz-" + std::to_string(::getpid()));
};

const fs::path& station_directory() {
  static const StationDirectory dir;
  return dir.path;
}

bool well_named(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.empty() || name.size() > protocol::kReceivedNameLength) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const fs::path& dir = station_directory();
  fs::remove_all(dir / "IN");
  fs::create_directories(dir / "IN");

  sim::World world({2026, 5, 5}, {10, 0, 0, 0});
  pc::Machine& machine = world.add_machine(dir);
  test_support::ScriptedSerial com1(machine);
  pc::ComPorts ports(machine, {pc::ComPortConfig{true, &com1}, {}, {}, {}});
  runtime::Runtime rt(machine.peripherals(), runtime::RuntimeOptions{{dir}});
  data::ProgramState state(rt, machine);
  wire::Line line(state);
  station::ModemDriver control(state, line);
  protocol::Protocol protocol(state, line, control);

  const pc::Time spacing = (1 + data[0]) * kByte;
  pc::Time at = world.now() + 100 * pc::kMillisecond;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFF && i + 1 < size && data[++i] != 0) {
      at += data[i] * kPauseUnit;
      continue;
    }
    com1.deliver_byte(at, pc::ReceivedByte{data[i]});
    at += spacing;
  }

  // The operator's Esc once the caller has been silent for a while ends the
  // reception at once instead of after every attempt has run out: many more
  // inputs a second, and the attempts are what the short scripts reach anyway.
  machine.schedule(at + kEscAfter, [&machine] { machine.keyboard().push(pc::key::Esc); });
  const bool ended = world.run_program(
      machine,
      [&](pc::Machine&) {
        state.SET.CALLBACK = "N";
        state.SET.RECVDIR = "IN/";
        state.COM_PORT = 0;
        state.COM_BAUD = 2400;
        state.COM_TIMEOUT = 2;
        state.COMM.SETCOMTIME(0, 1);
        state.COMM.SETCOM(2400, 0, 1, 8, 2, 0);
        state.COMM.ARMCOM(0, state.COM_BUFFER);
        state.COMM.USECOM(0);
        protocol.RCVDATA();
        state.COMM.DISARMCOM(0);
      },
      at - world.now() + kSilenceToEnd);
  if (!ended) fault();  // still receiving long after the caller fell silent

  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename() != "IN") fault();  // written outside the receive directory
  }
  for (const auto& e : fs::directory_iterator(dir / "IN")) {
    if (!e.is_regular_file() || !well_named(e.path())) fault();  // a partial file left, or a name never given
  }
  return 0;
}
