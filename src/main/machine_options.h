#pragma once
// The machine's options on `kestrel`'s command line (what they mean:
// host/config/machine_file.h): --machine FILE, --com1 SPEC .. --com4 SPEC,
// --listen HOST:PORT, --phonebook FILE. The host takes them as a plain
// host::MachineOptions; reading them from a command line is the program's.
#include <CLI/CLI.hpp>

#include "host/config/machine_file.h"

namespace command_line {

// Adds the options to `app`; parsing it fills `options` (which must outlive
// `app`). A repeated option takes its last value.
void add_machine_options(CLI::App& app, host::MachineOptions& options);

}  // namespace command_line
