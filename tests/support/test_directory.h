#pragma once
// A fresh, empty directory for the running test, under the system's temporary
// directory: named after this process and the test (a parameterised test's
// '/' made '_'), so that tests run at once never share one. The test removes
// it when done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

inline std::filesystem::path fresh_test_directory(std::string_view prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (c == '/') c = '_';
  auto dir = std::filesystem::temp_directory_path() /
             ("kestrel-" + std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The same, named short ("kq-PID-N" for prefix "kq"), for tests whose paths
// must stay short: a file name the station checks against its 64-character
// limit, a socket path within its 108.
inline std::filesystem::path short_test_directory(std::string_view prefix) {
  static int next = 0;
  auto dir = std::filesystem::temp_directory_path() /
             (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace test_support
