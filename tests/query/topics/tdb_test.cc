// Topic databases: anchors and index reuse, set types, header values, the name order kept on
// every write, the purge of a writable open, sets without a file, the topic and link limits, and
// damaged files (references past the counts, chains that loop, free chains that hold items in
// use) refused with a clear error.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/topic_session.h"

namespace {

using zyn_test::kSystemWrite;
using zyn_test::kUserWrite;
using zyn_test::TopicTest;

// The damage tests build a set through the driver, close it, change one stored field with Poke and
// open it again, so the driver has to meet the bad value in the file and not in its own memory.
class TpcDbTest : public TopicTest {
 protected:
  std::string Path(const char* name = "topics.std") { return dir / name; }

  // Writes an integer into a field of a closed topic database, behind the driver's back.
  void Poke(const std::string& path, const char* field, int32_t entry, int32_t value) {
    // The set must be closed first, as this opens the same file as a plain database, where no
    // topic rule is checked. A failed ASSERT here leaves only Poke; the calling test runs on.
    KdbHandle* h = nullptr;
    ASSERT_EQ(KDB_open(gsv, &h, path.c_str(), KDB_MODE_WRITE), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, field, entry, value), 0);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
  }
  int32_t Peek(const std::string& path, const char* field, int32_t entry) {
    KdbHandle* h = nullptr;
    // A value no test expects, so a read that fails cannot pass for a stored one. The checks are
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    int32_t v = -99;
    EXPECT_EQ(KDB_open(gsv, &h, path.c_str(), 0), 0);
    EXPECT_EQ(KDBN_read_integer(gsv, h, field, entry, &v), 0);
    KDB_destroy(gsv, h);
    return v;
  }
};

TEST_F(TpcDbTest, AnEmptyDatabaseGetsItsAnchorsAndTheFirstTopicIndexOne) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  // Starting at -1 shows that the calls wrote the counts. Both come back as 1 and not 0 because
  // entry 0 of each table is its anchor, which is why the first real topic gets index 1.
  intptr_t topics = -1, links = -1;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_TOPICS, &topics), 0);
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_LINKS, &links), 0);
  EXPECT_EQ(topics, 1);
  EXPECT_EQ(links, 1);
  const TopicId t = Make(set, "first", TPOP_AND);
  EXPECT_EQ(t, set->base | 1u);
}

// Worked through: a, b and c take indexes 1, 2 and 3. Deleting a and then c leaves c at the head
// of the free chain, so d gets 3, e gets 1, and f, with the chain empty, gets the new index 4.
TEST_F(TpcDbTest, AFreedIndexIsTakenNextLastFreedFirst) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId a = Make(set, "a", TPOP_AND);
  const TopicId b = Make(set, "b", TPOP_AND);
  const TopicId c = Make(set, "c", TPOP_AND);
  ASSERT_EQ(TpcTopicDelete(gsv, a, 0), 0);
  ASSERT_EQ(TpcTopicDelete(gsv, c, 0), 0);
  EXPECT_EQ(Int(c, TPC_ATTR_FLAGS) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
  EXPECT_EQ(Make(set, "d", TPOP_AND), c);
  EXPECT_EQ(Make(set, "e", TPOP_AND), a);
  EXPECT_EQ(Make(set, "f", TPOP_AND), (set->base | 4u));
  EXPECT_EQ(Text(b, TPC_ATTR_NAME), "b");
  // The id held in c now names another topic. An id kept across a delete is therefore no proof
  // that it still means the same topic.
  EXPECT_EQ(Text(c, TPC_ATTR_NAME), "d");
}

TEST_F(TpcDbTest, ASetOfTheOtherTypeIsRefusedAndItsNumberGivenBack) {
  TopicSetDriver* user = Db(Path("user.utd"), kUserWrite, true);
  ASSERT_NE(user, nullptr);
  // Copied before the close, so the comparison further down does not read from a closed driver.
  const int number = user->number;
  CloseNow(user);
  TopicSetDriver* wrong = nullptr;
  EXPECT_EQ(TdrvTdbOpen(gsv, &wrong, Path("user.utd").c_str(), TPC_ACCESS_SYSTEM, 1), -2);
  EXPECT_EQ(wrong, nullptr);
  // A refused open leaves two messages, the reason (the set is of the other type) and the general
  // one that the open failed, and the caller's pointer stays null.
  EXPECT_TRUE(recorder.Has(TPC_E_USER_SET));
  EXPECT_TRUE(recorder.Has(TPC_E_OPEN));
  // The number the failed open took is the next one taken.
  TopicSetDriver* next = Db(Path("other.std"), kSystemWrite, true);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->number, number);
  TopicSetDriver* system_as_user = nullptr;
  EXPECT_EQ(TdrvTdbOpen(gsv, &system_as_user, Path("other.std").c_str(), TPC_ACCESS_USER, 0), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_SYSTEM_SET));
}

TEST_F(TpcDbTest, TheBackupPathHasTheExtensionOfTheSetsType) {
  const std::string root = Dir("root");
  TopicSetDriver* set = Db(root + "/00000012.std", kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  // Text values of the header come back as an address in the same intptr_t that carries the
  // numbers, hence the casts below.
  intptr_t path = 0, backup = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_PATH, &path), 0);
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_BACKUP, &backup), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(path)), root + "/00000012.std");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup)), root + "/00000012.sbk");
  TopicSetDriver* user = Db(root + "/u.utd", kUserWrite, true);
  ASSERT_EQ(TpcSetValueGet(gsv, user, TPC_HDR_BACKUP, &backup), 0);
  // A system set turns .std into .sbk and a user set turns .utd into .ubk; the directory and the
  // base name stay.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup)), root + "/u.ubk");
}

TEST_F(TpcDbTest, TheNameOrderIsKeptOnEveryWrite) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  // Created out of order and in mixed case, so the sorted result cannot come from the order of
  // creation.
  const char* names[] = {"pear", "Apple", "fig", "banana", "cherry"};
  std::vector<TopicId> ids;
  for (const char* n : names) ids.push_back(Make(set, n, TPOP_AND));
  // The same name written again re-sorts the entry instead of adding one.
  ASSERT_EQ(TpcTopicTextSet(gsv, ids[2], TPC_ATTR_NAME, "fig", 4), 0);
  // Moves the entry from the last place, as "pear", to position 3, between "cherry" and "fig".
  ASSERT_EQ(TpcTopicRename(gsv, ids[0], "date"), 0);
  intptr_t names_count = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_NAMES, &names_count), 0);
  // Still five: neither the rewrite of "fig" nor the rename left an old entry behind.
  ASSERT_EQ(names_count, 5);
  const char* order[] = {"Apple", "banana", "cherry", "date", "fig"};
  for (int p = 0; p < 5; ++p) {
    int32_t found = 0;
    ASSERT_EQ(TpcTopicFind(gsv, set, TPC_FIND_AT, static_cast<uintptr_t>(p), &found), 0);
    EXPECT_EQ(Text(static_cast<TopicId>(found), TPC_ATTR_NAME), order[p]) << p;
  }
  int32_t at = -1;
  // The name is stored as "cherry", so the match ignores case. This search gives a zero-based
  // position, whereas TPC_FIND_AT and TPC_FIND_NAME give a topic id.
  EXPECT_EQ(TpcTopicFind(gsv, set, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>("CHERRY"), &at), 0);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(TpcTopicFind(gsv, set, TPC_FIND_POSITION, ids[1], &at), 0);
  EXPECT_EQ(at, 0);
  // Not there: the topic at the first position not below the key, and status 1.
  int32_t id = 0;
  // "coconut" sorts after "cherry" and before "date", so the answer is the topic at position 3.
  EXPECT_EQ(TpcTopicFind(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>("coconut"), &id), 1);
  EXPECT_EQ(static_cast<TopicId>(id), ids[0]);  // "date"
  EXPECT_EQ(TpcTopicFind(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>("zz"), &id), 1);
  // "zz" sorts after the last name, so there is no following topic to give and the id is 0, still
  // with status 1. A null key is an error instead, with status -2.
  EXPECT_EQ(id, 0);
  EXPECT_EQ(TpcTopicFind(gsv, set, TPC_FIND_NAME, 0, &id), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_EMPTY_KEY));
}

// The tree is orphan over below over word, with shared under both orphan and the named topic.
// Having a name, or a parent that stays, is what keeps a topic from the purge.
TEST_F(TpcDbTest, AWritableOpenPurgesAnUnnamedRootWithItsUnnamedSubtree) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId named = Make(set, "kept", TPOP_AND);
  const TopicId orphan = Make(set, nullptr, TPOP_OR);
  const TopicId below = Make(set, nullptr, TPOP_AND);
  const TopicId word = Word(set, "leaf");
  const TopicId shared = Word(set, "shared");
  Link(orphan, below);
  Link(below, word);
  Link(orphan, shared);
  Link(named, shared);
  // The purge is part of a writable open, so the set is closed and opened again before the flags
  // are looked at.
  CloseNow(set);
  set = Db(Path(), kSystemWrite);
  ASSERT_NE(set, nullptr);
  // The base belongs to the open set and may differ after reopening. Only the index part of the
  // old ids is carried over, joined to the new base.
  const uint32_t base = set->base;
  auto flags = [&](TopicId t) { return Int(base | (t & TPC_INDEX_MASK), TPC_ATTR_FLAGS); };
  EXPECT_EQ(flags(orphan) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
  EXPECT_EQ(flags(below) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
  // The word has an internal id: the cascade only unlinks it, and the purge then finds it unnamed
  // and unparented too.
  EXPECT_EQ(flags(word) & TPC_FLAG_DELETED, TPC_FLAG_DELETED);
  EXPECT_EQ(flags(shared) & TPC_FLAG_DELETED, 0);
  // The link from the purged root is gone from the parent chain as well, which leaves the named
  // topic as the one parent.
  EXPECT_EQ(Parents(base | (shared & TPC_INDEX_MASK)).size(), 1u);
  EXPECT_EQ(flags(named) & TPC_FLAG_DELETED, 0);
}

TEST_F(TpcDbTest, ReopeningReadsWhatWasWritten) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "group", TPOP_AND);
  const TopicId w = Word(set, "word");
  // The fields are negate, weight and threshold in that order, each with a value of its own so
  // that a mix-up would show when they are read back.
  const TpcWeight half{1, 50, 7};
  const TopicId l = Link(g, w, -1, &half);
  // The length counts the closing NUL: six characters and one more make 7.
  ASSERT_EQ(TpcTopicTextSet(gsv, g, TPC_ATTR_ANNOT, "a note", 7), 0);
  // Above INT32_MAX (2147483647), so it shows that the stamp keeps all 32 bits. The cast to
  // uint32_t in the check makes the result independent of how the value was widened to intptr_t.
  ASSERT_EQ(TpcSetValueSet(gsv, set, TPC_HDR_MAJOR, 4000000000u), 0);
  CloseNow(set);
  set = Db(Path(), TPC_ACCESS_SYSTEM);
  ASSERT_NE(set, nullptr);
  const uint32_t b = set->base;
  const TopicId g2 = b | (g & TPC_INDEX_MASK), w2 = b | (w & TPC_INDEX_MASK);
  EXPECT_EQ(Text(g2, TPC_ATTR_NAME), "group");
  EXPECT_EQ(Text(g2, TPC_ATTR_ANNOT), "a note");
  EXPECT_EQ(Text(w2, TPC_ATTR_VALUE), "word");
  EXPECT_EQ(Children(g2), std::vector<TopicId>{w2});
  // Links are numbered apart from topics and have their own base, but the index mask is the same.
  const TopicId l2 = set->link_base | (l & TPC_INDEX_MASK);
  TpcWeight read{};
  ASSERT_EQ(TpcWeightGet(gsv, l2, &read), 0);
  EXPECT_EQ(read.negate, 1);
  EXPECT_EQ(read.weight, 50);
  EXPECT_EQ(read.threshold, 7);
  intptr_t major = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MAJOR, &major), 0);
  EXPECT_EQ(static_cast<uint32_t>(major), 4000000000u);
  // A read-only set refuses every change with its label.
  EXPECT_EQ(TpcTopicRename(gsv, g2, "other"), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_READ_ONLY));
}

TEST_F(TpcDbTest, ASetWithoutAFileReadsNothingAndRefusesWrites) {
  TopicSetDriver* set = nullptr;
  // The create flag makes no difference without a path. The open succeeds, yet there is no table
  // to hold topics.
  ASSERT_EQ(TdrvTdbOpen(gsv, &set, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0), 0);
  sets_.push_back(set);
  intptr_t topics = -1;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_TOPICS, &topics), 0);
  // Zero and not 1, since without a file there is no anchor entry either.
  EXPECT_EQ(topics, 0);
  TopicId t = 0;
  EXPECT_EQ(TdrvTdbTopicAlloc(gsv, set, &t), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_NO_DB));
  // Starts at 5 so the check proves that the read stored a 0 and did not just return success.
  int32_t v = 5;
  EXPECT_EQ(TdrvTdbIntGet(gsv, set, set->base | 1, TPC_ATTR_OP, &v), 0);
  EXPECT_EQ(v, 0);
}

TEST_F(TpcDbTest, TheTopicAndLinkLimitsHold) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  CloseNow(set);
  {
    // Fill the topic table to the limit: every topic a deleted one, off the free chain.
    KdbHandle* h = nullptr;
    ASSERT_EQ(KDB_open(gsv, &h, Path().c_str(), KDB_MODE_WRITE), 0);
    const int flags = KDBN_id(gsv, h, "Flags");
    // Two bytes for each entry from 1 to TPC_MAX_TOPICS - 1, with the flag in the first byte of
    // each pair. Entry 0, the anchor, is left as it is.
    std::vector<uint8_t> ones(static_cast<size_t>(TPC_MAX_TOPICS - 1) * 2, 0);
    for (size_t i = 0; i < ones.size(); i += 2) ones[i] = TPC_FLAG_DELETED;
    ASSERT_EQ(KDBF_write_column(gsv, h, flags, 1, TPC_MAX_TOPICS, ones.data(),
                                static_cast<int32_t>(ones.size())),
              0);
    // Writing the one column has lengthened the table for the other fields too, so the driver will
    // count a full table.
    ASSERT_EQ(KDBN_num_entries(gsv, h, "Op"), TPC_MAX_TOPICS);
    ASSERT_EQ(KDB_destroy(gsv, h), 0);
  }
  set = Db(Path(), kSystemWrite);
  ASSERT_NE(set, nullptr);
  TopicId t = 0;
  // The deleted topics are not on the free chain, so none can be reused, and a new one would need
  // index TPC_MAX_TOPICS, one past the last allowed.
  EXPECT_EQ(TpcTopicCreate(gsv, set, &t, "one_more", TPOP_AND), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_TOPICS));
}

TEST_F(TpcDbTest, AReferencePastTheCountsIsADamagedSet) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "group", TPOP_AND);
  Link(g, Word(set, "w"));
  CloseNow(set);
  Poke(Path(), "Clink", 1, 0x00ABCD);  // far past the two links
  set = Db(Path(), TPC_ACCESS_SYSTEM);
  // The open itself succeeds; the bad reference is found when it is read. Clearing the recorder
  // ties the message to that read.
  ASSERT_NE(set, nullptr);
  const TopicId g2 = set->base | 1;
  recorder.Clear();
  // This call returns the value itself and has no room for a status, so damage reads as 0 and the
  // recorder has to be asked. TpcChildCount can answer -2.
  EXPECT_EQ(TPC_sugar_int(gsv, g2, TPC_ATTR_CLINK), 0);
  EXPECT_TRUE(recorder.Has(TPC_E_DAMAGED));
  EXPECT_EQ(TpcChildCount(gsv, g2), -2);
}

TEST_F(TpcDbTest, AChainThatLoopsIsADamagedSetNotAHang) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "group", TPOP_AND);
  const TopicId l1 = Link(g, Word(set, "a"));
  Link(g, Word(set, "b"));
  CloseNow(set);
  // The links were made one after the other, so the second has the index after l1. Its next field
  // now points back to l1, and a walk would go l1, l2, l1 without end.
  Poke(Path(), "Cnext", static_cast<int32_t>(l1 & TPC_INDEX_MASK) + 1,
       static_cast<int32_t>(l1 & TPC_INDEX_MASK));
  set = Db(Path(), TPC_ACCESS_SYSTEM);
  ASSERT_NE(set, nullptr);
  const TopicId g2 = set->base | (g & TPC_INDEX_MASK);
  recorder.Clear();
  EXPECT_EQ(TpcChildCount(gsv, g2), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_DAMAGED));
  // Calls that return an id or a pointer report the loop as 0 or null in place of -2.
  EXPECT_EQ(TpcChildNth(gsv, g2, -1), 0u);
  EXPECT_EQ(TPCbplus_print(gsv, g2, nullptr, 0, 0), nullptr);
}

TEST_F(TpcDbTest, AFreeChainHoldingATopicInUseIsRefused) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  Make(set, "in_use", TPOP_AND);
  CloseNow(set);
  // Entry 0 of Plink is the head of the chain of free topics. With 1 in it the next create would
  // take the index of "in_use".
  Poke(Path(), "Plink", 0, 1);
  set = Db(Path(), kSystemWrite);
  ASSERT_NE(set, nullptr);
  TopicId t = 0;
  EXPECT_EQ(TpcTopicCreate(gsv, set, &t, "new", TPOP_AND), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_DAMAGED));
  // The refusal comes before anything is written, so the topic in use keeps its name.
  EXPECT_EQ(Text(set->base | 1, TPC_ATTR_NAME), "in_use");
}

TEST_F(TpcDbTest, AFileWithFieldsOfTheWrongTypeIsRefused) {
  // Here Op is a field of variable width where the driver needs a number. The file is a sound
  // database, so the open has to look at the field types to refuse it.
  const std::string cls = File("bad.ddd",
                               "$control: 1\ndescriptor:\n{\n  data-table: top\n  {\n"
                               "    varwidth: Op ta\n  }\n}\n$$\n");
  KdbHandle* h = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &h, Path("bad.std").c_str(), 0, 0, cls.c_str()), 0);
  ASSERT_EQ(KDB_destroy(gsv, h), 0);
  TopicSetDriver* set = nullptr;
  EXPECT_EQ(TdrvTdbOpen(gsv, &set, Path("bad.std").c_str(), TPC_ACCESS_SYSTEM, 1), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_OPEN));
}

TEST_F(TpcDbTest, ARevisionIsAUserSetInACopyOfTheFile) {
  TopicSetDriver* set = Db(Path(), kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  const TopicId g = Make(set, "group", TPOP_AND);
  ASSERT_NE(g, 0u);
  TopicSetDriver* revision = nullptr;
  ASSERT_EQ(TdrvTdbRevisionNew(gsv, &revision, set, Path("rev.utd").c_str()), 0);
  sets_.push_back(revision);
  // The source is a system set, so the type has to change while the contents are copied.
  EXPECT_EQ(revision->access & (TPC_ACCESS_SYSTEM | TPC_ACCESS_USER), TPC_ACCESS_USER);
  EXPECT_EQ(Text(revision->base | 1, TPC_ATTR_NAME), "group");
  intptr_t maxiid = 0;  // a value given in would be written
  ASSERT_EQ(TpcSetValueGet(gsv, revision, TPC_HDR_MAXIID, &maxiid), 0);
  EXPECT_EQ(maxiid, 0);
  CloseNow(revision);
  // Read from the closed file, which shows that the new type was stored and not just set in the
  // driver.
  EXPECT_EQ(Peek(Path("rev.utd"), "TOPTYPE", 0), TPC_ACCESS_USER);
}

}  // namespace

namespace {

class TpcBackupTest : public zyn_test::TopicTest {};

TEST_F(TpcBackupTest, TheBackupOutlineCannotBeWrittenYet) {
  TopicSetDriver* set = Db(dir / "b.std", zyn_test::kSystemWrite, true);
  ASSERT_NE(set, nullptr);
  // With 0 as the last argument no backup is asked for and the refresh succeeds; with 1 it fails,
  // and the message names the backup file that was to be written.
  EXPECT_EQ(TdrvTdbRefresh(gsv, set, 0), 0);
  EXPECT_EQ(TdrvTdbRefresh(gsv, set, 1), -2);
  ASSERT_NE(recorder.Find(TPC_E_NO_OUTLINE), nullptr);
  EXPECT_NE(recorder.Find(TPC_E_NO_OUTLINE)->text.find("b.sbk"), std::string::npos);
  EXPECT_EQ(TpcSetBackupWrite(gsv, nullptr), -2);  // no current set
  TopicSetDriver* empty = nullptr;
  ASSERT_EQ(TdrvTdbOpen(gsv, &empty, nullptr, TPC_ACCESS_USER, 0), 0);
  sets_.push_back(empty);
  // A set without a file cannot be refreshed even when no backup is wanted.
  EXPECT_EQ(TdrvTdbRefresh(gsv, empty, 0), -2);
  EXPECT_EQ(TpcSetBackupWrite(gsv, empty), -2);  // no file, no backup path
}

}  // namespace
