// The headless station's minute: a caller that connects and says nothing
// holds the line until the station gives up on it, which takes over a
// minute of real time (a realtime test, run once, in the default build).
#include <signal.h>

#include <string>

#include "headless_station.h"
#include "support/child_process.h"

namespace headless_test {
namespace {

using test_support::Process;

// Mend: nobody can hold the line. A caller that connects and says nothing
// is hung up within the station's minute (its connection closes), the call
// log says why, and the next caller is served.
TEST_F(Headless, ACallerThatSaysNothingIsHungUpAndTheNextIsServed) {
  set_up_to_answer();
  Process kestrel(kKestrel, {"--headless", "--ready", "--dir", dir_.string()}, dir_ / "output.txt");
  const int port = listening_port();
  ASSERT_NE(port, 0) << output();
  {
    TcpCaller silent;
    ASSERT_TRUE(silent.call(port, 20s)) << silent.received << output();
    // Nothing can come: read_until ends when the station closes the line.
    EXPECT_FALSE(silent.read_until("never", 120s));
    EXPECT_TRUE(silent.closed());
  }
  TcpCaller caller;
  ASSERT_TRUE(caller.call(port, 30s)) << caller.received << output();
  bool asked = false;
  for (int i = 0; i < 10 && !asked; ++i) {
    caller.send("\x15");
    asked = caller.read_until("FILE=\r", 2s);
  }
  EXPECT_TRUE(asked) << caller.received;
  kestrel.signal(SIGTERM);
  EXPECT_EQ(kestrel.wait(30s), 0) << output();
  const std::string log = file_in(dir_, "KESTREL.LOG");
  EXPECT_NE(log.find("outcome=\"X:NO SEND REQUEST\""), std::string::npos) << log;
}

}  // namespace
}  // namespace headless_test
