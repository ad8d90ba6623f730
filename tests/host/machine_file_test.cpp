#include "host/config/machine_file.h"
#include "host/lines/serial_equipment.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/lines/tcp_line.h"
#include "host/wall_clockwork.h"
#include "modem/modem.h"
#include "pc/uart.h"
#include "sim/world.h"
#include "support/fake_serial_port.h"

namespace {

namespace fs = std::filesystem;
using host::MachineConfig;
using host::MachineOptions;
using host::PortAttachment;
using Kind = host::PortAttachment::Kind;

// The options with --comN (1 to 4) given as `spec`.
MachineOptions com(std::size_t n, std::string spec) {
  MachineOptions options;
  options.com[n - 1] = std::move(spec);
  return options;
}

// Takes received bytes at interrupt time, as the station's COMM does. A
// polling reader on the wall clock can lose a byte to an overrun whenever the
// host deschedules it between reading LSR and RBR; an interrupt handler runs
// in the very poll point that brought the byte.
struct InterruptReceiver {
  pc::Machine* machine;
  std::uint16_t base;
  std::string* text;
  void isr() {
    if (machine->inb(base + pc::UART_LSR) & pc::LSR_DR) *text += static_cast<char>(machine->inb(base + pc::UART_RBR));
    machine->outb(pc::kPicCommandPort, pc::kPicEoi);
  }
};

class MachineFileTest : public ::testing::Test {
 protected:
  MachineFileTest() : dir(fs::temp_directory_path() / ("kestrel_machine_" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
  }
  ~MachineFileTest() override { fs::remove_all(dir); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::optional<MachineConfig> read(const MachineOptions& options = {}) {
    problems.clear();
    return host::read_machine_config(options, dir, problems);
  }

  fs::path dir;
  std::vector<std::string> problems;
};

TEST_F(MachineFileTest, WithNothingSaidCom1CarriesAModemOnTheDefaultPhoneBook) {
  auto config = read();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ports[0].kind, Kind::Modem);
  EXPECT_FALSE(config->ports[0].listen);
  EXPECT_TRUE(config->ports[0].phone_book.empty());  // there is none yet
  for (int i = 1; i < 4; ++i) EXPECT_EQ(config->ports[i].kind, Kind::Absent);
  write("phonebook.txt", "5551234 = localhost:1\n");
  config = read();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ports[0].phone_book, dir / "phonebook.txt");
  EXPECT_EQ(*config, host::default_machine_config(dir));
}

TEST_F(MachineFileTest, MachineFileDescribesEveryPort) {
  write("kestrel.machine",
        "# the station's ports\n"
        "\n"
        "com1 modem listen=0.0.0.0:6401 phonebook=book.txt\n"
        "COM2 tty /dev/ttyUSB0\n"
        "  com4   none\n");
  const auto config = read();
  ASSERT_TRUE(config) << problems.front();
  EXPECT_EQ(config->ports[0].kind, Kind::Modem);
  EXPECT_EQ(config->ports[0].listen, (host::HostPort{"0.0.0.0", 6401}));
  EXPECT_EQ(config->ports[0].phone_book, dir / "book.txt");
  EXPECT_EQ(config->ports[1].kind, Kind::Tty);
  EXPECT_EQ(config->ports[1].device, "/dev/ttyUSB0");
  EXPECT_EQ(config->ports[2].kind, Kind::Absent);
  EXPECT_EQ(config->ports[3].kind, Kind::Nothing);
}

TEST_F(MachineFileTest, BadLinesAreReportedWithTheirNumbers) {
  write("kestrel.machine",
        "com1 modem\n"
        "com5 modem\n"
        "com2 printer\n"
        "com3 tty\n"
        "com4 modem listen=nowhere\n"
        "com1 modem speed=9600\n"
        "com2 none extra\n");
  EXPECT_FALSE(read());
  ASSERT_EQ(problems.size(), 6u);
  for (std::size_t i = 0; i < problems.size(); ++i)
    EXPECT_NE(problems[i].find("kestrel.machine:" + std::to_string(i + 2) + ": "), std::string::npos) << problems[i];
}

// Two lines for one port: which was meant cannot be told, so neither stands.
TEST_F(MachineFileTest, TwoLinesForOnePortAreRefused) {
  write("kestrel.machine", "com1 modem\ncom2 none\n# again\nCOM1 none\n");
  EXPECT_FALSE(read());
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], (dir / "kestrel.machine").string() + ":4: COM1 is described before, on line 1");
}

// A machine file or a phone book that is a directory or a device is refused
// with the reason, not read as an empty file.
TEST_F(MachineFileTest, WhatIsNoFileIsRefused) {
  fs::create_directories(dir / "sub");
  write("book.txt", "5551234 = localhost:1\n");
  struct Case {
    const char* what;
    MachineOptions options;
    std::string problem;
  };
  const Case cases[] = {
      {"--machine sub", {.machine = "sub"}, (dir / "sub").string() + ": is a directory, not a file"},
      {"--machine /dev/zero", {.machine = "/dev/zero"}, "/dev/zero: is not a regular file"},
      {"--phonebook sub", {.phone_book = "sub"}, (dir / "sub").string() + ": is a directory, not a file"},
      {"--com2", com(2, "modem,phonebook=/dev/urandom"), "/dev/urandom: is not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(read(c.options)) << c.what;
    ASSERT_EQ(problems.size(), 1u) << c.what;
    EXPECT_EQ(problems[0], c.problem);
  }
  fs::create_directories(dir / "phonebook.txt");  // the default phone book
  EXPECT_FALSE(read());
  EXPECT_TRUE(read({.phone_book = "book.txt"})) << problems.front();
}

TEST_F(MachineFileTest, OptionsOverrideTheFilePortByPort) {
  write("kestrel.machine", "com1 modem\ncom2 none\n");
  write("other.machine", "com3 modem\n");
  struct Case {
    const char* what;
    MachineOptions options;
    std::function<void(const MachineConfig&)> check;
  };
  MachineOptions none_and_listen = com(1, "none");
  none_and_listen.listen = ":1";
  const Case cases[] = {
      {"--com2 tty,", com(2, "tty,/dev/ttyS1"),
       [](const MachineConfig& c) { EXPECT_EQ(c.ports[1].device, "/dev/ttyS1"); }},
      {"--com2 tty ", com(2, "tty /dev/ttyS1"), [](const MachineConfig& c) { EXPECT_EQ(c.ports[1].kind, Kind::Tty); }},
      {"--com1 absent", com(1, "absent"), [](const MachineConfig& c) { EXPECT_EQ(c.ports[0].kind, Kind::Absent); }},
      {"--com4 modem", com(4, "modem,listen=:7000"),
       [](const MachineConfig& c) { EXPECT_EQ(c.ports[3].listen, (host::HostPort{"", 7000})); }},
      {"--listen --phonebook", {.listen = "127.0.0.1:6401", .phone_book = "/etc/book"},
       [](const MachineConfig& c) {
         EXPECT_EQ(c.ports[0].listen, (host::HostPort{"127.0.0.1", 6401}));
         EXPECT_EQ(c.ports[0].phone_book, "/etc/book");
       }},
      {"--machine --listen", {.machine = "other.machine", .listen = ":1"},
       [](const MachineConfig& c) {
         EXPECT_EQ(c.ports[0].kind, Kind::Absent);
         EXPECT_EQ(c.ports[2].listen, (host::HostPort{"", 1}));
       }},
  };
  for (const Case& c : cases) {
    const auto config = read(c.options);
    ASSERT_TRUE(config) << c.what << ": " << (problems.empty() ? "" : problems.front());
    c.check(*config);
  }
  // What a command line cannot even say (an unknown option, a missing
  // value) is tests/main/machine_options_test.cpp's.
  const std::pair<const char*, MachineOptions> bad_cases[] = {
      {"--com1 fax", com(1, "fax")},
      {"--listen nowhere", {.listen = "nowhere"}},
      {"--com1 none --listen", none_and_listen},
      {"--machine missing", {.machine = "missing.machine"}},
  };
  for (const auto& [what, options] : bad_cases) {
    EXPECT_FALSE(read(options)) << what;
    EXPECT_FALSE(problems.empty()) << what;
  }
}

// The files the machine is read from are the station's own: the machine file
// named and the default one, each modem's phone book, and the default phone
// book even while there is none (one received would be read at the next
// start).
TEST_F(MachineFileTest, MachineFilesAreTheMachineFilesAndEveryPhoneBook) {
  write("other.machine", "com1 modem phonebook=/etc/book1\ncom3 modem phonebook=book3.txt\n");
  MachineOptions options;
  options.machine = "other.machine";
  std::vector<std::string> problems_seen;
  const auto config = host::read_machine_config(options, dir, problems_seen);
  ASSERT_TRUE(config) << problems_seen.front();
  const auto files = host::machine_files(options, *config, dir);
  for (const fs::path& f : {dir / "kestrel.machine", dir / "phonebook.txt", dir / "other.machine",
                            fs::path("/etc/book1"), dir / "book3.txt"})
    EXPECT_NE(std::ranges::find(files, f), files.end()) << f;
  EXPECT_EQ(files.size(), 5u);
}

// The equipment on a machine: the UARTs that exist, the modem on COM1 that a
// program drives through the UART's registers, the tty on COM3.
TEST_F(MachineFileTest, EquipmentHangsModemsAndTtysOnTheUarts) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  write("book.txt", "5551234 = localhost:1\nbad line\n");
  MachineConfig config;
  config.ports[0] = {Kind::Modem, host::HostPort{"127.0.0.1", 0}, dir / "book.txt", {}};
  config.ports[1] = {Kind::Nothing, {}, {}, {}};
  config.ports[2] = {Kind::Tty, {}, {}, ptsname(master)};

  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  pc::Machine& machine = world.add_machine();
  std::vector<std::string> log;
  {
    host::SerialEquipment equipment(machine, config, problems, [&](const std::string& s) { log.push_back(s); });
    ASSERT_EQ(problems.size(), 1u);  // the bad phone book line
    EXPECT_NE(problems[0].find("book.txt:2"), std::string::npos);
    EXPECT_EQ(equipment.pumps().size(), 2u);
    ASSERT_NE(equipment.modem(0), nullptr);
    EXPECT_EQ(equipment.modem(1), nullptr);
    EXPECT_NE(equipment.listening_port(0), 0);
    EXPECT_TRUE(equipment.com_ports().present(1));
    EXPECT_FALSE(equipment.com_ports().present(3));
    // Before any program: each UART at the firmware's line, and the tty at it too.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(equipment.com_ports().uart(i)->divisor(), 48) << "COM" << i + 1;
      EXPECT_EQ(equipment.com_ports().uart(i)->lcr(), 0x03) << "COM" << i + 1;
    }
    termios tty{};
    ASSERT_EQ(::tcgetattr(master, &tty), 0);  // the master reads the slave's settings
    EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B2400));

    std::string reply;
    world.run_program(machine, [&](pc::Machine& m) {
      EXPECT_EQ(m.inb(0x2E8 + pc::UART_LSR), 0xFF);  // COM4 is absent
      const std::uint16_t base = 0x3F8;
      m.outb(base + pc::UART_LCR, pc::LCR_DLAB);
      m.outb(base + pc::UART_DLL, 3);  // 38400 baud
      m.outb(base + pc::UART_DLM, 0);
      m.outb(base + pc::UART_LCR, 0x03);
      m.outb(base + pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
      EXPECT_TRUE(m.inb(base + pc::UART_MSR) & 0x20);  // DSR: the modem is on
      // Polled, as an interrupt handler would: every byte read as it comes.
      auto take = [&] {
        const std::uint8_t lsr = m.inb(base + pc::UART_LSR);
        EXPECT_FALSE(lsr & pc::LSR_OE);
        if (lsr & pc::LSR_DR) reply += static_cast<char>(m.inb(base + pc::UART_RBR));
        return lsr;
      };
      for (char c : std::string("ATE0 S0=1\r")) {
        while (!(take() & pc::LSR_THRE)) {
        }
        m.outb(base + pc::UART_THR, static_cast<std::uint8_t>(c));
      }
      const pc::Time end = m.now() + pc::kSecond;
      while (m.now() < end && reply.find("OK\r\n") == std::string::npos) take();
    });
    EXPECT_EQ(reply, "ATE0 S0=1\r\r\nOK\r\n");
    EXPECT_EQ(equipment.modem(0)->registers()[modem::sreg::kAutoAnswerRings], 1);
  }
  ::close(master);
}

// On the host: the default machine on the wall clockwork, its pumps attached,
// dials through the station's phone book and talks to a modem over TCP.
TEST_F(MachineFileTest, DefaultMachineCallsOverTcpOnTheWallClockwork) {
  pc::Machine machine(dir);
  host::WallClockwork clockwork(host::local_machine_time(), {});
  machine.set_clockwork(&clockwork);
  auto clock = [&machine] { return machine.now(); };

  // The far end: a modem of the test's own, on the same machine and clockwork.
  host::TcpLine far_line({host::HostPort{"127.0.0.1", 0}, {}, {}});
  test_support::FakeSerialPort far_port(clock, 3);
  modem::Modem far(clock, far_line);
  far.attach(&far_port);
  far.set_control({.dtr = true});
  far_line.set_wake([&machine] { machine.reschedule(); });
  machine.add_device(&far);
  clockwork.add_pump(&far_line);

  write("phonebook.txt", "5552000 = 127.0.0.1:" + std::to_string(far_line.listening_port()) + "\n");
  const auto config = read();
  ASSERT_TRUE(config);
  std::string reply;
  {
    host::SerialEquipment equipment(machine, *config, problems);
    for (host::Pump* p : equipment.pumps()) clockwork.add_pump(p);
    const std::uint16_t base = 0x3F8;
    InterruptReceiver receiver{&machine, base, &reply};
    auto send = [&](const std::string& s) {
      for (char c : s) {
        while (!(machine.inb(base + pc::UART_LSR) & pc::LSR_THRE)) {
        }
        machine.outb(base + pc::UART_THR, static_cast<std::uint8_t>(c));
      }
    };
    auto wait_for = [&](const std::string& needle) {
      const pc::Time end = machine.now() + 10 * pc::kSecond;
      while (machine.now() < end && reply.find(needle) == std::string::npos) machine.poll();
      return reply.find(needle) != std::string::npos;
    };
    machine.outb(base + pc::UART_LCR, pc::LCR_DLAB);
    machine.outb(base + pc::UART_DLL, 3);
    machine.outb(base + pc::UART_DLM, 0);
    machine.outb(base + pc::UART_LCR, 0x03);
    machine.setvect(pc::kIrqVectorBase + 4, pc::InterruptHandler::of<&InterruptReceiver::isr>(&receiver));
    machine.outb(pc::kPicMaskPort, static_cast<std::uint8_t>(machine.inb(pc::kPicMaskPort) & ~0x10));
    machine.outb(base + pc::UART_IER, pc::IER_ERBFI);
    machine.outb(base + pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS | pc::MCR_OUT2);
    far_port.type(machine, far, "ATE0 S0=1\r");
    send("ATE0\r");
    ASSERT_TRUE(wait_for("OK\r\n")) << reply;
    send("AT S0=0 DT5552000\r\n");
    ASSERT_TRUE(wait_for("CONNECT 38400\r\n")) << reply << "|far:" << far_port.text;
    EXPECT_TRUE(machine.inb(base + pc::UART_MSR) & 0x80);  // DCD
    send("from the station");
    for (char c : std::string("from the far end")) far.transmit(static_cast<std::uint8_t>(c));
    ASSERT_TRUE(wait_for("from the far end")) << reply << "|far:" << far_port.text;
    const pc::Time end = machine.now() + 10 * pc::kSecond;
    while (machine.now() < end && far_port.text.find("from the station") == std::string::npos) machine.poll();
    EXPECT_NE(far_port.text.find("from the station"), std::string::npos);
    machine.outb(base + pc::UART_MCR, 0);  // DTR drops: &D2 hangs up
    const pc::Time end2 = machine.now() + 10 * pc::kSecond;
    while (machine.now() < end2 && far_port.text.find("NO CARRIER") == std::string::npos) machine.poll();
    EXPECT_NE(far_port.text.find("NO CARRIER"), std::string::npos);
    machine.setvect(pc::kIrqVectorBase + 4, {});
    for (host::Pump* p : equipment.pumps()) clockwork.remove_pump(p);
  }
  clockwork.remove_pump(&far_line);
  machine.remove_device(&far);
}

TEST_F(MachineFileTest, EquipmentThatCannotBeSetUpThrows) {
  MachineConfig config;
  config.ports[1] = {Kind::Tty, {}, {}, "/nonexistent/tty"};
  sim::World world(pc::CivilDate{2026, 12, 20}, pc::CivilTime{22, 0, 0, 0});
  pc::Machine& machine = world.add_machine();
  EXPECT_THROW(host::SerialEquipment(machine, config, problems), std::runtime_error);
}

}  // namespace
