// The message stack and its display.
#include <string>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Follows entries through the message stack: they are pushed as copies, read back with a cursor
// the caller holds, or displayed through the message handler, which also empties the stack. A full
// stack refuses a push, and a walk that has run out of entries returns -2.
class MsgStackTest : public SessionTest {};

TEST_F(MsgStackTest, KeepsSeventeenAndWalksNewestFirst) {
  for (int i = 1; i <= MSG_STACK_SIZE; ++i) {
    std::string text = "entry " + std::to_string(i);
    EXPECT_EQ(MsgStackPush(gsv, i % 2 ? MCLASS_ERROR : MCLASS_WARNING, -32000 + i, text.c_str()),
              0);
  }
  // The newcomer is refused and the oldest entry is not dropped: the walks below still find
  // entries 17 down to 1.
  EXPECT_EQ(MsgStackPush(gsv, MCLASS_ERROR, -1, "the 18th"), -2);

  for (int walk = 0; walk < 2; ++walk) {  // a cursor of 0 starts every walk afresh
    int cursor = 0;
    int cls = 0;
    int code = 0;
    const char* text = nullptr;
    for (int i = MSG_STACK_SIZE; i >= 1; --i) {
      ASSERT_EQ(MsgStackLoop(gsv, &cursor, &cls, &code, &text), 0);
      EXPECT_EQ(cls, i % 2 ? MCLASS_ERROR : MCLASS_WARNING);
      // Entry 17 comes first with code -31983 and class error, as 17 is odd; entry 1 comes last
      // with -31999.
      EXPECT_EQ(code, -32000 + i);
      EXPECT_STREQ(text, ("entry " + std::to_string(i)).c_str());
    }
    EXPECT_EQ(MsgStackLoop(gsv, &cursor, &cls, &code, &text), -2);
    // Asking again after the end gives -2 once more and doesn't wrap round to the newest entry.
    EXPECT_EQ(MsgStackLoop(gsv, &cursor, &cls, &code, &text), -2);
  }
}

TEST_F(MsgStackTest, PushKeepsItsOwnCopy) {
  char text[] = "original";
  MsgStackPush(gsv, MCLASS_ERROR, -5, text);
  text[0] = 'X';
  int cursor = 0;
  const char* kept = nullptr;
  ASSERT_EQ(MsgStackLoop(gsv, &cursor, nullptr, nullptr, &kept), 0);
  EXPECT_STREQ(kept, "original");
}

TEST_F(MsgStackTest, ClearEmptiesAndMakesRoom) {
  for (int i = 0; i < MSG_STACK_SIZE; ++i) MsgStackPush(gsv, MCLASS_ERROR, -7, "x");
  EXPECT_EQ(MsgStackClear(gsv), 0);
  int cursor = 0;
  // The outputs may be null when the caller only wants to know whether an entry exists.
  EXPECT_EQ(MsgStackLoop(gsv, &cursor, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(MsgStackPush(gsv, MCLASS_ERROR, -7, "again"), 0);
}

TEST_F(MsgStackTest, DisplayReportsHeaderThenTextsNewestFirstAndClears) {
  MsgStackPush(gsv, MCLASS_ERROR, -10, "first %d");
  MsgStackPush(gsv, MCLASS_WARNING, -11, "second");
  EXPECT_EQ(MSG_display_stack(gsv), 0);

  ASSERT_EQ(recorder.messages.size(), 3u);
  EXPECT_EQ(recorder.messages[0].code, MSG_B_STACK_DISPLAY);
  EXPECT_EQ(recorder.messages[0].text, "Error stack display:");
  EXPECT_EQ(recorder.messages[1].code, MSG_S_VERBATIM);
  EXPECT_EQ(recorder.messages[1].text, "second");
  EXPECT_EQ(recorder.messages[2].code, MSG_S_VERBATIM);
  EXPECT_EQ(recorder.messages[2].text, "first %d");  // shown as it is, not as a format
  // The entries went in as error and warning, yet are displayed as information.
  for (const auto& m : recorder.messages) EXPECT_EQ(m.cls, MCLASS_INFO);

  int cursor = 0;
  EXPECT_EQ(MsgStackLoop(gsv, &cursor, nullptr, nullptr, nullptr), -2);
  recorder.Clear();
  MSG_display_stack(gsv);  // an empty stack shows nothing, not even the header
  EXPECT_TRUE(recorder.messages.empty());
}

// A handler that empties the stack while it is being displayed must not disturb the display.
void ClearingHandler(Gsv* gsv, uintptr_t argument, int cls, int code, const char* group,
                     const char* text) {
  zyn_test::Recorder::Handler(gsv, argument, cls, code, group, text);
  // This already runs for the header, so the stack is emptied before either text has been shown.
  MsgStackClear(gsv);
  MsgStackPush(gsv, MCLASS_ERROR, -9, "pushed while displaying");
}

TEST_F(MsgStackTest, DisplaySurvivesAHandlerThatChangesTheStack) {
  MsgStackPush(gsv, MCLASS_ERROR, -10, "one");
  MsgStackPush(gsv, MCLASS_ERROR, -11, "two");
  // The recorder is passed on as the argument, so messages still land where the test looks for
  // them.
  MsgHandlerSet(gsv, ClearingHandler, reinterpret_cast<uintptr_t>(&recorder));
  MSG_display_stack(gsv);
  // Header and two texts: the entries pushed by the handler don't join the display in progress.
  ASSERT_EQ(recorder.messages.size(), 3u);
  EXPECT_EQ(recorder.messages[1].text, "two");
  EXPECT_EQ(recorder.messages[2].text, "one");
}

}  // namespace
