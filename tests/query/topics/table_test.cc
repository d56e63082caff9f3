// The session's topic-set table: set numbers (61 of them, the last given back taken next),
// labels, the default set, attribute names, generations, the current topic-set file of a root,
// the system set and the session's edited sets; and the engine's preference table.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/topic_session.h"

namespace {

using zyn_test::kSystemWrite;
using zyn_test::TopicTest;

class TpcTableTest : public TopicTest {};

// Numbers run from 2 to 62 here: sets[30] holds 32 and sets[9] holds 11. Giving back 11 and then
// 32 means the next two takes return 32 and then 11.
TEST_F(TpcTableTest, SixtyOneSetsTakeTheNumbersAndTheLastGivenBackIsTakenNext) {
  ASSERT_EQ(TpcSessionTabNew(gsv, 0), 0);
  // One driver more than there are numbers, so the last take must fail. The vector is sized once
  // and never grows, because the table hands back pointers to its elements.
  std::vector<TopicSetDriver> sets(TPC_SETS + 1);
  for (int i = 0; i < TPC_SETS; ++i) {
    ASSERT_EQ(TpcSetNumberTake(gsv, &sets[i]), 0) << i;
    EXPECT_EQ(sets[i].number, TPC_SET_FIRST + i);
    // The set number sits above the low 24 bits of a topic id, so set 2 has base 0x02000000. Link
    // ids of the same set add TPC_LINK_BIT.
    EXPECT_EQ(sets[i].base, static_cast<TopicId>(sets[i].number) << 24);
    EXPECT_EQ(sets[i].link_base, sets[i].base | TPC_LINK_BIT);
    // Only the set part of the id matters to this lookup: no topic 5 was ever made in these bare
    // drivers.
    EXPECT_EQ(TpcSetOfId(gsv, sets[i].base | 5), &sets[i]);
  }
  EXPECT_EQ(TpcSetNumberTake(gsv, &sets[TPC_SETS]), TPC_E_NO_NUMBER);
  ASSERT_NE(recorder.Find(TPC_E_NO_NUMBER), nullptr);
  EXPECT_NE(recorder.Find(TPC_E_NO_NUMBER)->text.find("63"), std::string::npos);
  ASSERT_EQ(TpcSetNumberGive(gsv, &sets[9]), 0);
  ASSERT_EQ(TpcSetNumberGive(gsv, &sets[30]), 0);
  // Giving a number back also zeroes it in the driver, and ids carrying the old number 32 no
  // longer resolve to a set.
  EXPECT_EQ(sets[30].number, 0);
  EXPECT_EQ(TpcSetOfId(gsv, static_cast<TopicId>(32) << 24), nullptr);
  ASSERT_EQ(TpcSetNumberTake(gsv, &sets[TPC_SETS]), 0);
  EXPECT_EQ(sets[TPC_SETS].number, 32);
  ASSERT_EQ(TpcSetNumberTake(gsv, &sets[30]), 0);
  EXPECT_EQ(sets[30].number, 11);
  // A zeroed driver holds no number, so there is nothing to give back and the call returns -2.
  TopicSetDriver stray{};
  EXPECT_EQ(TpcSetNumberGive(gsv, &stray), -2);
  // Emptying the table keeps the numbers of the sets that hold one.
  ASSERT_EQ(TpcSessionTabClear(gsv), 0);
  EXPECT_EQ(TpcSetOfId(gsv, sets[0].base | 1), &sets[0]);
  // The table still points into the vector, so the numbers go back before it is destroyed. Results
  // are not checked because sets[9] holds no number by now: its 11 went to sets[30].
  for (TopicSetDriver& s : sets) TpcSetNumberGive(gsv, &s);
  // Ids 0 and 1 have set number 0 in their high bits, which no set is given.
  EXPECT_EQ(TpcSetOfId(gsv, 1), nullptr);
  EXPECT_EQ(TpcSetOfId(gsv, 0), nullptr);
}

TEST_F(TpcTableTest, LabelsAlternateBetweenTwoBuffers) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  const TopicId named = Make(set, "named", TPOP_AND);
  // No link with this entry is made; the label is built from the id alone.
  const TopicId link = set->link_base | 0x12;
  EXPECT_STREQ(TpcTopicLabel(gsv, named, 1), "named");
  const std::string topic = "[Topic: 0x" + [&] {
    char b[16];
    snprintf(b, sizeof b, "%X", named);
    return std::string(b);
  }() + "]";
  // With a last argument of 0 the label is the id form even though the topic has a name; with 1,
  // as above, the name is used.
  const char* first = TpcTopicLabel(gsv, named, 0);
  EXPECT_EQ(std::string(first), topic);
  const char* second = TpcTopicLabel(gsv, link, 1);
  char expected[32];
  snprintf(expected, sizeof expected, "[Link:  0x%X]", link);
  EXPECT_STREQ(second, expected);
  EXPECT_EQ(std::string(first), topic);  // two labels can stand in one message
  // This third id-form label takes the buffer that first points to, so a caller must copy a label
  // it needs beyond the next one.
  TpcTopicLabel(gsv, set->base | 3, 0);
  EXPECT_STRNE(first, topic.c_str());  // the third overwrote the first
  // The error call returns the code it was given, so a caller can report and return in one
  // statement. The recorded message carries the topic's label, here its name.
  EXPECT_EQ(TpcTopicError(gsv, named, TPC_E_FROZEN, 1, nullptr), TPC_E_FROZEN);
  ASSERT_NE(recorder.Find(TPC_E_FROZEN), nullptr);
  EXPECT_NE(recorder.Find(TPC_E_FROZEN)->text.find("named"), std::string::npos);
}

// Valid attribute numbers end at 22, and 0 and 23 probe just outside both ends. The two tables
// answer differently for a number without a name: "Invalid" for attributes, an empty string for
// info number 50.
TEST_F(TpcTableTest, AttributeNames) {
  EXPECT_STREQ(TpcAttrName(gsv, 0), "Invalid");
  EXPECT_STREQ(TpcAttrName(gsv, 23), "Invalid");
  EXPECT_STREQ(TpcAttrName(gsv, 1), "Op");
  EXPECT_STREQ(TpcAttrName(gsv, 10), "Nameidx");
  EXPECT_STREQ(TpcAttrName(gsv, 22), "Zone");
  EXPECT_STREQ(TpcInfoName(gsv, 9), "Name");
  EXPECT_STREQ(TpcInfoName(gsv, 46), "Indexed");
  EXPECT_STREQ(TpcInfoName(gsv, 48), "OpIsNorm");
  EXPECT_STREQ(TpcInfoName(gsv, 50), "");
}

TEST_F(TpcTableTest, TheDefaultSet) {
  // With no set given and none open in the session, the result is null and an error is recorded.
  EXPECT_EQ(TpcDefaultSet(gsv, nullptr), nullptr);
  EXPECT_TRUE(recorder.Has(TPC_E_NO_NUMBER));
  const std::string root = Dir("root");
  {
    // The root needs a topic-set file before it can be opened, so one is created and closed first.
    TopicSetDriver* s = Db(root + "/00000001.std", kSystemWrite, true);
    ASSERT_NE(s, nullptr);
    CloseNow(s);
  }
  ASSERT_EQ(TpcSessionRootOpen(gsv, root.c_str()), 0);
  TopicSetDriver* system = TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
  ASSERT_NE(system, nullptr);
  // No edited set and no current set: the system set.
  EXPECT_EQ(TpcDefaultSet(gsv, nullptr), system);
  // With a last argument of 1, asking for a set the session does not have records an error as well
  // as returning null.
  EXPECT_EQ(TpcSessionSetGet(gsv, TPC_SET_FROZEN, 1), nullptr);
  EXPECT_TRUE(recorder.Has(TPC_E_NO_FROZEN));
  ASSERT_EQ(TpcEditSetsOpen(gsv), 0);
  TopicSetDriver* edit = TpcSessionSetGet(gsv, TPC_SET_EDIT, 1);
  EXPECT_EQ(TpcDefaultSet(gsv, nullptr), edit);
  // A set passed in wins over the session's edited set, which in turn wins over the system set.
  EXPECT_EQ(TpcDefaultSet(gsv, system), system);
}

TEST_F(TpcTableTest, OpeningTheSessionsSetsAdvancesTheGeneration) {
  uint32_t saved = 0;
  // The first call only brings saved up to the current generation, so its result is ignored. Later
  // calls return true when the generation has moved since saved was last updated, and update it
  // again, which is why the second of two calls in a row is false.
  TpcSessionGenCheck(gsv, &saved);
  ASSERT_EQ(TpcSessionSetsOpen(gsv, nullptr), 0);
  EXPECT_NE(TpcSessionSetGet(gsv, TPC_SET_EDIT, 0), nullptr);
  EXPECT_EQ(TpcSessionSetGet(gsv, TPC_SET_FROZEN, 0), nullptr);
  EXPECT_TRUE(TpcSessionGenCheck(gsv, &saved));
  EXPECT_FALSE(TpcSessionGenCheck(gsv, &saved));
  ASSERT_EQ(TpcSessionSetsClose(gsv), 0);
  EXPECT_EQ(TpcSessionSetGet(gsv, TPC_SET_EDIT, 0), nullptr);
  EXPECT_EQ(TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0), nullptr);
  ASSERT_EQ(TpcSessionSetsOpen(gsv, nullptr), 0);
  // saved still dates from before the close, so ids or pointers cached under it must be treated as
  // stale after a reopen.
  EXPECT_TRUE(TpcSessionGenCheck(gsv, &saved));
}

TEST_F(TpcTableTest, TheCurrentTopicSetFileOfARoot) {
  const std::string root = Dir("root");
  char out[IO_NAME_SIZE];
  // When nothing is found, out still receives the pattern that was searched for, with eight
  // question marks for the revision number.
  EXPECT_EQ(TopicFileFind(gsv, TPC_FILE_SYSTEM, root.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), root + "/????????.std");
  // The older layout.
  File("root/systop/root.std");
  ASSERT_NE(TopicFileFind(gsv, TPC_FILE_SYSTEM, root.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), root + "/systop/root.std");
  File("root/usrtop/root.utd");
  ASSERT_NE(TopicFileFind(gsv, TPC_FILE_USER, root.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), root + "/usrtop/root.utd");
  // Revisions win; the newest is the current one.
  File("root/00000003.std");
  File("root/00000004.std");
  // The older systop/root.std still exists at this point, so this shows both that 00000004 beats
  // 00000003 and that a numbered file beats the older layout.
  ASSERT_NE(TopicFileFind(gsv, TPC_FILE_SYSTEM, root.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), root + "/00000004.std");
  // A root that names a topic-set file itself.
  const std::string file = File("single/one.STD");
  ASSERT_NE(TopicFileFind(gsv, TPC_FILE_SYSTEM, file.c_str(), out), nullptr);
  EXPECT_EQ(std::string(out), file);
  // The extension is matched without regard to case, but it must suit the kind asked for: a .STD
  // file does not serve as a user set.
  EXPECT_EQ(TopicFileFind(gsv, TPC_FILE_USER, file.c_str(), out), nullptr);
}

TEST_F(TpcTableTest, TheSystemSetOpensFromItsRootWithItsStamps) {
  const std::string root = Dir("root");
  {
    TopicSetDriver* s = Db(root + "/00000007.std", kSystemWrite, true);
    ASSERT_NE(s, nullptr);
    // The stamps are written into the file here and must survive the close, since the set is read
    // back through a new driver below.
    ASSERT_EQ(TpcSetValueSet(gsv, s, TPC_HDR_MAJOR, 1234), 0);
    ASSERT_EQ(TpcSetValueSet(gsv, s, TPC_HDR_MINOR, 5), 0);
    Make(s, "kept", TPOP_AND);
    CloseNow(s);
  }
  TopicSetDriver* set = nullptr;
  ASSERT_EQ(TpcSysSetOpen(gsv, &set, root.c_str(), 0, 1), 0);
  EXPECT_EQ(TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0), set);
  intptr_t major = 0;
  ASSERT_EQ(TpcSetValueGet(gsv, set, TPC_HDR_MAJOR, &major), 0);
  EXPECT_EQ(major, 1234);
  // The first topic made gets entry 1. Its id is rebuilt from the reopened set's base, because the
  // set number belongs to the open driver and may differ between opens.
  EXPECT_EQ(Text(set->base | 1, TPC_ATTR_NAME), "kept");
  EXPECT_EQ(set->access & TPC_ACCESS_LEVELS, 0u);
  // Closing the driver directly also clears the session's system slot, so no stale pointer is left
  // there.
  ASSERT_EQ(TdrvTdbClose(gsv, set), 0);
  EXPECT_EQ(TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0), nullptr);
  TopicSetDriver* none = nullptr;
  EXPECT_EQ(TpcSysSetOpen(gsv, &none, Dir("empty").c_str(), 0, 1), -2);
  EXPECT_TRUE(recorder.Has(TPC_E_SYS_OPEN));
  // Opening all the session's sets passes on the same -2 when the root has no system set.
  EXPECT_EQ(TpcSessionSetsOpen(gsv, Dir("empty2").c_str()), -2);
}

class TpcPrefTest : public zyn_test::ScratchSessionTest {};

TEST_F(TpcPrefTest, TheEnginesPreferencesAreRead) {
  const std::string file =
      File("prefs.txt",
           "$control: 1\n"
           "sys_topics: /data/topics\n"
           "_disearch: TRUE\n"
           "_optimize: 3\n"
           "_uninvert: YES\n"
           "_bplus_parser_cfg: BPLUS\n{\n  automatch: yes\n  force_oparg: 2\n}\n"
           "thesaurus: thes\n"
           "$$\n");
  ASSERT_EQ(PREF_read(gsv, file.c_str(), nullptr), 0);
  // The tables are loaded after the file is read, and the typed values below are checked only
  // then.
  ASSERT_EQ(PrefTablesLoad(gsv), 0);
  EXPECT_STREQ(PREF_get_value_string(gsv, "sys_topics"), "/data/topics");
  EXPECT_EQ(PREF_get_value(gsv, "_disearch"), 1);
  EXPECT_EQ(PREF_get_value(gsv, "_optimize"), 3);
  EXPECT_EQ(PREF_get_value(gsv, "_bplus_parser_cfg"), 2);
  // Text preferences come back through the same integer-sized value as numbers, holding a pointer
  // that has to be cast.
  EXPECT_STREQ(reinterpret_cast<const char*>(PREF_get_value(gsv, "thesaurus")), "thes");
  EXPECT_EQ(PREF_get_value(gsv, PREF_KW_UNNAMED), 0);
}

TEST_F(TpcPrefTest, YesAndNoTakeEveryWrittenForm) {
  const struct {
    const char* text;
    intptr_t value;
  } cases[] = {{"NO", 0}, {"YES", 1}, {"FALSE", 0}, {"TRUE", 1}, {"0", 0}, {"1", 1}};
  for (const auto& c : cases) {
    const std::string file = File(std::string("p") + c.text,
                                  std::string("$control: 1\n_disearch: ") + c.text + "\n$$\n");
    ASSERT_EQ(PREF_read(gsv, file.c_str(), nullptr), 0) << c.text;
    ASSERT_EQ(PrefTablesLoad(gsv), 0) << c.text;
    EXPECT_EQ(PREF_get_value(gsv, "_disearch"), c.value) << c.text;
    // The preferences are dropped and created anew so that no value carries over: after YES gives
    // 1, FALSE must produce its own 0. Creating last also leaves the session with preferences for
    // the next pass and for teardown.
    PREF_destroy(gsv);
    PREF_create(gsv);
  }
}

TEST(TpcSettingsTest, AFreshRecordHasNoStopWordsLoaded) {
  // The empty braces matter: without them, members lacking initialisers would be indeterminate in
  // a local record.
  QParserSettings s{};
  EXPECT_EQ(s.stop_words, 0u);
  EXPECT_EQ(s.deffield, nullptr);
}

}  // namespace
