// The accrue evaluator yields before each of its steps: a task cancelled between them ends the
// evaluation with the yield's code and leaves no allocation behind (the leak checker runs at the
// end of the test program).
#include <gtest/gtest.h>

#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;

struct Job {
  Gsv* gsv;
  EvProg* program;
  RetPart* state;
  int result = 12345;
  std::vector<uint8_t> out = std::vector<uint8_t>(16, 0);
};

int RunEval(Gsv* gsv, uintptr_t argument, Thread*) {
  Job* job = reinterpret_cast<Job*>(argument);
  EvRequest r{};
  r.state = job->state;
  r.output = job->out.data();
  r.width = 16;
  job->result = EvPartEval(gsv, job->program, &r);
  return 0;
}

class EvAccCancelTest : public EvalTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.session_flags = 1; }  // tasks on
};

TEST_F(EvAccCancelTest, CancellingBetweenStepsEndsTheEvaluation) {
  PartDbs* part = Partition("c", {{"k0", 0, 0, {"alpha", "beta"}}, {"k1", 0, 0, {"beta"}}});
  ASSERT_NE(part, nullptr);
  RetPart* state = State(part);
  ASSERT_NE(state, nullptr);
  TopicId o = 0;
  ASSERT_EQ(TpcTopicCreate(gsv, set, &o, nullptr, TPOP_OR), 0);
  for (const char* w : {"alpha", "beta"})
    ASSERT_EQ(TpcTopicLink(gsv, nullptr, o, Word(w), -1, nullptr, 0), 0);
  EvProg* p = Program(o);
  ASSERT_NE(p, nullptr);
  // Uncancelled, the same evaluation runs through.
  Job done{gsv, p, state};
  Task* t = nullptr;
  ASSERT_EQ(
      TaskCreate(gsv, &t, TASK_SELF, 0, RunEval, reinterpret_cast<uintptr_t>(&done), 3, "eval"), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_EQ(done.result, 0);
  // Cancelled at its first yield.
  Job cancelled{gsv, p, state};
  ASSERT_EQ(TaskCreate(gsv, &t, TASK_SELF, 0, RunEval, reinterpret_cast<uintptr_t>(&cancelled), 3,
                       "eval"),
            0);
  TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr);  // it starts and yields
  EXPECT_EQ(TaskCancel(gsv, t, 1), 0);
  EXPECT_EQ(TaskWaitCond(gsv, TASK_WAIT_CHILDREN, 0, 0, nullptr), 0);
  EXPECT_NE(cancelled.result, 0);
  EXPECT_NE(cancelled.result, 12345);
}

}  // namespace
