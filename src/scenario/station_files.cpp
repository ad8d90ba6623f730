#include "scenario/station_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "data/record_values.h"
#include "data/records.h"
#include "pc/calendar.h"
#include "runtime/error_state.h"
#include "runtime/host_text.h"
#include "runtime/keyed_file.h"
#include "scenario/byte_text.h"

namespace scenario {
using data::number_of;
using data::record_fields;
using data::text_of;
using data::ValueKind;
namespace fs = std::filesystem;
namespace {

// Day numbers and times of day as ISO text ("2026-05-05", "10:00:00", with
// ".hh" when there are hundredths).
std::string iso_date(std::int32_t day_number) {
  const pc::CivilDate d = pc::civil_date(day_number);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string iso_time(std::int32_t time_of_day) {
  const pc::CivilTime t = pc::civil_time(time_of_day);
  char buf[16];
  if (t.hundredth != 0)
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%02d", t.hour, t.minute, t.second, t.hundredth);
  else
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}


// The station program's own files, left out of `received` when the receive
// directory is the station's directory itself: the data files with their
// storage engine's companions.
bool program_file(const fs::path& relative) {
  static const std::set<std::string> kNames = [] {
    std::set<std::string> s;
    for (const auto* def : {&data::kListFile, &data::kDestFile, &data::kSettingsFile})
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) s.insert(std::string(def->file_name) + suffix);
    return s;
  }();
  return relative.has_parent_path() ? false : kNames.count(relative.filename().string()) > 0;
}

template <class Record>
void write_records(const runtime::FileDefinition& def, const std::vector<Record>& records, const fs::path& dir) {
  if (records.empty()) return;
  Record buffer{};
  runtime::ErrorState errors;
  runtime::KeyedFile file(def, buffer, errors, pc::Directory(dir));
  file.create();
  if (errors.ok()) file.add_all(std::as_bytes(std::span(records)));
  if (!errors.ok())
    throw ScenarioError((dir / def.file_name).string() + ": " + errors.text());
}

template <class Record>
Json read_records(const runtime::FileDefinition& def, runtime::KeyNumber key, const fs::path& dir) {
  static const auto fields = record_fields(def);
  Json out = Json::array();
  Record buffer{};
  runtime::ErrorState errors;
  runtime::KeyedFile file(def, buffer, errors, pc::Directory(dir));
  file.open();
  if (!errors.ok()) return out;
  file.set_to_start(key);
  for (;;) {
    file.next();
    if (!errors.ok()) break;
    const auto bytes = std::as_bytes(std::span<const Record, 1>(&buffer, 1));
    Json record = Json::object();
    for (const auto& f : fields) {
      const std::string name(f.name);
      switch (f.kind) {
        case ValueKind::kText: record[name] = runtime::cp437_to_utf8(text_of(f, bytes)); break;
        case ValueKind::kNumber: record[name] = number_of(f, bytes); break;
        case ValueKind::kDate: {
          const auto v = static_cast<std::int32_t>(number_of(f, bytes));
          record[name] = v == 0 ? Json(0) : Json(iso_date(v));
          break;
        }
        case ValueKind::kTime: {
          const auto v = static_cast<std::int32_t>(number_of(f, bytes));
          record[name] = v == 0 ? Json(0) : Json(iso_time(v));
          break;
        }
      }
    }
    out.push_back(record);
  }
  return out;
}

// RECVDIR of settings record 1 at the end, clipped; blank if there is none.
std::string receive_directory(const fs::path& dir) {
  data::SettingsRecord set{};
  runtime::ErrorState errors;
  runtime::KeyedFile file(data::kSettingsFile, set, errors, pc::Directory(dir));
  file.open();
  if (!errors.ok()) return {};
  set.R_NUM = 1;
  file.get(data::SET_KEY);
  return errors.ok() ? std::string(set.RECVDIR.clip()) : std::string();
}

std::string sha256_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::array<char, 65536> buf;
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

Json received_files(const fs::path& station_dir) {
  Json out = Json::array();
  const pc::Directory station(station_dir);
  const fs::path dir = station.resolve(receive_directory(station_dir));
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const fs::path relative = fs::relative(it->path(), dir, ec);
    if (fs::equivalent(dir, station_dir, ec) && program_file(relative)) continue;
    files.emplace_back(relative.generic_string(), it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& [name, path] : files)
    // The station names its files in UTF-8 on disk: the name as it stands.
    out.push_back({{"name", name}, {"size", fs::file_size(path, ec)}, {"sha256", sha256_of(path)}});
  return out;
}

// The receive directory of the settings, as an operator makes it when
// setting a station up (the program makes none: a file it cannot create is
// refused). Only one inside the station's directory: a scenario writes
// nowhere else.
void make_receive_directory(const std::string& recvdir, const fs::path& directory) {
  // No separator goes between the receive directory and a name: what the
  // names land in is the directory part of the two together.
  const fs::path into = fs::path(recvdir + "x").parent_path();
  if (into.empty() || into.is_absolute()) return;
  for (const fs::path& part : into)
    if (part == "..") return;
  std::error_code ec;
  fs::create_directories(directory / into, ec);
  if (ec) throw ScenarioError((directory / into).string() + ": cannot be made: " + ec.message());
}

// The generated files' pieces: a few pages, to write in big enough calls.
constexpr std::size_t kPiece = 64 * 1024;

// The room on the disk `path` is to be on, through its nearest ancestor
// that is there; nullopt when it cannot be told.
std::optional<std::uintmax_t> room_for(fs::path path) {
  std::error_code ec;
  path = fs::absolute(path, ec);
  while (!ec && !fs::exists(path, ec) && path.has_relative_path()) path = path.parent_path();
  const fs::space_info space = fs::space(path, ec);
  if (ec) return std::nullopt;
  return space.available;
}

// The station's generated files fit on the disk together, or the first that
// does not is refused where the scenario gives its size: before anything is
// written, not as a disk filled half way.
void check_room(const StationSpec& spec, const fs::path& directory) {
  const auto room = room_for(directory);
  if (!room) return;  // writing says what is wrong
  std::uintmax_t taken = 0;
  for (const FileSpec& f : spec.files) {
    if (!f.generated) continue;
    if (f.size > *room - taken)
      throw ScenarioError(f.where + ": " + std::to_string(f.size) + " bytes" +
                          (taken ? " (with the station's files before it)" : "") + " are more than the " +
                          std::to_string(*room) + " bytes free on the disk of " + directory.string());
    taken += f.size;
  }
}

// A generated file in pieces, so that its size costs disk and never memory.
// A file that cannot be written whole is not left half written.
void write_generated(const fs::path& path, const FileSpec& f) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::vector<char> piece(kPiece);
  GeneratedBytes bytes(f.seed);
  int error = out ? 0 : errno;
  for (std::uint64_t left = f.size; out && error == 0 && left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
    bytes.fill(std::span(piece).first(n));
    if (std::fwrite(piece.data(), 1, n, out) != n) error = errno;
    left -= n;
  }
  if (out && std::fclose(out) != 0 && error == 0) error = errno;
  if (error != 0) {
    std::error_code ec;
    fs::remove(path, ec);
    throw ScenarioError(f.where + ": " + path.string() + ": cannot be written: " + std::strerror(error));
  }
}

}  // namespace

void GeneratedBytes::fill(std::span<char> out) {
  for (char& c : out) {
    if (left_ == 0) {
      std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word_ = z ^ (z >> 31);
      left_ = 8;
    }
    c = static_cast<char>(word_ & 0xFF);
    word_ >>= 8;
    --left_;
  }
}

void write_station_files(const StationSpec& spec, const fs::path& directory) {
  std::error_code ec;
  fs::remove_all(directory, ec);
  check_room(spec, directory);
  fs::create_directories(directory, ec);
  if (ec) throw ScenarioError(directory.string() + ": cannot be made: " + ec.message());
  for (const FileSpec& f : spec.files) {
    const fs::path path = directory / f.path;
    fs::create_directories(path.parent_path(), ec);
    if (f.generated) {
      write_generated(path, f);
      continue;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(f.text.data(), static_cast<std::streamsize>(f.text.size()));
    if (!out) throw ScenarioError(path.string() + ": cannot be written");
  }
  if (spec.settings) make_receive_directory(std::string(spec.settings->RECVDIR.clip()), directory);
  write_records(data::kListFile, spec.list, directory);
  write_records(data::kDestFile, spec.dest, directory);
  if (spec.settings) write_records(data::kSettingsFile, std::vector{*spec.settings}, directory);
}

void report_station_files(const fs::path& directory, Json& report) {
  report["list"] = read_records<data::ListRecord>(data::kListFile, data::LIS_KEY, directory);
  report["dest"] = read_records<data::DestRecord>(data::kDestFile, data::DES_ALTERNATE, directory);
  report["received"] = received_files(directory);
}

}  // namespace scenario
