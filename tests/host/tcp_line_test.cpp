#include "host/lines/tcp_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "modem/modem.h"
#include "support/fake_serial_port.h"

namespace {

using host::HostPort;
using host::TcpLine;
using host::TcpLineOptions;
using pc::kSecond;
using pc::Time;

Time wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A modem on a TCP line, with a terminal on its cable; all on the wall clock
// (the modem's `ahead` of it, where a test takes it to its next event).
struct HostModem {
  HostModem(TcpLineOptions options, std::uint16_t divisor)
      : line(std::move(options)), port(wall, divisor), modem([this] { return wall() + ahead; }, line) {
    modem.attach(&port);
    modem.set_control({.dtr = true, .rts = true});
  }
  Time ahead = 0;
  TcpLine line;
  test_support::FakeSerialPort port;
  modem::Modem modem;
  std::size_t seen = 0;
};

// A bare TCP socket for playing a misbehaving far end.
struct Socket {
  explicit Socket(int f = -1) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

std::uint16_t listen_on_loopback(Socket& s) {
  s.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(s.fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class TcpLineTest : public ::testing::Test {
 protected:
  HostModem& add(std::optional<HostPort> listen, std::uint16_t divisor, host::PhoneBook book = {}) {
    modems.push_back(std::make_unique<HostModem>(TcpLineOptions{listen, std::move(book), {}}, divisor));
    return *modems.back();
  }

  // One round: wait up to a millisecond for the network, pump, advance.
  void step() {
    std::vector<pollfd> fds;
    for (auto& m : modems)
      for (int fd : m->line.fds()) fds.push_back({fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), 1);
    const Time now = wall();
    for (auto& m : modems) {
      m->line.pump(now);
      m->modem.advance(now);
    }
  }
  bool until(const std::function<bool()>& done, Time limit = 10 * kSecond) {
    const Time end = wall() + limit;
    while (!done()) {
      if (wall() > end) return false;
      step();
    }
    return true;
  }
  void type(HostModem& m, const std::string& s) {
    for (char c : s) m.modem.transmit(static_cast<std::uint8_t>(c));
  }
  bool expect(HostModem& m, const std::string& needle, Time limit = 10 * kSecond) {
    std::size_t at = std::string::npos;
    if (!until([&] { return (at = m.port.text.find(needle, m.seen)) != std::string::npos; }, limit)) return false;
    m.seen = at + needle.size();
    return true;
  }
  void command(HostModem& m, const std::string& line) {
    type(m, line);
    ASSERT_TRUE(expect(m, "OK\r\n")) << line;
  }

  std::vector<std::unique_ptr<HostModem>> modems;
};

TEST_F(TcpLineTest, TwoModemsCallEachOtherOnLoopbackAndExchangeData) {
  HostModem& b = add(HostPort{"127.0.0.1", 0}, 48);  // 2400 baud
  host::PhoneBook book;
  book.add("5552000", {"127.0.0.1", b.line.listening_port()});
  HostModem& a = add(std::nullopt, 3, book);  // 38400 baud
  command(b, "ATE0 S0=1\r");
  command(a, "ATE0\r");
  type(a, "AT S0=0 DT555-2000\r\n");
  ASSERT_TRUE(expect(b, "\r\nRING\r\n"));
  ASSERT_TRUE(expect(b, "\r\nCONNECT 2400\r\n"));
  ASSERT_TRUE(expect(a, "\r\nCONNECT 2400\r\n"));
  EXPECT_TRUE(a.port.signals.dcd);
  EXPECT_TRUE(b.port.signals.dcd);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(255 - i);
  type(a, all);
  type(b, all.substr(0, 100));
  ASSERT_TRUE(expect(b, all));
  ASSERT_TRUE(expect(a, all.substr(0, 100)));
  // a drops DTR (&D2): both ends lose the call.
  a.modem.set_control({});
  ASSERT_TRUE(expect(a, "\r\nNO CARRIER\r\n"));
  ASSERT_TRUE(expect(b, "\r\nNO CARRIER\r\n"));
  EXPECT_FALSE(b.port.signals.dcd);
  // A second call works the same, dialled as host:port.
  type(a, "ATDT127.0.0.1:" + std::to_string(b.line.listening_port()) + "\r");
  ASSERT_TRUE(expect(a, "\r\nCONNECT 2400\r\n"));
}

// A host sleeps while nothing is due: a modem waiting for calls on a
// listening line, initialised as the station initialises it, has no event
// of its own until outside input comes, before a call and after one (once
// the ring count is reset, some seconds after the call's ring).
TEST_F(TcpLineTest, ModemWaitingForCallsHasNothingDue) {
  HostModem& b = add(HostPort{"127.0.0.1", 0}, 48);
  host::PhoneBook book;
  book.add("5552000", {"127.0.0.1", b.line.listening_port()});
  HostModem& a = add(std::nullopt, 48, book);
  command(b, "AT&F E0 S0=1\r");
  command(a, "ATE0\r");
  ASSERT_TRUE(until([&] { return b.modem.next_event() == pc::kNever; }));
  EXPECT_EQ(b.line.next_event(), pc::kNever);
  const Time dialled = wall();
  type(a, "ATDT5552000\r");
  ASSERT_TRUE(expect(b, "\r\nRING\r\n"));
  const Time rang = wall();
  ASSERT_TRUE(expect(b, "\r\nCONNECT 2400\r\n"));
  a.modem.set_control({});
  ASSERT_TRUE(expect(b, "\r\nNO CARRIER\r\n"));
  // After the call, all that is left due is the ring count's reset (S1
  // clears 8 s after the last ring): the test takes the modem there rather
  // than waiting for it.
  constexpr Time kRingCountReset = 8 * kSecond;
  ASSERT_TRUE(until([&] {
    return a.modem.next_event() == pc::kNever && b.modem.next_event() >= dialled + kRingCountReset;
  }));
  EXPECT_EQ(b.line.next_event(), pc::kNever);
  EXPECT_EQ(a.line.next_event(), pc::kNever);
  const Time reset = b.modem.next_event();
  ASSERT_LE(reset, rang + kRingCountReset);
  b.ahead = std::max<Time>(0, reset - wall());
  b.modem.advance(reset);
  EXPECT_EQ(b.modem.next_event(), pc::kNever);
  EXPECT_EQ(b.line.next_event(), pc::kNever);
}

TEST_F(TcpLineTest, BusyWhenTheCalledModemIsOffHook) {
  HostModem& b = add(HostPort{"127.0.0.1", 0}, 3);
  HostModem& a = add(std::nullopt, 3);
  command(b, "ATE0 H1\r");
  command(a, "ATE0\r");
  type(a, "ATD127.0.0.1:" + std::to_string(b.line.listening_port()) + "\r");
  ASSERT_TRUE(expect(a, "\r\nBUSY\r\n"));
}

TEST_F(TcpLineTest, UnknownNumberOrNobodyListeningIsNoCarrierAfterS7) {
  HostModem& a = add(std::nullopt, 3);
  Socket closed;
  const std::uint16_t port = listen_on_loopback(closed);
  ::close(closed.fd);
  closed.fd = -1;
  command(a, "ATE0 S7=1\r");
  for (const std::string& number : {std::string("5550000"), "127.0.0.1:" + std::to_string(port)}) {
    type(a, "ATDT" + number + "\r");
    ASSERT_TRUE(expect(a, "\r\nNO CARRIER\r\n", 5 * kSecond)) << number;
  }
}

// A call refused at every address, or to a name that does not resolve,
// cannot go through: NO CARRIER comes when that is known, long before S7
// runs out; a number not in the phone book waits S7 like an unknown number.
TEST_F(TcpLineTest, CallThatCannotGoThroughIsNoCarrierAtOnce) {
  HostModem& a = add(std::nullopt, 3);
  Socket closed;
  const std::uint16_t port = listen_on_loopback(closed);
  ::close(closed.fd);
  closed.fd = -1;
  command(a, "ATE0 S7=60\r");
  for (const std::string& number : {"127.0.0.1:" + std::to_string(port), "localhost:" + std::to_string(port),
                                    std::string("no-such-host.invalid:23")}) {
    type(a, "ATDT" + number + "\r");
    ASSERT_TRUE(expect(a, "\r\nNO CARRIER\r\n", 20 * kSecond)) << number;
    EXPECT_FALSE(a.modem.is_off_hook()) << number;
  }
  type(a, "ATDT5550000\r");
  EXPECT_FALSE(expect(a, "\r\nNO CARRIER\r\n", 2 * kSecond));
  EXPECT_EQ(a.modem.state(), modem::Modem::State::Dialling);
}

// A name with several addresses ("localhost": ::1 and 127.0.0.1 on most
// hosts) is called at each in turn until one answers; a modem listening on
// IPv4 alone is reached through the name.
TEST_F(TcpLineTest, NameWithSeveralAddressesIsCalledAtEachInTurn) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo("localhost", "1", &hints, &list), 0);
  const bool v6_first = list->ai_family == AF_INET6 && list->ai_next;
  freeaddrinfo(list);
  if (!v6_first) GTEST_SKIP() << "localhost has no IPv6 address ahead of its IPv4 one here";
  HostModem& b = add(HostPort{"127.0.0.1", 0}, 3);
  HostModem& a = add(std::nullopt, 3);
  command(b, "ATE0 S0=1\r");
  command(a, "ATE0 S7=5\r");
  type(a, "ATDlocalhost:" + std::to_string(b.line.listening_port()) + "\r");
  ASSERT_TRUE(expect(a, "CONNECT 38400"));
}

TEST_F(TcpLineTest, PeerThatTalksGarbageOrVanishesIsNoCarrier) {
  HostModem& a = add(std::nullopt, 3);
  command(a, "ATE0\r");
  struct Case {
    const char* name;
    std::string reply;  // what the far end says to the call
    bool then_close;
  };
  const Case cases[] = {
      {"garbage instead of an answer", "HELLO THERE\n", false},
      {"an endless line", std::string(200, 'x'), false},
      {"closes at once", "", true},
      {"answers, then drops mid-call", "KESTREL ANSWER 9600\nsome data", true},
  };
  for (const Case& c : cases) {
    Socket server;
    const std::uint16_t port = listen_on_loopback(server);
    type(a, "ATD127.0.0.1:" + std::to_string(port) + "\r");
    Socket peer;
    ASSERT_TRUE(until([&] {
      pollfd p{server.fd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) peer.fd = ::accept(server.fd, nullptr, nullptr);
      return peer.fd >= 0;
    }));
    std::string call;
    ASSERT_TRUE(until([&] {
      char buf[64];
      const ssize_t n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) call.append(buf, static_cast<std::size_t>(n));
      return call.find('\n') != std::string::npos;
    }));
    EXPECT_EQ(call, "KESTREL CALL 38400\n");
    ASSERT_EQ(::send(peer.fd, c.reply.data(), c.reply.size(), 0), static_cast<ssize_t>(c.reply.size()));
    if (c.then_close) {
      if (!c.reply.empty()) {
        ASSERT_TRUE(expect(a, "CONNECT 9600\r\nsome data")) << c.name;
      }
      ::close(peer.fd);
      peer.fd = -1;
    }
    ASSERT_TRUE(expect(a, "\r\nNO CARRIER\r\n")) << c.name;
    EXPECT_FALSE(a.port.signals.dcd) << c.name;
  }
}

TEST_F(TcpLineTest, CallerThatTalksGarbageIsDroppedAndTheModemStaysFree) {
  HostModem& b = add(HostPort{"127.0.0.1", 0}, 3);
  command(b, "ATE0 S0=1\r");
  {
    Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(b.line.listening_port());
    ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string junk = "\x01\x02garbage\xff\n";
    ::send(s.fd, junk.data(), junk.size(), 0);
    char c;
    ASSERT_TRUE(until([&] { return ::recv(s.fd, &c, 1, MSG_DONTWAIT) == 0; }));  // closed on us
  }
  EXPECT_EQ(b.port.text.find("RING"), std::string::npos);
  HostModem& a = add(std::nullopt, 3);
  command(a, "ATE0\r");
  type(a, "ATD127.0.0.1:" + std::to_string(b.line.listening_port()) + "\r");
  ASSERT_TRUE(expect(a, "CONNECT 38400"));
}


// A far end that floods a call that is up (here trying to send 50 MB) is
// read only as fast as the call's speed delivers: the line and the modem
// hold a second's worth at most, the kernel's buffers and TCP's flow control
// hold the rest, and the modem still answers its terminal.
TEST_F(TcpLineTest, FloodFromTheFarEndIsHeldBackAndTheModemStillAnswers) {
  HostModem& b = add(HostPort{"127.0.0.1", 0}, 3);  // 38400 baud
  b.modem.set_terminal_buffered(true);  // kept at its speed, however seldom the test comes round
  command(b, "ATE0 S0=1 S12=10\r");    // guard time 0.2 s
  Socket far(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(b.line.listening_port());
  ASSERT_EQ(::connect(far.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string call = "KESTREL CALL 38400\n";
  ASSERT_EQ(::send(far.fd, call.data(), call.size(), 0), static_cast<ssize_t>(call.size()));
  ASSERT_TRUE(expect(b, "CONNECT 38400\r\n"));

  constexpr std::size_t kFlood = 50 << 20;
  const std::string chunk(64 * 1024, 'x');
  std::size_t sent = 0;
  const Time end = wall() + kSecond;
  while (wall() < end && sent < kFlood) {
    const ssize_t n = ::send(far.fd, chunk.data(), std::min(chunk.size(), kFlood - sent), MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
    step();
    ASSERT_LE(b.line.pending(), TcpLine::kReadAhead + 4) << "after " << sent << " bytes sent";
    ASSERT_LE(b.modem.terminal_backlog(), 4096u) << "after " << sent << " bytes sent";
  }
  EXPECT_LT(sent, kFlood);  // the far end was held back
  // About a second at 38400 reached the terminal, no more.
  EXPECT_LT(b.port.text.size(), 3 * 3840u);
  b.seen = b.port.text.size();

  // The escape is answered behind the second's worth that waits for the
  // terminal, the hang-up at once; the far end sees the call end, and the
  // modem takes commands again with nothing of the call left over.
  until([] { return false; }, 300 * pc::kMillisecond);
  type(b, "+++");
  ASSERT_TRUE(expect(b, "\r\nOK\r\n", 2 * kSecond));
  type(b, "ATH\r");
  ASSERT_TRUE(expect(b, "\r\nOK\r\n", kSecond / 2));
  ASSERT_TRUE(until([&] {
    char buf[4096];
    const ssize_t n = ::recv(far.fd, buf, sizeof buf, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }));
  command(b, "AT\r");
  EXPECT_EQ(b.line.pending(), 0u);
}

// A caller that connects and never says who it is must not keep the line
// busy for ever: it is dropped after the handshake time and calls get through.
TEST_F(TcpLineTest, SilentCallerIsDroppedAfterTheHandshakeTime) {
  TcpLineOptions options{HostPort{"127.0.0.1", 0}, {}, {}};
  options.handshake_time = 200 * pc::kMillisecond;
  modems.push_back(std::make_unique<HostModem>(std::move(options), 3));
  HostModem& b = *modems.back();
  command(b, "ATE0 S0=1\r");
  Socket silent(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(b.line.listening_port());
  ASSERT_EQ(::connect(silent.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  char c;
  ASSERT_TRUE(until([&] { return ::recv(silent.fd, &c, 1, MSG_DONTWAIT) == 0; }));  // closed on it
  EXPECT_EQ(b.port.text.find("RING"), std::string::npos);
  HostModem& a = add(std::nullopt, 3);
  command(a, "ATE0\r");
  type(a, "ATD127.0.0.1:" + std::to_string(b.line.listening_port()) + "\r");
  ASSERT_TRUE(expect(a, "CONNECT 38400"));
}

}  // namespace
