// Command-line and environment settings entering a tree, and the upgrade of old-style files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;
using zyn_test::ScratchDir;

// Checks how settings from outside a configuration file become nodes of a CDB tree, and how old
// text is rewritten in block form. SetUp gives each test an empty tree; the argument tests run a
// reader over an argument list, then check what it leaves in the list and what it adds to the
// tree. New nodes go in at the front, so the expected trees show the latest one first. The upgrade
// test goes from file to file without using the tree.
class CmdlineTest : public CdbSessionTest {
 protected:
  void SetUp() override {
    CdbSessionTest::SetUp();
    ASSERT_EQ(CDB_create(gsv, &tree, "cmdline"), 0);
  }
  // Runs CDB_cmdline_string over args (the program name first); returns the result, leaves
  // the arguments that stayed in *rest.
  int Settings(std::vector<std::string> args, std::vector<std::string>* rest) {
    std::vector<char*> v;
    // The pointers lead into the by-value copy in args, so *rest must be filled before this method
    // returns and that copy goes away.
    for (std::string& a : args) v.push_back(a.data());
    v.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    int rc = CDB_cmdline_string(gsv, tree, &argc, v.data(), "_pref");
    rest->assign(v.begin(), v.begin() + argc);
    EXPECT_EQ(v[argc], nullptr);
    return rc;
  }
};

// A setting is either two arguments, "-_pref" and its text, or one, "/_pref=text". The second case
// shows the name matched in either case, the blank after the colon dropped, and c(d) ahead of a(b)
// because it came later. A "-_pref" with nothing after it, or with another option after it, gives
// -2 and leaves the list as it was, while an empty "/_pref=" is passed over with 0.
TEST_F(CmdlineTest, PreferenceSettings) {
  struct {
    std::vector<std::string> args;
    int rc;
    std::vector<std::string> rest;
    std::string nodes;
  } cases[] = {
      {{"prog", "-_pref", "data_path:/tmp", "x"}, 0, {"prog", "x"}, "data_path(/tmp)"},
      {{"prog", "/_pref=a: b", "/_PREF=c:d"}, 0, {"prog"}, "c(d) a(b)"},
      {{"prog", "/_pref=flag"}, 0, {"prog"}, "flag()"},
      // Paths and other "/" arguments are ordinary arguments.
      {{"prog", "/_prefx=a:b", "/tmp/file", "/_pref", "/_pref=", "/other=1"},
       0,
       {"prog", "/_prefx=a:b", "/tmp/file", "/_pref", "/_pref=", "/other=1"},
       ""},
      {{"prog", "-_prefs", "a:b"}, 0, {"prog", "-_prefs", "a:b"}, ""},
      {{"prog", "-_pref"}, -2, {"prog", "-_pref"}, ""},
      {{"prog", "-_pref", "-x"}, -2, {"prog", "-_pref", "-x"}, ""},
      {{"prog"}, 0, {"prog"}, ""},
  };
  for (auto& c : cases) {
    CDB_destroy(gsv, tree);
    ASSERT_EQ(CDB_create(gsv, &tree, "cmdline"), 0);
    std::vector<std::string> rest;
    // With only the program name, 1 % 1 picks index 0, so the label stays inside the list.
    EXPECT_EQ(Settings(c.args, &rest), c.rc) << c.args[1 % c.args.size()];
    EXPECT_EQ(rest, c.rest);
    EXPECT_EQ(Rendered(), c.nodes);
  }
}

TEST_F(CmdlineTest, TableOptionsAndEnvironment) {
  const CdbCmdline table[] = {
      {"level", 'l', nullptr, "level_kw", 0, nullptr},
      {"verbose", 0, "zyn_test_verbose", "verbose_kw", 1, "yes"},
      {"home", 0, "zyn_test_home", "home_kw", 0, nullptr},
  };
  // The table spells the variable names in lower case; the lookup has to find them in upper case.
  setenv("ZYN_TEST_HOME", "/from/env", 1);
  setenv("ZYN_TEST_VERBOSE", "ignored", 1);
  zyn_test::Argv argv({"prog", "-level", "3", "rest"});
  int argc = argv.count();
  ASSERT_EQ(CDB_cmdline(gsv, tree, &argc, argv.data(), 3, table), 0);
  unsetenv("ZYN_TEST_HOME");
  unsetenv("ZYN_TEST_VERBOSE");
  EXPECT_EQ(argc, 2);
  EXPECT_STREQ(argv.data()[1], "rest");
  // The nodes stand in reverse table order. verbose_kw holds the table's own "yes" instead of the
  // variable's text "ignored".
  EXPECT_EQ(Rendered(), "home_kw(/from/env) verbose_kw(yes) level_kw(3)");
  const CdbNode* home = tree->root.child;
  EXPECT_EQ(home->origin, static_cast<uint32_t>(CDB_ORIGIN_ENV));
  EXPECT_EQ(home->next->next->origin, static_cast<uint32_t>(CDB_ORIGIN_CMDLINE));
}

TEST_F(CmdlineTest, SchemaOptionsAreParsed) {
  const CdbKwDesc nice = {"nice", 3, 1, 1, CdbArgsInt, nullptr, 0, 0};
  const CdbKwDesc hidden = {"hidden", 4, 1, 1, CdbArgsInt, nullptr, 0, CDB_KW_NO_LETTER};
  const CdbKwDesc* schema[] = {&nice, &hidden, nullptr};
  zyn_test::Argv argv({"prog", "-nice", "7", "-hidden", "1"});
  int argc = argv.count();
  ASSERT_EQ(CDB_cmdline_prslist(gsv, tree, &argc, argv.data(), schema), 0);
  EXPECT_EQ(argc, 3);  // the keyword without a letter stays
  // The argument already reads as the number 7, with no separate CDB_parse call.
  EXPECT_EQ(CDB_get_argval(gsv, CDB_get_childkw(gsv, &tree->root, 3, 0), 1), 7);
  const CdbKwDesc* none[] = {&hidden, nullptr};
  EXPECT_EQ(CDB_cmdline_prslist(gsv, tree, &argc, argv.data(), none), 0);
}

// The kind line "keygen" becomes the outer block, and site becomes an inner one holding url and
// /attr. The input has two "$" lines but only one inner brace is closed, and other still lands
// inside keygen. The line after "$$" is not copied.
TEST_F(CmdlineTest, UpgradeOfOldStyleFiles) {
  const std::string old_file = File("old.kg",
                                    "# comment before\n"
                                    "keygen\n"
                                    "name = x\n"
                                    "site = s1\n"
                                    "  url = u\n"
                                    "/attr\n"
                                    "$\n"
                                    "$\n"
                                    "other = y\n"
                                    "$$\n"
                                    "ignored\n");
  const std::string new_file = dir / "new.cfg";
  ASSERT_EQ(CDB_upgrade(gsv, old_file.c_str(), new_file.c_str()), 0);
  const std::string text = ScratchDir::Read(new_file);
  // The exact comparison starts at the second line; of the first, only the ten characters "#
  // old.kg -" are checked.
  const std::string body = text.substr(text.find('\n') + 1);
  EXPECT_EQ(text.substr(0, 10), "# old.kg -");
  EXPECT_EQ(body,
            "# comment before\n"
            "$control: 1\n"
            "keygen:\n"
            "{\n"
            "  name = x\n"
            "  site = s1\n"
            "  {\n"
            "    url = u\n"
            "    /attr\n"
            "  }\n"
            "  other = y\n"
            "}\n"
            "$$\n");

  const std::string odd = File("odd.txt", "nosuchkind\nx\n");
  const std::string out = dir / "odd.cfg";
  EXPECT_EQ(CDB_upgrade(gsv, odd.c_str(), out.c_str()), CDB_E_UPGRADE_KIND);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_LT(CDB_upgrade(gsv, (dir / "absent").c_str(), out.c_str()), 0);
}

}  // namespace
