#pragma once
// The report as a person reads it: JSON indented by two, with each array
// of plain values that fits in a line (a trace item, a beep, a time with its
// rows' count) kept on one line.
//
// ReportWriter writes it as it goes, member by member, so that the whole
// report is never in memory: lists that grow with the run come from their
// spools. What it writes is the same, byte for byte, as report_text of the
// same report built whole.
//
//   ReportWriter out(stream);
//   out.member("virtual_seconds", 600.0);
//   out.begin("stations");
//   out.begin("A");
//   out.items("trace", trace_spool);
//   out.end();
//   out.end();
//   out.finish();
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/scenario_station.h"
#include "scenario/spool.h"

namespace scenario {

std::string report_text(const Json& report);

class ReportWriter {
 public:
  // Begins the report's object.
  explicit ReportWriter(std::ostream& out);

  // A member of the object being written, with its whole value.
  void member(std::string_view key, const Json& value);
  // A member whose value is an object, written by the calls up to end().
  void begin(std::string_view key);
  void end();
  // A member whose value is the array of a spool's items (each an array or
  // an object).
  void items(std::string_view key, const Spool& spool);
  // Ends the report's object, and the text with a newline.
  void finish();

 private:
  void key(std::string_view key);
  int indent() const { return static_cast<int>(members_.size()) * 2 - 2; }

  std::ostream& out_;
  std::vector<std::size_t> members_;  // of each object open, the outermost first
};

}  // namespace scenario
