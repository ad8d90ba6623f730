#include "runtime/keyed_diagnosis.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

#include "runtime/keyed_file.h"

namespace runtime::keyed {
namespace {

// The database header: its first 100 bytes.
constexpr std::size_t kHeaderSize = 100;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};

std::uint32_t big_endian(const std::array<unsigned char, kHeaderSize>& h, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | h[at + i];
  return v;
}

struct Header {
  bool read = false;   // the file holds a whole header that could be read
  bool ours = false;   // carries our application id
  bool whole = false;  // every field the engine checks at open holds a value it can take
};

Header read_header(const std::filesystem::path& file) {
  std::array<unsigned char, kHeaderSize> h{};
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(h.data()), kHeaderSize)) return {};
  Header header;
  header.read = true;
  header.ours = big_endian(h, 68, 4) == static_cast<std::uint32_t>(kApplicationId);
  const std::uint32_t page_size = big_endian(h, 16, 2);  // 1 stands for 65536
  const bool page_size_whole = page_size == 1 || (page_size >= 512 && (page_size & (page_size - 1)) == 0);
  const std::uint32_t schema_format = big_endian(h, 44, 4);
  header.whole = std::string_view(reinterpret_cast<const char*>(h.data()), kMagic.size()) == kMagic &&
                 page_size_whole && h[18] >= 1 && h[18] <= 2 && h[19] >= 1 && h[19] <= 2 && h[21] == 64 &&
                 h[22] == 32 && h[23] == 32 && schema_format <= 4;
  return header;
}

}  // namespace

Failure explain_open_failure(const std::filesystem::path& file, Failure met) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec == std::errc::too_many_symbolic_link_levels) return failure(error::kLinkLoop);
  if (status.type() == std::filesystem::file_type::directory) return failure(error::kIsADirectory);
  for (const std::string_view suffix : kEngineSuffixes) {  // whichever journal mode the file is in
    std::filesystem::path journal = file;
    journal += suffix;
    if (std::filesystem::is_directory(journal, ec)) return failure(error::kJournalIsADirectory);
  }
  if (met.code != error::kNotADataFile && met.code != error::kEngine && met.code != error::kAccessDenied) return met;
  // Only a regular file is read (opening a FIFO to read would wait for a writer).
  if (status.type() != std::filesystem::file_type::regular) return met;
  const Header header = read_header(file);
  if (!header.read || header.whole) return met;
  // A header our file never has: with our mark, it is ours and damaged (the
  // engine refused it as not a database, as one it may only read, or as of
  // a format it does not know); without it, not a file of ours.
  if (header.ours) return failure(error::kFileDamaged);
  return met.code == error::kEngine ? failure(error::kNotADataFile) : met;
}

}  // namespace runtime::keyed
