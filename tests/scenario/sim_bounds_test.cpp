// kestrel-sim within its bounds: generated files written in pieces with the
// bytes they always had, snapshots spooled as they are taken with the report
// they always gave, and a size past the disk's room refused before anything
// is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kestrel_sim_fixture.h"
#include "scenario/report_text.h"
#include "scenario/station_files.h"

namespace scenario_test {
namespace {

using nlohmann::json;

// The bytes as a whole and as pieces of every awkward size come out the
// same: a piece that ends inside a generator word goes on from its next byte.
TEST(GeneratedBytes, AreTheSameHoweverThePiecesAreCut) {
  std::vector<char> whole(1000);
  scenario::GeneratedBytes(77).fill(whole);
  for (const std::size_t cut : {1u, 3u, 7u, 8u, 9u, 13u, 64u, 999u}) {
    scenario::GeneratedBytes bytes(77);
    std::vector<char> pieces(whole.size());
    for (std::size_t at = 0; at < pieces.size(); at += cut)
      bytes.fill(std::span(pieces).subspan(at, std::min(cut, pieces.size() - at)));
    EXPECT_EQ(pieces, whole) << "cut every " << cut;
  }
}

// The files a scenario generates, by their digests from before they were
// written in pieces (of 64 KiB): sizes on either side of a piece and of a
// generator word, seeds small and large.
struct Generated {
  std::uint64_t size, seed;
  const char* sha256;
};
const Generated kGenerated[] = {
    {0, 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, 7, "414a21e525a759e3ffeb22556be6348a92d5a13e40b61a0805f36f18c2909513"},
    {7, 1, "bddc7811593c83f8f03411612b84666791ed77e52632fd05d427d12f591f07d7"},
    {8, 1, "60c336aab08cf3f29dd703dc4059ee6cd2c0d48c80b6ea2fc38de2dfa533a4bf"},
    {9, 1, "adfa548c3f034afaf881d3e1057966a433be7910b3dc2db139ee0f22fc7078da"},
    {65535, 3, "9fc2bdb2bf2a4a73a1c75ac73e8700ad0522f6f3aeeb2e8df14a5bb3184f6a45"},
    {65536, 3, "8e5611b8607ad42f38cc8797daf49d1323ca85fe8fa3e5e9bd436376fe0ddaf5"},
    {65537, 3, "773de73af22c3b4617d25d8c963818757176ee1bacd439ac280d3bc2d12e5aa5"},
    {131075, 9, "ed06129335dadff196b9b13ac1bfb3c72f867af32a45ad1707cb1e7ea9f8de61"},
    {1000003, 1234567890123, "7600dae3345f7362d93e0c4394847943e5b5566926f3103aed15e3e4e48d8960"},
};

TEST_F(KestrelSimTest, GeneratedFilesHaveTheirBytesAtEverySize) {
  std::ostringstream files;
  for (const Generated& g : kGenerated)
    files << (files.tellp() ? ", " : "") << "\"g" << g.size << ".bin\" = { size = " << g.size
          << ", seed = " << g.seed << " }";
  const SimResult r = sim(world(1) + "[station.A]\nphone = \"1\"\nfiles = { " + files.str() + " }\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  json by_name = json::object();
  for (const json& f : r.report["stations"]["A"]["received"]) by_name[f["name"].get<std::string>()] = f;
  for (const Generated& g : kGenerated) {
    const json& f = by_name["g" + std::to_string(g.size) + ".bin"];
    EXPECT_EQ(f["size"], g.size);
    EXPECT_EQ(f["sha256"], g.sha256) << g.size << " bytes, seed " << g.seed;
  }
}

// The largest size a scenario can give: no disk has the room. It is refused
// where it is given, with what the disk has, and nothing is set up.
TEST_F(KestrelSimTest, AFileSizePastTheDisksRoomIsRefusedBeforeAnythingIsWritten) {
  const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
  const SimResult r = sim(world(1) + "[station.A]\nphone = \"1\"\n" +
                              "files = { \"a.bin\" = { size = 10 }, \"b.bin\" = { size = " + largest + " } }\n",
                          "big.toml");
  EXPECT_EQ(r.status, 2) << r.errors;
  const std::string prefix = "kestrel-sim: big.toml:6: station.A.files.\"b.bin\".size: 9223372036854775807 bytes "
                             "(with the station's files before it) are more than the ";
  EXPECT_EQ(r.errors.substr(0, prefix.size()), prefix) << r.errors;
  EXPECT_NE(r.errors.find(" bytes free on the disk of work/A\n"), std::string::npos) << r.errors;
  EXPECT_TRUE(r.report.is_null());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "work"));
}

// Far more snapshots than stay in memory before the spool appends them,
// listed out of order and one twice: the report has each, in time order,
// in the text the report has built whole.
TEST_F(KestrelSimTest, ManySnapshotsAreReportedInTimeOrderAsTheWholeReportWouldBe) {
  constexpr int kCount = 400;
  std::string times = "5.99, 0.25, 0.25";
  for (int i = 0; i < kCount - 3; ++i) times += ", " + std::to_string(6.0 * i / kCount);
  const SimResult r =
      sim(world(7) + "[station.A]\nphone = \"1\"\nkeys = [[1, \"<Down><Enter>\"]]\nsnapshots = [" + times + "]\n");
  ASSERT_EQ(r.status, 0) << r.errors;
  const json& shots = r.report["stations"]["A"]["snapshots"];
  ASSERT_EQ(shots.size(), static_cast<std::size_t>(kCount));
  for (std::size_t i = 1; i < shots.size(); ++i) ASSERT_LE(shots[i - 1][0], shots[i][0]) << i;
  EXPECT_EQ(shots.front()[0], 0.0);
  EXPECT_EQ(shots.back()[0], 5.99);
  EXPECT_TRUE(shows(shots.front()[1], "Standby for Function"));
  EXPECT_TRUE(shows(shots.back()[1], "Parameter Setup"));

  const std::string text = read_text(dir_ / "report.json");
  EXPECT_EQ(text, scenario::report_text(scenario::Json::parse(text)));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "work" / ".report")) << "the spools go with the run";
}

}  // namespace
}  // namespace scenario_test
