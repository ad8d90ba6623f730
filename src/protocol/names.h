#pragma once
// The file names that travel on the line: what the sender announces of the
// file it sends, and what the receiver makes of an announcement.
#include <filesystem>
#include <string>
#include <string_view>

namespace protocol {

// The longest base name an announcement carries, and how much of it the
// receiver takes.
inline constexpr std::size_t kBaseNameLength = 20;
inline constexpr std::size_t kReceivedNameLength = 15;

// The base name of a file to send: what follows the last "\" or "/" of
// `file_name` (the whole name when it has neither), cut to 20 characters,
// without trailing blanks. Departure: "/" counts as well as "\", since paths
// on this system use "/" ("out/report.txt" is announced as "report.txt").
std::string base_name(std::string_view file_name);

// The name the receiver gives a file from the announcement `line`
// ("FILE=" size "," name): the 15 characters after the first "," (from the
// line's start when there is none), reduced to the text after their last
// "\", "/" or ":", so that it never leaves the receive directory; without
// trailing blanks. Blank, "." and ".." are no names: the announcement is
// refused.
std::string received_name(std::string_view line);
bool acceptable_name(std::string_view name);

// The name a file is received under until it is whole: longer than any
// received name can be, so that it is never one, and the same for every
// reception, so that the one a station left behind when it was stopped is
// found at its next start.
inline constexpr std::string_view kPartialName = "KESTREL-PARTIAL.TMP";
static_assert(kPartialName.size() > kReceivedNameLength);

// The path of `name` (a received name, or kPartialName) in the receive
// directory `receive_directory`, which is a prefix: no separator is inserted
// ("IN" and "X.TXT" give "INX.TXT"; blank is the station's directory). Both
// are code page 437, as the settings and the line carry them; the path is the
// host's name for them, in UTF-8.
std::filesystem::path received_path(std::string_view receive_directory, std::string_view name);

// The announced size: the characters from the 6th up to the first ","
// (exclusive), or to the end of the line when there is no ",".
std::string_view announced_size(std::string_view line);

}  // namespace protocol
