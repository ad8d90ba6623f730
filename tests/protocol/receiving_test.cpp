// The receiving side against a sender played by hand: announcements, block
// checks and replies, and where the received file goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "protocol/peers.h"
#include "protocol/two_stations.h"

namespace protocol_test {
namespace {

using pc::kSecond;

class ReceivingTest : public ::testing::Test {
 protected:
  ReceivingTest() {
    w.a.settings({});
    w.b.settings({.callback = "N", .recvdir = "IN/"});
    std::filesystem::create_directories(w.b.dir() / "IN");
  }

  // A calls B, B's watch takes the send request and runs RCVDATA; A plays
  // `sender` once B has asked for a file name.
  void receive(const std::function<void()>& sender) {
    ASSERT_TRUE(w.run(
        [&] {
          ASSERT_TRUE(call(w.a, w.b.number()));
          ASSERT_TRUE(request_to_send(w.a));
          sender();
          hang_up(w.a);
        },
        [&] {
          answer(w.b);
          ASSERT_TRUE(watch_for_send_request(w.b, 60));
          w.b.protocol.RCVDATA();
        },
        600 * kSecond));
  }
  char announce(std::string_view announcement) { return send_and_reply(w.a, announcement, 1.25); }
  char block(std::int32_t number, std::string_view data) { return send_and_reply(w.a, block_bytes(number, data)); }

  TwoStations w;
};

TEST_F(ReceivingTest, AFileArrivesInTheReceiveDirectory) {
  std::vector<char> replies;
  const std::string data(3072, 'q');  // the largest block, kept whole
  receive([&] {
    replies.push_back(announce("FILE=3082,REPORT.TXT"));
    replies.push_back(block(1, data));
    replies.push_back(block(2, "0123456789"));
    replies.push_back(block(0, ""));
  });
  EXPECT_EQ(replies, (std::vector<char>{wire::ACK, wire::ACK, wire::ACK, wire::ACK}));
  EXPECT_EQ(w.b.read_file("IN/REPORT.TXT"), data + "0123456789");
}

// The received name never leaves the receive directory; "." and ".." are
// no names at all.
TEST_F(ReceivingTest, ANameWithAPathArrivesByItsLastPart) {
  char reply = 0;
  receive([&] {
    reply = announce("FILE=10,..\\X.TXT");
    block(1, "0123456789");
    block(0, "");
  });
  EXPECT_EQ(reply, wire::ACK);
  EXPECT_EQ(w.b.read_file("IN/X.TXT"), "0123456789");
  EXPECT_FALSE(w.b.has_file("X.TXT"));
}

TEST_F(ReceivingTest, DotDotIsRefusedWithEot) {
  char reply = 0;
  receive([&] { reply = announce("FILE=10,.."); });
  EXPECT_EQ(reply, wire::EOT);
  EXPECT_TRUE(std::filesystem::is_empty(w.b.dir() / "IN"));
}

// Mend: a symbolic link planted at the name in the receive directory is not
// followed; the announcement gets no ACK and the link's target stays as it
// was. The receive directory itself may be a link.
TEST_F(ReceivingTest, ALinkAtTheReceivedNameIsNotFollowed) {
  w.b.write_file("target.txt", "keep");
  std::filesystem::create_symlink(w.b.dir() / "target.txt", w.b.dir() / "IN" / "evil.txt");
  char reply = 0;
  receive([&] { reply = announce("FILE=5,evil.txt"); });
  EXPECT_NE(reply, wire::ACK);
  EXPECT_EQ(w.b.read_file("target.txt"), "keep");
}

// Mend: a name in the receive directory that is no regular file (a FIFO,
// which writing would block on once full, or a directory) is refused at
// once: no ACK, and it stays as it was.
TEST_F(ReceivingTest, ANameThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo((w.b.dir() / "IN" / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(w.b.dir() / "IN" / "sub");
  std::vector<char> replies;
  receive([&] {
    replies.push_back(announce("FILE=5,fifo"));
    replies.push_back(announce("FILE=5,sub"));
  });
  EXPECT_EQ(replies.size(), 2u);
  for (char reply : replies) EXPECT_NE(reply, wire::ACK);
  EXPECT_TRUE(std::filesystem::is_fifo(w.b.dir() / "IN" / "fifo"));
  EXPECT_TRUE(std::filesystem::is_directory(w.b.dir() / "IN" / "sub"));
}

TEST_F(ReceivingTest, TheReceiveDirectoryMayBeALink) {
  std::filesystem::create_directories(w.b.dir() / "real");
  std::filesystem::create_directory_symlink(w.b.dir() / "real", w.b.dir() / "LINKED");
  w.b.settings({.callback = "N", .recvdir = "LINKED/"});
  receive([&] {
    announce("FILE=2,ok.txt");
    block(1, "ok");
    block(0, "");
  });
  EXPECT_EQ(w.b.read_file("real/ok.txt"), "ok");
}

// The receiver's block checks: a CRC that does not match, or a header without
// SOH, is answered with NAK; a repeat of a block already stored is
// acknowledged and not stored again; a block number above the one expected is
// acknowledged, then refused with EOT, and the partial file is deleted.
TEST_F(ReceivingTest, ABlockWithABadCrcIsAnsweredWithNakAndTheRepeatIsTaken) {
  std::vector<char> replies;
  receive([&] {
    replies.push_back(announce("FILE=8,crc.txt"));
    std::string bad = block_bytes(1, "abcd");
    bad[bad.size() - 3] ^= 0x01;
    replies.push_back(send_and_reply(w.a, bad));
    // The CRC's bytes exchanged: least significant first is wrong too.
    std::string swapped = block_bytes(1, "abcd");
    std::swap(swapped[swapped.size() - 3], swapped[swapped.size() - 2]);
    replies.push_back(send_and_reply(w.a, swapped));
    // After a bad header the receiver drains the line until it pauses
    // before it answers: the reply comes some 2 seconds after the block.
    replies.push_back(send_and_reply(w.a, std::string("XYZ") + block_bytes(1, "abcd").substr(3), 1.0));
    replies.push_back(block(1, "abcd"));
    replies.push_back(block(1, "abcd"));  // a repeat
    replies.push_back(block(2, "efgh"));
    replies.push_back(block(0, ""));
  });
  EXPECT_EQ(replies, (std::vector<char>{wire::ACK, wire::NAK, wire::NAK, wire::NAK, wire::ACK, wire::ACK, wire::ACK,
                                        wire::ACK}));
  EXPECT_EQ(w.b.read_file("IN/crc.txt"), "abcdefgh");
  EXPECT_EQ(w.b.seen.tones_of(2000, 25), 1);  // the header without SOH
  EXPECT_EQ(w.b.seen.tones_of(4000, 25), 1);
}

TEST_F(ReceivingTest, ABlockAboveTheOneExpectedAbandonsTheFile) {
  std::vector<char> replies;
  std::string after;
  receive([&] {
    replies.push_back(announce("FILE=8,gap.txt"));
    replies.push_back(block(1, "abcd"));
    w.a.state.COMM.SENDBLOCK(block_bytes(3, "ijkl"), static_cast<std::int16_t>(block_bytes(3, "ijkl").size()));
    std::array<char, 2> two{};
    w.a.line.RBLOCK(two, 2);
    after.assign(two.data(), 2);
  });
  EXPECT_EQ(replies, (std::vector<char>{wire::ACK, wire::ACK}));
  EXPECT_EQ(after, (std::string{wire::ACK, wire::EOT}));
  EXPECT_FALSE(w.b.has_file("IN/gap.txt"));
}

// A sender that stops in the middle of a file: six attempts, then EOT, and
// no partial file is left.
TEST_F(ReceivingTest, AFileWhoseEndNeverComesIsDeleted) {
  receive([&] {
    announce("FILE=8,cut.txt");
    block(1, "abcd");
  });
  EXPECT_FALSE(w.b.has_file("IN/cut.txt"));
}

}  // namespace
}  // namespace protocol_test
