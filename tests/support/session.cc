/*
 * Starts a session whose messages collect in a recorder tests can search, and ends it afterwards.
 */
#include "support/session.h"

namespace zyn_test {

void Recorder::Handler(Gsv*, uintptr_t argument, int cls, int code, const char* group,
                       const char* text) {
  auto* r = reinterpret_cast<Recorder*>(argument);
  // Building a std::string from null is undefined, so a null group or text becomes empty.
  r->messages.push_back(Message{cls, code, group ? group : "", text ? text : ""});
}

bool Recorder::Has(int code) const {
  return Find(code) != nullptr;
}

const Message* Recorder::Find(int code) const {
  // The result points into the vector, so recording another message or clearing can invalidate it.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it)
    if (it->code == code) return &*it;
  return nullptr;
}

UtlInitBlock TestInitBlock(Recorder* recorder) {
  UtlInitBlock init{};
  init.debug_flags = kTestDebug;
  init.handler = Recorder::Handler;
  init.handler_arg = reinterpret_cast<uintptr_t>(recorder);
  init.skip_prefs = 1;
  init.home_dir = ZYN_TEST_INSTALL_DIR "/common";  // the test build's installation
  return init;
}

void SessionTest::SetUp() {
  UtlInitBlock init = TestInitBlock(&recorder);
  // Runs after the defaults are filled in, so an override's changes win.
  Configure(init);
  ASSERT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), 0);
  ASSERT_NE(gsv, nullptr);
}

void SessionTest::TearDown() {
  // GoogleTest calls TearDown even after a failed SetUp, when gsv may still be null.
  if (gsv != nullptr) UTL_destroy(gsv, 1);
  gsv = nullptr;
}

}  // namespace zyn_test
