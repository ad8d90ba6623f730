// The procedures are built by the protocol work; until then they return at
// once.
#include "protocol/protocol.h"

namespace protocol {

void Protocol::WAIT() {}
void Protocol::SENDFIL() {}
void Protocol::XMITFILE() {}
void Protocol::RCVDATA() {}
std::uint8_t Protocol::ISFILE() { return 0; }  // no file looked at

}  // namespace protocol
