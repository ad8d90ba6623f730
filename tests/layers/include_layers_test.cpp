// The layers of doc/architecture.md hold in the code: every `#include` under
// src/ that names a header of another layer must name one its own layer may
// see. The table of what each layer may include is the document's own
// (its section "The layers and what each may include"), read at test time, so
// that the document and the check cannot say different things.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using Layers = std::set<std::string>;
// Which other layers each layer (a folder of src/) may include.
using LayerTable = std::map<std::string, Layers>;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The table of the document: the rows after its header line
// "| layer | may include | ...", up to the first line that is no row. Each
// row names one layer in backticks and, in its second cell, in backticks
// too, the layers it may include (none: it names none); further cells are
// for the reader. What cannot be read so goes to `problems`.
LayerTable layer_table(const std::string& document, std::vector<std::string>& problems) {
  static const std::regex header(R"(^\|\s*layer\s*\|\s*may include\s*\|.*$)");
  static const std::regex rule(R"(^\|[-\s|:]+$)");
  static const std::regex row(R"(^\|\s*`([a-z_]+)/?`\s*\|([^|]*)\|.*$)");
  static const std::regex name(R"(`([a-z_]+)/?`)");
  LayerTable table;
  std::istringstream lines(document);
  std::string line;
  bool in_table = false;
  while (std::getline(lines, line)) {
    if (!in_table) {
      in_table = std::regex_match(line, header);
      continue;
    }
    if (std::regex_match(line, rule)) continue;
    if (!line.starts_with("|")) break;
    std::smatch m;
    if (!std::regex_match(line, m, row)) {
      problems.push_back("not a row of the table: " + line);
      continue;
    }
    const std::string layer = m[1].str();
    const std::string may = m[2].str();
    if (table.contains(layer)) problems.push_back("layer " + layer + " has two rows");
    Layers& allowed = table[layer];
    for (std::sregex_iterator it(may.begin(), may.end(), name), end; it != end; ++it) allowed.insert((*it)[1].str());
  }
  if (table.empty()) problems.push_back("no table \"| layer | may include |\" found");
  for (const auto& [layer, allowed] : table)
    for (const auto& other : allowed) {
      if (other == layer) problems.push_back(layer + " names itself");
      else if (!table.contains(other)) problems.push_back(layer + " may include " + other + ", which has no row");
    }
  return table;
}

// A layer that, through what it may include, reaches back to itself: the
// arrows must all point down.
std::optional<std::string> cycle(const LayerTable& table) {
  std::map<std::string, int> state;  // 1: on the path being followed, 2: done
  std::vector<std::string> path;
  std::function<bool(const std::string&)> visit = [&](const std::string& layer) {
    if (state[layer] == 2) return false;
    path.push_back(layer);
    if (state[layer] == 1) return true;
    state[layer] = 1;
    if (const auto it = table.find(layer); it != table.end())
      for (const auto& other : it->second)
        if (visit(other)) return true;
    state[layer] = 2;
    path.pop_back();
    return false;
  };
  for (const auto& [layer, allowed] : table) {
    path.clear();
    if (visit(layer)) {
      std::string text;
      for (const auto& step : path) text += (text.empty() ? "" : " -> ") + step;
      return text;
    }
  }
  return std::nullopt;
}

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
std::vector<Violation> check_includes(const fs::path& root, const LayerTable& allowed) {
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
      found.push_back({name, 0, "", "src/" + layer + "/ is not a layer of doc/architecture.md"});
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

LayerTable document_table() {
  std::vector<std::string> problems;
  const LayerTable table = layer_table(read_text(KESTREL_ARCHITECTURE_DOC), problems);
  for (const auto& p : problems) ADD_FAILURE() << KESTREL_ARCHITECTURE_DOC << ": " << p;
  return table;
}

TEST(IncludeLayers, TheDocumentsTableIsWellFormedAndPointsDown) {
  const LayerTable table = document_table();
  ASSERT_TRUE(table.contains("pc") && table.contains("comm"));
  const auto ring = cycle(table);
  EXPECT_FALSE(ring) << "the layers of doc/architecture.md include each other in a ring: " << ring.value_or("");
  // The bottom of the machine seam and the driver that sees only its bus.
  EXPECT_EQ(table.at("pc"), Layers{});
  EXPECT_EQ(table.at("comm"), Layers{"pc"});
}

TEST(IncludeLayers, EveryIncludeUnderSrcIsAllowedByItsLayer) {
  const auto found = check_includes(KESTREL_SOURCE_DIR, document_table());
  EXPECT_TRUE(found.empty()) << "includes that cross the layers of doc/architecture.md:\n" << report(found);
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
  std::vector<Violation> check() {
    std::vector<std::string> problems;
    const LayerTable table = layer_table(kTable, problems);
    EXPECT_TRUE(problems.empty());
    return check_includes(root_, table);
  }
  // A table as the document writes it.
  static constexpr const char* kTable =
      "| layer | may include | what it is |\n"
      "|---|---|---|\n"
      "| `pc/` | nothing | the machine |\n"
      "| `modem/` | `pc/` | |\n"
      "| `sim/` | `pc/`, `modem/` | |\n"
      "| `runtime/` | `pc/` | |\n"
      "| `data/` | `runtime/` | |\n"
      "| `app/` | `data/`, `runtime/` | |\n"
      "| `main/` | `app/`, `data/`, `runtime/`, `sim/`, `modem/`, `pc/` | |\n";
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
      {"data/g.cpp", "#include \"runtime/screen.h\"\n", 0},  // data may include runtime
      {"main/h.cpp", "#include \"modem/modem.h\"\n#include \"app/records.h\"\n", 0},
  };
  for (const auto& c : cases) write(c.file, c.text);
  const auto found = check();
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
  const auto found = check();
  ASSERT_EQ(found.size(), 1u) << report(found);
  EXPECT_EQ(found[0].file, "gadgets/gadget.h");
}

// The document's table as the check reads it: what a reader sees in it is
// what the check enforces, and a table the check cannot read fails.
TEST(LayerTable, ReadsTheRowsAndReportsWhatItCannotRead) {
  const std::string header = "Text before.\n\n| layer | may include |\n|---|---|\n";
  struct Case {
    std::string name, rows;
    LayerTable table;          // when it reads cleanly
    std::string problem;       // else: the start of the first problem
  };
  const std::vector<Case> cases = {
      {"rows, with and without a slash, up to the first line that is no row",
       "| `pc/` | nothing |\n| `comm` | `pc/` (its bus only) |\n\n| `app/` | `comm/` |\n",
       {{"pc", {}}, {"comm", {"pc"}}}, ""},
      {"a row the check cannot read", "| `pc/` | nothing |\n| pc | nothing |\n", {}, "not a row"},
      {"two rows for one layer", "| `pc/` | nothing |\n| `pc/` | nothing |\n", {}, "layer pc has two rows"},
      {"a layer that names itself", "| `pc/` | `pc/` |\n", {}, "pc names itself"},
      {"a layer named with no row of its own", "| `comm/` | `pc/` |\n", {}, "comm may include pc, which has no row"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    const LayerTable table = layer_table(header + c.rows, problems);
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
      EXPECT_EQ(table, c.table) << c.name;
    } else {
      ASSERT_FALSE(problems.empty()) << c.name;
      EXPECT_TRUE(problems.front().starts_with(c.problem)) << c.name << ": " << problems.front();
    }
  }
  std::vector<std::string> problems;
  layer_table("| layer | what it is |\n|---|---|\n| `pc/` | the machine |\n", problems);
  EXPECT_EQ(problems, std::vector<std::string>{"no table \"| layer | may include |\" found"});
}

TEST(LayerTable, FindsARingOfLayers) {
  EXPECT_EQ(cycle({{"pc", {}}, {"comm", {"pc"}}, {"app", {"comm", "pc"}}}), std::nullopt);
  EXPECT_EQ(cycle({{"pc", {"app"}}, {"comm", {"pc"}}, {"app", {"comm"}}}), "app -> comm -> pc -> app");
}

}  // namespace
