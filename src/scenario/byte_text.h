#pragma once
// Bytes as text. A peer's `send` and `expect` are written with the escapes
// \xHH, \r and \n (and \\ for a backslash); what a peer received is reported
// the same way, so that it can be pasted into an `expect`. Screen rows and
// record texts are code page 437 and go into the report as UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace scenario {

// The bytes `text` stands for, or nullopt with `error` saying what is wrong.
std::optional<std::string> decode_escapes(std::string_view text, std::string& error);
// Printable ASCII as it stands, CR and LF as \r and \n, a backslash as \\,
// every other byte as \xHH (two capital hex digits).
std::string escape_bytes(std::string_view bytes);
// Code page 437 characters as UTF-8.
std::string cp437_to_utf8(std::string_view text);

}  // namespace scenario
