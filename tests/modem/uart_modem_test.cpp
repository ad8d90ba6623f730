// The modem on the cable of the UART model, driven the way the station drives
// it: every command line and pause of its modem dialogue, through the UART's
// registers, between two machines on the exchange.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
