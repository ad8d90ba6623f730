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
  std::uint32_t speed = 0;  // once connected
  pc::Time cut_at = pc::kNever;
  bool over = false;
  std::size_t record = 0;  // its entry in the call log
};

// One subscriber's line. The modem's side (the TelephoneLine calls) runs in
// its machine's fiber, on that machine's thread, during its quantum; the
// exchange's side only at barriers, on the world's thread, with every machine
// parked.
class Exchange::Line final : public modem::TelephoneLine {
 public:
  Line(Exchange& exchange, std::size_t index, std::string number, pc::Machine& machine)
      : exchange_(exchange), index_(index), number_(std::move(number)), machine_(machine) {}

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
  std::size_t index() const { return index_; }
  std::vector<Message>& outbox() { return outbox_; }
  Line* next_sent_ = nullptr;  // on the exchange's list of lines that sent

  // Events keep their order: none is due before the one ahead of it.
  void deliver(LineEvent ev) {
    if (!inbox_.empty()) ev.at = std::max(ev.at, inbox_.back().at);
    inbox_.push_back(ev);
    if (!woken_) exchange_.woken_.push_back(this);
    woken_ = true;
  }
  void wake_machine() {
    machine_.reschedule();
    woken_ = false;
  }

  bool off_hook_ = false;
  Call* call_ = nullptr;
  // The log entry of a call this line placed to nobody, until it hangs up.
  std::optional<std::size_t> unreached_;
  std::unique_ptr<FaultSource> faults_;  // the line's own, if it has any

 private:
  void post(Message m) {
    if (outbox_.empty()) exchange_.sent(*this);  // the first of this quantum
    outbox_.push_back(std::move(m));
  }

  Exchange& exchange_;
  std::size_t index_;
  std::string number_;
  pc::Machine& machine_;
  std::vector<Message> outbox_;
  std::deque<LineEvent> inbox_;
  bool woken_ = false;
};

Exchange::Exchange(World& world) {
  world.on_barrier([this](pc::Time now) { on_barrier(now); });
  world.add_lookahead([this] { return lookahead(); });
  world.add_next_act([this] { return next_cut(); });
}

pc::Time Exchange::next_cut() const {
  pc::Time next = pc::kNever;
  for (const auto& c : calls_)
    if (!c->over && c->connected) next = std::min(next, c->cut_at);
  return next;
}

pc::Time Exchange::lookahead() const {
  pc::Time least = least_signal_delay_;
  // A byte is stamped once it has left, a character time (ten bits, as the
  // modems count it) after its modem took it.
  for (const auto& c : calls_)
    if (c->connected)
      least = std::min(least, 10 * pc::kSecond / std::max<std::uint32_t>(c->speed, 1) + c->faults->faults.latency);
  return least;
}

Exchange::~Exchange() = default;

modem::TelephoneLine& Exchange::add_line(const std::string& number, pc::Machine& machine) {
  lines_.push_back(std::make_unique<Line>(*this, lines_.size(), number, machine));
  return *lines_.back();
}

// On the thread of the line's machine, while the others run: a lock-free
// push.
void Exchange::sent(Line& line) {
  Line* head = sent_.load(std::memory_order_relaxed);
  do {
    line.next_sent_ = head;
  } while (!sent_.compare_exchange_weak(head, &line, std::memory_order_release, std::memory_order_relaxed));
}

void Exchange::set_faults(const LineFaults& faults) {
  all_ = FaultSource{faults};
  least_signal_delay_ = least_signal_delay();
}

pc::Time Exchange::least_signal_delay() const {
  pc::Time least = signal_delay(all_);
  for (const auto& l : lines_)
    if (l->faults_) least = std::min(least, signal_delay(*l->faults_));
  return least;
}

void Exchange::set_faults(const std::string& number, const LineFaults& faults) {
  Line* l = find(number);
  if (!l) return;
  // In place: a call under way keeps pointing at the line's source.
  if (l->faults_)
    *l->faults_ = FaultSource{faults};
  else
    l->faults_ = std::make_unique<FaultSource>(FaultSource{faults});
  least_signal_delay_ = least_signal_delay();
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
  // Only the lines that sent: the barrier costs what crossed, not what
  // might have.
  std::vector<Item> items;
  std::vector<Line*> senders;
  for (Line* l = sent_.exchange(nullptr, std::memory_order_acquire); l; l = l->next_sent_) {
    senders.push_back(l);
    for (std::size_t j = 0; j < l->outbox().size(); ++j) items.push_back({l->outbox()[j].at, l->index(), j});
  }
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
  for (Line* l : senders) l->outbox().clear();
  std::erase_if(calls_, [](const std::unique_ptr<Call>& c) { return c->over; });
  for (Line* l : woken_) l->wake_machine();
  woken_.clear();
}

void Exchange::handle(Line& from, const Message& m) {
  const pc::Time arrive = m.at + signal_delay(from.faults_ ? *from.faults_ : all_);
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
      to->deliver({LineEvent::Kind::Incoming, m.at + signal_delay(*call->faults)});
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
      call->speed = speed;
      call_log_[call->record].connect = m.at;
      call->cut_at = f.cut_after == pc::kNever ? pc::kNever : m.at + f.cut_after;
      ++counters_.calls;
      const pc::Time connect = m.at + signal_delay(*call->faults);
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
  // The modem stamps a byte when it has left: only the latency is to come.
  const pc::Time arrive = at + f.latency;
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
// The far end learns of it a signal's time later.
void Exchange::end_call(Call& call, pc::Time at, Line* by) {
  const pc::Time arrive = at + signal_delay(*call.faults);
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
