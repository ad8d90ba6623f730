#include "sim/exchange.h"

#include <algorithm>
#include <tuple>

namespace sim {

using modem::LineEvent;

// What a modem did, waiting for the next barrier.
struct Exchange::Message {
  enum class Kind { OffHook, OnHook, Dial, Answer, Data } kind;
  pc::Time at;
  std::string number;
  std::uint32_t speed = 0;
  std::uint8_t byte = 0;
};

struct Exchange::Call {
  Line* caller = nullptr;
  Line* callee = nullptr;
  FaultSource* faults = nullptr;
  std::uint32_t caller_speed = 0;
  bool connected = false;
  pc::Time cut_at = pc::kNever;
  bool over = false;
  std::size_t record = 0;  // its entry in the call log
};

// One subscriber's line. The modem's side (the TelephoneLine calls) runs in
// its machine's fiber, on the world's thread, during that machine's quantum;
// the exchange's side only at barriers, with every machine parked.
class Exchange::Line final : public modem::TelephoneLine {
 public:
  Line(std::string number, pc::Machine& machine) : number_(std::move(number)), machine_(machine) {}

  void off_hook(pc::Time now) override { post({Message::Kind::OffHook, now, {}}); }
  void on_hook(pc::Time now) override { post({Message::Kind::OnHook, now, {}}); }
  void dial(pc::Time now, const std::string& number, std::uint32_t speed) override {
    post({Message::Kind::Dial, now, number, speed});
  }
  void answer(pc::Time now, std::uint32_t speed) override { post({Message::Kind::Answer, now, {}, speed}); }
  void send(pc::Time now, std::uint8_t byte) override { post({Message::Kind::Data, now, {}, 0, byte}); }

  pc::Time next_event() const override { return inbox_.empty() ? pc::kNever : inbox_.front().at; }
  std::optional<LineEvent> take(pc::Time now) override {
    if (inbox_.empty() || inbox_.front().at > now) return std::nullopt;
    LineEvent ev = inbox_.front();
    inbox_.pop_front();
    return ev;
  }

  // --- The exchange's side ---------------------------------------------------
  const std::string& number() const { return number_; }
  std::vector<Message>& outbox() { return outbox_; }

  // Events keep their order: none is due before the one ahead of it.
  void deliver(LineEvent ev) {
    if (!inbox_.empty()) ev.at = std::max(ev.at, inbox_.back().at);
    inbox_.push_back(ev);
    woken_ = true;
  }
  void wake_machine() {
    if (woken_) machine_.reschedule();
    woken_ = false;
  }

  bool off_hook_ = false;
  Call* call_ = nullptr;
  // The log entry of a call this line placed to nobody, until it hangs up.
  std::optional<std::size_t> unreached_;
  std::unique_ptr<FaultSource> faults_;  // the line's own, if it has any

 private:
  void post(Message m) { outbox_.push_back(std::move(m)); }

  std::string number_;
  pc::Machine& machine_;
  std::vector<Message> outbox_;
  std::deque<LineEvent> inbox_;
  bool woken_ = false;
};

Exchange::Exchange(World& world) : quantum_(world.options().quantum) {
  world.on_barrier([this](pc::Time now) { on_barrier(now); });
}

Exchange::~Exchange() = default;

modem::TelephoneLine& Exchange::add_line(const std::string& number, pc::Machine& machine) {
  lines_.push_back(std::make_unique<Line>(number, machine));
  return *lines_.back();
}

void Exchange::set_faults(const LineFaults& faults) { all_ = FaultSource{faults}; }

void Exchange::set_faults(const std::string& number, const LineFaults& faults) {
  Line* l = find(number);
  if (!l) return;
  // In place: a call under way keeps pointing at the line's source.
  if (l->faults_)
    *l->faults_ = FaultSource{faults};
  else
    l->faults_ = std::make_unique<FaultSource>(FaultSource{faults});
}

Exchange::FaultSource& Exchange::faults_between(Line& caller, Line& callee) {
  if (callee.faults_) return *callee.faults_;
  if (caller.faults_) return *caller.faults_;
  return all_;
}

Exchange::Line* Exchange::find(const std::string& number) {
  for (auto& l : lines_)
    if (l->number() == number) return l.get();
  return nullptr;
}

void Exchange::on_barrier(pc::Time now) {
  struct Item {
    pc::Time at;
    std::size_t line;
    std::size_t index;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < lines_.size(); ++i)
    for (std::size_t j = 0; j < lines_[i]->outbox().size(); ++j)
      items.push_back({lines_[i]->outbox()[j].at, i, j});
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return std::tie(a.at, a.line, a.index) < std::tie(b.at, b.line, b.index); });
  for (const Item& it : items) {
    Line& from = *lines_[it.line];
    const Message& m = from.outbox()[it.index];
    // A cut falls at its moment, between the bytes before and after it.
    if (from.call_ && from.call_->connected && from.call_->cut_at <= m.at) {
      ++counters_.cut;
      end_call(*from.call_, from.call_->cut_at, nullptr);
    }
    handle(from, m);
  }
  for (auto& c : calls_)
    if (!c->over && c->connected && c->cut_at <= now) {
      ++counters_.cut;
      end_call(*c, c->cut_at, nullptr);
    }
  for (auto& l : lines_) l->outbox().clear();
  std::erase_if(calls_, [](const std::unique_ptr<Call>& c) { return c->over; });
  for (auto& l : lines_) l->wake_machine();
}

void Exchange::handle(Line& from, const Message& m) {
  const pc::Time arrive = m.at + delay(from.faults_ ? *from.faults_ : all_);
  switch (m.kind) {
    case Message::Kind::OffHook:
      from.off_hook_ = true;
      break;
    case Message::Kind::OnHook:
      from.off_hook_ = false;
      if (from.call_) end_call(*from.call_, m.at, &from);
      end_unreached(from, m.at);
      break;
    case Message::Kind::Dial: {
      from.off_hook_ = true;
      if (from.call_) end_call(*from.call_, m.at, &from);
      end_unreached(from, m.at);
      const std::size_t record = call_log_.size();
      call_log_.push_back({.caller = from.number(), .dialled = m.number, .start = m.at});
      Line* to = find(m.number);
      if (!to) {  // nobody answers: the caller's S7 runs out
        from.unreached_ = record;
        break;
      }
      if (to == &from || to->off_hook_ || to->call_) {
        from.deliver({LineEvent::Kind::Busy, arrive});
        call_log_[record].end = m.at;
        break;
      }
      call_log_[record].reached = true;
      auto call = std::make_unique<Call>();
      call->record = record;
      call->caller = &from;
      call->callee = to;
      call->faults = &faults_between(from, *to);
      call->caller_speed = m.speed;
      to->deliver({LineEvent::Kind::Incoming, m.at + delay(*call->faults)});
      from.call_ = to->call_ = call.get();
      calls_.push_back(std::move(call));
      break;
    }
    case Message::Kind::Answer: {
      from.off_hook_ = true;
      Call* call = from.call_;
      if (!call || call->connected || call->callee != &from) break;
      const std::uint32_t speed = std::min(call->caller_speed, m.speed);
      const LineFaults& f = call->faults->faults;
      call->connected = true;
      call_log_[call->record].connect = m.at;
      call->cut_at = f.cut_after == pc::kNever ? pc::kNever : m.at + f.cut_after;
      ++counters_.calls;
      const pc::Time connect = m.at + delay(*call->faults);
      call->caller->deliver({LineEvent::Kind::Connected, connect, speed});
      call->callee->deliver({LineEvent::Kind::Connected, connect, speed});
      break;
    }
    case Message::Kind::Data:
      if (from.call_ && from.call_->connected) carry(*from.call_, from, m.at, m.byte);
      break;
  }
}

void Exchange::carry(Call& call, Line& from, pc::Time at, std::uint8_t byte) {
  const bool from_caller = call.caller == &from;
  Line& to = from_caller ? *call.callee : *call.caller;
  CallRecord& record = call_log_[call.record];
  std::uint64_t& received = from_caller ? record.callee_received : record.caller_received;
  ++(from_caller ? record.caller_sent : record.callee_sent);
  FaultSource& source = *call.faults;
  const LineFaults& f = source.faults;
  ++counters_.bytes;
  const pc::Time arrive = at + delay(source);
  if (f.drop > 0 && source.chance() < f.drop) {
    ++counters_.dropped;
    ++record.dropped;
    return;
  }
  if (f.corrupt > 0 && source.chance() < f.corrupt) {
    ++counters_.corrupted;
    ++record.corrupted;
    byte = static_cast<std::uint8_t>(byte ^ (1u << (source.random() % 8)));
  }
  to.deliver({LineEvent::Kind::Data, arrive, 0, byte});
  ++received;
  if (f.duplicate > 0 && source.chance() < f.duplicate) {
    ++counters_.duplicated;
    ++record.duplicated;
    to.deliver({LineEvent::Kind::Data, arrive, 0, byte});
    ++received;
  }
}

// Ends a call; `by` is the line that hung up (nullptr: the exchange cut it).
// The far end learns of it one crossing later.
void Exchange::end_call(Call& call, pc::Time at, Line* by) {
  const pc::Time arrive = at + delay(*call.faults);
  for (Line* l : {call.caller, call.callee}) {
    l->call_ = nullptr;
    if (l == by) continue;
    if (call.connected)
      l->deliver({LineEvent::Kind::HungUp, arrive});
    else if (l == call.callee)
      l->deliver({LineEvent::Kind::CallerGone, arrive});
  }
  call.over = true;
  call_log_[call.record].end = at;
  call_log_[call.record].cut = by == nullptr;
}

void Exchange::end_unreached(Line& caller, pc::Time at) {
  if (!caller.unreached_) return;
  call_log_[*caller.unreached_].end = at;
  caller.unreached_.reset();
}

}  // namespace sim
