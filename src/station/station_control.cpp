// The procedures are built by the station-control work; until then they
// return at once.
#include "station/station_control.h"

namespace station {

bool answer_window(const AnswerTimes& /*times*/, std::int32_t /*today*/, std::int32_t /*now*/) { return false; }

void StationControl::INITMODEM() {}
void StationControl::CLOSEP() { ++closep_runs_; }
void StationControl::WAITER(double /*seconds*/) {}
std::uint8_t StationControl::DIALNUM() { return 1; }  // no call placed

}  // namespace station
