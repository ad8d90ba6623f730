#pragma once
// Keys written as text, as a scenario's `keys` give them: printable
// characters stand for themselves, "<Name>" for a named key of the key set
// (pc::key_name: "<Enter>", "<Esc>", "<CtrlEnter>", "<F1>", "<Down>", ...),
// and "<<" for a "<".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keyboard.h"

namespace scenario {

// The keys of `text`, or nullopt with `error` saying what is wrong.
std::optional<std::vector<pc::KeyCode>> parse_keys(std::string_view text, std::string& error);

}  // namespace scenario
