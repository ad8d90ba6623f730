#pragma once
// The items of one of a report's lists that grow with virtual time (a
// station's trace, its modem dialogue, its snapshots), kept on disk as they
// come instead of in memory, so that a station costs the same memory however
// long the run: each item is one line of compact JSON in the spool's file,
// the newest few thousand bytes of them in memory until there are enough to
// append.
//
//   Spool trace(spool_dir / "A.trace");
//   trace.add(Json::array({1.5, "I", "OK"}));
//   trace.each([&](const Json& item) { ... });  // in the order added
//
// The file is made at the first append and removed with the spool.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace scenario {

class Spool {
 public:
  using Json = nlohmann::ordered_json;

  explicit Spool(std::filesystem::path file);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // ScenarioError when the file cannot be written.
  void add(const Json& item);
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Every item so far, in order, one at a time.
  void each(const std::function<void(const Json&)>& visit) const;

 private:
  void flush();

  std::filesystem::path file_;
  std::string pending_;  // items not yet appended to the file, a line each
  std::size_t count_ = 0;
  bool on_disk_ = false;
};

}  // namespace scenario
