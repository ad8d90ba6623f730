/*
 * Keeps two fixed windows as shared, read-only data, each built the first time it is asked for and
 * returned by reference from then on.
 */
#include "station/layouts.h"

namespace station {

using runtime::Colours;

const runtime::WindowLayout& closing_page_layout() {
  static const runtime::WindowLayout layout{
      .rows = 25,
      .columns = 80,
      .row = 1,
      .column = 1,
      .colours = {runtime::kLightGrey, runtime::kBlack},
      .border = true,
      .texts = {{12, 25, "C L O S I N G   C O M M   P O R T"}},
  };
  return layout;
}

// The blinking "W" in front of the rest reads "WAITING FOR RESPONSE".
const runtime::WindowLayout& dial_window_layout() {
  // Centred on an 80-column screen: columns 28 to 53 leave 27 free on either side. The
  // 10-character field at column 9 likewise leaves 8 on each side.
  static const runtime::WindowLayout layout{
      .rows = 5,
      .columns = 26,
      .row = 10,
      .column = 28,
      .colours = {runtime::kLightGrey, runtime::kBlack},
      .border = true,
      .texts = {{3, 4, "W", Colours{runtime::kLightGrey + runtime::kBlink, runtime::kBlack}},
                {3, 5, "AITING FOR RESPONSE"}},
      .fields = {runtime::display(4, 9, runtime::Picture::string(kElapsedWidth))},
  };
  return layout;
}

}  // namespace station
