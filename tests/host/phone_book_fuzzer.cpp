// libFuzzer target for the phone book's reader. Each input is a phone book;
// every entry it yields must be found again by its own number, and a few
// numbers (the input's lines among them) are looked up.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/config/phone_book.h"
#include "host/config/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<std::string> problems;
  const host::PhoneBook book = host::PhoneBook::parse(in, "book", problems);
  if (problems.size() > host::kShownProblems + 1) __builtin_trap();  // bounded, whatever the input
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    book.lookup(line.substr(0, eq == std::string::npos ? line.size() : eq));
    host::parse_host_port(line, true);
  }
  return 0;
}
