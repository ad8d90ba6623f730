#pragma once
// The 8250 UART's registers and bits, named as in its datasheet: what a PC
// program that drives a UART knows of it. Shared by the UART model (uart.h)
// and by the programs that drive it through pc::Bus.
#include <cstdint>

namespace pc {

// Register offsets from the base port.
constexpr std::uint16_t UART_RBR = 0;  // receiver buffer (read, DLAB = 0)
constexpr std::uint16_t UART_THR = 0;  // transmitter holding (write, DLAB = 0)
constexpr std::uint16_t UART_DLL = 0;  // divisor latch, low byte (DLAB = 1)
constexpr std::uint16_t UART_IER = 1;  // interrupt enable (DLAB = 0)
constexpr std::uint16_t UART_DLM = 1;  // divisor latch, high byte (DLAB = 1)
constexpr std::uint16_t UART_IIR = 2;  // interrupt identification (read only)
constexpr std::uint16_t UART_LCR = 3;  // line control
constexpr std::uint16_t UART_MCR = 4;  // modem control
constexpr std::uint16_t UART_LSR = 5;  // line status
constexpr std::uint16_t UART_MSR = 6;  // modem status
constexpr std::uint16_t UART_SCR = 7;  // scratch
constexpr std::uint16_t UART_REGISTER_COUNT = 8;

// IER
constexpr std::uint8_t IER_ERBFI = 0x01;  // received data available
constexpr std::uint8_t IER_ETBEI = 0x02;  // transmitter holding register empty
constexpr std::uint8_t IER_ELSI = 0x04;   // receiver line status
constexpr std::uint8_t IER_EDSSI = 0x08;  // modem status

// IIR (bits 1-2 identify the highest-priority interrupt pending)
constexpr std::uint8_t IIR_NO_INT = 0x01;  // bit 0 set: no interrupt pending
constexpr std::uint8_t IIR_MSR = 0x00;     // modem status (lowest)
constexpr std::uint8_t IIR_THRE = 0x02;    // transmitter holding register empty
constexpr std::uint8_t IIR_RDA = 0x04;     // received data available
constexpr std::uint8_t IIR_RLS = 0x06;     // receiver line status (highest)

// LCR
constexpr std::uint8_t LCR_WLS = 0x03;    // word length select: 5 + value data bits
constexpr std::uint8_t LCR_STB = 0x04;    // two stop bits (1.5 at 5 data bits)
constexpr std::uint8_t LCR_PEN = 0x08;    // parity enable
constexpr std::uint8_t LCR_EPS = 0x10;    // even parity select
constexpr std::uint8_t LCR_STICK = 0x20;  // stick parity
constexpr std::uint8_t LCR_SBRK = 0x40;   // set break
constexpr std::uint8_t LCR_DLAB = 0x80;   // divisor latch access bit

// MCR
constexpr std::uint8_t MCR_DTR = 0x01;
constexpr std::uint8_t MCR_RTS = 0x02;
constexpr std::uint8_t MCR_OUT1 = 0x04;
constexpr std::uint8_t MCR_OUT2 = 0x08;  // on a PC: gates the interrupt line
constexpr std::uint8_t MCR_LOOP = 0x10;

// LSR
constexpr std::uint8_t LSR_DR = 0x01;    // data ready
constexpr std::uint8_t LSR_OE = 0x02;    // overrun error
constexpr std::uint8_t LSR_PE = 0x04;    // parity error
constexpr std::uint8_t LSR_FE = 0x08;    // framing error
constexpr std::uint8_t LSR_BI = 0x10;    // break interrupt
constexpr std::uint8_t LSR_THRE = 0x20;  // transmitter holding register empty
constexpr std::uint8_t LSR_TEMT = 0x40;  // transmitter empty (THR and TSR)
constexpr std::uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;

// MSR
constexpr std::uint8_t MSR_DCTS = 0x01;  // delta clear to send
constexpr std::uint8_t MSR_DDSR = 0x02;  // delta data set ready
constexpr std::uint8_t MSR_TERI = 0x04;  // trailing edge ring indicator
constexpr std::uint8_t MSR_DDCD = 0x08;  // delta data carrier detect
constexpr std::uint8_t MSR_CTS = 0x10;
constexpr std::uint8_t MSR_DSR = 0x20;
constexpr std::uint8_t MSR_RI = 0x40;
constexpr std::uint8_t MSR_DCD = 0x80;
constexpr std::uint8_t MSR_DELTAS = MSR_DCTS | MSR_DDSR | MSR_TERI | MSR_DDCD;

// The UART's input clock divided by 16: the baud rate at divisor 1.
constexpr std::uint32_t kUartBaudClock = 115200;

}  // namespace pc
