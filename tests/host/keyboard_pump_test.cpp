/*
 * Checks a KeyboardPump from its input descriptor to the machine's keyboard buffer, with a pipe in
 * place of the terminal. A test writes bytes with type, calls pump with a time of its choosing and
 * empties the buffer with keys. Whatever finds no room in the buffer is counted by waiting.
 */
#include "host/terminal/keyboard_pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "pc/machine.h"

namespace {

namespace k = pc::key;

class KeyboardPumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    // A test that closes the write end itself sets it to -1, so that it is not closed twice.
    if (fds_[1] >= 0) close(fds_[1]);
  }
  // Writer and reader share one thread, so a write larger than the pipe's free space would block
  // for good; keep chunks small.
  void type(const std::string& bytes) { ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Takes the keys out, so each call returns only what came since the last one and makes room for
  // waiting keys.
  std::vector<pc::KeyCode> keys() {
    std::vector<pc::KeyCode> got;
    while (auto key = machine_.keyboard().pop()) got.push_back(*key);
    return got;
  }

  int fds_[2] = {-1, -1};
  pc::Machine machine_;
};

TEST_F(KeyboardPumpTest, DecodedKeysGoIntoTheKeyboardBuffer) {
  host::KeyboardPump pump(fds_[0], machine_.keyboard());
  EXPECT_FALSE(pump.pump(0));  // nothing there: no activity, no blocking
  type("a\x1b[A\r\x1b");
  EXPECT_TRUE(pump.pump(pc::kMillisecond));
  EXPECT_EQ(keys(), (std::vector<pc::KeyCode>{'a', k::Up, k::Enter}));
  EXPECT_TRUE(pump.pump(30 * pc::kMillisecond));  // the lone ESC has waited long enough
  EXPECT_EQ(keys(), std::vector<pc::KeyCode>{k::Esc});
}

TEST_F(KeyboardPumpTest, KeysBeyondAFullBufferWaitUntilThereIsRoom) {
  host::KeyboardPump pump(fds_[0], machine_.keyboard());
  std::string paste;
  for (int i = 0; i < 40; ++i) paste.push_back(static_cast<char>('A' + i % 26));
  type(paste);
  pump.pump(0);
  EXPECT_EQ(machine_.keyboard().size(), pc::KeyboardBuffer::kCapacity);
  EXPECT_EQ(pump.waiting(), 40 - pc::KeyboardBuffer::kCapacity);
  std::string got;
  // Each round empties the buffer and lets the pump refill it. The limit of four ends the loop
  // even if keys stop coming.
  for (int round = 0; round < 4 && got.size() < paste.size(); ++round) {
    for (pc::KeyCode k : keys()) got.push_back(static_cast<char>(k));
    EXPECT_TRUE(pump.pump(pc::kMillisecond * (round + 1)) || pump.waiting() == 0);
  }
  for (pc::KeyCode k : keys()) got.push_back(static_cast<char>(k));
  EXPECT_EQ(got, paste);  // every key, in order
}

TEST_F(KeyboardPumpTest, AnEndlessPasteIsCutAtTheWaitingLimit) {
  host::KeyboardPump pump(fds_[0], machine_.keyboard());
  // The 100 extra keys must at least cover kCapacity, since that many go into the machine's buffer
  // before any have to wait.
  const std::size_t total = host::KeyboardPump::kMaxWaiting + 100;
  std::string chunk(1000, 'x');
  std::size_t written = 0;
  while (written < total) {
    const std::size_t n = std::min(chunk.size(), total - written);
    type(chunk.substr(0, n));
    written += n;
    // Pumping after each chunk drains the pipe before the next write.
    pump.pump(0);
  }
  EXPECT_EQ(machine_.keyboard().size() + pump.waiting(),
            pc::KeyboardBuffer::kCapacity + host::KeyboardPump::kMaxWaiting);
}

TEST_F(KeyboardPumpTest, KeysTypedWhileTheScreenIsNotShownAreDropped) {
  host::KeyboardPump pump(fds_[0], machine_.keyboard());
  bool shown = true;
  pump.set_screen_shown([&] { return shown; });
  std::string paste(pc::KeyboardBuffer::kCapacity + 2, 'p');  // two of them wait on the host
  type(paste);
  pump.pump(0);
  // Makes room in the buffer, so that the two waiting keys are held back by the hidden screen and
  // not by a lack of space.
  keys();
  shown = false;
  type("\r\x1b[A");
  pump.pump(pc::kMillisecond);
  type("\x1b");  // a lone ESC that falls due while hidden
  pump.pump(2 * pc::kMillisecond);
  pump.pump(40 * pc::kMillisecond);
  EXPECT_EQ(keys(), std::vector<pc::KeyCode>{});
  EXPECT_EQ(pump.waiting(), 2u);  // typed while shown: they still count
  shown = true;
  type("a");
  pump.pump(50 * pc::kMillisecond);
  // The two held keys come before the new one, and nothing typed while hidden turns up late.
  EXPECT_EQ(keys(), (std::vector<pc::KeyCode>{'p', 'p', 'a'}));
}

TEST_F(KeyboardPumpTest, EndOfInputStopsReading) {
  host::KeyboardPump pump(fds_[0], machine_.keyboard());
  close(fds_[1]);
  fds_[1] = -1;
  pump.pump(0);
  EXPECT_TRUE(pump.at_end());
  // A pipe without a writer is always ready to read, so a caller polling it would wake at once,
  // again and again.
  EXPECT_TRUE(pump.fds().empty());
}

}  // namespace
