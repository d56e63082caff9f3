// The topic-set knowledge-base gateway through the gateway dispatch: a topic directory made on a
// fresh folder, outlines imported and exported, topics read, tested, found and browsed, old
// revisions pruned, failed commands, and two processes importing into one directory at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "api/frame/frame_lib.h"
#include "runtime/gsv.h"
#include "support/api_session.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Drives the topic-set gateway end to end: a fixture opens gateway sessions and "KB" tables on a
// scratch folder, sends import and export commands through the table's update call, and checks the
// outcome through reads, tests, finds, browses and the revision files on disk. Each successful
// import is expected to leave a new numbered .std file that still holds the earlier topics. A test
// starts from Kb(1), which creates the directory; later Kb() calls join the existing one. Handles
// are collected in the fixture and freed at teardown, tables before their sessions.
constexpr char kOutline[] =
    "$control: 1\n\n"
    "pets <Or>\n"
    "* \"cat\"\n"
    "* \"dog\"\n"
    "* felines\n"
    "\n"
    "felines <Or>\n"
    "* \"lion\"\n"
    "* <And>\n"
    "** tigers\n"
    "** \"stripes\"\n"
    "\n"
    "tigers <Or>\n"
    "* \"tiger\"\n"
    "\n"
    "empty <And>\n"
    "\n";

// A session of the public API (whose start registers the gateway), and gateway sessions and
// tables on a knowledge base in a scratch folder, closed at the end of the test.
class KbStdTest : public zyn_test::ApiSessionTest {
 protected:
  void SetUp() override {
    ApiSessionTest::SetUp();
    root = dir / "kb";
    // The location borrows root's characters, so root must keep its value while sessions are
    // opened through it.
    location.path = root.c_str();
  }
  void TearDown() override {
    // The recorded messages are printed only for a failed test, as the reason a gateway call
    // refused is in them and not in its return code.
    if (HasFailure())
      for (const zyn_test::ApiMessage& m : recorder.messages)
        ADD_FAILURE() << "message " << m.error << " (type " << m.type << "): " << m.text;
    // Tables go before the sessions they were made from, newest first, and both before the base
    // teardown, while gsv can still be used to free them.
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) KgwTableFree(gsv, *it);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) KgwSessionFree(gsv, *it);
    ApiSessionTest::TearDown();
  }
  KgwSession* Session() {
    KgwSession* s = nullptr;
    // Each call opens a further gateway session at whatever location.path names at that moment, so
    // a test can switch directories between calls. Only a negative result counts as failure.
    if (KgwSessionNew(gsv, session, &s, nullptr, KGW_STD_GATEWAY, &location, 0) < 0) return nullptr;
    sessions_.push_back(s);
    return s;
  }
  // The application sees texts: a message of a code is one that holds the fixed start of the
  // code's text (up to its first conversion).
  int Count(int code) const {
    std::string text = MSG_text(gsv, code);
    // Without a conversion find gives npos, and substr then keeps the whole text. A text such as
    // "no topic %s" would be searched for as "no topic ".
    text = text.substr(0, text.find('%'));
    int n = 0;
    for (const zyn_test::ApiMessage& m : recorder.messages)
      n += m.text.find(text) != std::string::npos;
    return n;
  }
  bool Has(int code) const { return Count(code) > 0; }
  void File(const std::string& name) {
    fs::create_directories(fs::path(dir / name).parent_path());
    dir.Write(name, "x");
  }
  // Returns the values of all records in one flat list, records times fields long. A failed read
  // gives the single entry "<error>" and a null value gives "<null>", so neither can pass for an
  // empty text.
  std::vector<std::string> Read(KgwTable* t, std::vector<const char*> keys,
                                std::vector<const char*> fields, int* status = nullptr) {
    KgwReadRequest request = {sizeof request,
                              KGW_VERSION,
                              static_cast<uint16_t>(keys.size()),
                              keys.data(),
                              static_cast<uint16_t>(fields.size()),
                              fields.data(),
                              0};
    KgwReadResult* result = nullptr;
    int r = KgwTableRead(gsv, t, &request, &result);
    if (status != nullptr) *status = r;
    if (r < 0 || result == nullptr) return {"<error>"};
    std::vector<std::string> out;
    for (uint32_t i = 0; i < static_cast<uint32_t>(result->record_count) * result->field_count; ++i)
      out.push_back(result->values[i] != nullptr ? result->values[i] : "<null>");
    // The values are copied into strings first, because the result goes back to the table here.
    KgwTableReadFree(gsv, t, result);
    return out;
  }
  // The "KB" table of a gateway session on the knowledge base; null on failure.
  KgwTable* Kb(int create = 0, int* status = nullptr) {
    KgwSession* s = Session();
    if (s == nullptr) return nullptr;
    KgwTable* t = nullptr;
    const int r = KgwTableNew(gsv, s, &t, "KB", create);
    if (status != nullptr) *status = r;
    // The table is kept for teardown even when the status is negative, as long as a pointer came
    // back.
    if (t != nullptr) tables_.push_back(t);
    return r < 0 ? nullptr : t;
  }
  // Sends a command in the form of an update: the one key is the command letter and its arguments
  // travel in the request's field-name array, while the array of values is null. The number of
  // arguments matters, since an import with three of them is refused.
  int Update(KgwTable* t, const char* key, std::vector<const char*> values) {
    KgwUpdateRequest r{sizeof r,      KGW_VERSION, 1, &key, static_cast<uint16_t>(values.size()),
                       values.data(), nullptr};
    return KgwTableUpdate(gsv, t, &r);
  }
  int Import(KgwTable* t, const std::string& outline, bool rebuild = false) {
    // The import command takes exactly these five arguments here: the source file, the rebuild
    // flag and three more left at "0".
    return Update(t, "I", {outline.c_str(), rebuild ? "1" : "0", "0", "0", "0"});
  }
  std::string Expansion(KgwTable* t, const char* name, int* status = nullptr) {
    std::vector<std::string> v = Read(t, {name}, {"EXPANSION"}, status);
    return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
  }
  int Exists(KgwTable* t, const char* name) {
    // The flag starts at 9, so a call that succeeds without setting it shows up as neither 0 nor
    // 1. A failed call gives -1.
    uint8_t flag = 9;
    KgwExistRequest r{sizeof r, KGW_VERSION, 1, &name, &flag};
    return KgwTableExist(gsv, t, &r) < 0 ? -1 : flag;
  }
  // Names the topics directly above the given one, at most max of them. The match count is
  // separate from that limit: with max 0 the list is empty while matches still reports 1 for
  // "felines". When no result comes back, matches is left as it was.
  std::vector<std::string> Group(KgwTable* t, const char* name, uint32_t max = 10,
                                 uint32_t* matches = nullptr) {
    KbgwFindRequest q{sizeof q, KGW_VERSION, KBGW_FIND_GROUP, name, max};
    void* result = nullptr;
    if (KgwTableFind(gsv, t, &q, &result) < 0) return {"<error>"};
    std::vector<std::string> out;
    if (auto* r = static_cast<KbgwFindResult*>(result)) {
      for (uint32_t i = 0; i < r->count; ++i) out.push_back(r->names[i]);
      if (matches != nullptr) *matches = r->matches;
      KgwTableFindFree(gsv, t, result);
    }
    return out;
  }
  struct Window {
    int status;
    uint32_t total;
    int32_t anchor;
    std::vector<std::string> names;
  };
  // Copies one browse result and frees it. Without a result the total and anchor stay 0 and the
  // list is empty, so the status has to be looked at to tell a failure from an empty list.
  Window Browse(KgwTable* t, bool groups, const char* start, uint16_t window, uint32_t before = 0,
                uint16_t position = 0) {
    KbgwBrowseRequest q{sizeof q, KGW_VERSION, groups ? 1u : 0u, KBGW_BROWSE_ANY,
                        start,    position,    before,           window};
    void* result = nullptr;
    Window w{KgwTableBrowse(gsv, t, &q, &result), 0, 0, {}};
    if (auto* r = static_cast<KbgwBrowseResult*>(result)) {
      w.total = r->total;
      w.anchor = r->anchor;
      for (uint32_t i = 0; i < r->count; ++i) w.names.push_back(r->names[i]);
      KgwTableBrowseFree(gsv, t, result);
    }
    return w;
  }
  // Lists every file ending in .std, whether or not its name is a revision number. Directory order
  // is unspecified, hence the sort; with eight-digit names the text order is also the numeric
  // order, so front() is the oldest revision and back() the newest.
  std::vector<std::string> Revisions() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().extension() == ".std") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  zyn_test::ScratchDir dir;
  std::string root;
  KbgwLocation location{};
  std::vector<KgwSession*> sessions_;
  std::vector<KgwTable*> tables_;
};

TEST_F(KbStdTest, CreatingOnAFreshFolderMakesItAndSysind) {
  int status = 0;
  KgwTable* t = Kb(1, &status);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Count(API_E_TOPICDIR_MADE), 1);
  EXPECT_TRUE(fs::is_directory(root + "/sysind"));
  ASSERT_EQ(t->field_count, 1);
  EXPECT_STREQ(t->fields[0].name, "EXPANSION");
  EXPECT_EQ(t->fields[0].size, 2048);
  EXPECT_EQ(t->fields[0].kind, static_cast<uint32_t>(KGW_KIND_TEXT));
  // Nothing is in it yet: reads fail, tests answer no, browsing has an empty list.
  recorder.messages.clear();
  EXPECT_EQ(Expansion(t, "pets"), "<error>");
  EXPECT_TRUE(Has(KBSTD_E_NO_SET));
  // With no topic set a read is an error, but an existence test still succeeds and answers 0.
  EXPECT_EQ(Exists(t, "pets"), 0);
  // Only the table "KB".
  KgwSession* s = Session();
  ASSERT_NE(s, nullptr);
  KgwTable* other = nullptr;
  EXPECT_LT(KgwTableNew(gsv, s, &other, "DOCUMENTS", 0), 0);
  EXPECT_TRUE(Has(KBSTD_E_TABLE));
}

TEST_F(KbStdTest, AnImportIsReadTestedFoundAndBrowsed) {
  KgwTable* t = Kb(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Import(t, dir.Write("pets.otl", kOutline)), 0);
  EXPECT_EQ(Revisions(), std::vector<std::string>({"00000000.std"}));
  EXPECT_FALSE(fs::exists(root + "/temp.std"));
  // Another directory than the session's: the topic as query text.
  EXPECT_EQ(Expansion(t, "pets"), "<Or>(<Word>`cat`, <Word>`dog`, {felines})");
  EXPECT_EQ(Expansion(t, "empty"), "\"empty\"");  // prints as nothing: the name in quotes
  int status = 0;
  EXPECT_EQ(Expansion(t, "nothing", &status), "<error>");
  EXPECT_TRUE(Has(KBSTD_E_NO_TOPIC));
  EXPECT_EQ(Exists(t, "pets"), 1);
  // Reading and testing differ for a topic without children: it has an expansion and is listed
  // when browsing, yet the existence test says no.
  EXPECT_EQ(Exists(t, "empty"), 0);  // an empty group
  EXPECT_EQ(Exists(t, "nothing"), 0);
  // The named topics above a topic; an unnamed parent passes through.
  EXPECT_EQ(Group(t, "tigers"), std::vector<std::string>({"felines"}));
  EXPECT_EQ(Group(t, "felines"), std::vector<std::string>({"pets"}));
  uint32_t matches = 0;
  EXPECT_EQ(Group(t, "felines", 0, &matches), std::vector<std::string>());
  EXPECT_EQ(matches, 1u);
  EXPECT_EQ(Group(t, "nothing"), std::vector<std::string>());
  // Browsing every name in name order, or the groups (the topics without parents).
  Window all = Browse(t, false, nullptr, 0);
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.total, 4u);
  EXPECT_EQ(all.names, std::vector<std::string>({"empty", "felines", "pets", "tigers"}));
  EXPECT_EQ(all.anchor, -1);
  // "pets" is at index 2 of the sorted names; one name before it puts the start at index 1, and
  // two names from there are "felines" and "pets". The anchor is the place within the window, so
  // it is 1 and not 2.
  Window around = Browse(t, false, "pets", 2, 1);
  EXPECT_EQ(around.names, std::vector<std::string>({"felines", "pets"}));
  EXPECT_EQ(around.anchor, 1);
  // "p" is no name, so the window begins where it would sort, between "felines" and "pets", and
  // the anchor is -1.
  Window after = Browse(t, false, "p", 2, 0);
  EXPECT_EQ(after.names, std::vector<std::string>({"pets", "tigers"}));
  EXPECT_EQ(after.anchor, -1);
  // Groups come in outline order, not in name order: "pets" is before "empty". "felines" and
  // "tigers" have parents and are left out.
  Window groups = Browse(t, true, nullptr, 10);
  EXPECT_EQ(groups.names, std::vector<std::string>({"pets", "empty"}));
  // An unknown start does not fail a browse of groups; both groups still come back, with anchor
  // -1.
  Window missing = Browse(t, true, "nothing", 10);
  EXPECT_EQ(missing.anchor, -1);
  EXPECT_EQ(missing.names.size(), 2u);
}

TEST_F(KbStdTest, TheSessionsOwnDirectoryReadsAsTopicReferences) {
  {
    KgwTable* t = Kb(1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Import(t, dir.Write("pets.otl", kOutline)), 0);
  }
  // The core's topic directory is the knowledge base's directory.
  ZynCore* core = gsv->core;
  ASSERT_NE(core, nullptr);
  // From here the session's core has the same directory open as the knowledge base, which changes
  // the form of the expansions read below.
  ASSERT_EQ(TopicDirOpen(core, root.c_str(), 0), 0);
  ASSERT_NE(core->topic_dir, nullptr);
  KgwTable* own = Kb();
  ASSERT_NE(own, nullptr);
  const std::string value = Expansion(own, "pets");
  // The reference is the byte 3, then "0x", then a hexadecimal topic id. Four characters are the
  // least that leave a digit for stoul, which would throw on an empty text.
  ASSERT_GE(value.size(), 4u);
  EXPECT_EQ(value[0], '\3');
  EXPECT_EQ(value.substr(1, 2), "0x");
  const auto id = static_cast<TopicId>(std::stoul(value.substr(3), nullptr, 16));
  EXPECT_STREQ(TPC_sugar_text(gsv, id, TPC_ATTR_NAME), "pets");
  // An import through it reloads the session's own topic sets.
  ASSERT_EQ(Import(own, dir.Write("more.otl", "$control: 1\n\nbirds <Or>\n* \"owl\"\n")), 0);
  EXPECT_EQ(Exists(own, "birds"), 1);
  EXPECT_EQ(Exists(own, "pets"), 1);
  // The core has moved from revision 00000000 to the one the import just wrote, without being
  // opened again.
  EXPECT_EQ(static_cast<TopicDir*>(core->topic_dir)->file, root + "/00000001.std");
}

TEST_F(KbStdTest, AnExportWritesTheTopicsAsAnOutline) {
  KgwTable* t = Kb(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Import(t, dir.Write("pets.otl", kOutline)), 0);
  const std::string out = dir / "out.otl";
  // The arguments are the output file, the topic to start from and a flag. With "0" the named
  // topic "tigers" is written out in place below its parent, definition included.
  ASSERT_EQ(Update(t, "E", {out.c_str(), "felines", "0"}), 0);
  const std::string text = zyn_test::ScratchDir::Read(out);
  // rfind with position 0 can match only at the start, so this tests a prefix. The spaces before
  // the line ends are part of the exported form.
  EXPECT_EQ(text.rfind("$control: 1\n\nfelines <Or> \n* \"lion\" \n* <And> \n** tigers <Or> \n", 0),
            0u)
      << text;
  // An export goes downwards only: "pets" is the parent of "felines" and so is not written.
  EXPECT_EQ(text.find("pets"), std::string::npos) << text;
  // Named topics once at the top, by name below.
  ASSERT_EQ(Update(t, "E", {out.c_str(), nullptr, "1"}), 0);
  const std::string all = zyn_test::ScratchDir::Read(out);
  EXPECT_NE(all.find("\n\ntigers <Or> \n* \"tiger\" \n\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\n** tigers \n"), std::string::npos) << all;
  // An export of a topic that does not exist is refused; nothing changes.
  recorder.messages.clear();
  EXPECT_EQ(Update(t, "E", {(dir / "none.otl").c_str(), "nothing", "0"}), -2);
  EXPECT_TRUE(Has(TCMP_E_NO_TOPIC));
  EXPECT_EQ(Revisions(), std::vector<std::string>({"00000000.std"}));
  EXPECT_EQ(Exists(t, "pets"), 1);
}

TEST_F(KbStdTest, AFailedCommandLeavesTheCurrentRevisionAndTheTopicSets) {
  KgwTable* t = Kb(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Import(t, dir.Write("pets.otl", kOutline)), 0);
  recorder.messages.clear();
  EXPECT_EQ(Import(t, dir / "missing.otl"), -2);
  EXPECT_TRUE(Has(TCMP_E_NO_SOURCE));
  // An outline that is no configuration text fails in the compile.
  EXPECT_EQ(Import(t, dir.Write("bad.otl", "$control: 1\n$SYSTEM: \"true\"\n")), -2);
  EXPECT_EQ(Revisions(), std::vector<std::string>({"00000000.std"}));
  EXPECT_FALSE(fs::exists(root + "/temp.std"));
  EXPECT_EQ(Exists(t, "pets"), 1);
  // The earlier topics still read. An operator with a single child prints it in a second pair of
  // parentheses, unlike "pets" with its three.
  EXPECT_EQ(Expansion(t, "tigers"), "<Or>((<Word>`tiger`))");
  // Commands that are none.
  recorder.messages.clear();
  const std::string p = dir / "pets.otl";
  // The four refusals differ: an unknown letter, an import with three arguments instead of five,
  // an export to an empty file name and one to a null file name. Each must report the command
  // error once, which gives the count of 4.
  EXPECT_EQ(Update(t, "X", {p.c_str(), "0", "0"}), -2);
  EXPECT_EQ(Update(t, "I", {p.c_str(), "0", "0"}), -2);
  EXPECT_EQ(Update(t, "E", {"", "0", "0"}), -2);
  EXPECT_EQ(Update(t, "E", {nullptr, "0", "0"}), -2);
  EXPECT_EQ(Count(KBSTD_E_COMMAND), 4);
}

TEST_F(KbStdTest, ATopicSetFileImportsLikeItsOutline) {
  KgwTable* t = Kb(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(Import(t, dir.Write("pets.otl", kOutline)), 0);
  const std::string copy = dir / "copy.std";
  fs::copy_file(root + "/00000000.std", copy);
  const std::string other = root + "2";
  // Sessions opened from here on use the second folder, while t stays on the first. The imported
  // topics can therefore come only from the copied file.
  location.path = other.c_str();
  KgwTable* second = Kb(1);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(Import(second, copy), 0);
  EXPECT_EQ(Expansion(second, "pets"), "<Or>(<Word>`cat`, <Word>`dog`, {felines})");
  EXPECT_EQ(Group(second, "tigers"), std::vector<std::string>({"felines"}));
}

TEST_F(KbStdTest, After30ImportsThe25NewestRevisionsStay) {
  KgwTable* t = Kb(1);
  ASSERT_NE(t, nullptr);
  for (int i = 0; i < 30; ++i) {
    const std::string name = "t" + std::to_string(i);
    ASSERT_EQ(Import(t, dir.Write(name + ".otl", "$control: 1\n\n" + name + " <Or>\n* \"w\"\n")), 0)
        << i;
  }
  // A name of eight digits and ".std" only: others stay.
  std::vector<std::string> files = Revisions();
  ASSERT_EQ(files.size(), 25u);
  // Thirty imports number the revisions 0 to 29; keeping 25 removes 0 to 4, so 5 is the oldest
  // left.
  EXPECT_EQ(files.front(), "00000005.std");
  EXPECT_EQ(files.back(), "00000029.std");
  // "t0" came with revision 0, whose file is gone, but each import carries the earlier topics into
  // its new revision.
  EXPECT_EQ(Exists(t, "t0"), 1);
  EXPECT_EQ(Exists(t, "t29"), 1);
}

TEST_F(KbStdTest, PruningTouchesOnlyRevisionNames) {
  KgwTable* t = Kb(1);
  ASSERT_NE(t, nullptr);
  File("kb/notes.std");
  File("kb/0000000x.std");
  File("kb/abcdefgh.std");
  // 27 imports are two more than the 25 kept, so pruning has to run while the three other files
  // lie in the folder.
  for (int i = 0; i < 27; ++i)
    ASSERT_EQ(Import(t, dir.Write("o.otl", "$control: 1\n\nx <Or>\n* \"w\"\n")), 0) << i;
  EXPECT_TRUE(fs::exists(root + "/notes.std"));
  EXPECT_TRUE(fs::exists(root + "/0000000x.std"));
  EXPECT_TRUE(fs::exists(root + "/abcdefgh.std"));
  int revisions = 0;
  // The first character that is no digit must be at index 8, the dot after eight digits.
  // "0000000x.std" gives 7 and the two names that start with a letter give 0, so none of them is
  // counted.
  for (const std::string& f : Revisions()) revisions += f.find_first_not_of("0123456789") == 8;
  EXPECT_EQ(revisions, 25);
}

TEST_F(KbStdTest, TwoProcessesImportingAtOnceBothLandInTurn) {
  {
    KgwTable* t = Kb(1);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Import(t, dir.Write("base.otl", "$control: 1\n\nbase <Or>\n* \"b\"\n")), 0);
  }
  constexpr int kEach = 4;
  // The pipe is a starting gate: both processes block in a one-byte read until the parent writes
  // two bytes, so their imports overlap as far as possible.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Runs in both processes. The return codes 3, 4 and 5 tell a failed start, table or import apart
  // in the child's exit status. The names begin with who, so neither process overwrites the
  // other's outline files.
  auto work = [&](const char* who) {
    char x = 0;
    if (read(go[0], &x, 1) != 1) return 3;
    // Each process opens its own gateway session after the fork, rather than sharing the one made
    // before it.
    KgwTable* t = Kb();
    if (t == nullptr) return 4;
    for (int i = 0; i < kEach; ++i) {
      const std::string name = std::string(who) + std::to_string(i);
      const std::string path =
          dir.Write(name + ".otl", "$control: 1\n\n" + name + " <Or>\n* \"w\"\n");
      if (Import(t, path) != 0) return 5;
    }
    return 0;
  };
  // _exit ends the child without returning into the test framework or running the fixture's
  // teardown on the folder the parent still uses.
  if (child == 0) _exit(work("child"));
  const char x[2] = {1, 1};
  // This must come before the parent's own work call, which would otherwise wait for a byte that
  // is never written.
  ASSERT_EQ(write(go[1], x, 2), 2);
  EXPECT_EQ(work("parent"), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(go[0]);
  close(go[1]);
  // Every import made a revision of its own, and none lost another's topics.
  EXPECT_EQ(Revisions().size(), static_cast<size_t>(1 + 2 * kEach));
  EXPECT_FALSE(fs::exists(root + "/temp.std"));
  // A newly opened table reads the final state on disk, with the topics of both processes in it.
  KgwTable* check = Kb();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(Exists(check, "base"), 1);
  for (int i = 0; i < kEach; ++i) {
    EXPECT_EQ(Exists(check, ("parent" + std::to_string(i)).c_str()), 1) << i;
    EXPECT_EQ(Exists(check, ("child" + std::to_string(i)).c_str()), 1) << i;
  }
}

}  // namespace
