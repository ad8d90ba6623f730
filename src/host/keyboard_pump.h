#pragma once
// Terminal input into the machine's keyboard buffer: reads the raw bytes of
// the terminal's descriptor, decodes them, and pushes the keys (a full
// buffer drops a key, as the BIOS does).
#include "host/key_decoder.h"
#include "host/pump.h"
#include "pc/machine.h"

namespace host {

class KeyboardPump final : public Pump {
 public:
  // `fd` is read without blocking (it need not be in non-blocking mode).
  KeyboardPump(int fd, pc::Machine& machine, KeyDecoder decoder = KeyDecoder{});

  std::vector<int> fds() const override;
  bool pump(pc::Time now) override;
  // End of input (the terminal has gone): the descriptor is no longer read.
  bool at_end() const { return at_end_; }

 private:
  int fd_;
  pc::Machine& machine_;
  KeyDecoder decoder_;
  bool at_end_ = false;
};

}  // namespace host
