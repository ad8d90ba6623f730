#include "scenario/spool.h"

#include <fstream>
#include <system_error>

#include "scenario/scenario.h"

namespace scenario {
namespace {

// Enough to append a few hundred trace items at a time.
constexpr std::size_t kPending = 16 * 1024;

}  // namespace

Spool::Spool(std::filesystem::path file) : file_(std::move(file)) {}

Spool::~Spool() {
  std::error_code ec;
  if (on_disk_) std::filesystem::remove(file_, ec);
}

void Spool::add(const Json& item) {
  pending_ += item.dump();
  pending_ += '\n';
  ++count_;
  if (pending_.size() >= kPending) flush();
}

// Opened for each append, not held open: a thousand stations' spools would
// otherwise hold two thousand files open at once.
void Spool::flush() {
  std::ofstream out(file_, std::ios::binary | (on_disk_ ? std::ios::app : std::ios::trunc));
  out << pending_;
  if (!out.flush()) throw ScenarioError(file_.string() + ": cannot be written");
  on_disk_ = true;
  pending_.clear();
}

void Spool::each(const std::function<void(const Json&)>& visit) const {
  std::string line;
  if (on_disk_) {
    std::ifstream in(file_, std::ios::binary);
    while (std::getline(in, line)) visit(Json::parse(line));
  }
  for (std::size_t at = 0; at < pending_.size();) {
    const std::size_t end = pending_.find('\n', at);
    visit(Json::parse(pending_.substr(at, end - at)));
    at = end + 1;
  }
}

}  // namespace scenario
