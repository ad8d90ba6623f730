#pragma once
// What a station shows to whoever watches it run (kestrel-sim's report, a
// call log): the program hands each event to the observer it was given and
// never knows who listens. Every hook does nothing unless overridden, so an
// Observer itself is the observer of nobody, and a listener overrides only
// what it needs. A new kind of event gets a hook of its own here.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace data {

enum class CallDirection : std::uint8_t { kOutgoing, kIncoming };

// Where the operator's program stands, as the menus and the ready state tell it.
enum class Activity : std::uint8_t { kMainMenu, kParameterMenu, kFunctionMenu, kReady };

// Why a file of a call did not get through: refused (its announcement not
// accepted: a name or a file the receiver would not take) or failed (it
// could not be opened, or its transfer was cut short, abandoned or not stored).
enum class FileFailure : std::uint8_t { kRefused, kFailed };

class Observer {
 public:
  Observer() = default;
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  virtual ~Observer() = default;

  // Each protocol trace item (SREC): code "O" sent, "I" received, "X" error.
  virtual void trace(char /*code*/, std::string_view /*message*/) {}
  // Each text sent to the modem in command state, byte for byte as sent: the
  // escape sequence "+++" and the command lines with their CR LF.
  virtual void modem_text(std::string_view /*bytes*/) {}

  // A call: placed or answered, then connected (or not), then ended; `number`
  // is the number dialled, or blank for a call answered.
  virtual void call_started(CallDirection /*direction*/, std::string_view /*number*/) {}
  virtual void call_connected(CallDirection /*direction*/, std::string_view /*number*/) {}
  virtual void call_ended(CallDirection /*direction*/, std::string_view /*number*/, std::size_t /*bytes_sent*/,
                          std::size_t /*bytes_received*/) {}

  // A file on the call: once as its transfer begins (`done` 0), then after
  // each block, with the bytes sent or stored so far; `size` as announced.
  virtual void file_progress(CallDirection /*direction*/, std::string_view /*name*/, std::int64_t /*size*/,
                             std::int64_t /*done*/) {}

  // Each time a menu is offered or the ready state watches the line again:
  // the same activity is told again and again.
  virtual void activity(Activity /*activity*/) {}
  // A stop box opened with its message; closed (Enter: the program goes on)
  // with an empty one.
  virtual void stop_box(std::string_view /*message*/) {}

  // Each file received whole, once it has its name: `path` as the receive
  // directory and the received name give it.
  virtual void file_received(std::string_view /*path*/) {}
  // Each file sent whole: its end-of-file block was acknowledged.
  virtual void file_sent(std::string_view /*name*/) {}
  // Each file of the call that did not get through, on either side, with
  // the base name announced (or to be announced).
  virtual void file_failed(CallDirection /*direction*/, std::string_view /*name*/, FileFailure /*why*/) {}

  // Each tone of the speaker, or each silent wait given as one (under 100 Hz).
  virtual void tone(int /*hz*/, int /*hundredths*/) {}
};

}  // namespace data
