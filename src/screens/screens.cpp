// The screens are built by the screens work; until then they return at once.
#include "screens/screens.h"

namespace screens {

void Screens::LSTTBL() {}
void Screens::LSTFRM() {}
void Screens::DSTTBL() {}
void Screens::DSTFRM() {}
void Screens::CLEARDEST() {}
void Screens::STDTBL() {}
void Screens::STDFRM() {}

}  // namespace screens
