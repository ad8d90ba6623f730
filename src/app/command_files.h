#pragma once
// What the shell's commands on a station's data files share: a data file
// opened as it is (never created or repaired), the refusal line, and the
// small parsers of their arguments.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/error_state.h"
#include "runtime/keyed_file.h"

namespace app {

// One data file of the station, opened for a command: the file as it is, never
// created or repaired.
template <class Record>
class DataFile {
 public:
  DataFile(const runtime::FileDefinition& definition, const std::filesystem::path& station)
      : file_(definition, record, errors, station), name_(definition.file_name) {}

  // Empty when open, else why not.
  std::string open() {
    file_.open();
    if (errors.ok()) return {};
    std::string why = "cannot open " + file_.path().string() + ": " + errors.text();
    if (errors.code() == runtime::error::kFileNotFound) why += " (no station has run in this directory)";
    if (errors.code() == runtime::error::kRebuildKeys) why += " (start the station to rebuild them)";
    return why;
  }
  runtime::KeyedFile& operator*() { return file_; }
  runtime::KeyedFile* operator->() { return &file_; }
  std::string failure(std::string_view doing) const { return std::string(doing) + " " + name_ + ": " + errors.text(); }

  Record record{};
  runtime::ErrorState errors;

 private:
  runtime::KeyedFile file_;
  std::string name_;
};

// A refused command's one line on `err`; the command's exit status.
inline int refuse(std::ostream& err, const std::string& why) {
  err << "kestrel: " << why << "\n";
  return 1;
}

inline std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// A decimal integer, the whole text.
template <class Integer = int>
std::optional<Integer> integer(std::string_view text) {
  Integer value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace app
