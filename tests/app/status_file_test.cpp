// KESTREL.STS, driven through the observer as the program drives it: each
// state change replaced whole with its since, an activity told again written
// never, a file's progress at most once a second (and whole always), a stop
// box's state taken back when Enter closes it; and the real program's menus
// and stop box as they publish themselves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/status_file.h"
#include "station_fixture.h"
#include "support/test_directory.h"

namespace app_test {
namespace {

namespace fs = std::filesystem;
using data::Activity;
using data::CallDirection;
using nlohmann::json;

json published(const fs::path& dir) {
  std::ifstream in(dir / app::StatusFile::kFileName);
  return json::parse(in, nullptr, false);
}

class StatusFileTest : public ::testing::Test {
 protected:
  ~StatusFileTest() override { fs::remove_all(dir_); }

  // The clock at `seconds`; the timestamp tells the whole seconds.
  void at(double seconds) { ms_ = static_cast<std::int64_t>(seconds * 1000); }
  json state() const { return published(dir_); }

  fs::path dir_ = test_support::fresh_test_directory("status");
  std::int64_t ms_ = 0;
  app::StatusFile status_{dir_, {.timestamp = [this] { return "t" + std::to_string(ms_ / 1000); },
                                 .milliseconds = [this] { return ms_; }}};
};

TEST_F(StatusFileTest, EachChangeIsPublishedWithWhenItBegan) {
  data::Observer& o = status_;
  struct Step {
    double at;
    std::function<void()> event;
    json expected;  // the fields that matter (pid is always there)
  };
  const Step steps[] = {
      {0, [] {}, {{"state", "starting"}, {"since", "t0"}}},
      {1, [&] { o.activity(Activity::kMainMenu); }, {{"state", "main-menu"}, {"since", "t1"}}},
      {2, [&] { o.activity(Activity::kMainMenu); }, {{"state", "main-menu"}, {"since", "t1"}}},  // told again
      {3, [&] { o.activity(Activity::kFunctionMenu); }, {{"state", "function-menu"}, {"since", "t3"}}},
      {4, [&] { o.activity(Activity::kReady); }, {{"state", "ready"}, {"since", "t4"}}},
      {14, [&] { o.activity(Activity::kReady); }, {{"state", "ready"}, {"since", "t4"}}},  // the next watch
      {15, [&] { o.call_started(CallDirection::kOutgoing, "5552000   "); },
       {{"state", "dialling"}, {"since", "t15"}, {"direction", "out"}, {"number", "5552000"}}},
      {20, [&] { o.call_connected(CallDirection::kOutgoing, "5552000   "); },
       {{"state", "connected"}, {"since", "t20"}, {"direction", "out"}, {"number", "5552000"}}},
      {21, [&] { o.file_progress(CallDirection::kOutgoing, "A.TXT", 5000, 0); },
       {{"state", "sending"}, {"since", "t21"}, {"number", "5552000"}, {"file", "A.TXT"}, {"size", 5000}, {"done", 0}}},
      // Within a second of the last write: kept back.
      {21.5, [&] { o.file_progress(CallDirection::kOutgoing, "A.TXT", 5000, 1000); },
       {{"state", "sending"}, {"since", "t21"}, {"file", "A.TXT"}, {"done", 0}}},
      {22.1, [&] { o.file_progress(CallDirection::kOutgoing, "A.TXT", 5000, 2000); },
       {{"state", "sending"}, {"since", "t21"}, {"file", "A.TXT"}, {"done", 2000}}},
      // The file whole, however soon.
      {22.2, [&] { o.file_progress(CallDirection::kOutgoing, "A.TXT", 5000, 5000); },
       {{"state", "sending"}, {"since", "t21"}, {"file", "A.TXT"}, {"done", 5000}}},
      // A file received on the same call (a call back) is a new state.
      {23, [&] { o.file_progress(CallDirection::kIncoming, "B.TXT", 10, 0); },
       {{"state", "receiving"}, {"since", "t23"}, {"direction", "out"}, {"file", "B.TXT"}, {"done", 0}}},
      {30, [&] { o.call_ended(CallDirection::kOutgoing, "5552000", 1, 1); }, {{"state", "ready"}, {"since", "t30"}}},
      {40, [&] { o.activity(Activity::kReady); }, {{"state", "ready"}, {"since", "t30"}}},
      {50, [&] { o.call_connected(CallDirection::kIncoming, ""); },
       {{"state", "connected"}, {"since", "t50"}, {"direction", "in"}}},
      {51, [&] { o.stop_box("LIST Disk full"); },
       {{"state", "stop-box"}, {"since", "t51"}, {"message", "LIST Disk full"}}},
      // Enter: what the box interrupted, since it began.
      {52, [&] { o.stop_box(""); }, {{"state", "connected"}, {"since", "t50"}, {"direction", "in"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.expected.dump());
    at(step.at);
    step.event();
    const json j = state();
    ASSERT_TRUE(j.is_object());
    for (const auto& [key, value] : step.expected.items()) EXPECT_EQ(j.value(key, json()), value) << key;
    EXPECT_TRUE(j.contains("pid"));
    // What a state does not have, it does not carry over.
    for (const char* absent : {"file", "message"})
      EXPECT_EQ(j.contains(absent), step.expected.contains(absent)) << absent;
    EXPECT_TRUE(status_.last_error().empty()) << status_.last_error();
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / app::StatusFile::kFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir_ / app::StatusFile::kNewFileName));
}

// The whole program on a simulated machine: its menus and a stop box (Ctrl-Break).
TEST_F(StationTest, TheMenusAndAStopBoxPublishThemselves) {
  std::vector<std::string> seen;
  auto look = [&] {
    step([&](pc::Machine&) {
      const json j = published(dir_);
      seen.push_back(j.is_object() ? j.value("state", "") + " " + j.value("message", "") : "none");
    });
  };
  look();
  key(pc::key::Enter);  // Standby for Function
  look();
  key(pc::key::CtrlBreak);
  look();
  key(pc::key::Enter);  // closes the box: still the Function Menu
  look();
  key(pc::key::CtrlEsc);
  look();
  keys({pc::key::Down, pc::key::Enter});  // Set Parameters
  look();
  keys({pc::key::CtrlEsc, pc::key::CtrlEsc});
  ASSERT_TRUE(run([this](app::Station& s) {
    app::StatusFile status(dir_);
    s.state().set_observer(status);
    s.run();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"main-menu ", "function-menu ", "stop-box Ctrl-Break", "function-menu ",
                                            "main-menu ", "parameter-menu "}));
}

}  // namespace
}  // namespace app_test
