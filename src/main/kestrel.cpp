// kestrel: the station, in the current directory or the one --dir names;
// and the commands that script its queue from the shell.
//
//   kestrel [--dir DIR] [--ready] [--headless] [--machine FILE] [--com1 SPEC .. --com4 SPEC]
//           [--listen HOST:PORT] [--phonebook FILE] [--help] [--version]
//   kestrel queue add FILE --to DESTINATION [--at "YYYY-MM-DD HH:MM"] [--dir DIR]
//   kestrel queue list [--json] [--dir DIR]
//   kestrel dest list [--json] [--dir DIR]
//   kestrel status [--json] [--calls N] [--dir DIR]
//   kestrel attach [--dir DIR]
//
// The options and the machine file (host/config/machine_file.h) describe the
// machine's serial ports; with none, COM1 carries an emulated modem. The
// station's directory holds its data files; a lock on KESTREL.LCK there,
// taken before anything else is opened and held until the process ends, keeps
// a second station from sharing them (the queue and dest commands take no
// lock: they share the files with a running station, app/queue_commands.h).
// Each call the station makes or answers goes into KESTREL.LOG there
// (app/call_log.h), and what it is doing into KESTREL.STS (app/status_file.h),
// which `kestrel status` reads (app/status_command.h). The machine file, the phone books, the call log and the
// lock are the station's own files as much as its data files are: no file
// received from a caller may land on them (runtime/own_files.h).
//
// --ready enters the ready state at start-up as an operator would, by the
// keys of the main menu ("Standby for Function") and the Function Menu ("Go
// to Ready State"). --headless runs without a terminal (host/host.h): the
// screen is kept in memory, and the only keys are those typed in a `kestrel
// attach` (host/terminal/console.h, host/terminal/attach.h); a stop box, with
// nobody to answer it, writes its message to standard error and ends the
// program as Esc would. The terminal, if any, is given back however the
// program ends; SIGTERM, SIGHUP and SIGQUIT end it as Quit would, exit
// procedure included.
//
// Exit status: 0 when the program ended as asked (Quit, Ctrl-Esc, Esc in the
// Ctrl-Break box, a termination signal) or a command was done; 1 when it
// could not go on (Esc in a stop box that reported a failure, such as a data
// file it cannot open, or any stop box in headless mode), could not start (no
// terminal, the station's lock taken) or a command was refused; 2 for bad
// options or a bad machine file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/call_log.h"
#include "app/queue_commands.h"
#include "app/setup_commands.h"
#include "app/station.h"
#include "app/status_command.h"
#include "app/status_file.h"
#include "data/observers.h"
#include "host/config/machine_file.h"
#include "host/host.h"
#include "host/lines/serial_equipment.h"
#include "host/terminal/attach.h"
#include "host/terminal/console.h"
#include "main/machine_options.h"
#include "pc/calendar.h"
#include "pc/machine.h"

namespace {

constexpr const char* kLockName = app::kLockFileName;
constexpr const char* kUsage =
    "usage: kestrel [--dir DIR] [--ready] [--headless] [--machine FILE] [--com1 SPEC .. --com4 SPEC]\n"
    "               [--listen HOST:PORT] [--phonebook FILE]\n"
    "       kestrel queue add FILE --to DESTINATION [--at \"YYYY-MM-DD HH:MM\"]\n"
    "       kestrel queue list [--json] | remove RECORD | retry RECORD\n"
    "       kestrel dest list [--json] | add FIELD=VALUE... | set ID FIELD=VALUE... | remove ID\n"
    "       kestrel settings show [--json] | set FIELD=VALUE...\n"
    "       kestrel apply STATION.toml [--dry-run]\n"
    "       kestrel init\n"
    "       kestrel status [--json] [--calls N]\n"
    "       kestrel attach\n"
    "  Runs the station in the current directory (--help tells more).\n";

// An exclusive lock on the station directory's lock file for the life of the
// process (the descriptor is never closed: the lock goes with the process).
// Returns an empty string when taken, else why not.
std::string lock_station(const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / kLockName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
  // `kestrel status` takes a shared lock for an instant to see whether a
  // station runs: a start that meets it tries again for half a second.
  int e = 0;
  for (int tries = 50; tries > 0; --tries) {
    e = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (e != EWOULDBLOCK) break;
    ::usleep(10'000);
  }
  if (e != 0) {
    ::close(fd);
    if (e == EWOULDBLOCK) return "a station is already running in " + directory.string();
    return "cannot lock " + file.string() + ": " + std::strerror(e);
  }
  return {};
}

// The serial equipment's pumps on the host's clockwork for as long as both live.
class AttachedPumps {
 public:
  AttachedPumps(host::WallClockwork& clockwork, const host::SerialEquipment& equipment)
      : clockwork_(clockwork), pumps_(equipment.pumps()) {
    for (host::Pump* p : pumps_) clockwork_.add_pump(p);
  }
  ~AttachedPumps() {
    for (host::Pump* p : pumps_) clockwork_.remove_pump(p);
  }
  AttachedPumps(const AttachedPumps&) = delete;
  AttachedPumps& operator=(const AttachedPumps&) = delete;

 private:
  host::WallClockwork& clockwork_;
  std::vector<host::Pump*> pumps_;
};

// A headless station's console (host/terminal/console.h) on the host's
// clockwork for as long as both live: polled with the pumps, sent the screen
// at each draw.
class AttachedConsole {
 public:
  AttachedConsole(host::WallClockwork& clockwork, host::ConsoleServer& console)
      : clockwork_(clockwork), console_(console) {
    clockwork_.add_pump(&console_);
    clockwork_.set_draw([this] { console_.draw(); });
  }
  ~AttachedConsole() {
    clockwork_.set_draw(nullptr);
    clockwork_.remove_pump(&console_);
  }
  AttachedConsole(const AttachedConsole&) = delete;
  AttachedConsole& operator=(const AttachedConsole&) = delete;

 private:
  host::WallClockwork& clockwork_;
  host::ConsoleServer& console_;
};

// Where the help file is looked for after the station's directory: beside
// the program and its parent folder (a build tree), and the installed share
// folder (bin/../share/kestrel).
runtime::RuntimeOptions install_layout() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path bin = exe.parent_path();
  return {.install_directories = {bin, bin.parent_path(), (bin / KESTREL_DATA_FROM_BIN).lexically_normal()}};
}

void report(const std::vector<std::string>& problems) {
  for (const std::string& p : problems) std::fprintf(stderr, "kestrel: %s\n", p.c_str());
}

// A modem told to listen on port 0 takes any free port: which one is told on
// standard error (before a terminal is taken), so that whoever started the
// station can call it there.
void report_chosen_ports(const host::MachineConfig& config, const host::SerialEquipment& equipment) {
  for (std::size_t i = 0; i < config.ports.size(); ++i) {
    const std::optional<host::HostPort>& listen = config.ports[i].listen;
    if (!listen || listen->port != 0) continue;
    host::HostPort bound = *listen;
    bound.port = equipment.listening_port(static_cast<int>(i));
    std::fprintf(stderr, "kestrel: COM%zu: listening on %s\n", i + 1, bound.text().c_str());
  }
}

// The keys an operator types to put the station in its ready state: Enter on
// the main menu's first item ("Standby for Function"), then "Go to Ready
// State" in the Function Menu.
constexpr pc::KeyCode kReadyKeys[] = {pc::key::Enter, 'g', pc::key::Enter};

struct RunOptions {
  bool ready = false;
  bool headless = false;
};

// The station on `host`: the process's exit status.
// Every call goes into the call log (app/call_log.h) in the station's directory.
// `own_files`: the files the host keeps for the station (machine_files),
// which no file received from a caller may replace; the call log and the
// lock are added here.
int run_station(pc::Machine& machine, host::Host& host, const host::SerialEquipment& equipment,
                const std::filesystem::path& directory, std::vector<std::filesystem::path> own_files,
                const RunOptions& run) {
  AttachedPumps pumps(host.clockwork(), equipment);
  if (run.ready)
    for (pc::KeyCode k : kReadyKeys) machine.keyboard().push(k);
  runtime::RuntimeOptions options = install_layout();
  options.own_files = std::move(own_files);
  options.own_files.push_back(directory / app::CallLog::kFileName);
  options.own_files.push_back(directory / kLockName);
  options.own_files.push_back(directory / app::StatusFile::kFileName);
  options.own_files.push_back(directory / app::StatusFile::kNewFileName);
  if (run.headless)
    options.unattended_stop = [](std::string_view message) {
      std::fprintf(stderr, "kestrel: %.*s\n", static_cast<int>(message.size()), message.data());
      // The settings are read when the modem is initialised: a station that
      // was never set up stops here, and nobody is there to see the form.
      if (message.starts_with("SETTINGS "))
        std::fputs("kestrel: the station has no usable settings: set it up in a terminal first (kestrel,\n"
                   "  \"Set Parameters\", \"Standard Settings\", and its destinations under \"Call Back Numbers\")\n",
                   stderr);
    };
  auto outcome = runtime::ProgramOutcome::Ended;
  const int status = host.run([&outcome, &options, &directory](pc::Machine& m) {
    app::StatusFile status_file(directory);
    app::Station station(m.peripherals(), m, std::move(options));
    app::CallLog call_log(directory);
    data::Observers observers;
    observers.add(call_log);
    observers.add(status_file);
    station.state().set_observer(observers);
    outcome = station.run();
  });
  return outcome == runtime::ProgramOutcome::CouldNotGoOn ? 1 : status;
}

// Nobody watches a headless station, and what it waits for (a call, a byte,
// a signal) wakes it through a descriptor or is a due event of the machine:
// its idle sleeps can be ten times longer than a terminal's, which keeps an
// idle station's CPU well under 1 % of a core.
host::WallClockworkOptions headless_clockwork() {
  host::WallClockworkOptions options;
  options.sleep_spell = 50 * pc::kMillisecond;
  return options;
}

int station_main(const std::filesystem::path& directory, const host::MachineOptions& machine_options,
                 const RunOptions& run) {
  if (const std::string refused = lock_station(directory); !refused.empty()) {
    std::fprintf(stderr, "kestrel: %s\n", refused.c_str());
    return 1;
  }
  std::vector<std::string> problems;
  const auto config = host::read_machine_config(machine_options, directory, problems);
  if (!config) {
    report(problems);
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<std::filesystem::path> own_files = host::machine_files(machine_options, *config, directory);
  try {
    pc::Machine machine(directory);
    // A real station's random choices come from the host's entropy: two
    // stations started together must not choose alike.
    std::random_device entropy;
    machine.set_seed((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
    host::Host host(machine, {.terminal = !run.headless,
                              .clockwork = run.headless ? headless_clockwork() : host::WallClockworkOptions{}});
    // Bad phone book lines are skipped; they are told before the terminal
    // is taken.
    host::SerialEquipment equipment(machine, *config, problems);
    report(problems);
    report_chosen_ports(*config, equipment);
    std::optional<host::ConsoleServer> console;
    std::optional<AttachedConsole> attached;
    if (run.headless) {
      const std::filesystem::path socket = directory / host::kConsoleSocketName;
      own_files.push_back(socket);
      // A station nobody can attach to still runs, as it did before attach was there.
      try {
        console.emplace(socket, machine.video(), machine.keyboard());
      } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "kestrel: %s; kestrel attach will not reach this station\n", e.what());
      }
      if (console) attached.emplace(host.clockwork(), *console);
    }
    return run_station(machine, host, equipment, directory, std::move(own_files), run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    return 1;
  }
}

// Now on the host's local calendar, as the station's clock counts it, to the minute.
app::StationMoment local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  return {pc::day_number({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday}),
          pc::time_of_day({local.tm_hour, local.tm_min, 0, 0})};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the station in the current directory (or --dir). The options and the machine file\n"
               "(kestrel.machine) describe the machine's serial ports; with none, COM1 carries an\n"
               "emulated modem. The queue and dest commands work on a station's data files, also\n"
               "while it runs.",
               "kestrel"};
  // Options of the program are taken after a command's name too.
  app.fallthrough();
  app.require_subcommand(0, 1);
  host::MachineOptions machine_options;
  command_line::add_machine_options(app, machine_options);
  std::optional<std::string> dir;
  RunOptions run;
  app.add_option("--dir", dir, "the station's directory (default: the current one)")->type_name("DIR");
  app.add_flag("--ready", run.ready, "enter the ready state at start-up, as an operator would");
  app.add_flag("--headless", run.headless,
               "run without a terminal (kestrel attach shows it); SIGTERM ends it, a stop box ends it with status 1");
  app.set_version_flag("--version", "kestrel " KESTREL_VERSION);

  bool json = false;
  app::QueueAddRequest request;
  CLI::App* queue = app.add_subcommand("queue", "the station's send queue (LIST.DAT)");
  queue->require_subcommand(1);
  CLI::App* queue_add = queue->add_subcommand("add", "queue FILE for DESTINATION, due now or --at");
  queue_add->add_option("FILE", request.file, "the file, as the station opens it (relative: from its directory)")
      ->required();
  queue_add->add_option("--to", request.destination, "the destination's name, or its ID")
      ->required()
      ->type_name("DESTINATION");
  queue_add->add_option("--at", request.at, "when it is due (default: now)")->type_name("\"YYYY-MM-DD HH:MM\"");
  CLI::App* queue_list = queue->add_subcommand("list", "the queue in key order (date, time, destination)");
  queue_list->add_flag("--json", json, "as JSON");
  std::string record;
  CLI::App* queue_remove = queue->add_subcommand("remove", "remove the entry RECORD (its number in queue list)");
  queue_remove->add_option("RECORD", record, "the entry's record number")->required();
  CLI::App* queue_retry = queue->add_subcommand(
      "retry", "send the entry RECORD again: status O, its destination's error count 0");
  queue_retry->add_option("RECORD", record, "the entry's record number")->required();

  std::vector<std::string> assignments;
  std::string id;
  CLI::App* dest = app.add_subcommand("dest", "the station's destinations (DEST.DAT)");
  dest->require_subcommand(1);
  CLI::App* dest_list = dest->add_subcommand("list", "the destinations in name order");
  dest_list->add_flag("--json", json, "as JSON");
  CLI::App* dest_add = dest->add_subcommand("add", "add a destination: DESTINATION=NAME PHONE=... [ID=N] ...");
  dest_add->add_option("FIELD=VALUE", assignments, "DESTINATION, ID, PHONE, BAUD, ERR_CNT, RETRY")->required();
  CLI::App* dest_set = dest->add_subcommand("set", "change fields of the destination ID");
  dest_set->add_option("ID", id, "the destination's ID")->required();
  dest_set->add_option("FIELD=VALUE", assignments, "DESTINATION, PHONE, BAUD, ERR_CNT, RETRY")->required();
  CLI::App* dest_remove = dest->add_subcommand("remove", "remove the destination ID");
  dest_remove->add_option("ID", id, "the destination's ID")->required();

  CLI::App* settings = app.add_subcommand("settings", "the station's settings (SETTINGS.DAT)");
  settings->require_subcommand(1);
  CLI::App* settings_show = settings->add_subcommand("show", "the settings, as a station file's [settings] table");
  settings_show->add_flag("--json", json, "as JSON");
  CLI::App* settings_set = settings->add_subcommand("set", "change settings: BAUD=2400 CALLBACK=Y ...");
  settings_set->add_option("FIELD=VALUE", assignments,
                           "PORT, BAUD, DIALPREFIX, CALLBACK, INITSTRING, RECVDIR, STATION_ID, SEND_SIZE")
      ->required();

  std::string station_file;
  bool dry_run = false;
  CLI::App* apply = app.add_subcommand(
      "apply", "make the settings and destinations what STATION.toml says ([settings], [[dest]])");
  apply->add_option("STATION.toml", station_file, "the station file")->required();
  apply->add_flag("--dry-run", dry_run, "print what would change, change nothing");

  CLI::App* init = app.add_subcommand("init", "make the empty data files of a new station (and its directory)");

  std::size_t calls = 5;
  CLI::App* status = app.add_subcommand(
      "status", "whether a station runs here, what it is doing and since when, its queue, its last calls");
  status->add_flag("--json", json, "as one JSON object");
  status->add_option("--calls", calls, "how many of the last calls to show (default 5)")->type_name("N");
  CLI::App* attach = app.add_subcommand(
      "attach", "show a headless station's screen here and type to it; Ctrl-] detaches, the station runs on");

  // The station's directory is an option of the program, taken after a
  // command's name too; each command's help says so.
  for (CLI::App* command : {queue_add, queue_list, queue_remove, queue_retry, dest_list, dest_add, dest_set,
                            dest_remove, settings_show, settings_set, apply, init, status, attach})
    command->footer("--dir DIR: the station's directory (default: the current one)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "kestrel: %s\n", e.what());
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::error_code ec;
  const std::filesystem::path directory =
      dir ? std::filesystem::absolute(*dir, ec) : std::filesystem::current_path(ec);
  if (ec) {
    std::fprintf(stderr, "kestrel: no station directory: %s\n", ec.message().c_str());
    return 1;
  }
  const auto format = json ? app::ListFormat::kJson : app::ListFormat::kText;
  if (queue_add->parsed()) return app::queue_add(directory, request, local_now(), std::cout, std::cerr);
  if (queue_list->parsed()) return app::queue_list(directory, format, std::cout, std::cerr);
  if (queue_remove->parsed()) return app::queue_remove(directory, record, std::cout, std::cerr);
  if (queue_retry->parsed()) return app::queue_retry(directory, record, std::cout, std::cerr);
  if (dest_list->parsed()) return app::dest_list(directory, format, std::cout, std::cerr);
  if (dest_add->parsed()) return app::dest_add(directory, assignments, std::cout, std::cerr);
  if (dest_set->parsed()) return app::dest_set(directory, id, assignments, std::cout, std::cerr);
  if (dest_remove->parsed()) return app::dest_remove(directory, id, std::cout, std::cerr);
  if (settings_show->parsed()) return app::settings_show(directory, format, std::cout, std::cerr);
  if (settings_set->parsed()) return app::settings_set(directory, assignments, std::cout, std::cerr);
  if (apply->parsed()) return app::apply(directory, station_file, dry_run, std::cout, std::cerr);
  if (init->parsed()) return app::init(directory, std::cout, std::cerr);
  if (status->parsed()) return app::status(directory, format, calls, std::cout, std::cerr);
  if (attach->parsed()) return host::attach_console(directory / host::kConsoleSocketName);
  if (dir && !std::filesystem::is_directory(directory)) {
    std::fprintf(stderr, "kestrel: %s is not a directory\n", directory.c_str());
    return 1;
  }
  return station_main(directory, machine_options, run);
}
