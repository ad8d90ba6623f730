#include "data/program_state.h"

namespace data {

ProgramState::ProgramState(runtime::Runtime& runtime, comm::Bus& bus)
    : rt(runtime),
      LIST(kListFile, LIS, runtime.error(), runtime.directory()),
      DEST(kDestFile, DES, runtime.error(), runtime.directory()),
      SETTINGS(kSettingsFile, SET, runtime.error(), runtime.directory()),
      COMM(bus),
      TOSEND(runtime.error()) {
  // The data files, and what the storage keeps beside them, are the
  // station's own: no file received from a caller may land on them.
  for (const runtime::FileDefinition* file : {&kListFile, &kDestFile, &kSettingsFile})
    runtime.own_files().add(file->file_name, runtime::kKeptBeside);
  LIST.clear();
  DEST.clear();
  SETTINGS.clear();
  COM_BUFFER.fill(' ');
  FORM_MESSAGE.blank();
}

}  // namespace data
