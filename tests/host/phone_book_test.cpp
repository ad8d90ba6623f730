/*
 * Feeds phone book text to the parser, from strings and from paths, and checks both results: the
 * book that comes back and the list of problems filled in beside it. Bad lines cost a report but
 * not the book. A missing file still gives an empty book, while a path that is no regular file, or
 * is too large, gives none.
 */
#include "host/config/phone_book.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/config/text_file.h"

namespace {

namespace fs = std::filesystem;
using host::HostPort;
using host::PhoneBook;

TEST(PhoneBook, ReadsEntriesAndReportsBadLinesWhichItSkips) {
  std::istringstream in(
      "# stations\n"
      "\n"
      "5551234 = localhost:6401\n"
      "  555-2000=192.168.1.20:6401   \n"
      "(555) 3000 = [::1]:23\r\n"
      "5554000 localhost:1\n"          // 6: no =
      "55x = localhost:1\n"            // 7: not a number
      "5555000 = localhost\n"          // 8: no port
      "5556000 = localhost:70000\n"    // 9: port out of range
      "5557000 = :80\n"                // 10: no host
      "555 1234 = otherhost:1\n"       // 11: listed before
      "= localhost:1\n");              // 12: no number
  std::vector<std::string> problems;
  const PhoneBook book = PhoneBook::parse(in, "phonebook.txt", problems);
  EXPECT_EQ(book.size(), 3u);
  EXPECT_EQ(book.lookup("5551234"), (HostPort{"localhost", 6401}));
  EXPECT_EQ(book.lookup("5552000"), (HostPort{"192.168.1.20", 6401}));
  EXPECT_EQ(book.lookup("555-3000"), (HostPort{"::1", 23}));
  EXPECT_EQ(book.lookup("5559999"), std::nullopt);
  ASSERT_EQ(problems.size(), 7u);
  EXPECT_EQ(problems[0], "phonebook.txt:6: no \"=\": 5554000 localhost:1");
  // The bad lines run without a gap from 6 to 12, so problem i belongs to line i + 6; comments and
  // blank lines are counted too. rfind from position 0 matches only at the start.
  for (std::size_t i = 0; i < problems.size(); ++i)
    EXPECT_EQ(problems[i].rfind("phonebook.txt:" + std::to_string(i + 6) + ": ", 0), 0u) << problems[i];
}

TEST(PhoneBook, NumberThatReadsHostPortIsDialledAsItStands) {
  // The book is empty, so an answer can come only from the dialled text itself.
  PhoneBook book;
  EXPECT_EQ(book.lookup("example.org:6401"), (HostPort{"example.org", 6401}));
  EXPECT_EQ(book.lookup("[::1]:6401"), (HostPort{"::1", 6401}));
  EXPECT_EQ(book.lookup(":6401"), std::nullopt);
  EXPECT_EQ(book.lookup("host:0"), std::nullopt);
  EXPECT_EQ((HostPort{"::1", 5}).text(), "[::1]:5");
}

TEST(PhoneBook, MissingFileIsOneProblemAndAnEmptyBook) {
  std::vector<std::string> problems;
  const auto book = PhoneBook::read("/nonexistent/phonebook.txt", problems);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->size(), 0u);
  ASSERT_EQ(problems.size(), 1u);
}

// What cannot be a phone book is refused with the reason, at once: a
// device that never ends is not read (it grew without bound before).
TEST(PhoneBook, WhatIsNoFileIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("kestrel_book_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // One byte over the limit. The temporary stream closes at the end of the statement, so the file
  // is complete before it is read.
  std::ofstream(dir / "big.txt") << std::string(host::kTextFileLimit + 1, '#');
  // Nothing ever writes to this fifo, so a read that waited for a writer would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path file;
    const char* why;
  };
  const Case cases[] = {
      {dir, "is a directory, not a file"},
      {"/dev/urandom", "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {dir / "fifo", "is not a regular file"},
      {dir / "big.txt", "is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    EXPECT_FALSE(PhoneBook::read(c.file, problems)) << c.file;
    ASSERT_EQ(problems.size(), 1u) << c.file;
    EXPECT_EQ(problems[0], c.file.string() + ": " + c.why);
  }
  fs::remove_all(dir);
}

// A file of nothing but bad lines costs a few lines of report.
TEST(PhoneBook, ProblemsAfterTheTwentiethAreCounted) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "garbage " + std::to_string(i) + "\n";
  std::istringstream in(text);
  std::vector<std::string> problems;
  PhoneBook::parse(in, "book", problems);
  // Twenty problems and one line counting the rest: 5000 - 20 = 4980.
  ASSERT_EQ(problems.size(), 21u);
  EXPECT_EQ(problems[19], "book:20: no \"=\": garbage 19");
  EXPECT_EQ(problems[20], "book: 4980 more problems not shown");
}

}  // namespace
