// Variable templates.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

class TemplateTest : public zyn_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    setenv("ZYNT_HOME", "/u", 1);
    setenv("ZYNT_N", "41", 1);
    setenv("ZYNT_SET", "anything", 1);
    unsetenv("ZYNT_NOPE");
  }
  // Expands without a dollar value; the result code goes to *result.
  std::string Expand(const char* text, int* result, SyscallVar* table = nullptr,
                     SyscallProviderFn provider = nullptr, uintptr_t context = 0,
                     const char* dollar = nullptr, int size = 512) {
    std::string out(size, '#');
    *result = UTL_SYSCALL_construct(gsv, text, out.data(), size, dollar, table, provider, context);
    return out.c_str();
  }
};

TEST_F(TemplateTest, Forms) {
  struct Case {
    const char* text;
    const char* out;
    int result;
  } cases[] = {
      {"a$$b", "a$b", 0},
      {"x$ZYNT_HOME", "x/u", 0},
      {"x$ZYNT_HOME/y", "x/u/y", 0},
      {"${ZYNT_N+1}", "42", 0},
      {"${ZYNT_N+-50}", "-9", 0},
      {"${ZYNT_NOPE:dflt}", "dflt", 0},
      {"$ZYNT_NOPE", "$ZYNT_NOPE", 1},
      {"${ZYNT_NOPE}!", "$ZYNT_NOPE!", 1},
      {"${ZYNT_SET?yes:no}", "yes", 0},
      {"${ZYNT_NOPE?yes:no}", "no", 0},
      {"[$(%5s)ZYNT_N]", "[   41]", 0},
      {"[${(%-4s)ZYNT_N}]", "[41  ]", 0},
      {"[$(%d)ZYNT_N]", "[41]", 0},  // a format that does not take a text is not applied
      {"cost $ 5", "cost $ 5", 0},
      {"plain text", "plain text", 0},
      {"", "", 0},
      // Broken forms end the expansion where they begin.
      {"a${ZYNT_N", "a", 0},
      {"a$(%5s", "a", 0},
      {"a${ZYNT_SET?yes}b", "a", 0},
  };
  for (const Case& c : cases) {
    int result = -9;
    EXPECT_EQ(Expand(c.text, &result), c.out) << c.text;
    EXPECT_EQ(result, c.result) << c.text;
  }
}

TEST_F(TemplateTest, OutputThatFillsUpIsAnError) {
  int result = 0;
  // "hello" needs 5 bytes: size 7 has room, size 6 is reached (and gives -2), size 4 is cut.
  EXPECT_EQ(Expand("hello", &result, nullptr, nullptr, 0, nullptr, 7), "hello");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Expand("hello", &result, nullptr, nullptr, 0, nullptr, 6), "hello");
  EXPECT_EQ(result, -2);
  EXPECT_EQ(Expand("x$ZYNT_HOME", &result, nullptr, nullptr, 0, nullptr, 3), "x/");
  EXPECT_EQ(result, -2);
  char out[4];
  EXPECT_EQ(UTL_SYSCALL_construct(gsv, "a", out, 0, nullptr, nullptr, nullptr, 0), -2);
}

TEST_F(TemplateTest, Unconstruct) {
  char out[64];
  EXPECT_EQ(UTL_SYSCALL_unconstruct(gsv, "a$b", out, sizeof out), 0);
  EXPECT_STREQ(out, "a$$b");
  const char* text = "$$x $ZYNT_HOME ${y}";
  ASSERT_EQ(UTL_SYSCALL_unconstruct(gsv, text, out, sizeof out), 0);
  char back[64];
  EXPECT_EQ(UTL_SYSCALL_construct(gsv, out, back, sizeof back, nullptr, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(back, text);
  EXPECT_EQ(UTL_SYSCALL_unconstruct(gsv, "ab$", out, 4), -2);
}

char* MakeText(Gsv* gsv, uintptr_t argument) {
  ++*reinterpret_cast<int*>(argument);
  return HEAP_strcpy(gsv, nullptr, "made", 0);
}

char* MakeFile(Gsv* gsv, uintptr_t argument) {
  const char* path = reinterpret_cast<const char*>(argument);
  FILE* f = fopen(path, "w");
  if (f == nullptr) return nullptr;
  fclose(f);
  return HEAP_strcpy(gsv, nullptr, path, 0);
}

TEST_F(TemplateTest, TableEntriesAndCleanup) {
  int made = 0;
  std::string tmp = std::filesystem::temp_directory_path() / ("zynt_" + std::to_string(getpid()));
  char fixed[] = "fixed";
  SyscallVar table[] = {
      {"Fixed", fixed, nullptr, nullptr, 0},
      {"Text", nullptr, MakeText, nullptr, reinterpret_cast<uintptr_t>(&made)},
      {"File", nullptr, nullptr, MakeFile, reinterpret_cast<uintptr_t>(tmp.c_str())},
      {"Empty", nullptr, nullptr, nullptr, 0},
      {"ZYNT_HOME", fixed, nullptr, nullptr, 0},  // the table comes before the environment
      {nullptr, nullptr, nullptr, nullptr, 0},
  };
  int result = -9;
  EXPECT_EQ(Expand("$fixed $TEXT $text <$Empty> $File $ZYNT_HOME", &result, table),
            "fixed made made <> " + tmp + " fixed");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(made, 1);  // made once, then kept
  EXPECT_STREQ(SYSCALL_get_text(gsv, table, "TEXT"), "made");
  EXPECT_EQ(SYSCALL_get_text(gsv, table, "nothing"), nullptr);
  EXPECT_TRUE(std::filesystem::exists(tmp));
  EXPECT_EQ(SYSCALL_cleanup(gsv, table), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  EXPECT_EQ(table[1].value, nullptr);
  EXPECT_EQ(table[2].value, nullptr);
  EXPECT_EQ(table[0].value, fixed);  // fixed values are the caller's
}

int Provider(Gsv*, uintptr_t context, const char* name, char* out, int room) {
  if (strcmp(name, "p") == 0)
    return snprintf(out, room, "%s", reinterpret_cast<const char*>(context)), 0;
  if (strcmp(name, "f") == 0) return snprintf(out, room, "dir/file"), 1;
  return -1;
}

TEST_F(TemplateTest, Provider) {
  int result = -9;
  EXPECT_EQ(Expand("$p $f $q", &result, nullptr, Provider, reinterpret_cast<uintptr_t>("ctx")),
            "ctx dir/file $q");
  EXPECT_EQ(result, 1);
  // Names run over letters, digits and "-_$".
  EXPECT_EQ(Expand("$p-$f", &result, nullptr, Provider, 0), "$p-$f");
  EXPECT_EQ(result, 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A template that becomes a command: values are one shell word each, whatever they hold.
TEST_F(TemplateTest, CommandValuesAreSingleShellWords) {
  std::string dir =
      std::filesystem::temp_directory_path() / ("zynt_cmd_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string marker = dir + "/PWNED";
  std::string output = dir + "/out file";  // a space in the dollar value, too
  std::string evil[] = {
      "x; echo PWNED",
      "x; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "it's > " + marker,
      "a\nb | touch " + marker,
      "",
  };
  for (const std::string& value : evil) {
    SCOPED_TRACE(value);
    setenv("ZYNT_EVIL", value.c_str(), 1);
    SyscallVar table[] = {{"V", const_cast<char*>(value.c_str()), nullptr, nullptr, 0},
                          {nullptr, nullptr, nullptr, nullptr, 0}};
    for (const char* tmpl : {"printf '%s|' $V > $$", "printf '%s|' ${V} $ZYNT_EVIL > $$"}) {
      char command[1024];
      ASSERT_EQ(UTL_SYSCALL_construct(gsv, tmpl, command, sizeof command, output.c_str(), table,
                                      nullptr, 0),
                0);
      ASSERT_EQ(UTL_system(gsv, command, 0), 0) << command;
      std::string expected = value + "|";
      if (strstr(tmpl, "ZYNT_EVIL") != nullptr) expected += value + "|";
      EXPECT_EQ(ReadFile(output), expected) << command;
      EXPECT_FALSE(std::filesystem::exists(marker)) << command;
    }
  }
  unsetenv("ZYNT_EVIL");
  std::filesystem::remove_all(dir);
}

// The template's own quoting decides what a value's characters would mean to the shell: a value
// is escaped for the place it lands in (bare, inside single or double quotes, after a
// backslash), so that each run of /bin/sh receives it as the literal text it is.
TEST_F(TemplateTest, ValuesAreEscapedForTheQuotingTheyLandIn) {
  zyn_test::ScratchDir dir;
  const std::string marker = dir.path() + "/MARK";
  const std::string output = dir.path() + "/out";
  const std::string touch = "touch " + marker;
  const std::string values[] = {
      "x;" + touch + ";y",
      "$(" + touch + ")",
      "`" + touch + "`",
      "x';" + touch + ";'y",
      "x\";" + touch + ";\"y",
      "a\n" + touch,
      "\n" + touch,
      "it's \"quoted\" \\ $HOME ${PATH} * ?",
      "\\",
      "'",
      "\"",
      "",
  };
  // Each template prints one argument made of prefix, the value and suffix.
  const struct {
    const char* text;
    const char* prefix;
    const char* suffix;
  } templates[] = {
      {"printf '%s|' $V > $$", "", ""},
      {"printf '%s|' '$V' > $$", "", ""},
      {"printf '%s|' \"$V\" > \"$$\"", "", ""},
      {"printf '%s|' \\$V > $$", "", ""},
      {"printf '%s|' \"\\$V\" > $$", "", ""},
      {"printf '%s|' pre'$V'post > $$", "pre", "post"},
      {"printf '%s|' \"a $V b\" > $$", "a ", " b"},
      {"printf '%s|' ${V} > '$$'", "", ""},
      {"printf '%s|' x#$V > $$", "x#", ""},
  };
  for (const std::string& value : values) {
    SyscallVar table[] = {{"V", const_cast<char*>(value.c_str()), nullptr, nullptr, 0},
                          {nullptr, nullptr, nullptr, nullptr, 0}};
    for (const auto& t : templates) {
      SCOPED_TRACE(std::string(t.text) + " with " + value);
      char command[1024];
      ASSERT_EQ(UTL_SYSCALL_construct(gsv, t.text, command, sizeof command, output.c_str(), table,
                                      nullptr, 0),
                0);
      std::filesystem::remove(output);
      ASSERT_EQ(UTL_system(gsv, command, 0), 0) << command;
      EXPECT_EQ(ReadFile(output), t.prefix + value + t.suffix + "|") << command;
      EXPECT_FALSE(std::filesystem::exists(marker)) << command;
      std::filesystem::remove(marker);
    }
  }
}

// Where no escape can hold a value (a backquoted command, a comment, a here-document, whose ends
// a value could write), the expansion is refused; the template's own text there is no value.
TEST_F(TemplateTest, ValuesWhereNoQuotingHoldsThemAreRefused) {
  SyscallVar table[] = {{"V", const_cast<char*>("v"), nullptr, nullptr, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0}};
  const struct {
    const char* text;
    int result;
  } cases[] = {
      {"printf `echo $V` > $$", UTL_E_SYSCALL_QUOTING},
      {"printf \"`echo $V`\" > $$", UTL_E_SYSCALL_QUOTING},
      {"printf x > $$ # $V", UTL_E_SYSCALL_QUOTING},
      {"printf x > $$ #\n# $V", UTL_E_SYSCALL_QUOTING},
      {"cat > $$ <<END\n$V\nEND", UTL_E_SYSCALL_QUOTING},
      {"printf x > $$ #\nprintf '%s' $V", 0},
      {"printf `echo a` $V '`' \"#\" \\` x#$V > $$", 0},
      {"printf '<<' $V > $$", 0},
      {"cat <<END $V > $$\nline\nEND", 0},
  };
  for (const auto& c : cases) {
    char command[256];
    EXPECT_EQ(UTL_SYSCALL_construct(gsv, c.text, command, sizeof command, "out", table, nullptr, 0),
              c.result)
        << c.text;
  }
  // Without a dollar value the text is no command: nothing is refused.
  int result = -9;
  EXPECT_EQ(Expand("# `$V`", &result, table), "# `v`");
  EXPECT_EQ(result, 0);
}

TEST_F(TemplateTest, WithoutADollarValueTextIsNotQuoted) {
  SyscallVar table[] = {{"V", const_cast<char*>("a b"), nullptr, nullptr, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0}};
  int result = -9;
  EXPECT_EQ(Expand("[$V]", &result, table), "[a b]");
  EXPECT_EQ(Expand("[$V] [$$]", &result, table, nullptr, 0, "out"), "['a b'] ['out']");
  EXPECT_EQ(result, 0);
}

}  // namespace
