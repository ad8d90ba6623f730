#pragma once
// Bytes as text. A peer's `send` and `expect` are written with the escapes
// \xHH, \r and \n (and \\ for a backslash); what a peer received is reported
// the same way, so that it can be pasted into an `expect`. (Screen rows and
// record texts, code page 437, go into the report through runtime/host_text.h.)
#include <optional>
#include <string>
#include <string_view>

namespace scenario {

// The bytes `text` stands for, or nullopt with `error` saying what is wrong.
std::optional<std::string> decode_escapes(std::string_view text, std::string& error);
// Printable ASCII as it stands, CR and LF as \r and \n, a backslash as \\,
// every other byte as \xHH (two capital hex digits).
std::string escape_bytes(std::string_view bytes);

}  // namespace scenario
