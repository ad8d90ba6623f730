/*
 * Opening the file is the whole test: the ByteFile reports into state.rt.error(), so the result is
 * read from there, and a failed open's error is not cleared.
 */
#include "protocol/isfile.h"

#include <span>
#include <string>

#include "runtime/byte_file.h"
#include "runtime/fixed_string.h"
#include "runtime/host_text.h"

namespace protocol {

std::uint8_t ISFILE(data::ProgramState& state) {
  constexpr std::size_t kNameLength = 64;
  const std::string name(runtime::clip(std::span(state.LIS.FILE_NAME.chars).first(kNameLength)));
  runtime::ByteFile file(state.rt.error(), state.rt.directory());
  file.open(runtime::host_path(name));
  if (!state.rt.error().ok()) return 0;
  file.close();
  return 1;
}

}  // namespace protocol
