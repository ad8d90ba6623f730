/*
 * Turns text into key codes in one scan from left to right. A printable character is its own code,
 * and a name between '<' and '>' is looked up in a table built from pc::key_name on first use and
 * shared by later calls. The first error drops the keys gathered so far.
 */
#include "scenario/key_text.h"

#include <map>

namespace scenario {
namespace {

// The names of the key set, taken from the one table that names them: every
// code whose name is not one of the generic "Char 41" or "Key 1FF".
const std::map<std::string, pc::KeyCode, std::less<>>& named_keys() {
  static const std::map<std::string, pc::KeyCode, std::less<>> names = [] {
    std::map<std::string, pc::KeyCode, std::less<>> m;
    for (unsigned code = 0; code <= 0x1FF; ++code) {
      const auto k = static_cast<pc::KeyCode>(code);
      const std::string name = pc::key_name(k);
      if (name.starts_with("Char ") || name.starts_with("Key ")) continue;
      // Of two codes with one name the lower stays, as emplace leaves an existing entry alone.
      m.emplace(name, k);
    }
    return m;
  }();
  return names;
}

}  // namespace

std::optional<std::vector<pc::KeyCode>> parse_keys(std::string_view text, std::string& error) {
  std::vector<pc::KeyCode> keys;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != '<') {
      if (c < 0x20 || c > 0x7E) {
        error = "only printable ASCII characters and <Key> names can be typed";
        return std::nullopt;
      }
      keys.push_back(c);
      continue;
    }
    // Tested before the search for '>', so that "<<Esc>" gives the five characters '<', 'E', 's',
    // 'c' and '>', not the Esc key.
    if (i + 1 < text.size() && text[i + 1] == '<') {
      keys.push_back('<');
      ++i;
      continue;
    }
    const std::size_t close = text.find('>', i);
    if (close == std::string_view::npos) {
      error = "a '<' without its '>' (a literal '<' is written '<<')";
      return std::nullopt;
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    const auto found = named_keys().find(name);
    if (found == named_keys().end()) {
      error = "no key is named <" + std::string(name) + ">";
      return std::nullopt;
    }
    keys.push_back(found->second);
    i = close;
  }
  return keys;
}

}  // namespace scenario
