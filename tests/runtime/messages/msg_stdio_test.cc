// The standard handler in its standard-output and console forms.
#include <string>

#include "support/session.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using zyn_test::SessionTest;

// A session without a handler of its own: start-up installs the standard handler in its
// standard-output form.
class MsgStdioTest : public SessionTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    init.handler = nullptr;
    init.handler_arg = 0;
  }

  // The stack's texts, newest first.
  std::vector<std::string> Stack() {
    // The walk keeps its place in cursor, so every call starts again from 0 and a nonzero return
    // ends the loop. Each text is copied into the vector, so the result outlives a later display
    // that empties the stack.
    std::vector<std::string> texts;
    int cursor = 0;
    const char* text = nullptr;
    while (MsgStackLoop(gsv, &cursor, nullptr, nullptr, &text) == 0) texts.push_back(text);
    return texts;
  }
};

// Neither class prints when it is reported. The handler keeps the finished line on the session's
// stack, and MSG_display_stack later prints it and empties the stack.
TEST_F(MsgStdioTest, ErrorsAndWarningsWaitForTheStackDisplay) {
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, -32757, 4), -32757);
  EXPECT_EQ(MSG_message(gsv, MCLASS_WARNING, 448, "x"), 448);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(GetCapturedStdout(), "");

  // The warning was reported last, so it comes first. The names follow from the codes: 448 = 7 *
  // 64 + 0 gives 0700, and -32757 is 11 above -32768, which gives 0011.
  EXPECT_EQ(Stack(),
            (std::vector<std::string>{"Warning M0-0700 (MSG): Message database x",
                                      "Error E0-0011 (): The application asked the work to stop "
                                      "(answer 4)"}));

  CaptureStdout();
  MSG_display_stack(gsv);
  EXPECT_EQ(GetCapturedStdout(),
            "Error stack display:\n"
            "Warning M0-0700 (MSG): Message database x\n"
            "Error E0-0011 (): The application asked the work to stop (answer 4)\n");
  EXPECT_TRUE(Stack().empty());
}

struct OutputCase {
  int cls;
  int code;
  const char* out;
  const char* err;
};

TEST_F(MsgStdioTest, ClassesGoToTheirStreams) {
  const OutputCase cases[] = {
      {1, -32757, "Fatal Error E0-0011 (io): the text\nMsgHandlerStdio(): Fatal error\n", ""},
      {4, 448, "the text\n", ""},
      {5, 448, "the text\n", ""},
      {6, 448, "the text\n", ""},
      {8, 448, "the text\n", ""},
      {9, 448, "the text\n", ""},
      {7, 321, "", "Debug M0-0501 (io): the text\n"},
      {0, 448, "MsgHandlerStdio: MCLASS_INVALID\n", ""},
      {10, 448, "MsgHandlerStdio: MCLASS_INVALID\n", ""},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.cls);
    CaptureStdout();
    CaptureStderr();
    // The handler is called directly, past the class mask of MSG_message. Otherwise class 7 would
    // be dropped by the default mask of 31, which covers bits 0 to 4 only.
    MsgHandlerStdio(gsv, 1, c.cls, c.code, "io", "the text");
    EXPECT_EQ(GetCapturedStderr(), c.err);
    EXPECT_EQ(GetCapturedStdout(), c.out);
  }
  // Even the fatal class is printed at once and leaves nothing behind on the stack.
  EXPECT_TRUE(Stack().empty());
}

TEST_F(MsgStdioTest, StackedLineIsCutTo287Bytes) {
  std::string text(400, 'a');
  MsgHandlerStdio(gsv, 1, MCLASS_ERROR, -32757, "g", text.c_str());
  std::vector<std::string> stack = Stack();
  ASSERT_EQ(stack.size(), 1u);
  std::string head = "Error E0-0011 (g): ";
  // The limit counts the heading too: the head is 19 bytes long, so 268 of the 400 letters are
  // kept.
  EXPECT_EQ(stack[0], head + std::string(287 - head.size(), 'a'));
}

TEST_F(MsgStdioTest, LongTextIsPrintedWhole) {
  std::string text(600, 'z');
  CaptureStdout();
  MsgHandlerStdio(gsv, 1, MCLASS_INFO, 448, "", text.c_str());
  // The 287-byte limit belongs to stacked lines. A class that is printed at once is not cut, and
  // gets one newline added.
  EXPECT_EQ(GetCapturedStdout(), text + "\n");
}

TEST_F(MsgStdioTest, ConsoleFormWritesTheTextAndStacksNothing) {
  // The last argument picks the handler's form: 0 is the console form, where classes 1 to 3 go to
  // standard error as bare text, without a heading or a code name.
  MsgHandlerSet(gsv, MsgHandlerStdio, 0);
  const OutputCase cases[] = {
      {1, -32757, "", "console text\n"}, {2, -32757, "", "console text\n"},
      {3, -32757, "", "console text\n"}, {4, 448, "console text\n", ""},
      {7, 448, "console text\n", ""},
  };
  // 255 sets bits 0 to 7, so that class 7 gets through to the handler as well.
  MsgClassPushMask(gsv, 255);
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.cls);
    CaptureStdout();
    CaptureStderr();
    MSG_message(gsv, c.cls, -3, "console %s", "text");
    EXPECT_EQ(GetCapturedStderr(), c.err);
    EXPECT_EQ(GetCapturedStdout(), c.out);
  }
  EXPECT_TRUE(Stack().empty());
}

// Not quiet: the end of a failed session shows the stack.
class MsgStdioEndTest : public MsgStdioTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    // The base goes first to clear the handler. The flags are then assigned, not or-ed in, so no
    // flag set earlier stays on.
    MsgStdioTest::Configure(init);
    init.debug_flags = UTL_DEBUG_NO_EXIT;
  }
};

TEST_F(MsgStdioEndTest, FailedEndDisplaysTheStack) {
  CaptureStdout();
  MSG_message(gsv, MCLASS_ERROR, -32757, 9);
  EXPECT_EQ(GetCapturedStdout(), "");

  CaptureStdout();
  UTL_destroy(gsv, -2);
  // The session is gone after UTL_destroy, so the fixture must not keep a pointer to it.
  gsv = nullptr;
  std::string out = GetCapturedStdout();
  // The exit line is stacked during the end itself, so it is newer and stands above the reported
  // error. A search is used because other output may surround the display.
  EXPECT_NE(out.find("Error stack display:\n"
                     "Error  (): Fatal error - exiting\n"
                     "Error E0-0011 (): The application asked the work to stop (answer 9)\n"),
            std::string::npos)
      << out;
}

}  // namespace
