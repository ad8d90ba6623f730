// COMM's two figures: COMCRC over a full data block, and reception at 38400
// baud into the station's 9000-byte ring while the foreground takes the
// bytes one at a time, as the protocol does.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "comm/comm.h"
#include "pc/calendar.h"
#include "pc/com_ports.h"
#include "pc/machine.h"
#include "sim/world.h"

namespace {

void BM_COMCRC_3072(benchmark::State& state) {
  pc::Machine machine;
  comm::Comm comm{machine};
  std::string block(3072, '\0');
  // Since 131 is odd, the bytes run through all 256 values before repeating: 7, 138, 13 (269 -
  // 256), and so on.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) {
    // Passing the pointer and then the result to DoNotOptimize keeps the CRC work from being
    // dropped as unused.
    benchmark::DoNotOptimize(block.data());
    benchmark::DoNotOptimize(comm.COMCRC(block, 3072));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 3072);
}
BENCHMARK(BM_COMCRC_3072);

// A byte source on the cable: `total` bytes, back to back at `baud` (ten bits
// a byte), counting 0, 1, 2, ... modulo 256.
class ByteStream final : public pc::SerialDevice, public pc::Device {
 public:
  ByteStream(pc::Machine& machine, std::uint32_t baud, pc::Time start, std::int64_t total)
      : machine_(machine), spacing_(10 * pc::kSecond / baud), next_(start), total_(total) {
    machine_.add_device(this);
  }
  // Unregisters from the machine, which must therefore outlive the stream.
  ~ByteStream() override { machine_.remove_device(this); }

  void attach(pc::SerialPort* port) override { port_ = port; }
  void transmit(std::uint8_t) override {}
  void set_control(const pc::ModemControl&) override {}
  void set_break(bool) override {}
  void set_line(const pc::LineSettings&) override {}

  // Delivers every byte due by `now`, so one late call catches up on several. next_ grows from the
  // previous due time, not from `now`, which holds the average rate at the baud whatever the call
  // spacing. A byte due with no port attached still counts as sent.
  void advance(pc::Time now) override {
    while (sent_ < total_ && next_ <= now) {
      if (port_) port_->receive(pc::ReceivedByte{static_cast<std::uint8_t>(sent_)});
      ++sent_;
      next_ += spacing_;
    }
  }
  // After the last byte there is no further event, so the stream gives no more times to be
  // advanced to.
  pc::Time next_event() const override { return sent_ < total_ ? next_ : pc::kNever; }
  std::int64_t sent() const { return sent_; }

 private:
  pc::Machine& machine_;
  pc::SerialPort* port_ = nullptr;
  pc::Time spacing_;
  pc::Time next_;
  std::int64_t total_;
  std::int64_t sent_ = 0;
};

void BM_Reception38400For60VirtualSeconds(benchmark::State& state) {
  constexpr pc::Time kVirtual = 60 * pc::kSecond;
  // 3840 bytes a second for 60 s, 230400 bytes in all.
  constexpr std::int64_t kBytes = 38400 / 10 * 60;
  std::int64_t lost = 0;
  double seconds = 0;
  double virtual_seconds = 0;
  for (auto _ : state) {
    sim::World world{pc::CivilDate{2026, 12, 20}, pc::CivilTime{12, 0, 0, 0}};
    pc::Machine& m = world.add_machine();
    pc::ComPorts ports{m, {{{true}, {false}, {false}, {false}}}};
    ByteStream stream{m, 38400, world.now() + 10 * pc::kMillisecond, kBytes};
    ports.connect(0, &stream);
    comm::Comm comm{m};
    std::array<char, 9000> com_buffer{};
    std::int64_t received = 0, wrong = 0, loss_reports = 0;
    const auto wall = std::chrono::steady_clock::now();
    const pc::Time virtual_start = world.now();
    // Starts equal to virtual_start, so a program that never reaches its end adds no virtual time.
    pc::Time virtual_end = virtual_start;
    world.run_program(m, [&](pc::Machine& mc) {
      comm.SETCOMTIME(0, 1);
      // 38400 exceeds the int16 range and is passed as the same 16 bits, -27136.
      comm.SETCOM(static_cast<std::int16_t>(38400), 0, 1, 8, 2, 0);
      comm.ARMCOM(0, com_buffer);
      comm.USECOM(0);
      std::array<char, 1> one{};
      for (;;) {
        if (comm.BUFFERSTATUS(0) & 4) ++loss_reports;
        comm.RECVBLOCK(one, 1);
        const std::int32_t status = comm.BUFFERSTATUS(0);
        if (status & 4) ++loss_reports;
        // Leaving before the comparison keeps the timed-out call from counting as a received byte.
        if (status & 1) break;  // the 2-second time-out: the stream has ended
        // Both sides are cut to 8 bits to match the stream's wrap: byte 256 is expected as 0. One
        // missing byte shifts the sequence, so the bytes after it also count as wrong.
        if (static_cast<std::uint8_t>(one[0]) != static_cast<std::uint8_t>(received)) ++wrong;
        ++received;
      }
      comm.DISARMCOM(0);
      virtual_end = mc.now();
    }, kVirtual + 10 * pc::kSecond);
    virtual_seconds += static_cast<double>(virtual_end - virtual_start) / pc::kSecond;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    // Adds bytes never received, mismatches and loss reports, so a single fault can count several
    // times; zero is the meaningful value.
    lost += (stream.sent() - received) + wrong + loss_reports;
  }
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["virtual_s_per_real_s"] = virtual_seconds / (seconds > 0 ? seconds : 1);
}
BENCHMARK(BM_Reception38400For60VirtualSeconds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
