// libFuzzer target for opening a damaged data file: a LIST.DAT of queue
// entries (some removed, so that the file has free pointers and free pages)
// made once, then damaged by each input and opened as the station opens it
// at start-up (keys rebuilt when they must be). Each input is a list of
// edits of 4 bytes:
//   bytes 0-2   a position in the file (big-endian, modulo its size)
//   byte 3      what to XOR into the byte there; 0 cuts the file there
// Whatever the damage, the open ends with the file refused, or open with
// every record it had, each unchanged under its own pointer and found by its
// key: never a crash, never a record lost or changed.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "data/records.h"
#include "runtime/keyed_file.h"

namespace {

namespace fs = std::filesystem;
using runtime::ErrorState;
using runtime::KeyedFile;

constexpr int kEntries = 60;
constexpr std::size_t kMostEdits = 16;

[[noreturn]] void fault() { __builtin_trap(); }

std::string bytes_of(const data::ListRecord& r) { return {reinterpret_cast<const char*>(&r), sizeof r}; }

// The records of a file as read in file order, by pointer; a read that
// fails ends the reading.
std::map<runtime::RecordPointer, std::string> records_of(KeyedFile& file, data::ListRecord& rec, ErrorState& errors) {
  std::map<runtime::RecordPointer, std::string> all;
  file.set_to_start();
  while (errors.ok() && !file.at_end()) {
    file.next();
    if (errors.ok()) all[file.pointer()] = bytes_of(rec);
  }
  return all;
}

struct Pristine {
  Pristine() {
    fs::create_directories(dir);
    ErrorState errors;
    data::ListRecord rec{};
    KeyedFile file(data::kListFile, rec, errors, dir);
    file.create();
    for (int i = 1; i <= kEntries; ++i) {
      file.clear();
      rec.DATE = 40000 + i % 7;
      rec.TIME = 100 * i;
      rec.DEST = static_cast<std::uint8_t>(i % 5);
      rec.STATUS = i % 3 == 0 ? "S" : "O";
      rec.FILE_NAME = "OUT/FILE" + std::to_string(i) + ".TXT";
      file.add();
    }
    for (int p = 5; p <= kEntries; p += 9) {  // some pointers and pages free
      file.get(runtime::RecordPointer{p});
      file.remove();
    }
    if (!errors.ok()) fault();
    records = records_of(file, rec, errors);
    file.close();
    std::ifstream in(dir / "LIST.DAT", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(dir / "LIST.DAT");
  }
  ~Pristine() { fs::remove_all(dir); }

  fs::path dir = fs::temp_directory_path() / ("kestrel-list-fuzz-" + std::to_string(::getpid()));
  std::string bytes;
  std::map<runtime::RecordPointer, std::string> records;
};

const Pristine& pristine() {
  static const Pristine p;
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Pristine& p = pristine();
  std::string file_bytes = p.bytes;
  for (std::size_t at = 0; at + 4 <= size && at / 4 < kMostEdits; at += 4) {
    if (file_bytes.empty()) break;
    const std::size_t position =
        ((std::size_t{data[at]} << 16) | (std::size_t{data[at + 1]} << 8) | data[at + 2]) % file_bytes.size();
    if (data[at + 3] == 0)
      file_bytes.resize(position);
    else
      file_bytes[position] = static_cast<char>(file_bytes[position] ^ static_cast<char>(data[at + 3]));
  }
  const fs::path dir = p.dir / "case";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "LIST.DAT", std::ios::binary).write(file_bytes.data(), static_cast<std::streamsize>(file_bytes.size()));

  ErrorState errors;
  data::ListRecord rec{};
  KeyedFile file(data::kListFile, rec, errors, dir);
  file.open();
  if (errors.code() == runtime::error::kRebuildKeys) file.build();
  if (!errors.ok()) return 0;  // refused
  // Open: every record there, each as it was, and found by its key.
  if (records_of(file, rec, errors) != p.records || !errors.ok()) fault();
  std::size_t in_key_order = 0;
  file.set_to_start(data::LIS_KEY);
  while (errors.ok() && !file.at_end()) {
    file.next();
    if (!errors.ok()) break;
    const auto it = p.records.find(file.pointer());
    if (it == p.records.end() || it->second != bytes_of(rec)) fault();
    ++in_key_order;
  }
  if (!errors.ok() || in_key_order != p.records.size()) fault();
  return 0;
}
