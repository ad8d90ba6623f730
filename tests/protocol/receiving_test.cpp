// The receiving side against a sender played by hand: announcements, block
// checks and replies, and where the received file goes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/names.h"
#include "protocol/peers.h"
#include "protocol/two_stations.h"
#include "wire/checks.h"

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
  // The end-of-file block as a sender of this program's sends it: its CRC
  // bytes carry the check of the whole file.
  char end_of(std::string_view file) {
    const auto t = wire::block::end_trailer(wire::crc16(0, file));
    const auto h = wire::block::header(0, 0);
    return send_and_reply(w.a, std::string(h.data(), h.size()) + std::string(t.data(), t.size()));
  }
  // `bytes` sent until ACK, up to four times, each waiting up to two port
  // time-outs for the reply, as this program's sender does; the last reply.
  char deliver(std::string_view bytes) {
    char reply = ' ';
    for (int i = 0; i < 4 && reply != wire::ACK; ++i) {
      reply = send_and_reply(w.a, bytes);
      if (reply == ' ') w.a.line.RBLOCK(std::span(&reply, 1), 1);
    }
    return reply;
  }
  // The files in B's receive directory, by name.
  std::vector<std::string> received() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(w.b.dir() / "IN"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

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

// Mend: the file written while receiving is never one that is no regular
// file: a FIFO at the partial file's name (which writing would block on once
// full) is refused at once, no ACK, and stays as it was. A FIFO at the
// received name itself is never opened: the whole file takes its place.
TEST_F(ReceivingTest, AFifoIsNeverWrittenInto) {
  const std::string partial = "IN/" + std::string(protocol::kPartialName);
  ASSERT_EQ(::mkfifo((w.b.dir() / partial).c_str(), 0600), 0);
  char reply = 0;
  receive([&] { reply = announce("FILE=5,first"); });
  EXPECT_NE(reply, wire::ACK);
  EXPECT_TRUE(std::filesystem::is_fifo(w.b.dir() / partial));
  EXPECT_FALSE(w.b.has_file("IN/first"));

  std::filesystem::remove(w.b.dir() / partial);
  ASSERT_EQ(::mkfifo((w.b.dir() / "IN" / "fifo").c_str(), 0600), 0);
  std::vector<char> replies;
  receive([&] {
    replies.push_back(announce("FILE=2,fifo"));
    replies.push_back(block(1, "ok"));
    replies.push_back(block(0, ""));
  });
  EXPECT_EQ(replies, (std::vector<char>{wire::ACK, wire::ACK, wire::ACK}));
  EXPECT_TRUE(std::filesystem::is_regular_file(w.b.dir() / "IN" / "fifo"));
  EXPECT_EQ(w.b.read_file("IN/fifo"), "ok");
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

// Departure: a block number above the one expected is a damaged header
// (the sender never skips a block), answered with NAK like a bad CRC; when
// nothing else comes, the six attempts run out, EOT, and no partial file
// is left. (Documented: ACK, then EOT at once.)
TEST_F(ReceivingTest, ABlockAboveTheOneExpectedIsAnsweredWithNak) {
  std::vector<char> replies;
  receive([&] {
    replies.push_back(announce("FILE=8,gap.txt"));
    replies.push_back(block(1, "abcd"));
    replies.push_back(block(3, "ijkl"));
  });
  EXPECT_EQ(replies, (std::vector<char>{wire::ACK, wire::ACK, wire::NAK}));
  EXPECT_FALSE(w.b.has_file("IN/gap.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(w.b.dir() / "IN"));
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

// A sender built to the documented steps: the plain announcement, blocks
// with their CRC, the end-of-file block with 00h 00h, and the reply to it
// never looked at; two files on one call. Each arrives whole under its name.
TEST_F(ReceivingTest, ASenderKeepingToTheDocumentedStepsDeliversAsBefore) {
  const std::string one = some_bytes(5000, 1), two = some_bytes(700, 2);
  std::vector<char> replies;
  receive([&] {
    replies.push_back(announce("FILE=5000,ONE.BIN"));
    replies.push_back(block(1, std::string_view(one).substr(0, 3000)));
    replies.push_back(block(2, std::string_view(one).substr(3000)));
    w.a.state.COMM.SENDBLOCK(block_bytes(0, ""), 10);  // its reply is not examined
    ASSERT_TRUE(request_to_send(w.a));
    replies.push_back(announce("FILE=700,TWO.BIN"));
    replies.push_back(block(1, two));
    w.a.state.COMM.SENDBLOCK(block_bytes(0, ""), 10);
    w.a.control.WAITER(1);
  });
  EXPECT_EQ(replies, std::vector<char>(5, wire::ACK));
  EXPECT_EQ(w.b.read_file("IN/ONE.BIN"), one);
  EXPECT_EQ(w.b.read_file("IN/TWO.BIN"), two);
  EXPECT_EQ(received(), (std::vector<std::string>{"ONE.BIN", "TWO.BIN"}));
}

// A block header is not under the CRC and the end-of-file block has none:
// what a damaged header says is checked against what it can be. With blocks
// 1 and 2 stored, each damaged block below is answered with NAK (a repeat of
// block 2 with ACK) and nothing of it is stored; block 3 and the end, each
// sent until acknowledged, then complete the file. Documented, all but the bad CRC were acknowledged: the
// end-of-file block with number 3 ended nothing, the receiver waited for
// block 3 and deleted the file, while the sender took the ACK as success.
struct DamagedBlockCase {
  const char* name;
  std::string bytes;
  char reply;
};

void PrintTo(const DamagedBlockCase& c, std::ostream* os) { *os << c.name; }

std::string header_then(std::int32_t number, std::int16_t length, std::string_view rest) {
  const auto h = wire::block::header(number, length);
  return std::string(h.data(), h.size()) + std::string(rest);
}

class DamagedBlock : public ReceivingTest, public ::testing::WithParamInterface<DamagedBlockCase> {};

TEST_P(DamagedBlock, IsRefusedAndTheFileStillArrivesWhole) {
  const DamagedBlockCase& c = GetParam();
  std::vector<char> replies;
  receive([&] {
    replies.push_back(announce("FILE=12,hdr.txt"));
    replies.push_back(block(1, "abcd"));
    replies.push_back(block(2, "efgh"));
    replies.push_back(send_and_reply(w.a, c.bytes));
    replies.push_back(deliver(block_bytes(3, "ijkl")));
    replies.push_back(deliver(block_bytes(0, "")));
  });
  EXPECT_EQ(replies, (std::vector<char>{wire::ACK, wire::ACK, wire::ACK, c.reply, wire::ACK, wire::ACK}));
  EXPECT_EQ(w.b.read_file("IN/hdr.txt"), "abcdefghijkl");
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DamagedBlock,
    ::testing::Values(
        DamagedBlockCase{"EndOfFileNumbered3", header_then(3, 0, std::string("\0\0\r", 3)), wire::NAK},
        DamagedBlockCase{"DataBlockOfLength0", header_then(3, 0, "ijkl" + block_bytes(3, "ijkl").substr(11)),
                         wire::NAK},
        DamagedBlockCase{"DataBlockNumbered0", block_bytes(0, "ijkl"), wire::NAK},
        DamagedBlockCase{"NumberAboveExpected", block_bytes(4, "ijkl"), wire::NAK},
        DamagedBlockCase{"NegativeNumber", block_bytes(-3, "ijkl"), wire::NAK},
        DamagedBlockCase{"NumberTwoBelowExpected", block_bytes(1, "ijkl"), wire::NAK},
        DamagedBlockCase{"BlockJustStoredWithOtherData", block_bytes(2, "ijkl"), wire::NAK},
        DamagedBlockCase{"BlockJustStoredOfOtherLength", block_bytes(2, "efg"), wire::NAK},
        DamagedBlockCase{"BlockJustStoredAgain", block_bytes(2, "efgh"), wire::ACK}),
    [](const ::testing::TestParamInfo<DamagedBlockCase>& p) { return std::string(p.param.name); });

// From a sender of this program's (its announcement carries the check), the
// end of the file must carry the check of what was stored and the count must
// be the size announced; else NAK, the end comes again, and the partial file
// never gets the name. From a documented sender the end is taken as before.
struct EndCase {
  const char* name;
  bool checked;          // the announcement carries the check
  std::string_view sent; // what the blocks carry
  std::int64_t size;     // announced
  std::optional<std::uint16_t> check;  // in the end-of-file block (nullopt: that of `sent`)
  char reply;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndOfFile : public ReceivingTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndOfFile, IsTakenOnlyWhenTheFileIsWhole) {
  const EndCase& c = GetParam();
  char reply = 0;
  receive([&] {
    const std::string a = c.checked ? wire::announcement::checked(c.size, "end.txt")
                                    : "FILE=" + std::to_string(c.size) + ",end.txt";
    ASSERT_EQ(announce(a), wire::ACK);
    ASSERT_EQ(block(1, c.sent), wire::ACK);
    const auto t = wire::block::end_trailer(c.check ? *c.check : wire::crc16(0, c.sent));
    reply = send_and_reply(w.a, header_then(0, 0, std::string_view(t.data(), t.size())));
  });
  EXPECT_EQ(reply, c.reply);
  if (c.reply == wire::ACK) {
    EXPECT_EQ(w.b.read_file("IN/end.txt"), c.sent);
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(w.b.dir() / "IN"));  // abandoned: neither name nor partial file
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, EndOfFile,
                         ::testing::Values(EndCase{"OursWhole", true, "abcdefgh", 8, std::nullopt, wire::ACK},
                                           EndCase{"OursCheckWrong", true, "abcdefgh", 8, 0x1234, wire::NAK},
                                           EndCase{"OursShorterThanAnnounced", true, "abcdefgh", 9, std::nullopt,
                                                   wire::NAK},
                                           EndCase{"DocumentedCheckNotLooked", false, "abcdefgh", 8, 0, wire::ACK},
                                           EndCase{"DocumentedSizeOnlyAnEstimate", false, "abcdefgh", 99, 0,
                                                   wire::ACK}),
                         [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A damaged announcement is answered with NAK and the next one read (the
// sender announces again); documented, anything but an announcement got EOT
// and ended the call, and a damaged name was believed. A line of nothing but
// send requests (the request went unheard) is answered with the request.
struct AnnouncementCase {
  const char* name;
  std::string first;  // sent in answer to the name request
  char reply;         // B's answer to it (' ': a new name request, read as its "F")
};

void PrintTo(const AnnouncementCase& c, std::ostream* os) { *os << c.name; }

class DamagedAnnouncement : public ReceivingTest, public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(DamagedAnnouncement, IsAnsweredSoThatTheSenderAnnouncesAgain) {
  const AnnouncementCase& c = GetParam();
  const std::string good = wire::announcement::checked(4, "good.txt");
  char reply = 0;
  std::vector<char> after;
  receive([&] {
    reply = announce(c.first);
    if (reply == 'F') {  // the name request again: the rest of it
      std::array<char, 100> rest{};
      w.a.line.RLINE(rest, 1);
    }
    after.push_back(announce(good));
    after.push_back(block(1, "good"));
    after.push_back(end_of("good"));
  });
  EXPECT_EQ(reply, c.reply);
  EXPECT_EQ(after, std::vector<char>(3, wire::ACK));
  EXPECT_EQ(received(), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(w.b.read_file("IN/good.txt"), "good");
}

std::string damaged_name() {
  std::string a = wire::announcement::checked(4, "good.txt");
  a[10] = static_cast<char>(a[10] ^ 0x01);  // "good" to "gnod"
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Announcements, DamagedAnnouncement,
    ::testing::Values(AnnouncementCase{"NameDamaged", damaged_name(), wire::NAK},
                      AnnouncementCase{"PrefixDamaged", "FYLE=4,good.txt", wire::NAK},
                      AnnouncementCase{"TooLongForADocumentedOne", "FILE=4,good.txt              XXXXXX", wire::NAK},
                      AnnouncementCase{"OnlySendRequests", std::string(2, wire::NAK), 'F'}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& p) { return std::string(p.param.name); });

// The announcement again before the first block: the sender did not hear
// the ACK. It is acknowledged again (documented: NAK, and after five the
// sender gives the file up as one that cannot be sent).
TEST_F(ReceivingTest, TheAnnouncementAgainIsAcknowledgedAgain) {
  std::vector<char> replies;
  const std::string a = wire::announcement::checked(4, "again.txt");
  receive([&] {
    replies.push_back(announce(a));
    replies.push_back(send_and_reply(w.a, a, 1.25));
    replies.push_back(block(1, "data"));
    replies.push_back(end_of("data"));
  });
  EXPECT_EQ(replies, std::vector<char>(4, wire::ACK));
  EXPECT_EQ(w.b.read_file("IN/again.txt"), "data");
}

// A file is written under a partial name and takes its name only when it is
// whole: a resend that fails leaves yesterday's file of that name as it was
// (documented, it was replaced at the announcement and then deleted).
TEST_F(ReceivingTest, AFailedResendLeavesTheEarlierFileAsItWas) {
  w.b.write_file("IN/report.txt", "yesterday");
  bool partial_seen = false, old_kept_meanwhile = false;
  receive([&] {
    announce(wire::announcement::checked(8, "report.txt"));
    block(1, "toda");
    partial_seen = w.b.has_file(std::string("IN/") + std::string(protocol::kPartialName));
    old_kept_meanwhile = w.b.read_file("IN/report.txt") == "yesterday";
  });  // and nothing more: B's attempts run out
  EXPECT_TRUE(partial_seen);
  EXPECT_TRUE(old_kept_meanwhile);
  EXPECT_EQ(w.b.read_file("IN/report.txt"), "yesterday");
  EXPECT_EQ(received(), std::vector<std::string>{"report.txt"});
}

TEST_F(ReceivingTest, AWholeResendReplacesTheEarlierFile) {
  w.b.write_file("IN/report.txt", "yesterday");
  receive([&] {
    announce(wire::announcement::checked(5, "report.txt"));
    block(1, "today");
    end_of("today");
  });
  EXPECT_EQ(w.b.read_file("IN/report.txt"), "today");
  EXPECT_EQ(received(), std::vector<std::string>{"report.txt"});
}

// A file that cannot take its name (a directory is there) is a failed
// reception: EOT for the end-of-file block, the partial file removed, and
// what is at the name left alone.
TEST_F(ReceivingTest, AFileThatCannotTakeItsNameIsRefusedWithEot) {
  std::filesystem::create_directories(w.b.dir() / "IN" / "taken.txt" / "inside");
  char reply = 0;
  receive([&] {
    announce(wire::announcement::checked(4, "taken.txt"));
    block(1, "data");
    reply = end_of("data");
  });
  EXPECT_EQ(reply, wire::EOT);
  EXPECT_EQ(received(), std::vector<std::string>{"taken.txt"});
  EXPECT_TRUE(std::filesystem::is_directory(w.b.dir() / "IN" / "taken.txt" / "inside"));
}

// The station stopped in the middle of a reception (as at a power cut, the
// disk as it is then): nothing is under the file's name, an earlier file of
// it is as it was, and only the partial file is there for the next start
// (Station start-up removes it: tests/app/open_files_test.cpp). The disk is
// looked at while B waits for block 2; then B's attempts run out and the
// world ends, so that no program is left parked.
TEST_F(ReceivingTest, AStationStoppedMidFileLeavesOnlyItsPartialFile) {
  w.b.write_file("IN/big.bin", "earlier");
  const std::string data = some_bytes(3000);
  std::string earlier, partial;
  std::vector<std::string> names;
  const bool ended = w.run(
      [&] {
        ASSERT_TRUE(call(w.a, w.b.number()));
        ASSERT_TRUE(request_to_send(w.a));
        announce(wire::announcement::checked(6000, "big.bin"));
        block(1, data);
        w.a.control.WAITER(3);  // B waits for block 2
        earlier = w.b.read_file("IN/big.bin");
        names = received();
        partial = w.b.read_file(std::string("IN/") + std::string(protocol::kPartialName));
      },
      [&] {
        answer(w.b);
        ASSERT_TRUE(watch_for_send_request(w.b, 60));
        w.b.protocol.RCVDATA();
      },
      300 * kSecond);
  ASSERT_TRUE(ended);
  EXPECT_EQ(earlier, "earlier");
  EXPECT_EQ(names, (std::vector<std::string>{std::string(protocol::kPartialName), "big.bin"}));
  EXPECT_EQ(partial, data);
}

}  // namespace
}  // namespace protocol_test
