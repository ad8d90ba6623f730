/*
 * Answers whether writing to a path would touch one of a registered set of files. add() stores
 * each file resolved against the directory, with its companion suffixes, and holds() resolves the
 * candidate the same way before comparing. It tries every entry, every place the entry's links
 * lead through and every name there, first by directory and name, then by device and inode.
 */
#include "runtime/own_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace runtime {
namespace {

namespace fs = std::filesystem;

constexpr int kMostLinks = 40;  // as the system's own limit on a path's links

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity&) const = default;
};

// The file a name stands for, its links followed; nothing when it is not there.
std::optional<Identity> identity(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return folded(x) == folded(y); });
}

fs::path directory_of(const fs::path& file) {
  const fs::path d = file.parent_path();
  // A bare file name has an empty parent path, which stat() could not find, so "." stands in.
  return d.empty() ? fs::path(".") : d;
}

bool same_directory(const fs::path& a, const fs::path& b) {
  const auto ia = identity(a);
  const auto ib = identity(b);
  // When just one of the two exists, an empty optional is compared with a full one, and the
  // directories count as different.
  if (ia || ib) return ia == ib;
  std::error_code ea, eb;
  const fs::path ca = fs::weakly_canonical(a, ea);
  const fs::path cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// Where a file is: at its name, and at each place its links lead through.
std::vector<fs::path> places(fs::path file) {
  std::vector<fs::path> at{file};
  // The bound also ends a cycle such as a -> b -> a, which would otherwise never stop.
  for (int hops = 0; hops < kMostLinks; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(file, ec))) break;
    const fs::path target = fs::read_symlink(file, ec);
    if (ec) break;
    // A relative target counts from the link's own directory: /d/A -> ../x/B gives /d/../x/B.
    file = target.is_absolute() ? target : directory_of(file) / target;
    at.push_back(file);
  }
  return at;
}

}  // namespace

void OwnFiles::add(const fs::path& file, std::span<const std::string_view> beside) {
  entries_.push_back({directory_.resolve(file), {beside.begin(), beside.end()}});
}

bool OwnFiles::holds(const fs::path& candidate) const {
  const fs::path file = directory_.resolve(candidate);
  const std::string name = file.filename().string();
  const fs::path directory = directory_of(file);
  const std::optional<Identity> it = identity(file);
  for (const Entry& e : entries_) {
    for (const fs::path& place : places(e.file)) {
      const fs::path there = directory_of(place);
      const bool same_place = same_directory(directory, there);
      std::vector<std::string> names{place.filename().string()};
      for (const std::string& suffix : e.beside) names.push_back(names.front() + suffix);
      for (const std::string& own : names) {
        if (same_place && same_name(name, own)) return true;
        // Without the test of `it`, a candidate that is not there would equal any own file that is
        // not there, since two empty optionals compare equal.
        if (it && identity(there / own) == it) return true;
      }
    }
  }
  return false;
}

}  // namespace runtime
