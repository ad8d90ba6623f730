// The sending side against a receiver played by hand on the far end of a
// call set up by hand: the blocks on the line, the replies and what they do
// to the queue entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "protocol/isfile.h"
#include "protocol/peers.h"
#include "protocol/two_stations.h"
#include "wire/checks.h"

namespace protocol_test {
namespace {

using pc::kSecond;

class SendingTest : public ::testing::Test {
 protected:
  SendingTest() {
    w.a.settings({.send_size = 3000});
    w.b.settings({});
    w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number()});
  }

  // A sends the entry at `pointer` on a call to B, which plays `receiver`.
  void send(runtime::RecordPointer pointer, const std::function<std::optional<char>(const SeenBlock&, int)>& reply) {
    ASSERT_TRUE(w.run(
        [&] {
          ASSERT_TRUE(call(w.a, w.b.number()));
          data::ProgramState& s = w.a.state;
          s.LIST.get(pointer);
          s.SEND_PHASE = "2";
          s.CALL_FAILED = "2";
          w.a.protocol.SENDFIL();
        },
        [&] {
          answer(w.b);
          ASSERT_TRUE(watch_for_send_request(w.b, 60));
          receiver.run(w.b, reply);
        },
        900 * kSecond));
  }

  static std::optional<char> always_ack(const SeenBlock&, int) { return wire::ACK; }

  TwoStations w;
  ScriptedReceiver receiver;
};

// The blocks of a file: ceil(n / block size) data blocks, numbered from 1,
// then the end-of-file block; the CRC most significant byte first, then CR.
struct BlockCase {
  std::size_t file_size;
  std::int64_t send_size;
  std::vector<std::int16_t> lengths;  // the data blocks'
};

class BlockSizes : public SendingTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockSizes, TheFileTravelsInBlocksOfTheSendSizeThenTheEndOfFileBlock) {
  const BlockCase& c = GetParam();
  w.a.settings({.send_size = c.send_size});
  const std::string data = some_bytes(c.file_size);
  w.a.write_file("out/report.txt", data);
  const auto entry = w.a.queue({.file = "out/report.txt"});
  send(entry, always_ack);

  // What a receiver keeping to the documented steps reads of it: the size
  // and the 15 characters after the comma. The rest is the check it never
  // looks at (wire/checks.h).
  EXPECT_EQ(receiver.announcement, wire::announcement::checked(static_cast<std::int64_t>(c.file_size), "report.txt"));
  ASSERT_EQ(receiver.blocks.size(), c.lengths.size() + 1);
  std::string carried;
  for (std::size_t i = 0; i < c.lengths.size(); ++i) {
    const SeenBlock& b = receiver.blocks[i];
    EXPECT_EQ(b.number, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(b.length, c.lengths[i]);
    const std::uint16_t crc = crc16_xmodem(b.data);
    EXPECT_EQ(b.trailer, std::string({static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF), '\r'}))
        << "block " << b.number;
    carried += b.data;
  }
  EXPECT_EQ(carried, data);
  const SeenBlock& end = receiver.blocks.back();
  EXPECT_EQ(end.number, 0);
  EXPECT_EQ(end.length, 0);
  // The end-of-file block carries the file check where the documented one
  // has 00h 00h, which a receiver never checks in a block of length 0.
  const std::uint16_t file_check = crc16_xmodem(data);
  EXPECT_EQ(end.trailer, std::string({static_cast<char>(file_check >> 8), static_cast<char>(file_check & 0xFF), '\r'}));
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
  EXPECT_EQ(w.a.state.CALL_FAILED, "0");
}

// SEND_SIZE 0 is no size set: the largest block.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockSizes,
                         ::testing::Values(BlockCase{7000, 3000, {3000, 3000, 1000}}, BlockCase{3072, 4000, {3072}},
                                           BlockCase{0, 3000, {}}, BlockCase{300, 128, {128, 128, 44}},
                                           BlockCase{3100, 0, {3072, 28}}),
                         [](const ::testing::TestParamInfo<BlockCase>& p) {
                           return std::to_string(p.param.file_size) + "BytesAtSendSize" +
                                  std::to_string(p.param.send_size);
                         });

TEST_F(SendingTest, ANameWithBackslashesIsAnnouncedByItsLastPart) {
  w.a.write_file("C:\\OUT\\REPORT.TXT", std::string(1234, 'x'));
  const auto entry = w.a.queue({.file = "C:\\OUT\\REPORT.TXT"});
  send(entry, always_ack);
  EXPECT_EQ(receiver.announcement, wire::announcement::checked(1234, "REPORT.TXT"));
  EXPECT_TRUE(receiver.announcement.starts_with("FILE=1234,REPORT.TXT     "));
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
}

// A block answered by NAK three times and then ACK goes out four times in
// all and the file goes on; four NAKs give up the file, the entry stays "O".
TEST_F(SendingTest, ABlockGoesOutUpToFourTimesUntilAcknowledged) {
  w.a.write_file("f.bin", some_bytes(5000));
  const auto entry = w.a.queue({.file = "f.bin"});
  send(entry, [](const SeenBlock& b, int index) -> std::optional<char> {
    return b.number == 1 && index < 3 ? wire::NAK : wire::ACK;
  });
  ASSERT_EQ(receiver.blocks.size(), 6u);  // 1, 1, 1, 1, 2, end
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receiver.blocks[static_cast<std::size_t>(i)].number, 1);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
}

TEST_F(SendingTest, FourNaksForOneBlockEndTheFileWithNoRespAndTheEntryStaysWaiting) {
  w.a.write_file("f.bin", some_bytes(5000));
  const auto entry = w.a.queue({.file = "f.bin"});
  send(entry, [](const SeenBlock& b, int) -> std::optional<char> { return b.number == 2 ? wire::NAK : wire::ACK; });
  // Block 1 once, block 2 four times, then nothing: A has given up the file.
  EXPECT_EQ(receiver.blocks.size(), 5u);
  EXPECT_TRUE(w.a.seen.traced("X:NO RESP"));
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "O");
  EXPECT_EQ(w.a.state.CALL_FAILED, "2");
}

TEST_F(SendingTest, EotAsABlockReplyEndsTheFileWithHangupReq) {
  w.a.write_file("f.bin", some_bytes(5000));
  const auto entry = w.a.queue({.file = "f.bin"});
  send(entry, [](const SeenBlock&, int) -> std::optional<char> { return wire::EOT; });
  EXPECT_EQ(receiver.blocks.size(), 1u);
  EXPECT_TRUE(w.a.seen.traced("X:HANGUP REQ"));
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "O");
  EXPECT_EQ(w.a.state.CALL_FAILED, "2");
}

// Mend: the entry is "S" only once the end-of-file block has been answered
// with ACK. A reply that never comes sends it again, and after four
// transmissions the entry stays "O".
TEST_F(SendingTest, TheEntryIsSentOnlyWhenTheEndOfFileBlockIsAcknowledged) {
  w.a.write_file("f.bin", some_bytes(100));
  const auto lost = w.a.queue({.file = "f.bin"});
  send(lost, [](const SeenBlock& b, int) -> std::optional<char> {
    if (b.number == 0) return std::nullopt;
    return wire::ACK;
  });
  ASSERT_EQ(receiver.blocks.size(), 5u);  // block 1, then the end four times
  EXPECT_TRUE(w.a.seen.traced("X:NO RESP"));
  EXPECT_EQ(w.a.stored_entry(lost).STATUS, "O");
}

TEST_F(SendingTest, TheEndOfFileBlockIsSentAgainAfterANak) {
  w.a.write_file("f.bin", some_bytes(100));
  const auto entry = w.a.queue({.file = "f.bin"});
  send(entry, [](const SeenBlock& b, int index) -> std::optional<char> {
    return b.number == 0 && index == 1 ? wire::NAK : wire::ACK;
  });
  ASSERT_EQ(receiver.blocks.size(), 3u);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
}

// A file missing, or (mend) one that is no regular file, which opening
// would wait on for ever (a FIFO) or read without end (a device): ISFILE
// says 0 and the sending side answers the name request with EOT.
class UnopenableFile : public SendingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnopenableFile, IsAnsweredWithEotAndMarkedE) {
  ASSERT_EQ(::mkfifo((w.a.dir() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(w.a.dir() / "sub");
  const auto entry = w.a.queue({.file = GetParam()});
  EXPECT_EQ(protocol::ISFILE(w.a.state), 0);
  send(entry, always_ack);
  EXPECT_EQ(receiver.announcement, "\x04");
  EXPECT_TRUE(receiver.blocks.empty());
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "E");
}

INSTANTIATE_TEST_SUITE_P(Files, UnopenableFile, ::testing::Values("missing.txt", "fifo", "/dev/null", "sub"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           const std::string name = p.param;
                           return name == "/dev/null" ? std::string("DevNull") : name.substr(0, name.find('.'));
                         });

// A receiver built to the documented steps reads the size up to the comma
// and the 15 characters after it as the name, checks the CRC of data blocks
// only and takes the end-of-file block by its number and length: it gets the
// file under the name a documented announcement gives, and the entry is "S".
struct DocumentedReceiverCase {
  const char* name;
  std::string file;      // as queued
  std::string received;  // the name the documented receiver makes of it
  std::size_t size;
};

void PrintTo(const DocumentedReceiverCase& c, std::ostream* os) { *os << c.name; }

class DocumentedReceiver : public SendingTest, public ::testing::WithParamInterface<DocumentedReceiverCase> {};

TEST_P(DocumentedReceiver, GetsTheFileUnderItsNameAsBefore) {
  const DocumentedReceiverCase& c = GetParam();
  const std::string data = some_bytes(c.size);
  w.a.write_file(c.file, data);
  const auto entry = w.a.queue({.file = c.file});
  send(entry, [](const SeenBlock& b, int) -> std::optional<char> {
    if (b.length == 0) return wire::ACK;  // the end: nothing of it is checked
    const std::uint16_t crc = crc16_xmodem(b.data);
    return b.trailer[0] == static_cast<char>(crc >> 8) && b.trailer[1] == static_cast<char>(crc & 0xFF) ? wire::ACK
                                                                                                       : wire::NAK;
  });
  const std::string& a = receiver.announcement;
  ASSERT_TRUE(a.starts_with("FILE="));
  const std::size_t comma = a.find(',');
  ASSERT_NE(comma, std::string::npos);
  EXPECT_EQ(a.substr(5, comma - 5), std::to_string(c.size));
  EXPECT_EQ(std::string(runtime::clip(std::string_view(a).substr(comma + 1, 15))), c.received);
  std::string carried;
  for (const SeenBlock& b : receiver.blocks) carried += b.data;
  EXPECT_EQ(carried, data);
  EXPECT_EQ(receiver.blocks.back().number, 0);
  EXPECT_EQ(w.a.stored_entry(entry).STATUS, "S");
}

INSTANTIATE_TEST_SUITE_P(
    Names, DocumentedReceiver,
    ::testing::Values(DocumentedReceiverCase{"Short", "out/report.txt", "report.txt", 7000},
                      DocumentedReceiverCase{"FifteenExactly", "ABCDEFGHIJK.TXT", "ABCDEFGHIJK.TXT", 10},
                      DocumentedReceiverCase{"LongerThanFifteen", "out/ABCDEFGHIJKLMNOPQRSTUVW.TXT", "ABCDEFGHIJKLMNO",
                                             300},
                      DocumentedReceiverCase{"Empty", "empty.txt", "empty.txt", 0}),
    [](const ::testing::TestParamInfo<DocumentedReceiverCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace protocol_test
