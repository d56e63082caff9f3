// A session for tests: UTL_init with debug flags that turn process-ending internal errors into
// reported failures and silence the banner, and a handler that records every message.
#ifndef ZYN_TESTS_SUPPORT_SESSION_H
#define ZYN_TESTS_SUPPORT_SESSION_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

struct Message {
  int cls;
  int code;
  std::string group;
  std::string text;
};

// Records messages handed to the handler; install with Recorder::Handler and the recorder's
// address as argument word.
struct Recorder {
  std::vector<Message> messages;
  static void Handler(Gsv* gsv, uintptr_t argument, int cls, int code, const char* group,
                      const char* text);
  bool Has(int code) const;
  const Message* Find(int code) const;  // the last message of that code, or null
  void Clear() { messages.clear(); }
};

// Default debug flags of test sessions.
constexpr uint32_t kTestDebug = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;

// Fills an init block for a test session: recorder as handler, test debug flags, no
// preferences, and the small installation the test build makes (ZYN_TEST_INSTALL_DIR) as home.
UtlInitBlock TestInitBlock(Recorder* recorder);

// Starts a session with the recorder as handler; tears it down at the end of the test.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Changes the init block before the session starts (called by SetUp).
  virtual void Configure(UtlInitBlock& init) { (void)init; }

  Gsv* gsv = nullptr;
  Recorder recorder;
};

}  // namespace zyn_test

#endif
