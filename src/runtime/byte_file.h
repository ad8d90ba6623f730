#pragma once
// Byte files: files sent and received, read and written as bytes at 1-based
// positions. Every operation sets the shared ErrorState (code 0 and a blank
// text on success):
//   2 FILE NOT FOUND (open: also a name that is not a regular file or a
//   directory, such as a FIFO or a device, which is never waited on),
//   5 ACCESS DENIED (also a directory; create: a symbolic link refused, or a
//   name that is not a regular file), 33 RECORD NOT AVAILABLE (read at a
//   position after the end), 37 FILE NOT OPEN, 91 DISK FULL, 99 the system's
//   message otherwise.
//
//   runtime::ByteFile file(errors, rt.directory());
//   file.open(name);
//   std::array<std::byte, 3072> buffer;
//   for (std::int64_t position = 1; position <= file.size(); position += n) {
//     n = file.read(position, buffer);     // fewer than asked at the end
//     ...
//   }
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "pc/directory.h"
#include "runtime/error_state.h"
#include "runtime/file_calls.h"

namespace runtime {

enum class ByteAccess : std::uint8_t { kRead, kReadWrite };
// Whether create follows a symbolic link at the last component of the name
// (kRefuse: a link there gives 5 and nothing is written through it).
enum class SymbolicLinks : std::uint8_t { kFollow, kRefuse };

class ByteFile {
 public:
  // directory: the station directory; relative names resolve against it.
  ByteFile(ErrorState& errors, pc::Directory directory);
  ~ByteFile();
  ByteFile(const ByteFile&) = delete;
  ByteFile& operator=(const ByteFile&) = delete;

  // The same, reaching the system through `calls` (which must outlive this
  // object) instead of directly: the seam where tests inject disk faults.
  ByteFile(ErrorState& errors, pc::Directory directory, FileCalls& calls);

  void open(const std::filesystem::path& name, ByteAccess access = ByteAccess::kRead);
  // An empty file, replacing one of that name; opened for reading and writing.
  void create(const std::filesystem::path& name, SymbolicLinks links = SymbolicLinks::kFollow);
  void close();  // no error when not open
  bool is_open() const;

  // Reads up to into.size() bytes from the 1-based position; returns how many
  // came (also bytes_read()). Fewer at the end of the file is no error; none
  // at all, at a position after the end, is 33.
  std::size_t read(std::int64_t position, std::span<std::byte> into);
  std::size_t bytes_read() const;
  // Writes all bytes at the 1-based position (after the end: the gap reads as
  // zero bytes).
  void write(std::int64_t position, std::span<const std::byte> bytes);
  std::int64_t size();  // in bytes; 0 (and the error) when it cannot be told

  // Closes the file if open, and deletes the file last named by open or create.
  void remove();
  // Closes the file if open and gives the file last named by open or create
  // the name `to` (resolved like the others), replacing a file of that name
  // at once; it is then the file named. With kRefuse, a symbolic link at
  // `to` gives 5 and nothing is renamed.
  void rename(const std::filesystem::path& to, SymbolicLinks links = SymbolicLinks::kFollow);
  // 5 when `name` is a symbolic link, else no error (whether or not there is
  // a file of that name).
  void refuse_link(const std::filesystem::path& name);
  const std::filesystem::path& path() const;  // the resolved name, empty before open/create

 private:
  void open_regular(const std::filesystem::path& name, int flags, int other);
  bool check_open();
  bool check_position(std::int64_t position);
  void fail(int err);  // errno to error code and text

  ErrorState& errors_;
  FileCalls* calls_ = &system_file_calls();
  pc::Directory directory_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::size_t bytes_read_ = 0;
};

}  // namespace runtime
