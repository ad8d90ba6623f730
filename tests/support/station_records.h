#pragma once
// The records a test gives a simulated station (its settings record,
// destinations and queue entries), written through the station's own record
// buffers and files, and read back from its files through buffers of their
// own, so that the program's buffers stay as it left them.
//
// A fixture with a public `state` (its data::ProgramState) and `dir()` (its
// station directory) takes them on by deriving from StationRecords of itself:
//
//   class Side : public test_support::StationRecords<Side> { ... };
//   side.new_files();                       // once its state is built
//   side.settings({.callback = "Y", .recvdir = "IN/"});
//   side.destination({.id = 3, .name = "BETA", .phone = "5552000"});
//   const auto entry = side.queue({.dest = 3, .file = "out/report.txt"});
//   EXPECT_EQ(side.stored_entry(entry).STATUS, "S");
//   side.queue_elsewhere({.file = "late.txt"});  // as `kestrel queue add` while it runs
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "data/program_state.h"
#include "runtime/runtime.h"

namespace test_support {

// A station as it is set up to serve calls: COM1 at 2400 with tone dialling,
// no call-back, and a modem with echo off, verbal results, DCD following the
// carrier and auto-answer on.
struct Settings {
  std::string port = "1";
  std::string baud = "2400";
  std::string dialprefix = "DT";
  std::string callback = "N";
  std::string initstring = "AT&F E0 V1 &C1 &D2 S0=1";
  std::string recvdir = "";
  std::string station_id = "ALPHA";
  std::int64_t send_size = 3000;
};

struct Destination {
  std::int16_t id = 3;
  std::string name = "BETA";
  std::string phone;
  std::string baud = "2400";
  std::uint8_t err_cnt = 0;
  std::uint8_t retry = 5;
};

struct Entry {
  std::int32_t date = 0;  // 0: due at once
  std::int32_t time = 0;
  std::uint8_t dest = 3;
  std::string status = "O";
  std::string file;
};

template <class Station>
class StationRecords {
 public:
  // Empty LIST, DEST and SETTINGS files, replacing any before.
  void new_files() {
    data::ProgramState& s = state();
    s.LIST.create();
    s.DEST.create();
    s.SETTINGS.create();
  }

  // Settings record 1, replacing any before.
  void settings(const Settings& given) {
    data::ProgramState& s = state();
    s.SETTINGS.create();
    s.SETTINGS.clear();
    s.SET.R_NUM = 1;
    s.SET.PORT = given.port;
    s.SET.BAUD = given.baud;
    s.SET.DIALPREFIX = given.dialprefix;
    s.SET.CALLBACK = given.callback;
    s.SET.INITSTRING = given.initstring;
    s.SET.RECVDIR = given.recvdir;
    s.SET.STATION_ID = given.station_id;
    s.SET.SEND_SIZE = given.send_size;
    s.SETTINGS.add();
    ASSERT_TRUE(s.rt.error().ok()) << s.rt.error().text();
  }
  void destination(const Destination& d) {
    data::ProgramState& s = state();
    s.DEST.clear();
    s.DES.ID = d.id;
    s.DES.DESTINATION = d.name;
    s.DES.PHONE = d.phone;
    s.DES.BAUD = d.baud;
    s.DES.ERR_CNT = d.err_cnt;
    s.DES.RETRY = d.retry;
    s.DEST.add();
    ASSERT_TRUE(s.rt.error().ok()) << s.rt.error().text();
  }
  // A queue entry; its record pointer.
  runtime::RecordPointer queue(const Entry& e) {
    data::ProgramState& s = state();
    s.LIST.clear();
    s.LIS.DATE = e.date;
    s.LIS.TIME = e.time;
    s.LIS.DEST = e.dest;
    s.LIS.STATUS = e.status;
    s.LIS.FILE_NAME = e.file;
    s.LIST.add();
    EXPECT_TRUE(s.rt.error().ok()) << s.rt.error().text();
    return s.LIST.pointer();
  }

  // The same written through a file object of its own, as another process
  // (`kestrel queue add`) writes while the station runs.
  runtime::RecordPointer queue_elsewhere(const Entry& e) {
    runtime::RecordPointer added = 0;
    elsewhere<data::ListRecord>(data::kListFile, [&](runtime::KeyedFile& file, data::ListRecord& r) {
      r.DATE = e.date;
      r.TIME = e.time;
      r.DEST = e.dest;
      r.STATUS = e.status;
      r.FILE_NAME = e.file;
      file.add();
      added = file.pointer();
    });
    return added;
  }
  void destination_elsewhere(const Destination& d) {
    elsewhere<data::DestRecord>(data::kDestFile, [&](runtime::KeyedFile& file, data::DestRecord& r) {
      r.ID = d.id;
      r.DESTINATION = d.name;
      r.PHONE = d.phone;
      r.BAUD = d.baud;
      r.ERR_CNT = d.err_cnt;
      r.RETRY = d.retry;
      file.add();
    });
  }
  // Destination `id`'s error count back to 0, as the operator clears it.
  void clear_errors_elsewhere(std::int16_t id) {
    elsewhere<data::DestRecord>(data::kDestFile, [&](runtime::KeyedFile& file, data::DestRecord& r) {
      r.ID = id;
      file.get(data::DES_ALTERNATE);
      r.ERR_CNT = 0;
      file.put();
    });
  }

  // The queue entry and the destination as they stand in the files now.
  data::ListRecord stored_entry(runtime::RecordPointer p) {
    return stored<data::ListRecord>(data::kListFile, [p](runtime::KeyedFile& file, data::ListRecord&) { file.get(p); });
  }
  data::DestRecord stored_destination(std::int16_t id) {
    return stored<data::DestRecord>(data::kDestFile, [id](runtime::KeyedFile& file, data::DestRecord& record) {
      record.ID = id;
      file.get(data::DES_ALTERNATE);
    });
  }

 private:
  data::ProgramState& state() { return static_cast<Station&>(*this).state; }
  const std::filesystem::path& directory() { return static_cast<Station&>(*this).dir(); }

  // A record read by `find` from the station's file, through a buffer and a
  // file object of its own.
  template <class Record, class Find>
  Record stored(const runtime::FileDefinition& definition, Find find) {
    Record record{};
    runtime::ErrorState errors;
    runtime::KeyedFile file(definition, record, errors, directory());
    file.open();
    find(file, record);
    EXPECT_TRUE(errors.ok()) << errors.text();
    return record;
  }
  // A record written by `write` to the station's file through a buffer and
  // a file object of its own (another connection, as another process has).
  template <class Record, class Write>
  void elsewhere(const runtime::FileDefinition& definition, Write write) {
    Record record{};
    runtime::ErrorState errors;
    runtime::KeyedFile file(definition, record, errors, directory());
    file.open();
    file.clear();
    write(file, record);
    EXPECT_TRUE(errors.ok()) << errors.text();
  }
};

}  // namespace test_support
