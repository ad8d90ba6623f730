#pragma once
// The three browse tables as the engine sees them, and what their hooks do.
// The procedures of Screens run them; benchmarks and tests may page them
// directly.
#include "data/program_state.h"
#include "screens/browse.h"

namespace screens {

// The send queue (LIST) in LIS_KEY order, 15 rows.
TableDescription send_queue_table(data::ProgramState& state);
// The destinations (DEST) in name order (DES_PRIMARY), 16 rows.
TableDescription destination_table(data::ProgramState& state);
// The settings (SETTINGS) in SET_KEY order, one row.
TableDescription settings_table(data::ProgramState& state);

// The DES buffer gets the destination the entry in the LIS buffer names; when
// there is none its name is blank (and its DES.ID is LIS.DEST).
void read_destination_of_entry(data::ProgramState& state);
// The number a new record gets, set in the cleared record buffer: the one
// after the highest in use, 1 in an empty file.
void number_new_destination(data::ProgramState& state);
void number_new_settings(data::ProgramState& state);

}  // namespace screens
