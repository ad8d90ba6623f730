#pragma once
// The host's own small text files that set up a machine (the machine file, a
// phone book; not the station's data files such as SETTINGS.DAT), read
// whole. What cannot be such a file is refused with the reason: a directory,
// a device or a pipe (one that never ends would be read for ever), a file
// over kTextFileLimit. Problems with its lines are kept for the first
// kShownProblems and counted after that, so a file of garbage costs no more
// than a few lines of report.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

inline constexpr std::size_t kTextFileLimit = 1 << 20;
inline constexpr std::size_t kShownProblems = 20;

// The text of `file`, or nothing with `error` set ("FILE: is a directory").
std::optional<std::string> read_text_file(const std::filesystem::path& file, std::string& error);

// Why `file` cannot be read as such a text file, or an empty string.
std::string text_file_problem(const std::filesystem::path& file);

// The problems of one file's lines, each "NAME:LINE: what", onto `problems`:
// the first kShownProblems as they are, then one line with how many more.
class LineProblems {
 public:
  LineProblems(std::vector<std::string>& problems, std::string name) : problems_(problems), name_(std::move(name)) {}
  ~LineProblems();
  LineProblems(const LineProblems&) = delete;
  LineProblems& operator=(const LineProblems&) = delete;

  void add(int line, const std::string& what);
  bool any() const { return count_ > 0; }

 private:
  std::vector<std::string>& problems_;
  std::string name_;
  std::size_t count_ = 0;
};

}  // namespace host
