// ISFILE: whether the file a send-queue entry names can be opened; the
// send-queue form asks it before it stores an entry.
#include <span>
#include <string>

#include "protocol/protocol.h"
#include "runtime/byte_file.h"
#include "runtime/host_text.h"

namespace protocol {

// The file is named by the first 64 characters of LIS.FILE_NAME (without
// trailing blanks, code page 437, as the host names it in UTF-8); it is
// opened and closed again at once.
std::uint8_t Protocol::ISFILE() {
  constexpr std::size_t kNameLength = 64;
  const std::string name(runtime::clip(std::span(state_.LIS.FILE_NAME.chars).first(kNameLength)));
  runtime::ByteFile file(state_.rt.error(), state_.rt.directory());
  file.open(runtime::host_path(name));
  if (!state_.rt.error().ok()) return 0;
  file.close();
  return 1;
}

}  // namespace protocol
