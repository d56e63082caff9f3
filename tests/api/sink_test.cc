// The message sink: what reaches the application's handler, the stored error it notes and
// merges, the error events it sends, and API calls made from the handler and from event
// callbacks (frees among them, which wait for the next pending run).
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "api/frame/frame_lib.h"
#include "runtime/gsv.h"
#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

class Sink : public ApiSessionTest {
 protected:
  ZynCore* core() { return gsv->core; }
};

TEST_F(Sink, DeliversByTheOutputMask) {
  MSG_message(gsv, MCLASS_INFO, MSG_E_TEXT, "status text");  // type 8: in the default mask
  MSG_message(gsv, MCLASS_NOTICE, MSG_E_TEXT, "info text");  // type 16: not in it
  MSG_message(gsv, MCLASS_WARNING, MSG_E_TEXT, "warning text");
  EXPECT_EQ(recorder.Count("status text"), 1);
  EXPECT_EQ(recorder.Count("info text"), 0);
  ASSERT_EQ(recorder.Count("warning text"), 1);
  const ApiMessage& status = recorder.messages[0];
  EXPECT_EQ(status.text, "status text");  // status messages as their plain text
  EXPECT_EQ(status.type, ZYN_MSG_STATUS);
  EXPECT_EQ(status.session, session);
  const ApiMessage& warning = recorder.messages.back();
  EXPECT_EQ(warning.type, ZYN_MSG_WARNING);
  EXPECT_EQ(warning.text.rfind("Warn    E", 0), 0u) << warning.text;
  EXPECT_NE(warning.text.find("): warning text"), std::string::npos) << warning.text;

  // Only errors (and fatal messages) now.
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.out_mask = ZYN_MSG_ERROR;
  ASSERT_EQ(ZynSessionSetInfo(session, &r), 0);
  recorder.messages.clear();
  MSG_message(gsv, MCLASS_WARNING, MSG_E_TEXT, "warning text");
  MSG_message(gsv, MCLASS_ERROR, MSG_E_TEXT, "error text");
  EXPECT_EQ(recorder.Count("warning text"), 0);
  EXPECT_EQ(recorder.Count("error text"), 1);
}

TEST_F(Sink, FormatsByCodeAndClass) {
  MSG_message(gsv, MCLASS_ERROR, MSG_S_FORMAT_ALT, "alone %d", 5);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "alone 5");  // the code -5: the text alone
  recorder.messages.clear();
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.out_mask = ZYN_MSG_DEBUG;
  ASSERT_EQ(ZynSessionSetInfo(session, &r), 0);
  MSG_message(gsv, MCLASS_DEBUG, MSG_E_TEXT, "a trace");
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "Dbg: a trace");
}

TEST_F(Sink, PriorityDecidesBothWays) {
  // KDB_E_CLASS_MISSING stores -31 (priority 5), -26621 (too little disk) -23 (priority 9).
  const int orders[2][2] = {{KDB_E_CLASS_MISSING, -26621}, {-26621, KDB_E_CLASS_MISSING}};
  for (const auto& order : orders) {
    for (int code : order) MSG_message(gsv, MCLASS_ERROR, code, "x");
    EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_DISK_FULL);
    EXPECT_EQ(ZynSysErrorX(core(), -2), -2);  // cleared: a status is reported once
  }
  // Equal priorities: the later one wins; a status of no row gives way to any row.
  MSG_message(gsv, MCLASS_ERROR, KDB_E_CLASS_MISSING, "x");
  MSG_message(gsv, MCLASS_ERROR, -30645, "x");  // -40, priority 5 too
  EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_RETRIEVAL);
  EXPECT_EQ(ZynSysErrorX(core(), 3), 3);                   // only -2 is replaced
  EXPECT_EQ(ZynSysErrorX(core(), 0x1FFFE), ZYN_E_FAILED);  // the low 16 bits decide
}

TEST_F(Sink, OneEventPerNewError) {
  MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);  // stores -22 (priority 9)
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].session, session);
  EXPECT_EQ(static_cast<int16_t>(recorder.events[0].status), ZYN_E_MEMORY);
  EXPECT_EQ(recorder.events[0].event, ZYN_EVENT_ERROR);
  MSG_message(gsv, MCLASS_ERROR, KCT_E_TOO_MANY);   // -24, lower: the stored error stays
  MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);  // the same error again
  MSG_message(gsv, MCLASS_ERROR, MSG_E_TEXT, "no row");
  EXPECT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.messages.back().error, ZYN_E_MEMORY);  // the records carry it
  EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_MEMORY);
  MSG_message(gsv, MCLASS_ERROR, KCT_E_TOO_MANY);  // new after the call ended
  ASSERT_EQ(recorder.events.size(), 2u);
  EXPECT_EQ(static_cast<int16_t>(recorder.events[1].status), ZYN_E_FILES);
  ZynSysErrorX(core(), 0);
}

TEST_F(Sink, NoEventWithoutItsBit) {
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.event_mask = ZYN_EVENT_SERVICE_IDLE;
  ASSERT_EQ(ZynSessionSetInfo(session, &r), 0);
  MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
  EXPECT_TRUE(recorder.events.empty());
  ZynSysErrorX(core(), 0);
}

// ---- Calls from callbacks. ----

// A handler and event callback that run a test's action once, at the first message whose text
// holds the trigger.
struct Callbacks {
  std::string trigger;
  std::function<void()> in_handler;
  std::function<void()> in_event;
  static int Handler(void* argument, const ZynMessageRecord* record) {
    auto* c = static_cast<Callbacks*>(argument);
    if (c->in_handler && record->text != nullptr &&
        std::string(record->text).find(c->trigger) != std::string::npos) {
      auto action = std::move(c->in_handler);
      c->in_handler = nullptr;
      action();
    }
    return 0;
  }
  static int Event(void* argument, const ZynSessionEvent*) {
    auto* c = static_cast<Callbacks*>(argument);
    if (c->in_event) {
      auto action = std::move(c->in_event);
      c->in_event = nullptr;
      action();
    }
    return 0;
  }
};

class FromCallbacks : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    ZynSessionNewArg r = TestSessionRecord();
    r.thread_flags = GetParam();
    r.msg_handler = Callbacks::Handler;
    r.msg_arg = &callbacks;
    r.event_callback = Callbacks::Event;
    r.event_arg = &callbacks;
    ASSERT_EQ(ZynSessionNew(&session, &r), 0);
    gsv = ZynSessionGetGsv(session);
  }
  void TearDown() override {
    if (session != nullptr) {
      EXPECT_EQ(ZynSessionFree(session), 0);
    }
  }
  ZynSession* Spawn() {
    ZynSessionSpawnArg spawn = TestSpawnRecord();
    ZynSession* s = nullptr;
    EXPECT_EQ(ZynSessionSpawn(session, &s, &spawn), 0);
    return s;
  }
  // A failing call of the session: a log file in a folder that does not exist.
  int FailingCall() {
    ZynSessionSetInfoArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.log_file = "/no/such/folder/zyn.log";
    return ZynSessionSetInfo(session, &r);
  }

  Callbacks callbacks;
  ZynSession* session = nullptr;
  Gsv* gsv = nullptr;
};

TEST_P(FromCallbacks, TheHandlerMayCallTheApi) {
  int status = 1;
  callbacks.trigger = "cannot be opened";
  callbacks.in_handler = [&] {
    ZynSessionInfo* b = nullptr;
    ZynSessionInfoArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    status = ZynSessionGetInfo(session, &r, &b);  // with the semaphore held: it passes the gate
    if (b != nullptr) ZynSessionGetInfoFree(b);
  };
  EXPECT_EQ(FailingCall(), ZYN_E_FAILED);
  EXPECT_EQ(status, 0);
}

TEST_P(FromCallbacks, AnEventCallbackMayCallTheApi) {
  int status = 1;
  callbacks.in_event = [&] {
    ZynSessionSpawnArg spawn = TestSpawnRecord();
    ZynSession* s = nullptr;
    status = ZynSessionSpawn(session, &s, &spawn);  // the semaphore was given up for it
    if (s != nullptr) ZynSessionFree(s);            // a free from a callback: it waits
  };
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.log_file = "/no/such/folder/zyn.log";
  // EACCES or ENOENT: the log open fails with a stored error only for a refused permission, so
  // a message that stores one comes from the test.
  callbacks.trigger = "cannot be opened";
  callbacks.in_handler = [&] { MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY); };
  EXPECT_EQ(ZynSessionSetInfo(session, &r), ZYN_E_MEMORY);
  EXPECT_EQ(status, 0);
}

TEST_P(FromCallbacks, FreesWaitAndGoInCallOrder) {
  ZynSession* a = Spawn();
  ZynSession* b = Spawn();
  ZynSession* c = Spawn();
  std::vector<int> frees;
  callbacks.trigger = "cannot be opened";
  callbacks.in_handler = [&] {
    frees.push_back(ZynSessionFree(b));
    frees.push_back(ZynSessionFree(a));
    // Waiting: every call on them fails now.
    ZynSessionSetInfoArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    frees.push_back(ZynSessionSetInfo(a, &r));
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);  // its event callback frees c
  };
  callbacks.in_event = [&] { frees.push_back(ZynSessionFree(c)); };
  EXPECT_EQ(FailingCall(), ZYN_E_MEMORY);
  EXPECT_EQ(frees, (std::vector<int>{0, 0, ZYN_E_HANDLE, 0}));
  // The call that ran the callbacks tore them down as it ended.
  EXPECT_EQ(ZynSessionGetGsv(a), nullptr);
  EXPECT_EQ(ZynSessionGetGsv(b), nullptr);
  EXPECT_EQ(ZynSessionGetGsv(c), nullptr);
  EXPECT_EQ(ZynSessionFree(a), ZYN_E_HANDLE);
}

TEST_P(FromCallbacks, TheLastSessionFreedFromTheHandler) {
  callbacks.trigger = "cannot be opened";
  int status = 1;
  callbacks.in_handler = [&] { status = ZynSessionFree(session); };
  EXPECT_EQ(FailingCall(), ZYN_E_FAILED);
  EXPECT_EQ(status, 0);  // it waited, and went with the core when the call ended
  EXPECT_EQ(ZynSessionGetGsv(session), nullptr);
  session = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Flags, FromCallbacks,
                         ::testing::Values(uint16_t{0}, uint16_t{ZYN_THREADS | ZYN_API_SEMA},
                                           uint16_t{ZYN_TASKS}));

}  // namespace
}  // namespace zyn_test
