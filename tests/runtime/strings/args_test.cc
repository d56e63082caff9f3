// Option parsing, argument splitting, checksum, little-endian access and the number reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/session.h"

namespace {

using zyn_test::Argv;
using zyn_test::SessionTest;

TEST(MakeArgv, SplitsQuotedAndEscapedWords) {
  char text[] = "plain \"two words\" back\\\"slash";
  // One slot more than the limit of 16, for the null that closes the vector.
  char* vector[17];
  int count = -1;
  UTL_makeargv(nullptr, text, vector, &count, 16);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(vector[0], "plain");
  EXPECT_STREQ(vector[1], "two words");
  // The backslash keeps the quote from opening a quoted word, but it is not removed from the text.
  EXPECT_STREQ(vector[2], "back\\\"slash");
  EXPECT_EQ(vector[3], nullptr);
}

TEST(MakeArgv, LimitsCountsAndNull) {
  char text[] = "  a 'b c'  d\te  ";
  char* vector[3];
  int count = 0;
  UTL_makeargv(nullptr, text, vector, &count, 2);
  // The text holds four words; d and e are dropped and not counted, because the limit is 2.
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(vector[0], "a");
  EXPECT_STREQ(vector[1], "b c");
  EXPECT_EQ(vector[2], nullptr);

  char counted[] = "one two three four";
  // A null vector means count only. The limit of 0 does not hold the count back.
  UTL_makeargv(nullptr, counted, nullptr, &count, 0);
  EXPECT_EQ(count, 4);
  // Counting still ends each word with a NUL.
  EXPECT_STREQ(counted, "one");

  UTL_makeargv(nullptr, nullptr, nullptr, &count, 5);
  // The count was 4 before, so a null text does set it to 0.
  EXPECT_EQ(count, 0);
}

// Option table used by the parse tests.
const UtlArgDesc kTable[] = {
    {'m', "MAXMEMORY", UTL_ARG_LONG}, {'d', "_DEBUG", UTL_ARG_INT},
    {'v', "verbose", UTL_ARG_SWITCH}, {0, "name", UTL_ARG_STR},
    {0, "file", UTL_ARG_FNAME},       {0, "mode", UTL_ARG_OPT},
};
// Results are found by table position: v[0] is MAXMEMORY, v[1] _DEBUG, v[2] verbose, v[3] name,
// v[4] file and v[5] mode. A row put in the middle shifts the indexes used in the tests below.
constexpr int kCount = sizeof kTable / sizeof kTable[0];

class ArgParse : public SessionTest {};

TEST_F(ArgParse, DashSlashLetterAndUnderscoreForms) {
  // Names match in either case. A value may follow as the next word or, in the slash form, after
  // "=". A letter stands for its option, with the underscore in front when the name has one.
  Argv a{"prog", "-maxmemory", "4096", "/NAME=abc", "-_d", "0x10", "-v", "rest", "-mode", "x"};
  int argc = 10;
  char** argv = a.data();
  UtlArgValue v[kCount];
  ASSERT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), 0);
  EXPECT_TRUE(v[0].present);
  EXPECT_EQ(v[0].value, 4096);
  EXPECT_TRUE(v[1].present);
  EXPECT_EQ(v[1].value, 16);
  EXPECT_TRUE(v[2].present);
  EXPECT_STREQ(reinterpret_cast<const char*>(v[3].value), "abc");
  // The parse stops at "rest": what follows is not looked at.
  EXPECT_FALSE(v[5].present);
  // Six of the ten words were options or their values; "prog", "rest", "-mode" and "x" remain.
  EXPECT_EQ(argc, 4);
  EXPECT_EQ(a.Words(argc), (std::vector<std::string>{"prog", "rest", "-mode", "x"}));
  // The shortened vector is closed with a null again, so callers can walk it without the count.
  EXPECT_EQ(argv[argc], nullptr);
}

TEST_F(ArgParse, LetterNeedsMatchingUnderscore) {
  // -d names no option (the letter d belongs to _DEBUG, which needs -_d); it stays in place and
  // its value is passed over.
  Argv a{"prog", "-d", "5", "-m", "7"};
  int argc = 5;
  char** argv = a.data();
  UtlArgValue v[kCount];
  ASSERT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), 0);
  EXPECT_FALSE(v[1].present);
  // Had "5" counted as a plain word, the parse would have stopped there and -m would not have been
  // read.
  EXPECT_TRUE(v[0].present);
  EXPECT_EQ(v[0].value, 7);
  EXPECT_EQ(a.Words(argc), (std::vector<std::string>{"prog", "-d", "5"}));
}

TEST_F(ArgParse, SlashFormNeedsAValue) {
  struct Case {
    const char* arg;
    bool present;
    intptr_t value;
  } cases[] = {
      {"/MAXMEMORY=4096", true, 4096},
      {"/MAXMEMORY=", false, 0},
      {"/MAX=1", false, 0},  // a prefix of the text must be the whole name
      {"/maxmemoryX", false, 0},
  };
  for (const Case& c : cases) {
    Argv a{"prog", c.arg};
    int argc = 2;
    char** argv = a.data();
    UtlArgValue v[kCount];
    ASSERT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), 0) << c.arg;
    EXPECT_EQ(v[0].present != 0, c.present) << c.arg;
    EXPECT_EQ(v[0].value, c.value) << c.arg;
  }
  Argv s{"prog", "/VERBOSE", "/verbose=1"};
  int argc = 3;
  char** argv = s.data();
  UtlArgValue v[kCount];
  ASSERT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), 0);
  EXPECT_TRUE(v[2].present);
  // A switch takes no value, so "/verbose=1" matches nothing and stays. Had it matched, it would
  // have been a second -verbose and the parse would have failed.
  EXPECT_EQ(s.Words(argc), (std::vector<std::string>{"prog", "/verbose=1"}));
}

TEST_F(ArgParse, MalformedListsEndWithFailure) {
  {  // a value option as the last argument
    // "-MAXMEMORY" has no word after it to be its value. The earlier "-name x" was already stored
    // when the parse failed.
    Argv a{"prog", "-name", "x", "-MAXMEMORY"};
    int argc = 4;
    char** argv = a.data();
    UtlArgValue v[kCount];
    EXPECT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), -2);
    EXPECT_TRUE(v[3].present);  // options before the failure still apply
    EXPECT_FALSE(v[0].present);
  }
  {  // a value that looks like an option
    Argv a{"prog", "-name", "-v"};
    int argc = 3;
    char** argv = a.data();
    UtlArgValue v[kCount];
    // "-v" is not taken as the value of -name, so the list counts as malformed.
    EXPECT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), -2);
  }
  {  // an option given twice; the environment is then not read
    // Set so the test can tell: if the environment were still read after the failure, v[0] would
    // be present.
    setenv("ZYN20MAXMEMORY", "99", 1);
    Argv a{"prog", "-v", "-verbose"};
    int argc = 3;
    char** argv = a.data();
    UtlArgValue v[kCount];
    EXPECT_EQ(UTL_argparse(gsv, &argc, &argv, kCount, kTable, v), -2);
    EXPECT_TRUE(v[2].present);
    EXPECT_FALSE(v[0].present);
    unsetenv("ZYN20MAXMEMORY");
  }
}

TEST_F(ArgParse, EnvironmentFillsMissingOptions) {
  setenv("ZYN20MAXMEMORY", "2048", 1);
  setenv("ZYN20NAME", "from-env", 1);
  setenv("ZYN20_DEBUG", "", 1);  // empty values give nothing
  Argv a{"prog", "-name", "given"};
  char** argv = a.data();
  UtlArgValue v[kCount];
  // The count may be null; the vector's closing null is enough to find its end.
  ASSERT_EQ(UTL_argparse(gsv, nullptr, &argv, kCount, kTable, v), 0);
  EXPECT_EQ(v[0].value, 2048);
  // The environment fills just what the command line left open, so "from-env" is not used.
  EXPECT_STREQ(reinterpret_cast<const char*>(v[3].value), "given");
  EXPECT_FALSE(v[1].present);
  unsetenv("ZYN20MAXMEMORY");
  unsetenv("ZYN20NAME");
  unsetenv("ZYN20_DEBUG");
}

TEST_F(ArgParse, FileNamesAreHeapCopiesFreedByArgfree) {
  Argv a{"prog", "-file", "/tmp/some/where"};
  char** argv = a.data();
  UtlArgValue v[kCount];
  ASSERT_EQ(UTL_argparse(gsv, nullptr, &argv, kCount, kTable, v), 0);
  ASSERT_TRUE(v[4].present);
  const char* name = reinterpret_cast<const char*>(v[4].value);
  EXPECT_STREQ(name, "/tmp/some/where");
  // Differs from the word in the vector, so this is a copy the caller has to release with
  // UTL_argfree. After that call name must not be read.
  EXPECT_NE(name, a.store[2].c_str());
  EXPECT_EQ(UTL_argfree(gsv, kCount, kTable, v), 0);
  EXPECT_FALSE(v[4].present);
}

TEST_F(ArgParse, NullVectorAndUsage) {
  UtlArgValue v[kCount];
  // Set by hand so that the check below can fail if a null vector skipped the clearing.
  v[0].present = 1;
  EXPECT_EQ(UTL_argparse(gsv, nullptr, nullptr, kCount, kTable, v), 0);
  EXPECT_FALSE(v[0].present);  // results are cleared first

  Argv a{"prog", "-_?"};
  char** argv = a.data();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(UTL_argparse(gsv, nullptr, &argv, kCount, kTable, v), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Names are printed in upper case whatever the table's spelling, and the letter form appears
  // just for rows that have a letter.
  EXPECT_EQ(out,
            "Args:\n"
            "  -MAXMEMORY <long>       (-m)\n"
            "  -_DEBUG <int>          (-_d)\n"
            "  -VERBOSE                (-v)\n"
            "  -NAME <str>\n"
            "  -FILE <fname>\n"
            "  -MODE <opt>\n");
  // The slash help lists slash forms without letters. _DEBUG, which "-_?" does show, is left out
  // of it.
  Argv b{"prog", "/?"};
  argv = b.data();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(UTL_argparse(gsv, nullptr, &argv, kCount, kTable, v), 0);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(
      out,
      "Args:\n  /MAXMEMORY=<long>\n  /VERBOSE\n  /NAME=<str>\n  /FILE=<fname>\n  /MODE=<opt>\n");
}

TEST(ArgHelpers, SwitchesAndTypeNames) {
  struct {
    const char* text;
    int expected;
  } switches[] = {{"-x", 1}, {"/?", 1}, {"/x", 0}, {"-", 0}, {"/?x", 0}, {"x", 0}, {"", 0}};
  // A dash needs at least one character after it. A slash counts just as the exact text "/?", so a
  // path such as "/x" is not taken for a switch.
  for (auto& c : switches) EXPECT_EQ(UTL_isswitch(nullptr, c.text), c.expected) << c.text;
  EXPECT_EQ(UTL_isswitch(nullptr, nullptr), 0);

  EXPECT_STREQ(UTL_valstr(nullptr, -6), "opt");
  EXPECT_STREQ(UTL_valstr(nullptr, -5), "fname");
  EXPECT_STREQ(UTL_valstr(nullptr, -4), "str");
  EXPECT_STREQ(UTL_valstr(nullptr, -3), "long");
  EXPECT_STREQ(UTL_valstr(nullptr, -2), "int");
  // Type codes outside -6 to -2 have no name and give null, which a caller has to expect.
  EXPECT_EQ(UTL_valstr(nullptr, -1), nullptr);
  EXPECT_EQ(UTL_valstr(nullptr, 0), nullptr);
}

TEST(Checksum, FoldsLittleEndianWords) {
  const unsigned char two[] = {1, 2};
  // The bytes 1, 2 form the word 0x0201, and the result is its 32-bit complement. The sum is
  // folded to 16 bits first, so the upper half of a result is all ones.
  EXPECT_EQ(UTL_checksum(nullptr, two, 2), 0xFFFFFDFEu);
  const unsigned char one[] = {255};
  // A last odd byte counts as the low half of a word: 0x00FF, complemented.
  EXPECT_EQ(UTL_checksum(nullptr, one, 1), 0xFFFFFF00u);
  EXPECT_EQ(UTL_checksum(nullptr, one, 0), 0xFFFFFFFFu);
  // Carries fold back into the low half: 0xFFFF + 0x0001 = 0x10000 -> 0x0001.
  const unsigned char carry[] = {0xFF, 0xFF, 0x01, 0x00};
  EXPECT_EQ(UTL_checksum(nullptr, carry, 4), 0xFFFFFFFEu);
}

TEST(LittleEndian, ReadsAndWritesUnaligned) {
  unsigned char buf[8] = {0xAA, 1, 2, 3, 4, 0, 0, 0};
  // Starts at an odd address, with the lowest byte first: 1 + 2 * 256 + 3 * 65536 = 197121.
  EXPECT_EQ(MEM_threep(buf + 1), 197121u);
  EXPECT_EQ(MEM_shortp(buf + 1), 0x0201u);
  EXPECT_EQ(MEM_longp(buf + 1), 0x04030201u);
  // Keeps the low 24 bits and returns the value as stored, so the leading 1 is lost.
  EXPECT_EQ(MEM_set_threep(buf + 1, 0x1ABCDEF), 0xABCDEFu);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(buf[2], 0xCD);
  EXPECT_EQ(buf[3], 0xAB);
  EXPECT_EQ(buf[4], 4);  // untouched
  // Overwrites buf[3] and buf[4], the last byte written above and the one left alone.
  EXPECT_EQ(MEM_set_shortp(buf + 3, 0xBEEF), 0xBEEF);
  EXPECT_EQ(MEM_shortp(buf + 3), 0xBEEF);
  EXPECT_EQ(MEM_set_longp(buf + 1, 0xDEADBEEF), 0xDEADBEEFu);
  EXPECT_EQ(buf[1], 0xEF);
  EXPECT_EQ(buf[4], 0xDE);
  EXPECT_EQ(MEM_longp(buf + 1), 0xDEADBEEFu);
}

TEST(Memmove, OverlapsBothWays) {
  char a[] = "abcdefgh";
  // The target lies two bytes after the source. A plain front-to-back copy would read bytes it had
  // just written and give "abababgh".
  xMemmove(a + 2, a, 4);
  EXPECT_STREQ(a, "ababcdgh");
  char b[] = "abcdefgh";
  xMemmove(b, b + 2, 4);
  EXPECT_STREQ(b, "cdefefgh");
  xMemmove(b, b + 1, 0);
  // A zero or negative count copies nothing; a negative one must not turn into a huge unsigned
  // size.
  xMemmove(b, b + 1, -3);
  EXPECT_STREQ(b, "cdefefgh");
}

TEST(Errno, ReportsTheCurrentErrorNumber) {
  errno = 0;
  EXPECT_EQ(UTL_errno(), 0);
  errno = ENOENT;
  EXPECT_EQ(UTL_errno(), ENOENT);
  errno = 0;
}

TEST(Atol, ReadsHexDecimalAndWraps) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0x1f", 31},   {"x1F", 31}, {"  0X1F", 31},    {"-12abc", -12},    {"+5", 0}, {"010", 10},
      {"\t\n42", 42}, {"", 0},     {"4294967297", 1}, {"0xFFFFFFFF", -1}, {"-", 0},  {"x", 0},
  };
  // A leading 0 does not mean octal, so "010" is 10, and a plus sign is not accepted, so "+5" is
  // 0. Reading stops at the first character that does not fit. Values wrap to 32 bits: 4294967297
  // is 2^32 + 1 and gives 1, and 0xFFFFFFFF gives -1.
  for (auto& c : cases) EXPECT_EQ(STR_atol(c.text), c.value) << c.text;
  EXPECT_EQ(STR_atol(nullptr), 0);
}

}  // namespace
