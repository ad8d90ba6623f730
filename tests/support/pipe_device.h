#pragma once
// A test device for worlds of several machines: an I/O port at 300h. A byte
// written there travels to the peer machine and can be read there from 300h
// (301h tells how many are waiting). Bytes cross only at barriers, arriving
// one quantum after they were sent, like a telephone line would.
#include <cstdint>
#include <deque>
#include <utility>

#include "pc/device.h"
#include "pc/machine.h"
#include "sim/world.h"

namespace test_support {

class PipeDevice final : public pc::Device, public pc::IoDevice {
 public:
  static constexpr std::uint16_t kPort = 0x300;

  explicit PipeDevice(pc::Machine& m) : machine_(m) {
    m.add_device(this);
    m.map_io(kPort, 2, this);
  }
  ~PipeDevice() override {
    machine_.unmap_io(this);
    machine_.remove_device(this);
  }

  // Connects two pipes through a world's barriers.
  static void connect(sim::World& world, PipeDevice& a, PipeDevice& b) {
    world.on_barrier([&a, &b, q = world.options().quantum](pc::Time) {
      a.hand_over(b, q);
      b.hand_over(a, q);
    });
  }

  std::uint8_t io_read(std::uint16_t offset) override {
    if (offset == 1) return static_cast<std::uint8_t>(ready_.size());
    if (ready_.empty()) return 0;
    const std::uint8_t b = ready_.front();
    ready_.pop_front();
    return b;
  }
  void io_write(std::uint16_t offset, std::uint8_t value) override {
    if (offset == 0) outgoing_.emplace_back(machine_.now(), value);
  }

  void advance(pc::Time now) override {
    while (!incoming_.empty() && incoming_.front().first <= now) {
      ready_.push_back(incoming_.front().second);
      incoming_.pop_front();
    }
  }
  pc::Time next_event() const override { return incoming_.empty() ? pc::kNever : incoming_.front().first; }

 private:
  void hand_over(PipeDevice& to, pc::Time latency) {
    for (auto& [t, b] : outgoing_) to.incoming_.emplace_back(t + latency, b);
    outgoing_.clear();
    to.machine_.reschedule();
  }

  pc::Machine& machine_;
  std::deque<std::pair<pc::Time, std::uint8_t>> outgoing_;
  std::deque<std::pair<pc::Time, std::uint8_t>> incoming_;
  std::deque<std::uint8_t> ready_;
};

}  // namespace test_support
