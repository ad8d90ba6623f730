#pragma once
// The telephone line over TCP on the host. The modem listens for calls on an
// address of its own; a number it dials is looked up in the phone book (or
// dialled as it stands when it reads host:port) and called by connecting.
//
// On the connection, before the call is up, each side says one line (ASCII,
// ended by LF, at most 64 bytes):
//   caller, once connected:    "KESTREL CALL <speed>"
//   called side, on answering: "KESTREL ANSWER <speed>"
//   called side, when busy:    "KESTREL BUSY" (and closes)
// After ANSWER the connection carries the call's bytes as they are, both
// ways. The connection runs at the lower of the two speeds. Anything else
// before the call is up, or a connection that closes or breaks, ends the call:
// the modem reports NO CARRIER. A caller that has not said its CALL line
// within the handshake time is dropped, so a silent connection cannot keep
// the line busy. A call that cannot go through (its name does
// not resolve, every address refuses or is unreachable) ends at once, as a
// hang-up: the modem reports NO CARRIER when that is known. A number not in
// the book gives no event, like an unknown number at an exchange: the
// modem's S7 wait runs out.
//
// The far end's bytes are read from the connection only as fast as the
// connection's speed delivers them: each is due one character time after the
// one before, and no more is read while about a second of them waits for the
// modem (kReadAhead). What the far end sends faster stays in the kernel's
// buffers, and TCP's flow control holds the far end back, so a flood from
// the far end costs no memory here.
//
// A line is pumped by its owner (the wall clockwork, kestrel-modem's loop),
// on the modem's thread; nothing here blocks, except that looking up a host
// name (not an address) when dialling asks the resolver.
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "host/config/phone_book.h"
#include "host/pump.h"
#include "modem/telephone_line.h"

namespace host {

struct TcpLineOptions {
  std::optional<HostPort> listen;  // nothing: the line takes no calls
  PhoneBook phone_book;
  std::function<void(const std::string&)> log;
  pc::Time handshake_time = 10 * pc::kSecond;  // for a caller's CALL line
};

class TcpLine final : public modem::TelephoneLine, public Pump {
 public:
  // Throws std::runtime_error when the listen address cannot be bound.
  explicit TcpLine(TcpLineOptions options);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  // Called whenever new events wait for the modem (a machine's reschedule()).
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  // The port the line listens on (the one chosen, when asked for port 0).
  std::uint16_t listening_port() const { return listening_port_; }
  // Events waiting for the modem: never more than kReadAhead bytes of data
  // and the few events around them.
  std::size_t pending() const { return events_.size(); }
  static constexpr std::size_t kReadAhead = 4096;

  // --- modem::TelephoneLine ---------------------------------------------------
  void off_hook(pc::Time now) override;
  void on_hook(pc::Time now) override;
  void dial(pc::Time now, const std::string& number, std::uint32_t speed) override;
  void answer(pc::Time now, std::uint32_t speed) override;
  void send(pc::Time now, std::uint8_t byte) override;
  pc::Time next_event() const override;
  std::optional<modem::LineEvent> take(pc::Time now) override;

  // --- Pump ------------------------------------------------------------------
  std::vector<int> fds() const override;
  bool pump(pc::Time now) override;

 private:
  enum class Phase {
    Idle,        // no connection
    Connecting,  // caller: connect() under way
    AwaitAnswer, // caller: CALL sent, waiting for ANSWER or BUSY
    AwaitCall,   // called side: connection taken, waiting for CALL
    Ringing,     // called side: CALL came, the modem rings
    Up,          // the call is up
  };

  bool connect_next();
  void accept_calls(pc::Time now);
  void check_connected(pc::Time now);
  void read_connection(pc::Time now);
  void handshake(pc::Time now, std::string_view data);
  void peer_gone(pc::Time now, const std::string& why);
  void close_call();
  void flush();
  void event(modem::LineEvent::Kind kind, pc::Time at, std::uint32_t speed = 0, std::uint8_t byte = 0);
  void call_up(pc::Time now, std::uint32_t speed);
  void received(pc::Time now, std::string_view data);
  std::size_t read_room() const;
  void log(const std::string& s) const {
    if (options_.log) options_.log(s);
  }

  TcpLineOptions options_;
  std::function<void()> wake_;
  int listen_fd_ = -1;
  std::uint16_t listening_port_ = 0;
  int fd_ = -1;
  Phase phase_ = Phase::Idle;
  bool off_hook_ = false;
  std::uint32_t my_speed_ = 0;
  std::uint32_t peer_speed_ = 0;
  pc::Time char_time_ = 0;              // Up: one character at the connection's speed
  pc::Time last_arrival_ = 0;           // Up: when the last byte read is due
  // The addresses of the number being dialled not yet tried: a name may
  // have several (IPv6 and IPv4), and only one of them may answer.
  struct Address {
    sockaddr_storage addr;
    socklen_t length;
  };
  std::deque<Address> untried_;
  std::string handshake_;  // a handshake line not yet complete
  pc::Time handshake_deadline_ = pc::kNever;  // AwaitCall: the CALL line is due
  std::string out_;        // bytes not yet written
  std::deque<modem::LineEvent> events_;
  bool woke_ = false;
};

}  // namespace host
