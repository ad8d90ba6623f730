#pragma once
// The run-time services' error code and error text, set by every keyed-file
// and byte-file operation (and the memory tables): code 0 and a blank text on
// success. Callers look at them after each operation; nothing is thrown.
#include <string>

namespace runtime {

namespace error {
constexpr int kNone = 0;
constexpr int kFileNotFound = 2;         // "FILE NOT FOUND"
constexpr int kAccessDenied = 5;         // "ACCESS DENIED"
constexpr int kRecordNotAvailable = 33;  // "RECORD NOT AVAILABLE"
constexpr int kRecordNotFound = 35;      // "RECORD NOT FOUND"
constexpr int kDuplicateKey = 40;        // "CREATES DUPLICATE KEY"
constexpr int kRebuildKeys = 46;         // "KEY FILE MUST BE REBUILT"
constexpr int kNotADataFile = 90;        // "NOT A DATA FILE"
constexpr int kDiskFull = 91;            // "DISK FULL"
constexpr int kEngine = 99;              // the storage engine's own message
}  // namespace error

class ErrorState {
 public:
  void clear() {
    code_ = error::kNone;
    text_.clear();
  }
  void set(int code, std::string text) {
    code_ = code;
    text_ = std::move(text);
  }
  int code() const { return code_; }
  const std::string& text() const { return text_; }
  bool ok() const { return code_ == error::kNone; }

 private:
  int code_ = error::kNone;
  std::string text_;
};

}  // namespace runtime
