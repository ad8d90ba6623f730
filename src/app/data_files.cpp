// G_OPENFILES: the data files are opened once at start-up, before any
// screen, and stay open for the whole run.
#include <string>

#include "app/station.h"

namespace app {

void Station::G_OPENFILES() {
  open_data_file(state_.LIST, "LIST");
  open_data_file(state_.DEST, "DEST");
  open_data_file(state_.SETTINGS, "SETTINGS");
  rt_.screen().blank();
}

// Opens one file: a missing one is created empty (no record is written, not
// even a settings record), damaged or missing keys are rebuilt without
// asking, anything else stops the program in the stop box, which Enter only
// shows again. A create or a rebuild that fails stops it the same way: the
// program never runs with one of its files unusable.
void Station::open_data_file(runtime::KeyedFile& file, std::string_view name) {
  auto& screen = rt_.screen();
  const auto& error = rt_.error();
  const std::string n(name);
  screen.show(25, 1, runtime::centre("OPENING FILE: " + n, 80));
  file.open();
  if (error.code() == runtime::error::kRebuildKeys) {
    screen.set_colour(runtime::kBlack, runtime::kLightGrey);
    screen.show(25, 1, runtime::centre("REBUILDING KEY FILES FOR " + n, 80));
    file.build();
    screen.set_colour(runtime::kLightGrey, runtime::kBlack);
    if (error.ok()) screen.blank(25, 1, 1, 80);
  } else if (error.code() == runtime::error::kFileNotFound) {
    file.create();
  }
  if (error.ok()) return;
  const std::string message = "Cannot Open " + n + " - Error: " + error.text();
  for (;;) rt_.stop(message);
}

}  // namespace app
