// Policy modes: the built-in modes as one golden table, and a policy file per edge of its
// reading (derived values, limits, refused and clamped values).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace zyn_test {
namespace {

constexpr uint32_t N = 0xFFFFFFFFu;  // never

// All values are uint32_t, whatever the width of the matching ZynMode field, so that both sides
// can be compared as plain vectors. The rows of kModes fill the members by position, so moving a
// member means moving its column in every row.
struct Golden {
  const char* name;
  uint32_t goal_docs, max_docs, merge_min_docs, goal_parts, max_parts, min_parts;
  uint32_t work_interval, est_work_length, max_new_docs, lock_retry, general_retry;
  uint32_t min_disk_free, disk_free_interval, min_log, max_log, max_new_work;
  uint32_t maintenance, hk_interval, hk_age, keep;
  uint32_t defrag, spanning, merge_parts, merge_fully, ngram;
  uint32_t typical, throughput, latency, max_terms, read_only, predefined;
};

// The rows stand in the order in which the modes are made, the reverse of the list checked further
// down. Some differ in a single value: READONLY is GENERIC with read_only 1, BULKLOAD is
// FASTSEARCH with a lock retry of 200 instead of 100, and DEFAULT is GENERIC with predefined 0.
const Golden kModes[] = {
    // name            goal   max    mmin gp mp np wi  est   mnd    lr  gr  mdf   dfi  logs mnw
    //                 maint  hki  age keep df sp mp mf ng typ   thr   lat  terms  ro pre
    {"GENERIC", 60000, 65520, 0,   4, 16, 2, 30, 300, 65520, 100,  3,  1000, 300,   500, 1000,
     500,       28800, 300,   600, 5, 1,  0, 1,  0,   0,     2000, 60, 200,  16384, 0,   1},
    {"_ZYN10COMPAT", 16380, 16380, 0, 4, 16, 2, 30, 300, 4000, 100, 3,   1000,  120, 500, 1000, 500,
     28800,          300,   600,   5, 0, 0,  1, 0,  0,   2000, 60,  200, 16384, 0,   1},
    {"FASTSEARCH", 65520, 65520, 0,   4, 16, 2, 10, 2400, 65520, 100,  3,  1000, 60,    500, 1000,
     500,          28800, 300,   600, 5, 1,  1, 1,  1,    1,     2000, 60, 200,  16384, 0,   1},
    {"BULKLOAD", 65520, 65520, 0,   4, 16, 2, 10, 2400, 65520, 200,  3,  1000, 60,    500, 1000,
     500,        28800, 300,   600, 5, 1,  1, 1,  1,    1,     2000, 60, 200,  16384, 0,   1},
    {"NEWSFEEDIDX", 100, 100, 0,   8, 32, 4, 5, 300, 100, 100,  3,    1000, N,     500, 1000,
     500,           N,   N,   600, 5, 0,  0, 1, 0,   0,   2000, 1000, 30,   16384, 0,   1},
    {"NEWSFEEDOPT", 60000, 65520, 100, 4, 16, 2, 15, 300, 65520, 200,  3,  1000, 120,   500, 1000,
     500,           3600,  100,   240, 5, 1,  1, 1,  0,   1,     2000, 60, 200,  16384, 0,   1},
    {"READONLY", 60000, 65520, 0,   4, 16, 2, 30, 300, 65520, 100,  3,  1000, 300,   500, 1000,
     500,        28800, 300,   600, 5, 1,  0, 1,  0,   0,     2000, 60, 200,  16384, 1,   1},
    {"DEFAULT", 60000, 65520, 0,   4, 16, 2, 30, 300, 65520, 100,  3,  1000, 300,   500, 1000,
     500,       28800, 300,   600, 5, 1,  0, 1,  0,   0,     2000, 60, 200,  16384, 0,   0},
};

// Lists the mode's values in the same order as the Row for Golden below, because the two vectors
// are compared by position. A field added on one side only makes the sizes differ and fails every
// mode. autostop_bytes is not in the row; PolicyFileEdges checks it.
std::vector<uint32_t> Row(const ZynMode* m) {
  return {m->goal_docs,
          m->max_docs,
          m->merge_min_docs,
          m->goal_parts,
          m->max_parts,
          m->min_parts,
          m->work_interval,
          m->est_work_length,
          m->max_new_docs,
          m->lock_retry_count,
          m->general_retry_count,
          m->min_disk_free,
          m->disk_free_interval,
          m->min_log_size,
          m->max_log_size,
          m->max_new_work,
          m->maintenance_interval,
          m->housekeeping_interval,
          m->housekeeping_age,
          m->keep_revisions,
          m->defragment_parts,
          m->spanning_words,
          m->merge_parts,
          m->merge_fully,
          m->ngram_index,
          m->typical_doc_size,
          m->doc_throughput,
          m->doc_latency,
          m->max_terms_expansion,
          m->read_only,
          m->predefined};
}
// The expected side of the comparison. A failure shows only a position, which can be looked up
// here: index 0 is goal_docs, index 6 is work_interval and index 30 is predefined.
std::vector<uint32_t> Row(const Golden& g) {
  return {g.goal_docs,
          g.max_docs,
          g.merge_min_docs,
          g.goal_parts,
          g.max_parts,
          g.min_parts,
          g.work_interval,
          g.est_work_length,
          g.max_new_docs,
          g.lock_retry,
          g.general_retry,
          g.min_disk_free,
          g.disk_free_interval,
          g.min_log,
          g.max_log,
          g.max_new_work,
          g.maintenance,
          g.hk_interval,
          g.hk_age,
          g.keep,
          g.defrag,
          g.spanning,
          g.merge_parts,
          g.merge_fully,
          g.ngram,
          g.typical,
          g.throughput,
          g.latency,
          g.max_terms,
          g.read_only,
          g.predefined};
}

// Gives every test its own open collection. The modes found through it belong to that collection,
// so tests may change them in place but do not free them, and no change reaches another test.
class ModesTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there is no collection to close. The close
    // comes before the base class's own cleanup because it still needs the session.
    if (c != nullptr) {
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }
  // Reads a policy file of one mode block (body inside "mode: <name>") and returns that mode.
  ZynMode* Policy(const std::string& body, const std::string& name = "TEST") {
    const std::string file = dir.Write(
        "p.plc", "$control: 1\npolicy:\n{\n  mode: " + name + "\n  {\n" + body + "\n  }\n}\n$$\n");
    // Cleared just before the read, so that a later Has sees only messages from this policy file.
    recorder.messages.clear();
    // The read has to succeed even when single values are clamped or refused; those cases show up
    // as messages, not as a failed status.
    EXPECT_EQ(zynPlcRead(c, file.c_str()), 0) << Messages();
    ZynMode* m = nullptr;
    EXPECT_EQ(zynModeFind(c, name.c_str(), &m, 0), 0);
    return m;
  }
  ZynCollection* c = nullptr;
};

TEST_F(ModesTest, BuiltinModesAreTheGoldenTable) {
  for (const Golden& g : kModes) {
    SCOPED_TRACE(g.name);
    ZynMode* m = nullptr;
    ASSERT_EQ(zynModeFind(c, g.name, &m, 0), 0);
    EXPECT_EQ(Row(m), Row(g));
  }
  // The list reads from the last made; names ignore case.
  ZynMode* m = nullptr;
  // DEFAULT was made last and is therefore the head of the list. Starting from it, the walk along
  // next reaches all eight modes; starting from any other would miss some.
  ASSERT_EQ(zynModeFind(c, "default", &m, 0), 0);
  std::vector<std::string> order;
  for (; m != nullptr; m = m->next) order.push_back(m->name);
  EXPECT_EQ(order, (std::vector<std::string>{"DEFAULT", "READONLY", "NEWSFEEDOPT", "NEWSFEEDIDX",
                                             "BULKLOAD", "FASTSEARCH", "_ZYN10COMPAT", "GENERIC"}));
  recorder.messages.clear();
  EXPECT_EQ(zynModeFind(c, "NOSUCH", &m, 1), -2);
  EXPECT_TRUE(Has("no policy mode NOSUCH")) << Messages();
}

TEST_F(ModesTest, PolicyFileEdges) {
  // A user "DEFAULT" hides the built-in one; a predefined mode is refused.
  EXPECT_EQ(Policy("goaldocs: 100", "DEFAULT")->goal_docs, 100);
  // Written out here rather than through Policy, because this read must leave the existing mode in
  // force.
  const std::string file = dir.Write(
      "f.plc", "$control: 1\npolicy:\n{\n mode: FASTSEARCH\n {\n  goaldocs: 5\n }\n}\n$$\n");
  recorder.messages.clear();
  // Refusing one mode does not fail the file: the status is 0 and only the message tells of it.
  // The mode keeps its 65520 documents instead of taking the 5.
  EXPECT_EQ(zynPlcRead(c, file.c_str()), 0);
  EXPECT_TRUE(Has("FASTSEARCH cannot be redefined")) << Messages();
  ZynMode* fast = nullptr;
  ASSERT_EQ(zynModeFind(c, "FASTSEARCH", &fast, 0), 0);
  EXPECT_EQ(fast->goal_docs, 65520);

  ZynMode* m = Policy("merge_maxparts: 100");
  EXPECT_EQ(m->max_parts, 64);
  EXPECT_TRUE(Has("merge_maxparts is set to 64")) << Messages();
  // A minimum above the maximum cannot hold, so min_parts goes back to 2 while the 5 given for the
  // maximum stays.
  m = Policy("merge_minparts: 10\nmerge_maxparts: 5");
  EXPECT_EQ(m->min_parts, 2);
  EXPECT_EQ(m->max_parts, 5);
  // The goal raises the maximum along with it. Here max_parts reaches 80, although merge_maxparts
  // itself was limited to 64 above.
  m = Policy("merge_goalparts: 80");
  EXPECT_EQ(m->goal_parts, 80);
  EXPECT_EQ(m->max_parts, 80);
  // One keyword sets three fields, and all three must get the limited value: 70000 becomes 65520
  // in the goal, the maximum and the new documents.
  m = Policy("partition_max_size: 70000");
  EXPECT_EQ(m->goal_docs, 65520);
  EXPECT_EQ(m->max_docs, 65520);
  EXPECT_EQ(m->max_new_docs, 65520);
  EXPECT_TRUE(Has("partition_max_size is set to 65520")) << Messages();
  // Clamped to the field's range before it narrows: never wrapped to 4464.
  m = Policy("goaldocs: 70000");
  EXPECT_EQ(m->goal_docs, 65520);
  // Two limits apply in turn. The field's range first brings 70000 down to 65535, which is the
  // number in the message, and the document limit then brings the result to 65520.
  EXPECT_TRUE(Has("goaldocs is set to 65535")) << Messages();
  // None of the checked fields is named in the body; they are derived from the two keywords. A
  // latency of 30 gives a work interval of 10, a housekeeping age of 900 and a housekeeping
  // interval of half that age, 450.
  m = Policy("document_throughput: 0\ndocument_latency: 30");
  EXPECT_EQ(m->work_interval, 10u);
  EXPECT_EQ(m->housekeeping_age, 900u);
  EXPECT_EQ(m->housekeeping_interval, 450u);
  m = Policy("work_interval: 500");
  // The age was not given, but 600 as in the built-in DEFAULT would be too close to a work
  // interval of 500. It is raised to three times the interval, 1500, and reported.
  EXPECT_EQ(m->housekeeping_age, 1500u);
  EXPECT_TRUE(Has("housekeeping_age is set to 1500")) << Messages();
  // The size of the number decides its unit. 8 is taken as megabytes (8388608 bytes), 2000 as
  // kilobytes (2048000 bytes) and 200000 as bytes, which is below the minimum and so is raised to
  // 524288.
  EXPECT_EQ(Policy("max_bytes_before_autostop: 8")->autostop_bytes, 8u << 20);
  EXPECT_EQ(Policy("max_bytes_before_autostop: 2000")->autostop_bytes, 2000u << 10);
  EXPECT_EQ(Policy("max_bytes_before_autostop: 200000")->autostop_bytes, 524288u);
  EXPECT_TRUE(Has("max_bytes_before_autostop is set to 524288")) << Messages();
  // Sub-blocks apply their keywords; the mode's own keywords override them.
  m = Policy("work_policy:\n{\nwork_interval: 40\nhousekeeping_age: 900\n}\nwork_interval: 60");
  EXPECT_EQ(m->work_interval, 60u);
  m = Policy("inherit: NEWSFEEDIDX");
  EXPECT_EQ(m->goal_docs, 100);
  // Inheriting copies the values but not the predefined mark; otherwise the user's mode would
  // count as built in and could not be redefined.
  EXPECT_EQ(m->predefined, 0);
  // An unknown parent is only reported: Policy still expects the read to succeed and the mode to
  // exist.
  m = Policy("inherit: NOSUCH");
  EXPECT_TRUE(Has("NOSUCH to inherit from does not exist")) << Messages();
}

TEST_F(ModesTest, UnreadablePolicyIsRefused) {
  const std::string file =
      dir.Write("bad.plc", "$control: 1\npolicy:\n{\n mode: X\n {\n goaldocs: yes\n");
  // The text breaks off with its blocks still open, and goaldocs has no number. Unlike a value out
  // of range, this fails the whole read with -2.
  EXPECT_EQ(zynPlcRead(c, file.c_str()), -2);
}

TEST_F(ModesTest, NoRetriesNoTemporaryFile) {
  ZynMode* m = nullptr;
  ASSERT_EQ(zynModeFind(c, "DEFAULT", &m, 0), 0);
  const uint16_t keep = m->general_retry_count;
  // Changes the live mode of the collection, not a copy. With no tries allowed, zynUtlTempCreate
  // must give up with -2 instead of looping or returning a name; the old count is put back before
  // the second call.
  m->general_retry_count = 0;
  char out[IO_NAME_SIZE];
  recorder.messages.clear();
  EXPECT_EQ(zynUtlTempCreate(c, out, dir.path().c_str(), "tmp"), -2);
  EXPECT_TRUE(Has("No unique temporary file")) << Messages();
  m->general_retry_count = keep;
  ASSERT_EQ(zynUtlTempCreate(c, out, dir.path().c_str(), "tmp"), 0);
  const std::string name = out;
  const std::string leaf = name.substr(name.rfind('/') + 1);
  // The name is the first letter of the extension, seven lowercase hex digits and ".tmp": 1 + 7 +
  // 4 = 12 characters.
  ASSERT_EQ(leaf.size(), 12u) << leaf;
  EXPECT_EQ(leaf[0], 't');
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(isxdigit(leaf[i]) && !isupper(leaf[i])) << leaf;
  EXPECT_EQ(leaf.substr(8), ".tmp");
}

TEST_F(ModesTest, ReadOnlyPolicyFileRewrite) {
  const std::string src = dir.Write("style.plc",
                                    "# old - upgraded by x\n$control: 1\npolicy:\n{\n read_only: "
                                    "no\n mode: A\n {\n read_only: no\n }\n}\n$$\n");
  const std::string out = dir / "new.plc";
  ASSERT_EQ(zynUpgdPolicy(gsv, src.c_str(), out.c_str()), 0);
  const std::string text = ScratchDir::Read(out);
  EXPECT_NE(text.find("policy:\n  /read_only = yes\n"), std::string::npos) << text;
  // This text is found only if the policy's own read_only line is still there, since that line
  // stands directly before the mode. The line inside mode A is followed by a brace and must be
  // kept, as the next check shows.
  EXPECT_EQ(text.find("read_only: no\n mode"), std::string::npos) << text;
  EXPECT_NE(text.find(" mode: A\n {\n read_only: no\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("# old - upgraded by x"), std::string::npos) << text;
  // Without a source the call writes a minimal read-only policy, replacing the file made by the
  // first call.
  ASSERT_EQ(zynUpgdPolicy(gsv, nullptr, out.c_str()), 0);
  const std::string fresh = ScratchDir::Read(out);
  EXPECT_NE(fresh.find("$control: 1\npolicy:\n  /read_only = yes\n"), std::string::npos);
}

}  // namespace
}  // namespace zyn_test
