// Commands, usage and echo files, and the reading of text that came with data: the SYSTEM
// directive reads a command's output in place with every substituted value as one shell word,
// and untrusted text may run nothing, write nothing and include nothing outside its folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;
using zyn_test::ScratchDir;

class ReaderTrustTest : public CdbSessionTest {
 protected:
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
  int LastError() const {
    std::vector<int> codes = Codes();
    return codes.size() >= 2 ? codes[codes.size() - 2] : 0;
  }
};

TEST_F(ReaderTrustTest, SystemReadsTheCommandOutputInPlace) {
  ASSERT_EQ(Read("$control: 1\na:\n$system: \"printf 'o: 1\\\\np: 2\\\\n' > $$\"\nb:\n"), 0);
  EXPECT_EQ(Rendered(), "a() o(1) p(2) b()");
  const CdbNode* o = tree->root.child->next;
  EXPECT_EQ(o->origin, static_cast<uint32_t>(CDB_ORIGIN_SYSTEM));
  EXPECT_STREQ(o->file, "printf 'o: 1\\np: 2\\n...");  // the command, cut after 20 bytes
  // With substitution on, "$$$$" names the output file, as "$$" does without it.
  ASSERT_EQ(Read("$control: 1\n$subst: 1\n$system: \"printf 'q:\\\\n' > $$$$\"\n"), 0);
  EXPECT_EQ(Rendered(), "q()");
}

TEST_F(ReaderTrustTest, SubstitutedValuesReachTheCommandAsOneWord) {
  // Whatever a value holds, the command sees it as one literal argument: printf writes the
  // single word it is given into the witness file, and nothing else runs.
  const std::string witness = dir / "witness";
  const std::vector<std::string> values = {
      "a; touch " + (dir / "p1"),     "$(touch " + (dir / "p2") + ")",
      "`touch " + (dir / "p3") + "`", "x' ; touch " + (dir / "p4") + " ; '",
      "a | touch " + (dir / "p5"),    "two  words\tand a tab",
      "\"double\" and \\ back",       "$HOME",
  };
  auto command = [&](const char* name, const char* end) {
    return std::string("\"printf '%s' $") + name + " > " + witness + "; : > " + end + "\"";
  };
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    // As a symbol of the reader, a preference, an environment variable, and a value the reader
    // expanded into another symbol before the command was built.
    const std::string define = "V=" + v;
    const std::string inner = "W=" + v;
    const char* const defs[] = {define.c_str(), inner.c_str(), nullptr};
    ASSERT_EQ(PREF_set_string(gsv, "VP", v.c_str()), 0);
    setenv("VE", v.c_str(), 1);
    const std::string texts[] = {
        "$system: " + command("V", "$$"),
        "$system: " + command("VP", "$$"),
        "$system: " + command("VE", "$$"),
        "$subst: 1\n$define: X \"$W\"\n$system: " + command("X", "$$$$"),
    };
    for (const std::string& t : texts) {
      std::filesystem::remove(witness);
      EXPECT_EQ(Read("$control: 1\n" + t + "\n", 0, defs), 0) << t;
      EXPECT_EQ(ScratchDir::Read(witness), v) << t;
    }
    unsetenv("VE");
  }
  for (const char* p : {"p1", "p2", "p3", "p4", "p5"}) EXPECT_FALSE(Exists(p)) << p;
}

TEST_F(ReaderTrustTest, CommandErrors) {
  EXPECT_EQ(Read("$control: 1\n$system: \"echo $NO_SUCH_NAME_ANYWHERE > $$\"\n"), -2);
  EXPECT_EQ(LastError(), CDB_E_UNRESOLVED);

  EXPECT_EQ(Read("$control: 1\n$system: \"true\"\n"), -2);  // no output file
  EXPECT_EQ(LastError(), CDB_E_SYSTEM_OUTPUT);

  EXPECT_EQ(Read("$control: 1\n$system: \"echo " + std::string(1100, 'x') + " > $$\"\n"), -2);
  EXPECT_EQ(LastError(), CDB_E_COMMAND_LONG);

  // A value inside a backquoted command could end it: the command is refused, nothing runs.
  setenv("ZYN_READER_V", "v", 1);
  EXPECT_EQ(Read("$control: 1\n$system: \"touch " + (dir / "ran") +
                 "; echo `echo $ZYN_READER_V` > $$\"\n"),
            -2);
  EXPECT_EQ(LastError(), UTL_E_SYSCALL_QUOTING);
  EXPECT_FALSE(Exists("ran"));
  unsetenv("ZYN_READER_V");

  // A command whose output runs the command again stops at the nesting limit.
  const std::string self = dir / "self.cfg";
  File("self.cfg", "$system: \"cat " + self + " > $$\"\n");
  EXPECT_EQ(Read("$control: 1\n$include: self.cfg\n"), -2);
  EXPECT_EQ(LastError(), CDB_E_NESTING);

  // Commands in one run are counted.
  std::string words;
  for (int i = 0; i < 32; ++i) words += "w ";
  std::string text = "$control: 1\n$for: v '" + words + "'\n";
  for (int i = 0; i < 9; ++i) text += "$system: \": > $$\"\n";
  text += "$done\n";
  EXPECT_EQ(Read(text), -2);
  EXPECT_EQ(LastError(), CDB_E_COMMANDS);
}

TEST_F(ReaderTrustTest, UsageAndEchoFiles) {
  const std::string usage = dir / "out.usage";
  const std::string echo = dir / "out.cpp";
  ASSERT_EQ(Read("$control: 1\n$usage: " + usage + "\n$cpp: " + echo +
                 "\n$define: X 1\nk: a 'b c'\n{\nl:\n}\n"),
            0);
  const std::string echoed = ScratchDir::Read(echo);
  EXPECT_EQ(echoed.substr(0, 2), "# ");
  EXPECT_NE(echoed.find("$control: 1\n#$define: X 1\nk: a 'b c'\n{\n  l:\n}\n$$\n"),
            std::string::npos)
      << echoed;
  ASSERT_NE(tree->usage, nullptr);
  CDB_destroy(gsv, tree);
  tree = nullptr;
  const std::string listed = ScratchDir::Read(usage);
  EXPECT_NE(listed.find("\n$control: 1\n$$\n"), std::string::npos) << listed;
}

TEST_F(ReaderTrustTest, UntrustedTextRefusesCommandsOutputsAndOutsideIncludes) {
  File("data/inside.cfg", "i:\n");
  File("data/sub/deeper.cfg", "d:\n$include: ../inside.cfg\n");
  File("outside.cfg", "o:\n");
  std::filesystem::create_symlink(dir / "outside.cfg", dir / "data/link.cfg");
  struct Refused {
    std::string directive;
    int code;
  };
  const Refused cases[] = {
      {"$system: \": > $$\"", CDB_E_UNTRUSTED},
      {"$usage: " + (dir / "u.out"), CDB_E_UNTRUSTED},
      {"$_usage: " + (dir / "u.out"), CDB_E_UNTRUSTED},
      {"$cpp: " + (dir / "c.out"), CDB_E_UNTRUSTED},
      {"$include: ../outside.cfg", CDB_E_OUTSIDE},
      {"$include: " + (dir / "outside.cfg"), CDB_E_OUTSIDE},
      {"$include: link.cfg", CDB_E_OUTSIDE},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.directive);
    recorder.Clear();
    EXPECT_EQ(Read("$control: 1\na:\n" + c.directive + "\nb:\n", CDB_READ_UNTRUSTED, nullptr,
                   "data/main.cfg"),
              -2);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(Rendered(), "a()");
    EXPECT_FALSE(Exists("u.out"));
    EXPECT_FALSE(Exists("c.out"));
    // The same text is read when it is trusted.
    EXPECT_EQ(Read("$control: 1\na:\n" + c.directive + "\nb:\n", 0, nullptr, "data/main.cfg"), 0);
    EXPECT_EQ(Rendered().substr(0, 3), "a()");
    CDB_destroy(gsv, tree);
    tree = nullptr;
    std::filesystem::remove(dir / "u.out");
    std::filesystem::remove(dir / "c.out");
  }
  // Includes inside the folder are read, also from below it.
  EXPECT_EQ(Read("$control: 1\n$include: inside.cfg\n$include: sub/deeper.cfg\n",
                 CDB_READ_UNTRUSTED, nullptr, "data/main.cfg"),
            0);
  EXPECT_EQ(Rendered(), "i() d() i()");
}

}  // namespace
