// KESTREL.LOG, driven through the observer as the protocol drives it: one
// line per call with what the trace told of it, nothing for trace outside a
// call, and a line the disk cuts short taken back whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/call_log.h"
#include "data/observers.h"
#include "protocol/two_stations.h"
#include "support/test_directory.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using data::CallDirection;

constexpr char ACK = '\x06';
constexpr char NAK = '\x15';

class CallLogTest : public ::testing::Test {
 protected:
  ~CallLogTest() override { fs::remove_all(dir_); }

  std::string log() const {
    std::ifstream in(dir_ / "KESTREL.LOG", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path dir_ = test_support::short_test_directory("kl");
  app::CallLog call_log_{dir_, [] { return std::string("2026-12-21 02:30:05"); }};
};

TEST_F(CallLogTest, OneLinePerCallWithWhatTheTraceToldOfIt) {
  data::Observer& o = call_log_;
  o.trace('I', std::string(1, NAK));  // the ready state's watch: no call
  // A caller identified and called back (the receiving side).
  o.call_started(CallDirection::kIncoming, "");
  o.call_connected(CallDirection::kIncoming, "");
  o.trace('I', std::string(1, NAK));
  o.trace('O', "ID=\r");
  o.trace('I', "ID=NORTH    ");
  o.call_ended(CallDirection::kIncoming, "", 4, 10);
  // The call back: two files come in.
  o.call_started(CallDirection::kOutgoing, "555 1234");
  o.call_connected(CallDirection::kOutgoing, "555 1234");
  for (const char* announcement : {"FILE=2048,REPORT.TXT", "FILE=10,B.TXT"}) {
    o.trace('O', "FILE=\r");
    o.trace('I', announcement);
    o.trace('O', std::string(1, ACK));
    o.file_received(std::string("IN/") + (announcement + 10));
  }
  o.call_ended(CallDirection::kOutgoing, "555 1234", 40, 2200);
  // The sending side: a file sent after a NAK to its first announcement, a
  // second one refused.
  o.call_started(CallDirection::kOutgoing, "5552000");
  o.call_connected(CallDirection::kOutgoing, "5552000");
  o.trace('O', "ID=SOUTH\r");
  for (char reply : {NAK, ACK}) {
    o.trace('O', "FILE=5,A.TXT");
    o.trace('I', std::string(1, reply));
  }
  o.file_sent("A.TXT");
  o.trace('O', "FILE=7,B.TXT");
  o.trace('I', std::string(1, ACK));
  o.trace('X', "NO RESP");
  o.file_failed(CallDirection::kOutgoing, "B.TXT", data::FileFailure::kFailed);
  o.trace('X', "HANGUP REQ");
  o.call_ended(CallDirection::kOutgoing, "5552000", 300, 9);
  // A call that never connected.
  o.call_started(CallDirection::kOutgoing, "5559999");
  o.trace('X', "NO CARRIER");
  o.call_ended(CallDirection::kOutgoing, "5559999", 0, 0);

  EXPECT_EQ(log(),
            "2026-12-21 02:30:05 in number=- identity=NORTH files_sent=0 bytes_sent=4 files_received=0 "
            "bytes_received=10 outcome=ok\n"
            "2026-12-21 02:30:05 out number=\"555 1234\" identity=- files_sent=0 bytes_sent=40 files_received=2 "
            "bytes_received=2200 outcome=ok\n"
            "2026-12-21 02:30:05 out number=5552000 identity=SOUTH files_sent=1 bytes_sent=300 files_received=0 "
            "bytes_received=9 outcome=\"X:NO RESP\"\n"
            "2026-12-21 02:30:05 out number=5559999 identity=- files_sent=0 bytes_sent=0 files_received=0 "
            "bytes_received=0 outcome=no-connection\n");
  EXPECT_EQ(call_log_.last_error(), "");
}

// The disk takes part of a line (here a file size limit): the log keeps the
// lines before it and none of the cut one.
TEST_F(CallLogTest, ALineTheDiskCutsShortIsTakenBack) {
  data::Observer& o = call_log_;
  o.call_started(CallDirection::kIncoming, "");
  o.call_ended(CallDirection::kIncoming, "", 0, 0);
  const std::string first = log();
  ASSERT_FALSE(first.empty());

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit cut = old;
  cut.rlim_cur = first.size() + 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  o.call_started(CallDirection::kIncoming, "");
  o.call_ended(CallDirection::kIncoming, "", 0, 0);
  const std::string error = call_log_.last_error();
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, "short write");
  EXPECT_EQ(log(), first);
  o.call_started(CallDirection::kIncoming, "");
  o.call_ended(CallDirection::kIncoming, "", 0, 0);
  EXPECT_EQ(log(), first + first);
}

// Real calls between two stations in their ready state, each with its call
// log: a file counts as received when it was stored whole, as sent when its
// end-of-file block was acknowledged, and a call on which a file was refused
// or failed is not "ok".
struct LoggedCall {
  const char* name;
  std::function<void(protocol_test::TwoStations&)> arrange;
  // The destination's retries: 1 where one failed call is all it may take,
  // so that both stations watch the line when the key ends the run.
  std::uint8_t retry;
  const char* sender;    // files_sent, files_received, outcome of each line of A's log
  const char* receiver;  // the same of B's
};

void PrintTo(const LoggedCall& c, std::ostream* os) { *os << c.name; }

class CallLogOfACall : public ::testing::TestWithParam<LoggedCall> {};

std::string summary(const fs::path& dir) {
  std::string out;
  for (const std::string& line : app::CallLog::last_lines(dir, 100)) {
    out += out.empty() ? "" : " | ";
    for (const auto& [name, value] : app::CallLog::fields(line))
      if (name == "files_sent" || name == "files_received" || name == "outcome")
        out += (out.empty() || out.ends_with(" | ") ? "" : " ") + name + "=" + value;
  }
  return out;
}

TEST_P(CallLogOfACall, CountsWhatGotThroughAndSaysWhatDidNot) {
  using protocol_test::some_bytes;
  protocol_test::TwoStations w;
  w.a.settings({.station_id = "ALPHA", .send_size = 2000});
  w.b.settings({.callback = "N", .recvdir = "IN/", .station_id = "BETA"});
  fs::create_directories(w.b.dir() / "IN");
  w.a.destination({.id = 3, .name = "BETA", .phone = w.b.number(), .retry = GetParam().retry});
  w.a.write_file("out/one.txt", some_bytes(3000, 1));
  w.a.write_file("out/two.txt", some_bytes(3000, 2));
  w.a.queue({.file = "out/one.txt"});
  w.a.queue({.file = "out/two.txt"});
  GetParam().arrange(w);

  app::CallLog log_a(w.a.dir(), [] { return std::string("2026-12-21 02:30:05"); });
  app::CallLog log_b(w.b.dir(), [] { return std::string("2026-12-21 02:30:05"); });
  data::Observers seen_a, seen_b;
  seen_a.add(w.a.seen);
  seen_a.add(log_a);
  seen_b.add(w.b.seen);
  seen_b.add(log_b);
  w.a.state.set_observer(seen_a);
  w.b.state.set_observer(seen_b);

  const pc::Time end = w.world().now() + 200 * pc::kSecond;
  for (protocol_test::Side* side : {&w.a, &w.b}) {
    pc::Machine& m = side->machine();
    m.schedule(end, [&m] { m.keyboard().push(pc::key::Esc); });
  }
  ASSERT_TRUE(w.run([&] { w.a.protocol.WAIT(); }, [&] { w.b.protocol.WAIT(); }, 320 * pc::kSecond));
  EXPECT_EQ(summary(w.a.dir()), GetParam().sender);
  EXPECT_EQ(summary(w.b.dir()), GetParam().receiver);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallLogOfACall,
    ::testing::Values(
        LoggedCall{"AllDelivered", [](protocol_test::TwoStations&) {}, 3,
                   "files_sent=2 files_received=0 outcome=ok", "files_sent=0 files_received=2 outcome=ok"},
        // Both files refused, on a call each.
        LoggedCall{"ReceiveDirectoryMissing", [](protocol_test::TwoStations& w) { fs::remove(w.b.dir() / "IN"); }, 3,
                   "files_sent=0 files_received=0 outcome=file-refused"
                   " | files_sent=0 files_received=0 outcome=file-refused",
                   "files_sent=0 files_received=0 outcome=file-refused"
                   " | files_sent=0 files_received=0 outcome=file-refused"},
        // A link planted at the first file's name: refused (the receiver ends
        // the call on the sender's EOT), and the second comes on the next call.
        LoggedCall{"AFileRefused",
                   [](protocol_test::TwoStations& w) { fs::create_symlink("elsewhere", w.b.dir() / "IN" / "one.txt"); },
                   3,
                   "files_sent=0 files_received=0 outcome=file-refused | files_sent=1 files_received=0 outcome=ok",
                   "files_sent=0 files_received=0 outcome=file-refused | files_sent=0 files_received=1 outcome=ok"},
        LoggedCall{"LineCutMidFile",
                   [](protocol_test::TwoStations& w) { w.exchange.set_faults({.cut_after = 10 * pc::kSecond}); }, 1,
                   "files_sent=0 files_received=0 outcome=X:NO RESP",
                   "files_sent=0 files_received=0 outcome=file-failed"}),
    [](const ::testing::TestParamInfo<LoggedCall>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace app_test
