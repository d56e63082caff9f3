// System members: a document field reaches the command as one literal word whatever it holds;
// the command writes to a file made for it beforehand, which is removed once the member is done
// and on every failure; templates that would run half-built are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/compound_filters.h"
#include "support/compound_session.h"

namespace {

using zyn_test::CompoundTest;

class TstrCmpSystemTest : public CompoundTest {
 protected:
  void SetUp() override {
    CompoundTest::SetUp();
    ASSERT_EQ(IO_set_tmpdir(gsv, Dir("tmp").c_str()), 0);
  }
  // Files in the temporary folder.
  int Temporaries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir / "tmp")) ++n;
    return n;
  }
  // Init and every token's text, Line tokens joined by line ends.
  std::string Text(TstrInitArgs args, int* status) {
    std::string out;
    bool first = true;
    int16_t r = TstrCallInit(stream, &args);
    ZynToken* t = nullptr;
    while (r == 0 && (r = TstrCallGet(stream, &t)) == 0) {
      if (t->type == TOKEN_LINE && !first) out += '\n';
      out += zyn_test::TokenText(t);
      first = false;
      TokenFree(t);
    }
    *status = r;
    return out;
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

TEST_F(TstrCmpSystemTest, AFieldReachesTheCommandAsOneLiteralWord) {
  const std::string m = dir.path() + "/marker";
  const std::vector<std::string> values = {
      "plain words",
      "a; touch " + m + "1",
      "$(touch " + m + "2)",
      "`touch " + m + "3`",
      "x' ; touch " + m + "4 ; echo '",
      "a\" ; touch " + m + "5 ; \"",
      "> " + m + "6",
      "| touch " + m + "7",
      "line\ntouch " + m + "8",
      "&& touch " + m + "9 &",
      "$HOME ${PATH} $$ \\ *",
      "",
  };
  // One word gives one pair of brackets, whatever it holds, also where the configuration quotes
  // the field itself.
  for (const char* config :
       {"system: \"printf '[%s]' $v > $$\"\n", "system: \"printf '[%s]' '$v' > $$\"\n",
        "system: 'printf \"[%s]\" \"$v\" > \"$$\"'\n"}) {
    SCOPED_TRACE(config);
    ASSERT_EQ(Parse(config), 0);
    ASSERT_EQ(Make(), 0);
    for (const std::string& v : values) {
      SCOPED_TRACE(v);
      doc.fields["v"] = {1, v};
      int status = 0;
      EXPECT_EQ(Text(Args(), &status), "[" + v + "]");
      EXPECT_EQ(status, -1);
    }
  }
  for (char i = '1'; i <= '9'; ++i) EXPECT_FALSE(Exists(std::string("marker") + i)) << i;
}

TEST_F(TstrCmpSystemTest, AFieldKeptInAFileIsGivenByItsName) {
  const std::string odd = File("it's a \"doc\" $x.txt", "kept text\n");
  doc.fields["f"] = {4, odd};
  ASSERT_EQ(Parse("system: 'cat $f > $$'\n"), 0);
  ASSERT_EQ(Make(), 0);
  int status = 0;
  EXPECT_EQ(Text(Args(), &status), "kept text");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(doc.calls, (std::vector<std::string>{"type f", "file f"}));
}

TEST_F(TstrCmpSystemTest, AFieldNamedDollarDoesNotChooseTheOutputFile) {
  const std::string elsewhere = dir / "elsewhere";
  doc.fields["$"] = {1, elsewhere};
  ASSERT_EQ(Parse("system: 'echo out > $$'\n"), 0);
  ASSERT_EQ(Make(), 0);
  int status = 0;
  EXPECT_EQ(Text(Args(), &status), "out");
  EXPECT_FALSE(Exists("elsewhere"));
}

TEST_F(TstrCmpSystemTest, TheOutputFileIsMadeFirstAndRemovedAfterwards) {
  // The file exists before the command runs.
  ASSERT_EQ(Parse("system: 'test -f $$ && echo made > $$'\n"), 0);
  ASSERT_EQ(Make(), 0);
  int status = 0;
  EXPECT_EQ(Text(Args(), &status), "made");
  // Read as lines, the file stays with its stream until the next document or the end.
  EXPECT_EQ(Temporaries(), 1);
  EXPECT_EQ(Text(Args(), &status), "made");
  EXPECT_EQ(Temporaries(), 1);
  TstrCallDest(stream);
  stream = nullptr;
  EXPECT_EQ(Temporaries(), 0);

  // A filter that reads the file by name is done with it when the member ends.
  zyn_test::filters.log.clear();
  ASSERT_EQ(Parse("system: 'echo out > $$'\n{\nfilter: file\n}\nconstant: next\n"), 0);
  ASSERT_EQ(Make(), 0);
  TstrInitArgs args = Args();
  EXPECT_EQ(Text(args, &status), "file:out\nnext");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(Temporaries(), 0);
}

TEST_F(TstrCmpSystemTest, CommandsThatCannotRunOrLeaveNoOutput) {
  const std::string marker = dir / "ran";
  doc.fields["v"] = {1, "x"};
  struct Case {
    const char* name;
    std::string command;
    int status;
    int code;
    bool runs;
  };
  const Case cases[] = {
      {"the command removes its output", "touch " + marker + "; rm $$", -2, TSTR_E_CMP_NO_OUTPUT,
       true},
      {"a variable without a value", "touch " + marker + "; echo $nosuch > $$", -2,
       CDB_E_UNRESOLVED, false},
      {"a field inside a backquoted command", "touch " + marker + "; echo `echo $v` > $$", -2,
       UTL_E_SYSCALL_QUOTING, false},
      {"a command line beyond the work buffer",
       "touch " + marker + "; echo " + std::string(3000, 'x') + " > $$", -2, CDB_E_COMMAND_LONG,
       false},
      // The command's own failure is reported; what it wrote (nothing) is the member's text.
      {"a failing command", "touch " + marker + "; false", -1, UTL_E_SYSTEM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    std::filesystem::remove(marker);
    ASSERT_EQ(Parse("system: '" + c.command + "'\n"), 0);
    ASSERT_EQ(Make(), 0);
    int status = 0;
    EXPECT_EQ(Text(Args(), &status), "");
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(recorder.Has(c.code));
    EXPECT_EQ(Exists("ran"), c.runs);
    TstrCallDest(stream);
    stream = nullptr;
    EXPECT_EQ(Temporaries(), 0);
  }
}

TEST_F(TstrCmpSystemTest, ASkippedHiddenMemberRunsNothing) {
  const std::string marker = dir / "ran";
  ASSERT_EQ(
      Parse("constant: shown\nsystem: 'touch " + marker + "; echo x > $$'\n{\nhidden: yes\n}\n"),
      0);
  ASSERT_EQ(Make(), 0);
  TstrInitArgs args = Args();
  args.skip_hidden = 1;
  int status = 0;
  EXPECT_EQ(Text(args, &status), "shown");
  EXPECT_FALSE(Exists("ran"));
  EXPECT_EQ(Text(Args(), &status), "shown\nx");
  EXPECT_TRUE(Exists("ran"));
}

}  // namespace
