/*
 * Decides what is connected to each serial port and then builds it. The settings come from a
 * machine file, or a default when there is none, with command line options laid over them. Errors
 * are gathered in problems so that one run can report several, and a result is given only if that
 * list did not grow. SerialEquipment turns the finished configuration into lines, modems and ttys,
 * adds them to the machine and puts the UARTs on top; its destructor takes this down in the
 * reverse order.
 */
#include "host/machine_file.h"

#include <fstream>
#include <istream>
#include <sstream>

#include "host/tcp_line.h"
#include "host/tty_device.h"
#include "modem/modem.h"

namespace host {

namespace {

// With commas set, "modem,listen=:5000" splits into the same words as "modem listen=:5000" in a
// file. Runs of separators count as one, so no word is ever empty.
std::vector<std::string> words_of(const std::string& text, bool commas) {
  std::string s = text;
  if (commas)
    for (char& c : s)
      if (c == ',') c = ' ';
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::filesystem::path in_station(const std::filesystem::path& dir, const std::string& file) {
  return pc::Directory(dir).resolve(file);
}

// What hangs on a port, from its words; an error text on failure.
std::optional<PortAttachment> parse_attachment(const std::vector<std::string>& words,
                                               const std::filesystem::path& dir, std::string& error) {
  PortAttachment a;
  if (words.empty()) {
    error = "nothing said of the port";
    return std::nullopt;
  }
  const std::string& what = words[0];
  if (what == "absent" || what == "none") {
    a.kind = what == "absent" ? PortAttachment::Kind::Absent : PortAttachment::Kind::Nothing;
    if (words.size() > 1) {
      error = "\"" + what + "\" takes nothing more";
      return std::nullopt;
    }
    return a;
  }
  // Only the number of words is checked here. Whether the device can be opened shows when
  // TtyDevice is built.
  if (what == "tty") {
    if (words.size() != 2) {
      error = "\"tty\" takes one device";
      return std::nullopt;
    }
    a.kind = PortAttachment::Kind::Tty;
    a.device = words[1];
    return a;
  }
  if (what != "modem") {
    error = "unknown equipment \"" + what + "\" (modem, tty, none)";
    return std::nullopt;
  }
  a.kind = PortAttachment::Kind::Modem;
  // Settings may come in either order, and one given twice takes its last value. "phonebook=" with
  // no name after it falls through to the unknown setting error.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("listen=", 0) == 0) {
      a.listen = parse_host_port(w.substr(7), true);
      if (!a.listen) {
        error = "not a HOST:PORT address: " + w.substr(7);
        return std::nullopt;
      }
    } else if (w.rfind("phonebook=", 0) == 0 && w.size() > 10) {
      a.phone_book = in_station(dir, w.substr(10));
    } else {
      error = "unknown modem setting \"" + w + "\" (listen=HOST:PORT, phonebook=FILE)";
      return std::nullopt;
    }
  }
  return a;
}

// "com1".."com4" to 0..3, or -1.
int port_index(const std::string& word) {
  // Takes all small or all capital letters, so "com3" and "COM3" give 2 while "Com3" gives -1.
  if (word.size() == 4 && (word.rfind("com", 0) == 0 || word.rfind("COM", 0) == 0) && word[3] >= '1' &&
      word[3] <= '4')
    return word[3] - '1';
  return -1;
}

// Modems without a phone book of their own use the station's default one.
void default_phone_books(MachineConfig& config, const std::filesystem::path& dir) {
  const std::filesystem::path fallback = dir / kDefaultPhoneBookName;
  std::error_code ec;
  // With an error code passed, exists() does not throw; a path that cannot be examined counts as
  // absent.
  if (!std::filesystem::exists(fallback, ec)) return;
  for (auto& p : config.ports)
    if (p.kind == PortAttachment::Kind::Modem && p.phone_book.empty()) p.phone_book = fallback;
}

}  // namespace

MachineConfig default_machine_config(const std::filesystem::path& station_directory) {
  MachineConfig config;
  config.ports[0].kind = PortAttachment::Kind::Modem;
  default_phone_books(config, station_directory);
  return config;
}

std::optional<MachineConfig> parse_machine_file(std::istream& in, const std::string& name,
                                                const std::filesystem::path& station_directory,
                                                std::vector<std::string>& problems) {
  MachineConfig config;
  // The caller's list may already hold entries, so success is judged by whether it grew and not by
  // whether it is empty.
  const std::size_t before = problems.size();
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    const auto words = words_of(line, false);
    // A # starts a comment only at the first word of a line; after a port's settings it would be
    // read as one more word.
    if (words.empty() || words[0][0] == '#') continue;
    auto problem = [&](const std::string& what) {
      problems.push_back(name + ":" + std::to_string(line_no) + ": " + what);
    };
    const int index = port_index(words[0]);
    if (index < 0) {
      problem("not a port (com1 to com4): " + words[0]);
      continue;
    }
    std::string error;
    const auto a = parse_attachment({words.begin() + 1, words.end()}, station_directory, error);
    // A bad line is noted and reading goes on, so every faulty line is reported in one run. When a
    // port is named twice, the later line replaces the earlier one whole.
    if (!a)
      problem(error);
    else
      config.ports[static_cast<std::size_t>(index)] = *a;
  }
  if (problems.size() != before) return std::nullopt;
  return config;
}

std::optional<MachineConfig> read_machine_config(const std::vector<std::string>& args,
                                                 const std::filesystem::path& station_directory,
                                                 std::vector<std::string>& problems) {
  const std::size_t before = problems.size();
  std::filesystem::path file = station_directory / kMachineFileName;
  bool file_named = false;
  struct PortOption {
    int index;
    std::string spec;
  };
  // Kept aside until the file has been read, so the options win over it wherever --machine stands
  // among the arguments.
  std::vector<PortOption> port_options;
  std::optional<std::string> listen, phone_book;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that takes a value uses up the next argument whatever it looks like. As the last
    // argument it has none and is reported below.
    const bool has_value = i + 1 < args.size();
    if (arg == "--machine" && has_value) {
      file = in_station(station_directory, args[++i]);
      // A file asked for by name must be readable, while the default one may simply not exist.
      file_named = true;
    } else if (arg.size() == 6 && arg.rfind("--com", 0) == 0 && port_index(arg.substr(2)) >= 0 && has_value) {
      port_options.push_back({port_index(arg.substr(2)), args[++i]});
    } else if (arg == "--listen" && has_value) {
      listen = args[++i];
    } else if (arg == "--phonebook" && has_value) {
      phone_book = args[++i];
    } else {
      problems.push_back("unknown option or missing value: " + arg);
    }
  }

  MachineConfig config;
  std::error_code ec;
  if (file_named || std::filesystem::exists(file, ec)) {
    std::ifstream in(file);
    if (!in) {
      problems.push_back(file.string() + ": cannot be read");
    } else if (auto parsed = parse_machine_file(in, file.string(), station_directory, problems)) {
      config = *parsed;
    }
  } else {
    // The same default as default_machine_config(): a modem on COM1.
    config.ports[0].kind = PortAttachment::Kind::Modem;
  }

  // Each option replaces the port's whole attachment and merges nothing: "--com1 modem" drops a
  // listen= that the file gave COM1.
  for (const PortOption& o : port_options) {
    std::string error;
    const auto a = parse_attachment(words_of(o.spec, true), station_directory, error);
    if (!a)
      problems.push_back("--com" + std::to_string(o.index + 1) + ": " + error);
    else
      config.ports[static_cast<std::size_t>(o.index)] = *a;
  }

  if (listen || phone_book) {
    PortAttachment* first = nullptr;
    // Searched after the --com options are applied, so it sees the final kinds. With a tty on COM1
    // and a modem on COM2, --listen goes to COM2.
    for (auto& p : config.ports)
      if (!first && p.kind == PortAttachment::Kind::Modem) first = &p;
    if (!first) {
      problems.push_back("--listen and --phonebook need a port with an emulated modem");
    } else {
      if (listen) {
        first->listen = parse_host_port(*listen, true);
        if (!first->listen) problems.push_back("--listen: not a HOST:PORT address: " + *listen);
      }
      if (phone_book) first->phone_book = in_station(station_directory, *phone_book);
    }
  }

  if (problems.size() != before) return std::nullopt;
  // Comes last so that a phone book from the file or the options is kept and only modems still
  // without one get the station's.
  default_phone_books(config, station_directory);
  return config;
}

// --- The equipment ---------------------------------------------------------------

struct SerialEquipment::Port {
  // The modem is built on the line, so the line is declared first: members are destroyed in
  // reverse order, and the modem goes before the line it uses.
  std::unique_ptr<TcpLine> line;
  std::unique_ptr<modem::Modem> modem;
  std::unique_ptr<TtyDevice> tty;

  // device() and timed() return the same object through its two base classes. A port holds a modem
  // or a tty but not both, and null means nothing is plugged in.
  pc::SerialDevice* device() const {
    if (modem) return modem.get();
    if (tty) return tty.get();
    return nullptr;
  }
  pc::Device* timed() const {
    if (modem) return modem.get();
    if (tty) return tty.get();
    return nullptr;
  }
};

SerialEquipment::SerialEquipment(pc::Machine& machine, const MachineConfig& config,
                                 std::vector<std::string>& problems, Log log)
    : machine_(machine) {
  // Both lambdas hold a reference to the machine, which must therefore outlive the equipment.
  auto clock = [&machine] { return machine.now(); };
  auto wake = [&machine] { machine.reschedule(); };
  std::array<pc::ComPortConfig, pc::ComPorts::kCount> uarts{};
  // When a constructor throws, its destructor does not run, so the handler below has to take back
  // the devices already added; the machine would otherwise keep pointers to freed objects.
  try {
    for (std::size_t i = 0; i < config.ports.size(); ++i) {
      const PortAttachment& a = config.ports[i];
      auto port = std::make_unique<Port>();
      const std::string com = "COM" + std::to_string(i + 1);
      Log port_log;
      // Made only when there is a log to call. An empty port_log stays empty, which TcpLine tests
      // for before logging.
      if (log) port_log = [log, com](const std::string& s) { log(com + ": " + s); };
      switch (a.kind) {
        case PortAttachment::Kind::Absent:
        case PortAttachment::Kind::Nothing:
          break;
        case PortAttachment::Kind::Modem: {
          TcpLineOptions options;
          options.listen = a.listen;
          options.log = port_log;
          if (!a.phone_book.empty()) options.phone_book = PhoneBook::read(a.phone_book, problems);
          port->line = std::make_unique<TcpLine>(std::move(options));
          port->line->set_wake(wake);
          port->modem = std::make_unique<modem::Modem>(clock, *port->line);
          port->modem->set_log(port_log);
          // pumps_ holds plain pointers; ports_ owns the objects.
          pumps_.push_back(port->line.get());
          break;
        }
        case PortAttachment::Kind::Tty:
          port->tty = std::make_unique<TtyDevice>(a.device, clock);
          port->tty->set_wake(wake);
          pumps_.push_back(port->tty.get());
          break;
      }
      // Absent and Nothing both have a null device, but only Absent clears the first field, so an
      // unplugged port is still told apart from a missing one.
      uarts[i] = {a.kind != PortAttachment::Kind::Absent, port->device()};
      // Stored before it is added to the machine, so the handler can find it if a later step
      // throws.
      ports_.push_back(std::move(port));
      if (pc::Device* d = ports_.back()->timed()) machine.add_device(d);
    }
    // Made once every entry of uarts is filled in, as it takes the whole array.
    com_ports_ = std::make_unique<pc::ComPorts>(machine, uarts);
  } catch (...) {
    for (auto& p : ports_)
      if (pc::Device* d = p->timed()) machine_.remove_device(d);
    throw;
  }
}

SerialEquipment::~SerialEquipment() {
  com_ports_.reset();  // the UARTs let go of their cables first
  // The machine lets go of each device while it still exists; ports_ is destroyed only after this
  // body.
  for (auto& p : ports_)
    if (pc::Device* d = p->timed()) machine_.remove_device(d);
}

modem::Modem* SerialEquipment::modem(int index) const {
  // ports_ gets an entry for every port, connected or not, so index 0 is COM1. A port without a
  // modem gives null, as does an index out of range.
  if (index < 0 || index >= static_cast<int>(ports_.size())) return nullptr;
  return ports_[static_cast<std::size_t>(index)]->modem.get();
}

std::uint16_t SerialEquipment::listening_port(int index) const {
  if (index < 0 || index >= static_cast<int>(ports_.size())) return 0;
  const auto& line = ports_[static_cast<std::size_t>(index)]->line;
  // Zero also comes back for a modem whose line takes no calls.
  return line ? line->listening_port() : 0;
}

}  // namespace host
