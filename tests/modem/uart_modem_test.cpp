// The modem on the cable of the UART model, driven the way the station drives
// it: every command line and pause of its modem dialogue, through the UART's
// registers, between two machines on the exchange.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "comm/comm.h"
#include "support/uart_station.h"

namespace {

using pc::kSecond;
using pc::Time;
using Station = test_support::UartStation;
using test_support::kBase;
using test_support::kMsrDcd;
using test_support::kMsrDsr;

TEST(UartModem, TheStationsWholeModemDialogueWorks) {
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  sim::Exchange exchange(world);
  Station a(world, exchange, "5551000");
  Station b(world, exchange, "5552000");
  bool a_done = false, b_done = false;

  // a: the caller with a file to send; it waits to be called back.
  world.start(a.machine, [&](pc::Machine&) {
    a.open(48);  // 2400
    EXPECT_TRUE(a.msr() & kMsrDsr);
    a.command("AT&F E0 V1 &C1 &D2 H\r\n");
    a.pause(kSecond);
    a.command("AT S0=0 DT5552000\r\n", 2100 * pc::kMillisecond);
    ASSERT_TRUE(a.wait_carrier(25 * kSecond));
    a.send("\x15");  // the send request
    ASSERT_TRUE(a.wait_for("ID=\r", 10 * kSecond));
    a.send("ID=STATION A\r");
    a.command("AT S0=1 H\r\n");  // hang up; answer the call back on the first ring
    a.received.clear();
    ASSERT_TRUE(a.wait_carrier(65 * kSecond));
    ASSERT_TRUE(a.wait_for("\x02", 10 * kSecond));
    a.send("\x02");
    // b closes its port at the end: a loses the carrier.
    const Time end = a.machine.now() + 30 * kSecond;
    while (a.machine.now() < end && (a.msr() & kMsrDcd)) a.poll();
    EXPECT_FALSE(a.msr() & kMsrDcd);
    a_done = true;
  });

  // b: answers by itself, asks who calls, hangs up and calls back.
  world.start(b.machine, [&](pc::Machine&) {
    b.open(12);  // 9600
    b.command("ATZ S0=1 H \r\n");
    b.received.clear();
    ASSERT_TRUE(b.wait_for("\x15", 60 * kSecond));
    EXPECT_TRUE(b.msr() & kMsrDcd);
    EXPECT_NE(b.received.find("CONNECT 2400"), std::string::npos);
    b.send("ID=\r");
    ASSERT_TRUE(b.wait_for("ID=STATION A\r", 10 * kSecond));
    b.command("AT H \r\n");
    b.pause(2500 * pc::kMillisecond);
    EXPECT_FALSE(b.msr() & kMsrDcd);
    b.command("AT S0=0 DT5551000\r\n", 2100 * pc::kMillisecond);
    ASSERT_TRUE(b.wait_carrier(25 * kSecond));
    b.received.clear();
    for (int i = 0; i < 10 && b.received.find('\x02') == std::string::npos; ++i) {
      b.pause(2 * kSecond);
      b.send("\x02");
    }
    EXPECT_NE(b.received.find('\x02'), std::string::npos);
    b.command("AT H0 S0=0 \r\n", 2100 * pc::kMillisecond);  // CLOSEP
    b.machine.outb(kBase + pc::UART_MCR, 0);                // DISARMCOM drops DTR
    b.pause(kSecond);
    EXPECT_FALSE(b.msr() & kMsrDcd);
    b_done = true;
  });

  ASSERT_TRUE(world.run_until_done(300 * kSecond));
  EXPECT_TRUE(a_done);
  EXPECT_TRUE(b_done);
  EXPECT_EQ(a.overruns, 0);
  EXPECT_EQ(b.overruns, 0);
  EXPECT_EQ(a.modem.state(), modem::Modem::State::Command);
  EXPECT_EQ(b.modem.registers()[modem::sreg::kAutoAnswerRings], 0);
}

// A program that writes divisor 0 gets the UART's slowest line (65536: about
// 1.76 baud, 5.7 s a character), not a hang: the modem, told a divisor of 0,
// takes the command at that pace and answers at its own terminal speed.
TEST(UartModem, DivisorZeroIsTheSlowestLineAndTheModemStillAnswers) {
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  sim::Exchange exchange(world);
  Station a(world, exchange, "5551000");
  Time sending = 0;
  world.start(a.machine, [&](pc::Machine&) {
    a.open(0);
    const Time start = a.machine.now();
    a.send("AT\r");
    sending = a.machine.now() - start;
    EXPECT_TRUE(a.wait_for("OK\r\n", 5 * kSecond)) << a.received;
  });
  ASSERT_TRUE(world.run_until_done(60 * kSecond));
  EXPECT_EQ(a.station.ports().uart(0)->divisor(), 0);
  const Time frame = 10 * 65536 * kSecond / 115200;
  EXPECT_GE(sending, 3 * frame);
  EXPECT_LT(sending, 3 * frame + pc::kMillisecond);
}

// A station at 9600 sends a long block through COMM into a call at 2400
// (the far station's speed). In half duplex COMM waits for CTS before each
// byte, for about 3 s at most: the modem's CTS holds it back a second at a
// time at most, so the send ends about when the line has carried it and not
// a byte is lost. In full duplex COMM does not look at CTS; a block this
// size still fits in the modem's buffer, and nothing is lost either.
TEST(UartModem, AStationFasterThanTheLineIsHeldBackByCtsAndLosesNothing) {
  for (const int duplex : {0, 1}) {
    sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
    sim::Exchange exchange(world);
    Station a(world, exchange, "5551000");
    Station b(world, exchange, "5552000");
    comm::Comm comm(a.machine);
    std::array<char, 9000> ring{};
    std::string block;
    for (int i = 0; i < 6000; ++i) block += static_cast<char>(i * 13 + i / 256);
    Time sent_at = 0, received_at = 0;

    world.start(a.machine, [&](pc::Machine&) {
      a.open(12);  // 9600
      a.command("AT S0=0 DT5552000\r\n", 2100 * pc::kMillisecond);
      ASSERT_TRUE(a.wait_carrier(25 * kSecond));
      comm.SETCOMTIME(0, 1);
      comm.SETCOM(9600, 0, 1, 8, 2, 0);
      comm.SETDUPLEX(0, static_cast<std::int16_t>(duplex));
      comm.ARMCOM(0, ring);
      comm.USECOM(0);
      comm.SENDBLOCK(block, static_cast<std::int16_t>(block.size()));
      sent_at = a.machine.now();
      a.pause(60 * kSecond);
      comm.DISARMCOM(0);
    });
    world.start(b.machine, [&](pc::Machine&) {
      b.open(48);  // 2400
      b.command("ATZ S0=1 H \r\n");
      ASSERT_TRUE(b.wait_for("CONNECT 2400\r\n", 60 * kSecond));
      b.received.clear();
      const Time end = b.machine.now() + 60 * kSecond;
      while (b.received.size() < block.size() && b.machine.now() < end) b.poll();
      received_at = b.machine.now();
    });

    ASSERT_TRUE(world.run_until_done(300 * kSecond)) << duplex;
    EXPECT_EQ(b.received, block) << duplex;
    EXPECT_EQ(b.overruns, 0) << duplex;
    if (duplex == 0) {
      EXPECT_LT(received_at - sent_at, 1500 * pc::kMillisecond);
    }
  }
}

}  // namespace
