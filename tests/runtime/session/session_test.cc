// Tear-down, the tear-down table, yield, environment, commands and internal errors.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/gsv.h"
#include "support/session.h"

namespace {

using zyn_test::Recorder;
using zyn_test::SessionTest;
using zyn_test::TestInitBlock;

// Starts a session that the test tears down itself, with its messages going to r, which therefore
// has to outlive it. The check is an EXPECT because ASSERT macros need a void function; callers
// test the returned pointer for null instead.
Gsv* Start(Recorder* r, uint32_t debug = zyn_test::kTestDebug) {
  UtlInitBlock init = TestInitBlock(r);
  init.debug_flags = debug;
  Gsv* g = nullptr;
  EXPECT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), 0);
  return g;
}

// Global because a tear-down step is a plain function that receives just the session and one
// integer. Tests clear it before they push steps.
std::vector<int> g_order;
int RecordStep(Gsv*, uintptr_t argument) {
  g_order.push_back(static_cast<int>(argument));
  return 0;
}
int PushAgain(Gsv* gsv, uintptr_t) {
  g_order.push_back(99);
  UTL_push_destroy(gsv, RecordStep, 100);  // takes the slot just freed: runs next
  return 0;
}

TEST(TearDown, RunsStepsBackwardsAndOnlyOnce) {
  Recorder r;
  Gsv* g = Start(&r);
  ASSERT_NE(g, nullptr);
  g_order.clear();
  ASSERT_EQ(UTL_push_destroy(g, RecordStep, 1), 0);
  ASSERT_EQ(UTL_push_destroy(g, PushAgain, 0), 0);
  ASSERT_EQ(UTL_push_destroy(g, RecordStep, 3), 0);
  EXPECT_EQ(UTL_destroy(g, 1), 1);
  // The last step pushed runs first: 3, then PushAgain, which records 99 and pushes 100. That new
  // step runs before the older 1. Steps pushed by start-up lie below these and add nothing to the
  // list.
  EXPECT_EQ(g_order, (std::vector<int>{3, 99, 100, 1}));
  // The block is gone: a second tear-down and an exit find nothing to do (ASan would report any
  // read of the freed block).
  EXPECT_EQ(UTL_destroy(g, 0), 0);
  // For a session already torn down the status is handed back. With a live session or a null one,
  // UTL_exit ends the process, as ExitDeathTest shows.
  EXPECT_EQ(UTL_exit(g, 7), 7);
}

TEST(TearDown, TableHoldsThirtyTwoSteps) {
  Recorder r;
  Gsv* g = Start(&r);
  ASSERT_NE(g, nullptr);
  g_order.clear();
  // How many slots start-up leaves free is not fixed here, so the accepted pushes are counted and
  // compared with the steps that ran.
  int pushed = 0;
  while (UTL_push_destroy(g, RecordStep, 0) == 0) ++pushed;
  // Start-up used some of the table; the rest was taken until the table was full.
  EXPECT_EQ(g->teardown_count, UTL_DESTROY_STEPS);
  EXPECT_GT(pushed, 0);
  EXPECT_TRUE(r.Has(-3));  // the refused push is reported
  UTL_destroy(g, 1);
  // Each accepted step ran once, and the refused one did not run.
  EXPECT_EQ(static_cast<int>(g_order.size()), pushed);
}

TEST(TearDown, EndMessagesFollowTheStatus) {
  struct Case {
    int status;
    bool fatal;  // built-in 11 "Fatal error - exiting"
    bool done;   // built-in 12 "%s done"
  } cases[] = {{0, false, true}, {-2, true, true}, {1, false, false}};
  // Status 0 gives just "done", -2 gives both messages, and 1 gives neither.
  for (const Case& c : cases) {
    Recorder r;
    Gsv* g = Start(&r, UTL_DEBUG_NO_EXIT);  // not quiet
    ASSERT_NE(g, nullptr);
    // Drops what start-up reported, so the checks below see the tear-down's messages alone.
    r.Clear();
    UTL_destroy(g, c.status);
    EXPECT_EQ(r.Has(11), c.fatal) << c.status;
    EXPECT_EQ(r.Has(12), c.done) << c.status;
    if (c.fatal) {
      EXPECT_EQ(r.Find(11)->cls, MCLASS_ERROR);
    }
    if (c.done) {
      EXPECT_EQ(r.Find(12)->cls, MCLASS_INFO);
    }
  }
}

TEST(TearDown, QuietFlagSilencesEndMessages) {
  Recorder r;
  Gsv* g = Start(&r);
  ASSERT_NE(g, nullptr);
  r.Clear();
  // Status -2 would give both end messages without the quiet flag, as the table above shows.
  UTL_destroy(g, -2);
  EXPECT_FALSE(r.Has(11));
  EXPECT_FALSE(r.Has(12));
}

TEST(TearDown, InstanceMismatchIsAnInternalError) {
  Recorder r;
  Gsv* g = Start(&r);
  ASSERT_NE(g, nullptr);
  // Any value that differs from the session's own marker makes the tear-down report message -3.
  // With the debug flags used here the process goes on, so the message can be examined.
  g->marker = 7;
  r.Clear();
  UTL_destroy(g, 1);
  const zyn_test::Message* m = r.Find(-3);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_FATAL);
  EXPECT_NE(m->text.find("GSV Instance Mismatch"), std::string::npos);
}

TEST(TearDownDeathTest, InstanceMismatchEndsTheProcessWithoutDebugFlag) {
  // An exit status keeps its low eight bits, so -2 is seen as 254. The session has the quiet flag
  // alone, and the fatal error therefore ends the child process.
  EXPECT_EXIT(
      {
        Recorder r;
        Gsv* g = Start(&r, UTL_DEBUG_QUIET);
        g->marker = 7;
        UTL_destroy(g, 1);
      },
      ::testing::ExitedWithCode(256 - 2), "");
}

TEST(ExitDeathTest, ExitTearsDownAndEndsWithTheStatus) {
  EXPECT_EXIT(
      {
        Recorder r;
        UTL_exit(Start(&r), 3);
      },
      ::testing::ExitedWithCode(3), "");
  // Without a session there is nothing to tear down, but the process still ends with the status.
  EXPECT_EXIT(UTL_exit(nullptr, 4), ::testing::ExitedWithCode(4), "");
}

class Utilities : public SessionTest {};

int g_yield_kind = -1;
// Answers 1, a stop, for kind 3 and 0 for the rest. It notes the kind so the test can see that the
// call arrived, and checks that yield_arg was passed through.
int AnswerOneForKindThree(uintptr_t argument, int kind) {
  g_yield_kind = kind;
  EXPECT_EQ(argument, 0x55u);
  return kind == 3 ? 1 : 0;
}

TEST_F(Utilities, YieldCallsTheCallbackAndReportsStops) {
  EXPECT_EQ(UTL_yield(gsv, 3), 0);  // no callback
  gsv->yield = AnswerOneForKindThree;
  gsv->yield_arg = 0x55;
  EXPECT_EQ(UTL_yield(gsv, 2), 0);
  EXPECT_EQ(g_yield_kind, 2);
  EXPECT_FALSE(recorder.Has(UTL_E_YIELD_STOP));
  EXPECT_EQ(UTL_yield(gsv, 3), 1);
  const zyn_test::Message* m = recorder.Find(UTL_E_YIELD_STOP);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  gsv->yield = [](uintptr_t, int) { return 5; };
  // Without this the stop reported for kind 3 would still be found below.
  recorder.Clear();
  EXPECT_EQ(UTL_yield(gsv, 0), 5);  // kind 0 is not reported
  EXPECT_FALSE(recorder.Has(UTL_E_YIELD_STOP));
}

TEST_F(Utilities, EnvironmentAndSmallCalls) {
  setenv("ZYN_TEST_VALUE", "abc", 1);
  EXPECT_STREQ(UTL_getenv(gsv, "ZYN_TEST_VALUE"), "abc");
  unsetenv("ZYN_TEST_VALUE");
  EXPECT_EQ(UTL_getenv(gsv, "ZYN_TEST_VALUE"), nullptr);
  EXPECT_EQ(UTL_getenv(gsv, nullptr), nullptr);

  EXPECT_EQ(UTL_set_freeptrs(gsv, 4), 4);
  EXPECT_EQ(UTL_setprio(gsv, 3), UTL_E_SETPRIO);
  EXPECT_EQ(recorder.Find(UTL_E_SETPRIO)->cls, MCLASS_ERROR);
  UTL_bootstrap_args();
}

TEST_F(Utilities, SystemRunsCommandsAndReportsFailures) {
  EXPECT_EQ(UTL_system(gsv, "true", -1), 0);
  EXPECT_FALSE(recorder.Has(UTL_E_SYSTEM));
  // Since exit is a shell builtin, the command has to run through a shell. The 3 is not passed on:
  // the caller gets -2 and the message.
  EXPECT_EQ(UTL_system(gsv, "exit 3", 0), -2);
  EXPECT_EQ(recorder.Find(UTL_E_SYSTEM)->cls, MCLASS_ERROR);
  recorder.Clear();
  EXPECT_EQ(UTL_system(gsv, nullptr, 0), -2);
  EXPECT_TRUE(recorder.Has(UTL_E_SYSTEM));
}

TEST_F(Utilities, AssertReportsExpressionLineAndFile) {
  EXPECT_EQ(UTL_assertx(gsv, "file.cc", 12, "x > 0"), -2);
  const zyn_test::Message* m = recorder.Find(MSG_B_ASSERT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_FATAL);
  EXPECT_EQ(m->text, "Assert \"x > 0\" at (12:file.cc)");
  UTL_assertx(gsv, nullptr, 3, nullptr);
  // The first assert is still recorded, so this also relies on Find returning the newest message
  // with that number.
  EXPECT_EQ(recorder.Find(MSG_B_ASSERT)->text, "Assert \"\" at (3:Unknown-File)");
}

TEST_F(Utilities, InternalErrorsReportWithTheDebugFlag) {
  // The level comes back as the result and sets the class: 1 is reported as an error, -1 below as
  // fatal.
  EXPECT_EQ(UTL_internal_error(gsv, 1, "bad %d", 5), 1);
  const zyn_test::Message* m = recorder.Find(MSG_S_FORMAT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  EXPECT_EQ(m->text, "Internal error: bad 5");
  EXPECT_EQ(m->group, "");

  EXPECT_EQ(UTL_internal_error(gsv, -1, "worse"), -1);
  EXPECT_EQ(recorder.Find(MSG_S_FORMAT)->cls, MCLASS_FATAL);
  // Same path as a level of -1, with the number put into the text as "error 7".
  EXPECT_EQ(programming_error(gsv, 7), -1);
  EXPECT_EQ(recorder.Find(MSG_S_FORMAT)->text, "Internal error: error 7");
}

TEST(InternalErrorDeathTest, NegativeLevelEndsTheProcess) {
  EXPECT_EXIT(
      {
        Recorder r;
        Gsv* g = Start(&r, UTL_DEBUG_QUIET);
        UTL_internal_error(g, -2, "broken %s", "heap");
      },
      ::testing::ExitedWithCode(256 - 2), "");
  // Works without a session as well; its -1 is seen as 255.
  EXPECT_EXIT(programming_error(nullptr, 9), ::testing::ExitedWithCode(255), "");
}

// The process that calls programming_error does not return from it, so a second fork is needed:
// the inner child ends there, and its parent lives on to collect the captured text and the status.
TEST(InternalErrorDeathTest, PrintsTheLineOnStandardOutput) {
  // The line goes to standard output; the child copies it to standard error so the death test
  // can see it.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStdout();
        pid_t pid = fork();
        if (pid == 0) programming_error(nullptr, 9);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string out = ::testing::internal::GetCapturedStdout();
        fprintf(stderr, "[%s] %d\n", out.c_str(), WEXITSTATUS(status));
        exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[Internal error: error 9\a\n\\] 255");
}

}  // namespace
