#pragma once
// A TCP port of the loopback interface held for a program the test starts,
// where the program's port must be known before it starts (two stations
// whose phone books name each other, so neither can be asked for the port it
// took): bound to port 0, the port the kernel chose read back, and kept
// bound, not listening, for as long as this object lives, so that no other
// test (nor an outgoing connection) is given it meanwhile. The program
// listens on it beside this socket: Linux lets two sockets that both set
// SO_REUSEADDR (host/lines/tcp_line.cpp's listener does) share a port while at
// most one of them listens. A program that can tell the port it took
// (`listen=127.0.0.1:0`) needs none of this.
//
//   test_support::HeldPort north;
//   machine << "com1 modem listen=127.0.0.1:" << north.port() << "\n";
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace test_support {

class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int one = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      throw std::runtime_error("cannot bind a port of the loopback interface");
    port_ = ntohs(a.sin_port);
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
