#pragma once
// The 8250 UART as its datasheet describes it, without FIFO: eight registers
// in the I/O space, an interrupt output gated by OUT2 on its way to the 8259,
// and a SerialDevice (the cable) on its far side.
//
// Transmission. THR and the transmitter shift register (TSR) are modelled
// apart: a byte written to THR moves to the TSR at once when the TSR is idle
// (THRE sets again, TEMT clears), otherwise it waits in THR (THRE clear). A
// byte stays in the TSR for frame_bits() bit times at 115200 / divisor baud
// and is handed to the device (SerialDevice::transmit) when it has left; then
// the byte in THR, if any, moves on and starts at once. TEMT sets when the TSR
// empties with THR empty. next_event() is exactly the end of the byte in the
// TSR, so an idle machine may skip ahead to it. The UART tells the machine
// whenever that moves, and after each call it makes over the cable
// (Machine::next_event_moved), so the device on the cable need not know
// the machine: the register reads of a busy-wait cost it nothing.
//
// Reception. The device paces its bytes itself and calls receive(); a byte
// that arrives while DR is still set overwrites RBR and sets OE.
//
// Loop-back (MCR bit 4), as the datasheet says: the TSR feeds the receiver,
// the cable's input is ignored, MSR's CTS, DSR, RI and DCD follow RTS, DTR,
// OUT1 and OUT2, and the outputs on the cable (DTR, RTS, OUT1, OUT2, break)
// are held inactive. Because OUT2's pin is held inactive too, the PC's gate
// keeps the interrupt line from the 8259 in loop-back; IIR still shows the
// interrupts.
//
// Departures: a divisor of 0 counts as 65536 (the latch counts down from it);
// writes to LSR and MSR (factory-test registers) are ignored; the line is
// reported to the device (set_line) only while DLAB is clear, so that the half
// programmed divisor between the writes to DLL and DLM is never reported.
#include <cstdint>

#include "pc/device.h"
#include "pc/serial_device.h"
#include "pc/time.h"
#include "pc/uart_registers.h"

namespace pc {

class Machine;

class Uart final : public Device, public IoDevice, public SerialPort {
 public:
  // Maps itself at base..base+7 and registers as a device of `machine`; drives
  // request line `irq` as source `irq_source_bit` (unique among the sources
  // sharing that line). Starts in the master-reset state.
  Uart(Machine& machine, std::uint16_t base, int irq, std::uint32_t irq_source_bit);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Hangs `device` on the cable (nullptr: nothing), detaching the one before.
  // The device is told the line, the modem-control outputs and break as they
  // stand. A connected device must outlive the connection.
  void connect(SerialDevice* device);
  SerialDevice* device() const { return device_; }

  std::uint16_t base() const { return base_; }
  int irq() const { return irq_; }

  // --- IoDevice ---------------------------------------------------------
  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;

  // --- Device -----------------------------------------------------------
  void advance(Time now) override;
  Time next_event() const override;

  // --- SerialPort (the cable's side) --------------------------------------
  void receive(const ReceivedByte& byte) override;
  void set_signals(const ModemSignals& signals) override;
  LineSettings line() const override;

  // --- Registers as they stand, without the side effects of a read ---------
  std::uint8_t ier() const { return ier_; }
  std::uint8_t iir() const;
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t mcr() const { return mcr_; }
  std::uint8_t lsr() const { return lsr_; }
  std::uint8_t msr() const { return msr_; }
  std::uint8_t scr() const { return scr_; }
  std::uint16_t divisor() const { return divisor_; }
  // The interrupt output as the 8259 sees it (after the OUT2 gate).
  bool irq_line() const { return irq_line_; }
  // One character on the wire at the programmed line, in machine time.
  Time frame_time() const;

 private:
  bool loop() const { return (mcr_ & MCR_LOOP) != 0; }
  void start_shift(std::uint8_t byte, Time at);
  void finish_shift();
  void load_receiver(const ReceivedByte& byte);
  void write_mcr(std::uint8_t value);
  void update_modem_inputs(const ModemSignals& inputs);
  ModemSignals loop_inputs() const;
  void update_interrupt();
  ModemControl cable_control() const;
  bool cable_break() const;
  void report_outputs();
  void report_line();

  Machine& machine_;
  const std::uint16_t base_;
  const int irq_;
  const std::uint32_t irq_source_bit_;
  SerialDevice* device_ = nullptr;

  std::uint8_t rbr_ = 0;
  std::uint8_t thr_ = 0;
  std::uint8_t tsr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = LSR_THRE | LSR_TEMT;
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 0;

  bool tsr_busy_ = false;
  Time tsr_end_ = kNever;   // when the byte in the TSR has left
  bool thre_pending_ = false;  // the THRE interrupt, until IIR is read or THR written
  bool irq_line_ = false;

  ModemSignals cable_;  // the device's signals, whatever the mode
  // What the device was last told, so that only changes are passed on.
  ModemControl reported_control_;
  bool reported_break_ = false;
  LineSettings reported_line_;
};

}  // namespace pc
