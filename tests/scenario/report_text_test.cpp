// The report written as it goes (ReportWriter, with spooled lists) against
// the same report built whole and formatted at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "scenario/report_text.h"
#include "scenario/spool.h"

namespace {

using scenario::Json;
namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  SpoolTest() : dir_(fs::temp_directory_path() / ("kestrel-spool-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~SpoolTest() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Enough items that most of them went to the file, in order, the last few
// still in memory; the file goes with the spool.
TEST_F(SpoolTest, GivesBackEveryItemInOrderFromFileAndMemory) {
  const fs::path file = dir_ / "A.trace";
  {
    scenario::Spool spool(file);
    EXPECT_TRUE(spool.empty());
    for (int i = 0; i < 5000; ++i) spool.add(Json::array({i * 1.5, "I", std::string(i % 7, '\n')}));
    EXPECT_EQ(spool.size(), 5000u);
    EXPECT_TRUE(fs::exists(file));
    int next = 0;
    spool.each([&](const Json& item) {
      ASSERT_EQ(item, Json::array({next * 1.5, "I", std::string(next % 7, '\n')}));
      ++next;
    });
    EXPECT_EQ(next, 5000);
  }
  EXPECT_FALSE(fs::exists(file));
}

// Objects nested and empty, plain arrays that fit a line and one that does
// not, spooled lists empty, short, and with items too long for a line.
TEST_F(SpoolTest, WriterGivesTheTextOfTheReportBuiltWhole) {
  const Json long_item = Json::array({12.25, "<", std::string(120, 'x')});
  const Json short_items[] = {Json::array({1.5, "O", "+++"}), Json::array({2.0, "I", "é\u0001\""}), long_item,
                              Json::object({{"at", 3}, {"rows", Json::array({1, 2})}})};
  scenario::Spool none(dir_ / "none"), some(dir_ / "some");
  for (const Json& item : short_items) some.add(item);

  Json whole = Json::object();
  whole["virtual_seconds"] = 600.0;
  whole["stations"] = Json::object();
  whole["stations"]["A"] = {{"list", Json::array()},
                            {"trace", Json::array({short_items[0], short_items[1], short_items[2], short_items[3]})},
                            {"modem", Json::array()},
                            {"beeps", Json::array({Json::array({1.0, 500, 50})})},
                            {"screen", Json::array({std::string(99, 'r'), ""})},
                            {"stop_box", nullptr}};
  whole["stations"]["B"] = Json::object();
  whole["peers"] = Json::object();

  std::ostringstream out;
  scenario::ReportWriter w(out);
  w.member("virtual_seconds", 600.0);
  w.begin("stations");
  w.begin("A");
  w.member("list", Json::array());
  w.items("trace", some);
  w.items("modem", none);
  w.member("beeps", whole["stations"]["A"]["beeps"]);
  w.member("screen", whole["stations"]["A"]["screen"]);
  w.member("stop_box", nullptr);
  w.end();
  w.begin("B");
  w.end();
  w.end();
  w.begin("peers");
  w.end();
  w.finish();
  EXPECT_EQ(out.str(), scenario::report_text(whole));
}

}  // namespace
