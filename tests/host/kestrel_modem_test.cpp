// kestrel-modem driven through its pseudo-terminal by a test client, with a
// modem of the test's own at the far end of a TCP call.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "pty_and_far_modem.h"

extern char** environ;

namespace {

#ifdef KESTREL_MODEM

using pc::kSecond;
using pc::Time;
using test_support::read_some;
using test_support::wall;

class KestrelModemTest : public ::testing::Test, public test_support::PtyAndFarModem {
 protected:
  KestrelModemTest()
      : PtyAndFarModem({host::HostPort{"127.0.0.1", 0}, {}, {}}),
        book(std::filesystem::temp_directory_path() / ("kestrel_modem_test_" + std::to_string(::getpid()))) {
    std::ofstream(book) << "# test\n5552000 = 127.0.0.1:" << far_line.listening_port() << "\nnonsense\n";
    also_read = [this] { errors += read_some(stderr_fd); };
  }

  ~KestrelModemTest() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove(book);
  }

  // kestrel-modem listening on any free port of the loopback interface
  // (`listening` once it has told which). `set_raw`: the client makes the
  // pty raw itself; otherwise it takes the pty as kestrel-modem left it.
  void start(bool set_raw = true) {
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string book_arg = book.string();
    const char* argv[] = {KESTREL_MODEM, "--listen", "127.0.0.1:0", "--phonebook", book_arg.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, KESTREL_MODEM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    stdout_fd = out[0];
    stderr_fd = err[0];
    ::fcntl(stderr_fd, F_SETFL, O_NONBLOCK);
    // The first line of standard output is the pty's path.
    std::string first;
    char c;
    while (::read(stdout_fd, &c, 1) == 1 && c != '\n') first += c;
    ASSERT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;
    path = first;
    // The port it took is told on standard error before the pty's path.
    errors += read_some(stderr_fd);
    const std::string told = "kestrel-modem: listening on 127.0.0.1:";
    const std::size_t at = errors.find(told);
    ASSERT_NE(at, std::string::npos) << errors;
    listening = static_cast<std::uint16_t>(std::stoi(errors.substr(at + told.size())));
    pty = ::open(first.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(pty, 0);
    if (set_raw) make_raw();
  }

  // With the far end answering: a call out through the phone book, with
  // `setting` (a modem command line's rest) given first, answered at 9600.
  void call_far_with(const char* setting) {
    to_pty(std::string("ATE0 ") + setting);
    ASSERT_TRUE(on_pty("OK\r\n")) << setting;
    to_pty("ATDT5552000\r");
    ASSERT_TRUE(on_pty("\r\nCONNECT 9600\r\n")) << setting;
    ASSERT_TRUE(at_far("\r\nCONNECT 9600\r\n")) << setting;
  }

  // Echo off at both ends, then a call out through the phone book, answered at 9600.
  void call_far() {
    to_pty("ATE0\r");
    ASSERT_TRUE(on_pty("OK\r\n"));
    to_far("ATE0 S0=1\r");
    ASSERT_TRUE(at_far("OK\r\n"));
    to_pty("ATDT5552000\r");
    ASSERT_TRUE(on_pty("\r\nCONNECT 9600\r\n"));
    ASSERT_TRUE(at_far("\r\nCONNECT 9600\r\n"));
  }

  std::filesystem::path book;
  pid_t pid = -1;
  std::uint16_t listening = 0;  // kestrel-modem's port
  std::string path;  // the pty's terminal side
  int stdout_fd = -1, stderr_fd = -1;
  std::string errors;
};

TEST_F(KestrelModemTest, CallsOutAndInThroughItsPtyAndEndsOnSigterm) {
  start();
  to_pty("AT\r");
  ASSERT_TRUE(on_pty("AT\r\r\nOK\r\n"));
  to_pty("ATE0 S0=0\r");
  ASSERT_TRUE(on_pty("OK\r\n"));

  // Out: through the phone book to the far modem, which answers at 9600.
  to_far("ATE0 S0=1\r");
  ASSERT_TRUE(at_far("OK\r\n"));
  to_pty("AT S0=0 DT5552000\r\n");
  ASSERT_TRUE(on_pty("\r\nCONNECT 9600\r\n"));
  ASSERT_TRUE(at_far("\r\nCONNECT 9600\r\n"));
  const std::string eight_bit = std::string("\x00\x01\xfe\xff\r\n+", 7) + "data";
  to_pty(eight_bit);
  ASSERT_TRUE(at_far(eight_bit));
  to_far("reply\xff");
  ASSERT_TRUE(on_pty("reply\xff"));
  // The escape, with its guard times, then hang up.
  pause(1200 * pc::kMillisecond);
  to_pty("+++");
  pause(1200 * pc::kMillisecond);
  ASSERT_TRUE(on_pty("\r\nOK\r\n"));
  to_pty("AT H \r\n");
  ASSERT_TRUE(on_pty("\r\nOK\r\n"));
  ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n"));

  // In: the far modem calls kestrel-modem's listen address.
  to_far("ATDT127.0.0.1:" + std::to_string(listening) + "\r");
  ASSERT_TRUE(on_pty("\r\nRING\r\n"));
  to_pty("ATA\r");
  ASSERT_TRUE(on_pty("\r\nCONNECT 9600\r\n"));
  ASSERT_TRUE(at_far("\r\nCONNECT 9600\r\n"));

  // SIGTERM: a clean end, and the far end loses its carrier.
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
  pid = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n"));
  errors += read_some(stderr_fd);
  EXPECT_NE(errors.find("phone book"), std::string::npos) << errors;  // the bad line was reported
  EXPECT_NE(errors.find("RING"), std::string::npos) << errors;
  EXPECT_NE(errors.find("CONNECT 9600"), std::string::npos) << errors;
  EXPECT_NE(errors.find("terminated"), std::string::npos) << errors;
}

// A phone book that cannot be one ends kestrel-modem at once with the
// reason and status 2 (a device of random bytes grew it without bound
// before, to std::bad_alloc).
TEST(KestrelModemOptions, PhoneBookThatIsNoFileIsRefused) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (const std::string& book : {std::string("/dev/urandom"), dir.string()}) {
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const char* argv[] = {KESTREL_MODEM, "--phonebook", book.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, KESTREL_MODEM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    std::string errors;
    for (std::string more; !(more = read_some(err[0])).empty();) errors += more;  // until it ends
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << book;
    EXPECT_EQ(WEXITSTATUS(status), 2) << book;
    EXPECT_NE(errors.find("kestrel-modem: --phonebook: " + book + ": is "), std::string::npos) << errors;
  }
}

// A program that does not set the pty up itself gets every byte as it came
// (no FFh doubled, no CR turned into LF), both ways.
TEST_F(KestrelModemTest, PtyIsEightBitCleanAsItIsLeft) {
  start(false);
  ASSERT_NO_FATAL_FAILURE(call_far());
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  to_far(all + "end");
  ASSERT_TRUE(on_pty("end"));
  EXPECT_EQ(from_pty.substr(from_pty.size() - all.size() - 3), all + "end");
  to_pty(all + "end");
  ASSERT_TRUE(at_far("end"));
  EXPECT_EQ(far_port.text.substr(far_port.text.size() - all.size() - 3), all + "end");
}

// A program writing into the pty as fast as it can during a 9600 call is
// held back as on a serial line: what the pty has taken stays within some
// KB of what has reached the far end (the bound leaves room for a loaded
// host; unheld, the pty takes it all at once), and it arrives whole and in
// order.
TEST_F(KestrelModemTest, WriterIsHeldBackToTheLinesSpeed) {
  far.set_terminal_buffered(true);  // what reached the far end, however seldom the test comes round
  start();
  termios t{};
  ::tcgetattr(pty, &t);
  cfsetspeed(&t, B9600);
  ::tcsetattr(pty, TCSANOW, &t);
  ASSERT_NO_FATAL_FAILURE(call_far());
  const std::size_t before = far_port.text.size();
  std::string data;
  for (int i = 0; i < 256 * 1024; ++i) data += static_cast<char>(i % 253);
  std::size_t taken = 0, most_ahead = 0;
  // Two seconds of writing at most (the line carries about 1900 bytes).
  const Time end = wall() + 2 * kSecond;
  until([&] {
    const ssize_t n = ::write(pty, data.data() + taken, std::min<std::size_t>(1024, data.size() - taken));
    if (n > 0) taken += static_cast<std::size_t>(n);
    most_ahead = std::max(most_ahead, taken - (far_port.text.size() - before));
    return wall() > end || taken == data.size();
  }, 3 * kSecond);
  EXPECT_LT(taken, data.size());
  EXPECT_LT(most_ahead, 32u * 1024);
  ASSERT_TRUE(until([&] { return far_port.text.size() - before >= taken; }, 60 * kSecond));
  EXPECT_EQ(far_port.text.substr(before, taken), data.substr(0, taken));
}

// A pty has no DTR: a program drops it the termios way, by setting the
// speed to 0, and the modem acts on that as &D says.
TEST_F(KestrelModemTest, SpeedZeroIsDtrOff) {
  start();
  to_far("ATE0 S0=1\r");
  ASSERT_TRUE(at_far("OK\r\n"));
  struct Case {
    const char* setting;
    bool hangs_up;
  };
  for (const Case c : {Case{"&D0\r", false}, Case{"&D2\r", true}}) {
    ASSERT_NO_FATAL_FAILURE(call_far_with(c.setting));
    termios t{};
    ::tcgetattr(pty, &t);
    cfsetospeed(&t, B0);
    ::tcsetattr(pty, TCSANOW, &t);
    pause(300 * pc::kMillisecond);
    cfsetspeed(&t, B38400);
    ::tcsetattr(pty, TCSANOW, &t);
    if (c.hangs_up) {
      ASSERT_TRUE(on_pty("\r\nNO CARRIER\r\n")) << c.setting;
      ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n")) << c.setting;
    } else {
      pause(pc::kSecond);
      EXPECT_EQ(from_pty.find("NO CARRIER", pty_seen), std::string::npos) << c.setting;
      pause(1200 * pc::kMillisecond);
      to_pty("+++");
      pause(1200 * pc::kMillisecond);
      ASSERT_TRUE(on_pty("\r\nOK\r\n")) << c.setting;
      to_pty("ATH\r");
      ASSERT_TRUE(on_pty("OK\r\n")) << c.setting;
      ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n")) << c.setting;
    }
  }
}

// Closing a serial port drops DTR (HUPCL): when the last program closes the
// pty, the modem acts as on DTR off under &D, once what the program wrote
// has gone onto the line; the next program finds the modem in command
// state, with nothing of the last call's left to read.
TEST_F(KestrelModemTest, LastCloseOfThePtyIsDtrOff) {
  start();
  to_far("ATE0 S0=1\r");
  ASSERT_TRUE(at_far("OK\r\n"));
  struct Case {
    const char* setting;
    bool hangs_up;
  };
  for (const Case c : {Case{"&D2\r", true}, Case{"&D0\r", false}}) {
    ASSERT_NO_FATAL_FAILURE(call_far_with(c.setting));
    // A second program (a second open) keeps it up while the first closes.
    const int second = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(second, 0);
    ::close(pty);
    pty = second;
    to_far("still there");
    ASSERT_TRUE(on_pty("still there")) << c.setting;
    // The last one writes and closes at once: what it wrote still goes.
    to_pty("last words");
    ::close(pty);
    pty = -1;
    ASSERT_TRUE(at_far("last words")) << c.setting;
    if (c.hangs_up) {
      ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n")) << c.setting;
    } else {
      pause(pc::kSecond);
      EXPECT_EQ(far_port.text.find("NO CARRIER", far_seen), std::string::npos) << c.setting;
    }
    to_far("while nobody listens");
    pause(300 * pc::kMillisecond);
    pty = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(pty, 0);
    pty_seen = from_pty.size();
    if (c.hangs_up) {
      to_pty("AT\r");
      ASSERT_TRUE(on_pty("OK\r\n")) << c.setting;
      EXPECT_EQ(from_pty.substr(from_pty.size() - 6), "\r\nOK\r\n") << c.setting;
      EXPECT_EQ(from_pty.find("NO CARRIER"), std::string::npos) << c.setting;
      EXPECT_EQ(far_port.text.find("AT", far_seen), std::string::npos) << c.setting;
    } else {
      pause(1200 * pc::kMillisecond);
      to_pty("+++");
      pause(1200 * pc::kMillisecond);
      ASSERT_TRUE(on_pty("\r\nOK\r\n")) << c.setting;
      to_pty("ATH\r");
      ASSERT_TRUE(on_pty("OK\r\n")) << c.setting;
      ASSERT_TRUE(at_far("\r\nNO CARRIER\r\n")) << c.setting;
    }
  }
  errors += read_some(stderr_fd);
  EXPECT_NE(errors.find("the pty was closed: DTR off"), std::string::npos) << errors;
}

#endif

}  // namespace
