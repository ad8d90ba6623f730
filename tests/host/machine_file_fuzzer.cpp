// libFuzzer target for the machine file's reader. Each input is a machine
// file; its first line is also given as the words of a --com1 option.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/config/machine_file.h"
#include "host/config/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  std::vector<std::string> problems;
  host::parse_machine_file(in, "machine", "/nonexistent-station", problems);
  if (problems.size() > host::kShownProblems + 1) __builtin_trap();  // bounded, whatever the input
  problems.clear();
  const std::string first = text.substr(0, text.find('\n'));
  host::MachineOptions options;
  options.machine = "/nonexistent-station/none";
  options.com[0] = first;
  host::read_machine_config(options, "/nonexistent-station", problems);
  return 0;
}
