#pragma once
// The report as a person reads it: JSON indented by two, with each array
// of plain values that fits in a line (a trace item, a beep, a time with its
// rows' count) kept on one line.
#include <string>

#include "scenario/sim_station.h"

namespace scenario {

std::string report_text(const Json& report);

}  // namespace scenario
