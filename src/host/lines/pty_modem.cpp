#include "host/lines/pty_modem.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace host {

namespace {

pc::Time wall() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PtyModem::PtyModem(TcpLineOptions options) : log_(options.log), line_(std::move(options)), modem_(wall, line_) {
  modem_.set_log(log_);
  modem_.set_terminal_buffered(true);  // the pty takes what the loop hands it
  modem_.attach(&cable_);
}

void PtyModem::run(int stop) {
  for (;;) {
    const short pty_events =
        static_cast<short>((cable_.may_read() ? POLLIN : 0) | (cable_.has_output() ? POLLOUT : 0));
    std::vector<pollfd> fds{{stop, POLLIN, 0}, {cable_.opens_fd(), POLLIN, 0}, {cable_.fd(), pty_events, 0}};
    for (int fd : line_.fds()) fds.push_back({fd, POLLIN, 0});
    // Wake for the modem's next event; at least every 20 ms for a
    // connection under way (its completion is not a readable event).
    const pc::Time wait = std::clamp<pc::Time>(modem_.next_event() - wall(), 0, 20 * pc::kMillisecond);
    const int ms = static_cast<int>((wait + pc::kMillisecond - 1) / pc::kMillisecond);
    if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    if (fds[0].revents & POLLIN) return;
    turn(fds[1].revents & POLLIN, fds[2].revents & POLLIN);
  }
}

void PtyModem::turn(bool opened_or_closed, bool typed_more) {
  // Opens first, so that what a program writes as it opens the pty finds
  // DTR on.
  if (opened_or_closed) cable_.take_opens();
  // The program wrote: take it at once (a queue that stands full keeps the
  // kernel from handing over what comes after, and a flush of the program's
  // output drops what was not handed over), and stop the program before it
  // gets further ahead (the kernel would take up to 64 KB); it goes on below
  // if the modem takes all it wrote.
  if (typed_more) {
    cable_.read();
    cable_.hold(true);
  }
  const pc::Time now = wall();
  if (cable_.attached() != attached_) {
    attached_ = !attached_;
    if (!attached_) closed_at_ = now;
  }
  std::string& typed = cable_.typed();
  const bool was_present = present_;
  // (What it wrote before it closed the pty is read by now: the kernel
  // hands it all over before it reports the pty readable or not.)
  present_ = attached_ ||
             (present_ && now - closed_at_ < kClosingWait && (!typed.empty() || modem_.line_backlog() > 0));
  if (was_present && !present_) {
    log("the pty was closed: DTR off");
    cable_.detach();
  }
  if ((present_ && cable_.dtr()) != dtr_) {
    dtr_ = !dtr_;
    modem_.set_control({.dtr = dtr_, .rts = true});
  }
  // A program that does not read what the modem says holds the modem back,
  // and the modem the far end, rather than it piling up here.
  modem_.hold_terminal(cable_.has_output());
  line_.pump(now);
  modem_.advance(now);
  // The modem takes what fits in its buffer; the program is held back while
  // anything waits that it has no room for.
  const std::size_t n = std::min(modem_.room(), typed.size());
  for (std::size_t i = 0; i < n; ++i) modem_.transmit(static_cast<std::uint8_t>(typed[i]));
  typed.erase(0, n);
  cable_.hold(modem_.full() || !typed.empty());
  cable_.flush();
}

}  // namespace host
