// Old hash table.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

// A caller's record with the three fields the table uses.
struct Record {
  int payload;
  // Only the pointer is kept, so the text must stay in place for as long as the record is linked.
  const char* key;
  // Written by the table: an insert stores the key's hash here, and a delete or destroy sets it
  // back to 0.
  uint16_t hash;
  Record* next;
};

// Gives each test a table that links the caller's own records through three field offsets and
// allocates no record itself. The records are locals of the test body, which are gone by the time
// TearDown runs. A test that leaves records linked therefore has to call Done before it returns;
// one that has removed them all may leave the table to TearDown.
class OldKHashTest : public zyn_test::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(OldKHashCreate(gsv, &table, "parts-of-the-table", offsetof(Record, key),
                             offsetof(Record, next), offsetof(Record, hash)),
              0);
  }
  void TearDown() override {
    if (table != nullptr) OldKHashDestroy(gsv, table);
    SessionTest::TearDown();
  }
  // Destroys the table while the test's records still exist.
  void Done() {
    // Destroying writes to the linked records, so it has to happen while they are alive. The null
    // stops TearDown from destroying the table again.
    OldKHashDestroy(gsv, table);
    table = nullptr;
  }
  OldKHash* table = nullptr;
};

TEST_F(OldKHashTest, FindIgnoresCaseAndLaterDuplicatesHideEarlierOnes) {
  Record alpha{1, "Alpha", 0, nullptr}, alpha2{2, "alpha", 0, nullptr}, beta{3, "beta", 0, nullptr};
  ASSERT_EQ(OldKHashInsert(gsv, table, &alpha), 0);
  EXPECT_EQ(alpha.hash, UTL_strihash(gsv, "Alpha"));
  EXPECT_EQ(OldKHashFind(gsv, table, "ALPHA", 0), &alpha);
  // The same key in another case is accepted as a second record. Finds return this newer one until
  // it is deleted, and then alpha shows up again.
  OldKHashInsert(gsv, table, &alpha2);
  OldKHashInsert(gsv, table, &beta);
  EXPECT_EQ(OldKHashFind(gsv, table, "ALPHA", 0), &alpha2);
  EXPECT_EQ(OldKHashDelete(gsv, table, &alpha2, 0), 0);
  EXPECT_EQ(alpha2.next, nullptr);
  EXPECT_EQ(alpha2.hash, 0);
  EXPECT_EQ(OldKHashFind(gsv, table, "alpha", 0), &alpha);
  Done();
}

TEST_F(OldKHashTest, MissesAreReportedWhenAsked) {
  Record r{1, "gamma", 0, nullptr};
  recorder.Clear();
  EXPECT_EQ(OldKHashFind(gsv, table, "gamma", 0), nullptr);
  EXPECT_FALSE(recorder.Has(OLDKHASH_E_NOT_FOUND));
  // The last argument decides only whether a miss sends a message; the result is nullptr either
  // way.
  EXPECT_EQ(OldKHashFind(gsv, table, "gamma", 1), nullptr);
  EXPECT_TRUE(recorder.Has(OLDKHASH_E_NOT_FOUND));
  recorder.Clear();
  // The record was never inserted, so the delete fails even though its key is set.
  EXPECT_EQ(OldKHashDelete(gsv, table, &r, 1), -2);
  EXPECT_TRUE(recorder.Has(OLDKHASH_E_NOT_FOUND));
  EXPECT_EQ(OldKHashInsert(gsv, nullptr, &r), -2);
}

TEST_F(OldKHashTest, LoopVisitsEveryRecordAndToleratesDeletingIt) {
  std::vector<std::string> keys;
  std::vector<Record> records(200);
  for (int i = 0; i < 200; ++i) keys.push_back("name" + std::to_string(i));
  // A separate loop, because growing the key vector can move its strings and leave c_str pointers
  // taken earlier dangling.
  for (int i = 0; i < 200; ++i) {
    records[i] = Record{i, keys[i].c_str(), 0, nullptr};
    OldKHashInsert(gsv, table, &records[i]);
  }
  std::set<int> seen;
  // A cursor of 0 starts at the beginning; the loop itself advances it and leaves
  // OLDKHASH_LOOP_END when done.
  intptr_t cursor = 0;
  unsigned last_bucket = 0;
  while (void* r = OldKHashLoop(gsv, table, &cursor)) {
    auto* rec = static_cast<Record*>(r);
    // The low six bits of the hash choose one of 64 buckets. They are read before the delete,
    // which resets the hash to 0.
    unsigned bucket = rec->hash & 63;
    EXPECT_GE(bucket, last_bucket);  // bucket order
    last_bucket = bucket;
    EXPECT_TRUE(seen.insert(rec->payload).second);
    // The delete clears the record's link, so the loop must be able to carry on without reading
    // the record it has just returned.
    EXPECT_EQ(OldKHashDelete(gsv, table, rec, 0), 0);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(cursor, OLDKHASH_LOOP_END);
  // A finished cursor stays finished; a new pass needs it set to 0 again.
  EXPECT_EQ(OldKHashLoop(gsv, table, &cursor), nullptr);
  cursor = 0;
  EXPECT_EQ(OldKHashLoop(gsv, table, &cursor), nullptr);  // empty now
}

TEST_F(OldKHashTest, DestroyUnlinksTheRecords) {
  Record a{1, "a", 0, nullptr}, b{2, "b", 0, nullptr};
  OldKHashInsert(gsv, table, &a);
  OldKHashInsert(gsv, table, &b);
  // Destroys the table directly to inspect the records afterwards, then clears the member for
  // TearDown.
  EXPECT_EQ(OldKHashDestroy(gsv, table), 0);
  table = nullptr;
  EXPECT_EQ(a.hash, 0);
  EXPECT_EQ(b.next, nullptr);
}

TEST_F(OldKHashTest, DumpSendsLinesOfTheNonEmptyBuckets) {
  MsgClassPushMask(gsv, 0xFF);
  std::vector<std::string> keys;
  std::vector<Record> records(40);
  for (int i = 0; i < 40; ++i) keys.push_back("k" + std::to_string(i));
  for (int i = 0; i < 40; ++i) {
    records[i] = Record{i, keys[i].c_str(), 0, nullptr};
    OldKHashInsert(gsv, table, &records[i]);
  }
  recorder.Clear();
  EXPECT_EQ(OldKHashDump(gsv, table), 0);
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages[0].code, OLDKHASH_E_DUMP);
  int records_seen = 0;
  // Message 0 is the heading, so the table's lines start at 1.
  for (size_t i = 1; i < recorder.messages.size(); ++i) {
    const auto& m = recorder.messages[i];
    EXPECT_EQ(m.code, MSG_S_VERBATIM);
    EXPECT_LT(m.text.size(), 100u);
    // Counts opening parentheses, one for each record printed; the keys contain none, so the total
    // equals the number of records.
    for (size_t p = m.text.find('('); p != std::string::npos; p = m.text.find('(', p + 1))
      ++records_seen;
  }
  EXPECT_EQ(records_seen, 40);
  Done();
}

TEST_F(OldKHashTest, RandomizedAgainstModel) {
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("Key" + std::to_string(i));
  // Sized once and not grown again, since the table and the model both hold addresses of its
  // elements.
  std::vector<Record> records(300);
  std::map<std::string, Record*> model;  // upper-cased key -> linked record
  std::mt19937 rng(11);
  auto upper = [](std::string s) {
    // The cast matters because toupper is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (int step = 0; step < 20000; ++step) {
    int i = rng() % 300;
    std::string u = upper(names[i]);
    // Each step toggles a name: a linked record is removed and an absent one inserted. No name is
    // thus linked twice, and the model needs one pointer per key.
    if (model.count(u)) {
      ASSERT_EQ(OldKHashDelete(gsv, table, model[u], 0), 0);
      model.erase(u);
    } else {
      records[i] = Record{i, names[i].c_str(), 0, nullptr};
      ASSERT_EQ(OldKHashInsert(gsv, table, &records[i]), 0);
      model[u] = &records[i];
    }
    // Probes are in upper case while the stored keys are mixed, so each hit also tests that case
    // is ignored.
    std::string probe = upper(names[rng() % 300]);
    void* found = OldKHashFind(gsv, table, probe.c_str(), 0);
    ASSERT_EQ(found, model.count(probe) ? model[probe] : nullptr);
  }
  Done();
}

}  // namespace
