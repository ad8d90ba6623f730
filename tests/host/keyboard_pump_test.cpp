#include "host/keyboard_pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace k = pc::key;

class KeyboardPumpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  void type(const std::string& bytes) { ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::vector<pc::KeyCode> keys() {
    std::vector<pc::KeyCode> got;
    while (auto key = machine_.keyboard().pop()) got.push_back(*key);
    return got;
  }

  int fds_[2] = {-1, -1};
  pc::Machine machine_;
};

TEST_F(KeyboardPumpTest, DecodedKeysGoIntoTheKeyboardBuffer) {
  host::KeyboardPump pump(fds_[0], machine_);
  EXPECT_FALSE(pump.pump(0));  // nothing there: no activity, no blocking
  type("a\x1b[A\r\x1b");
  EXPECT_TRUE(pump.pump(pc::kMillisecond));
  EXPECT_EQ(keys(), (std::vector<pc::KeyCode>{'a', k::Up, k::Enter}));
  EXPECT_TRUE(pump.pump(30 * pc::kMillisecond));  // the lone ESC has waited long enough
  EXPECT_EQ(keys(), std::vector<pc::KeyCode>{k::Esc});
}

TEST_F(KeyboardPumpTest, AFullBufferDropsKeys) {
  host::KeyboardPump pump(fds_[0], machine_);
  type(std::string(20, 'x'));
  pump.pump(0);
  EXPECT_EQ(machine_.keyboard().size(), pc::KeyboardBuffer::kCapacity);
}

TEST_F(KeyboardPumpTest, EndOfInputStopsReading) {
  host::KeyboardPump pump(fds_[0], machine_);
  close(fds_[1]);
  fds_[1] = -1;
  pump.pump(0);
  EXPECT_TRUE(pump.at_end());
  EXPECT_TRUE(pump.fds().empty());
}

}  // namespace
