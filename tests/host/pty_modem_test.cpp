// host::PtyModem, kestrel-modem's loop, run on a thread of the test: a
// program on its pty and a modem of the test's own at the far end of a TCP
// call on loopback. (tests/host/kestrel_modem_test.cpp drives the program
// itself: its options, its output, its signals, a writer held back.)
#include "host/lines/pty_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pty_and_far_modem.h"

namespace {

using pc::kSecond;
using pc::Time;

class PtyModemTest : public ::testing::Test, public test_support::PtyAndFarModem {
 protected:
  PtyModemTest()
      : PtyAndFarModem({std::nullopt, {}, {}}),
        pty_modem({host::HostPort{"127.0.0.1", 0}, {}, [this](const std::string& s) { logged(s); }}) {
    if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    loop = std::thread([this] { pty_modem.run(stop[0]); });
  }

  ~PtyModemTest() override {
    end_loop();
    ::close(stop[0]);
    ::close(stop[1]);
  }

  void end_loop() {
    if (!loop.joinable()) return;
    [[maybe_unused]] const auto n = ::write(stop[1], "x", 1);
    loop.join();
  }

  // A program opens the pty and makes it raw, at 38400.
  void open_pty() { open_raw(pty_modem.path()); }

  // The far modem calls the pty's modem, which the program answers.
  void call_in() {
    to_far("ATDT127.0.0.1:" + std::to_string(pty_modem.listening_port()) + "\r");
    ASSERT_TRUE(on_pty("\r\nRING\r\n"));
    to_pty("ATA\r");
    ASSERT_TRUE(on_pty("\r\nCONNECT 9600\r\n"));
    ASSERT_TRUE(at_far("\r\nCONNECT 9600\r\n"));
  }

  void logged(const std::string& s) {
    const std::lock_guard lock(log_mutex);
    log += s + "\n";
  }
  std::string log_text() {
    const std::lock_guard lock(log_mutex);
    return log;
  }

  std::mutex log_mutex;
  std::string log;  // the loop's thread writes it
  host::PtyModem pty_modem;
  int stop[2] = {-1, -1};
  std::thread loop;
};

// A call comes in, bytes cross both ways, and either end's hang-up is seen
// at the other: the far end's as NO CARRIER on the pty, the program's last
// close of the pty (after what it wrote has gone) as DTR off, which &D2
// hangs up. Then the loop ends when told.
TEST_F(PtyModemTest, CallCarriesBytesBothWaysAndEitherEndsHangUpIsSeen) {
  ASSERT_NO_FATAL_FAILURE(open_pty());
  to_pty("ATE0\r");
  ASSERT_TRUE(on_pty("OK\r\n"));
  to_far("ATE0\r");
  ASSERT_TRUE(at_far("OK\r\n"));

  ASSERT_NO_FATAL_FAILURE(call_in());
  const std::string eight_bit("\x00\xff\r\n+data", 9);
  to_pty(eight_bit);
  ASSERT_TRUE(at_far(eight_bit));
  to_far("reply\xfe");
  ASSERT_TRUE(on_pty("reply\xfe"));
  far.set_control({.dtr = false, .rts = true});  // &D2: the far end hangs up
  ASSERT_TRUE(on_pty("\r\nNO CARRIER\r\n"));
  far.set_control({.dtr = true, .rts = true});

  ASSERT_NO_FATAL_FAILURE(call_in());
  to_pty("last words");
  ::close(pty);
  pty = -1;
  ASSERT_TRUE(at_far("last words"));
  ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(until([&] { return log_text().find("the pty was closed: DTR off") != std::string::npos; }))
      << log_text();

  end_loop();
  EXPECT_NE(log_text().find("RING"), std::string::npos) << log_text();
}

}  // namespace
