#include "data/program_state.h"

namespace data {

ProgramState::ProgramState(runtime::Runtime& runtime, comm::Bus& bus)
    : rt(runtime),
      LIST(kListFile, LIS, runtime.error(), runtime.directory()),
      DEST(kDestFile, DES, runtime.error(), runtime.directory()),
      SETTINGS(kSettingsFile, SET, runtime.error(), runtime.directory()),
      COMM(bus),
      TOSEND(runtime.error()) {
  LIST.clear();
  DEST.clear();
  SETTINGS.clear();
  COM_BUFFER.fill(' ');
  FORM_MESSAGE.blank();
}

}  // namespace data
