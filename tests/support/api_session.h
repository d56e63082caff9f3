// Sessions of the public API for tests: a ZynSessionNew record that finds the test build's
// installation, a message handler that records what the application would see, and a fixture
// that starts a session (without threads) and frees it at the end of the test.
#ifndef ZYN_TESTS_SUPPORT_API_SESSION_H
#define ZYN_TESTS_SUPPORT_API_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

// What the application's message handler received.
struct ApiMessage {
  ZynSession* session;
  int error;
  std::string text;
  uint16_t type;
};

struct ApiRecorder {
  std::vector<ApiMessage> messages;
  std::vector<ZynSessionEvent> events;
  static int Handler(void* argument, const ZynMessageRecord* record) {
    auto* r = static_cast<ApiRecorder*>(argument);
    r->messages.push_back(
        ApiMessage{record->session, record->error, record->text ? record->text : "", record->type});
    return 0;
  }
  static int Event(void* argument, const ZynSessionEvent* event) {
    static_cast<ApiRecorder*>(argument)->events.push_back(*event);
    return 0;
  }
  // The messages whose text contains part.
  int Count(const std::string& part) const {
    int n = 0;
    for (const ApiMessage& m : messages) n += m.text.find(part) != std::string::npos;
    return n;
  }
};

// A record of the newest size for a session of the test installation, without threads; the
// recorder (when given) receives the messages and the first session's events.
inline ZynSessionNewArg TestSessionRecord(ApiRecorder* recorder = nullptr) {
  ZynSessionNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = ZYN_TEST_INSTALL_DIR "/common";
  r.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  if (recorder != nullptr) {
    r.msg_handler = ApiRecorder::Handler;
    r.msg_arg = recorder;
    r.event_callback = ApiRecorder::Event;
    r.event_arg = recorder;
  }
  return r;
}

// A spawn record of the newest size.
inline ZynSessionSpawnArg TestSpawnRecord() {
  ZynSessionSpawnArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  return r;
}

class ApiSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZynSessionNewArg r = TestSessionRecord(&recorder);
    Configure(r);
    ASSERT_EQ(ZynSessionNew(&session, &r), 0);
    ASSERT_NE(session, nullptr);
    gsv = ZynSessionGetGsv(session);
    ASSERT_NE(gsv, nullptr);
  }
  void TearDown() override {
    if (session != nullptr) {
      EXPECT_EQ(ZynSessionFree(session), 0);
    }
    session = nullptr;
  }
  virtual void Configure(ZynSessionNewArg& record) { (void)record; }

  ApiRecorder recorder;
  ZynSession* session = nullptr;
  Gsv* gsv = nullptr;
};

}  // namespace zyn_test

#endif
