// The operating-system error number saved with a message.
#include <errno.h>
#include <string.h>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Shows that an error number is copied into a slot the caller owns and later read from there, and
// that a number without a platform text yields null.
class MsgErrnoTest : public SessionTest {};

TEST_F(MsgErrnoTest, SaveKeepsTheCurrentNumber) {
  int slot = -1;
  errno = EACCES;
  EXPECT_EQ(MsgErrnoSave(gsv, &slot), EACCES);
  // Wiped so that the checks below can succeed only through the slot.
  errno = 0;
  EXPECT_EQ(slot, EACCES);
  EXPECT_EQ(MsgErrnoNum(gsv, &slot), EACCES);
  EXPECT_STREQ(MsgErrnoStr(gsv, &slot), strerror(EACCES));
}

TEST_F(MsgErrnoTest, NumbersBeyondThePlatformListHaveNoText) {
  const int numbers[] = {-1, -32768, 4000, 1 << 20};
  for (int n : numbers) EXPECT_EQ(MsgErrnoStr(gsv, &n), nullptr) << n;
  int zero = 0;
  EXPECT_NE(MsgErrnoStr(gsv, &zero), nullptr);
}

TEST_F(MsgErrnoTest, UnknownNumberPrintsAsNilInAMessage) {
  errno = 4000;
  // Both directives take no argument here; they print the current error's text and number.
  MSG_message(gsv, MCLASS_ERROR, -3, "%$$s/%$$u");
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "<nil>/4000");
}

}  // namespace
