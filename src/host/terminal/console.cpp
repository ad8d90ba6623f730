/*
 * Packs the screen into fixed-size frames and serves them to clients of a Unix-domain socket,
 * whose keys it passes to the station's keyboard buffer. pump() accepts clients, reads their keys
 * into one shared queue and moves into the keyboard what fits; draw() queues a frame for clients
 * that lack the current screen and sends what their sockets take. Both work without blocking, so a
 * slow client holds up neither the station nor the others. A client whose connection fails is
 * closed and erased in the loop that finds it.
 */
#include "host/terminal/console.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host {

std::string console_frame(const pc::VideoMemory& video) {
  std::string frame;
  frame.reserve(kConsoleFrameSize);
  for (int r = 0; r < pc::kScreenRows; ++r)
    for (int c = 0; c < pc::kScreenColumns; ++c) {
      const pc::Cell cell = video.at(r, c);
      frame.push_back(static_cast<char>(cell.character));
      frame.push_back(static_cast<char>(cell.attribute));
    }
  frame.push_back(static_cast<char>(video.cursor_row()));
  frame.push_back(static_cast<char>(video.cursor_column()));
  frame.push_back(video.cursor_visible() ? 1 : 0);
  return frame;
}

void show_console_frame(std::string_view frame, pc::VideoMemory& video) {
  // A short frame is ignored whole, so the indexing below stays in range.
  if (frame.size() < kConsoleFrameSize) return;
  std::size_t i = 0;
  for (int r = 0; r < pc::kScreenRows; ++r)
    for (int c = 0; c < pc::kScreenColumns; ++c, i += 2)
      video.put(r, c, {static_cast<std::uint8_t>(frame[i]), static_cast<std::uint8_t>(frame[i + 1])});
  // The cell loops leave i just past the last cell, at 4000 for 80x25, where the three cursor
  // bytes begin.
  video.set_cursor(static_cast<unsigned char>(frame[i]), static_cast<unsigned char>(frame[i + 1]));
  video.set_cursor_visible(frame[i + 2] != 0);
}

// The destructor does not run when a constructor throws, so each failure after the socket is made
// has to close it here.
ConsoleServer::ConsoleServer(const std::filesystem::path& socket_path, const pc::VideoMemory& video,
                             pc::KeyboardBuffer& keyboard)
    : path_(socket_path), video_(video), keyboard_(keyboard) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path_.string();
  if (name.size() >= sizeof address.sun_path)
    throw std::runtime_error("the console socket's path is too long for a socket: " + name);
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("cannot make the console socket: ") + std::strerror(errno));
  ::unlink(name.c_str());
  // Made with no access for others from the start: a chmod after bind would
  // leave a moment in which anyone could connect.
  const mode_t before = ::umask(0177);
  // Under umask 0177 the socket file gets 0777 & ~0177 = 0600. The umask belongs to the whole
  // process, so it is put back straight after.
  const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  ::umask(before);
  if (bound != 0 || ::listen(listener_, 4) != 0) {
    const std::string why = std::strerror(bound != 0 ? bind_error : errno);
    ::close(listener_);
    throw std::runtime_error("cannot listen at " + name + ": " + why);
  }
}

ConsoleServer::~ConsoleServer() {
  for (Client& c : clients_) ::close(c.fd);
  ::close(listener_);
  ::unlink(path_.c_str());
}

std::vector<int> ConsoleServer::fds() const {
  std::vector<int> fds{listener_};
  for (const Client& c : clients_) fds.push_back(c.fd);
  return fds;
}

bool ConsoleServer::pump(pc::Time) {
  const std::size_t before = clients_.size();
  accept_clients();
  bool happened = clients_.size() != before;
  for (std::size_t i = 0; i < clients_.size();) {
    // Keys count as activity only when the queue grows; a lone first byte of a key does not.
    const std::size_t keys = waiting_.size();
    if (!read_keys(clients_[i])) {
      ::close(clients_[i].fd);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      happened = true;
      continue;
    }
    happened = happened || waiting_.size() != keys;
    ++i;
  }
  // Runs at every pump, even when nothing new came, so keys left over from a full keyboard buffer
  // get another try. Keys a client sent just before it closed are in the queue too and still
  // arrive.
  deliver_waiting();
  if (happened) draw();  // a new client sees the screen at once
  return happened;
}

void ConsoleServer::accept_clients() {
  for (;;) {
    // The listener is non-blocking, so this fails once no connection is waiting, which ends the
    // loop.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Only the station's own user; the socket's mode says so already, the
    // peer's credentials make sure.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      continue;
    }
    clients_.push_back({.fd = fd});
  }
}

// Reads until the socket is empty, which counts as still connected, or until it closes or fails.
bool ConsoleServer::read_keys(Client& client) {
  for (;;) {
    char buf[256];
    const ssize_t n = ::recv(client.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.in.append(buf, static_cast<std::size_t>(n));
    std::size_t i = 0;
    // Only whole pairs are taken: from 0D 1C 41 comes key 0x1C0D, and 41 waits in client.in for
    // its second byte. The casts to unsigned char keep a byte of 80h or more from being
    // sign-extended over the other half.
    for (; i + 1 < client.in.size(); i += 2)
      waiting_.push_back(static_cast<pc::KeyCode>(static_cast<unsigned char>(client.in[i]) |
                                                  (static_cast<unsigned char>(client.in[i + 1]) << 8)));
    client.in.erase(0, i);
  }
}

void ConsoleServer::deliver_waiting() {
  while (!waiting_.empty() && keyboard_.push(waiting_.front())) waiting_.pop_front();
}

void ConsoleServer::draw() {
  if (clients_.empty()) return;
  const std::uint64_t generation = video_.generation();
  std::string frame;
  for (std::size_t i = 0; i < clients_.size();) {
    Client& c = clients_[i];
    // A new frame is queued only after the last has gone out completely; replacing a half-sent one
    // would shift every later frame on the client's side. Screens that change meanwhile are
    // skipped. framed gives a new client its first frame even if the generation happens to be 0.
    if (c.out.empty() && (!c.framed || c.generation != generation)) {
      if (frame.empty()) frame = console_frame(video_);
      c.out = frame;
      c.generation = generation;
      c.framed = true;
    }
    if (!flush(c)) {
      ::close(c.fd);
      clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

// Sends as much as the socket takes and keeps the rest in client.out for the next draw(). A full
// socket is no failure, so it returns true.
bool ConsoleServer::flush(Client& client) {
  while (!client.out.empty()) {
    const ssize_t n = ::send(client.fd, client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    client.out.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace host
