/*
 * Runs the PC's serial ports through the bus: it programs the UARTs, moves bytes through one
 * receive and one transmit ring per port, and computes checksums. Calls that take a port number
 * check it with select, while the send, receive and peek calls use the port chosen by USECOM. Once
 * ARMCOM has set up a port, receive_handler fills its ring and the RECV calls drain it. Sending
 * goes straight to the UART unless ARMTRAN has armed the port; then bytes are queued and
 * tick_handler sends them in chunks. The handlers share this state with the callers, so receive
 * updates that could collide are made with interrupts disabled, and the transmit side is guarded
 * by busy_.
 */
#include "comm/comm.h"

#include <algorithm>

#include "pc/uart_registers.h"

namespace comm {

namespace {

using pc::LSR_DR;
using pc::LSR_TEMT;
using pc::LSR_THRE;
using pc::MSR_CTS;

constexpr std::array<std::uint16_t, Comm::kPortCount> kStartBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
// Ports 0 and 2 share a line, as do 1 and 3, so arming, disarming and the receive handler must all
// cope with two ports on one vector.
constexpr std::array<std::uint16_t, Comm::kPortCount> kStartIrqs{4, 3, 4, 3};

// Register values COMM writes.
constexpr std::uint8_t kLcrDivisorAccess = pc::LCR_DLAB;                            // 80h
// OUT2 lets the UART's interrupt through to the interrupt controller on a PC; without it no
// receive interrupt arrives. The two values differ only in RTS, which half duplex raises just for
// sending.
constexpr std::uint8_t kMcrFullDuplex = pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2;  // 0Bh
constexpr std::uint8_t kMcrHalfDuplex = pc::MCR_DTR | pc::MCR_OUT2;                // 09h
constexpr std::uint8_t kIerReceive = pc::IER_ERBFI;                                 // 01h
constexpr std::uint8_t kLsrClear = pc::LSR_THRE | pc::LSR_TEMT;                     // 60h

// CRC-16 with polynomial 1021h, most significant bit first, eight bytes a
// step ("slicing by 8"): kCrcTables[k][b] is the CRC register after byte b
// followed by k zero bytes, from a register of 0. Row 0 is the classic
// one-byte table.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned crc = b << 8;
    // Bits shifted past bit 15 are left in place, since only bit 15 is tested and the cast drops
    // the rest.
    for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
    t[0][b] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < t.size(); ++k)
    for (unsigned b = 0; b < 256; ++b) {
      // Appending a zero byte to a register is one ordinary table step, so each row follows from
      // the one before. For b = 1, row 0 holds 1021h and row 1 holds 2100h ^ t[0][10h] = 2100h ^
      // 1231h = 3331h.
      const std::uint16_t prev = t[k - 1][b];
      t[k][b] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  return t;
}
constexpr CrcTables kCrcTables = make_crc_tables();

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  const auto& t = kCrcTables;
  unsigned crc = 0;
  // The old register reaches only the first two bytes of the block. p[0] has seven bytes after it
  // and so uses row 7, down to p[7] in row 0. Nine bytes take one such step and one pass of the
  // loop below.
  for (; n >= 8; n -= 8, p += 8)
    crc = t[7][(crc >> 8) ^ p[0]] ^ t[6][(crc & 0xFF) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  for (; n > 0; --n, ++p) crc = ((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]) & 0xFFFF;
  return static_cast<std::uint16_t>(crc);
}

std::uint8_t byte_of(char c) { return static_cast<std::uint8_t>(c); }

}  // namespace

Comm::Comm(pc::Bus& bus) : bus_(bus) {
  for (int p = 0; p < kPortCount; ++p) {
    ports_[p].irq = kStartIrqs[p];
    set_port_base(ports_[p], kStartBases[p]);
  }
}

// Some addresses serve several registers: the first is RBR when read, THR when written and the
// divisor's low byte while the divisor latch is open; the second is IER or the divisor's high
// byte. Only the table entry changes here, no hardware register.
void Comm::set_port_base(PortEntry& e, std::uint16_t base) {
  e.dll = e.rbr = e.thr = static_cast<std::uint16_t>(base + pc::UART_RBR);
  e.dlm = e.ier = static_cast<std::uint16_t>(base + pc::UART_IER);
  e.iir = static_cast<std::uint16_t>(base + pc::UART_IIR);
  e.lcr = static_cast<std::uint16_t>(base + pc::UART_LCR);
  e.mcr = static_cast<std::uint16_t>(base + pc::UART_MCR);
  e.lsr = static_cast<std::uint16_t>(base + pc::UART_LSR);
  e.msr = static_cast<std::uint16_t>(base + pc::UART_MSR);
}

Comm::PortEntry* Comm::select(std::int16_t port) {
  // As unsigned, a negative port becomes large (-1 is 65535), so one comparison rejects both ends.
  // A port whose base address is 0 is rejected too.
  const auto p = static_cast<std::uint16_t>(port);
  if (p >= kPortCount || ports_[p].rbr == 0) return nullptr;
  return &ports_[p];
}

// --- Configuration -------------------------------------------------------------

void Comm::SETIRQ(std::int16_t irq0, std::int16_t irq1, std::int16_t irq2, std::int16_t irq3) {
  // A number outside 2 to 7 leaves that port's line as it was, so a caller can pass 0 for ports it
  // does not want to change.
  const std::array<std::int16_t, kPortCount> irqs{irq0, irq1, irq2, irq3};
  for (int p = 0; p < kPortCount; ++p)
    if (irqs[p] >= 2 && irqs[p] <= 7) ports_[p].irq = static_cast<std::uint16_t>(irqs[p]);
}

void Comm::SETPORT(std::int16_t base0, std::int16_t base1, std::int16_t base2, std::int16_t base3) {
  // A base of 0 keeps the port's present addresses. Addresses above 7FFFh arrive as negative
  // numbers and are restored by the cast.
  const std::array<std::int16_t, kPortCount> bases{base0, base1, base2, base3};
  for (int p = 0; p < kPortCount; ++p)
    if (bases[p] != 0) set_port_base(ports_[p], static_cast<std::uint16_t>(bases[p]));
}

void Comm::SETCOM(std::int16_t rate, std::int16_t parity, std::int16_t stop_bits, std::int16_t data_bits,
                  std::int16_t timeout, std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;

  // The time-out is stored before the line values are checked.
  unsigned v = static_cast<std::uint16_t>(timeout);
  if (e->timeout_unit != 0) {
    // The unit is looked at only here, so SETCOMTIME must come before the SETCOM it is meant for.
    // Seconds are capped at 59, then rounded to whole ticks: 7 gives 126 + 1 + 0 = 127, 8 gives
    // 144 + 1 + 1 = 146.
    v = std::min(v, 59u);
    v = 18 * v + v / 5 + (v % 5 > 2 ? 1 : 0);  // seconds to ticks at 18.2 a second
  }
  e->timeout = static_cast<std::uint16_t>(v);

  const auto wanted = static_cast<std::uint16_t>(rate);
  const auto found = std::find_if(kBaudRates.begin(), kBaudRates.end(),
                                  [wanted](const BaudRate& b) { return b.rate == wanted; });
  const auto stops = static_cast<std::uint16_t>(stop_bits);
  const auto par = static_cast<std::uint16_t>(parity);
  // An unacceptable value leaves the UART's line settings untouched, though the new time-out stays
  // in force.
  if (found == kBaudRates.end() || (data_bits != 7 && data_bits != 8) || stops > 2 || par > 2) return;

  // The word length field holds the data bits less 5. Seven bits with even parity and one stop bit
  // make 02h | 08h | 10h = 1Ah. A stop_bits of 0 is taken as 1.
  std::uint8_t code = static_cast<std::uint8_t>(data_bits - 5);
  if (stops == 2) code |= pc::LCR_STB;
  if (par == 1) code |= pc::LCR_PEN | pc::LCR_EPS;  // even
  if (par == 2) code |= pc::LCR_PEN;                // odd

  bus_.disable();  // no receive handler while the divisor latch hides RBR
  bus_.outb(e->lcr, kLcrDivisorAccess);
  bus_.outb(e->dll, static_cast<std::uint8_t>(found->divisor & 0xFF));
  bus_.outb(e->dlm, static_cast<std::uint8_t>(found->divisor >> 8));
  // This value has the divisor access bit off, so it also closes the latch and brings RBR, THR and
  // IER back. It must be written before interrupts are enabled.
  bus_.outb(e->lcr, code);
  bus_.enable();
}

void Comm::USECOM(std::int16_t port) {
  // An invalid port leaves the choice as it was, so the calls that index ports_ with current_port_
  // need no check of their own.
  if (select(port)) current_port_ = static_cast<std::uint16_t>(port);
}

void Comm::SETDUPLEX(std::int16_t port, std::int16_t mode) {
  // Nothing is written to the UART here: ARMPORT and each direct send read the mode when they run.
  if (PortEntry* e = select(port)) e->duplex = static_cast<std::uint16_t>(mode);
}

void Comm::SETCOMTIME(std::int16_t port, std::int16_t mode) {
  if (PortEntry* e = select(port)) e->timeout_unit = static_cast<std::uint16_t>(mode);
}

// --- Arming ---------------------------------------------------------------------

void Comm::ARMCOM(std::int16_t port, std::span<char> buffer) {
  // ARMPORT must come first: it does nothing on a port marked as armed, and ARMVECT sets that
  // mark.
  ARMPORT(port);
  ARMVECT(port, buffer);
}

void Comm::ARMPORT(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e || e->receive_armed != kNotArmed) return;
  // With the divisor latch left open, the writes and reads below would reach the divisor instead
  // of IER and RBR.
  bus_.outb(e->lcr, static_cast<std::uint8_t>(bus_.inb(e->lcr) & 0x7F));
  bus_.outb(e->mcr, e->duplex == 0 ? kMcrHalfDuplex : kMcrFullDuplex);
  bus_.outb(e->ier, kIerReceive);
  // Discards a byte left over from before arming, which would otherwise hold up the receive
  // interrupt.
  bus_.inb(e->rbr);
}

// Another port has its receive handler installed on the same IRQ line.
bool Comm::vector_shared(int port) const {
  for (int p = 0; p < kPortCount; ++p)
    if (p != port && saved_receive_vector_[p] && vector_irq_[p] == vector_irq_[port]) return true;
  return false;
}

bool Comm::armed_ports_share_a_line() const {
  for (int p = 0; p < kPortCount; ++p)
    for (int q = p + 1; q < kPortCount; ++q)
      if (ports_[p].receive_armed != kNotArmed && ports_[q].receive_armed != kNotArmed &&
          ports_[p].irq == ports_[q].irq)
        return true;
  return false;
}

void Comm::ARMVECT(std::int16_t port, std::span<char> buffer) {
  PortEntry* e = select(port);
  if (!e) return;
  const int p = static_cast<std::uint16_t>(port);
  // A saved vector marks the port as already hooked. A second call changes nothing, and its buffer
  // is not taken over.
  if (saved_receive_vector_[p]) return;

  e->receive_armed = static_cast<std::uint16_t>(p);
  e->receive_buffer = buffer;
  e->receive_read = e->receive_write = 0;
  e->receive_state = 0;
  e->receive_flags = 0;

  const auto vector = static_cast<std::uint8_t>(e->irq + pc::kIrqVectorBase);
  const pc::InterruptHandler own = pc::InterruptHandler::of<&Comm::receive_handler>(this);
  bus_.disable();
  // With ports 0 and 2 on IRQ 4, port 0 saves the vector it found, and port 2 then finds our own
  // handler there. Saving that would make the last disarm put our handler back instead of the
  // earlier one.
  pc::InterruptHandler previous = bus_.getvect(vector);
  // Remembered apart from e->irq, which SETIRQ may change while the port is armed; disarming must
  // undo the line that was hooked.
  vector_irq_[p] = e->irq;
  if (previous == own) {
    // A port on the same line installed the handler: keep the vector it found.
    for (int q = 0; q < kPortCount; ++q)
      if (q != p && saved_receive_vector_[q] && vector_irq_[q] == e->irq) previous = *saved_receive_vector_[q];
  }
  saved_receive_vector_[p] = previous;
  bus_.setvect(vector, own);
  // A clear bit in the mask lets the line through: for IRQ 4, bit 10h is cleared and the other
  // lines keep their setting.
  bus_.outb(pc::kPicMaskPort, static_cast<std::uint8_t>(bus_.inb(pc::kPicMaskPort) & ~(1u << e->irq)));
  bus_.enable();
}

void Comm::DISARMCOM(std::int16_t port) {
  DISARMVECT(port);
  DISARMPORT(port);
}

void Comm::DISARMVECT(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;
  const int p = static_cast<std::uint16_t>(port);
  if (!saved_receive_vector_[p]) return;

  bus_.disable();
  // While another port still uses the line, both the mask and the vector must stay, and only this
  // port's saved copy is dropped. The last port to leave masks the line before restoring the
  // vector.
  if (!vector_shared(p)) {
    const std::uint16_t irq = vector_irq_[p];
    bus_.outb(pc::kPicMaskPort, static_cast<std::uint8_t>(bus_.inb(pc::kPicMaskPort) | (1u << irq)));
    bus_.setvect(static_cast<std::uint8_t>(irq + pc::kIrqVectorBase), *saved_receive_vector_[p]);
  }
  saved_receive_vector_[p].reset();
  forget_receive_ring(*e);
  bus_.enable();
}

void Comm::DISARMPORT(std::int16_t port) {
  PortEntry* e = select(port);
  // Only a port armed for receiving gets past this test. Its background sending stops with it, but
  // the tick vector stays until DISARMTRAN.
  if (!e || e->receive_armed == kNotArmed) return;
  e->receive_armed = kNotArmed;
  e->send_armed = kNotArmed;

  bus_.disable();
  bus_.outb(e->ier, 0);
  bus_.outb(e->mcr, 0);
  bus_.outb(e->lsr, kLsrClear);
  // Writes the modem status back with its four change bits cleared, keeping the signal levels.
  bus_.outb(e->msr, static_cast<std::uint8_t>(bus_.inb(e->msr) & 0xF0));
  forget_receive_ring(*e);
  bus_.enable();
}

// Departs from the documented disarm steps, which leave the ring and its
// storage in the port entry: the caller may release that storage once the
// port is disarmed, so a port that is not armed holds no ring at all. The
// receive operations then find it empty (and time out), the peeks copy
// nothing, BUFFERSTATUS counts nothing, and the receive handler, should it
// still serve the port (DISARMVECT alone on a line another armed port
// keeps), has nowhere to store a byte and counts it lost. The flags stay, so
// that a time-out or a loss already gathered is still reported once.
// Called with interrupts disabled.
void Comm::forget_receive_ring(PortEntry& e) {
  e.receive_buffer = {};
  e.receive_read = e.receive_write = 0;
  e.receive_state = 0;
}

// --- The receive handler -----------------------------------------------------------

// Takes at most one byte from the port's UART into its ring. True when the
// UART had one.
bool Comm::serve_receive(int port) {
  PortEntry& e = ports_[port];
  bus_.inb(e.iir);
  // Reading LSR clears the error bits in the UART, so they are gathered in receive_flags, from
  // which LINESTATUS reports them.
  const std::uint8_t lsr = bus_.inb(e.lsr);
  if (!(lsr & LSR_DR)) return false;
  e.receive_flags |= lsr & RF_LINE_ERRORS;
  // The byte is read even when there is no room for it: only this read frees the receiver and ends
  // its interrupt request.
  const std::uint8_t byte = bus_.inb(e.rbr);
  if (e.receive_buffer.empty()) {  // a ring of length 0 holds nothing: the byte is lost
    e.receive_flags |= RF_LOST;
    return true;
  }
  // Equal indices mean either empty or full, and RS_DATA tells which. In a ring of 4, four unread
  // bytes bring the write index back to the read index; a fifth is dropped and the older four are
  // kept.
  if (e.receive_read == e.receive_write && (e.receive_state & RS_DATA)) {  // full
    e.receive_state |= RS_LOST;
    e.receive_flags |= RF_LOST;
    return true;
  }
  // The assignment also clears RS_LOST; the loss stays recorded in receive_flags.
  e.receive_state = RS_DATA;
  e.receive_buffer[e.receive_write] = static_cast<char>(byte);
  if (++e.receive_write == e.receive_buffer.size()) e.receive_write = 0;
  return true;
}

void Comm::receive_handler() {
  // The controller reacts to a rising line. If a second UART asks while the first is being served,
  // the line may never fall and no new interrupt would come, so the ports are polled until a pass
  // finds nothing. The limit on passes keeps a steady stream from holding the handler forever.
  const int passes = armed_ports_share_a_line() ? kMaxSharedPasses : 1;
  for (int pass = 0; pass < passes; ++pass) {
    bool took = false;
    for (int p = 0; p < kPortCount; ++p)
      if (ports_[p].receive_armed != kNotArmed && serve_receive(p)) took = true;
    if (!took) break;
  }
  bus_.outb(pc::kPicCommandPort, pc::kPicEoi);
}

// --- Ticks and waits -------------------------------------------------------------

std::uint16_t Comm::read_ticks() {
  bus_.disable();
  const std::uint16_t t = bus_.ticks();
  bus_.enable();
  return t;
}

std::uint16_t Comm::ticks_since(std::uint16_t start) {
  // Subtraction in 16 bits survives the counter's wrap: from 65530 to 4 is 10 ticks.
  return static_cast<std::uint16_t>(read_ticks() - start);
}

// Waits while the ring is empty. False when the caller must return: the
// time-out flag is set, by this wait or by an earlier one nobody cleared.
// Only the receive handler or the tick ends the wait: each round releases
// the time slice, right before the tick read that waits; a time-out of 0
// gives no time away and looks once.
bool Comm::wait_for_data(PortEntry& e) {
  const std::uint16_t start = read_ticks();
  const bool may_wait = e.timeout > 0;
  while (e.receive_state == 0) {
    if (may_wait) bus_.release_time_slice();
    if (ticks_since(start) >= e.timeout) {
      bus_.disable();
      e.receive_flags |= RF_TIMEOUT;
      bus_.enable();
      break;
    }
  }
  // A time-out already flagged makes this false even if data has just come in. BUFFERSTATUS and
  // CLEARCOM clear the flag; bytes already in the ring can be taken without coming here.
  return !(e.receive_flags & RF_TIMEOUT);
}

void Comm::take_byte(PortEntry& e, char& into) {
  into = e.receive_buffer[e.receive_read];
  if (++e.receive_read == e.receive_buffer.size()) e.receive_read = 0;
  // The ring must not be empty on entry. The handler could store a byte between the comparison and
  // the clearing of the state, and that byte would then be taken for absent, so the two are done
  // as one step.
  bus_.disable();
  if (e.receive_read == e.receive_write) e.receive_state = 0;
  bus_.enable();
}

// Waits until all of `bits` are set in the register at `address`, for at most
// kSendWaitTicks. False when the wait gave up. Only the UART (a byte that has
// left, a modem signal) or the tick ends the wait: each round releases the
// time slice.
bool Comm::wait_for_bits(std::uint16_t address, std::uint8_t bits) {
  // Every call starts its own time limit, so a long send may take many times kSendWaitTicks in
  // all. A register that is already ready costs no wait.
  const std::uint16_t start = read_ticks();
  while ((bus_.inb(address) & bits) != bits) {
    bus_.release_time_slice();
    if (ticks_since(start) >= kSendWaitTicks) return false;
  }
  return true;
}

// --- Receiving and peeking ---------------------------------------------------------

void Comm::CLEARCOM(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;
  bus_.disable();
  e->receive_read = e->receive_write = 0;
  e->receive_state = 0;
  e->receive_flags = 0;
  bus_.enable();
}

void Comm::RECVBLOCK(std::span<char> destination, std::int16_t count) {
  PortEntry& e = ports_[current_port_];
  // The count is taken as unsigned, so -1 asks for 65535, and the destination's size bounds it. A
  // time-out ends the call early with the rest of the destination untouched; the caller learns of
  // it from BUFFERSTATUS.
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), destination.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (e.receive_state == 0 && !wait_for_data(e)) return;
    take_byte(e, destination[i]);
  }
}

void Comm::RECVLINE(std::span<char> destination, std::span<const char> terminator) {
  PortEntry& e = ports_[current_port_];
  const std::size_t t = terminator.size();
  for (std::size_t received = 0; received < destination.size();) {
    if (e.receive_state == 0 && !wait_for_data(e)) return;
    take_byte(e, destination[received++]);
    // The tail is compared after each byte, so the terminator is stored as well and nothing beyond
    // it leaves the ring. With an empty terminator the call runs until the destination is full or
    // the wait fails.
    if (t > 0 && received >= t &&
        std::equal(terminator.begin(), terminator.end(), destination.begin() + (received - t)))
      return;
  }
}

void Comm::PEEKBLOCK(std::span<char> destination, std::int16_t count, std::int16_t& copied) {
  const PortEntry& e = ports_[current_port_];
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), destination.size());
  // A full ring has equal indices, which would end the loop at once; done == 0 lets the first byte
  // through. With read and write both 2 in a ring of 4, slots 2, 3, 0 and 1 are copied, and then
  // the indices meet again. The ring itself is not changed.
  const bool full = (e.receive_state & RS_DATA) && e.receive_read == e.receive_write;
  std::size_t p = e.receive_read;
  std::size_t done = 0;
  while (done < n && (p != e.receive_write || (full && done == 0))) {
    destination[done++] = e.receive_buffer[p];
    if (++p == e.receive_buffer.size()) p = 0;
  }
  copied = static_cast<std::int16_t>(done);
}

void Comm::PEEKLINE(std::span<char> destination, std::span<const char> terminator, std::int16_t& copied,
                    std::int16_t& found) {
  const PortEntry& e = ports_[current_port_];
  const std::size_t t = terminator.size();
  const bool full = (e.receive_state & RS_DATA) && e.receive_read == e.receive_write;
  std::size_t p = e.receive_read;
  std::size_t done = 0;
  bool hit = false;
  while (done < destination.size() && (p != e.receive_write || (full && done == 0))) {
    destination[done++] = e.receive_buffer[p];
    if (++p == e.receive_buffer.size()) p = 0;
    if (t > 0 && done >= t && std::equal(terminator.begin(), terminator.end(), destination.begin() + (done - t))) {
      hit = true;
      break;
    }
  }
  // The count includes the terminator when it was found. A count above 0 with found 0 means that
  // no complete line was seen in what was copied.
  copied = static_cast<std::int16_t>(done);
  found = hit ? 1 : 0;
}

// --- Sending --------------------------------------------------------------------------

void Comm::SENDBLOCK(std::span<const char> source, std::int16_t count) {
  const std::size_t n = std::min<std::size_t>(static_cast<std::uint16_t>(count), source.size());
  if (n == 0) return;
  send_bytes(source.first(n));
}

void Comm::SENDLINE(std::span<const char> source, std::span<const char> terminator) {
  std::size_t n = source.size();
  if (n == 0) return;
  const std::size_t t = terminator.size();
  // A terminator as long as the source or longer could not shorten it, so no search is made. For
  // "AB;CD" with ";" the match is at 2 and n becomes 3, sending "AB;"; without a match the whole
  // source goes.
  if (t > 0 && t < n) {
    const auto at = std::search(source.begin(), source.end(), terminator.begin(), terminator.end());
    if (at != source.end()) n = static_cast<std::size_t>(at - source.begin()) + t;
  }
  send_bytes(source.first(n));
}

void Comm::send_bytes(std::span<const char> bytes) {
  PortEntry& e = ports_[current_port_];
  // A port armed for background sending only queues here, and the call returns without waiting for
  // the UART.
  if (e.send_armed != kNotArmed) {
    queue_send(e, bytes);
    return;
  }
  const bool half = e.duplex == 0;
  // RTS must go up before the loop, since the other side answers it with the CTS each byte waits
  // for.
  if (half) bus_.outb(e.mcr, kMcrFullDuplex);  // raise RTS
  for (char c : bytes) {
    if (half && !wait_for_bits(e.msr, MSR_CTS)) break;
    // Waits until both the holding and the shift register are empty, so one byte is in the
    // transmitter at a time. If a wait gives up, the remaining bytes are not sent.
    if (!wait_for_bits(e.lsr, LSR_THRE | LSR_TEMT)) break;
    bus_.outb(e.thr, byte_of(c));
  }
  if (half) bus_.outb(e.mcr, kMcrHalfDuplex);  // drop RTS
  e.transmit_read = e.transmit_write = 0;
  e.queued = 0;
}

void Comm::ALERT_TERM(std::int16_t port, std::int16_t ticks) {
  PortEntry* e = select(port);
  if (!e) return;
  // The line settings are read first so that the break can be added and removed without disturbing
  // parity or word length.
  const std::uint8_t l = bus_.inb(e->lcr);
  bus_.outb(e->lcr, static_cast<std::uint8_t>(l | pc::LCR_SBRK));
  const std::uint16_t start = read_ticks();
  while (ticks_since(start) < static_cast<std::uint16_t>(ticks)) bus_.release_time_slice();
  bus_.outb(e->lcr, static_cast<std::uint8_t>(l & ~pc::LCR_SBRK));
}

// --- Status ----------------------------------------------------------------------------

std::int32_t Comm::BUFFERSTATUS(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return 0;
  bus_.disable();
  std::uint32_t flags = 0;
  if (e->receive_flags & RF_TIMEOUT) flags |= 1;
  if (e->receive_flags & RF_LOST) flags |= 4;
  if (e->receive_state & RS_DATA) flags |= 2;
  if (e->receive_state & RS_LOST) flags |= 4;
  std::size_t count = 0;
  // Equal indices here mean full, since RS_DATA is set, and the second form then yields the
  // capacity. With capacity 512, read 500 and write 20 it gives 20 + 512 - 500 = 32.
  if (flags & 2) {
    const std::size_t capacity = e->receive_buffer.size();
    count = e->receive_write > e->receive_read ? e->receive_write - e->receive_read
                                               : e->receive_write + capacity - e->receive_read;
    if (count >= capacity / 2) flags |= 8;
  }
  // The time-out and loss flags are reported once and then cleared, while line errors are left for
  // LINESTATUS. RS_LOST is separate and stays until the ring's state changes.
  e->receive_flags &= RF_LINE_ERRORS;
  bus_.enable();
  // The count goes in the high word and the flags in the low one: 300 bytes in a ring of 512 give
  // flags 2 + 8, so the result is 300 * 65536 + 10 = 19660810.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(count & 0xFFFF) << 16) | flags);
}

std::int32_t Comm::LINESTATUS(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return 0;
  const std::uint8_t lsr = bus_.inb(e->lsr);
  bus_.disable();
  // Errors the handler met earlier are no longer in the UART, so they are merged into the fresh
  // reading and cleared here. The time-out and loss flags stay for BUFFERSTATUS.
  const std::uint16_t taken = e->receive_flags & RF_LINE_ERRORS;
  e->receive_flags &= static_cast<std::uint16_t>(~RF_LINE_ERRORS & 0xFF);
  bus_.enable();
  return lsr | taken;
}

std::int32_t Comm::MODEMSTATUS(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return 0;
  // Reading this register clears its change bits in the UART, so a change shows in one reading
  // only.
  return bus_.inb(e->msr);
}

// --- Checksums ---------------------------------------------------------------------------

std::int32_t Comm::COMCHKSUM(std::span<const char> text) {
  std::uint8_t sum = 0;
  // The sum is kept modulo 256: bytes 200 and 100 give 44.
  for (char c : text) sum = static_cast<std::uint8_t>(sum + byte_of(c));
  return sum;
}

std::int32_t Comm::COMCRC(std::span<const char> text, std::int16_t count) {
  if (count <= 0) return 0;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), text.size());
  const std::uint16_t crc = crc16(reinterpret_cast<const std::uint8_t*>(text.data()), n);
  // The bytes are swapped and the result is read as signed. The text "123456789" has CRC 31C3h,
  // which becomes C331h and is returned as -15567.
  const auto swapped = static_cast<std::uint16_t>((crc << 8) | (crc >> 8));
  return static_cast<std::int16_t>(swapped);
}

// --- Background transmission ----------------------------------------------------------

void Comm::set_busy(bool on) {
  // While busy_ is set, tick_handler leaves the transmit rings alone, so a long copy can run with
  // interrupts enabled and receiving goes on.
  bus_.disable();
  busy_ = on ? 1 : 0;
  bus_.enable();
}

void Comm::queue_send(PortEntry& e, std::span<const char> bytes) {
  set_busy(true);
  const std::size_t free = e.transmit_buffer.size() - e.queued;
  // A block is queued whole or not at all: with 60 of 100 places taken, 50 bytes are dropped
  // entirely, and only SS_DROPPED, read through TRANSTATUS, tells of it.
  if (bytes.size() > free) {
    e.send_status |= SS_DROPPED;
  } else {
    e.queued += bytes.size();
    for (char c : bytes) {
      e.transmit_buffer[e.transmit_write] = c;
      if (++e.transmit_write == e.transmit_buffer.size()) e.transmit_write = 0;
    }
  }
  set_busy(false);
}

void Comm::ARMTRAN(std::int16_t port, std::span<char> buffer, std::int16_t chunk_size) {
  PortEntry* e = select(port);
  if (!e) return;
  set_busy(true);
  e->send_armed = static_cast<std::uint16_t>(port);
  e->transmit_buffer = buffer;
  e->transmit_read = e->transmit_write = 0;
  e->chunk_size = static_cast<std::uint16_t>(chunk_size);
  e->queued = 0;
  e->send_status = 0;
  // One tick handler serves all the ports, so the vector is saved only when the first is armed.
  // Saving it again would store our own handler, which would then call itself.
  if (!saved_tick_vector_) {
    saved_tick_vector_ = bus_.getvect(pc::kVectorUserTick);
    bus_.setvect(pc::kVectorUserTick, pc::InterruptHandler::of<&Comm::tick_handler>(this));
  }
  set_busy(false);
}

void Comm::DISARMTRAN(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;
  set_busy(true);
  e->send_armed = kNotArmed;
  // The tick vector is given back only when no port is armed for sending. Bytes still queued on
  // this port are no longer sent.
  const bool none_armed =
      std::all_of(ports_.begin(), ports_.end(), [](const PortEntry& p) { return p.send_armed == kNotArmed; });
  if (none_armed && saved_tick_vector_) {
    bus_.setvect(pc::kVectorUserTick, *saved_tick_vector_);
    saved_tick_vector_.reset();
  }
  set_busy(false);
}

void Comm::CLEARTRAN(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;
  set_busy(true);
  e->transmit_read = e->transmit_write = 0;
  e->queued = 0;
  e->send_status = 0;
  set_busy(false);
}

void Comm::SUSPENDTRAN(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;
  set_busy(true);
  // Only the tick's sending stops; bytes can still be queued until the ring is full.
  e->suspend = kSuspended;
  set_busy(false);
}

void Comm::RESUMETRAN(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return;
  set_busy(true);
  e->suspend = 0;
  set_busy(false);
}

std::int32_t Comm::TRANSTATUS(std::int16_t port) {
  PortEntry* e = select(port);
  if (!e) return 0;
  set_busy(true);
  std::uint32_t flags = 0;
  std::size_t count = 0;
  if (e->send_armed == kNotArmed) {
    // An unarmed port reports just 1, with no count. Otherwise 2 means an empty queue and 8 a
    // suspended one, added to the stored send status.
    flags = 1;
  } else {
    flags = e->send_status;
    count = e->queued;
    if (count == 0) flags |= 2;
    if (e->suspend == kSuspended) flags |= 8;
  }
  // Cleared on reading, so a dropped block is reported once.
  e->send_status = 0;
  set_busy(false);
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(count & 0xFFFF) << 16) | flags);
}

void Comm::serve_transmit(PortEntry& e) {
  // At most chunk_size bytes go out per tick, which bounds the time spent on one port.
  std::size_t n = std::min<std::size_t>(e.queued, e.chunk_size);
  while (n-- > 0) {
    if (!wait_for_bits(e.lsr, LSR_THRE | LSR_TEMT)) {
      // The transmitter stayed full: give the queue up rather than stall
      // every tick, and let TRANSTATUS report it.
      e.transmit_read = e.transmit_write = 0;
      e.queued = 0;
      e.send_status |= SS_DROPPED;
      return;
    }
    const char c = e.transmit_buffer[e.transmit_read];
    if (++e.transmit_read == e.transmit_buffer.size()) e.transmit_read = 0;
    --e.queued;
    bus_.outb(e.thr, byte_of(c));
  }
}

void Comm::tick_handler() {
  // The earlier handler is called on every tick, even when the busy test below ends our own work.
  if (saved_tick_vector_) bus_.call_interrupt(*saved_tick_vector_);
  bus_.disable();
  // Set either by a caller changing a ring or by an earlier tick still sending, since interrupts
  // are enabled during the sending below. The queue then waits for a later tick.
  if (busy_) return;
  busy_ = 1;
  // The user tick runs inside the timer interrupt, before that has been acknowledged.
  // Acknowledging it here lets receive interrupts in while the loop below waits for the
  // transmitters.
  bus_.outb(pc::kPicCommandPort, pc::kPicEoi);
  bus_.enable();
  for (PortEntry& e : ports_)
    if (e.send_armed != kNotArmed && e.suspend != kSuspended) serve_transmit(e);
  busy_ = 0;
}

}  // namespace comm
