// Preferences: the set filled at start-up from the command line, read from a preference file,
// looked up and set by name or id, and written back into its file.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;
using zyn_test::ScratchDir;
using zyn_test::SyscallSwap;

// Exercises the preference set in memory, its write-back into the file it came from, and its
// filling at start-up. Load is the common entry: it writes prefs.cfg, reads it into the session's
// set and parses it with kSchema, after which the getters find values by name or id. Setters
// change the set and mark values as modified, and PREF_dump puts modified values into the file.
// The start-up tests turn skip_prefs off, so that UTL_init itself builds the set from defaults and
// the command line.
const CdbArgType* const kTwoInts[2] = {&CdbTypeInt, &CdbTypeInt};
const CdbKwDesc kNice = {"nice", 7, 1, 1, CdbArgsInt, nullptr, CDB_KW_FIRST, 0};
const CdbKwDesc kUser = {"USER", 8, 1, 1, CdbArgsString, nullptr, CDB_KW_FIRST, 0};
const CdbKwDesc kTmp = {"tmp_dir", 9, 1, 1, CdbArgsFname, nullptr, CDB_KW_FIRST, 0};
// The texts loaded here never contain newkey, so setting it makes write-back add a line instead of
// replacing one.
const CdbKwDesc kNew = {"newkey", 10, 1, 1, CdbArgsString, nullptr, 0, -1};
// CDB_KW_REPEAT keeps several pair lines present at once, which the link list in LookupsAndSetters
// depends on.
const CdbKwDesc kPair = {"pair", 11, 1, 2, kTwoInts, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc* const kSchema[] = {&kNice, &kUser, &kTmp, &kNew, &kPair, nullptr};

class PrefTest : public CdbSessionTest {
 protected:
  // The file's entries, for checking that nothing is left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // A preference file read into the set and parsed with the test schema.
  std::string Load(const std::string& text) {
    const std::string path = File("prefs.cfg", text);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns a string.
    EXPECT_EQ(PREF_read(gsv, path.c_str(), nullptr), 0);
    EXPECT_EQ(PREF_parse(gsv, kSchema), 0);
    return path;
  }
  // The text with every stamp comment taken out.
  static std::string Unstamped(std::string text) {
    // Erases from the tab up to, but not including, the line end, so "nice: 4\t# ...\n" becomes
    // "nice: 4\n". The search starts over after each removal and ends when no stamp is left.
    for (size_t at; (at = text.find("\t# ")) != std::string::npos;)
      text.erase(at, text.find('\n', at) - at);
    return text;
  }
};

TEST_F(PrefTest, LookupsAndSetters) {
  Load("$control: 1\nnice: 3\nUSER: \"me\"\npair: 1 2\npair: 3 4\n");
  // Names match whatever their case: "NICE" finds nice, and "user" below finds USER.
  EXPECT_EQ(PREF_get_value(gsv, "NICE"), 3);
  // The getters ending in c take the descriptor's id in place of the name.
  EXPECT_EQ(PREF_get_valuec(gsv, 7), 3);
  EXPECT_STREQ(PREF_get_value_string(gsv, "user"), "me");
  EXPECT_STREQ(PREF_get_value_stringc(gsv, 8), "me");
  // Argument positions start at 1, and with several pair nodes present the lookup answers from the
  // first one, "1 2".
  EXPECT_EQ(PREF_get_valuei(gsv, "pair", 2), 2);
  EXPECT_EQ(PREF_get_valueic(gsv, 11, 1), 1);
  // An absent keyword reads as 0, the same as a stored 0; the string getter returns null instead.
  EXPECT_EQ(PREF_get_value(gsv, "absent"), 0);
  EXPECT_EQ(PREF_get_value_string(gsv, "absent"), nullptr);
  EXPECT_EQ(PREF_get_kw_not_defval(gsv, "nice"), PREF_get_kw(gsv, "nice"));
  EXPECT_STREQ(PREF_fname(gsv), (dir / "prefs.cfg").c_str());

  // The collector is told nothing but the element size, so next and node must stay first and in
  // this order; a caller's own members follow them.
  struct Link {
    Link* next;
    CdbNode* node;
    int extra;
  };
  auto* links = static_cast<Link*>(PREF_collect_kwlinks(gsv, "pair", sizeof(Link), nullptr));
  ASSERT_NE(links, nullptr);
  ASSERT_NE(links->next, nullptr);
  EXPECT_EQ(links->next->next, nullptr);
  // Links keep the order of the file: the second one is "pair: 3 4", whose first argument is 3.
  EXPECT_EQ(CDB_get_argval(gsv, links->next->node, 1), 3);
  EXPECT_EQ(PREF_collect_kwlinks(gsv, "absent", sizeof(Link), nullptr), nullptr);

  EXPECT_EQ(PREF_get_changed(gsv, "nice"), 2);  // set by the parse
  // Asking for the changed mark also clears it, so the second call gives 0.
  EXPECT_EQ(PREF_get_changed(gsv, "nice"), 0);
  // Changed and modified are separate marks: a parse sets the first but not the second, while a
  // setter sets both.
  EXPECT_EQ(PREF_modified_test(gsv), 0);
  ASSERT_EQ(PREF_set_value(gsv, "nice", 9), 0);
  EXPECT_EQ(PREF_get_value(gsv, "nice"), 9);
  EXPECT_EQ(PREF_get_changed(gsv, "nice"), 2);
  EXPECT_EQ(PREF_modified_test(gsv), 1);
  EXPECT_EQ(PREF_modified_clear(gsv), 0);
  EXPECT_EQ(PREF_modified_test(gsv), 0);
  EXPECT_EQ(PREF_modified_setkw(gsv, PREF_get_kw(gsv, "nice"), 1), 0);
  EXPECT_EQ(PREF_modified_test(gsv), 1);

  // Setting a name that neither the file nor the schema has creates the preference.
  ASSERT_EQ(PREF_set_string(gsv, "fresh", "text"), 0);
  EXPECT_STREQ(PREF_get_value_string(gsv, "fresh"), "text");
  EXPECT_STREQ(reinterpret_cast<const char*>(PREF_get_value(gsv, "fresh")), "text");
  // The numbers are position, argument count and value: 33 goes into the third of three. Position
  // 4 of 3 below is refused with -2.
  ASSERT_EQ(PREF_set_valuei(gsv, "triple", 3, 3, 33), 0);
  EXPECT_EQ(PREF_get_valuei(gsv, "triple", 3), 33);
  EXPECT_EQ(PREF_set_valuei(gsv, "triple", 4, 3, 1), -2);
}

TEST_F(PrefTest, ChangedIsReadOnce) {
  Load("$control: 1\ntmp_dir: /tmp\n");
  EXPECT_EQ(PREF_get_changed(gsv, "tmp_dir"), 2);
  EXPECT_EQ(PREF_get_changed(gsv, "tmp_dir"), 0);
}

TEST_F(PrefTest, AtMostEightSchemas) {
  std::vector<CdbKwDesc> descriptors(9, CdbKwDesc{"k", 0, 0, 0, nullptr, nullptr, 0, -1});
  // The schemas point into descriptors, which already has its final size; growing it later would
  // leave these pointers dangling.
  std::vector<std::vector<const CdbKwDesc*>> schemas;
  for (auto& d : descriptors) schemas.push_back({&d, nullptr});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(PREF_parse(gsv, schemas[i].data()), 0) << i;
  EXPECT_EQ(PREF_parse(gsv, schemas[0].data()), 0);  // registered already
  // The ninth descriptor has the same contents as the others, yet its schema counts as a new one
  // and finds no place.
  EXPECT_EQ(PREF_parse(gsv, schemas[8].data()), -2);
  EXPECT_EQ(Codes().back(), PREF_E_SCHEMAS);
}

TEST_F(PrefTest, WriteBackReplacesTheLinesOfChangedValues) {
  const std::string path = Load(
      "$control: 1\n"
      "nice: 3 # was three\n"
      "# a comment stays\n"
      "USER: \"first\\\n"
      "second\\\n"
      "third\"\n"
      "pair: 1 2\n"
      "$$\n"
      "after the end\n");
  ASSERT_EQ(PREF_set_value(gsv, "nice", 4), 0);
  ASSERT_EQ(PREF_set_string(gsv, "USER", "one line"), 0);
  // The new line has to go before "$$", because the reader stops there and would never see it
  // further down.
  ASSERT_EQ(PREF_set_string(gsv, "newkey", "added"), 0);
  ASSERT_EQ(PREF_dump(gsv, 0), 0);
  const std::string written = ScratchDir::Read(path);
  // Unstamped removes the stamp from the comparison below, so its presence is checked here.
  EXPECT_NE(written.find("nice: 4\t# "), std::string::npos);
  EXPECT_EQ(Unstamped(written),
            "$control: 1\n"
            "nice: 4\n"
            "# a comment stays\n"
            "USER: \"one line\"\n"
            "pair: 1 2\n"
            "newkey: \"added\"\n"
            "$$\n"
            "after the end\n");
  // The set follows the new file: a second write-back replaces the right lines again.
  PREF_modified_clear(gsv);
  // 300 characters do not fit one piece of a quoted value: write-back splits them into 255 and 45
  // with an escaped line end. The keyword then fills two lines, which the next write-back has to
  // allow for.
  ASSERT_EQ(PREF_set_string(gsv, "newkey", std::string(300, 'x').c_str()), 0);
  ASSERT_EQ(PREF_dump(gsv, 0), 0);
  ASSERT_EQ(PREF_set_value(gsv, "nice", 5), 0);
  // Takes the modified mark off newkey, leaving nice as the value the third write-back has to
  // replace.
  PREF_modified_setkw(gsv, PREF_get_kw(gsv, "newkey"), 0);
  ASSERT_EQ(PREF_dump(gsv, 0), 0);
  EXPECT_EQ(Unstamped(ScratchDir::Read(path)),
            "$control: 1\n"
            "nice: 5\n"
            "# a comment stays\n"
            "USER: \"one line\"\n"
            "pair: 1 2\n"
            "newkey: \"" +
                std::string(255, 'x') + "\\\n" + std::string(45, 'x') +
                "\"\n"
                "$$\n"
                "after the end\n");
  // And the file reads back with the values written.
  ASSERT_EQ(Read(ScratchDir::Read(path)), 0);
  EXPECT_EQ(Rendered(), "nice(5) USER(one line) pair(1,2) newkey(" + std::string(300, 'x') + ")");
  // main.cfg comes from Read just above; a leftover temporary file would show up as a further
  // entry.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"main.cfg", "prefs.cfg"}));
}

TEST_F(PrefTest, WriteBackLeavesAFileChangedByOthersAlone) {
  const std::string text = "$control: 1\nnice: 3\n";
  const std::string path = Load(text);
  ASSERT_EQ(PREF_set_value(gsv, "nice", 4), 0);
  // Someone else writes the file later.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  // The contents are unchanged, so the later modification time alone makes the write-back decline.
  // It returns 1 with a warning, not -2.
  EXPECT_EQ(PREF_dump(gsv, 0), 1);
  EXPECT_EQ(Codes().back(), PREF_E_CHANGED);
  EXPECT_EQ(recorder.messages.back().cls, MCLASS_WARNING);
  EXPECT_EQ(ScratchDir::Read(path), text);
  // The second argument forces the write. The value 4 was still pending after the declined
  // attempt.
  EXPECT_EQ(PREF_dump(gsv, 1), 0);
  EXPECT_EQ(Unstamped(ScratchDir::Read(path)), "$control: 1\nnice: 4\n");
}

TEST_F(PrefTest, FailedWriteBackLeavesTheOldFile) {
  const std::string text = "$control: 1\nnice: 3\n";
  const std::string path = Load(text);
  ASSERT_EQ(PREF_set_value(gsv, "nice", 4), 0);
  const std::vector<std::string> before = Entries();
  for (int fault = 0; fault < 3; ++fault) {
    SCOPED_TRACE(fault);
    // The swap lives for one pass of the loop, so the faults do not add up and the last PREF_dump
    // runs on the real calls.
    SyscallSwap swap;
    // The comma expression sets errno and then yields -1, as a failing system call does.
    if (fault == 0) swap.table().rename = [](const char*, const char*) { return errno = EIO, -1; };
    if (fault == 1)
      swap.table().write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
    if (fault == 2) swap.table().fsync = [](int) { return errno = EIO, -1; };
    swap.Install();
    EXPECT_EQ(PREF_dump(gsv, 0), -2);
  }
  EXPECT_EQ(ScratchDir::Read(path), text);
  EXPECT_EQ(Entries(), before);
  // A failed write-back keeps the change pending, so a later attempt can still succeed.
  EXPECT_EQ(PREF_dump(gsv, 0), 0);
}

TEST_F(PrefTest, NothingToWriteBack) {
  Load("$control: 1\nnice: 3\n");
  // Loading and parsing do not mark values as modified, so there is nothing to write and the call
  // fails without being forced.
  EXPECT_EQ(PREF_dump(gsv, 0), -2);
  EXPECT_EQ(Codes().back(), PREF_E_NOTHING);
}

// Sessions that take the preferences in at start-up.
class StartupPrefTest : public CdbSessionTest {
 protected:
  void Configure(UtlInitBlock& init) override { init.skip_prefs = 0; }
};

TEST_F(StartupPrefTest, DataPathDefaultsToTheCurrentFolder) {
  EXPECT_STREQ(PREF_get_value_string(gsv, PREF_data_path), ".");
  CdbNode* n = PREF_get_kw(gsv, PREF_data_path);
  ASSERT_NE(n, nullptr);
  EXPECT_NE(n->flags & CDB_NODE_DEFAULT, 0);
  // A default is an ordinary node to PREF_get_kw; this lookup hides it, so a caller can tell a
  // given value from a default.
  EXPECT_EQ(PREF_get_kw_not_defval(gsv, PREF_data_path), nullptr);
  EXPECT_NE(IO_get_datapath(gsv), nullptr);
}

TEST(StartupPrefs, CommandLineSettingsWinOverTheFile) {
  zyn_test::Recorder recorder;
  zyn_test::ScratchDir dir;
  UtlInitBlock init = zyn_test::TestInitBlock(&recorder);
  init.skip_prefs = 0;
  const std::string tmp_setting = "/_pref=tmp_dir:" + dir.path();
  // Covers both ways to give a setting: a word followed by its value, and "/_pref=" with name and
  // value joined by a colon.
  zyn_test::Argv argv({"prog", "-_free_files", "5", tmp_setting.c_str(), "/some/path"});
  int argc = argv.count();
  char** vector = argv.data();
  Gsv* gsv = nullptr;
  ASSERT_EQ(UTL_init(&gsv, &argc, &vector, 0, &init), 0);
  // Words taken as settings are removed from the vector. "/some/path" stays although it also
  // begins with a slash.
  EXPECT_EQ(argv.Words(argc), (std::vector<std::string>{"prog", "/some/path"}));
  EXPECT_EQ(PREF_get_value(gsv, "_free_files"), 5);
  EXPECT_STREQ(IO_get_tmpdir(gsv), (dir.path() + "/").c_str());

  const std::string file = dir.Write("prefs.cfg", "$control: 1\n_free_files: 9\n_debug: 1\n");
  ASSERT_EQ(PREF_read(gsv, file.c_str(), nullptr), 0);
  EXPECT_EQ(UTL_PREF_refresh(gsv), 0);
  // The node from the command line was there first, so the file's 9 loses to 5, while _debug,
  // given in the file alone, is taken from it.
  EXPECT_EQ(PREF_get_value(gsv, "_free_files"), 5);
  CdbNode* from_file = nullptr;
  // Walks the raw children because lookups by name pass over superseded nodes; the origin tells
  // the file's node from the command line's.
  for (CdbNode* n = PREF_cdb(gsv)->root.child; n != nullptr; n = n->next)
    if (n->origin == CDB_ORIGIN_MAIN && strcmp(n->name, "_free_files") == 0) from_file = n;
  ASSERT_NE(from_file, nullptr);
  EXPECT_NE(from_file->flags & CDB_NODE_SUPERSEDED, 0);
  EXPECT_EQ(PREF_get_value(gsv, "_debug"), 1);
  UTL_destroy(gsv, 1);

  // A "-_pref" without its value fails the start-up options.
  zyn_test::Argv bad({"prog", "-_pref"});
  // UTL_init changed the count and vector through their pointers, so both must be set again before
  // the second start.
  argc = bad.count();
  vector = bad.data();
  init.warning_mode = 0;
  EXPECT_EQ(UTL_init(&gsv, &argc, &vector, 0, &init), -2);
  EXPECT_TRUE(recorder.Has(PREF_E_INIT));
}

}  // namespace
