#pragma once
// The receiving side: RCVDATA identifies and calls back the caller when the
// station demands call-back, then asks for files one after another, creates
// each in the receive directory and takes in its blocks with CRC checks,
// acknowledgements and repeat requests.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/call_context.h"
#include "runtime/byte_file.h"
#include "runtime/fixed_string.h"
#include "wire/wire_format.h"

namespace protocol {

class Receiving {
 public:
  explicit Receiving(CallContext& call);
  Receiving(const Receiving&) = delete;
  Receiving& operator=(const Receiving&) = delete;

  void RCVDATA();  // serves a caller whose send request has been taken: receives its files
  // At start-up: removes the partial file a reception left in the receive
  // directory of the settings when the station was stopped in the middle of
  // it (nothing else; no settings record, nothing to do).
  void clear_partial_reception();

 private:
  // What the caller's identification found (identify_caller).
  enum class Caller { kKnown, kUnknown, kNone };
  // What a block taken in whole is to the reception (judge_block).
  enum class Block { kTaken, kRepeat, kDamaged };

  // --- the identification and call-back ---
  // False: the exchange is over (the caller was refused, not reached again,
  // or another caller's call is on the line).
  bool call_back();
  Caller identify_caller();
  void hang_up();
  bool dial_caller();  // the caller found, by its whole DES.ID
  bool synchronise();  // STX until the caller answers with one
  // The exchange is given up on the caller: why on the status line, a tone.
  void give_up_call(std::string_view why);

  // --- the files ---
  // Asks for the next file and takes it; false: the exchange is over.
  bool next_file();
  // Sends `request` until a line comes into line_text_; false when none does.
  bool request_exchange(std::string_view request);
  bool read_announcement();  // false: the file exchange ends
  bool file_reception();     // false: the sender was stopped, the exchange ends
  // The partial file, created unless the name is refused (false).
  bool open_partial(const std::string& name, const std::filesystem::path& path,
                    const std::filesystem::path& partial);
  void accept(std::string_view announcement, std::string_view size_text);
  // The file's blocks, the file named once whole; false as file_reception.
  bool take_blocks(const std::string& name, const std::filesystem::path& path);
  bool block_reception(std::int32_t expected);  // false: no acceptable block came
  bool read_block();  // false: the header had no SOH, and the transmission was drained
  Block judge_block(std::int32_t expected);
  bool store_block(std::int16_t length);  // false: the write failed
  bool repeated_announcement() const;
  // NAK, counted; a block not drained already gets the default beep, and
  // the rest of its transmission is let arrive and dropped first.
  void reject_block(bool drained = false);

  // --- Receive Status ---
  void show_receive(int field, std::string_view text);
  void show_naks();
  void show_received(const std::string& name, std::int32_t& start);

  CallContext& call_;

  std::array<char, 255> line_text_{};
  runtime::ByteFile received_file_;
  wire::block::Header received_header_{};
  // A block's data and trailer: the largest legal block (3072 + 3) whole.
  std::array<char, wire::block::kDataAndTrailerSize> received_data_{};
  int file_naks_ = 0, block_naks_ = 0;
  // The file being received, as its checks need it.
  struct Reception {
    bool checked = false;      // its announcement carried the check: the sender is one of ours
    std::string announcement;  // as taken, to know it again when it comes again
    std::int64_t size = 0;     // announced
    std::int64_t count = 0;    // bytes stored
    std::uint16_t crc = 0;     // CRC-16 of the bytes stored
    std::int16_t last_length = -1;  // the block stored last (-1: none yet)
    std::array<char, 2> last_crc{};
  } reception_;
  runtime::FixedString<66> receive_first_, receive_second_, receive_third_;
  runtime::FixedString<20> receive_name_;
  std::int32_t receive_remaining_ = 0, receive_elapsed_ = 0, receive_total_ = 0;
  runtime::FixedString<3> receive_file_naks_, receive_block_naks_;
};

}  // namespace protocol
