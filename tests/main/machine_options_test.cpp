// The machine's options as kestrel's command line reads them: each reaches
// its field of host::MachineOptions, and what no command line can say is
// refused before the host sees it (what the host makes of the values is
// tests/host/machine_file_test.cpp's).
#include "main/machine_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// `args` (without the program's name) parsed as kestrel parses its own.
host::MachineOptions parse(const std::vector<std::string>& args) {
  CLI::App app;
  host::MachineOptions options;
  command_line::add_machine_options(app, options);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
  app.parse(reversed);
  return options;
}

TEST(MachineOptions, EachOptionReachesItsFieldAndARepeatedOneTakesItsLast) {
  const host::MachineOptions options = parse({"--machine", "m.machine", "--com1", "modem,listen=:1", "--com4",
                                              "tty /dev/ttyS0", "--listen", "127.0.0.1:6401", "--phonebook",
                                              "book.txt", "--com1", "absent"});
  EXPECT_EQ(options.machine, "m.machine");
  EXPECT_EQ(options.com[0], "absent");
  EXPECT_FALSE(options.com[1]);
  EXPECT_FALSE(options.com[2]);
  EXPECT_EQ(options.com[3], "tty /dev/ttyS0");
  EXPECT_EQ(options.listen, "127.0.0.1:6401");
  EXPECT_EQ(options.phone_book, "book.txt");
  const host::MachineOptions none = parse({});
  EXPECT_FALSE(none.machine || none.listen || none.phone_book);
}

TEST(MachineOptions, WhatNoCommandLineCanSayIsRefused) {
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"--verbose"}, {"--com1"}, {"--com5", "modem"}, {"--listen"}})
    EXPECT_THROW(parse(bad), CLI::ParseError) << bad[0];
}

}  // namespace
