// The layers of DESIGN.md hold in the code: every `#include` under src/ that
// names a header of another layer must name one its own layer may see.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using Layers = std::set<std::string>;

const Layers application = {"screens", "protocol", "station", "wire", "data", "runtime", "comm"};

Layers with(Layers layers, const Layers& more) {
  layers.insert(more.begin(), more.end());
  return layers;
}

// Which other layers each layer (a folder of src/) may include. A folder that
// is not here is not a layer yet, and is reported, so that it gets its place
// in DESIGN.md and in this table on purpose.
const std::map<std::string, Layers> allowed = {
    {"pc", {}},
    {"sim", {"pc", "modem"}},
    {"modem", {"pc"}},
    {"host", {"pc", "modem"}},
    {"comm", {"pc"}},
    {"runtime", {"pc"}},
    {"data", {"runtime", "comm"}},
    {"wire", {"data", "runtime", "comm"}},
    {"station", {"wire", "data", "runtime", "comm"}},
    {"protocol", {"station", "wire", "data", "runtime", "comm"}},
    {"screens", {"protocol", "station", "wire", "data", "runtime", "comm"}},
    {"app", application},
    // The runner of kestrel-sim builds stations on simulated machines only.
    {"scenario", with(application, {"app", "pc", "sim", "modem"})},
    {"main", with(application, {"app", "pc", "sim", "modem", "host", "scenario"})},
};

// Includes that break the table today and are being mended. Each names the
// including file and the header; the test fails when one of them is gone, so
// that this list can only shrink.
struct KnownViolation {
  std::string file;    // relative to src/
  std::string header;  // as written in the #include
  bool operator<(const KnownViolation& o) const { return std::tie(file, header) < std::tie(o.file, o.header); }
};
const std::set<KnownViolation> known_violations = {};

struct Violation {
  std::string file;  // relative to the source root
  int line;
  std::string header;
  std::string text;  // what is wrong, for the report
};

// The header an include line names: `#include "x"`, or `#include <x>` (a way
// round the table is still a way round).
std::optional<std::string> included(const std::string& line) {
  static const std::regex include_line(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
  std::smatch m;
  if (!std::regex_search(line, m, include_line)) return std::nullopt;
  return m[1].str();
}

// The first folder of `path` below `root`, or nothing when `path` is not below it.
std::optional<std::string> layer_of(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel.begin()->string();
}

// Every include under `root` that its layer may not make. A header is looked
// for as the compiler does: beside the including file first, then below
// `root` (the include directory of all layers). A header found in neither
// place comes from a library and is none of this test's business.
std::vector<Violation> check_includes(const fs::path& root) {
  std::vector<Violation> found;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (file.parent_path() == root) continue;  // src/CMakeLists.txt
    const std::string name = file.lexically_relative(root).generic_string();
    const std::string layer = *layer_of(file, root);
    const auto rule = allowed.find(layer);
    if (rule == allowed.end()) {
      found.push_back({name, 0, "", "src/" + layer + "/ is not a layer of DESIGN.md"});
      continue;
    }
    std::ifstream in(file);
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      const auto header = included(text);
      if (!header) continue;
      fs::path target = file.parent_path() / *header;
      if (!fs::exists(target)) target = root / *header;
      if (!fs::exists(target)) continue;
      const auto other = layer_of(target, root);
      if (other == layer) continue;
      if (other && rule->second.contains(*other)) continue;
      const std::string where = other ? "layer " + *other : "outside src/";
      found.push_back({name, number, *header, layer + " may not include \"" + *header + "\" (" + where + ")"});
    }
  }
  return found;
}

std::string report(const std::vector<Violation>& violations) {
  std::ostringstream out;
  for (const auto& v : violations) out << "  src/" << v.file << ":" << v.line << ": " << v.text << "\n";
  return out.str();
}

TEST(IncludeLayers, EveryIncludeUnderSrcIsAllowedByItsLayer) {
  std::vector<Violation> unexpected;
  std::set<KnownViolation> still_there;
  for (auto& v : check_includes(KESTREL_SOURCE_DIR)) {
    if (known_violations.contains({v.file, v.header})) {
      still_there.insert({v.file, v.header});
    } else {
      unexpected.push_back(std::move(v));
    }
  }
  EXPECT_TRUE(unexpected.empty()) << "includes that cross the layers of DESIGN.md:\n" << report(unexpected);
  for (const auto& k : known_violations) {
    EXPECT_TRUE(still_there.contains(k)) << "src/" << k.file << " no longer includes \"" << k.header
                                         << "\": take it off known_violations";
  }
}

// The check itself, on a small tree of its own: it must see each way an
// include can cross a layer, and leave alone what does not.
class IncludeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::fresh_test_directory("include-layers");
    write("pc/machine.h", "");
    write("runtime/screen.h", "#include \"pc/machine.h\"\n");
    write("app/records.h", "");
    write("modem/modem.h", "");
    write("sim/world.h", "");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name) << text;
  }
  fs::path root_;
};

TEST_F(IncludeCheck, FindsEachIncludeThatCrossesALayerWithItsLine) {
  struct Case {
    std::string file, text;
    int line;  // 0: allowed
  };
  const std::vector<Case> cases = {
      {"app/a.cpp", "#include <vector>\n#include \"pc/machine.h\"\n", 2},
      {"app/b.cpp", "  #  include \"../pc/machine.h\"\n", 1},
      {"app/c.cpp", "#include <pc/machine.h>\n", 1},
      {"pc/d.cpp", "#include \"runtime/screen.h\"\n", 1},
      {"modem/e.h", "#include \"modem.h\"\n#include \"sim/world.h\"\n", 2},
      {"modem/e2.h", "#include \"sqlite/none.h\"\n", 0},  // no such header here: a library's
      {"app/f.cpp", "#include \"records.h\"\n#include \"app/records.h\"\n#include \"runtime/screen.h\"\n", 0},
      {"data/g.cpp", "#include \"runtime/screen.h\"\n", 0},  // a layer that does not exist yet
      {"main/h.cpp", "#include \"modem/modem.h\"\n#include \"app/records.h\"\n", 0},
  };
  for (const auto& c : cases) write(c.file, c.text);
  const auto found = check_includes(root_);
  for (const auto& c : cases) {
    const auto hit = std::find_if(found.begin(), found.end(), [&](const Violation& v) { return v.file == c.file; });
    if (c.line == 0) {
      EXPECT_EQ(hit, found.end()) << c.file << ": " << report({*hit});
    } else if (hit == found.end()) {
      ADD_FAILURE() << c.file << ": not reported";
    } else {
      EXPECT_EQ(hit->line, c.line) << c.file;
    }
  }
}

TEST_F(IncludeCheck, AFolderThatIsNoLayerIsReported) {
  write("gadgets/gadget.h", "");
  const auto found = check_includes(root_);
  ASSERT_EQ(found.size(), 1u) << report(found);
  EXPECT_EQ(found[0].file, "gadgets/gadget.h");
}

}  // namespace
