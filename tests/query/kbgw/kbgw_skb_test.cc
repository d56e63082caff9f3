// The SKB knowledge-base gateway through the gateway dispatch: flat and grouped files read and
// written, the warnings of reading, refused updates, finds, browsing, changes by another program
// and two processes updating in turn.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "support/kb_session.h"

namespace zyn_test {
namespace {

const char kHeader[] = "# Ostrel SKB File -- DO NOT EDIT\n";

class SkbTest : public KbGatewayTest {
 protected:
  int Open(const std::string& text, int create = 0) {
    path = dir.Write("kb.skb", text);
    return KbGatewayTest::Open(KGW_SKB_GATEWAY, path, create);
  }
  std::string File() { return ScratchDir::Read(path); }
  int Update(const char* name, const char* group, const char* expansion) {
    const char* keys[] = {name};
    const char* fields[] = {"CATEGORY", "QUERY"};
    const char* values[] = {group, expansion};
    KgwUpdateRequest request = {sizeof request, KGW_VERSION, 1, keys, 2, fields, values};
    return KgwTableUpdate(gsv, table, &request);
  }
  int Delete(const char* name) {
    const char* keys[] = {name};
    KgwDeleteRequest request = {sizeof request, KGW_VERSION, 1, keys};
    return KgwTableDelete(gsv, table, &request);
  }
  // The names a find returns, and the count of matches after a "/".
  std::string Find(uint32_t mode, const char* text, uint32_t maximum = 10) {
    KbgwFindRequest request = {sizeof request, KGW_VERSION, mode, text, maximum};
    void* out = nullptr;
    if (KgwTableFind(gsv, table, &request, &out) != 0) return "<fail>";
    auto* r = static_cast<KbgwFindResult*>(out);
    std::string s;
    for (uint32_t i = 0; i < r->count; ++i) s += (i ? "," : "") + std::string(r->names[i]);
    s += "/" + std::to_string(r->matches);
    KgwTableFindFree(gsv, table, out);
    return s;
  }
  std::string Browse(KbgwBrowseRequest r, int* status = nullptr, KbgwBrowseResult* copy = nullptr) {
    r.size = sizeof r;
    r.version = KGW_VERSION;
    void* out = nullptr;
    const int st = KgwTableBrowse(gsv, table, &r, &out);
    if (status != nullptr) *status = st;
    if (st < 0) return "<fail>";
    auto* result = static_cast<KbgwBrowseResult*>(out);
    std::string s;
    for (uint32_t i = 0; i < result->count; ++i)
      s += (i ? "," : "") + std::string(result->names[i]);
    if (copy != nullptr) *copy = *result;
    start_copy = result->start != nullptr ? result->start : "<null>";
    KgwTableBrowseFree(gsv, table, out);
    return s;
  }

  std::string path;
  std::string start_copy;  // the start name the last browse gave back
};

TEST_F(SkbTest, FlatFiles) {
  recorder.Clear();
  ASSERT_EQ(Open(std::string(kHeader) + "# a comment: not an entry\n"
                                        "\n"
                                        "  alpha  :  first  expansion  \n"
                                        "beta x:second\n"
                                        "no colon here\n"
                                        "ALPHA: again\n"
                                        "gamma:\r\n"),
            0);
  EXPECT_TRUE(recorder.Has(SKB_E_TWICE));
  EXPECT_EQ(Read("alpha"), "first  expansion");
  EXPECT_EQ(Read("Alpha"), "first  expansion");
  EXPECT_EQ(Read("beta"), "second");
  EXPECT_EQ(Read("gamma"), "");
  EXPECT_EQ(Read("delta"), "<fail>");
  char key[] = "BETA";
  EXPECT_EQ(Exist(key), 1);
  char none[] = "none";
  EXPECT_EQ(Exist(none), 0);
  // An update of a flat file keeps it flat; the file is rewritten whole, in its order.
  ASSERT_EQ(Update("delta", nullptr, "new one"), 0);
  ASSERT_EQ(Update("alpha", "", "changed"), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "alpha:changed\nbeta:second\ngamma:\ndelta:new one\n");
  // A grouped update of a flat file with entries is refused.
  recorder.Clear();
  EXPECT_EQ(Update("eps", "group", "x"), -2);
  EXPECT_TRUE(recorder.Has(SKB_E_FLAT));
  ASSERT_EQ(Delete("beta"), 0);
  EXPECT_EQ(Delete("missing"), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "alpha:changed\ngamma:\ndelta:new one\n");
}

TEST_F(SkbTest, GroupedFiles) {
  recorder.Clear();
  ASSERT_EQ(Open(std::string(kHeader) + "$root: animals, plants, ghosts, empty\n"
                                        "animals: <Or>(cat, dog, unicorn)\n"
                                        "plants: rose\n"
                                        "cat: feline\n"
                                        "dog: canine\n"
                                        "rose: flower\n"
                                        "empty:\n"
                                        "stray: nobody names it\n"),
            0);
  EXPECT_TRUE(recorder.Has(SKB_E_NO_GROUP));     // ghosts
  EXPECT_TRUE(recorder.Has(SKB_E_NO_MEMBER));    // unicorn
  EXPECT_TRUE(recorder.Has(SKB_E_EMPTY_GROUP));  // empty
  EXPECT_TRUE(recorder.Has(SKB_E_UNNAMED));      // stray
  EXPECT_EQ(Read("cat"), "feline");
  EXPECT_EQ(Read("stray"), "<fail>");
  EXPECT_EQ(Find(KBGW_FIND_GROUP, "dog"), "animals/1");
  EXPECT_EQ(Find(KBGW_FIND_GROUP, "animals"), "/0");
  // An ungrouped update of a grouped file is refused.
  recorder.Clear();
  EXPECT_EQ(Update("x", nullptr, "y"), -2);
  EXPECT_TRUE(recorder.Has(SKB_E_GROUPED));
  // A new member, a move to another group (the old one left empty goes), a new group.
  ASSERT_EQ(Update("fox", "animals", "vulpine"), 0);
  ASSERT_EQ(Update("rose", "animals", "a flower"), 0);
  ASSERT_EQ(Update("fern", "ferns", "green"), 0);
  EXPECT_EQ(File(), std::string(kHeader) +
                        "$ROOT:ferns,animals\n"
                        "ferns:fern\n"
                        "fern:green\n"
                        "animals:<Or>(cat,dog,fox,rose)\n"
                        "cat:feline\n"
                        "dog:canine\n"
                        "fox:vulpine\n"
                        "rose:a flower\n");
  // Reading the written file gives the same knowledge base.
  Close();
  ASSERT_EQ(KbGatewayTest::Open(KGW_SKB_GATEWAY, path), 0);
  EXPECT_EQ(Read("rose"), "a flower");
  EXPECT_EQ(Find(KBGW_FIND_GROUP, "fern"), "ferns/1");
  // Deleting the last member removes its group; deleting a group removes its members.
  ASSERT_EQ(Delete("fern"), 0);
  ASSERT_EQ(Delete("animals"), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "$ROOT:\n");
}

TEST_F(SkbTest, NewFilesAndRefusedUpdates) {
  path = dir / "new.skb";
  EXPECT_LT(KbGatewayTest::Open(KGW_SKB_GATEWAY, path), 0);  // no file, no create
  Close();
  ASSERT_EQ(KbGatewayTest::Open(KGW_SKB_GATEWAY, path, 1), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "$ROOT:\n");
  const std::string before = File();
  // Names and group names that would not read back as themselves, and expansions with line
  // ends, are refused: nothing is written.
  for (const char* name : {"", "a b", "a:b", "a,b", "a(b", "x)", "#tag", "$ROOT", "$root", "<Or>",
                           "\"q", "a\nb:evil", "tab\there", "a=b", "[w]", "`x`"}) {
    recorder.Clear();
    EXPECT_EQ(Update(name, "g", "x"), -2) << name;
    EXPECT_TRUE(recorder.Has(SKB_E_NAME)) << name;
    EXPECT_EQ(Update("ok", name, "x"), -2) << name;
  }
  recorder.Clear();
  EXPECT_EQ(Update("ok", "g", "line\n$ROOT:evil"), -2);
  EXPECT_TRUE(recorder.Has(SKB_E_LINE_END));
  EXPECT_EQ(Update("ok", "g", "cr\rhere"), -2);
  EXPECT_EQ(File(), before);
  // A group cannot be updated as a member, nor a member used as a group.
  ASSERT_EQ(Update("m", "g", "x"), 0);
  recorder.Clear();
  EXPECT_EQ(Update("g", "h", "x"), -2);
  EXPECT_TRUE(recorder.Has(SKB_E_IS_GROUP));
  recorder.Clear();
  EXPECT_EQ(Update("n", "m", "x"), -2);
  EXPECT_TRUE(recorder.Has(SKB_E_NOT_GROUP));
  EXPECT_EQ(Update("m", "m", "x"), -2);
  // Unicode and punctuation that reads back is accepted.
  ASSERT_EQ(Update("e-mail", "g", "x"), 0);
  ASSERT_EQ(Update("r&d", "g", "y"), 0);
  EXPECT_EQ(Read("r&d"), "y");
  EXPECT_EQ(File(), std::string(kHeader) + "$ROOT:g\ng:<Or>(m,e-mail,r&d)\nm:x\ne-mail:x\nr&d:y\n");
}

// A file that cannot be written (here: the layer's access test says so) is read, and its
// updates and deletes are refused.
int NoWriteAccess(const char* path, int mode) {
  if (mode & W_OK) {
    errno = EACCES;
    return -1;
  }
  return access(path, mode);
}

TEST_F(SkbTest, ReadOnlyFiles) {
  SyscallSwap swap;
  swap.table().access = NoWriteAccess;
  swap.Install();
  ASSERT_EQ(Open(std::string(kHeader) + "a:b\n"), 13);  // read-only
  EXPECT_EQ(Read("a"), "b");
  recorder.Clear();
  EXPECT_EQ(Update("c", nullptr, "d"), -2);
  EXPECT_TRUE(recorder.Has(SKB_E_READ_ONLY));
  EXPECT_EQ(Delete("a"), -2);
  EXPECT_EQ(File(), std::string(kHeader) + "a:b\n");
}

TEST_F(SkbTest, Finds) {
  ASSERT_EQ(Open(std::string(kHeader) + "$ROOT: pets, cars\n"
                                        "pets: <Or>(Cat, dog)\n"
                                        "cars: <Or>(mini, catmobile)\n"
                                        "Cat: small feline\n"
                                        "dog: loyal\n"
                                        "mini: small car\n"
                                        "catmobile: fast\n"),
            0);
  EXPECT_EQ(Find(KBGW_FIND_SUBSTRING, "SMALL"), "Cat,mini/2");
  // A group matches through its members' names.
  EXPECT_EQ(Find(KBGW_FIND_SUBSTRING, "cat"), "pets,cars/2");
  EXPECT_EQ(Find(KBGW_FIND_SUBSTRING, "a", 1), "pets/6");
  EXPECT_EQ(Find(KBGW_FIND_SUBSTRING, "zzz"), "/0");
  EXPECT_EQ(Find(3, "x"), "/0");
  EXPECT_EQ(Find(KBGW_FIND_SUBSTRING, nullptr), "<fail>");
}

TEST_F(SkbTest, Browsing) {
  ASSERT_EQ(Open(std::string(kHeader) + "$ROOT: b, a\n"
                                        "b: <Or>(delta, Alpha, charlie)\n"
                                        "a: echo\n"
                                        "delta: 1\nAlpha: 2\ncharlie: 3\necho: 4\n"),
            0);
  KbgwBrowseResult r{};
  int status = 0;
  KbgwBrowseRequest request{};
  EXPECT_EQ(Browse(request, &status, &r), "a,Alpha,b,charlie,delta,echo");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(r.total, 6u);
  EXPECT_EQ(r.kind, static_cast<uint32_t>(KBGW_BROWSE_POSITION));
  request.groups_only = 1;
  EXPECT_EQ(Browse(request), "a,b");
  request.groups_only = 0;
  request.start = "CHARLIE";
  request.before = 1;
  request.window = 3;
  EXPECT_EQ(Browse(request, &status, &r), "b,charlie,delta");
  EXPECT_EQ(r.anchor, 1);
  EXPECT_EQ(start_copy, "CHARLIE");
  EXPECT_EQ(r.window_start, 2 * 1000 / 6);
  EXPECT_EQ(r.window_size, 3 * 1000 / 6);
  request.start = "zz";  // past the end: the window moves back
  EXPECT_EQ(Browse(request, &status, &r), "charlie,delta,echo");
  EXPECT_EQ(r.anchor, -1);
  request.start = nullptr;
  request.position = 500;
  request.before = 0;
  request.window = 2;
  EXPECT_EQ(Browse(request), "charlie,delta");
  // An empty knowledge base gives status 1.
  ASSERT_EQ(Open(std::string(kHeader) + "$ROOT:\n"), 0);
  EXPECT_EQ(Browse(KbgwBrowseRequest{}, &status), "");
  EXPECT_EQ(status, 1);
}

// The monotonic clock of the operating-system layer, moved by the test.
std::atomic<int64_t> g_offset_ms{0};
int MovedClock(clockid_t clock, struct timespec* now) {
  const int r = clock_gettime(clock, now);
  if (clock == CLOCK_MONOTONIC) {
    const int64_t ns = now->tv_nsec + (g_offset_ms.load() % 1000) * 1000000;
    now->tv_sec += g_offset_ms.load() / 1000 + ns / 1000000000;
    now->tv_nsec = ns % 1000000000;
  }
  return r;
}

TEST_F(SkbTest, ChangesByAnotherProgramAreSeenAfterThirtySeconds) {
  SyscallSwap swap;
  swap.table().clock_gettime = MovedClock;
  swap.Install();
  g_offset_ms = 0;
  ASSERT_EQ(Open(std::string(kHeader) + "a:old\n"), 0);
  EXPECT_EQ(Read("a"), "old");
  dir.Write("kb.skb", std::string(kHeader) + "a:new\n");
  EXPECT_EQ(Read("a"), "old");
  g_offset_ms = 29000;
  EXPECT_EQ(Read("a"), "old");
  g_offset_ms = 31000;
  EXPECT_EQ(Read("a"), "new");
  // Two changes within the same second are told apart by the date's full resolution.
  dir.Write("kb.skb", std::string(kHeader) + "a:first\n");
  g_offset_ms = 62000;
  EXPECT_EQ(Read("a"), "first");
  dir.Write("kb.skb", std::string(kHeader) + "a:second\n");
  g_offset_ms = 93000;
  EXPECT_EQ(Read("a"), "second");
  // An update reads the file afresh under its lock, whatever the clock says.
  dir.Write("kb.skb", std::string(kHeader) + "a:third\nb:other\n");
  ASSERT_EQ(Update("c", nullptr, "mine"), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "a:third\nb:other\nc:mine\n");
}

// A writer in another process waits for the lock file and then reads what the first wrote.
TEST_F(SkbTest, TwoProcessesUpdateInTurn) {
  ASSERT_EQ(Open(std::string(kHeader) + "a:1\n"), 0);
  const std::string lock = path + ".lck";
  ASSERT_EQ(Update("b", nullptr, "2"), 0);  // makes the lock file
  ASSERT_EQ(IO_lock_set(gsv, lock.c_str(), 0, 10, 0), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A process of its own: a session, and a gateway session whose update waits for the
    // parent's lock.
    ZynSessionNewArg record = TestSessionRecord();
    ZynSession* own = nullptr;
    int code = 1;
    Gsv* g = ZynSessionNew(&own, &record) == 0 ? ZynSessionGetGsv(own) : nullptr;
    KgwSession* s = nullptr;
    KgwTable* t = nullptr;
    if (g != nullptr &&
        KgwSessionNew(g, nullptr, &s, nullptr, KGW_SKB_GATEWAY, &location, 0) >= 0 &&
        KgwTableNew(g, s, &t, "KB", 0) >= 0) {
      const char* keys[] = {"child"};
      const char* fields[] = {"CATEGORY", "QUERY"};
      const char* values[] = {nullptr, "3"};
      KgwUpdateRequest request = {sizeof request, KGW_VERSION, 1, keys, 2, fields, values};
      code = KgwTableUpdate(g, t, &request) == 0 ? 0 : 2;
    }
    _exit(code);
  }
  // While the parent holds the lock, another writer of its own changes the file.
  usleep(300000);
  dir.Write("kb.skb", File() + "parent:4\n");
  usleep(200000);
  ASSERT_EQ(IO_lock_reset(gsv, lock.c_str(), 0, 10, 0), 0);
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "a:1\nb:2\nparent:4\nchild:3\n");
  // And the parent's next update keeps the child's change.
  ASSERT_EQ(Update("last", nullptr, "5"), 0);
  EXPECT_EQ(File(), std::string(kHeader) + "a:1\nb:2\nparent:4\nchild:3\nlast:5\n");
}

TEST_F(SkbTest, TableRefusalsAndInformation) {
  ASSERT_EQ(Open(std::string(kHeader) + "a:b\n"), 0);
  ASSERT_EQ(table->field_count, 1);
  EXPECT_STREQ(table->fields[0].name, "EXPANSION");
  EXPECT_EQ(table->fields[0].size, 2048);
  KgwTable* other = nullptr;
  EXPECT_LT(KgwTableNew(gsv, kgw, &other, "DOCUMENTS", 0), 0);
  KgwTableFree(gsv, other);
  KbgwLocation nowhere{};
  KgwSession* s = nullptr;
  EXPECT_LT(KgwSessionNew(gsv, nullptr, &s, nullptr, KGW_SKB_GATEWAY, &nowhere, 0), 0);
}

}  // namespace
}  // namespace zyn_test
