/*
 * Turns a station's machine file and its command-line options into one MachineConfig. The file's
 * ports, or a default modem on COM1, come first, then each --com option replaces its port, and
 * --listen and --phonebook last, since they act on whichever port is then the lowest with a modem.
 * File lines and --com values share parse_attachment. Problems gather in the caller's list, and a
 * configuration is returned only if the call added none.
 */
#include "host/config/machine_file.h"

#include <istream>
#include <sstream>

#include "host/config/text_file.h"
#include "pc/directory.h"

namespace host {

namespace {

// Splitting on white space drops empty words and the carriage return of a DOS line end. With
// `commas`, "modem,listen=:6401" gives "modem" and "listen=:6401"; without it, as for file lines,
// a comma stays part of its word.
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

// What hangs on a port, from its words; an error text on failure.
std::optional<PortAttachment> parse_attachment(const std::vector<std::string>& words,
                                               const std::filesystem::path& dir, std::string& error) {
  PortAttachment a;
  if (words.empty()) {
    error = "nothing said of the port";
    return std::nullopt;
  }
  const std::string& what = words[0];
  // "absent" means no port at all, "none" a port with an empty cable. Both are accepted in the
  // file as well as in the options.
  if (what == "absent" || what == "none") {
    a.kind = what == "absent" ? PortAttachment::Kind::Absent : PortAttachment::Kind::Nothing;
    if (words.size() > 1) {
      error = "\"" + what + "\" takes nothing more";
      return std::nullopt;
    }
    return a;
  }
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
  // The settings may come in any order, and a repeated one replaces the earlier.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.rfind("listen=", 0) == 0) {
      // The 7 is the length of "listen=". Passing true lets port 0 through, which stands for any
      // free port.
      a.listen = parse_host_port(w.substr(7), true);
      if (!a.listen) {
        error = "not a HOST:PORT address: " + w.substr(7);
        return std::nullopt;
      }
    } else if (w.rfind("phonebook=", 0) == 0 && w.size() > 10) {
      // A bare "phonebook=" is exactly 10 characters, so it fails the length test and is reported
      // as an unknown setting. Taken as a name it would leave an empty path, which means that no
      // book was given.
      a.phone_book = pc::Directory(dir).resolve(w.substr(10));
    } else {
      error = "unknown modem setting \"" + w + "\" (listen=HOST:PORT, phonebook=FILE)";
      return std::nullopt;
    }
  }
  return a;
}

// "com1".."com4" to 0..3, or -1.
int port_index(const std::string& word) {
  // The prefix must be all lower or all upper case: "COM2" gives 1, while "Com2", "com5" and
  // "com10" give -1.
  if (word.size() == 4 && (word.rfind("com", 0) == 0 || word.rfind("COM", 0) == 0) && word[3] >= '1' &&
      word[3] <= '4')
    return word[3] - '1';
  return -1;
}

// Modems without a phone book of their own use the station's default one.
void default_phone_books(MachineConfig& config, const std::filesystem::path& dir) {
  const std::filesystem::path fallback = dir / kDefaultPhoneBookName;
  std::error_code ec;
  // With the error code passed, a failed check counts as no file instead of throwing, and the
  // modems keep an empty phone book.
  if (!std::filesystem::exists(fallback, ec)) return;
  for (auto& p : config.ports)
    if (p.kind == PortAttachment::Kind::Modem && p.phone_book.empty()) p.phone_book = fallback;
}

// The machine file (or the default) with the options applied.
std::optional<MachineConfig> read_options(const MachineOptions& options, const std::filesystem::path& station_directory,
                                          std::vector<std::string>& problems) {
  // The list may already hold the caller's earlier problems, so success is judged by whether it
  // has grown, not by whether it is empty.
  const std::size_t before = problems.size();
  const pc::Directory dir(station_directory);
  const bool file_named = options.machine.has_value();
  const std::filesystem::path file = dir.resolve(file_named ? *options.machine : kMachineFileName);
  MachineConfig config;
  std::error_code ec;
  // A file named by --machine is read even if it is missing, so that its absence is reported; the
  // default file may be missing without complaint.
  if (file_named || std::filesystem::exists(file, ec)) {
    std::string error;
    if (const auto text = read_text_file(file, error); !text) {
      problems.push_back(error);
    } else {
      std::istringstream in(*text);
      // If the file has bad lines, the ports stay absent and the work goes on, so that mistakes in
      // the options are told in the same run.
      if (auto parsed = parse_machine_file(in, file.string(), station_directory, problems)) config = *parsed;
    }
  } else {
    // Reached only when there is no file to read. A machine file that lists no ports leaves all of
    // them absent, COM1 too.
    config.ports[0].kind = PortAttachment::Kind::Modem;
  }

  // An option replaces the whole attachment: "--com1 modem" also drops the listen address and
  // phone book the file gave COM1. Index 0 is reported as "--com1".
  for (std::size_t i = 0; i < options.com.size(); ++i) {
    if (!options.com[i]) continue;
    std::string error;
    const auto a = parse_attachment(words_of(*options.com[i], true), station_directory, error);
    if (!a)
      problems.push_back("--com" + std::to_string(i + 1) + ": " + error);
    else
      config.ports[i] = *a;
  }

  const auto& listen = options.listen;
  const auto& phone_book = options.phone_book;
  if (listen || phone_book) {
    // Points into config.ports, so the settings below change the configuration itself.
    PortAttachment* first = nullptr;
    for (auto& p : config.ports)
      if (!first && p.kind == PortAttachment::Kind::Modem) first = &p;
    if (!first) {
      problems.push_back("--listen and --phonebook need a port with an emulated modem");
    } else {
      if (listen) {
        first->listen = parse_host_port(*listen, true);
        if (!first->listen) problems.push_back("--listen: not a HOST:PORT address: " + *listen);
      }
      if (phone_book) first->phone_book = dir.resolve(*phone_book);
    }
  }

  if (problems.size() != before) return std::nullopt;
  // Must follow --phonebook, because only modems still without a book get the default, and precede
  // the check below, so that the default book is checked too.
  default_phone_books(config, station_directory);
  // A phone book that is there but cannot be read as one is refused now,
  // with the options, rather than when the modems are built (a missing one
  // is an empty book, host/config/phone_book.h).
  for (const PortAttachment& p : config.ports)
    if (!p.phone_book.empty() && std::filesystem::exists(p.phone_book, ec))
      if (std::string why = text_file_problem(p.phone_book); !why.empty()) problems.push_back(why);
  if (problems.size() != before) return std::nullopt;
  return config;
}

}  // namespace

std::vector<std::filesystem::path> machine_files(const MachineOptions& options, const MachineConfig& config,
                                                 const std::filesystem::path& station_directory) {
  // Names are resolved as in read_options, so these paths match the files that were read. A path
  // can appear twice, such as the default phone book when a modem uses it.
  const pc::Directory dir(station_directory);
  std::vector<std::filesystem::path> files{dir.resolve(kMachineFileName), dir.resolve(kDefaultPhoneBookName)};
  if (options.machine) files.push_back(dir.resolve(*options.machine));
  for (const PortAttachment& p : config.ports)
    if (!p.phone_book.empty()) files.push_back(p.phone_book);
  return files;
}

// Matches what read_options builds with no file and no options, except that the phone book's
// readability is not checked here.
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
  std::array<int, pc::ComPorts::kCount> described_on{};  // the line of each port, 0: none yet
  LineProblems bad(problems, name);
  std::string line;
  for (int line_no = 1; std::getline(in, line); ++line_no) {
    const auto words = words_of(line, false);
    // The "#" counts only at the start of the first word: "com3 none # spare" is refused, as
    // "none" takes nothing more.
    if (words.empty() || words[0][0] == '#') continue;
    const int index = port_index(words[0]);
    if (index < 0) {
      bad.add(line_no, "not a port (com1 to com4): " + words[0]);
      continue;
    }
    // Two lines for one port: which one was meant cannot be told.
    int& first = described_on[static_cast<std::size_t>(index)];
    if (first != 0) {
      bad.add(line_no, words[0] + " is described before, on line " + std::to_string(first));
      continue;
    }
    // Noted before the rest of the line is parsed, so a second line for the port is reported even
    // if the first one was bad.
    first = line_no;
    std::string error;
    const auto a = parse_attachment({words.begin() + 1, words.end()}, station_directory, error);
    if (!a)
      bad.add(line_no, error);
    else
      config.ports[static_cast<std::size_t>(index)] = *a;
  }
  // Checked after the last line, so one run reports every bad line; the good ports are withheld as
  // well.
  if (bad.any()) return std::nullopt;
  return config;
}

std::optional<MachineConfig> read_machine_config(const MachineOptions& options,
                                                 const std::filesystem::path& station_directory,
                                                 std::vector<std::string>& problems) {
  try {
    return read_options(options, station_directory, problems);
  } catch (const std::exception& e) {
    // Whatever goes wrong while reading them (memory, most likely) is told
    // as a problem with the options, not left to end the program.
    problems.push_back(std::string("cannot read the machine's options: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace host
