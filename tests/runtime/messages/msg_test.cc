// Reporting through MSG_message and the unformatted texts of codes.
#include <errno.h>
#include <string.h>

#include <string>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// The session's handler records what reaches it in recorder.messages. Tests therefore check two
// things apart: the return value, which is the code passed in whether or not the message was
// delivered, and the recorded class, code, group and text.
class MsgReportTest : public SessionTest {};

// Code 0 means that there is nothing to report. It is dropped before the handler whatever the
// class, even for a fatal one.
TEST_F(MsgReportTest, CodeZeroReportsNothing) {
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, 0), 0);
  EXPECT_EQ(MSG_message(gsv, MCLASS_FATAL, 0, "x"), 0);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MsgReportTest, NoHandlerReportsNothing) {
  MsgHandlerSet(gsv, nullptr, 0);
  // Without a handler the message is lost, but the caller still gets its code back and can return
  // it onward.
  EXPECT_EQ(MSG_message(gsv, MCLASS_FATAL, -3, "%s", "lost"), -3);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(MsgReportTest, DefaultMaskDropsDebugUntilWidened) {
  EXPECT_EQ(MSG_message(gsv, MCLASS_DEBUG, 321, 8192), 321);
  EXPECT_TRUE(recorder.messages.empty());

  // The push returns the mask it replaces. The old 31 holds bits 0 to 4, while the debug class
  // needs bit 7 (128), which 255 includes.
  EXPECT_EQ(MsgClassPushMask(gsv, 255), 31);
  EXPECT_EQ(MSG_message(gsv, MCLASS_DEBUG, 321, 8192), 321);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].cls, MCLASS_DEBUG);
  EXPECT_EQ(recorder.messages[0].code, 321);
  EXPECT_EQ(recorder.messages[0].text, "Memory budget base: 8192 kilobytes");
}

TEST_F(MsgReportTest, MaskAlwaysKeepsFatal) {
  // Pushing 0 does not give an empty mask: the bit of the fatal class, 1 << 1 = 2, is put back.
  // The last push in this test returns that 2.
  EXPECT_EQ(MsgClassPushMask(gsv, 0), 31);
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, -3, "dropped"), -3);
  EXPECT_EQ(MSG_message(gsv, MCLASS_FATAL, -3, "kept"), -3);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "kept");
  EXPECT_EQ(MsgClassPushMask(gsv, 31), 2);  // the mask became 2
}

TEST_F(MsgReportTest, ClassesAreMaskedByTheirLowFiveBits) {
  MsgClassPushMask(gsv, 1 << 4);
  // 36 & 31 = 4, so the class is tested against bit 4, the one bit asked for. The handler still
  // receives the full 36, not the reduced class.
  MSG_message(gsv, 4 + 32, -3, "class 36 uses bit 4");
  MSG_message(gsv, 3, -3, "class 3 is off");
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].cls, 36);
}

struct SpecialCase {
  const char* what;
  int code;
  std::string expected;
};

TEST_F(MsgReportTest, SpecialCodesFormatTheirArguments) {
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, -3, "%s=%d", "x", 5), -3);
  EXPECT_EQ(MSG_message(gsv, MCLASS_WARNING, -5, "%d/%u", -7, 9u), -5);
  EXPECT_EQ(MSG_message(gsv, MCLASS_INFO, -4, "100% literal %d"), -4);
  // The rows stand in the order of the three calls above, because the loop pairs them with the
  // recorded messages by index.
  const SpecialCase cases[] = {
      {"-3", -3, "x=5"},
      {"-5", -5, "-7/9"},
      {"-4 takes its text whole", -4, "100% literal %d"},
  };
  // This must stop the test on a mismatch, since the loop below indexes three messages without
  // checking again.
  ASSERT_EQ(recorder.messages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(recorder.messages[i].code, cases[i].code);
    EXPECT_EQ(recorder.messages[i].text, cases[i].expected);
    EXPECT_EQ(recorder.messages[i].group, "");
  }
  EXPECT_EQ(recorder.messages[1].cls, MCLASS_WARNING);
}

TEST_F(MsgReportTest, CallerFormatIsCutTo255Bytes) {
  // Here the format itself is over the limit: 300 bytes go in and 255 come out. The next test
  // keeps the format short and lets only the result grow too long.
  std::string format(300, 'a');
  MSG_message(gsv, MCLASS_ERROR, -3, format.c_str());
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, std::string(255, 'a'));
}

TEST_F(MsgReportTest, LongResultIsCutTo255Bytes) {
  std::string word(200, 'b');
  // The format has four bytes, but its result would have 400. The cut falls inside the second
  // word, 55 letters in.
  MSG_message(gsv, MCLASS_ERROR, -3, "%s%s", word.c_str(), word.c_str());
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, std::string(255, 'b'));
}

TEST_F(MsgReportTest, NullOrInvalidFormatStillReachesTheHandlerEmpty) {
  // The cast passes the null as a character pointer, the type that a format argument has.
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, -3, static_cast<const char*>(nullptr)), -3);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, "");

  // Cleared so that the checks below see only what the second call caused.
  recorder.Clear();
  EXPECT_EQ(MSG_message(gsv, MCLASS_WARNING, -3, "bad %q"), -3);
  // The formatter reports the bad format (an internal error, code -3 at class 2) and the message
  // itself still arrives with an empty text.
  ASSERT_FALSE(recorder.messages.empty());
  // The formatter's own report comes before the message that it belongs to, so the message is the
  // last one recorded.
  const zyn_test::Message& last = recorder.messages.back();
  EXPECT_EQ(last.cls, MCLASS_WARNING);
  EXPECT_EQ(last.text, "");
}

TEST_F(MsgReportTest, DatabaseCodeWithoutTextReportsItsNameAsMissing) {
  // Codes the message table gives no text: their names stand in, the arguments formatted into
  // nothing.
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, -30000, 4), -30000);
  EXPECT_EQ(MSG_message(gsv, MCLASS_WARNING, 600, "db.rsd", 17), 600);
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0].cls, MCLASS_ERROR);
  EXPECT_EQ(recorder.messages[0].code, -30000);
  // The name is worked out from the code: -30000 is 2768 above -32768, and 2768 = 1 * 2048 + 11 *
  // 64 + 16, which gives E1-1116.
  EXPECT_EQ(recorder.messages[0].text, "Message E1-1116 Missing");
  EXPECT_EQ(recorder.messages[0].group, "");
  // 600 = 9 * 64 + 24, hence 0924. The two arguments of the call leave no trace in the text.
  EXPECT_EQ(recorder.messages[1].text, "Message M0-0924 Missing");
  // A code with a text takes it, and its group label, from the message database (the codes of
  // group 0 of E0 belong to several packages: the group has no label).
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, -32757, 4), -32757);
  EXPECT_EQ(recorder.messages.back().text, "The application asked the work to stop (answer 4)");
  EXPECT_EQ(recorder.messages.back().group, "");
  // The group label comes with the code, not from the caller: this code belongs to a labelled
  // group, unlike the one before it.
  EXPECT_EQ(MSG_message(gsv, MCLASS_ERROR, KDB_E_MEMORY), KDB_E_MEMORY);
  EXPECT_EQ(recorder.messages.back().group, "KDB");
}

TEST_F(MsgReportTest, BuiltInCodesFormatTheirTexts) {
  MSG_message(gsv, MCLASS_INFO, 12, "prog");
  // The arguments are taken in the order of the text: the expression, the line number, then the
  // file name.
  MSG_message(gsv, MCLASS_FATAL, 9, "p != 0", 12, "x.cc");
  MSG_message(gsv, MCLASS_ERROR, -1);
  MSG_message(gsv, MCLASS_ERROR, -2);
  ASSERT_EQ(recorder.messages.size(), 4u);
  EXPECT_EQ(recorder.messages[0].text, "prog done");
  EXPECT_EQ(recorder.messages[1].text, "Assert \"p != 0\" at (12:x.cc)");
  EXPECT_EQ(recorder.messages[2].text, "EOF");
  EXPECT_EQ(recorder.messages[3].text, "FAIL");
  for (const auto& m : recorder.messages) EXPECT_EQ(m.group, "");
}

TEST_F(MsgReportTest, ErrorNumberProviderGivesTheSavedError) {
  // The error number is set right before each call, because the %$$ forms take it from errno and
  // not from the argument list.
  errno = ENOENT;
  MSG_message(gsv, MCLASS_ERROR, -3, "%$$s (%$$d)");
  errno = EACCES;
  // EACCES is 13, which prints as d in hexadecimal. The %$$x form uses up no argument, and %$1s
  // picks "again", the second one.
  MSG_message(gsv, MCLASS_ERROR, -3, "%s: %$$x %$1s", "open", "again");
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0].text, std::string(strerror(ENOENT)) + " (2)");
  EXPECT_EQ(recorder.messages[1].text, "open: d again");
}

TEST_F(MsgReportTest, ErrorNumberProviderRefusesOtherLetters) {
  errno = EIO;
  // The error number can be shown as s, d or x, as above, but not as a character. A refused letter
  // empties the whole text, yet the message is still delivered under its own code.
  MSG_message(gsv, MCLASS_ERROR, -3, "%$$c");
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.back().code, -3);
  EXPECT_EQ(recorder.messages.back().text, "");
}

TEST_F(MsgReportTest, PerrorPicksItsCodeByTheNumber) {
  // With number 0 only the given name is reported. Any other number selects a second code, whose
  // text adds the plain number and not the system's wording for it.
  EXPECT_EQ(MSG_perror(gsv, "read", 0), -32766);
  EXPECT_EQ(MSG_perror(gsv, "read", EIO), -32765);
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0].cls, MCLASS_ERROR);
  EXPECT_EQ(recorder.messages[0].text, "read");
  EXPECT_EQ(recorder.messages[1].cls, MCLASS_ERROR);
  EXPECT_EQ(recorder.messages[1].text, "read (error " + std::to_string(EIO) + ")");
}

TEST_F(MsgReportTest, TextsAreReadUnformatted) {
  char* text = MSG_text(gsv, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Fatal Error %s (%s): %s");
  // The pointer from the first call now shows the text of code 12. A caller that needs two texts
  // at once must use its own buffer or take a copy.
  EXPECT_EQ(MSG_text(gsv, 12), text);  // the package's one buffer, overwritten
  EXPECT_STREQ(text, "%s done");
  EXPECT_STREQ(MSG_text(gsv, 0), "");
  EXPECT_STREQ(MSG_text(gsv, 13), "???");
  EXPECT_STREQ(MSG_text(gsv, -2), "FAIL");

  char buffer[MSG_TEXT_SIZE];
  // The text goes into the caller's buffer of MSG_TEXT_SIZE bytes, and the same pointer is
  // returned, so the call can be used inside an expression. The placeholders stay as they are.
  EXPECT_EQ(MSG_text_buf(gsv, -32757, buffer), buffer);
  EXPECT_STREQ(buffer, "The application asked the work to stop (answer %d)");
  EXPECT_STREQ(MSG_text_buf(gsv, -30000, buffer), "Message E1-1116 Missing");
  EXPECT_STREQ(MSG_text_buf(gsv, 27, buffer), "Installing shared-library driver %$1s from %$2v");

  // The copy belongs to the caller, who must give it back with HEAP_free.
  char* copy = MSG_strcpy(gsv, 8);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Message %s Missing");
  HEAP_free(gsv, nullptr, copy);
  EXPECT_TRUE(recorder.messages.empty());  // reading texts reports nothing
}

TEST_F(MsgReportTest, KdbReadGivesBuiltInsAndMissingTexts) {
  // The buffers start with old content so that the checks can tell an output set to empty from one
  // that was left alone.
  char title[64] = "stale";
  char group[64] = "stale";
  char text[MSG_TEXT_SIZE] = "stale";
  EXPECT_EQ(MsgKdbRead(gsv, 0, title, group, text), 0);
  EXPECT_STREQ(title, "");
  EXPECT_STREQ(group, "");
  EXPECT_STREQ(text, "");

  EXPECT_EQ(MsgKdbRead(gsv, -1, title, group, text), 0);
  EXPECT_STREQ(text, "EOF");
  // Title and group may be null when only the text is wanted.
  EXPECT_EQ(MsgKdbRead(gsv, 29, nullptr, nullptr, text), 0);
  EXPECT_STREQ(text, "Installing app-provided linked-in driver %$1s");

  // Filled again, so that the empty group below must come from the failing call.
  strcpy(group, "stale");
  // A missing text is the one case here that returns -2. The outputs are still usable: the text
  // names the code, and both labels are emptied.
  EXPECT_EQ(MsgKdbRead(gsv, -30000, title, group, text), -2);
  EXPECT_STREQ(text, "Message E1-1116 Missing");
  EXPECT_STREQ(group, "");
  EXPECT_STREQ(title, "");
  EXPECT_EQ(MsgKdbRead(gsv, -32512, title, group, text), 0);
  EXPECT_STREQ(text, "Out of memory in the record database");
  EXPECT_STREQ(group, "KDB");
  EXPECT_STREQ(title, "Errors 0");
}

TEST_F(MsgReportTest, SprintfFormatsWithoutReporting) {
  char buffer[MSG_TEXT_SIZE];
  // The result is the length without the closing zero: "prog done" has 9 bytes.
  EXPECT_EQ(MSG_sprintf(gsv, buffer, 12, "prog"), 9);
  EXPECT_STREQ(buffer, "prog done");
  MSG_sprintf(gsv, buffer, -3, "%d-%s", 4, "a");
  EXPECT_STREQ(buffer, "4-a");
  MSG_sprintf(gsv, buffer, -4, "%s as is");
  EXPECT_STREQ(buffer, "%s as is");
  MSG_sprintf(gsv, buffer, -32757, 3);
  EXPECT_STREQ(buffer, "The application asked the work to stop (answer 3)");
  // The error number is taken from errno here too, although nothing is reported.
  errno = ENOENT;
  MSG_sprintf(gsv, buffer, -3, "%$$d");
  EXPECT_STREQ(buffer, "2");
  EXPECT_TRUE(recorder.messages.empty());
}

// Start-up reports its early failures from a state it is still building; the built-in text must
// reach the handler there (threads cannot be started, so asking for them fails at once).
TEST(MsgStartupTest, EarlyStartupFailureIsReported) {
  // The state block cannot be had: reported before the state exists, through the init block's
  // handler.
  zyn_test::Recorder recorder;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  // The very first allocation fails, so start-up has no state block to report from.
  init.allocate = [](Gsv*, uint32_t) -> void* { return nullptr; };
  // A non-null start value that is never followed. It shows that a failed UTL_init sets the
  // caller's pointer to null and does not merely leave it alone.
  Gsv* gsv = reinterpret_cast<Gsv*>(&recorder);
  EXPECT_EQ(UTL_init(&gsv, nullptr, nullptr, 0, &init), -2);
  EXPECT_EQ(gsv, nullptr);
  const zyn_test::Message* m = recorder.Find(15);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_ERROR);
  EXPECT_EQ(m->text, "Error during memory initialization");
}

// Replacements of built-in texts come with the init block.
class MsgReplacementTest : public SessionTest {
 protected:
  // The init block receives only a pointer to the list. The array is static, so it is still there
  // after this method returns.
  void Configure(UtlInitBlock& init) override { init.replacements = kReplacements; }
  // The entry with code 0 ends the list, so the one for code 2 has no effect. A null text takes
  // the built-in text away, and the entries for 40 and -3 are passed over.
  static constexpr MsgReplacement kReplacements[] = {
      {12, "%s finished"},   {1, "END"},         {5, nullptr}, {40, "ignored"}, {-3, "ignored"},
      {0, "list ends here"}, {2, "not reached"},
  };
};

TEST_F(MsgReplacementTest, ReplacementsTakeTheirPlace) {
  EXPECT_STREQ(MSG_text(gsv, 12), "%s finished");
  EXPECT_STREQ(MSG_text(gsv, 1), "END");
  EXPECT_STREQ(MSG_text(gsv, 5), "???");   // replaced by null
  EXPECT_STREQ(MSG_text(gsv, 13), "???");  // never had a text
  EXPECT_STREQ(MSG_text(gsv, 2), "FAIL");  // after the end of the list
  char name[MSG_NAME_SIZE];
  // Code -1 shares its text with code 1, so the replacement shows up in its name as well.
  EXPECT_STREQ(MsgName(gsv, -1, name), "END");

  MSG_message(gsv, MCLASS_INFO, 12, "prog");
  // Code -3 still formats the caller's own text, which shows that the entry for it was ignored.
  MSG_message(gsv, MCLASS_INFO, -3, "special %s", "codes");
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0].text, "prog finished");
  EXPECT_EQ(recorder.messages[1].text, "special codes");
}

}  // namespace
