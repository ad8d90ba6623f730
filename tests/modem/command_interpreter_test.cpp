#include "modem/command_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using modem::Action;
using modem::CommandInterpreter;
using modem::Situation;
namespace action = modem::action;

// An action as one readable word or line, to compare a line's plan at once.
struct Describe {
  std::string operator()(const action::Reply& r) const {
    std::string s = "reply ";
    for (char c : r.bytes) s += c == '\r' ? std::string("<cr>") : c == '\n' ? std::string("<lf>") : std::string(1, c);
    return s;
  }
  std::string operator()(const action::HangUp& h) const { return "hang up (" + std::string(h.why) + ")"; }
  std::string operator()(const action::OffHook&) const { return "off hook"; }
  std::string operator()(const action::Dial& d) const {
    return "dial " + d.digits + " after " + std::to_string(d.pause / pc::kSecond) + " s" +
           (d.quiet_answer ? " quiet" : "") + (d.keep_digits ? " kept" : "");
  }
  std::string operator()(const action::Answer&) const { return "answer"; }
  std::string operator()(const action::GoOnline&) const { return "on line"; }
};

std::vector<std::string> run(CommandInterpreter& interpreter, const std::string& typed, const Situation& situation) {
  std::vector<std::string> plan;
  for (char c : typed)
    for (const Action& a : interpreter.feed(static_cast<std::uint8_t>(c), situation))
      plan.push_back(std::visit(Describe{}, a));
  return plan;
}

// A line's actions come in the order of its commands, each as the modem
// will stand by then: what a hang-up ends, later commands see ended; a dial
// without dial tone ends the line with its own result; a reply is framed as
// the profile stands at its command, not as the line leaves it.
TEST(CommandInterpreter, PlansEachLineInTheOrderOfItsCommands) {
  const Situation idle{.call_up = false, .speed = 0, .dial_tone = true};
  const Situation in_call{.call_up = true, .speed = 2400, .dial_tone = true};
  const Situation no_tone{.call_up = false, .speed = 0, .dial_tone = false};
  struct Case {
    const char* typed;
    Situation situation;
    std::vector<std::string> plan;
    int s0_after;
  };
  const Case cases[] = {
      {"AT\r", idle, {"reply <cr><lf>OK<cr><lf>"}, 0},
      {"ATO\r", in_call, {"on line", "reply <cr><lf>CONNECT 2400<cr><lf>"}, 0},
      {"ATO\r", idle, {"reply <cr><lf>ERROR<cr><lf>"}, 0},
      {"ATH0 O\r", in_call, {"hang up (hang up)", "reply <cr><lf>ERROR<cr><lf>"}, 0},
      {"ATZ S0=1 A\r", in_call, {"hang up (hang up (reset))", "answer"}, 1},
      {"ATA\r", in_call, {"reply <cr><lf>ERROR<cr><lf>"}, 0},
      {"ATH1 H1\r", idle, {"off hook", "off hook", "reply <cr><lf>OK<cr><lf>"}, 0},
      {"ATH1\r", in_call, {"reply <cr><lf>ERROR<cr><lf>"}, 0},
      {"ATDT555,12@\r", idle, {"dial 55512 after 2 s quiet"}, 0},
      {"ATS0=1 D12;\r", idle, {"dial 12 after 0 s kept", "reply <cr><lf>OK<cr><lf>"}, 1},
      {"ATS0=1 D12;\r", no_tone, {"hang up ()", "reply <cr><lf>NO DIALTONE<cr><lf>"}, 1},
      {"ATD12\r", in_call, {"reply <cr><lf>ERROR<cr><lf>"}, 0},
      {"ATS0=2 S0? V0 S0?\r", idle, {"reply <cr><lf>002<cr><lf>", "reply 002<cr><lf>", "reply 0<cr>"}, 2},
      {"ATQ1 S0?\r", idle, {"reply <cr><lf>000<cr><lf>"}, 0},
  };
  for (const Case& c : cases) {
    CommandInterpreter interpreter;
    EXPECT_EQ(run(interpreter, c.typed, c.situation), c.plan) << c.typed;
    EXPECT_EQ(interpreter.profile().s[modem::sreg::kAutoAnswerRings], c.s0_after) << c.typed;
  }
}

// A reply carries the line ends it was framed with, so that the dialogue
// splits it into its lines even when the same line changes S3 after it.
TEST(CommandInterpreter, AReplyKeepsTheLineEndsItWasFramedWith) {
  CommandInterpreter interpreter;
  std::vector<Action> plan;
  for (char c : std::string("ATS0? S3=65\r")) plan = interpreter.feed(static_cast<std::uint8_t>(c), {});
  ASSERT_EQ(plan.size(), 2u);
  const auto& text = std::get<action::Reply>(plan[0]);
  EXPECT_EQ(text.cr, '\r');
  EXPECT_EQ(std::get<action::Reply>(plan[1]).cr, 'A');  // the OK after S3=65
  EXPECT_EQ(std::get<action::Reply>(plan[1]).bytes, "A\nOKA\n");
}

// DTR off under &D3 brings the stored profile back; a line dropped while it
// was being typed (DTR off under &D2, &D3) does not run when its S3 comes.
TEST(CommandInterpreter, StoredProfileAndADroppedLine) {
  CommandInterpreter interpreter;
  run(interpreter, "ATS0=3 &W S0=1\r", {});
  interpreter.restore_stored_profile();
  EXPECT_EQ(interpreter.profile().s[modem::sreg::kAutoAnswerRings], 3);
  run(interpreter, "ATS0=", {});
  interpreter.drop_line();
  EXPECT_TRUE(run(interpreter, "5\r", {}).empty());
  EXPECT_EQ(interpreter.profile().s[modem::sreg::kAutoAnswerRings], 3);
}

}  // namespace
