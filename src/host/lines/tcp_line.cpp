/*
 * Carries one modem call at a time over a non-blocking TCP connection, taken from a listening
 * socket or opened by dialling. pump() does the network's work: it accepts callers, moves phase_
 * through the handshake and turns what arrives into timed entries in events_. The modem learns of
 * them through next_event() and take(), while its own dial(), answer() and send() act on the same
 * phase_ and put bytes in out_ for flush(). close_call() brings the call's state back to idle but
 * leaves events_ alone, so what was already read can still be heard.
 */
#include "host/lines/tcp_line.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

constexpr std::size_t kHandshakeLimit = 64;
constexpr const char* kCall = "KESTREL CALL ";
constexpr const char* kAnswer = "KESTREL ANSWER ";
constexpr const char* kBusy = "KESTREL BUSY";

// Frees the resolver's list on every way out of a scope, a throw included. After a failed lookup
// list is still null and nothing is freed.
struct AddrInfo {
  addrinfo* list = nullptr;
  ~AddrInfo() {
    if (list) freeaddrinfo(list);
  }
};

// An empty host becomes a null node name: with passive set that resolves to the wildcard
// addresses, without it to loopback. The result is getaddrinfo's own code, to be read with
// gai_strerror() and not strerror().
int resolve(const HostPort& where, bool passive, AddrInfo& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  const std::string port = std::to_string(where.port);
  return getaddrinfo(where.host.empty() ? nullptr : where.host.c_str(), port.c_str(), &hints, &out.list);
}

// Asks for numbers only, so logging a caller never waits for a name lookup. If the conversion
// fails the question marks stay.
std::string peer_name(const sockaddr_storage& a) {
  char host[NI_MAXHOST] = "?", serv[NI_MAXSERV] = "?";
  getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, serv, sizeof serv,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + ":" + serv;
}

// The speed after a handshake word, or 0 when it is not a plain number.
std::uint32_t speed_of(std::string_view s) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole text: "9600" gives 9600, while "9600x" stops early and gives 0.
  // Zero itself is refused because call_up() divides by the speed.
  if (ec != std::errc{} || end != s.data() + s.size() || v == 0 || v > 10000000) return 0;
  return v;
}

// send() writes each byte as it comes, and Nagle's algorithm would hold such small segments back
// until earlier ones are acknowledged.
void no_delay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TcpLine::TcpLine(TcpLineOptions options) : options_(std::move(options)) {
  // Without a listen address listen_fd_ stays -1; the line can still dial.
  if (!options_.listen) return;
  AddrInfo ai;
  const int rc = resolve(*options_.listen, true, ai);
  if (rc != 0)
    throw std::runtime_error("cannot listen on " + options_.listen->text() + ": " + gai_strerror(rc));
  std::string error = "no address";
  for (addrinfo* p = ai.list; p; p = p->ai_next) {
    const int fd = ::socket(p->ai_family, p->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, p->ai_protocol);
    if (fd < 0) continue;
    // Lets a restarted program bind the port while connections of the previous run are still in
    // TIME_WAIT.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, p->ai_addr, p->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      listen_fd_ = fd;
      // Asked for port 0, the kernel picks one, so the real port is read back from the socket.
      sockaddr_storage bound{};
      socklen_t len = sizeof bound;
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
      listening_port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      break;
    }
    // Saved before close(), which may change errno. If every address fails, the last text saved
    // here goes into the exception.
    error = std::strerror(errno);
    ::close(fd);
  }
  if (listen_fd_ < 0) throw std::runtime_error("cannot listen on " + options_.listen->text() + ": " + error);
  HostPort bound = *options_.listen;
  bound.port = listening_port_;
  log("listening on " + bound.text());
}

TcpLine::~TcpLine() {
  close_call();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// --- The modem's side ------------------------------------------------------------

void TcpLine::off_hook(pc::Time) { off_hook_ = true; }

void TcpLine::on_hook(pc::Time) {
  off_hook_ = false;
  // While a caller waits or rings, the handset is still down, so being on hook is the normal state
  // and must not end the call. In the other phases with a connection it hangs up.
  if (fd_ >= 0 && phase_ != Phase::AwaitCall && phase_ != Phase::Ringing) {
    log("hang up");
    close_call();
    events_.clear();  // what the far end said before is not heard now
  }
}

void TcpLine::dial(pc::Time now, const std::string& number, std::uint32_t speed) {
  off_hook_ = true;
  // fd_, untried_ and out_ are reused for the new call, so an earlier one has to be gone first,
  // even one still ringing.
  close_call();
  my_speed_ = speed;
  const auto where = options_.phone_book.lookup(number);
  if (!where) {
    log("dial " + number + ": not in the phone book");
    return;
  }
  AddrInfo ai;
  const int rc = resolve(*where, false, ai);
  if (rc != 0) {
    log("dial " + number + ": " + where->text() + ": " + gai_strerror(rc));
    event(modem::LineEvent::Kind::HungUp, now);
    return;
  }
  for (addrinfo* p = ai.list; p; p = p->ai_next) {
    Address a{};
    // The list is freed when dial() returns, but untried_ is used by later pumps, so each address
    // is copied.
    std::memcpy(&a.addr, p->ai_addr, std::min<std::size_t>(p->ai_addrlen, sizeof a.addr));
    a.length = p->ai_addrlen;
    untried_.push_back(a);
  }
  if (connect_next()) {
    log("dial " + number + ": calling " + where->text());
  } else {
    log("dial " + number + ": " + where->text() + ": " + std::strerror(errno));
    event(modem::LineEvent::Kind::HungUp, now);
  }
}

// Starts connecting to the next untried address; false when none is left.
bool TcpLine::connect_next() {
  while (!untried_.empty()) {
    const Address a = untried_.front();
    // Taken off before it is tried, so no address is tried twice. A connect() that succeeds at
    // once still goes to Connecting: check_connected() then finds the socket writable and sends
    // the CALL line in one place for both cases.
    untried_.pop_front();
    const int fd = ::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0 || errno == EINPROGRESS) {
      fd_ = fd;
      phase_ = Phase::Connecting;
      no_delay(fd);
      return true;
    }
    ::close(fd);
  }
  return false;
}

void TcpLine::answer(pc::Time now, std::uint32_t speed) {
  off_hook_ = true;
  // With nobody ringing, answering only lifts the handset.
  if (phase_ != Phase::Ringing) return;
  // Queued before call_up() lets send() add data, so the ANSWER line goes out ahead of the call's
  // bytes even if flush() cannot write it all now.
  out_ += kAnswer + std::to_string(speed) + "\n";
  flush();
  call_up(now, std::min(speed, peer_speed_));
}

void TcpLine::call_up(pc::Time now, std::uint32_t speed) {
  phase_ = Phase::Up;
  // Ten bits to a character: 9600 gives a 960th of a second. Setting last_arrival_ one character
  // back makes a byte received at this same moment due now and not a character later.
  char_time_ = 10 * pc::kSecond / speed;
  last_arrival_ = now - char_time_;
  log("answered: connected at " + std::to_string(speed));
  event(modem::LineEvent::Kind::Connected, now, speed);
}

// The far end's bytes, each due a character time after the one before.
void TcpLine::received(pc::Time now, std::string_view data) {
  for (char c : data) {
    // Three bytes read together at t are due at t, t + c and t + 2c, with c the character time.
    // After a pause the sum lies in the past and now wins, so idle time is not saved up for a
    // later burst.
    last_arrival_ = std::max(now, last_arrival_ + char_time_);
    event(modem::LineEvent::Kind::Data, last_arrival_, 0, static_cast<std::uint8_t>(c));
  }
}

// How many more bytes may be read from a call that is up: about a second
// of the connection's speed waits for the modem at most.
std::size_t TcpLine::read_room() const {
  // At 9600 about 960 events may wait. At 300 the 30 of one second are raised to 64, and at 115200
  // the 11520 are cut to kReadAhead. char_time_ is zero until call_up() has run, so callers check
  // for Phase::Up before asking.
  const std::size_t ahead = std::clamp<std::size_t>(static_cast<std::size_t>(pc::kSecond / char_time_), 64, kReadAhead);
  return events_.size() < ahead ? ahead - events_.size() : 0;
}

void TcpLine::send(pc::Time, std::uint8_t byte) {
  // Bytes sent before the call is up are dropped, since they would otherwise land in the middle of
  // the handshake.
  if (phase_ != Phase::Up) return;
  out_ += static_cast<char>(byte);
  flush();
}

pc::Time TcpLine::next_event() const { return events_.empty() ? pc::kNever : events_.front().at; }

std::optional<modem::LineEvent> TcpLine::take(pc::Time now) {
  if (events_.empty() || events_.front().at > now) return std::nullopt;
  const modem::LineEvent ev = events_.front();
  events_.pop_front();
  return ev;
}

void TcpLine::event(modem::LineEvent::Kind kind, pc::Time at, std::uint32_t speed, std::uint8_t byte) {
  // Keeps the queue in time order, which next_event() and take() rely on when they look only at
  // the front. A hang-up noticed while bytes still wait is moved to the last byte's time and heard
  // after it.
  if (!events_.empty()) at = std::max(at, events_.back().at);
  events_.push_back({kind, at, speed, byte});
  woke_ = true;
}

// --- The network's side ----------------------------------------------------------

std::vector<int> TcpLine::fds() const {
  std::vector<int> out;
  if (listen_fd_ >= 0) out.push_back(listen_fd_);
  // A call whose bytes wait for the modem is not read, so not waited on:
  // the pump after the modem has taken some reads on.
  if (fd_ >= 0 && (phase_ != Phase::Up || read_room() > 0)) out.push_back(fd_);
  return out;
}

bool TcpLine::pump(pc::Time now) {
  // Cleared first, so wake_ is called only for events raised during this pump, not for those the
  // modem caused itself by dialling or answering.
  woke_ = false;
  accept_calls(now);
  if (phase_ == Phase::AwaitCall && now >= handshake_deadline_) {
    log("the caller said nothing: dropped");
    close_call();
  }
  if (phase_ == Phase::Connecting) check_connected(now);
  if (fd_ >= 0 && phase_ != Phase::Connecting) read_connection(now);
  flush();
  if (woke_ && wake_) wake_();
  return woke_;
}

void TcpLine::accept_calls(pc::Time now) {
  if (listen_fd_ < 0) return;
  // Takes every waiting connection. The first to find the line free becomes the call, and any
  // after it in the same loop meet fd_ set and are told BUSY.
  for (;;) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (off_hook_ || fd_ >= 0) {
      log("call from " + peer_name(from) + ": busy");
      const std::string busy = std::string(kBusy) + "\n";
      [[maybe_unused]] const auto n = ::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    log("call from " + peer_name(from));
    no_delay(fd);
    fd_ = fd;
    phase_ = Phase::AwaitCall;
    handshake_deadline_ = now + options_.handshake_time;
    handshake_.clear();
    out_.clear();
  }
}

void TcpLine::check_connected(pc::Time now) {
  // Asks without waiting. A connect() under way is not yet writable; once it has ended either way
  // poll() reports the socket, and SO_ERROR tells which way it went.
  pollfd p{fd_, POLLOUT, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  int error = 0;
  socklen_t len = sizeof error;
  getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len);
  if (error != 0) {
    ::close(fd_);
    // Forgotten here because connect_next() may find nothing, and close_call() would then close
    // the same descriptor again.
    fd_ = -1;
    if (connect_next()) return;
    // Refused or unreachable at every address: the call cannot go through,
    // and the modem says so now rather than after S7.
    log(std::string("no answer: ") + std::strerror(error));
    close_call();
    event(modem::LineEvent::Kind::HungUp, now);
    return;
  }
  phase_ = Phase::AwaitAnswer;
  handshake_.clear();
  // Goes out with the flush() at the end of pump(), which holds everything back while the phase is
  // Connecting.
  out_ = kCall + std::to_string(my_speed_) + "\n";
}

void TcpLine::read_connection(pc::Time now) {
  char buf[kReadAhead];
  while (fd_ >= 0) {
    // Before the call is up, a handshake line's worth at a time: what
    // follows it must not be read past the read-ahead.
    const std::size_t want = phase_ == Phase::Up ? read_room() : kHandshakeLimit + 1;
    // A recv() of zero bytes would return 0 and look like the far end hanging up.
    if (want == 0) return;
    const ssize_t n = ::recv(fd_, buf, want, MSG_DONTWAIT);
    if (n > 0) {
      const std::string_view data(buf, static_cast<std::size_t>(n));
      if (phase_ == Phase::Up)
        received(now, data);
      else
        handshake(now, data);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    // peer_gone() sets fd_ to -1, which ends the loop.
    peer_gone(now, n == 0 ? "the far end hung up" : std::string("line broken: ") + std::strerror(errno));
  }
}

// Collects a line that may come in pieces, such as "KESTREL CA" and then "LL 2400" with its LF,
// and acts on it according to phase_. Whatever matches no expected line ends the call.
void TcpLine::handshake(pc::Time now, std::string_view data) {
  if (phase_ == Phase::Ringing) {
    peer_gone(now, "bytes from the caller before the answer");
    return;
  }
  const auto lf = data.find('\n');
  // Without an LF, lf is npos and the whole piece is added. The length is checked before looking
  // for the end, so a line that never ends is cut off too.
  handshake_ += data.substr(0, lf);
  if (handshake_.size() > kHandshakeLimit) {
    peer_gone(now, "garbage from the far end");
    return;
  }
  if (lf == std::string_view::npos) return;
  // A view into handshake_, which close_call() clears, so line must not be used after that.
  std::string_view line = handshake_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::string_view rest = data.substr(lf + 1);
  const std::string call = kCall, answer = kAnswer;
  if (phase_ == Phase::AwaitCall && line.starts_with(call) && speed_of(line.substr(call.size()))) {
    peer_speed_ = speed_of(line.substr(call.size()));
    phase_ = Phase::Ringing;
    event(modem::LineEvent::Kind::Incoming, now);
    // The modem gets Incoming and then CallerGone, because phase_ is already Ringing when
    // peer_gone() looks at it.
    if (!rest.empty()) peer_gone(now, "bytes from the caller before the answer");
    return;
  }
  if (phase_ == Phase::AwaitAnswer && line.starts_with(answer) && speed_of(line.substr(answer.size()))) {
    // Has to come before received(), which times the bytes after the LF by char_time_ and
    // last_arrival_.
    call_up(now, std::min(my_speed_, speed_of(line.substr(answer.size()))));
    received(now, rest);
    return;
  }
  if (phase_ == Phase::AwaitAnswer && line == kBusy) {
    log("busy");
    close_call();
    event(modem::LineEvent::Kind::Busy, now);
    return;
  }
  peer_gone(now, "garbage from the far end");
}

// The connection ended from the far side (or talked nonsense): what the
// modem hears depends on how far the call had come.
void TcpLine::peer_gone(pc::Time now, const std::string& why) {
  // Kept because close_call() sets phase_ to Idle.
  const Phase was = phase_;
  log(why);
  close_call();
  switch (was) {
    case Phase::Up:
    case Phase::AwaitAnswer:
    case Phase::Connecting:
      event(modem::LineEvent::Kind::HungUp, now);
      break;
    case Phase::Ringing:
      event(modem::LineEvent::Kind::CallerGone, now);
      break;
    // The modem was never told of this caller, so there is nothing to take back.
    case Phase::AwaitCall:
    case Phase::Idle:
      break;
  }
}

void TcpLine::close_call() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  untried_.clear();
  phase_ = Phase::Idle;
  handshake_.clear();
  out_.clear();
}

void TcpLine::flush() {
  while (fd_ >= 0 && !out_.empty() && phase_ != Phase::Connecting) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // What was not written stays at the front of out_ for the next pump or send().
    return;  // full (EAGAIN) or broken: the next read finds out which
  }
}

}  // namespace host
