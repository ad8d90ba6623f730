/*
 * Connects the modems' telephone lines and carries calls and bytes between them. A modem's calls
 * only append messages to its line's outbox; at each barrier on_barrier() merges the outboxes in
 * time order, and handle() updates the calls and puts events into the inboxes, which the modems
 * read through next_event() and take(). Machines therefore never touch each other's lines
 * directly. Faults such as lost bytes or a cut call are applied during the barrier too.
 */
#include "modem/exchange.h"

#include <algorithm>
#include <tuple>

namespace modem {

// What a modem did, waiting for the next barrier.
struct Exchange::Message {
  enum class Kind { OffHook, OnHook, Dial, Answer, Data } kind;
  pc::Time at;
  // Filled for Dial only, as speed is for Dial and Answer and byte for Data. The posting calls
  // fill the fields by position, so their order matters.
  std::string number;
  std::uint32_t speed = 0;
  std::uint8_t byte = 0;
};

// Owned by calls_, while both lines hold plain pointers to it. A finished call is marked over and
// stays allocated until the barrier's messages are handled.
struct Exchange::Call {
  Line* caller = nullptr;
  Line* callee = nullptr;
  std::uint32_t caller_speed = 0;
  bool connected = false;
  pc::Time cut_at = pc::kNever;
  bool over = false;
};

// One subscriber's line. The modem's side (the TelephoneLine calls) runs on
// its machine's thread; the exchange's side only at barriers.
class Exchange::Line final : public TelephoneLine {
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
    // The modem looks only at the front of the inbox. With the last event due at 120, a new one
    // computed for 110 is moved to 120.
    if (!inbox_.empty()) ev.at = std::max(ev.at, inbox_.back().at);
    inbox_.push_back(ev);
    woken_ = true;
  }
  void wake_machine() {
    if (woken_) machine_.reschedule();
    woken_ = false;
  }

  // The exchange's own view, changed as messages are handled, so it can lag behind the modem until
  // the next barrier.
  bool off_hook_ = false;
  Call* call_ = nullptr;

 private:
  void post(Message m) { outbox_.push_back(std::move(m)); }

  std::string number_;
  pc::Machine& machine_;
  std::vector<Message> outbox_;
  std::deque<LineEvent> inbox_;
  bool woken_ = false;
};

Exchange::Exchange(sim::World& world) : quantum_(world.options().quantum), random_(faults_.seed) {
  // The callback keeps this pointer, so the exchange must stay at its address and outlive the last
  // barrier.
  world.on_barrier([this](pc::Time now) { on_barrier(now); });
}

// Defined here because Line and Call are complete types only in this file.
Exchange::~Exchange() = default;

TelephoneLine& Exchange::add_line(const std::string& number, pc::Machine& machine) {
  lines_.push_back(std::make_unique<Line>(number, machine));
  // Each line has its own allocation, so the reference stays valid when lines_ grows.
  return *lines_.back();
}

void Exchange::set_faults(const LineFaults& faults) {
  faults_ = faults;
  // Reseeding restarts the random sequence. A call already connected keeps the cut time it was
  // given.
  random_.seed(faults.seed);
}

// A number in [0, 1) from the exchange's own generator: the same on every
// host, unlike the standard distributions.
double Exchange::chance() { return static_cast<double>(random_() >> 11) * 0x1.0p-53; }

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
  // Equal times fall back to the line's position and then the order of posting, so the result does
  // not depend on how the machines' threads ran.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return std::tie(a.at, a.line, a.index) < std::tie(b.at, b.line, b.index); });
  for (const Item& it : items) {
    Line& from = *lines_[it.line];
    // A reference into the outbox, which is why the outboxes are cleared only after the last
    // message is handled.
    const Message& m = from.outbox()[it.index];
    // A cut falls at its moment, between the bytes before and after it.
    if (from.call_ && from.call_->connected && from.call_->cut_at <= m.at) {
      ++counters_.cut;
      end_call(*from.call_, from.call_->cut_at, nullptr);
    }
    handle(from, m);
  }
  // Catches cuts that no message ran into, as on a call where both ends are silent.
  for (auto& c : calls_)
    if (!c->over && c->connected && c->cut_at <= now) {
      ++counters_.cut;
      end_call(*c, c->cut_at, nullptr);
    }
  for (auto& l : lines_) l->outbox().clear();
  std::erase_if(calls_, [](const std::unique_ptr<Call>& c) { return c->over; });
  // Waking comes last, so a machine is rescheduled once however many events it received.
  for (auto& l : lines_) l->wake_machine();
}

void Exchange::handle(Line& from, const Message& m) {
  const pc::Time arrive = m.at + delay();
  switch (m.kind) {
    case Message::Kind::OffHook:
      from.off_hook_ = true;
      break;
    case Message::Kind::OnHook:
      from.off_hook_ = false;
      if (from.call_) end_call(*from.call_, m.at, &from);
      break;
    case Message::Kind::Dial: {
      from.off_hook_ = true;
      // Dialling again drops the earlier call first, which also frees the line's call_ for the new
      // one.
      if (from.call_) end_call(*from.call_, m.at, &from);
      Line* to = find(m.number);
      if (!to) break;  // nobody answers: the caller's S7 runs out
      if (to == &from || to->off_hook_ || to->call_) {
        from.deliver({LineEvent::Kind::Busy, arrive});
        break;
      }
      auto call = std::make_unique<Call>();
      call->caller = &from;
      call->callee = to;
      call->caller_speed = m.speed;
      // Both ends are tied up from the moment of dialling, so a third caller gets Busy while the
      // callee still rings.
      from.call_ = to->call_ = call.get();
      calls_.push_back(std::move(call));
      to->deliver({LineEvent::Kind::Incoming, arrive});
      break;
    }
    case Message::Kind::Answer: {
      from.off_hook_ = true;
      Call* call = from.call_;
      // Only the called line can complete a call, and only once. Otherwise the line just counts as
      // off hook, and is busy to callers until it hangs up.
      if (!call || call->connected || call->callee != &from) break;
      // The slower end sets the speed: 9600 calling 2400 connects both at 2400.
      const std::uint32_t speed = std::min(call->caller_speed, m.speed);
      call->connected = true;
      // kNever is passed on unchanged instead of having the answer time added to it.
      call->cut_at = faults_.cut_after == pc::kNever ? pc::kNever : m.at + faults_.cut_after;
      ++counters_.calls;
      call->caller->deliver({LineEvent::Kind::Connected, arrive, speed});
      call->callee->deliver({LineEvent::Kind::Connected, arrive, speed});
      break;
    }
    case Message::Kind::Data:
      // Bytes sent before the connection or after its end are discarded without being counted.
      if (from.call_ && from.call_->connected) carry(*from.call_, from, m.at, m.byte);
      break;
  }
}

void Exchange::carry(Call& call, Line& from, pc::Time at, std::uint8_t byte) {
  Line& to = call.caller == &from ? *call.callee : *call.caller;
  ++counters_.bytes;
  const pc::Time arrive = at + delay();
  // A rate of 0 skips the draw, so a fault that is switched off uses up no random numbers here.
  if (faults_.drop > 0 && chance() < faults_.drop) {
    ++counters_.dropped;
    return;
  }
  if (faults_.corrupt > 0 && chance() < faults_.corrupt) {
    ++counters_.corrupted;
    // Flips exactly one bit: a draw of 3 turns 0x41 into 0x49.
    byte = static_cast<std::uint8_t>(byte ^ (1u << (random_() % 8)));
  }
  to.deliver({LineEvent::Kind::Data, arrive, 0, byte});
  if (faults_.duplicate > 0 && chance() < faults_.duplicate) {
    ++counters_.duplicated;
    // Repeats the byte as it was delivered, including a flipped bit.
    to.deliver({LineEvent::Kind::Data, arrive, 0, byte});
  }
}

// Ends a call; `by` is the line that hung up (nullptr: the exchange cut it).
// The far end learns of it one crossing later.
void Exchange::end_call(Call& call, pc::Time at, Line* by) {
  const pc::Time arrive = at + delay();
  for (Line* l : {call.caller, call.callee}) {
    l->call_ = nullptr;
    // The line that hung up gets no event. If a callee hangs up before connecting, the caller
    // hears nothing either, since CallerGone goes only to the callee.
    if (l == by) continue;
    if (call.connected)
      l->deliver({LineEvent::Kind::HungUp, arrive});
    else if (l == call.callee)
      l->deliver({LineEvent::Kind::CallerGone, arrive});
  }
  call.over = true;
}

}  // namespace modem
