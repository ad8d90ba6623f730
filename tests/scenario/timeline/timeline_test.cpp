// The picture of a run (scenario/timeline.h), read back two ways: as XML,
// for what it holds, and as rsvg-convert renders it to PNG, for what a
// person sees (each bar in its outcome's colour where the SVG puts it).
// The renderer is Debian's librsvg2-bin, which scripts/setup installs; the
// rendering tests are skipped, saying so, where it is missing.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pc/calendar.h"
#include "scenario/timeline.h"
#include "support/child_process.h"
#include "support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using scenario::CallOutcome;
using scenario::TimelineFile;
using Result = TimelineFile::Result;

constexpr pc::Time kSecond = pc::kSecond;

// --- The SVG as XML ---------------------------------------------------------

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // all the text inside it
  double number(const std::string& a) const { return std::stod(attributes.at(a)); }
  bool is(const std::string& element, const std::string& cls) const {
    const auto it = attributes.find("class");
    return name == element && it != attributes.end() && it->second == cls;
  }
};

struct Svg {
  bool well_formed = false;
  std::string root;
  std::vector<Element> elements;  // in document order

  std::vector<Element> all(const std::string& element, const std::string& cls) const {
    std::vector<Element> found;
    for (const Element& e : elements)
      if (e.is(element, cls)) found.push_back(e);
    return found;
  }
};

std::string content(xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

Svg parse(const std::string& text) {
  Svg svg;
  xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "timeline.svg", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return svg;
  svg.well_formed = true;
  xmlNode* root = xmlDocGetRootElement(doc);
  svg.root = reinterpret_cast<const char*>(root->name);
  std::function<void(xmlNode*)> walk = [&](xmlNode* n) {
    for (; n; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      Element e{reinterpret_cast<const char*>(n->name), {}, content(n)};
      for (xmlAttr* a = n->properties; a; a = a->next) e.attributes[reinterpret_cast<const char*>(a->name)] = content(a->children);
      svg.elements.push_back(std::move(e));
      walk(n->children);
    }
  };
  walk(root);
  xmlFreeDoc(doc);
  return svg;
}

// --- The SVG as rendered ------------------------------------------------------

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

Rgb colour(const std::string& hex) {
  const auto v = std::stoul(hex.substr(1), nullptr, 16);
  return {static_cast<int>(v >> 16 & 0xff), static_cast<int>(v >> 8 & 0xff), static_cast<int>(v & 0xff)};
}

std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "rgb(" << c.r << "," << c.g << "," << c.b << ")"; }

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(double x, double y) const {
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

bool have_renderer() { return test_support::run("command -v rsvg-convert").first == 0; }

// The SVG rendered by rsvg-convert, read back; empty when either failed.
Image render(const std::string& svg, const fs::path& dir) {
  std::ofstream(dir / "timeline.svg", std::ios::binary) << svg;
  const auto [status, told] =
      test_support::run("rsvg-convert -o '" + (dir / "timeline.png").string() + "' '" + (dir / "timeline.svg").string() + "'");
  EXPECT_EQ(status, 0) << told;
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, (dir / "timeline.png").c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) image = {};
  return image;
}

// --- A run to draw ------------------------------------------------------------

pc::Time at(int seconds) { return pc::machine_time({2026, 5, 5}, {22, 0, 0, 0}) + seconds * kSecond; }

sim::CallRecord call(const std::string& from, const std::string& to, int start, int connect, int end) {
  sim::CallRecord c;
  c.caller = from;
  c.dialled = to;
  c.reached = true;
  c.start = at(start);
  c.connect = connect < 0 ? pc::kNever : at(connect);
  c.end = end < 0 ? pc::kNever : at(end);
  return c;
}

// Ten minutes from 22:00, three lanes, a call of each outcome (each long
// enough for its bar to be sampled away from its edges), in the order of
// kCalls below.
scenario::TimelineRun small_run() {
  scenario::TimelineRun run;
  run.start = at(0);
  run.end = at(600);
  run.lanes.push_back({"A", "100", false,
                       {{at(30), at(80), true, "a&b<c>.txt", 5000, Result::kWhole},
                        {at(410), at(410), true, "REFUSED.TXT", 0, Result::kRefused}}});
  run.lanes.push_back({"B", "200", false, {{at(31), at(80), false, "a&b<c>.txt", 5000, Result::kWhole}}});
  run.lanes.push_back({"P\"'", "300", true, {}});
  run.calls.push_back(call("100", "200", 0, 20, 100));  // delivered
  run.calls.back().corrupted = 2;
  run.calls.push_back(call("300", "100", 120, -1, 120));  // busy
  run.calls.back().reached = false;
  run.calls.push_back(call("100", "999", 150, -1, 200));  // no such number
  run.calls.back().reached = false;
  run.calls.push_back(call("200", "100", 220, 230, 300));  // cut
  run.calls.back().cut = true;
  run.calls.push_back(call("300", "200", 320, -1, 380));  // no answer
  run.calls.push_back(call("200", "100", 400, 405, 450));  // a file refused
  run.calls.push_back(call("100", "300", 500, 510, -1));   // connected, still up at the end
  return run;
}

const CallOutcome kCalls[] = {CallOutcome::kDelivered, CallOutcome::kBusy,       CallOutcome::kNoSuchNumber,
                              CallOutcome::kCut,       CallOutcome::kNoAnswer,   CallOutcome::kFileFailed,
                              CallOutcome::kConnected};

TEST(Timeline, EachCallHasTheOutcomeItsRecordAndFilesSay) {
  const auto run = small_run();
  for (std::size_t i = 0; i < run.calls.size(); ++i)
    EXPECT_EQ(scenario::call_outcome(run, run.calls[i]), kCalls[i]) << "call " << i;
  // A file under way when its call ended failed with it; under way at the
  // end of the run, not yet.
  auto under_way = run;
  under_way.lanes[0].files = {{at(40), at(40), true, "X", 10, Result::kUnfinished}};
  under_way.lanes[1].files.clear();
  EXPECT_EQ(scenario::call_outcome(under_way, under_way.calls[0]), CallOutcome::kFileFailed);
  under_way.lanes[0].files = {{at(520), at(520), true, "X", 10, Result::kUnfinished}};
  EXPECT_EQ(scenario::call_outcome(under_way, under_way.calls[6]), CallOutcome::kConnected);
}

// Its structure: a lane each, a group per call with its bars (both ends of
// a call that rang, the caller's alone otherwise; a busy signal a mark), an
// arrow from the caller to each line that was there, the files inside their
// calls, the faults and the cut marked, the clock on the axis, every text
// from outside escaped.
TEST(Timeline, HoldsALanePerStationAndPeerAndEachCallWithItsMarks) {
  const auto run = small_run();
  const Svg svg = parse(scenario::timeline_svg(run));
  ASSERT_TRUE(svg.well_formed);
  EXPECT_EQ(svg.root, "svg");
  EXPECT_EQ(svg.all("rect", "lane").size(), 3u);
  std::vector<std::string> labels;
  for (const Element& e : svg.all("text", "label")) labels.push_back(e.text);
  EXPECT_EQ(labels, (std::vector<std::string>{"A100station A, line 100", "B200station B, line 200",
                                              "P\"'300peer P\"', line 300"}));

  const auto groups = svg.all("g", "call");
  ASSERT_EQ(groups.size(), run.calls.size());
  for (std::size_t i = 0; i < groups.size(); ++i)
    EXPECT_EQ(groups[i].attributes.at("data-outcome"), scenario::outcome_key(kCalls[i])) << "call " << i;
  std::map<std::string, int> bars_of_call;
  for (const Element& e : svg.all("rect", "bar")) ++bars_of_call[e.attributes.at("data-call")];
  EXPECT_EQ(bars_of_call, (std::map<std::string, int>{{"0", 2}, {"2", 1}, {"3", 2}, {"4", 2}, {"5", 2}, {"6", 2}}));
  ASSERT_EQ(svg.all("path", "busy").size(), 1u);
  EXPECT_EQ(svg.all("path", "busy")[0].attributes.at("data-lane"), "2");
  EXPECT_EQ(svg.all("line", "arrow").size(), 6u);  // all but the one to nobody's number
  EXPECT_TRUE(svg.all("line", "stub").empty());

  std::vector<std::string> files;
  for (const Element& e : svg.all("rect", "file")) files.push_back(e.attributes.at("data-result"));
  EXPECT_EQ(files, (std::vector<std::string>{"whole", "whole", "refused"}));
  std::vector<std::string> names;
  for (const Element& e : svg.all("text", "file-name")) names.push_back(e.text);
  EXPECT_EQ(names, (std::vector<std::string>{"\u2191a&b<c>.txt", "\u2193a&b<c>.txt", "\u2191REFUSED.TXT"}));
  EXPECT_EQ(svg.all("path", "fault").size(), 2u);  // call 0, on both its lanes
  EXPECT_EQ(svg.all("path", "cut").size(), 2u);
  EXPECT_NE(groups[0].text.find("2 bytes corrupted"), std::string::npos) << groups[0].text;
  EXPECT_NE(groups[6].text.find("still up at the end"), std::string::npos) << groups[6].text;

  std::vector<std::string> ticks;
  for (const Element& e : svg.all("text", "tick")) ticks.push_back(e.text);
  EXPECT_EQ(ticks, (std::vector<std::string>{"22:00", "22:01", "22:02", "22:03", "22:04", "22:05", "22:06", "22:07",
                                             "22:08", "22:09", "22:10"}));
}

// Time runs left to right at one scale: each bar's width is its call's
// length, and bars start where their dials are, the first at the start.
TEST(Timeline, PutsBarsAtTheirTimes) {
  const auto run = small_run();
  const Svg svg = parse(scenario::timeline_svg(run));
  ASSERT_TRUE(svg.well_formed);
  const scenario::TimelineLayout layout;
  const double per_second = layout.plot_width / 600.0;
  std::map<std::string, Element> bar;  // the caller's of each call
  for (const Element& e : svg.all("rect", "bar")) bar.try_emplace(e.attributes.at("data-call"), e);
  for (const Element& e : svg.all("rect", "ringing")) bar.insert_or_assign(e.attributes.at("data-call"), e);
  const double origin = bar.at("0").number("x");
  EXPECT_NEAR(bar.at("2").number("x") - origin, 150 * per_second, 0.2);
  EXPECT_NEAR(bar.at("2").number("width"), 50 * per_second, 0.2);
  EXPECT_NEAR(bar.at("3").number("x") - origin, 220 * per_second, 0.2);
  EXPECT_NEAR(bar.at("3").number("width"), 10 * per_second, 0.2);  // its ringing, till 230
  const auto ticks = svg.all("text", "tick");
  ASSERT_FALSE(ticks.empty());
  EXPECT_NEAR(ticks[0].number("x"), origin, 0.2);  // 22:00, the start
}

// The renderer draws each bar in its outcome's colour, the lanes' ground
// between them, a file in its own colour inside its call, the legend's
// swatches in the colours of the layout.
TEST(Timeline, RendersEachBarInItsOutcomesColour) {
  if (!have_renderer()) GTEST_SKIP() << "rsvg-convert is missing (Debian's librsvg2-bin; scripts/setup installs it)";
  const auto dir = test_support::fresh_test_directory("timeline");
  const auto run = small_run();
  const std::string text = scenario::timeline_svg(run);
  const Svg svg = parse(text);
  const Image image = render(text, dir);
  ASSERT_GT(image.width, 0);
  const scenario::TimelineLayout layout;
  auto outcome_colour = [&](const std::string& key) {
    for (std::size_t o = 0; o < scenario::kCallOutcomes; ++o)
      if (key == scenario::outcome_key(static_cast<CallOutcome>(o))) return colour(layout.outcomes[o].colour);
    ADD_FAILURE() << key;
    return Rgb{};
  };
  ASSERT_EQ(image.width, static_cast<int>(svg.elements[0].number("width")));

  std::map<std::string, bool> rang;  // calls with a ringing part before their bar
  for (const Element& e : svg.all("rect", "ringing")) rang[e.attributes.at("data-call")] = true;
  auto ground = [&](const Element& e) {  // just before the call's start, the lane's ground
    const Rgb c = image.at(e.number("x") - 4, e.number("y") + e.number("height") - 2);
    EXPECT_TRUE(c == colour("#ffffff") || c == colour("#f4f4f4")) << c << " before call " << e.attributes.at("data-call");
  };
  std::size_t sampled = 0;
  for (const Element& e : svg.all("rect", "bar")) {
    // Below the file strip in the middle of the bar and the fault mark on
    // top of it, away from the arrow at its start.
    const double x = e.number("x") + e.number("width") / 2, y = e.number("y") + e.number("height") - 2;
    EXPECT_EQ(image.at(x, y), outcome_colour(e.attributes.at("data-outcome")))
        << "call " << e.attributes.at("data-call") << " on lane " << e.attributes.at("data-lane");
    if (!rang.contains(e.attributes.at("data-call"))) ground(e);
    ++sampled;
  }
  EXPECT_EQ(sampled, 11u);
  for (const Element& e : svg.all("rect", "ringing")) ground(e);
  for (const Element& e : svg.all("rect", "file")) {
    if (e.number("width") < 4) continue;  // the refused one
    EXPECT_EQ(image.at(e.number("x") + e.number("width") / 2, e.number("y") + e.number("height") / 2),
              colour(layout.file_colours[0]));
  }
  // The busy signal at 22:02 on P's lane, a diamond around its bars' middle.
  const Element p_lane = svg.all("rect", "lane").at(2);
  const double busy_x = svg.all("rect", "bar").at(0).number("x") - 20 * layout.plot_width / 600.0 +
                        120 * layout.plot_width / 600.0;
  EXPECT_EQ(image.at(busy_x + 2, p_lane.number("y") + layout.lane_height - 5 - layout.bar_height / 2.0),
            outcome_colour("busy"));
  for (const Element& e : svg.all("rect", "legend"))
    EXPECT_EQ(image.at(e.number("x") + 9, e.number("y") + 5), outcome_colour(e.attributes.at("data-outcome")));
  fs::remove_all(dir);
}

// A thousand lanes: each keeps its height and its name (the picture is
// tall and scrolled), the time axis comes again every axis_every lanes, a
// run of lanes with nothing on them folds into one, and arrows between
// lanes far apart become stubs naming the other end. It still renders.
TEST(Timeline, AThousandLanesScrollWithTheAxisRepeatedAndIdleLanesFolded) {
  scenario::TimelineRun run;
  run.start = at(0);
  run.end = at(12 * 3600);
  run.lanes.push_back({"HQ", "1", false, {}});
  for (int i = 1; i < 1000; ++i) run.lanes.push_back({"STORE" + std::to_string(i), std::to_string(1000 + i), false, {}});
  for (int i = 1; i < 700; ++i)  // stores 700 to 999 stay silent
    run.calls.push_back(call(std::to_string(1000 + i), "1", i * 60, i * 60 + 1, i * 60 + 50));
  run.calls.back().end = at(43100);  // the last one long enough to be sampled
  const std::string text = scenario::timeline_svg(run);
  const Svg svg = parse(text);
  ASSERT_TRUE(svg.well_formed);
  const scenario::TimelineLayout layout;
  EXPECT_EQ(svg.all("rect", "lane").size(), 700u);
  const auto folds = svg.all("rect", "fold");
  ASSERT_EQ(folds.size(), 1u);
  EXPECT_EQ(folds[0].attributes.at("data-lanes"), "300");
  const auto axes = svg.all("rect", "axis");
  EXPECT_EQ(axes.size(), 701 / layout.axis_every + 2);  // at the top, every 40 rows, at the bottom
  for (std::size_t i = 1; i + 1 < axes.size(); ++i)
    EXPECT_EQ(axes[i].number("y") - axes[i - 1].number("y"), layout.axis_height + layout.axis_every * layout.lane_height);
  // Stores up to 30 lanes from HQ get an arrow, the others two stubs.
  EXPECT_EQ(svg.all("line", "arrow").size(), static_cast<std::size_t>(layout.arrow_lanes));
  EXPECT_EQ(svg.all("line", "stub").size(), 2 * (699u - layout.arrow_lanes));
  std::vector<std::string> ticks;
  for (const Element& e : svg.all("text", "tick")) {
    ticks.push_back(e.text);
    if (ticks.size() == 4) break;
  }
  EXPECT_EQ(ticks, (std::vector<std::string>{"22:00", "23:00", "6 May 00:00", "01:00"}));

  if (!have_renderer()) GTEST_SKIP() << "rsvg-convert is missing (Debian's librsvg2-bin; scripts/setup installs it)";
  const auto dir = test_support::fresh_test_directory("timeline");
  const Image image = render(text, dir);
  ASSERT_EQ(image.height, static_cast<int>(svg.elements[0].number("height")));
  const auto bars = svg.all("rect", "bar");
  const auto last = std::find_if(bars.begin(), bars.end(), [](const Element& e) { return e.attributes.at("data-lane") == "699"; });
  ASSERT_NE(last, bars.end());
  EXPECT_EQ(image.at(last->number("x") + last->number("width") / 2, last->number("y") + last->number("height") - 2),
            colour(layout.outcomes[static_cast<std::size_t>(CallOutcome::kConnected)].colour));
  fs::remove_all(dir);
}

// Through kestrel-sim: the example's two stations and its peer, and the
// file B delivers to A on the call A placed back, drawn on both lanes; a
// picture that cannot be written.
TEST(Timeline, KestrelSimDrawsTheRunOfAScenario) {
  const auto dir = test_support::fresh_test_directory("timeline");
  const auto [status, told] = test_support::run("'" KESTREL_SIM_BINARY "' '" KESTREL_SCENARIOS "/example.toml' --report '" +
                                                (dir / "report.json").string() + "' --workdir '" +
                                                (dir / "work").string() + "' --timeline '" +
                                                (dir / "run.svg").string() + "'");
  ASSERT_EQ(status, 0) << told;
  std::ifstream in(dir / "run.svg", std::ios::binary);
  const Svg svg = parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(svg.well_formed);
  EXPECT_EQ(svg.all("rect", "lane").size(), 3u);
  std::vector<std::string> outcomes;
  for (const Element& e : svg.all("g", "call")) outcomes.push_back(e.attributes.at("data-outcome"));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"connected", "connected", "delivered"}));
  std::vector<std::string> names;
  for (const Element& e : svg.all("text", "file-name")) names.push_back(e.text);
  EXPECT_EQ(names, (std::vector<std::string>{"\u2193DATA.BIN", "\u2191DATA.BIN"}));

  // A picture that cannot be written is an error of the host (1), after the report.
  const auto [failed, why] = test_support::run("'" KESTREL_SIM_BINARY "' '" KESTREL_SCENARIOS "/example.toml' --report '" +
                                               (dir / "again.json").string() + "' --workdir '" +
                                               (dir / "work").string() + "' --timeline '" +
                                               (dir / "no-such-dir" / "run.svg").string() + "'");
  EXPECT_EQ(failed, 1);
  EXPECT_NE(why.find("run.svg: cannot be written"), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(dir / "again.json"));
  fs::remove_all(dir);
}

}  // namespace
