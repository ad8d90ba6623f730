#pragma once
// COMM, the serial-port module: a driver of up to four 8250 UARTs through
// pc::Bus alone (I/O ports, the 8259 mask and EOI, interrupt vectors, the tick
// counter). One Comm object is one station's module: its port table, with the
// start values below, is the object's data.
//
// Calling rules, shared by all 31 operations:
// - Numbers are 16-bit signed; a port argument, a count and a time-out are
//   taken unsigned where the operation says so. Functions return 32 bits.
// - A string argument is the caller's own fixed-length storage, seen with its
//   declared length (the span's size, never a trimmed length). COMM reads and
//   writes that storage in place; the receive ring and the transmit queue live
//   in it from arming to disarming, so it must stay alive and untouched until
//   then. Pass a literal as a std::string_view ("\r\n"sv), so that its length
//   is the literal's and not one more for the terminating NUL.
// - A port argument above 3 (unsigned), or a port whose receive-buffer
//   register address is 0, selects nothing: the operation does nothing and a
//   function gives 0. The block and line operations work on the current port
//   (USECOM) without checking that it is armed.
//
// Decisions where the module's own description leaves things open:
// - Two armed ports on one IRQ line (ports 0 and 2 at IRQ 4, 1 and 3 at IRQ
//   3): the line is served as long as either is armed. The first ARMVECT on a
//   line saves the vector it finds; a second one on the same line records
//   that same original vector rather than COMM's own handler. DISARMVECT masks
//   the line and restores the original vector only when it disarms the last
//   port on that line; before that it only forgets its port's saved vector.
//   With the 8259's edge-triggered inputs a shared line that never falls would
//   stop interrupting, so while two armed ports share a line the receive
//   handler repeats its pass over the ports (up to kMaxSharedPasses passes)
//   until a pass finds no byte waiting; with one armed port per line it makes
//   exactly one pass, as documented.
// - Waits for CTS (half duplex) and for the transmitter (THRE and TEMT), in a
//   foreground send and in the tick handler, last at most kSendWaitTicks clock
//   ticks (about 3 seconds, measured with the tick counter; far longer than a
//   character at 50 baud). In a foreground send the byte that could not go and
//   the rest of that send are given up (RTS is still dropped in half duplex):
//   a line that took nothing for 3 seconds would otherwise hold the station
//   3 seconds a byte. In the tick handler the rest of that port's queue is
//   dropped and send status bit 2 reports it through TRANSTATUS, once.
// - Counts above the caller's storage are clamped to its declared length:
//   RECVBLOCK and PEEKBLOCK take or copy at most the destination's length,
//   COMCRC covers at most the text's length (SENDBLOCK already does so).
//   RECVLINE and PEEKLINE with a destination of length 0 take and copy
//   nothing. A receive ring of length 0 stays empty: every byte that arrives
//   is lost (receive flags bit 5, BUFFERSTATUS bit 2); a transmit queue of
//   length 0 takes no send.
// - DISARMVECT and DISARMPORT each empty the receive ring and forget its
//   storage, so that nothing of COMM touches the caller's storage after a
//   disarm (the documented steps leave the old ring readable).
// - SETCOM programs the divisor with interrupts disabled, so that the receive
//   handler never reads the divisor latch in place of RBR (which would leave
//   the byte in RBR, the UART's interrupt output high and the edge-triggered
//   line silent for good). The register writes are the documented ones, in the
//   documented order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pc/bus.h"
#include "pc/interrupt_handler.h"

namespace comm {

// The bus COMM drives (pc/bus.h), under the name the layers above use: the
// application hands it to its Comm and to nothing else.
using Bus = pc::Bus;

class Comm {
 public:
  static constexpr int kPortCount = 4;
  static constexpr std::uint16_t kNotArmed = 0xFFFF;   // receive- and send-armed markers
  static constexpr std::uint16_t kSuspended = 0xFFFF;  // suspend marker
  static constexpr std::uint16_t kDefaultTimeout = 18;  // ticks
  static constexpr std::uint16_t kSendWaitTicks = 55;   // about 3 seconds
  static constexpr int kMaxSharedPasses = 8;

  // Receive state bits.
  static constexpr std::uint16_t RS_DATA = 0x01;  // the ring holds data
  static constexpr std::uint16_t RS_LOST = 0x02;  // the ring is full and a byte was lost
  // Receive flags bits.
  static constexpr std::uint16_t RF_TIMEOUT = 0x01;      // a receive wait timed out
  static constexpr std::uint16_t RF_LINE_ERRORS = 0x1E;  // OE, PE, FE, BI as LSR reports them
  static constexpr std::uint16_t RF_LOST = 0x20;         // a byte was lost, the ring being full
  // Send status bits.
  static constexpr std::uint16_t SS_DROPPED = 0x04;  // a send did not fit the queue

  // One entry of the port table. The markers, addresses and settings are
  // 16-bit words; the two buffers are the caller's storage, and positions
  // (and the queued count) are offsets within it: start is 0, end is its
  // declared length.
  struct PortEntry {
    std::uint16_t receive_armed = kNotArmed;
    std::uint16_t send_armed = kNotArmed;
    std::uint16_t irq = 0;
    std::uint16_t dll = 0, dlm = 0, rbr = 0, thr = 0, ier = 0, iir = 0, lcr = 0, mcr = 0, lsr = 0, msr = 0;
    std::uint16_t duplex = 1;        // 0 = half duplex
    std::uint16_t timeout_unit = 1;  // not 0: SETCOM's time-out is in seconds
    std::uint16_t timeout = kDefaultTimeout;
    std::span<char> receive_buffer;
    std::size_t receive_read = 0;
    std::size_t receive_write = 0;
    std::span<char> transmit_buffer;
    std::size_t transmit_read = 0;
    std::size_t transmit_write = 0;
    std::size_t queued = 0;
    std::uint16_t chunk_size = 1;
    std::uint16_t suspend = 0;
    std::uint16_t send_status = 0;
    std::uint16_t receive_state = 0;
    std::uint16_t receive_flags = 0;
  };

  // The 16 supported rates and their divisors, searched from 38400 down.
  struct BaudRate {
    std::uint16_t rate;
    std::uint16_t divisor;
  };
  static constexpr std::array<BaudRate, 16> kBaudRates{{{38400, 3},
                                                        {19200, 6},
                                                        {9600, 12},
                                                        {7200, 16},
                                                        {4800, 24},
                                                        {3600, 32},
                                                        {2400, 48},
                                                        {2000, 58},
                                                        {1800, 64},
                                                        {1200, 96},
                                                        {600, 192},
                                                        {300, 384},
                                                        {150, 768},
                                                        {110, 1047},
                                                        {75, 1536},
                                                        {50, 2304}}};

  explicit Comm(pc::Bus& bus);
  Comm(const Comm&) = delete;  // the installed handlers point at this object
  Comm& operator=(const Comm&) = delete;

  // --- Configuration and arming ---------------------------------------------
  void ARMCOM(std::int16_t port, std::span<char> buffer);
  void ARMVECT(std::int16_t port, std::span<char> buffer);
  void ARMPORT(std::int16_t port);
  void DISARMCOM(std::int16_t port);
  void DISARMVECT(std::int16_t port);
  void DISARMPORT(std::int16_t port);
  void SETIRQ(std::int16_t irq0, std::int16_t irq1, std::int16_t irq2, std::int16_t irq3);
  void SETPORT(std::int16_t base0, std::int16_t base1, std::int16_t base2, std::int16_t base3);
  // The rate is a 16-bit word: 38400 arrives as -27136 and is compared unsigned.
  void SETCOM(std::int16_t rate, std::int16_t parity, std::int16_t stop_bits, std::int16_t data_bits,
              std::int16_t timeout, std::int16_t port);
  void USECOM(std::int16_t port);

  // --- Buffered line and block I/O and status ---------------------------------
  void CLEARCOM(std::int16_t port);
  void RECVBLOCK(std::span<char> destination, std::int16_t count);
  void RECVLINE(std::span<char> destination, std::span<const char> terminator);
  void PEEKBLOCK(std::span<char> destination, std::int16_t count, std::int16_t& copied);
  void PEEKLINE(std::span<char> destination, std::span<const char> terminator, std::int16_t& copied,
                std::int16_t& found);
  void SENDBLOCK(std::span<const char> source, std::int16_t count);
  void SENDLINE(std::span<const char> source, std::span<const char> terminator);
  std::int32_t COMCHKSUM(std::span<const char> text);
  std::int32_t BUFFERSTATUS(std::int16_t port);
  std::int32_t LINESTATUS(std::int16_t port);
  std::int32_t MODEMSTATUS(std::int16_t port);
  // The duration is compared with the elapsed ticks modulo 65536: unsigned.
  void ALERT_TERM(std::int16_t port, std::int16_t ticks);
  void SETDUPLEX(std::int16_t port, std::int16_t mode);
  void SETCOMTIME(std::int16_t port, std::int16_t mode);
  std::int32_t COMCRC(std::span<const char> text, std::int16_t count);

  // --- Background transmission -------------------------------------------------
  void ARMTRAN(std::int16_t port, std::span<char> buffer, std::int16_t chunk_size);
  void DISARMTRAN(std::int16_t port);
  void CLEARTRAN(std::int16_t port);
  void SUSPENDTRAN(std::int16_t port);
  void RESUMETRAN(std::int16_t port);
  std::int32_t TRANSTATUS(std::int16_t port);

  // For tests: the table as it stands.
  const PortEntry& port_entry(int port) const { return ports_[port]; }
  int current_port() const { return current_port_; }

 private:
  PortEntry* select(std::int16_t port);
  void set_port_base(PortEntry& e, std::uint16_t base);
  bool vector_shared(int port) const;
  bool armed_ports_share_a_line() const;
  void forget_receive_ring(PortEntry& e);

  void receive_handler();
  bool serve_receive(int port);
  void tick_handler();
  void serve_transmit(PortEntry& e);

  std::uint16_t read_ticks();
  std::uint16_t ticks_since(std::uint16_t start);
  bool wait_for_data(PortEntry& e);
  void take_byte(PortEntry& e, char& into);
  bool wait_for_bits(std::uint16_t address, std::uint8_t bits);
  void send_bytes(std::span<const char> bytes);
  void queue_send(PortEntry& e, std::span<const char> bytes);
  void set_busy(bool on);

  pc::Bus& bus_;
  std::array<PortEntry, kPortCount> ports_;
  // A saved vector (even an empty handler) is the sign that the port's
  // receive handler is installed; the IRQ it was installed on goes with it.
  std::array<std::optional<pc::InterruptHandler>, kPortCount> saved_receive_vector_;
  std::array<std::uint16_t, kPortCount> vector_irq_{};
  std::optional<pc::InterruptHandler> saved_tick_vector_;
  int current_port_ = 0;
  std::uint8_t busy_ = 0;
};

}  // namespace comm
