/*
 * Drives a modem from a list of steps, as a program on the modem's own machine. Sending, pausing
 * and expecting all wait by calling poll(), which moves arriving bytes into received_, so input is
 * taken in whatever the script is doing. Expecting searches that one buffer from seen_ on, and the
 * set-up's replies are cleared from it before the first step.
 */
#include "scenario/peer.h"

#include "pc/uart_registers.h"

namespace scenario {
namespace {

constexpr std::uint16_t kBase = 0x3F8;  // COM1, where the peer's modem hangs
// 115200 / 48 = 2400 baud.
constexpr std::uint16_t kDivisor2400 = 48;
constexpr std::uint8_t kLines = pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2;
constexpr pc::Time kDtrDrop = 200 * pc::kMillisecond;  // long enough for &D2 to hang up

}  // namespace

// The spec is kept by reference, so it must outlive the peer.
Peer::Peer(sim::World& world, sim::Exchange& exchange, const PeerSpec& spec)
    : spec_(spec), start_(world.now()), machine_(world, exchange, {.number = spec.phone}) {}

void Peer::start(sim::World& world) {
  world.start(machine_.machine(), [this](pc::Machine&) { program(); });
}

std::uint8_t Peer::poll() {
  pc::Machine& m = machine_.machine();
  const std::uint8_t lsr = m.inb(kBase + pc::UART_LSR);
  if (lsr & pc::LSR_DR) received_ += static_cast<char>(m.inb(kBase + pc::UART_RBR));
  return lsr;
}

void Peer::pause_until(pc::Time end) {
  while (machine_.machine().now() < end) poll();
}

void Peer::send(const std::string& bytes) {
  pc::Machine& m = machine_.machine();
  for (char c : bytes) {
    while (!(poll() & pc::LSR_THRE)) {
    }
    m.outb(kBase + pc::UART_THR, static_cast<std::uint8_t>(c));
  }
  // Returns only when the last bit has left, so a hangup in the next step cannot cut the text
  // short.
  while (!(poll() & pc::LSR_TEMT)) {
  }
}

bool Peer::wait_for(const std::string& text, pc::Time limit) {
  const pc::Time end = machine_.machine().now() + limit;
  for (;;) {
    // The search comes before the time check, so a limit of 0 still finds text that has already
    // arrived.
    const std::size_t at = received_.find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (machine_.machine().now() >= end) return false;
    poll();
  }
}

void Peer::program() {
  pc::Machine& m = machine_.machine();
  // With DLAB set, the first two ports hold the divisor; it must be off again before a byte is
  // sent.
  m.outb(kBase + pc::UART_LCR, pc::LCR_DLAB);
  m.outb(kBase + pc::UART_DLL, kDivisor2400 & 0xFF);
  m.outb(kBase + pc::UART_DLM, kDivisor2400 >> 8);
  m.outb(kBase + pc::UART_LCR, 0x03);  // 8 data bits, no parity, 1 stop bit
  m.outb(kBase + pc::UART_MCR, kLines);
  send(spec_.answer ? "ATE0 S0=1\r" : "ATE0 S0=0\r");
  wait_for("OK\r\n", 2 * pc::kSecond);
  // What the set-up brought (its echo and OK) is not the script's.
  received_.clear();
  seen_ = 0;
  for (std::size_t i = 0; i < spec_.steps.size(); ++i) run(i, spec_.steps[i]);
  script_done_ = true;
  for (;;) poll();  // until the world ends
}

void Peer::run(std::size_t index, const PeerStep& step) {
  pc::Machine& m = machine_.machine();
  using Kind = PeerStep::Kind;
  switch (step.kind) {
    case Kind::At:
      // A moment already past does not wait.
      pause_until(start_ + step.time);
      break;
    case Kind::Wait:
      pause_until(m.now() + step.time);
      break;
    case Kind::Dial:
      send("ATD" + step.text + "\r");
      break;
    case Kind::Send:
      send(step.text);
      break;
    case Kind::Expect:
      if (!wait_for(step.text, step.time)) misses_.push_back({index, step.text, m.now() - start_});
      break;
    case Kind::Hangup:
      // DTR off hangs the modem up (&D2, its factory setting).
      m.outb(kBase + pc::UART_MCR, kLines & ~pc::MCR_DTR);
      pause_until(m.now() + kDtrDrop);
      m.outb(kBase + pc::UART_MCR, kLines);
      break;
  }
}

}  // namespace scenario
