#include "runtime/byte_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/faulty_file_calls.h"

namespace runtime {
namespace {

std::span<const std::byte> bytes_of(std::string_view s) {
  // Nothing is copied, so the text must outlive the span; the string literals passed here do.
  return std::as_bytes(std::span(s.data(), s.size()));
}

std::string text_of(std::span<const std::byte> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A file that cannot be opened also reads as "", so an empty result alone does not prove that the
// file exists.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path make_temp_dir() {
  // mkdtemp writes over the X's in place, so the pattern must be a modifiable string; the path
  // returned is a copy.
  std::string pattern = (std::filesystem::temp_directory_path() / "byte_file_XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

class ByteFileTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so a test may leave its file open: POSIX lets an open
  // file be unlinked.
  ~ByteFileTest() override { std::filesystem::remove_all(dir); }

  // Declaration order matters: file is built from errors and dir, so both must come before it.
  std::filesystem::path dir = make_temp_dir();
  ErrorState errors;
  ByteFile file{errors, dir};
};

// With a 4-byte buffer on 10 bytes, position 9 gives the two bytes left and no error. Position 11,
// one past the end, and position 0 give none and an error.
TEST_F(ByteFileTest, ReadsAtOneBasedPositionsWithAShortReadAtTheEnd) {
  std::ofstream(dir / "SEND.TXT", std::ios::binary) << "0123456789";
  file.open("SEND.TXT");  // relative to the station directory
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.size(), 10);
  std::array<std::byte, 4> buffer{};
  struct Case {
    std::int64_t position;
    std::string want;
    int code;
  } cases[] = {{1, "0123", error::kNone},
               {5, "4567", error::kNone},
               {9, "89", error::kNone},
               {10, "9", error::kNone},
               {11, "", error::kRecordNotAvailable},
               {0, "", error::kRecordNotAvailable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const std::size_t n = file.read(c.position, buffer);
    EXPECT_EQ(errors.code(), c.code);
    EXPECT_EQ(n, c.want.size());
    EXPECT_EQ(file.bytes_read(), n);
    // Only the first n bytes count, since the buffer is shared by all cases and may still hold
    // bytes of an earlier one.
    EXPECT_EQ(text_of(std::span(buffer).first(n)), c.want);
  }
  file.write(1, bytes_of("x"));  // opened for reading only
  EXPECT_EQ(errors.code(), error::kAccessDenied);
}

TEST_F(ByteFileTest, CreateReplacesAndWritesAtPositions) {
  std::ofstream(dir / "IN.DAT") << "old contents, longer";
  file.create("IN.DAT");
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.size(), 0);
  file.write(1, bytes_of("abc"));
  file.write(4, bytes_of("def"));
  // Overwrites one byte inside "abc" and must not move or cut what follows. The next write, at 9,
  // leaves positions 7 and 8 unwritten.
  file.write(2, bytes_of("B"));
  file.write(9, bytes_of("Z"));  // after the end: the gap is zero bytes
  ASSERT_TRUE(errors.ok()) << errors.text();
  EXPECT_EQ(file.size(), 9);
  file.close();
  // The length 9 is given because a plain C string would end at the first zero byte, after
  // "aBcdef".
  EXPECT_EQ(contents(dir / "IN.DAT"), std::string("aBcdef\0\0Z", 9));
}

TEST_F(ByteFileTest, CreateRefusesASymbolicLinkWhenAsked) {
  std::ofstream(dir / "target") << "keep";
  std::filesystem::create_symlink(dir / "target", dir / "link");
  file.create("link", SymbolicLinks::kRefuse);
  EXPECT_EQ(errors.code(), error::kAccessDenied);
  EXPECT_EQ(errors.text(), "ACCESS DENIED");
  EXPECT_FALSE(file.is_open());
  // Shows that the refusal came before any truncation through the link.
  EXPECT_EQ(contents(dir / "target"), "keep");
  file.create("link");  // followed when not asked otherwise
  EXPECT_TRUE(errors.ok());
  file.close();
  EXPECT_EQ(contents(dir / "target"), "");
}

TEST_F(ByteFileTest, Errors) {
  file.open("MISSING.TXT");
  EXPECT_EQ(errors.code(), error::kFileNotFound);
  EXPECT_EQ(errors.text(), "FILE NOT FOUND");
  std::array<std::byte, 4> buffer{};
  // The failed open left nothing open, and the new error replaces the old one.
  file.read(1, buffer);
  EXPECT_EQ(errors.code(), error::kFileNotOpen);
  file.create("NO_SUCH_DIR/FILE.TXT");
  EXPECT_EQ(errors.code(), error::kFileNotFound);
  std::filesystem::create_directory(dir / "SUB");
  // The system itself lets a directory be opened for reading, so a successful open call is not
  // enough to accept a name.
  file.open("SUB");
  EXPECT_EQ(errors.code(), error::kAccessDenied);
  EXPECT_FALSE(file.is_open());
}

// Mend: a name that is no regular file is refused at once, never waited on
// (opening a FIFO nobody writes blocked for ever) and never read as a file
// (a device never ends): open gives 2 as for a missing file, create 5, a
// directory 5 as before. What is there is left as it was.
TEST_F(ByteFileTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "SUB");
  std::filesystem::create_symlink(dir / "FIFO", dir / "LINK");
  struct Case {
    const char* name;
    int open_code, create_code;
  } cases[] = {
      {"FIFO", error::kFileNotFound, error::kAccessDenied},
      {"LINK", error::kFileNotFound, error::kAccessDenied},  // a link to the FIFO, followed
      {"/dev/null", error::kFileNotFound, error::kAccessDenied},
      {"SUB", error::kAccessDenied, error::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The access matters for a FIFO: opening one for reading waits for a writer, while on Linux
    // opening it for both does not.
    for (ByteAccess access : {ByteAccess::kRead, ByteAccess::kReadWrite}) {
      file.open(c.name, access);
      EXPECT_EQ(errors.code(), c.open_code);
      EXPECT_FALSE(file.is_open());
    }
    file.create(c.name);
    EXPECT_EQ(errors.code(), c.create_code);
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "FIFO"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  // A regular file opened so reads and writes as before.
  file.create("PLAIN.TXT");
  file.write(1, bytes_of("plain"));
  // Opened again without a close after create; the bytes just written must already be readable.
  file.open("PLAIN.TXT");
  std::array<std::byte, 8> buffer{};
  EXPECT_EQ(text_of(std::span(buffer).first(file.read(1, buffer))), "plain");
}

// Faults of the disk, through the byte file's seam to the system: each
// gives its error, and what was written before it stays.
TEST_F(ByteFileTest, DiskFaultsGiveTheirErrors) {
  using Call = test_support::FaultyFileCalls::Call;
  struct Case {
    const char* what;
    Call call;
    int err;
    bool short_write;
    int code;
    const char* text;
  } cases[] = {
      {"disk full", Call::kPwrite, ENOSPC, false, error::kDiskFull, "DISK FULL"},
      {"disk full in the middle of a write", Call::kPwrite, ENOSPC, true, error::kDiskFull, "DISK FULL"},
      {"quota used up", Call::kPwrite, EDQUOT, false, error::kDiskFull, "DISK FULL"},
      {"write error", Call::kPwrite, EIO, false, error::kEngine, std::strerror(EIO)},
      {"read error", Call::kPread, EIO, false, error::kEngine, std::strerror(EIO)},
      {"size cannot be told", Call::kFstat, EIO, false, error::kEngine, std::strerror(EIO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the ByteFile that uses it, so that it is destroyed after it.
    test_support::FaultyFileCalls calls;
    ErrorState e;
    ByteFile faulty(e, dir, calls);
    faulty.create("RECEIVED.DAT");
    faulty.write(1, bytes_of("first block "));
    ASSERT_TRUE(e.ok()) << e.text();
    // Switched on only now, so the first block is written by working calls.
    calls.fail(c.call, c.err, 0, c.short_write);
    std::array<std::byte, 8> buffer{};
    // "first block " is 12 bytes long, so the second block starts at 13.
    if (c.call == Call::kPwrite) faulty.write(13, bytes_of("second block"));
    if (c.call == Call::kPread) faulty.read(1, buffer);
    if (c.call == Call::kFstat) {
      // A size that cannot be told is 0, as for an empty file; only the error code tells them
      // apart.
      EXPECT_EQ(faulty.size(), 0);
    }
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.text(), c.text);
    // Proves that the injected fault was really met and the error has no other source.
    EXPECT_GT(calls.failed(), 0);
    calls.heal();
    faulty.close();
    // Only the first 12 bytes are compared, because a write broken off in the middle may leave
    // part of the second block behind them.
    EXPECT_EQ(contents(dir / "RECEIVED.DAT").substr(0, 12), "first block ");
  }
  test_support::FaultyFileCalls calls;
  ByteFile faulty(errors, dir, calls);
  // RECEIVED.DAT exists from the loop above, so the refusal can only come from the injected fault.
  calls.fail(Call::kOpen, EACCES);
  faulty.open("RECEIVED.DAT");
  EXPECT_EQ(errors.code(), error::kAccessDenied);
  calls.fail(Call::kOpen, ENOSPC);
  faulty.create("NEW.DAT");
  EXPECT_EQ(errors.code(), error::kDiskFull);
  EXPECT_FALSE(faulty.is_open());
}

TEST_F(ByteFileTest, RemoveClosesAndDeletes) {
  file.create("PART.DAT");
  file.write(1, bytes_of("half"));
  file.remove();
  EXPECT_TRUE(errors.ok()) << errors.text();
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(std::filesystem::exists(dir / "PART.DAT"));
  // Removing what is already gone is reported, not passed over.
  file.remove();
  EXPECT_EQ(errors.code(), error::kFileNotFound);
}

// A file is given another name at once, replacing a file of that name; a
// link there is replaced, not written through, and refused when asked.
TEST_F(ByteFileTest, RenameClosesAndReplacesTheFileOfTheName) {
  std::ofstream(dir / "REPORT.TXT") << "yesterday";
  file.create("PART.TMP");
  file.write(1, bytes_of("today"));
  file.rename("REPORT.TXT");
  EXPECT_TRUE(errors.ok()) << errors.text();
  EXPECT_FALSE(file.is_open());
  EXPECT_FALSE(std::filesystem::exists(dir / "PART.TMP"));
  EXPECT_EQ(contents(dir / "REPORT.TXT"), "today");
  // The object takes on the new name, so later calls by path mean the renamed file.
  EXPECT_EQ(file.path(), dir / "REPORT.TXT");

  std::ofstream(dir / "target") << "keep";
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // Only a link is an error here: a regular file and a missing name both pass, as either may be
  // the goal of a rename.
  file.refuse_link("link");
  EXPECT_EQ(errors.code(), error::kAccessDenied);
  file.refuse_link("REPORT.TXT");
  EXPECT_TRUE(errors.ok());
  file.refuse_link("missing");
  EXPECT_TRUE(errors.ok());
  file.create("PART.TMP");
  file.rename("link", SymbolicLinks::kRefuse);
  EXPECT_EQ(errors.code(), error::kAccessDenied);
  EXPECT_TRUE(std::filesystem::exists(dir / "PART.TMP"));
  // The refused rename lost neither the file nor its name, so the same object can try again.
  file.rename("link");
  EXPECT_TRUE(errors.ok());
  // The link itself gave way to the file; its old target is untouched.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(contents(dir / "target"), "keep");

  // A file cannot be renamed over a directory, which makes the rename below fail.
  std::filesystem::create_directories(dir / "DIR" / "inside");
  file.create("PART.TMP");
  file.rename("DIR");
  EXPECT_FALSE(errors.ok());  // a failed rename leaves the file as it was named
  EXPECT_EQ(file.path(), dir / "PART.TMP");
  EXPECT_TRUE(std::filesystem::exists(dir / "PART.TMP"));
}

}  // namespace
}  // namespace runtime
