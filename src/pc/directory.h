#pragma once
// A machine's current directory: the station's directory. Every file the
// run-time services open by a relative name (the data files, the help file,
// files to send, the receive directory) is resolved against it, never against
// the process's working directory, so that several stations can run in one
// process. This is the one place where a relative name is resolved.
#include <concepts>
#include <filesystem>
#include <utility>

namespace pc {

class Directory {
 public:
  Directory() : path_(".") {}
  // Implicit, from anything that names a path ("STATION", a std::string, a
  // std::filesystem::path): a directory is a path that resolves names.
  template <class Name>
    requires std::constructible_from<std::filesystem::path, Name&&>
  Directory(Name&& path) : path_(std::forward<Name>(path)) {}

  const std::filesystem::path& path() const { return path_; }
  // `name` resolved against this directory; an absolute name as it stands.
  std::filesystem::path resolve(const std::filesystem::path& name) const {
    return name.is_absolute() ? name : path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace pc
