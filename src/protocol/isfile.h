#pragma once
// ISFILE: whether the file a send-queue entry names can be opened; the
// send-queue form asks it before it stores an entry.
#include <cstdint>

#include "data/program_state.h"

namespace protocol {

// 1 when the file of LIS.FILE_NAME (its first 64 characters, without
// trailing blanks, code page 437, as the host names it in UTF-8) can be
// opened, else 0; it is opened and closed again at once.
std::uint8_t ISFILE(data::ProgramState& state);

}  // namespace protocol
