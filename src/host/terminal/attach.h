#pragma once
// kestrel attach: this terminal shows a headless station's screen, drawn as
// the station's own terminal would draw it (host::Renderer), and sends the
// station the keys typed, decoded as its own terminal would decode them,
// until kDetachKey is typed or the station ends; the station runs on either
// way. The wire is host/terminal/console.h's.
#include <filesystem>

namespace host {

inline constexpr unsigned char kDetachKey = 0x1D;  // Ctrl-], as telnet has it

// Returns the exit status: 0 detached or the station ended, 1 could not
// attach (with a line on standard error).
int attach_console(const std::filesystem::path& socket_path);

}  // namespace host
