/*
 * Runs small programs on the fixture's simulated machine and checks how they stop, end and clean
 * up, then the clock, the speaker and the in-memory table. Keys are queued before run(), which
 * delivers them one kKeyGap apart, so a callback scheduled at a half gap falls between two known
 * keys. What shows only while a program waits is copied by such a callback and checked once the
 * run is over.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include "runtime_fixture.h"

namespace runtime {
namespace {

using testing::RuntimeTest;
using ProgramTest = RuntimeTest;

std::string screen_text(const pc::VideoMemory& video) {
  std::string s;
  // The newline keeps a search from matching text that runs from the end of one row into the next.
  for (int r = 0; r < pc::kScreenRows; ++r) s += video.row_text(r) + "\n";
  return s;
}

TEST_F(ProgramTest, TheStopBoxShowsItsMessageAndEnterReturns) {
  keys({'x', key::CtrlBreak, key::Enter});
  std::string shown;
  bool returned = false;
  run([&](Runtime& rt) {
    rt.screen().show(12, 30, "underneath");
    // Due at 30 ms, between 'x' at 20 ms and Ctrl-Break at 40 ms: finding the box in this copy
    // also proves that 'x' did not close it.
    machine_.schedule(world_.now() + kKeyGap + kKeyGap / 2, [&] { shown = screen_text(machine_.video()); });
    rt.stop("Cannot Open LIST - Error: ACCESS DENIED");
    returned = true;
    EXPECT_EQ(at(12, 30, 10), "underneath");
  });
  EXPECT_TRUE(returned);
  EXPECT_NE(shown.find("Cannot Open LIST - Error: ACCESS DENIED"), std::string::npos);
  EXPECT_NE(shown.find("Press Esc to quit program, Enter to continue"), std::string::npos);
}

TEST_F(ProgramTest, CtrlBreakInAcceptBringsTheStopBoxAndEscThereEndsTheProgram) {
  keys({'1', key::CtrlBreak});
  std::string shown;
  int exits = 0;
  bool after_accept = false, after_program = false;
  run([&](Runtime& rt) {
    run_program(rt, [&] {
      rt.set_exit_procedure([&] { ++exits; });
      Window w(rt, WindowLayout{.fields = {entry(2, 2, Picture::string(5))}});
      // Due at 50 ms, after '1' at 20 ms and Ctrl-Break at 40 ms, when the stop box is up. Esc is
      // pushed only after the copy, since it takes the box away.
      machine_.schedule(world_.now() + 2 * kKeyGap + kKeyGap / 2, [&] {
        shown = screen_text(machine_.video());
        machine_.keyboard().push(key::Esc);
      });
      rt.keys().accept();
      after_accept = true;
    });
    after_program = true;
  });
  EXPECT_NE(shown.find("Ctrl-Break"), std::string::npos);
  EXPECT_NE(shown.find("Press Esc to quit program, Enter to continue"), std::string::npos);
  // Esc leaves through accept() without returning to its caller, yet run_program itself returns
  // normally.
  EXPECT_FALSE(after_accept);
  EXPECT_TRUE(after_program);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(row(1), std::string(80, ' '));  // the windows closed on the way out
}

TEST_F(ProgramTest, TheExitProcedureRunsOnceHoweverTheProgramEndsAfterItWasRegistered) {
  enum class End { Return, EndProgram, Termination, Failure, ReturnUnregistered, EndUnregistered };
  // All six ends run on the same machine one after another, each with a new Runtime and its own
  // counters.
  for (End how : {End::Return, End::EndProgram, End::Termination, End::Failure, End::ReturnUnregistered,
                  End::EndUnregistered}) {
    int exits = 0;
    bool failure_passed = false;
    run([&](Runtime& rt) {
      try {
        run_program(rt, [&] {
          const bool registered = how != End::ReturnUnregistered && how != End::EndUnregistered;
          if (registered) rt.set_exit_procedure([&] { ++exits; });
          switch (how) {
            case End::Return:
            case End::ReturnUnregistered: return;
            case End::EndProgram:
            // There is no break: end_program() must not return, or control would fall into the
            // termination case below.
            case End::EndUnregistered: rt.end_program();
            case End::Termination:
              machine_.request_termination();
              // The loop has no exit of its own; it ends when poll() throws because of the
              // requested termination.
              for (;;) machine_.poll();
            case End::Failure: throw std::runtime_error("bug");
          }
        });
      } catch (const std::runtime_error&) {
        // Only a failure of the program's own comes out of run_program; the other ends are
        // absorbed there. The exit procedure has to run in both cases.
        failure_passed = true;
      }
      run_program(rt, [] {});  // a second end finds nothing left to run
    });
    const bool registered = how != End::ReturnUnregistered && how != End::EndUnregistered;
    EXPECT_EQ(exits, registered ? 1 : 0) << static_cast<int>(how);
    EXPECT_EQ(failure_passed, how == End::Failure);
  }
}

TEST_F(ProgramTest, TheOutcomeTellsAnEndAsAskedFromOneThatCouldNotGoOn) {
  enum class End { Return, EndProgram, Termination, EscInAStopBox, EscInTheCtrlBreakBox, EscInAStopBoxOnTheWayOut };
  struct Case {
    End how;
    ProgramOutcome outcome;
  };
  const Case cases[] = {
      {End::Return, ProgramOutcome::Ended},
      {End::EndProgram, ProgramOutcome::Ended},
      {End::Termination, ProgramOutcome::Ended},
      {End::EscInAStopBox, ProgramOutcome::CouldNotGoOn},
      {End::EscInTheCtrlBreakBox, ProgramOutcome::Ended},
      {End::EscInAStopBoxOnTheWayOut, ProgramOutcome::CouldNotGoOn},
  };
  for (const Case& c : cases) {
    // Ctrl-Break has to be queued before the Esc that answers its box, as run() delivers keys in
    // the order they were added.
    if (c.how == End::EscInTheCtrlBreakBox) keys({key::CtrlBreak});
    if (c.how == End::EscInAStopBox || c.how == End::EscInTheCtrlBreakBox || c.how == End::EscInAStopBoxOnTheWayOut)
      keys({key::Esc});
    // Stays empty if run_program does not return a value, and then matches neither outcome.
    std::optional<ProgramOutcome> outcome;
    run([&](Runtime& rt) {
      outcome = run_program(rt, [&] {
        switch (c.how) {
          case End::Return: return;
          case End::EndProgram: rt.end_program();
          case End::Termination:
            machine_.request_termination();
            for (;;) machine_.poll();
          case End::EscInAStopBox: rt.stop("Cannot Open LIST - Error: NOT A DATA FILE"); return;
          // ask() waits for a key and meets the scripted Ctrl-Break. Esc in that box counts as the
          // operator's wish to end, unlike Esc in a box raised by stop().
          case End::EscInTheCtrlBreakBox: rt.keys().ask(); return;
          // The program itself returns normally; it is the Esc in the exit procedure's box that
          // turns the outcome into CouldNotGoOn.
          case End::EscInAStopBoxOnTheWayOut: rt.set_exit_procedure([&] { rt.stop("DEST "); }); return;
        }
      });
    });
    EXPECT_EQ(outcome, c.outcome) << static_cast<int>(c.how);
  }
}

TEST_F(ProgramTest, AStopBoxInTheExitProcedureEndsItAndTheMachineGoneSkipsIt) {
  keys({key::Esc});
  int exits = 0;
  bool halted_passed = false;
  run([&](Runtime& rt) {
    run_program(rt, [&] {
      rt.set_exit_procedure([&] {
        ++exits;
        rt.stop("DEST ");  // Esc: the program is ending already
        ++exits;
      });
    });
    run_program(rt, [&] {
      rt.set_exit_procedure([&] { exits += 10; });
      try {
        // MachineHalted passes through the inner run_program to the catch below, and the exit
        // procedure registered just before must not run on the way.
        run_program(rt, [] { throw pc::MachineHalted{}; });
      } catch (const pc::MachineHalted&) {
        halted_passed = true;
      }
      // Unregistered again, because the outer program now returns normally and would otherwise run
      // it and add 10.
      rt.set_exit_procedure(nullptr);
    });
  });
  // 2 would mean that stop() returned inside the exit procedure, 11 that the procedure ran
  // although the machine was gone.
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(halted_passed);
}

TEST_F(ProgramTest, ClockTodayAndBeep) {
  std::int32_t today = 0, clock = 0;
  pc::Time waited = 0;
  run([&](Runtime& rt) {
    today = rt.today();
    clock = rt.clock();
    rt.beep();
    rt.beep(1000, 50);
    const pc::Time before = machine_.now();
    rt.beep(50, 30);  // under 100 Hz: silence of that length
    waited = machine_.now() - before;
  });
  EXPECT_EQ(today, pc::day_number({2026, 5, 4}));
  EXPECT_GE(clock, pc::time_of_day({10, 0, 0, 0}));
  EXPECT_LT(clock, pc::time_of_day({10, 0, 1, 0}));
  // Three beeps but two log entries: the one under 100 Hz only takes time. The first entry shows
  // the defaults, 150 Hz for 16 hundredths.
  ASSERT_EQ(tones().size(), 2u);
  EXPECT_EQ(tones()[0].hz, 150);
  EXPECT_EQ(tones()[0].hundredths, 16);
  EXPECT_EQ(tones()[1].hz, 1000);
  EXPECT_EQ(tones()[1].hundredths, 50);
  EXPECT_GE(waited, 30 * pc::kHundredth);
  EXPECT_LT(waited, 31 * pc::kHundredth);
}

TEST_F(ProgramTest, MemoryTableNumbersEntriesFromOne) {
  struct Entry {
    int value;
  };
  run([&](Runtime& rt) {
    MemoryTable<Entry> t(rt.error());
    t.add({10});
    t.add({30});
    // A position inserts before the entry that holds it and moves the rest up: 10 30 becomes 10 20
    // 30, then 5 10 20 30.
    t.add({20}, 2);
    t.add({5}, 1);
    EXPECT_EQ(t.count(), 4);
    Entry e{0};
    std::vector<int> got;
    for (int n = 1; n <= t.count(); ++n) {
      t.get(n, e);
      got.push_back(e.value);
    }
    EXPECT_EQ(got, (std::vector<int>{5, 10, 20, 30}));
    t.put(3, {21});
    t.remove(1);
    // put made the table 5 10 21 30 and remove(1) left 10 21 30, so the changed entry is now
    // number 2.
    t.get(2, e);
    EXPECT_EQ(e.value, 21);
    EXPECT_TRUE(rt.error().ok());
    // A marker value: a get that fails must leave the caller's entry untouched. With three entries
    // left, 0 and 4 are the numbers just outside the range.
    e.value = -1;
    for (int n : {0, 4}) {
      t.get(n, e);
      EXPECT_EQ(rt.error().code(), error::kRecordNotFound);
      EXPECT_EQ(rt.error().text(), "RECORD NOT FOUND");
    }
    EXPECT_EQ(e.value, -1);
    t.add({1}, 5);  // beyond count + 1
    EXPECT_EQ(rt.error().code(), error::kRecordNotFound);
    t.remove(4);
    EXPECT_FALSE(rt.error().ok());
    t.add({40}, 4);  // count + 1: at the end
    // A call that succeeds clears the error the failed remove(4) left behind.
    EXPECT_TRUE(rt.error().ok());
    EXPECT_EQ(t.count(), 4);
    t.free();
    EXPECT_EQ(t.count(), 0);
    EXPECT_TRUE(rt.error().text().empty());
  });
}

}  // namespace
}  // namespace runtime
