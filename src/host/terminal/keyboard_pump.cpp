/*
 * Drains the descriptor through the decoder into a queue, then moves keys from its front to the
 * keyboard buffer until one is refused. A pump that reads nothing lets the decoder time out a
 * pending sequence instead. Refused keys stay queued in order.
 */
#include "host/terminal/keyboard_pump.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace host {

KeyboardPump::KeyboardPump(int fd, pc::KeyboardBuffer& keyboard, KeyDecoder decoder)
    : fd_(fd), keyboard_(keyboard), decoder_(std::move(decoder)) {}

std::vector<int> KeyboardPump::fds() const {
  // A hung-up descriptor would end every poll on it at once, so it is withdrawn.
  if (at_end_) return {};
  return {fd_};
}

bool KeyboardPump::pump(pc::Time now) {
  std::vector<pc::KeyCode> keys;
  bool got_bytes = false;
  while (!at_end_) {
    pollfd p{fd_, POLLIN, 0};
    // The zero time-out keeps read() from blocking; a hang-up still goes on to read().
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    char buf[256];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      at_end_ = true;
      break;
    }
    got_bytes = true;
    const auto decoded = decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)), now);
    keys.insert(keys.end(), decoded.begin(), decoded.end());
    // 300 waiting bytes take two reads: 256, then 44, which ends the loop.
    if (static_cast<std::size_t>(n) < sizeof buf) break;
  }
  if (!got_bytes && decoder_.pending()) keys = decoder_.idle(now);
  if (screen_shown_ && !screen_shown_()) return got_bytes;  // typed blind: dropped
  for (pc::KeyCode k : keys)
    if (waiting_.size() < kMaxWaiting) waiting_.push_back(k);
  const bool delivered = deliver_waiting();
  return got_bytes || delivered;
}

bool KeyboardPump::deliver_waiting() {
  bool delivered = false;
  while (!waiting_.empty() && keyboard_.push(waiting_.front())) {
    waiting_.pop_front();
    delivered = true;
  }
  return delivered;
}

}  // namespace host
