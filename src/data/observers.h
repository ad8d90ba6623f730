#pragma once
// Several listeners on one program (the call log and the status file of a
// station run from the shell): each event goes to each, in the order added.
// A new hook of data::Observer gets its line here too.
#include <vector>

#include "data/observer.h"

namespace data {

class Observers final : public Observer {
 public:
  // `listener` must outlive the program's run.
  void add(Observer& listener) { listeners_.push_back(&listener); }

  void trace(char code, std::string_view message) override {
    for (Observer* o : listeners_) o->trace(code, message);
  }
  void modem_text(std::string_view bytes) override {
    for (Observer* o : listeners_) o->modem_text(bytes);
  }
  void call_started(CallDirection direction, std::string_view number) override {
    for (Observer* o : listeners_) o->call_started(direction, number);
  }
  void call_connected(CallDirection direction, std::string_view number) override {
    for (Observer* o : listeners_) o->call_connected(direction, number);
  }
  void call_ended(CallDirection direction, std::string_view number, std::size_t bytes_sent,
                  std::size_t bytes_received) override {
    for (Observer* o : listeners_) o->call_ended(direction, number, bytes_sent, bytes_received);
  }
  void file_progress(CallDirection direction, std::string_view name, std::int64_t size,
                     std::int64_t done) override {
    for (Observer* o : listeners_) o->file_progress(direction, name, size, done);
  }
  void file_received(std::string_view path) override {
    for (Observer* o : listeners_) o->file_received(path);
  }
  void file_sent(std::string_view name) override {
    for (Observer* o : listeners_) o->file_sent(name);
  }
  void file_failed(CallDirection direction, std::string_view name, FileFailure why) override {
    for (Observer* o : listeners_) o->file_failed(direction, name, why);
  }
  void activity(Activity activity) override {
    for (Observer* o : listeners_) o->activity(activity);
  }
  void stop_box(std::string_view message) override {
    for (Observer* o : listeners_) o->stop_box(message);
  }
  void tone(int hz, int hundredths) override {
    for (Observer* o : listeners_) o->tone(hz, hundredths);
  }

 private:
  std::vector<Observer*> listeners_;
};

}  // namespace data
