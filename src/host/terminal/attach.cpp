/*
 * Connects to a station's Unix-domain socket and makes the local terminal its screen and keyboard.
 * One poll loop watches both descriptors: terminal bytes pass through the key decoder and leave as
 * two-byte key codes, while socket bytes gather until they hold a whole frame, which is put into a
 * local video memory and drawn. The loop ends when the detach key is read, when either descriptor
 * reaches its end, or when poll fails for a reason other than a signal.
 */
#include "host/terminal/attach.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "host/terminal/console.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/renderer.h"
#include "host/terminal/terminal.h"
#include "pc/video_memory.h"

namespace host {
namespace {

// A steady clock, so setting the wall clock cannot stretch or cut short the decoder's sequence
// timeout.
pc::Time monotonic_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() *
         pc::kNanosecond;
}

// Returns a connected descriptor the caller must close, or -1 with errno telling why, since
// attach_console() prints it.
int connect_to(const std::filesystem::path& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = socket_path.string();
  if (name.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, so the reason connect failed is kept across it.
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void send_keys(int fd, const std::vector<pc::KeyCode>& keys) {
  std::string bytes;
  // Low byte first, whatever this machine's byte order: key 0x1C0D goes out as 0D 1C.
  for (pc::KeyCode k : keys) {
    bytes.push_back(static_cast<char>(k & 0xFF));
    bytes.push_back(static_cast<char>(k >> 8));
  }
  if (!bytes.empty()) send_all(fd, bytes);
}

}  // namespace

int attach_console(const std::filesystem::path& socket_path) {
  const int fd = connect_to(socket_path);
  if (fd < 0) {
    std::fprintf(stderr, "kestrel: cannot attach to %s: %s (no headless station runs there)\n", socket_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  bool station_ended = false;
  try {
    Terminal terminal;
    KeyDecoder decoder(terminal.key_sequences());
    pc::VideoMemory video;
    Renderer renderer(video);
    renderer.draw();
    std::string in;
    for (;;) {
      pollfd p[2] = {{terminal.input_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
      // With half a sequence pending, poll waits only as long as the decoder would, so a lone Esc
      // is told apart from a sequence's start. Otherwise it wakes after 100 ms at the latest to
      // look for a resize.
      const int timeout = decoder.pending() ? static_cast<int>(KeyDecoder::kSequenceTimeout / pc::kMillisecond) : 100;
      if (::poll(p, 2, timeout) < 0 && errno != EINTR) break;
      if (terminal.take_resize()) {
        renderer.resize();
        renderer.draw();
      }
      if (p[0].revents & (POLLIN | POLLHUP)) {
        char buf[256];
        const ssize_t n = ::read(terminal.input_fd(), buf, sizeof buf);
        if (n <= 0) break;
        const std::string_view bytes(buf, static_cast<std::size_t>(n));
        // Looked for in the raw bytes, before decoding; what was typed ahead of it is still
        // decoded and sent.
        const std::size_t detach = bytes.find(static_cast<char>(kDetachKey));
        const auto keys = decoder.feed(bytes.substr(0, detach), monotonic_now());
        if (!renderer.too_small()) send_keys(fd, keys);  // typed blind: dropped, as at the station's own terminal
        if (detach != std::string_view::npos) break;
      } else if (decoder.pending()) {
        send_keys(fd, decoder.idle(monotonic_now()));
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[8192];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          station_ended = true;
          break;
        }
        in.append(buf, static_cast<std::size_t>(n));
        // Only the newest whole frame matters.
        const std::size_t whole = in.size() / kConsoleFrameSize * kConsoleFrameSize;
        // With 4003-byte frames and 10000 bytes gathered, whole is 8006: the second frame is
        // shown, the first skipped, and 1994 bytes stay as the start of the next.
        if (whole > 0) {
          show_console_frame(std::string_view(in).substr(whole - kConsoleFrameSize, kConsoleFrameSize), video);
          in.erase(0, whole);
          renderer.draw();
        }
      }
    }
  } catch (const std::exception& e) {
    ::close(fd);
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    return 1;
  }
  ::close(fd);
  std::fputs(station_ended ? "kestrel: the station has ended\n" : "kestrel: detached; the station runs on\n", stderr);
  return 0;
}

}  // namespace host
