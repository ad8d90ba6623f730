#include "scenario/report_text.h"

#include <algorithm>

namespace scenario {
namespace {

constexpr std::size_t kLine = 100;

bool plain(const Json& j) { return !j.is_structured(); }

void write(const Json& j, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
  if (j.is_object() && !j.empty()) {
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [key, value] : j.items()) {
      out += pad + Json(key).dump() + ": ";
      write(value, indent + 2, out);
      out += ++i < j.size() ? ",\n" : "\n";
    }
    out += std::string(static_cast<std::size_t>(indent), ' ') + "}";
    return;
  }
  if (j.is_array() && !j.empty()) {
    const bool all_plain = std::all_of(j.begin(), j.end(), plain);
    if (all_plain) {
      std::string line = "[";
      for (std::size_t i = 0; i < j.size(); ++i) line += (i ? ", " : "") + j[i].dump();
      line += "]";
      if (line.size() + static_cast<std::size_t>(indent) <= kLine) {
        out += line;
        return;
      }
    }
    out += "[\n";
    for (std::size_t i = 0; i < j.size(); ++i) {
      out += pad;
      write(j[i], indent + 2, out);
      out += i + 1 < j.size() ? ",\n" : "\n";
    }
    out += std::string(static_cast<std::size_t>(indent), ' ') + "]";
    return;
  }
  out += j.dump();
}

}  // namespace

std::string report_text(const Json& report) {
  std::string out;
  write(report, 0, out);
  out += "\n";
  return out;
}

}  // namespace scenario
