/*
 * Models a serial chip that catches up with machine time when it is called: a register access
 * first runs advance() to the present, then acts on the register. Written bytes pass through THR
 * and TSR to the device, or back into the receiver in loop-back; received bytes and modem signals
 * enter through receive() and set_signals(). iir() derives the interrupt cause from the register
 * bits on demand, so a path that changes those bits has to end in update_interrupt(). The
 * reported_ fields hold what the device was last told, which keeps repeated register writes off
 * the cable.
 */
#include "pc/uart.h"

#include "pc/machine.h"

namespace pc {

Uart::Uart(Machine& machine, std::uint16_t base, int irq, std::uint32_t irq_source_bit)
    : machine_(machine), base_(base), irq_(irq), irq_source_bit_(irq_source_bit) {
  machine_.add_device(this);
  machine_.map_io(base_, UART_REGISTER_COUNT, this);
}

Uart::~Uart() {
  connect(nullptr);
  // Several sources may share the request line, so this one withdraws its bit; left set, it would
  // hold the line high and hide later edges from the others.
  if (irq_line_) machine_.set_irq(irq_, irq_source_bit_, false);
  machine_.unmap_io(this);
  machine_.remove_device(this);
}

void Uart::connect(SerialDevice* device) {
  machine_.next_event_moved();  // both devices' plans may change
  if (device_) device_->attach(nullptr);
  device_ = device;
  // This must precede attach(): the device reports its own signals from there, and clearing
  // afterwards would wipe them out.
  set_signals({});  // an empty cable: every input inactive
  if (!device_) return;
  device_->attach(this);  // the device reports its signals through set_signals
  reported_line_ = line();
  device_->set_line(reported_line_);
  reported_control_ = cable_control();
  device_->set_control(reported_control_);
  reported_break_ = cable_break();
  device_->set_break(reported_break_);
}

// --- Registers ----------------------------------------------------------------

std::uint8_t Uart::iir() const {
  // The tests run from highest to lowest priority and the first match hides the rest. OUT2 plays
  // no part, so a polling program sees the cause even while the interrupt line is gated off.
  if ((ier_ & IER_ELSI) && (lsr_ & LSR_ERRORS)) return IIR_RLS;
  if ((ier_ & IER_ERBFI) && (lsr_ & LSR_DR)) return IIR_RDA;
  if ((ier_ & IER_ETBEI) && thre_pending_) return IIR_THRE;
  if ((ier_ & IER_EDSSI) && (msr_ & MSR_DELTAS)) return IIR_MSR;
  return IIR_NO_INT;
}

// A read changes the interrupt output only where it clears something, and
// irq_line_ is current on entry (every change below ends in
// update_interrupt), so the status reads of a busy-wait leave it alone.
std::uint8_t Uart::io_read(std::uint16_t offset) {
  advance(machine_.now());
  std::uint8_t value = 0xFF;
  bool cleared = false;
  switch (offset) {
    case UART_RBR:  // also DLL
      if (lcr_ & LCR_DLAB) {
        value = static_cast<std::uint8_t>(divisor_ & 0xFF);
      } else {
        value = rbr_;
        cleared = (lsr_ & LSR_DR) != 0;
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~LSR_DR);
      }
      break;
    case UART_IER:  // also DLM
      value = (lcr_ & LCR_DLAB) ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
      break;
    case UART_IIR:
      value = iir();
      // If a higher-priority cause was reported instead, thre_pending_ survives and shows up in a
      // later read.
      if (value == IIR_THRE) {  // reading the source clears it
        thre_pending_ = false;
        cleared = true;
      }
      break;
    case UART_LCR:
      value = lcr_;
      break;
    case UART_MCR:
      value = mcr_;
      break;
    case UART_LSR:
      value = lsr_;
      cleared = (lsr_ & LSR_ERRORS) != 0;
      lsr_ = static_cast<std::uint8_t>(lsr_ & ~LSR_ERRORS);
      break;
    case UART_MSR:
      value = msr_;
      cleared = (msr_ & MSR_DELTAS) != 0;
      msr_ = static_cast<std::uint8_t>(msr_ & ~MSR_DELTAS);
      break;
    case UART_SCR:
      value = scr_;
      break;
    default:
      break;
  }
  if (cleared) update_interrupt();
  return value;
}

void Uart::io_write(std::uint16_t offset, std::uint8_t value) {
  advance(machine_.now());
  switch (offset) {
    case UART_THR:  // also DLL
      if (lcr_ & LCR_DLAB) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        report_line();
      } else if (!tsr_busy_) {
        // With the TSR idle, THR fills and empties in one step, so start_shift() sets
        // thre_pending_ again straight away.
        thre_pending_ = false;
        start_shift(value, machine_.now());
      } else {
        // THR waits for the TSR; a second write before then replaces it.
        thr_ = value;
        lsr_ = static_cast<std::uint8_t>(lsr_ & ~LSR_THRE);
        thre_pending_ = false;
      }
      break;
    case UART_IER:  // also DLM
      if (lcr_ & LCR_DLAB) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        report_line();
      } else {
        ier_ = static_cast<std::uint8_t>(value & 0x0F);
        // Enabling the THRE interrupt while THR is empty interrupts at once.
        if ((ier_ & IER_ETBEI) && (lsr_ & LSR_THRE)) thre_pending_ = true;
      }
      break;
    case UART_LCR:
      lcr_ = value;
      // Clearing DLAB here is what releases a new divisor to the device. For LCR 80h, DLL 12, DLM
      // 0, LCR 03h, report_line() holds back until the last write, then passes on divisor 12 with
      // 8 data bits, if that differs from the line last reported.
      report_outputs();
      report_line();
      break;
    case UART_MCR:
      write_mcr(static_cast<std::uint8_t>(value & 0x1F));
      break;
    case UART_SCR:
      scr_ = value;
      break;
    default:  // IIR is read only; LSR and MSR writes are for factory test
      break;
  }
  update_interrupt();
}

void Uart::write_mcr(std::uint8_t value) {
  mcr_ = value;
  // Switching loop-back on or off swaps the source of the MSR inputs, and differences between the
  // two count as deltas. Entering with RTS set while the cable's CTS is low sets DCTS.
  update_modem_inputs(loop() ? loop_inputs() : cable_);
  report_outputs();
}

// --- Transmitter ----------------------------------------------------------------

Time Uart::frame_time() const {
  const LineSettings l = line();
  const std::int64_t divisor = divisor_ ? divisor_ : 65536;
  // Multiplying before dividing keeps the fraction until the end: 10 bits at divisor 12 give 120 *
  // 10^9 / 115200 = 1,041,666 ns. The largest product, 12 bits at 65536, is about 7.9 * 10^14 and
  // fits 64 bits.
  return static_cast<Time>(l.frame_bits()) * divisor * kSecond / kUartBaudClock;
}

void Uart::start_shift(std::uint8_t byte, Time at) {
  tsr_ = byte;
  tsr_busy_ = true;
  // The end is fixed from the line as it stands now; reprogramming the speed affects the next
  // byte, not this one.
  tsr_end_ = at + frame_time();
  machine_.next_event_moved();
  lsr_ = static_cast<std::uint8_t>((lsr_ | LSR_THRE) & ~LSR_TEMT);
  thre_pending_ = true;  // THR has emptied into the TSR
}

void Uart::finish_shift() {
  const Time ended = tsr_end_;
  tsr_busy_ = false;
  tsr_end_ = kNever;
  machine_.next_event_moved();  // and the device's, which is handed the byte
  if (loop())
    load_receiver(ReceivedByte{tsr_, false, false, false});
  else if (device_)
    device_->transmit(tsr_);
  // The waiting byte starts when the last one ended, not when advance() happened to be called, so
  // late polling puts no gaps between bytes.
  if (!(lsr_ & LSR_THRE))
    start_shift(thr_, ended);
  else
    lsr_ = static_cast<std::uint8_t>(lsr_ | LSR_TEMT);
}

void Uart::advance(Time now) {
  bool changed = false;
  // A loop, because the byte taken from THR may also have ended by now: two bytes of 1 ms each
  // both leave in one call made 3 ms after the first began.
  while (tsr_busy_ && tsr_end_ <= now) {
    finish_shift();
    changed = true;
  }
  if (changed) update_interrupt();
}

Time Uart::next_event() const { return tsr_busy_ ? tsr_end_ : kNever; }

// --- Receiver ---------------------------------------------------------------------

void Uart::load_receiver(const ReceivedByte& byte) {
  // DR is tested before it is set below, so it still speaks of the previous byte. Error bits add
  // up over several bytes until LSR is read. The interrupt output is left to the caller: receive()
  // updates it at once, advance() after its loop.
  if (lsr_ & LSR_DR) lsr_ = static_cast<std::uint8_t>(lsr_ | LSR_OE);
  rbr_ = byte.break_condition ? 0 : byte.value;
  lsr_ = static_cast<std::uint8_t>(lsr_ | LSR_DR);
  if (byte.parity_error) lsr_ = static_cast<std::uint8_t>(lsr_ | LSR_PE);
  if (byte.framing_error) lsr_ = static_cast<std::uint8_t>(lsr_ | LSR_FE);
  if (byte.break_condition) lsr_ = static_cast<std::uint8_t>(lsr_ | LSR_BI);
}

void Uart::receive(const ReceivedByte& byte) {
  if (loop()) return;  // the serial input is disconnected in loop-back
  load_receiver(byte);
  update_interrupt();
}

// --- Modem signals ------------------------------------------------------------------

ModemSignals Uart::loop_inputs() const {
  // The values are positional (cts, dsr, ri, dcd), hence RTS before DTR, the reverse of
  // cable_control().
  return ModemSignals{(mcr_ & MCR_RTS) != 0, (mcr_ & MCR_DTR) != 0, (mcr_ & MCR_OUT1) != 0,
                      (mcr_ & MCR_OUT2) != 0};
}

void Uart::update_modem_inputs(const ModemSignals& in) {
  const bool was_ri = (msr_ & MSR_RI) != 0;
  // Deltas already set are kept until MSR is read, even if the input returns to its old level: CTS
  // going up and down again leaves 01h. RI counts only when it falls, so the start of a ring
  // raises no interrupt.
  std::uint8_t deltas = msr_ & MSR_DELTAS;
  if (in.cts != ((msr_ & MSR_CTS) != 0)) deltas |= MSR_DCTS;
  if (in.dsr != ((msr_ & MSR_DSR) != 0)) deltas |= MSR_DDSR;
  if (was_ri && !in.ri) deltas |= MSR_TERI;
  if (in.dcd != ((msr_ & MSR_DCD) != 0)) deltas |= MSR_DDCD;
  msr_ = static_cast<std::uint8_t>(deltas | (in.cts ? MSR_CTS : 0) | (in.dsr ? MSR_DSR : 0) |
                                   (in.ri ? MSR_RI : 0) | (in.dcd ? MSR_DCD : 0));
}

void Uart::set_signals(const ModemSignals& signals) {
  // Stored even in loop-back, so that write_mcr() can restore the current signals on leaving it.
  cable_ = signals;
  if (loop()) return;
  update_modem_inputs(cable_);
  update_interrupt();
}

// --- Interrupt output and what the cable sees ---------------------------------------

void Uart::update_interrupt() {
  // On a PC the UART's INTRPT reaches the 8259 only through the OUT2 pin's
  // gate; loop-back holds that pin inactive.
  const bool line = iir() != IIR_NO_INT && (mcr_ & MCR_OUT2) && !loop();
  // The controller hears of level changes only; a second cause arising while the line is high
  // makes no new edge.
  if (line == irq_line_) return;
  irq_line_ = line;
  machine_.set_irq(irq_, irq_source_bit_, line);
}

// Loop-back holds every output on the cable inactive.
ModemControl Uart::cable_control() const {
  if (loop()) return {};
  return ModemControl{(mcr_ & MCR_DTR) != 0, (mcr_ & MCR_RTS) != 0, (mcr_ & MCR_OUT1) != 0,
                      (mcr_ & MCR_OUT2) != 0};
}

bool Uart::cable_break() const { return (lcr_ & LCR_SBRK) && !loop(); }

void Uart::report_outputs() {
  if (!device_) return;
  const ModemControl control = cable_control();
  if (control != reported_control_) {
    // The new state is recorded before the device is called, so the record is already current if
    // the call leads back here.
    reported_control_ = control;
    device_->set_control(control);
    machine_.next_event_moved();
  }
  const bool brk = cable_break();
  if (brk != reported_break_) {
    reported_break_ = brk;
    device_->set_break(brk);
    machine_.next_event_moved();
  }
}

LineSettings Uart::line() const {
  LineSettings l;
  l.divisor = divisor_;
  // For example, LCR 1Bh gives 5 + 3 = 8 data bits, one stop bit and, with PEN and EPS set but not
  // STICK, even parity.
  l.data_bits = 5 + (lcr_ & LCR_WLS);
  l.stop_bits = (lcr_ & LCR_STB) ? 2 : 1;
  if (!(lcr_ & LCR_PEN))
    l.parity = LineSettings::Parity::None;
  else if (lcr_ & LCR_STICK)
    l.parity = (lcr_ & LCR_EPS) ? LineSettings::Parity::Space : LineSettings::Parity::Mark;
  else
    l.parity = (lcr_ & LCR_EPS) ? LineSettings::Parity::Even : LineSettings::Parity::Odd;
  return l;
}

void Uart::report_line() {
  // Returning early leaves reported_line_ as it was, so the change is still noticed once DLAB is
  // clear.
  if (!device_ || (lcr_ & LCR_DLAB)) return;
  const LineSettings l = line();
  if (l == reported_line_) return;
  reported_line_ = l;
  device_->set_line(l);
  machine_.next_event_moved();
}

}  // namespace pc
