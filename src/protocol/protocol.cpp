// The procedures are built by the protocol work; until then they return at
// once.
#include "protocol/protocol.h"

namespace protocol {

void Protocol::WAIT() {}
void Protocol::SENDFIL() {}
void Protocol::XMITFILE() {}
void Protocol::RCVDATA() {}

}  // namespace protocol
