// libFuzzer target for the TCP line's handshake: what the far end of a
// connection says before (and just after) the call is up, on loopback. Each
// input is a script:
//   byte 0      bit 0: the far end calls this line (0) or answers its call (1)
//               bit 1: the modem answers when the line rings
//               bits 2-7: the far end's bytes go in pieces of 4 to 256
//   the rest    the far end's bytes, after which it breaks the connection
// Whatever it says, the line makes a call only of a CALL line the modem
// answered or of an ANSWER line to its own call, never runs faster than
// either side, hands over no byte of a call that is not up, holds no more
// than its read-ahead, and is free for the next call once the far end has
// gone.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/lines/tcp_line.h"

namespace {

constexpr std::uint32_t kSpeed = 2400;
constexpr int kSettleMilliseconds = 5;
constexpr int kMostSettles = 200;

[[noreturn]] void fault() { __builtin_trap(); }

int loopback_socket(std::uint16_t port, bool listening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (listening) {
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) fault();
  } else if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    fault();
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// One line for the whole run, listening on loopback, and a listening socket
// standing for a station the line calls.
struct Rig {
  host::TcpLine line{host::TcpLineOptions{host::HostPort{"127.0.0.1", 0}, {}, {}, 10 * pc::kSecond}};
  int peer_listener = loopback_socket(0, true);
  std::string peer_number = "127.0.0.1:" + std::to_string(port_of(peer_listener));
};

Rig& rig() {
  static Rig r;
  return r;
}

// What one input made of the line.
struct Seen {
  bool rang = false;
  bool answered = false;  // by the modem, when it rang
  bool connected = false;
};

class Script {
 public:
  Script(host::TcpLine& line, bool answer_when_ringing) : line_(line), answer_(answer_when_ringing) {}

  // Pumps the line and takes its events until it has nothing more to read
  // (waiting up to `wait_ms` for the first thing to read).
  void settle(int wait_ms = 0) {
    for (int i = 0; i < kMostSettles; ++i) {
      std::vector<pollfd> fds;
      for (const int fd : line_.fds()) fds.push_back({fd, POLLIN, 0});
      const int ready = ::poll(fds.data(), fds.size(), i == 0 ? wait_ms : 0);
      line_.pump(now_);
      take_events();
      if (ready <= 0) return;
    }
  }

  // Waits until the line holds no connection (only its listening socket).
  void until_free() {
    for (int i = 0; i < kMostSettles && line_.fds().size() > 1; ++i) settle(kSettleMilliseconds);
    if (line_.fds().size() > 1) fault();  // the line stays held after the far end left
  }

  const Seen& seen() const { return seen_; }

 private:
  void take_events() {
    while (auto ev = line_.take(pc::kNever - 1)) {
      using Kind = modem::LineEvent::Kind;
      switch (ev->kind) {
        case Kind::Incoming:
          if (seen_.rang || seen_.connected) fault();
          seen_.rang = true;
          if (answer_) {
            seen_.answered = true;
            line_.answer(now_, kSpeed);
          }
          break;
        case Kind::Connected:
          if (seen_.connected || ev->speed == 0 || ev->speed > kSpeed) fault();
          if (seen_.rang && !seen_.answered) fault();
          seen_.connected = true;
          line_.send(now_, 'x');
          break;
        case Kind::Data:
          if (!seen_.connected) fault();  // a byte of a call that is not up
          break;
        default:
          break;
      }
      if (line_.pending() > host::TcpLine::kReadAhead + 8) fault();
    }
  }

  host::TcpLine& line_;
  const bool answer_;
  pc::Time now_ = pc::kSecond;  // before any handshake time has run out
  Seen seen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Rig& r = rig();
  const bool we_call = (data[0] & 1) != 0;
  const std::size_t piece = 4 * (1 + (data[0] >> 2));
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Script script(r.line, (data[0] & 2) != 0);

  int far_end = -1;
  if (we_call) {
    r.line.dial(pc::kSecond, r.peer_number, kSpeed);
    far_end = ::accept4(r.peer_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (far_end < 0) fault();
    script.settle();  // connected: the line says its CALL line
  } else {
    far_end = loopback_socket(r.line.listening_port(), false);
    script.settle();  // the line takes the connection
  }
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    if (::send(far_end, part.data(), part.size(), MSG_NOSIGNAL) < 0) break;  // the line has hung up
    script.settle();
  }
  // The far end hangs up with a reset once the line has read everything
  // (settle): neither side is left in TIME_WAIT, which at thousands of
  // inputs a second would use up the loopback's ports. The line hears a
  // broken connection, which it takes as the end of the stream.
  const linger abort{1, 0};
  setsockopt(far_end, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(far_end);
  script.until_free();
  if (we_call && script.seen().rang) fault();
  if (!we_call && script.seen().connected && !script.seen().answered) fault();
  r.line.on_hook(pc::kSecond);  // free for the next input's call
  // What the far end's side of a call we made received (our CALL line) is
  // left with its socket; nothing else is kept from one input to the next.
  return 0;
}
