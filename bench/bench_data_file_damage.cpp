// The damage campaign over the station's data files: for each of LIST, DEST
// and SETTINGS, 200 random damages of a file in use (one bit flipped, the
// file cut short, two pages swapped), each followed by what start-up does
// with a data file (open; rebuild the keys on 46; create on 2; anything else
// is the stop box). Every outcome is one of:
//   whole            opened (rebuilt or not) with every record as it was
//   stop_box         refused at open or by the rebuild: the station stops
//   lost_or_changed  ran on with a record lost, changed or added (target 0)
// The counters are these counts per file; each case that ran on with a
// record lost or changed is also printed with its damage, to be looked into.
// The files live in $KESTREL_BENCH_DIR, else in the system's temporary
// directory. The seed is fixed: the same damages on every run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "data/records.h"
#include "runtime/error_state.h"
#include "runtime/keyed_file.h"

namespace {

constexpr int kDamages = 200;
constexpr std::int64_t kPage = 4096;

std::filesystem::path bench_directory(const std::string& name) {
  const char* base = std::getenv("KESTREL_BENCH_DIR");
  auto dir = (base ? std::filesystem::path(base) : std::filesystem::temp_directory_path()) /
             ("kestrel_damage_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  return dir;
}

// A data file as start-up would find it, and how its records are made.
struct Subject {
  const runtime::FileDefinition& definition;
  int records;
  std::function<void(std::vector<std::byte>&, int)> make;  // record i into the buffer
};

template <class Record>
void store(std::vector<std::byte>& buffer, const Record& r) {
  std::memcpy(buffer.data(), &r, sizeof r);
}

// Every record of an open file in file order, its pointer and bytes.
std::vector<std::string> records_of(runtime::KeyedFile& file, std::vector<std::byte>& buffer,
                                    runtime::ErrorState& errors) {
  std::vector<std::string> all;
  file.set_to_start();
  while (errors.ok() && !file.at_end()) {
    file.next();
    all.push_back(std::to_string(file.pointer()) + ":" +
                  std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
  }
  if (!errors.ok()) all.emplace_back("error " + std::to_string(errors.code()));
  return all;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One random damage of the file's bytes; what it did, for the report.
std::string damage(std::string& bytes, std::mt19937_64& random) {
  const auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  const std::int64_t pages = static_cast<std::int64_t>(bytes.size()) / kPage;
  switch (below(3)) {
    case 0: {
      const auto at = below(bytes.size());
      const auto bit = below(8);
      bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
      return "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " (page " +
             std::to_string(at / kPage + 1) + ")";
    }
    case 1: {
      const auto size = below(bytes.size());
      bytes.resize(size);
      return "cut to " + std::to_string(size) + " bytes";
    }
    default: {
      const auto a = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(pages)));
      auto b = static_cast<std::int64_t>(below(static_cast<std::uint64_t>(pages - 1)));
      if (b >= a) ++b;
      std::string pa = bytes.substr(static_cast<std::size_t>(a * kPage), kPage);
      bytes.replace(static_cast<std::size_t>(a * kPage), kPage, bytes, static_cast<std::size_t>(b * kPage), kPage);
      bytes.replace(static_cast<std::size_t>(b * kPage), kPage, pa);
      return "pages " + std::to_string(a + 1) + " and " + std::to_string(b + 1) + " swapped";
    }
  }
}

void DamageCampaign(benchmark::State& state, const Subject& subject) {
  const auto dir = bench_directory(std::string(subject.definition.file_name));
  runtime::ErrorState errors;
  std::vector<std::byte> buffer(subject.definition.record_size);
  std::vector<std::string> pristine_records;
  std::string pristine;
  {
    runtime::KeyedFile file(subject.definition, buffer, errors, dir);
    file.create();
    for (int i = 0; i < subject.records && errors.ok(); ++i) {
      subject.make(buffer, i);
      file.add();
    }
    if (!errors.ok()) return state.SkipWithError(errors.text().c_str());
    pristine_records = records_of(file, buffer, errors);
  }  // closed: the log is in the file
  pristine = read_all(dir / subject.definition.file_name);

  std::mt19937_64 random(20261221);
  int whole = 0, rebuilt = 0, stop_box = 0, lost_or_changed = 0;
  for (auto _ : state) {
    for (int i = 0; i < kDamages; ++i) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
      std::string bytes = pristine;
      const std::string what = damage(bytes, random);
      write_all(dir / subject.definition.file_name, bytes);
      runtime::KeyedFile file(subject.definition, buffer, errors, dir);
      file.open();
      bool was_rebuilt = false;
      if (errors.code() == runtime::error::kRebuildKeys) {
        file.build();
        was_rebuilt = true;
      } else if (errors.code() == runtime::error::kFileNotFound) {
        file.create();
      }
      if (!errors.ok()) {
        ++stop_box;
        continue;
      }
      if (records_of(file, buffer, errors) == pristine_records) {
        ++whole;
        rebuilt += was_rebuilt ? 1 : 0;
      } else {
        ++lost_or_changed;
        std::cerr << subject.definition.file_name << ": " << what << (was_rebuilt ? ", rebuilt" : "")
                  << ": ran on with a record lost or changed\n";
      }
    }
  }
  state.counters["whole"] = whole;
  state.counters["of_which_rebuilt"] = rebuilt;
  state.counters["stop_box"] = stop_box;
  state.counters["lost_or_changed"] = lost_or_changed;
  state.SetLabel("target: lost_or_changed 0");
  std::filesystem::remove_all(dir);
}

const Subject kList{data::kListFile, 282, [](std::vector<std::byte>& b, int i) {
                      data::ListRecord r{};
                      r.DATE = 82000 + i % 40;
                      r.TIME = 1 + i * 30011 % 8640000;
                      r.DEST = static_cast<std::uint8_t>(1 + i % 12);
                      r.STATUS = i % 5 == 0 ? "S" : "O";
                      r.FILE_NAME = "C:\\OUTBOX\\REPORT" + std::to_string(i) + ".TXT";
                      store(b, r);
                    }};
const Subject kDest{data::kDestFile, 40, [](std::vector<std::byte>& b, int i) {
                      data::DestRecord r{};
                      r.DESTINATION = "STATION" + std::to_string(i + 1);
                      r.ID = static_cast<std::int16_t>(i + 1);
                      r.PHONE = "555-" + std::to_string(1000 + i);
                      r.BAUD = "2400";
                      r.ERR_CNT = static_cast<std::uint8_t>(i % 3);
                      r.RETRY = 5;
                      store(b, r);
                    }};
const Subject kSettings{data::kSettingsFile, 1, [](std::vector<std::byte>& b, int) {
                          data::SettingsRecord r{};
                          r.R_NUM = 1;
                          r.PORT = "1";
                          r.BAUD = "2400";
                          r.DIALPREFIX = "DT";
                          r.CALLBACK = "Y";
                          r.INITSTRING = "AT&F E0 V1 X4 S0=1";
                          r.RECVDIR = "C:\\INBOX";
                          r.STATION_ID = "NORTH";
                          r.SEND_SIZE = 1024;
                          store(b, r);
                        }};

}  // namespace

BENCHMARK_CAPTURE(DamageCampaign, LIST, kList)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DamageCampaign, DEST, kDest)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DamageCampaign, SETTINGS, kSettings)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
