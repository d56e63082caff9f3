// Search paths, the installation search, IO_findfile's kinds, file lists and the wrappers, on
// real files in a fresh folder per test.
#include <zyn/search.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <zyn/io.h>
#include "support/argv.h"
#include "support/scratch_dir.h"
#include "support/scratch_session.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;
using zyn_test::ScratchDir;

std::vector<std::string> Entries(IoPath* list) {
  std::vector<std::string> out;
  for (IoPath* e = list; e != nullptr; e = e->next) out.emplace_back(e->directory);
  return out;
}

class SearchTest : public zyn_test::ScratchSessionTest {
 protected:
  // An installation below name: name/common/english/zyn20.rsd.
  std::string Install(const std::string& name) {
    File(name + "/common/english/zyn20.rsd");
    return fs::canonical(dir / name).string();
  }
  char out[IO_NAME_SIZE] = {};
};

// ---- Lists. ----

TEST_F(SearchTest, AppendKeepsOneEntryPerDirectoryAndPrependDoesNot) {
  IoPath* list = nullptr;
  IoPath* a = IO_path_append(gsv, &list, "d");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(IO_path_append(gsv, &list, "d/"), a);  // the same text once the `/` is added
  IO_path_append(gsv, &list, "e\\");
  IO_path_prepend(gsv, &list, "p");
  IO_path_prepend(gsv, &list, "p");
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"p/", "p/", "d/", "e\\"}));
  char* text = IO_path_make_ascii(gsv, list);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "p/ p/ d/ e\\ ");
  HEAP_free(gsv, nullptr, text);

  // Walking: directory + suffix, the cursor advances, -2 at the end.
  IoPath* cursor = list;
  EXPECT_EQ(IO_path_walk(gsv, &cursor, "f.txt", out), 0);
  EXPECT_STREQ(out, "p/f.txt");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(IO_path_walk(gsv, &cursor, nullptr, out), 0);
  EXPECT_STREQ(out, "e\\");
  EXPECT_EQ(IO_path_walk(gsv, &cursor, nullptr, out), -2);

  // A directory that leaves no room for its `/` is refused, never cut.
  EXPECT_EQ(IO_path_append(gsv, &list, std::string(255, 'x').c_str()), nullptr);
  EXPECT_EQ(Entries(list).size(), 4u);
  IO_path_free(gsv, &list);
  EXPECT_EQ(list, nullptr);
  char* empty = IO_path_make_ascii(gsv, nullptr);
  EXPECT_STREQ(empty, "");
  HEAP_free(gsv, nullptr, empty);
}

TEST_F(SearchTest, PathListTextsQuoteSkipAndRefuse) {
  struct Case {
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"'a;b';c;;d", {"a;b/", "c/", "d/"}},
      {";;\"x y\";z/", {"x y/", "z/"}},
      {"", {}},
      {";;;", {}},
      {std::string(300, 'q') + ";ok", {"ok/"}},  // too long for a name: skipped whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    const char* it = c.text.c_str();
    while (IO_path_walk_ascii(gsv, &it, out) == 0) got.emplace_back(out);
    EXPECT_EQ(got, c.entries);
  }
}

TEST_F(SearchTest, ListsFromTextResolveAgainstBaseAndCheckDirectories) {
  Dir("data/one");
  Dir("data/two");
  std::string base = dir / "data/style.cfg";
  IoPath* list = nullptr;
  EXPECT_EQ(IO_path_from_ascii(gsv, "one;missing;two", base.c_str(), &list, 1), 1);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{dir / "data/one/", dir / "data/two/"}));
  EXPECT_TRUE(recorder.Has(IO_E_NOTDIR));
  IO_path_free(gsv, &list);

  // The data path: set (checked, resolved), appended without repeats; the program path
  // unchecked.
  EXPECT_EQ(IO_set_datapath(gsv, "one", base.c_str()), 0);
  EXPECT_EQ(IO_append_datapath(gsv, (dir / "data/one;" + dir / "data/two").c_str()), 0);
  EXPECT_EQ(Entries(IO_get_datapath(gsv)),
            (std::vector<std::string>{dir / "data/one/", dir / "data/two/"}));
  EXPECT_EQ(IO_set_progpath(gsv, "nowhere;else"), 0);
  EXPECT_EQ(Entries(IO_get_progpath(gsv)), (std::vector<std::string>{"nowhere/", "else/"}));
}

// ---- The installation search. ----

TEST_F(SearchTest, TestSessionsFindTheTestBuildsInstallation) {
  EXPECT_STREQ(IO_get_install_dir(gsv), ZYN_TEST_INSTALL_DIR);
  // The install path starts with the locale directory, then the home itself.
  EXPECT_EQ(IO_findfile(gsv, nullptr, "zyn20.rsd", out, 4), 0);
  EXPECT_EQ(std::string(out), ZYN_TEST_INSTALL_DIR "/common/english/zyn20.rsd");
}

TEST_F(SearchTest, AnExplicitHomeIsProbedItselfWithOrWithoutItsSlash) {
  std::string inst = Install("inst");
  for (std::string home : {inst + "/common", inst + "/common/", inst, inst + "/"}) {
    SCOPED_TRACE(home);
    recorder.Clear();
    ASSERT_EQ(IO_init_find(gsv, nullptr, nullptr, home.c_str()), 0);
    EXPECT_EQ(std::string(IO_get_install_dir(gsv)), inst);
    EXPECT_FALSE(recorder.Has(MSG_B_NO_INSTALL));
    EXPECT_EQ(IO_findfile(gsv, nullptr, "english/zyn20.rsd", out, 5), 0);  // home on the
    EXPECT_EQ(std::string(out), inst + "/common/english/zyn20.rsd");       // program path
  }
}

TEST_F(SearchTest, ProgramDirectoryAndPathEntriesAreCandidates) {
  std::string inst = Install("inst");
  File("inst/bin/prog");
  const char* saved = getenv("PATH");
  std::string old_path = saved ? saved : "";

  // The program's directory: D/../common/.
  ASSERT_EQ(IO_init_find(gsv, nullptr, (inst + "/bin/prog").c_str(), nullptr), 0);
  EXPECT_EQ(std::string(IO_get_install_dir(gsv)), inst);

  // A PATH entry (`:`-separated here), after entries that hold nothing.
  setenv("PATH", ("/nonexistent:" + inst + "/bin").c_str(), 1);
  ASSERT_EQ(IO_init_find(gsv, nullptr, "prog", nullptr), 0);
  EXPECT_EQ(std::string(IO_get_install_dir(gsv)), inst);
  setenv("PATH", old_path.c_str(), 1);
}

TEST_F(SearchTest, NeverTheCurrentDirectoryByAccident) {
  // The current directory holds an installation in every shape the probes would accept.
  File("cwd/english/zyn20.rsd");
  File("cwd/common/english/zyn20.rsd");
  File("cwd/zynhome/english/zyn20.rsd");
  char before[IO_NAME_SIZE];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const char* saved = getenv("PATH");
  std::string old_path = saved ? saved : "";
  ASSERT_EQ(chdir((dir / "cwd").c_str()), 0);
  setenv("PATH", "::/nonexistent::", 1);  // empty entries, which would mean "."

  // A session with empty home texts, a bare program name and empty PATH entries.
  zyn_test::Recorder r;
  UtlInitBlock init = zyn_test::TestInitBlock(&r);
  init.home_dir = "";
  init.second_dir = "";
  zyn_test::Argv argv{"prog"};
  int argc = 1;
  char** v = argv.data();
  Gsv* g = nullptr;
  int status = UTL_init(&g, &argc, &v, 0, &init);
  if (g != nullptr) UTL_destroy(g, 1);

  EXPECT_EQ(chdir(before), 0);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(status, -3);
  EXPECT_TRUE(r.Has(MSG_B_NO_INSTALL));
}

TEST_F(SearchTest, StartUpWithoutAnInstallationFailsWithMinusThree) {
  std::string empty = Dir("empty");
  zyn_test::Recorder r;
  UtlInitBlock init = zyn_test::TestInitBlock(&r);
  init.home_dir = empty.c_str();
  init.second_dir = empty.c_str();
  const char* saved = getenv("PATH");
  std::string old_path = saved ? saved : "";
  setenv("PATH", "/nonexistent", 1);
  Gsv* g = reinterpret_cast<Gsv*>(1);
  EXPECT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), -3);
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(g, nullptr);
  const zyn_test::Message* m = r.Find(MSG_B_NO_INSTALL);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "Couldn't find Install Dir");
}

TEST_F(SearchTest, LegacyAndLocaleDirectoriesJoinThePaths) {
  std::string inst = Install("inst");
  File("inst/common/legacy/topic31.ddd");
  ASSERT_EQ(IO_init_find(gsv, nullptr, nullptr, (inst + "/common").c_str()), 0);
  EXPECT_EQ(IO_findfile(gsv, nullptr, "topic31.ddd", out, 4), 0);
  EXPECT_EQ(std::string(out), inst + "/common/legacy/topic31.ddd");
  EXPECT_EQ(IO_findfile(gsv, nullptr, "topic31.ddd", out, 5), 0);

  // The locale directory comes first on the install path: "default" when the installation
  // has one and no locale is named, else the named locale's.
  struct Case {
    const char* locale;  // at start-up, or null
    const char* folder;
  } cases[] = {{nullptr, "default"}, {"german", "german"}};
  File("inst/common/default/zyn20.stp");
  File("inst/common/german/zyn20.stp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    zyn_test::Recorder r;
    UtlInitBlock init = zyn_test::TestInitBlock(&r);
    std::string home = inst + "/common";
    init.home_dir = home.c_str();
    init.locale = c.locale;
    Gsv* g = nullptr;
    ASSERT_EQ(UTL_init(&g, nullptr, nullptr, 0, &init), 0);
    EXPECT_EQ(IO_findfile(g, nullptr, "stp", out, 4), 0);  // zyn20.stp
    EXPECT_EQ(std::string(out), inst + "/common/" + c.folder + "/zyn20.stp");
    // Not found: 1, and out says where it would be (the first directory of the list).
    EXPECT_EQ(IO_findfile(g, nullptr, "none.txt", out, 4), 1);
    EXPECT_EQ(std::string(out), inst + "/common/" + c.folder + "/none.txt");
    UTL_destroy(g, 1);
  }
}

// ---- IO_findfile. ----

TEST_F(SearchTest, FindfileKindsBesideRootAndAlongTheDataPath) {
  std::string x = Dir("x");
  std::string data = Dir("data");
  File("x/f");
  File("data/g");
  File("x/stp");
  std::string root = x + "/style.cfg";
  ASSERT_EQ(IO_set_datapath(gsv, data.c_str(), nullptr), 0);

  struct Case {
    const char* name;
    int kind;
    int result;
    std::string out;
  } cases[] = {
      {"f", 3, 0, x + "/f"},      // beside the root
      {"g", 3, 0, data + "/g"},   // along the data path
      {"h", 3, 1, x + "/h"},      // neither: where it would be
      {"stp", 1, 0, x + "/stp"},  // kind 1 takes the name as it is
      {"h", 1, -2, x + "/h"},     // kind 1 does not search
      {"h", 0, 0, x + "/h"},      // kind 0 does not look
      {"/abs/none", 0, 0, "/abs/none"},
      {"/abs/none", 3, -2, "/abs/none"},  // absolute names are not searched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(IO_findfile(gsv, root.c_str(), c.name, out, c.kind), c.result);
    EXPECT_EQ(std::string(out), c.out);
  }

  // out may be the name's own buffer.
  char buf[IO_NAME_SIZE] = "g";
  EXPECT_EQ(IO_findfile(gsv, root.c_str(), buf, buf, 3), 0);
  EXPECT_EQ(std::string(buf), data + "/g");

  // A list in place of the data path, then the data path again.
  std::string other = Dir("other");
  File("other/k");
  IoPath* list = nullptr;
  IO_path_append(gsv, &list, other.c_str());
  EXPECT_EQ(IO_findfile_new_path(gsv, root.c_str(), "k", list, out, 3), 0);
  EXPECT_EQ(std::string(out), other + "/k");
  EXPECT_EQ(IO_findfile_new_path(gsv, root.c_str(), "g", list, out, 3), 0);
  EXPECT_EQ(std::string(out), data + "/g");
  EXPECT_EQ(IO_get_datapath(gsv)->next, nullptr);  // the data path is back as it was
  IO_path_free(gsv, &list);
}

TEST_F(SearchTest, FindfileKindTwoPrefersTheDirectoryOfItsOwnName) {
  std::string d = Dir("d");
  File("d/abc.ext");
  EXPECT_EQ(IO_findfile(gsv, nullptr, (d + "/abc.ext").c_str(), out, 2), 0);
  EXPECT_EQ(std::string(out), d + "/abc.ext");
  File("d/abc/abc.ext");
  EXPECT_EQ(IO_findfile(gsv, nullptr, (d + "/abc.ext").c_str(), out, 2), 0);
  EXPECT_EQ(std::string(out), d + "/abc/abc.ext");

  // Relative names go along the data path; not found gives -2 with the own-directory form when
  // that directory exists.
  ASSERT_EQ(IO_set_datapath(gsv, d.c_str(), nullptr), 0);
  EXPECT_EQ(IO_findfile(gsv, nullptr, "abc.ext", out, 2), 0);
  EXPECT_EQ(std::string(out), d + "/abc/abc.ext");
  EXPECT_EQ(IO_findfile(gsv, nullptr, (d + "/abc.none").c_str(), out, 2), -2);
  EXPECT_EQ(std::string(out), d + "/abc/abc.none");
  EXPECT_EQ(IO_findfile(gsv, nullptr, (d + "/zz.none").c_str(), out, 2), -2);
  EXPECT_EQ(std::string(out), d + "/zz.none");
}

TEST_F(SearchTest, FindfileRefusesUnknownKindsAndNullNames) {
  strcpy(out, "old");
  EXPECT_EQ(IO_findfile(gsv, nullptr, nullptr, out, 3), -2);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(IO_findfile(gsv, nullptr, "rel", out, 7), -2);
  const zyn_test::Message* m = recorder.Find(MSG_S_FORMAT);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("IO_findfile(gsv, 7)"), std::string::npos) << m->text;
}

// ---- File lists. ----

TEST_F(SearchTest, FileListReadsListFilesThenPatterns) {
  File("in/a.txt");
  File("in/b.TXT");
  File("in/c.doc");
  std::string list =
      File("names.lst", "# comment\n\nplain\n\"with space.x\" trailing\n'quoted\nlast.y\n");
  std::string pattern = dir / "in/*.txt";
  std::string at = "@" + list;
  const char* args[] = {at.c_str(), pattern.c_str(), "single"};
  IoFlist fl;
  ASSERT_EQ(IO_flist_init(gsv, &fl, 3, args, "dat"), 0);
  std::vector<std::string> got;
  int r;
  while ((r = IO_flist_next(gsv, &fl, out)) == 0) got.emplace_back(out);
  EXPECT_EQ(r, -2);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (std::vector<std::string>{"plain.dat", "with space.x", "quoted.dat", "last.y"}));
  // The listing's order is the directory's: compare as a set (case ignored in the pattern).
  EXPECT_EQ(std::set<std::string>(got.begin() + 4, got.begin() + 6),
            (std::set<std::string>{dir / "in/a.txt", dir / "in/b.TXT"}));
  EXPECT_EQ(got[6], "single.dat");

  // One text naming a list file (count -1); a missing list file is -3 with -32185.
  ASSERT_EQ(IO_flist_init(gsv, &fl, -1, list.c_str(), nullptr), 0);
  EXPECT_EQ(IO_flist_next(gsv, &fl, out), 0);
  EXPECT_STREQ(out, "plain");
  while (IO_flist_next(gsv, &fl, out) == 0) {
  }
  std::string missing = "@" + dir / "missing.lst";
  const char* bad[] = {missing.c_str()};
  ASSERT_EQ(IO_flist_init(gsv, &fl, 1, bad, nullptr), 0);
  EXPECT_EQ(IO_flist_next(gsv, &fl, out), -3);
  EXPECT_TRUE(recorder.Has(IO_E_LISTFILE));
}

// ---- Wrappers. ----

TEST_F(SearchTest, WrappersAddAndRequireTheExtension) {
  std::string d = Dir("styles");
  File("styles/style.cfg");
  ASSERT_EQ(IO_set_datapath(gsv, d.c_str(), nullptr), 0);
  EXPECT_EQ(WRAP_findfile(gsv, "style.x", "cfg", out), WRAP_E_EXTENSION);
  EXPECT_TRUE(recorder.Has(WRAP_E_EXTENSION));
  EXPECT_EQ(WRAP_findfile(gsv, "style", "cfg", out), 0);
  EXPECT_EQ(std::string(out), d + "/style.cfg");
  EXPECT_EQ(WRAP_findfile(gsv, "style.CFG", "cfg", out), WRAP_E_NOTFOUND);  // case-blind test,
  EXPECT_TRUE(recorder.Has(WRAP_E_NOTFOUND));                               // exact file name
  EXPECT_EQ(WRAP_fixup_findfile(gsv, "style", "cfg", out), 0);

  char* copy = WRAP_filearg(gsv, "dir/name.txt");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "dir/name.txt");
  HEAP_free(gsv, nullptr, copy);
  EXPECT_EQ(WRAP_filearg(gsv, nullptr), nullptr);
}

}  // namespace
