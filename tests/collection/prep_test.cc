// Preparation of new parts, the add commit and delete work, driven through transactions built by
// hand as the work pass builds them: ADD, UPDATE, BULKADD, BULKUPDATE, DEL and BULKDELETE over
// small text files of the file-system gateway, checked through the key map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "collection/collection_fixture.h"
#include "collection/collection_lib.h"
#include "runtime/gsv.h"

namespace zyn_test {
namespace {

// A transaction and the strings it points to.
struct Trans {
  TrnTrans t{};
  std::vector<std::string> keys;
  std::vector<char*> pointers;
};

// The calls of the searches hook for deleted documents: the selected values of each list.
std::vector<std::vector<uint32_t>>* g_deleted = nullptr;
int RecordSearches(Gsv*, int kind, void*, void* work, int) {
  if (kind != 2 || g_deleted == nullptr) return 0;
  auto* w = static_cast<DocPrepWork*>(work);
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < w->count; ++i)
    if ((w->entries[i].flags & w->mask) == w->value) values.push_back(w->entries[i].value);
  g_deleted->push_back(values);
  return 0;
}

// Stops the collection's work at the first yield after the work list reported percent 20 (the
// compaction step).
ZynCollection* g_stop_collection = nullptr;
bool g_armed = false;
int ArmAt20(DocPrepWork*, uintptr_t percent, uint32_t) {
  if (percent == 20) g_armed = true;
  return 0;
}
// The progress reports a collection's status callback receives: (activity, percent).
std::vector<std::pair<uint32_t, uint32_t>>* g_progress = nullptr;
int RecordProgress(void*, const ZynCollStatusRecord* r) {
  if (g_progress != nullptr && r->event == 1024)
    g_progress->emplace_back(r->activity, r->progress / 10);
  return 0;
}

int StopWhenArmed(Gsv*) {
  if (g_armed && g_stop_collection != nullptr) g_stop_collection->service_flags |= kServiceStop;
  return 0;
}

class PrepTest : public CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
    core = c->core;
    root = dir / "coll";
    std::filesystem::create_directories(dir / "docs");
    g_deleted = &deleted;
    gsv->hooks.searches = RecordSearches;
  }
  void TearDown() override {
    gsv->hooks.searches = nullptr;
    gsv->task_yield = nullptr;
    g_deleted = nullptr;
    g_progress = nullptr;
    g_stop_collection = nullptr;
    g_armed = false;
    for (Trans& x : transactions) DocPrepWorkFree(x.t.work);
    if (c != nullptr) {
      c->service_flags &= static_cast<uint8_t>(~kServiceStop);
      EXPECT_EQ(ZynCollectionClose(c), 0);
    }
    CollectionTest::TearDown();
  }

  // A document file docs/<name> with text; its path is its key.
  std::string Doc(const std::string& name, const std::string& text) {
    return dir.Write("docs/" + name, text);
  }
  // A transaction of the command over keys (bulk commands: files with start, count, flag),
  // numbered for the collection's next part as the planner numbers it.
  TrnTrans* Make(int command, const std::vector<std::string>& keys, int32_t start = 0,
                 int32_t count = 0, uint8_t flag = 0) {
    transactions.emplace_back();
    Trans& x = transactions.back();
    x.keys = keys;
    for (std::string& k : x.keys) x.pointers.push_back(k.data());
    TrnTrans& t = x.t;
    t.command = command;
    t.number = static_cast<uint32_t>(transactions.size());
    t.part = static_cast<int32_t>(zynPddPartNumberNext(c));
    t.count = static_cast<int32_t>(keys.size());
    t.keys = x.pointers.data();
    t.first_bulk_start = start;
    t.first_bulk_count = count;
    t.first_bulk_flag = flag;
    t.bulk_starts = &t.first_bulk_start;
    t.bulk_counts = &t.first_bulk_count;
    t.bulk_flags = &t.first_bulk_flag;
    t.bulk_capacity = 1;
    return &t;
  }
  using CollectionTest::Make;
  // Prepares and commits an ADD or UPDATE of the keys; the transaction.
  TrnTrans* AddCommit(int command, const std::vector<std::string>& keys) {
    TrnTrans* t = Make(command, keys);
    EXPECT_EQ(zynPrepDocs(core, c, t), 0) << Messages();
    EXPECT_EQ(zynPrepCommit(c, t), 0) << Messages();
    Swap();
    return t;
  }
  // The document id of a key, 0 when the key map finds none.
  uint32_t Id(const std::string& key) {
    uint32_t id = 0;
    return ZynMapKey(gsv, c, key.c_str(), &id) == 0 ? id : 0;
  }
  // The files of the parts folder whose names begin with the part's number.
  std::vector<std::string> PartFiles(int32_t part) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%08d", part);
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(root + "/parts"))
      if (e.path().filename().string().rfind(prefix, 0) == 0)
        out.push_back(e.path().filename().string());
    return out;
  }
  // The "_SECURITY" values of a part's documents.
  std::vector<uint32_t> Security(int32_t part) {
    char name[32];
    snprintf(name, sizeof name, "/parts/%08d.ddd", part);
    KdbHandle* db = nullptr;
    std::vector<uint32_t> out;
    if (KDB_open(gsv, &db, (root + name).c_str(), 0) != 0) return out;
    const int32_t n = KDBN_num_entries(gsv, db, "ZynKgwKey");
    for (int32_t r = 0; r < n; ++r) {
      int32_t v = 0;
      KDBN_read_integer(gsv, db, "_SECURITY", r, &v);
      out.push_back(static_cast<uint32_t>(v));
    }
    KDB_destroy(gsv, db);
    return out;
  }
  // The messages whose text contains part.
  int Said(const std::string& part) const { return recorder.Count(part); }
  // Makes the descriptor the commit wrote current, as the work pass does by renaming it.
  void Swap() {
    if (!std::filesystem::exists(c->paths[kPathPddTemp])) return;
    char next[IO_NAME_SIZE] = "";
    ASSERT_EQ(zynPddRevNextName(gsv, c->paths[kPathPddDir], next), 0);
    ASSERT_EQ(std::rename(c->paths[kPathPddTemp], next), 0) << next;
    ASSERT_EQ(zynPddLoad(c), 0) << Messages();
  }
  // A meta file of records, each a list of "name: value" lines.
  std::string Meta(const std::string& name, const std::vector<std::vector<std::string>>& records) {
    std::string text;
    for (const auto& r : records) {
      for (const std::string& line : r) text += line + "\n";
      text += "<<EOD>>\n";
    }
    return dir.Write(name, text);
  }
  // A work list of names (keys) for delete work.
  DocPrepWork* Keys(const std::vector<std::string>& keys) {
    DocPrepWork* w = nullptr;
    EXPECT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &w), 0);
    for (const std::string& k : keys)
      EXPECT_EQ(
          DocPrepWorkAdd(w, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(k.c_str()), 0, nullptr), 0);
    w->mask = DOC_PREP_VALUE;
    w->value = DOC_PREP_VALUE;
    return w;
  }

  ZynCollection* c = nullptr;
  ZynCore* core = nullptr;
  std::string root;
  std::deque<Trans> transactions;
  std::vector<std::vector<uint32_t>> deleted;
};

// An ADD builds one part whose documents the key map finds once its commit lists it; a key
// whose file cannot be read is not prepared and the part holds the others; the next add builds
// the next part and the ids go on from the first part's.
TEST_F(PrepTest, AddCommitMakesPartsTheKeyMapFinds) {
  const std::string a = Doc("a.txt", "alpha beta"), b = Doc("b.txt", "gamma delta");
  const std::string gone = dir / "docs/none.txt";
  TrnTrans* t = Make(TRN_CMD_ADD, {a, gone, b});
  ASSERT_EQ(zynPrepDocs(core, c, t), 0) << Messages();
  EXPECT_EQ(t->merge_figure, 2u) << Messages();
  printf("table %p fields %d session gw %s\n", (void*)c->binding.table,
         c->binding.table ? c->binding.table->field_count : -1,
         c->binding.session && c->binding.session->gateway ? c->binding.session->gateway : "-");
  for (int i = 0; c->binding.table && i < c->binding.table->field_count; ++i)
    printf("f %s\n", c->binding.table->fields[i].name);
  for (uint32_t i = 0; i < t->work->count; ++i)
    printf("entry %u flags %x value %u\n", i, t->work->entries[i].flags, t->work->entries[i].value);
  EXPECT_EQ(zynPrepCount(t), 2u);
  EXPECT_EQ(Id(a), 0u) << "not listed before the commit";
  ASSERT_EQ(zynPrepCommit(c, t), 0) << Messages();
  Swap();
  const uint32_t ia = Id(a), ib = Id(b);
  EXPECT_NE(ia, 0u);
  EXPECT_NE(ib, 0u);
  EXPECT_NE(ia, ib);
  EXPECT_EQ(Id(gone), 0u);
  EXPECT_EQ(ia >> 24, static_cast<uint32_t>(c->slot - 1));

  const std::string d = Doc("d.txt", "epsilon");
  TrnTrans* t2 = AddCommit(TRN_CMD_ADD, {d});
  EXPECT_EQ(t2->part, t->part + 1);
  EXPECT_GT(Id(d), ib);
  EXPECT_EQ(Id(a), ia);
}

// An UPDATE's old version stays live until the revision with the new part is current; then
// the key map finds the key once, in the new part, and the old document is marked deleted. An
// UPDATE whose new file cannot be read keeps the old version.
TEST_F(PrepTest, UpdateDeletesTheOldVersionOnlyAfterItsCommit) {
  const std::string a = Doc("a.txt", "first text"), b = Doc("b.txt", "other");
  TrnTrans* add = AddCommit(TRN_CMD_ADD, {a, b});
  const uint32_t old_a = Id(a), old_b = Id(b);
  ASSERT_NE(old_a, 0u);
  Doc("a.txt", "second text");
  std::filesystem::remove(b);
  TrnTrans* up = Make(TRN_CMD_UPDATE, {a, b});
  ASSERT_EQ(zynPrepDocs(core, c, up), 0) << Messages();
  EXPECT_EQ(up->merge_figure, 1u);
  ASSERT_EQ(zynPrepCommit(c, up), 0) << Messages();
  Swap();
  char old_file[32];
  snprintf(old_file, sizeof old_file, "/parts/%08d.old", up->part);
  EXPECT_TRUE(std::filesystem::exists(root + old_file)) << "recorded before the descriptor";
  EXPECT_EQ(Security(add->part), (std::vector<uint32_t>{0, 0})) << "nothing deleted yet";

  ASSERT_EQ(zynPrepOldWork(core, c), 0) << Messages();
  EXPECT_FALSE(std::filesystem::exists(root + old_file));
  const std::vector<uint32_t> sec = Security(add->part);
  ASSERT_EQ(sec.size(), 2u);
  EXPECT_NE(sec[0] & ZYN_PREP_DELETED_MARK, 0u);
  EXPECT_EQ(sec[1], 0u) << "the failed update keeps its old version";
  const uint32_t now_a = Id(a);
  EXPECT_NE(now_a, 0u);
  EXPECT_NE(now_a, old_a);
  EXPECT_EQ(Id(b), old_b);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], std::vector<uint32_t>{old_a});
  // Working the records again finds nothing left to do.
  EXPECT_EQ(zynPrepOldWork(core, c), 0);
  EXPECT_EQ(deleted.size(), 1u);
}

// Preparation cancelled while it compacts the new part's databases fails, reports the part and
// leaves none of its files.
TEST_F(PrepTest, CancelDuringCompactionLeavesNoPart) {
  std::vector<std::string> keys;
  for (int i = 0; i < 101; ++i) keys.push_back(Doc("c" + std::to_string(i) + ".txt", "word"));
  c->policy->defragment_parts = 1;
  TrnTrans* t = Make(TRN_CMD_ADD, keys);
  ASSERT_EQ(DocPrepWorkNew(gsv, nullptr, 0, ArmAt20, &t->work), 0);
  for (const std::string& k : transactions.back().keys)
    ASSERT_EQ(
        DocPrepWorkAdd(t->work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(k.c_str()), 0, nullptr),
        0);
  t->work->first_percent = 1;
  t->work->last_percent = 99;
  g_stop_collection = c;
  gsv->task_yield = StopWhenArmed;
  EXPECT_EQ(zynPrepDocs(core, c, t), -2);
  EXPECT_TRUE(g_armed) << "the compaction step was reached";
  EXPECT_EQ(Said("Preparing new part"), 1) << Messages();
  EXPECT_EQ(PartFiles(t->part), std::vector<std::string>{});
}

// BULKADD: a file of 1000 records under a limit of 400 prepares 400 and leaves where the file
// goes on, so that it is queued again and the next transaction takes the next 400.
TEST_F(PrepTest, BulkAddStopsAtTheLimitAndGoesOn) {
  std::vector<std::vector<std::string>> records;
  for (int i = 0; i < 1000; ++i)
    records.push_back({"ZynKgwKey: " + Doc("k" + std::to_string(i), "text " + std::to_string(i))});
  const std::string meta = Meta("bulk.meta", records);
  c->policy->max_new_docs = 400;
  TrnTrans* t = Make(TRN_CMD_BULKADD, {meta}, 0, 0, 1);
  ASSERT_EQ(zynPrepBulk(core, c, t), 0) << Messages();
  EXPECT_EQ(t->merge_figure, 400u);
  EXPECT_GT(t->bulk_starts[0], 0);
  EXPECT_EQ(t->bulk_counts[0], 0);
  ASSERT_EQ(zynPrepCommit(c, t), 0) << Messages();
  Swap();
  EXPECT_NE(Id(dir / "docs/k399"), 0u);
  EXPECT_EQ(Id(dir / "docs/k400"), 0u);

  TrnTrans* next = Make(TRN_CMD_BULKADD, {meta}, t->bulk_starts[0], t->bulk_counts[0], 1);
  ASSERT_EQ(zynPrepBulk(core, c, next), 0) << Messages();
  EXPECT_EQ(next->merge_figure, 400u);
  ASSERT_EQ(zynPrepCommit(c, next), 0) << Messages();
  Swap();
  EXPECT_NE(Id(dir / "docs/k400"), 0u);
  EXPECT_NE(Id(dir / "docs/k799"), 0u);
  EXPECT_EQ(Id(dir / "docs/k800"), 0u);

  TrnTrans* last = Make(TRN_CMD_BULKADD, {meta}, next->bulk_starts[0], next->bulk_counts[0], 1);
  ASSERT_EQ(zynPrepBulk(core, c, last), 0) << Messages();
  EXPECT_EQ(last->merge_figure, 200u);
  EXPECT_EQ(last->bulk_starts[0], -1) << "the file is finished";
  EXPECT_EQ(last->bulk_counts[0], 0);
}

// Bulk records: one naming no single key is reported (-26593) and dropped while the others are
// added; a BULKUPDATE naming a key twice keeps both slots and marks the earlier deleted.
TEST_F(PrepTest, BulkRecordsRejectedAndDuplicated) {
  const std::string a = Doc("a", "one"), b = Doc("b", "two"), x = Doc("x", "three");
  struct Case {
    int command;
    std::vector<std::vector<std::string>> records;
    uint32_t prepared;
    int rejected;
    std::vector<bool> deleted_marks;  // of the part's documents
  };
  const std::vector<Case> cases = {
      {TRN_CMD_BULKADD,
       {{"ZynKgwKey: " + a}, {"ZynKgwKey: " + x, "ZynKgwKey: " + b}, {"ZynKgwKey: " + b}},
       2,
       1,
       {false, false}},
      {TRN_CMD_BULKUPDATE,
       {{"ZynKgwKey: " + a}, {"ZynKgwKey: " + b}, {"ZynKgwKey: " + a}},
       2,
       0,
       {true, false, false}},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.command);
    recorder.messages.clear();
    const std::string meta = Meta("m" + std::to_string(n++) + ".meta", k.records);
    TrnTrans* t = Make(k.command, {meta});
    ASSERT_EQ(zynPrepBulk(core, c, t), 0) << Messages();
    EXPECT_EQ(t->merge_figure, k.prepared);
    EXPECT_EQ(Said("does not name exactly one document"), k.rejected) << Messages();
    std::vector<bool> marks;
    for (uint32_t s : Security(t->part)) marks.push_back((s & ZYN_PREP_DELETED_MARK) != 0);
    EXPECT_EQ(marks, k.deleted_marks);
    ASSERT_EQ(zynPrepCommit(c, t), 0) << Messages();
    Swap();
  }
}

// An ADD whose every file is missing, in a style that stores the gateway fields, yields no part
// and no error, and every entry is flagged as not added.
TEST_F(PrepTest, AllFilesMissingMakesNoPart) {
  // A style whose document table has the gateway-number field "DOC".
  const std::string style = dir / "custom/style";
  std::filesystem::create_directories(dir / "custom");
  std::filesystem::copy(ZYN_TEST_INSTALL_DIR "/common/style", style);
  dir.Write("custom/style/style.ddd",
            "$control: 1\ndescriptor:\n{\n  data-table: d\n  {\n    varwidth: ZynKgwKey hd\n"
            "    fixwidth: _SECURITY 4 UNSIGNED-INTEGER\n    fixwidth: _DOCID 4 UNSIGNED-INTEGER\n"
            "    fixwidth: DOC 4 SIGNED-INTEGER\n  }\n  data-table: dg\n  {\n"
            "    fixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\n    varwidth: _DOCIDX hg\n"
            "    varwidth: _PARTDESC hg\n  }\n}\n$$\n");
  ASSERT_EQ(ZynCollectionClose(c), 0);
  c = nullptr;
  ZynCollectionOpenArg r = Record(dir / "styled");
  r.style = style.c_str();
  ASSERT_EQ(ZynCollectionOpen(session, &c, &r), 0) << Messages();
  root = dir / "styled";
  TrnTrans* t = Make(TRN_CMD_ADD, {dir / "docs/no1", dir / "docs/no2"});
  recorder.messages.clear();
  ASSERT_EQ(zynPrepDocs(core, c, t), 0) << Messages();
  EXPECT_EQ(t->merge_figure, 0u);
  ASSERT_NE(t->work, nullptr);
  for (uint32_t i = 0; i < t->work->count; ++i) {
    EXPECT_NE(t->work->entries[i].flags & ZYN_PREP_NOT_ADDED, 0);
    EXPECT_EQ(t->work->entries[i].value, 0xFFFFFFFFu);
  }
  int errors = 0;
  for (const ApiMessage& m : recorder.messages) errors += m.type == MCLASS_ERROR;
  EXPECT_EQ(errors, 0) << Messages();
  EXPECT_EQ(PartFiles(t->part), std::vector<std::string>{});
  EXPECT_EQ(zynPrepCommit(c, t), 0);
  EXPECT_EQ(c->parts, nullptr);

  // In the same style a file that exists is resolved and indexed beside one that is missing.
  const std::string here = Doc("here.txt", "present words");
  TrnTrans* mixed = AddCommit(TRN_CMD_ADD, {dir / "docs/no3", here});
  EXPECT_EQ(mixed->merge_figure, 1u);
  EXPECT_NE(mixed->work->entries[0].flags & ZYN_PREP_NOT_ADDED, 0);
  EXPECT_NE(mixed->work->entries[1].flags & ZYN_PREP_RESOLVED, 0);
  EXPECT_NE(Id(here), 0u);
}

// Delete work: keys none of which exists delete nothing; the immediate form tells the searches
// and leaves the parts; the pass form marks the documents deleted in their part.
TEST_F(PrepTest, DeleteWorkImmediateAndPass) {
  const std::string a = Doc("a", "one"), b = Doc("b", "two");
  TrnTrans* add = AddCommit(TRN_CMD_ADD, {a, b});
  const uint32_t ia = Id(a);
  ASSERT_NE(ia, 0u);

  DocPrepWork* none = Keys({"nothing", "neither"});
  EXPECT_EQ(zynDelWork(core, c, none, 1, 0), 0);
  DocPrepWorkFree(none);
  EXPECT_TRUE(deleted.empty());
  EXPECT_EQ(Security(add->part), (std::vector<uint32_t>{0, 0}));

  DocPrepWork* now = Keys({a});
  recorder.messages.clear();
  EXPECT_EQ(zynDelWork(core, c, now, 0, 0), 0) << Messages();
  DocPrepWorkFree(now);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], std::vector<uint32_t>{ia});
  EXPECT_EQ(Security(add->part), (std::vector<uint32_t>{0, 0})) << "the parts are the pass's";

  DocPrepWork* pass = Keys({a});
  EXPECT_EQ(zynDelWork(core, c, pass, 1, 0), 0) << Messages();
  DocPrepWorkFree(pass);
  EXPECT_EQ(Id(a), 0u);
  EXPECT_NE(Id(b), 0u);
  const std::vector<uint32_t> sec = Security(add->part);
  ASSERT_EQ(sec.size(), 2u);
  EXPECT_NE(sec[0] & ZYN_PREP_DELETED_MARK, 0u);
  EXPECT_EQ(sec[1], 0u);
}

// BULKDELETE: a file of more keys than max_new_docs is worked off in several transactions, each
// going on where the last stopped; a missing bulk file is reported and loses its delete flag.
TEST_F(PrepTest, BulkDeleteInSeveralTransactions) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5; ++i) keys.push_back(Doc("d" + std::to_string(i), "word"));
  AddCommit(TRN_CMD_ADD, keys);
  std::vector<std::vector<std::string>> records;
  for (const std::string& k : keys) records.push_back({"ZynKgwKey: " + k, "TITLE: ignored"});
  const std::string meta = Meta("del.meta", records);
  c->policy->max_new_docs = 2;
  // Each transaction reports its start (1 %) and its end (99 %) as delete work (activity 2).
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  g_progress = &progress;
  c->status_callback = RecordProgress;
  c->status_mask |= 1024;
  int32_t start = 0, count = 0;
  const std::vector<uint32_t> deleted_each = {2, 2, 1};
  for (size_t round = 0; round < deleted_each.size(); ++round) {
    SCOPED_TRACE(round);
    progress.clear();
    TrnTrans* t = Make(TRN_CMD_BULKDELETE, {meta}, start, count, 1);
    ASSERT_EQ(zynDelBulk(core, c, t), 0) << Messages();
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{2u, 1u}, {2u, 99u}};
    EXPECT_EQ(progress, want);
    EXPECT_EQ(t->merge_figure, deleted_each[round]);
    start = t->bulk_starts[0];
    count = t->bulk_counts[0];
    if (round + 1 < deleted_each.size())
      EXPECT_GT(start, 0);
    else
      EXPECT_EQ(start, -1);
  }
  for (const std::string& k : keys) EXPECT_EQ(Id(k), 0u) << k;

  recorder.messages.clear();
  TrnTrans* t = Make(TRN_CMD_BULKDELETE, {dir / "absent.meta"}, 0, 0, 1);
  EXPECT_EQ(zynDelBulk(core, c, t), 0);
  EXPECT_EQ(Said("was not found"), 1) << Messages();
  EXPECT_EQ(t->bulk_flags[0], 0);
  EXPECT_EQ(t->merge_figure, 0u);
}

}  // namespace
}  // namespace zyn_test

namespace zyn_test {
namespace {

// Through the work pass: queued ADD, UPDATE and DEL submissions are planned, prepared and
// committed; after each the key map finds exactly the live keys, an updated key once in its
// new part.
TEST_F(PrepTest, WorkPassesAddUpdateAndDelete) {
  ASSERT_EQ(zynIdxServiceSet(c, TRN_SERVE_ADD | TRN_SERVE_DELETE), 0) << Messages();
  c->policy->work_interval = 0;
  auto queue = [&](int command, const std::vector<std::string>& keys) {
    std::vector<const char*> p;
    for (const std::string& k : keys) p.push_back(k.c_str());
    ASSERT_EQ(zynWorkQueue(core, c, command, p.data(), static_cast<uint16_t>(p.size()), 0, 0, 0), 0)
        << Messages();
  };
  auto work = [&]() {
    for (int i = 0; i < 6; ++i) {
      c->last_work = 0;
      const int16_t r = zynMultWorkPass(c);
      ASSERT_GE(r, 0) << Messages();
      if (r == 0) return;
    }
  };
  const std::string a = Doc("a", "first"), b = Doc("b", "second");
  queue(TRN_CMD_ADD, {a, b});
  work();
  const uint32_t ia = Id(a), ib = Id(b);
  ASSERT_NE(ia, 0u) << Messages();
  ASSERT_NE(ib, 0u);
  const int32_t first_part = static_cast<int32_t>(c->parts != nullptr ? c->parts->number : 0);

  Doc("a", "first again");
  queue(TRN_CMD_UPDATE, {a});
  work();
  const uint32_t ua = Id(a);
  EXPECT_NE(ua, 0u) << Messages();
  EXPECT_NE(ua, ia);
  EXPECT_EQ(Id(b), ib);
  const std::vector<uint32_t> sec = Security(first_part);
  ASSERT_EQ(sec.size(), 2u);
  EXPECT_NE(sec[0] & ZYN_PREP_DELETED_MARK, 0u) << "the old version went with the commit";
  EXPECT_EQ(sec[1], 0u);

  queue(TRN_CMD_DEL, {b});
  work();
  EXPECT_EQ(Id(b), 0u) << Messages();
  EXPECT_EQ(Id(a), ua);
}

}  // namespace
}  // namespace zyn_test

namespace zyn_test {
namespace {

// Sessions without and with the session-global large-database flag.
class PrepLargeTest : public PrepTest, public ::testing::WithParamInterface<uint16_t> {
 protected:
  void Configure(ZynSessionNewArg& record) override { record.thread_flags = GetParam(); }
};

// A new part's ddd takes the large-database flags (its areas in files of their own) only when
// the policy defragments parts, and then when the session asks for them or more than 100
// documents are expected; an add in such a session builds, compacts and lists its part.
TEST_P(PrepLargeTest, LargeDatabasesFollowTheSessionFlag) {
  const bool flag = (GetParam() & 0x100) != 0;
  struct Case {
    uint8_t defragment;
    uint32_t expected;
    bool large;
  };
  const Case cases[] = {
      {0, 5, false}, {0, 500, false}, {1, 100, flag}, {1, 101, true}, {1, 5, flag}, {1, 0, flag},
  };
  // The files of a part made without the flags, for comparison.
  size_t plain_files = 0;
  {
    c->policy->defragment_parts = 0;
    ZynPrepState st{};
    const int32_t part = static_cast<int32_t>(zynPddPartNumberNext(c)) + 50;
    ASSERT_EQ(zynPrepPartOpen(c, part, &st, 1, 1), 0) << Messages();
    KDB_destroy(gsv, st.ddd);
    plain_files = PartFiles(part).size();
    HEAP_free(gsv, nullptr, st.dbs.root);
  }
  int32_t part = static_cast<int32_t>(zynPddPartNumberNext(c)) + 60;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.defragment) << " " << k.expected);
    c->policy->defragment_parts = k.defragment;
    ZynPrepState st{};
    ++part;
    ASSERT_EQ(zynPrepPartOpen(c, part, &st, 1, k.expected), 0) << Messages();
    KDB_destroy(gsv, st.ddd);
    HEAP_free(gsv, nullptr, st.dbs.root);
    EXPECT_EQ(PartFiles(part).size() > plain_files, k.large);
  }

  c->policy->defragment_parts = 1;
  const std::string a = Doc("a", "alpha words"), b = Doc("b", "beta words");
  TrnTrans* t = AddCommit(TRN_CMD_ADD, {a, b});
  EXPECT_EQ(t->merge_figure, 2u);
  EXPECT_NE(Id(a), 0u);
  EXPECT_NE(Id(b), 0u);
  EXPECT_EQ(Said("are compacted") > 0, flag) << Messages();
}

INSTANTIATE_TEST_SUITE_P(Sessions, PrepLargeTest, ::testing::Values(uint16_t{0}, uint16_t{0x100}));

}  // namespace
}  // namespace zyn_test
