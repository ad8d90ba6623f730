// The parameter menu's record screens: each item opens its screen over the
// menu and comes back to it; "Clear Error Flag" clears the error counts.
#include <gtest/gtest.h>

#include <string>

#include "data/records.h"
#include "runtime/keyed_file.h"
#include "station_fixture.h"

namespace app_test {
namespace {

namespace k = pc::key;
using runtime::kBlack;
using runtime::kCyan;

TEST_F(StationTest, ParameterItemsOpenTheirScreensAndComeBack) {
  {
    // A destination that failed twice, in the file before the start.
    data::DestRecord DES{};
    runtime::ErrorState errors;
    runtime::KeyedFile DEST(data::kDestFile, DES, errors, dir_);
    DEST.create();
    DEST.clear();
    DES.DESTINATION = "BRANCH";
    DES.ID = 1;
    DES.BAUD = "2400";
    DES.ERR_CNT = 2;
    DES.RETRY = 2;
    DEST.add();
    ASSERT_TRUE(errors.ok()) << errors.text();
  }
  keys({k::Down, k::Enter});
  keys({'f', k::Enter});  // Files to Send: the queue is empty, its form opens at once
  const auto& queue = snapshot();
  key(k::CtrlEsc);
  keys({'c', k::Enter});  // Call Back Numbers
  const auto& destinations = snapshot();
  key(k::Esc);
  keys({'s', k::Enter});  // Standard Settings: none yet, the form opens at once (over the table)
  const auto& settings = snapshot();
  key(k::CtrlEsc);
  keys({'c', k::Enter});  // Clear Error Flag: no window
  const auto& cleared = snapshot();
  keys({k::CtrlEsc, k::CtrlEsc});
  ASSERT_TRUE(run());
  EXPECT_TRUE(shows(queue, "Files to Send"));
  EXPECT_TRUE(shows(queue, "List Form"));
  EXPECT_TRUE(shows(destinations, "Call Back Destinations"));
  EXPECT_TRUE(shows(destinations, "BRANCH"));
  EXPECT_TRUE(shows(settings, "R NUM"));
  EXPECT_TRUE(shows(cleared, "Parameter Setup"));
  EXPECT_EQ(attribute_at(cleared, 10, 33), colour(kCyan, kBlack));  // Clear Error Flag chosen last
  data::ProgramState& s = station().state();
  s.DES.ID = 1;
  s.DEST.get(data::DES_ALTERNATE);
  ASSERT_TRUE(station().runtime().error().ok());
  EXPECT_EQ(s.DES.ERR_CNT, 0);
}

}  // namespace
}  // namespace app_test
