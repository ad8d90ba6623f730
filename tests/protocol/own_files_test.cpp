// Mend: a caller cannot touch the station's own files. Whatever the receive
// directory, an announced name that would land on one of them is refused as a
// name that cannot be created is (no ACK; the station asks for a file name
// again), the trace says why, the file stays byte for byte as it was, and the
// files announced after it on the same call are received.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/peers.h"
#include "protocol/two_stations.h"

namespace protocol_test {
namespace {

namespace fs = std::filesystem;
using pc::kSecond;

// The station's own files as B has them: its data files and what the storage
// keeps beside them (the program's), its help file (named as KESTREL names
// it), and the host's: call log, machine file and phone book (none yet: one
// received would be read at the next start). A lower-case name stands for its
// file on a file system that folds case.
const std::vector<std::string> kOwnNames = {
    "LIST.DAT",        "DEST.DAT",      "SETTINGS.DAT", "DEST.DAT-wal", "LIST.DAT.new", "KESTREL.LOG",
    "kestrel.machine", "phonebook.txt", "HELPER.HLP",   "dest.dat",     "Settings.Dat",
};

struct ReceiveDirectory {
  const char* label;
  // SET.RECVDIR for the station's directory `dir`.
  std::string (*recvdir)(const fs::path& dir);
};
void PrintTo(const ReceiveDirectory& d, std::ostream* out) { *out << d.label; }

const ReceiveDirectory kReceiveDirectories[] = {
    {"Blank", [](const fs::path&) { return std::string(); }},
    {"Dot", [](const fs::path&) { return std::string("./"); }},
    {"Relative", [](const fs::path&) { return std::string("IN/../"); }},
    {"Absolute", [](const fs::path& dir) { return dir.string() + "/"; }},
    {"ThroughALink", [](const fs::path&) { return std::string("LINKED/"); }},
};

// Short names: the station's directory is named after the test, and an
// absolute receive directory must fit SET.RECVDIR's 64 characters.
class RecvDir : public ::testing::TestWithParam<ReceiveDirectory> {
 protected:
  RecvDir() {
    w.a.settings({});
    w.b.settings({.callback = "N", .recvdir = GetParam().recvdir(w.b.dir())});
    w.b.destination({.id = 3, .name = "ALPHA", .phone = w.a.number()});
    fs::create_directories(w.b.dir() / "IN");
    fs::create_directory_symlink(w.b.dir(), w.b.dir() / "LINKED");
    w.b.write_file("HELPER.HLP", "[MENU]\nthe main menu\n");
    w.b.rt.help().name_file("HELPER.HLP");
    // What kestrel's host adds (main/kestrel.cpp).
    w.b.write_file("KESTREL.LOG", "2026-05-05 09:00:00 in number=- identity=- outcome=ok\n");
    w.b.write_file("kestrel.machine", "com1 modem listen=:6401\n");
    for (const char* host_file : {"KESTREL.LOG", "kestrel.machine", "phonebook.txt"})
      w.b.rt.own_files().add(host_file);
  }

  // The file's bytes, nothing when it is not there.
  std::optional<std::string> contents(const std::string& name) const {
    if (!fs::exists(w.b.dir() / name)) return std::nullopt;
    return w.b.read_file(name);
  }

  // Sends the announcement; the answer line that follows it ("FILE=" when
  // the station asks for a name again without acknowledging).
  std::string announce_and_read(std::string_view announcement) {
    w.a.state.COMM.SENDBLOCK(announcement, static_cast<std::int16_t>(announcement.size()));
    std::array<char, 100> line{};
    line.fill(' ');
    w.a.line.RLINE(line, 4);
    return std::string(runtime::clip(line));
  }

  TwoStations w;
};

// An own file is refused, and the next file received.
TEST_P(RecvDir, Refused) {
  ASSERT_LE(GetParam().recvdir(w.b.dir()).size(), w.b.state.SET.RECVDIR.size());
  std::vector<std::optional<std::string>> before;
  for (const std::string& name : kOwnNames) before.push_back(contents(name));
  // No write-ahead log is beside an open data file (its commits reach the
  // file itself), but one received would be taken into DEST.DAT at its next
  // open: its name stays refused, and it stays absent.
  ASSERT_FALSE(before[3]);

  std::vector<std::string> answers;
  char ok_reply = 0;
  ASSERT_TRUE(w.run(
      [&] {
        ASSERT_TRUE(call(w.a, w.b.number()));
        ASSERT_TRUE(request_to_send(w.a));
        for (const std::string& name : kOwnNames) answers.push_back(announce_and_read("FILE=12," + name + "\r"));
        ok_reply = send_and_reply(w.a, "FILE=2,ok.txt\r", 1.25);
        send_and_reply(w.a, block_bytes(1, "ok"));
        send_and_reply(w.a, block_bytes(0, ""));
        hang_up(w.a);
      },
      [&] {
        answer(w.b);
        ASSERT_TRUE(watch_for_send_request(w.b, 60));
        w.b.protocol.RCVDATA();
      },
      900 * kSecond));

  for (std::size_t i = 0; i < kOwnNames.size(); ++i) {
    const std::string& name = kOwnNames[i];
    EXPECT_EQ(answers.at(i), "FILE=") << name << ": asked for a name again, without ACK";
    EXPECT_TRUE(w.b.seen.traced("X:OWN FILE REFUSED " + name)) << name;
    EXPECT_EQ(contents(name), before[i]) << name;
  }
  EXPECT_EQ(ok_reply, wire::ACK);
  EXPECT_EQ(contents("ok.txt"), "ok");
  // The station still has its destination.
  w.b.state.DES.ID = 3;
  w.b.state.DEST.get(data::DES_ALTERNATE);
  EXPECT_TRUE(w.b.rt.error().ok());
  EXPECT_EQ(w.b.state.DES.DESTINATION.clip(), "ALPHA");
}

INSTANTIATE_TEST_SUITE_P(Own, RecvDir, ::testing::ValuesIn(kReceiveDirectories),
                         [](const ::testing::TestParamInfo<ReceiveDirectory>& p) { return std::string(p.param.label); });

// In a receive directory of its own, a file named as a data file is an
// ordinary file: it is received there and the station's own stays as it was.
TEST(OwnFilesElsewhereTest, ANameOfADataFileIsOrdinaryInAReceiveDirectoryOfItsOwn) {
  TwoStations w;
  w.a.settings({});
  w.b.settings({.callback = "N", .recvdir = "IN/"});
  fs::create_directories(w.b.dir() / "IN");
  const std::string before = w.b.read_file("DEST.DAT");
  char reply = 0;
  ASSERT_TRUE(w.run(
      [&] {
        ASSERT_TRUE(call(w.a, w.b.number()));
        ASSERT_TRUE(request_to_send(w.a));
        reply = send_and_reply(w.a, "FILE=12,DEST.DAT\r", 1.25);
        send_and_reply(w.a, block_bytes(1, "twelve bytes"));
        send_and_reply(w.a, block_bytes(0, ""));
        hang_up(w.a);
      },
      [&] {
        answer(w.b);
        ASSERT_TRUE(watch_for_send_request(w.b, 60));
        w.b.protocol.RCVDATA();
      },
      600 * kSecond));
  EXPECT_EQ(reply, wire::ACK);
  EXPECT_EQ(w.b.read_file("IN/DEST.DAT"), "twelve bytes");
  EXPECT_EQ(w.b.read_file("DEST.DAT"), before);
}

}  // namespace
}  // namespace protocol_test
