#pragma once
// Help: the help file (HELPER.HLP, format at its top) holds one section per
// help id. F1 in accept shows the section of the current window in a window
// over the screen; Up, Down, PgUp, PgDn, Home and End scroll it and Esc
// leaves it. A missing file or section shows a short message instead.
//
// The file is looked for in the station's directory (a relative name), then
// in each of the installation directories the runtime was given.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class Runtime;

class Help {
 public:
  Help(Runtime& runtime, std::vector<std::filesystem::path> install_directories);

  // Names the help file; until then F1 shows that there is no help. From here
  // it is one of the station's own files (Runtime::own_files) wherever it is
  // looked for.
  void name_file(std::string name);
  const std::string& file_name() const { return name_; }

  // Shows the section `id` and returns when the operator leaves it.
  void show(std::string_view id);

  // The file found for the name, if any, and a section's lines (nothing when
  // the file or the section is missing).
  std::optional<std::filesystem::path> locate() const;
  std::optional<std::vector<std::string>> section(std::string_view id) const;

 private:
  void message(std::string_view text);
  std::optional<std::string> contents(const std::filesystem::path& path) const;

  Runtime& runtime_;
  std::vector<std::filesystem::path> install_directories_;
  std::string name_;
};

}  // namespace runtime
