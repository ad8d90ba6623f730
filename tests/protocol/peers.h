#pragma once
// The pieces of a call that the tests play by hand: the call itself (the
// dialling is DIALNUM's, which these tests do not need), the watch for a send
// request, and scripted peers that play one side of the protocol with the
// line primitives, recording what they see and answering as a test says.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/two_stations.h"
#include "wire/wire_format.h"

namespace protocol_test {

inline constexpr std::string_view kModemSetUp = "AT&F E0 V1 &C1 &D2";

// The caller's half of a call set up by hand: dial `number` and wait for the
// carrier (true) for up to 30 seconds.
inline bool call(Side& side, const std::string& number) {
  side.open_port();
  side.modem_line(kModemSetUp);
  side.modem_line("ATDT" + number);
  for (int i = 0; i < 300 && !side.carrier(); ++i) side.control.WAITER(0.1);
  side.state.COMM.CLEARCOM(0);
  return side.carrier();
}
// The answering half: the modem answers on the first ring.
inline void answer(Side& side) {
  side.open_port();
  side.modem_line(std::string(kModemSetUp) + " S0=1");
  side.state.COMM.CLEARCOM(0);
}
// The ready state's watch, without its send check: bytes until a NAK
// (true) or `seconds` have passed.
inline bool watch_for_send_request(Side& side, double seconds) {
  const std::int32_t start = side.rt.clock();
  for (;;) {
    char c = ' ';
    side.state.COMM.RECVBLOCK(std::span(&c, 1), 1);
    if (c == wire::NAK) return true;
    if (side.rt.clock() - start > seconds * 100) return false;
  }
}
// Hangs up: escape and "ATH".
inline void hang_up(Side& side) {
  side.control.WAITER(2);
  side.state.COMM.SENDBLOCK(std::string_view("+++"), 3);
  side.control.WAITER(2);
  side.modem_line("ATH");
}

// CRC-16/XMODEM, computed here on its own: polynomial 1021h, initial 0, most
// significant bit first, no final inversion.
inline std::uint16_t crc16_xmodem(std::string_view data) {
  std::uint16_t crc = 0;
  for (const char ch : data) {
    crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(ch) << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A block as a scripted receiver read it.
struct SeenBlock {
  std::int32_t number = 0;
  std::int16_t length = 0;
  std::string data;
  std::string trailer;  // the 3 bytes after the data
};

// A receiver played by hand on `side` after the send request: asks "FILE=",
// reads the announcement, accepts it, then reads blocks and answers each
// with what `reply` says (nullopt: nothing), until `reply` has answered the
// end-of-file block with ACK, `max_blocks` blocks have come or the line
// has been silent for 10 seconds.
struct ScriptedReceiver {
  std::string announcement;
  std::vector<SeenBlock> blocks;

  void run(Side& side, const std::function<std::optional<char>(const SeenBlock&, int index)>& reply,
           std::size_t max_blocks = 100) {
    data::ProgramState& s = side.state;
    s.COMM.SENDBLOCK(wire::kNameRequest, static_cast<std::int16_t>(wire::kNameRequest.size()));
    std::array<char, 255> line{};
    side.line.RLINE(line, 1);
    announcement = std::string(runtime::clip(line));
    s.COMM.CLEARCOM(0);
    const char ack = wire::ACK;
    s.COMM.SENDBLOCK(std::span(&ack, 1), 1);
    int silent = 0;  // reads in a row without a block: 5 (10 seconds) end the receiver
    while (blocks.size() < max_blocks && silent < 5) {
      std::array<char, 7> header{};
      side.line.RBLOCK(header, 7);
      if (header[0] != wire::SOH) {
        ++silent;
        continue;
      }
      silent = 0;
      SeenBlock b;
      b.number = wire::block::number(header);
      b.length = wire::block::length(header);
      std::array<char, wire::block::kDataAndTrailerSize> rest{};
      side.line.RBLOCK(rest, static_cast<std::int16_t>(b.length + 3));
      b.data.assign(rest.data(), static_cast<std::size_t>(b.length));
      b.trailer.assign(rest.data() + b.length, 3);
      blocks.push_back(b);
      const std::optional<char> r = reply(b, static_cast<int>(blocks.size()) - 1);
      if (r) s.COMM.SENDBLOCK(std::span(&*r, 1), 1);
      if (b.number == 0 && b.length == 0 && r == wire::ACK) return;
    }
  }
};

// A sender played by hand on `side`, on a call whose far end runs RCVDATA
// without call-back: sends the send request and waits for "FILE=".
inline bool request_to_send(Side& side) {
  std::array<char, 100> line{};
  for (int i = 0; i < 5; ++i) {
    const char nak = wire::NAK;
    side.state.COMM.SENDBLOCK(std::span(&nak, 1), 1);
    line.fill(' ');
    side.line.RLINE(line, 4);
    if (runtime::clip(line) == "FILE=") return true;
  }
  return false;
}
// Sends `bytes` and reads the one-byte reply after the sender's pause.
inline char send_and_reply(Side& side, std::string_view bytes, double pause = 0) {
  side.state.COMM.SENDBLOCK(bytes, static_cast<std::int16_t>(bytes.size()));
  if (pause > 0) side.control.WAITER(pause);
  char reply = ' ';
  side.line.RBLOCK(std::span(&reply, 1), 1);
  return reply;
}
// A whole data block as a station of this kind sends it.
inline std::string block_bytes(std::int32_t number, std::string_view data) {
  const auto header = wire::block::header(number, static_cast<std::int16_t>(data.size()));
  const std::uint16_t crc = data.empty() ? 0 : crc16_xmodem(data);
  std::string b(header.data(), header.size());
  b += data;
  b += static_cast<char>(crc >> 8);
  b += static_cast<char>(crc & 0xFF);
  b += wire::CR;
  return b;
}

}  // namespace protocol_test
