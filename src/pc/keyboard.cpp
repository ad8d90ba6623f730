/*
 * Puts a key code into words for logs. A table of the keys that have names is searched first; a
 * code not found there is written in hexadecimal, so no code goes without a text.
 */
#include "pc/keyboard.h"

#include <cstdio>

namespace pc {

std::string key_name(KeyCode k) {
  struct Named {
    KeyCode code;
    const char* name;
  };
  static constexpr Named kNames[] = {
      {key::Backspace, "Backspace"}, {key::Tab, "Tab"},         {key::Enter, "Enter"},
      {key::Esc, "Esc"},             {key::CtrlBreak, "CtrlBreak"}, {key::CtrlEsc, "CtrlEsc"},
      {key::ShiftTab, "ShiftTab"},   {key::CtrlEnter, "CtrlEnter"}, {key::F1, "F1"},
      {key::F2, "F2"},               {key::F3, "F3"},           {key::F4, "F4"},
      {key::F5, "F5"},               {key::F6, "F6"},           {key::F7, "F7"},
      {key::F8, "F8"},               {key::F9, "F9"},           {key::F10, "F10"},
      {key::Home, "Home"},           {key::Up, "Up"},           {key::PgUp, "PgUp"},
      {key::Left, "Left"},           {key::Right, "Right"},     {key::End, "End"},
      {key::Down, "Down"},           {key::PgDn, "PgDn"},       {key::Ins, "Ins"},
      {key::Del, "Del"},             {key::CtrlPgDn, "CtrlPgDn"}, {key::CtrlPgUp, "CtrlPgUp"},
  };
  for (const auto& n : kNames)
    if (n.code == k) return n.name;
  // The longest text, "Key FFFF" and its ending zero, takes 9 bytes. A lower-case a, 61h, comes
  // out as "Char 61", and 120h as "Key 120".
  char buf[16];
  if (key::is_printable(k))
    std::snprintf(buf, sizeof buf, "Char %02X", k);
  else
    std::snprintf(buf, sizeof buf, "Key %03X", k);
  return buf;
}

}  // namespace pc
