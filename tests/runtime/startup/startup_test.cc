// Library start-up: options, environment, warnings and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/session.h"
#include "support/session_state.h"

namespace {

using zyn_test::Argv;
using zyn_test::Recorder;
using zyn_test::TestInitBlock;

TEST(Startup, NullBlockStartsWithTheStandardHandler) {
  Gsv* g = nullptr;
  ::testing::internal::CaptureStdout();
  // Output is captured from before this call because start-up prints the banner.
  ASSERT_EQ(UTL_init(&g, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->state, 2);
  EXPECT_EQ(g->session_flags, 0);
  // 31 is binary 11111, the five lowest class bits.
  EXPECT_EQ(g->msg->class_mask, 31);
  EXPECT_NE(g->task_env, nullptr);  // a task environment of its own without threads
  // The end message comes from the tear-down, and status 0 is one that gives it. The captured text
  // must therefore be fetched afterwards.
  UTL_destroy(g, 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The banner and the end message, printed by the standard handler.
  EXPECT_NE(out.find(VER_MESSAGE), std::string::npos) << out;
  EXPECT_NE(out.find(" done\n"), std::string::npos) << out;
}

TEST(Startup, OptionsComeOutOfTheVectorIntoTheState) {
  Recorder r;
  UtlInitBlock init = TestInitBlock(&r);
  Argv a{"/usr/local/bin/zynprog", "-_DEBUG", "9", "input.txt", "-maxmemory", "512"};
  int argc = 6;
  char** argv = a.data();
  Gsv* g = nullptr;
  ASSERT_EQ(UTL_init(&g, &argc, &argv, 0, &init), 0);
  EXPECT_EQ(g->debug, 9);
  // The parse stopped at input.txt: what follows stays.
  EXPECT_EQ(argc, 4);
  EXPECT_STREQ(argv[1], "input.txt");
  EXPECT_STREQ(argv[2], "-maxmemory");
  // "-maxmemory" comes after input.txt, so it was never parsed and no limit is set.
  EXPECT_EQ(g->mem->limit_kb, 0);
  // The folder part of the first word is cut off.
  EXPECT_STREQ(g->progname, "zynprog");
  UTL_destroy(g, 1);
}

TEST(Startup, MemoryLimitFromSlashFormAndEnvironment) {
  struct Case {
    std::vector<const char*> args;
    const char* env;
    int32_t limit;
  } cases[] = {
      // The memory budget raises a limit below 8192 KB to 8192.
      {{"prog", "/MAXMEMORY=40960"}, nullptr, 40960},
      {{"prog", "/MAXMEMORY="}, nullptr, 0},
      {{"prog", "-MAXMEMORY"}, "77777", 0},  // a malformed list ends the parse: no environment
      {{"prog"}, "20480", 20480},
      {{"prog", "-MAXMEMORY", "10000"}, "20480", 10000},
      {{"prog", "-MAXMEMORY", "100"}, nullptr, 8192},
  };
  // The command line wins over the environment, so 10000 stands against 20480. A limit of 100 is
  // raised to 8192, but 0 stays 0 and is not raised.
  for (const Case& c : cases) {
    if (c.env) setenv("ZYN20MAXMEMORY", c.env, 1);
    Argv a(c.args);
    int argc = a.count();
    char** argv = a.data();
    Recorder r;
    UtlInitBlock init = TestInitBlock(&r);
    Gsv* g = nullptr;
    ASSERT_EQ(UTL_init(&g, &argc, &argv, 0, &init), 0);
    EXPECT_EQ(g->mem->limit_kb, c.limit) << a.store.back();
    UTL_destroy(g, 1);
    // Otherwise the next row, which may expect no environment, would still see this value.
    unsetenv("ZYN20MAXMEMORY");
  }
}

TEST(Startup, EnvironmentWithoutAVector) {
  setenv("ZYN20_DEBUG", "0x9", 1);
  Recorder r;
  UtlInitBlock init = TestInitBlock(&r);
  // With no debug flags in the block, the 9 can come just from the environment, where it is
  // written in hexadecimal.
  init.debug_flags = 0;
  Gsv* g = nullptr;
  ASSERT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), 0);
  EXPECT_EQ(g->debug, 9);
  unsetenv("ZYN20_DEBUG");
  UTL_destroy(g, 1);
}

TEST(Startup, CommonAndHomeTogetherFail) {
  Recorder r;
  UtlInitBlock init = TestInitBlock(&r);
  Argv a{"prog", "-COMMON", "/a", "-ZYNHOME", "/b"};
  char** argv = a.data();
  // Starts as a non-null value, so the null check below proves that the failed start-up cleared
  // it.
  Gsv* g = reinterpret_cast<Gsv*>(1);
  EXPECT_EQ(UTL_init(&g, nullptr, &argv, 0, &init), -2);
  EXPECT_EQ(g, nullptr);
  const zyn_test::Message* m = r.Find(23);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  EXPECT_EQ(m->text, "Error parsing command arguments");
}

TEST(Startup, CharacterMapWarningFollowsTheWarningMode) {
  struct Case {
    uint8_t mode;
    int status;
    bool state;
  } cases[] = {{0, 0, true}, {1, 5, true}, {2, 5, false}};
  // Mode 0 reports the warning and returns 0, mode 1 returns its status 5 with a usable session,
  // and mode 2 returns the same 5 but leaves no session. The status alone therefore does not tell
  // whether there is something to tear down.
  for (const Case& c : cases) {
    Recorder r;
    UtlInitBlock init = TestInitBlock(&r);
    init.charmap = "no-such-map";
    init.warning_mode = c.mode;
    Gsv* g = nullptr;
    EXPECT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), c.status) << int(c.mode);
    EXPECT_EQ(g != nullptr, c.state) << int(c.mode);
    if (c.state) {
      EXPECT_TRUE(r.Has(14));  // "Warning initializing "
      EXPECT_EQ(g->state, 2);
      UTL_destroy(g, 1);
    }
  }
}

// Allocation functions that fail from the Nth call on.
int g_allocs_left = 0;
// The counter is tested before it is lowered. With 2 left, two calls get memory and the third
// finds 0 and fails. Later calls fail too, because the counter goes on below zero.
void* FailingAlloc(Gsv*, uint32_t size) {
  if (g_allocs_left-- <= 0) return nullptr;
  return kos_malloc(size);
}
// The three functions work on the same kos allocator, so a block from one can be passed to the
// others.
void PlainFree(Gsv*, void* block) {
  kos_free(block);
}
// Not counted, so a reallocation never fails on purpose.
void* PlainRealloc(Gsv*, void* block, uint32_t size) {
  return kos_realloc(block, size);
}

TEST(Startup, MemoryFailuresTearDownWithoutLeaks) {
  // Moves the failure from the first allocation to the fourth. Each round leaves start-up with
  // more to undo.
  for (int n = 0; n < 4; ++n) {
    Recorder r;
    UtlInitBlock init = TestInitBlock(&r);
    init.allocate = FailingAlloc;
    init.free_fn = PlainFree;
    init.reallocate = PlainRealloc;
    // Has to be set again before each start, since the previous round used the counter up.
    g_allocs_left = n;
    Gsv* g = reinterpret_cast<Gsv*>(1);
    EXPECT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), -2) << n;
    EXPECT_EQ(g, nullptr);
    EXPECT_TRUE(r.Has(15) || r.messages.empty() == false) << n;
  }
  g_allocs_left = 1 << 30;
}

TEST(Startup, ThreadsAskedStartTheTaskPackage) {
  Recorder r;
  UtlInitBlock init = TestInitBlock(&r);
  // Asks for threads; the null-block start above has 0 here and still gets a task environment.
  init.session_flags = 1;
  Gsv* g = nullptr;
  ASSERT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), 0);
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(r.Has(18));
  EXPECT_EQ(g->session_flags, 1);
  EXPECT_NE(g->task, nullptr);
  EXPECT_NE(g->task_env, nullptr);  // the root task's environment
  UTL_destroy(g, 1);
}

TEST(Startup, GsvNewStartsAnEmbeddedSession) {
  Recorder r;
  GsvOptions o{};
  o.debug_flags = zyn_test::kTestDebug;
  o.handler = Recorder::Handler;
  // The handler argument is an integer, so the recorder's address travels as one and has to stay
  // valid until the tear-down.
  o.handler_arg = reinterpret_cast<uintptr_t>(&r);
  Gsv* g = nullptr;
  ASSERT_EQ(GsvNew(&o, &g), 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->debug, zyn_test::kTestDebug);
  void* p = HEAP_alloc(g, nullptr, 100, 3);
  EXPECT_NE(p, nullptr);
  HEAP_free(g, nullptr, p);
  UTL_destroy(g, 1);

  o.charmap = "no-such-map";  // warnings come back with warning mode 1
  // A status of 5 is a warning here and not a failure: the session exists and must still be torn
  // down.
  ASSERT_EQ(GsvNew(&o, &g), 5);
  ASSERT_NE(g, nullptr);
  UTL_destroy(g, 1);
}

TEST(Startup, TwoSessionsLiveSideBySide) {
  Recorder r1, r2;
  UtlInitBlock i1 = TestInitBlock(&r1), i2 = TestInitBlock(&r2);
  Gsv *a = nullptr, *b = nullptr;
  ASSERT_EQ(UTL_init(&a, nullptr, nullptr, 0, &i1), 0);
  ASSERT_EQ(UTL_init(&b, nullptr, nullptr, 0, &i2), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->seed, b->seed);  // one seed per process
  // The second session must survive the end of the first. The message sent next has to reach its
  // own recorder.
  UTL_destroy(a, 1);
  MSG_message(b, MCLASS_ERROR, -4, "still here");
  EXPECT_EQ(r2.Find(-4)->text, "still here");
  UTL_destroy(b, 1);
}

}  // namespace
