/*
 * Cuts names, paths and sizes out of text by position and reports no errors: a short line or a
 * missing comma still gives a result, possibly empty.
 */
#include "protocol/names.h"

#include "runtime/fixed_string.h"
#include "runtime/host_text.h"
#include "wire/wire_format.h"

namespace protocol {

std::string base_name(std::string_view file_name) {
  const std::size_t slash = file_name.find_last_of("\\/");
  const std::string_view after = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  return std::string(runtime::clip(after.substr(0, kBaseNameLength)));
}

// The cut to 15 comes before the path is removed: "FILE=9,C:\DATA\REPORT.TXT" is first cut to
// "C:\DATA\REPORT." and so gives "REPORT.".
std::string received_name(std::string_view line) {
  const std::size_t comma = line.find(',');
  const std::string_view after = comma == std::string_view::npos ? line : line.substr(comma + 1);
  std::string_view name = after.substr(0, kReceivedNameLength);
  const std::size_t separator = name.find_last_of("\\/:");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  return std::string(runtime::clip(name));
}

std::filesystem::path received_path(std::string_view receive_directory, std::string_view name) {
  return runtime::host_path(std::string(runtime::clip(receive_directory)) + std::string(name));
}

// Expects received_name's result, in which a blank name has already become empty.
bool acceptable_name(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// A comma inside the prefix or right after it gives an empty size; without that test, end - start
// could wrap round.
std::string_view announced_size(std::string_view line) {
  const std::size_t start = wire::kAnnouncementPrefix.size();
  if (line.size() <= start) return {};
  const std::size_t comma = line.find(',');
  const std::size_t end = comma == std::string_view::npos ? line.size() : comma;
  return end <= start ? std::string_view{} : line.substr(start, end - start);
}

}  // namespace protocol
