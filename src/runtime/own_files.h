#pragma once
// The station's own files: the ones it keeps for itself (its data files and
// what the storage keeps beside them, its help file, and whatever its host
// reads or writes in its name: machine file, phone books, call log, lock).
// A file received from a caller must never land on one of them: a caller that
// could replace the destinations or the phone book could make the station
// dial it and send it whatever it asked for.
//
//   runtime::OwnFiles own(rt.directory());
//   own.add("DEST.DAT", runtime::kKeptBeside);   // DEST.DAT, DEST.DAT-wal, ...
//   own.add("/etc/kestrel/phonebook.txt");
//   own.holds("IN/../dest.dat");                 // true
//
// holds() compares robustly, at the moment it is asked (files come and go,
// links change): a candidate is one of them when it is in the same directory
// (by device and inode, so a directory reached through a link, "./", ".." or
// another mount is the same one; lexically, after resolving what links there
// are, when a directory is not there) under the same name, or when it exists
// and is the same file (device and inode: a hard link, or a link to it). An
// own file that is a symbolic link counts at each place its links lead
// through, with its companions beside each. Names compare without regard to
// ASCII letter case: on a file system that folds case (FAT, a casefolded
// directory, a share) "dest.dat" is DEST.DAT, and for a file that is not
// there yet (a help file or phone book a station would pick up at its next
// start) no inode can tell; what that costs is only that a file named as an
// own file in another case cannot be received into the station's directory.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/directory.h"

namespace runtime {

class OwnFiles {
 public:
  // Relative names, here and in holds(), resolve against `directory`.
  explicit OwnFiles(pc::Directory directory) : directory_(std::move(directory)) {}

  // `file` is one of them, and so is each name made of its name with one of
  // `beside` appended, in the directory where it is.
  void add(const std::filesystem::path& file, std::span<const std::string_view> beside = {});

  // Whether creating or writing `candidate` would touch one of them.
  bool holds(const std::filesystem::path& candidate) const;

 private:
  struct Entry {
    std::filesystem::path file;
    std::vector<std::string> beside;
  };
  pc::Directory directory_;
  std::vector<Entry> entries_;
};

}  // namespace runtime
