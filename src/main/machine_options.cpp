/*
 * Registers each machine option with a callback that, during parsing, writes the option's text
 * unexamined into its field of the options.
 */
#include "main/machine_options.h"

#include <string>

namespace command_line {

void add_machine_options(CLI::App& app, host::MachineOptions& options) {
  // The callback runs after this helper has returned; its reference reaches the caller's field
  // itself, so it stays valid. An option not given leaves its field as it was.
  auto take = [&app](const std::string& name, const char* value, std::optional<std::string>& into,
                     const std::string& what) {
    app.add_option_function<std::string>(name, [&into](const std::string& v) { into = v; }, what)
        ->type_name(value)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  };
  take("--machine", "FILE", options.machine, "the machine file to read instead of kestrel.machine (it must exist)");
  // Ports count from 1, the array from 0: --com1 fills com[0].
  for (std::size_t i = 0; i < options.com.size(); ++i)
    take("--com" + std::to_string(i + 1), "SPEC", options.com[i],
         "what hangs on COM" + std::to_string(i + 1) +
             ", as in the machine file with \",\" or blanks between the words, or \"absent\"");
  take("--listen", "HOST:PORT", options.listen, "where the emulated modem on the lowest port with one takes calls");
  take("--phonebook", "FILE", options.phone_book, "the phone book that modem dials through");
}

}  // namespace command_line
