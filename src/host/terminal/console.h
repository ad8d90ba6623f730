#pragma once
// A headless station's console for whoever attaches to it (kestrel attach):
// its screen sent to each attached client and the keys they type fed to its
// keyboard, over a Unix-domain socket in the station's directory that only
// the station's user may open (mode 0600).
//
// The wire, both ways on one stream:
//   station -> client  one frame each time the screen changed, at most at each
//                      of the clockwork's draws: kConsoleFrameSize bytes, the 80x25
//                      cells row by row (character, attribute), then the
//                      cursor's row, column and visibility (one byte each)
//   client -> station  keys, two bytes each (pc::KeyCode, little-endian), as
//                      the client's terminal decoded them
// A client that cannot take a frame yet gets the screen as it is when it can.
//
// The station pays nothing for it while nobody is attached: the listening
// socket is one more descriptor its idle sleeps wait on, which wakes them only
// when someone connects, and a draw with no client returns at once.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/pump.h"
#include "pc/keyboard.h"
#include "pc/video_memory.h"

namespace host {

inline constexpr const char* kConsoleSocketName = "KESTREL.SOCK";
inline constexpr std::size_t kConsoleCells = pc::kScreenRows * pc::kScreenColumns;
inline constexpr std::size_t kConsoleFrameSize = 2 * kConsoleCells + 3;

// The frame of `video` as it is now.
std::string console_frame(const pc::VideoMemory& video);
// Puts a frame into `video`.
void show_console_frame(std::string_view frame, pc::VideoMemory& video);

class ConsoleServer final : public Pump {
 public:
  // Listens at `socket_path`, replacing what is there (the caller holds the
  // station's lock, so a socket there is a dead station's). Throws
  // std::runtime_error when it cannot.
  ConsoleServer(const std::filesystem::path& socket_path, const pc::VideoMemory& video,
                pc::KeyboardBuffer& keyboard);
  ~ConsoleServer() override;  // closes every connection and removes the socket
  ConsoleServer(const ConsoleServer&) = delete;
  ConsoleServer& operator=(const ConsoleServer&) = delete;

  std::vector<int> fds() const override;
  // Takes new clients and the keys that came.
  bool pump(pc::Time now) override;
  // Sends each client the screen if it changed since its last frame.
  void draw();

  std::size_t clients() const { return clients_.size(); }

 private:
  struct Client {
    int fd = -1;
    std::uint64_t generation = 0;  // of the last frame queued
    bool framed = false;
    std::string out{};  // what is still to be sent of the last frame
    std::string in{};   // a key's first byte
  };
  void accept_clients();
  bool read_keys(Client& client);  // false: the client has gone
  bool flush(Client& client);      // false: the client has gone
  void deliver_waiting();

  std::filesystem::path path_;
  const pc::VideoMemory& video_;
  pc::KeyboardBuffer& keyboard_;
  int listener_ = -1;
  std::vector<Client> clients_;
  std::deque<pc::KeyCode> waiting_;  // keys the keyboard buffer had no room for yet
};

}  // namespace host
