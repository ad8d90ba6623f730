#pragma once
// The run-time services' error code and error text, set by every keyed-file
// and byte-file operation (and the memory tables): code 0 and a blank text on
// success. Callers look at them after each operation; nothing is thrown.
#include <string>
#include <string_view>

namespace runtime {

namespace error {
constexpr int kNone = 0;
constexpr int kFileNotFound = 2;         // "FILE NOT FOUND"
constexpr int kAccessDenied = 5;         // "ACCESS DENIED"
constexpr int kRecordNotAvailable = 33;  // "RECORD NOT AVAILABLE"
constexpr int kRecordNotFound = 35;      // "RECORD NOT FOUND"
constexpr int kFileNotOpen = 37;         // "FILE NOT OPEN"
constexpr int kDuplicateKey = 40;        // "CREATES DUPLICATE KEY"
constexpr int kRebuildKeys = 46;         // "KEY FILE MUST BE REBUILT"
constexpr int kNotADataFile = 90;        // "NOT A DATA FILE"
constexpr int kDiskFull = 91;            // "DISK FULL"
constexpr int kFileDamaged = 92;         // "DATA FILE DAMAGED"
constexpr int kIsADirectory = 93;        // "IS A DIRECTORY"
constexpr int kLinkLoop = 94;            // "SYMBOLIC LINK LOOP"
constexpr int kJournalIsADirectory = 95; // "JOURNAL IS A DIRECTORY"
constexpr int kEngine = 99;              // the storage engine's own message

// The text of a code above; blank for kNone and for kEngine (whose text is
// the engine's message).
constexpr std::string_view text(int code) {
  switch (code) {
    case kFileNotFound: return "FILE NOT FOUND";
    case kAccessDenied: return "ACCESS DENIED";
    case kRecordNotAvailable: return "RECORD NOT AVAILABLE";
    case kRecordNotFound: return "RECORD NOT FOUND";
    case kFileNotOpen: return "FILE NOT OPEN";
    case kDuplicateKey: return "CREATES DUPLICATE KEY";
    case kRebuildKeys: return "KEY FILE MUST BE REBUILT";
    case kNotADataFile: return "NOT A DATA FILE";
    case kDiskFull: return "DISK FULL";
    case kFileDamaged: return "DATA FILE DAMAGED";
    case kIsADirectory: return "IS A DIRECTORY";
    case kLinkLoop: return "SYMBOLIC LINK LOOP";
    case kJournalIsADirectory: return "JOURNAL IS A DIRECTORY";
    default: return "";
  }
}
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
  void set(int code) { set(code, std::string(error::text(code))); }  // with the code's own text
  int code() const { return code_; }
  const std::string& text() const { return text_; }
  bool ok() const { return code_ == error::kNone; }

 private:
  int code_ = error::kNone;
  std::string text_;
};

}  // namespace runtime
