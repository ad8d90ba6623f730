#include "scenario/report_text.h"

#include <algorithm>

namespace scenario {
namespace {

constexpr std::size_t kLine = 100;

bool plain(const Json& j) { return !j.is_structured(); }

std::string spaces(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// `j` as it stands at `indent` (its first line already indented).
void write(const Json& j, int indent, std::string& out) {
  const std::string pad = spaces(indent + 2);
  if (j.is_object() && !j.empty()) {
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [key, value] : j.items()) {
      out += pad + Json(key).dump() + ": ";
      write(value, indent + 2, out);
      out += ++i < j.size() ? ",\n" : "\n";
    }
    out += spaces(indent) + "}";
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
    out += spaces(indent) + "]";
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

ReportWriter::ReportWriter(std::ostream& out) : out_(out) { members_.push_back(0); }

// The separator before the member, then its key: an object's first member
// also opens its brace (an object left without members is written "{}").
void ReportWriter::key(std::string_view key) {
  out_ << (members_.back()++ == 0 ? "{\n" : ",\n") << spaces(indent() + 2) << Json(key).dump() << ": ";
}

void ReportWriter::member(std::string_view key, const Json& value) {
  this->key(key);
  std::string text;
  write(value, indent() + 2, text);
  out_ << text;
}

void ReportWriter::begin(std::string_view key) {
  this->key(key);
  members_.push_back(0);
}

void ReportWriter::end() {
  if (members_.back() == 0)
    out_ << "{}";
  else
    out_ << "\n" << spaces(indent()) << "}";
  members_.pop_back();
}

// As write() has an array of structured items: one per line, each at the
// array's indent plus two.
void ReportWriter::items(std::string_view key, const Spool& spool) {
  this->key(key);
  if (spool.empty()) {
    out_ << "[]";
    return;
  }
  const int at = indent() + 2;
  out_ << "[\n";
  std::size_t i = 0;
  std::string text;
  spool.each([&](const Json& item) {
    text = spaces(at + 2);
    write(item, at + 2, text);
    text += ++i < spool.size() ? ",\n" : "\n";
    out_ << text;
  });
  out_ << spaces(at) << "]";
}

void ReportWriter::finish() {
  end();
  out_ << "\n";
}

}  // namespace scenario
