// Message databases: texts and group labels read from the installation's database, databases of
// another version, texts that take other arguments than their callers pass, missing databases,
// and the provider sets and message lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;
using zyn_test::Recorder;

constexpr int kCustom = KDB_E_MISSING;  // -32511: E0, group 4, index 1

// The fixture's own session, gsv, builds the databases and reads the regular installation. Tests
// that need different texts build a folder with MakeInstallation and start a second session on it,
// which they end themselves with UTL_destroy.
class MsgDbTest : public KdbTest {
 protected:
  // A message database of fields E0 and M0 in folder/common/english: record 0 the title, group 0
  // and group 4 of E0 with their texts (the version is the text of code -32768, E0 group 0
  // index 0). Returns the installation's "common" folder, to start a session from.
  std::string MakeInstallation(const std::string& name, const std::string& version,
                               const std::string& custom) {
    const std::string english = Dir(name + "/common/english");
    const std::string cls = File(name + "/common/english/m.ddd",
                                 "$control: 1\ndescriptor:\n{\n  data-table: msg\n  {\n"
                                 "    varwidth: E0 txt\n    varwidth: M0 txt\n  }\n}\n$$\n");
    KdbHandle* h = Create(english + "/zyn20.rsd", cls);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return "";
    auto put = [&](int32_t record, const std::string& text) {
      EXPECT_EQ(KDBN_write_entry(gsv, h, "E0", record, text.c_str(),
                                 static_cast<int32_t>(text.size() + 1)),
                0);
    };
    put(0, "Errors 0");
    // All 32 group entries, records 1 to 32, are written first as a lone zero byte, so the texts
    // start at record 33. Groups 0 and 4 are then overwritten with real entries.
    for (int32_t g = 1; g <= 32; ++g) put(g, "");
    // An entry is a label, a zero byte and the decimal record where the group's texts start. A
    // text lies at start plus index: the version at 33 + 0 = 33, and kCustom, index 1 of group 4,
    // at 34 + 1 = 35.
    const std::string group0 = std::string("VER") + '\0' + "33";
    const std::string group4 = std::string("CUSTOM") + '\0' + "34";
    EXPECT_EQ(
        KDBN_write_entry(gsv, h, "E0", 1, group0.data(), static_cast<int32_t>(group0.size() + 1)),
        0);
    EXPECT_EQ(
        KDBN_write_entry(gsv, h, "E0", 5, group4.data(), static_cast<int32_t>(group4.size() + 1)),
        0);
    put(33, version);
    put(34, "");
    put(35, custom);
    EXPECT_EQ(Close(h), 0);
    return dir / (name + "/common");
  }

  // A second session started from another installation, its messages in rec.
  Gsv* Start(const std::string& home, Recorder* rec) {
    // Messages of the new session go to rec and not to the fixture's recorder, so a test can count
    // them apart. A failed start gives null.
    UtlInitBlock init = zyn_test::TestInitBlock(rec);
    init.home_dir = home.c_str();
    Gsv* other = nullptr;
    if (UTL_init(&other, nullptr, nullptr, 0, &init) != 0) return nullptr;
    return other;
  }
};

TEST_F(MsgDbTest, TextsAndGroupLabelsComeFromTheInstallation) {
  char title[64], group[64], text[MSG_TEXT_SIZE];
  // The read returns the stored text with its %s still in place; the arguments are filled in only
  // by MSG_message below.
  ASSERT_EQ(MsgKdbRead(gsv, KDB_E_MISSING, title, group, text), 0);
  EXPECT_STREQ(text, "Database %s not found");
  EXPECT_STREQ(group, "KDB");
  EXPECT_STREQ(title, "Errors 0");
  MSG_message(gsv, MCLASS_ERROR, KDB_E_MISSING, "x.ddd");
  ASSERT_FALSE(recorder.messages.empty());
  EXPECT_EQ(recorder.messages.back().text, "Database x.ddd not found");
  EXPECT_EQ(recorder.messages.back().group, "KDB");
  // A code the table gives no text is missing, by its name.
  EXPECT_EQ(MsgKdbRead(gsv, -30000, nullptr, group, text), -2);
  // The name is built from the code's bits: -30000 is 0x8AD0 as 16 bits, which gives field E1,
  // group 11 and index 16.
  EXPECT_STREQ(text, "Message E1-1116 Missing");
  EXPECT_STREQ(group, "");
  // The version of the texts.
  ASSERT_EQ(MsgKdbRead(gsv, MSG_E_DB_VERSION, nullptr, nullptr, text), 0);
  EXPECT_GE(atoi(text), 7);
}

// Version 6 is below the 7 that the installation's own texts must reach. Two messages are sent
// because the warning must come once for the session, not once for each message.
TEST_F(MsgDbTest, AnOlderDatabaseWarnsOnceAndIsUsed) {
  const std::string home = MakeInstallation("old", "6", "Custom %s");
  Recorder rec;
  Gsv* other = Start(home, &rec);
  ASSERT_NE(other, nullptr);
  MSG_message(other, MCLASS_ERROR, kCustom, "abc");
  MSG_message(other, MCLASS_ERROR, kCustom, "def");
  int warnings = 0;
  std::vector<std::string> texts;
  for (const auto& m : rec.messages) {
    if (m.code == MSG_B_MSGDB_VERSION) ++warnings;
    if (m.code == kCustom) texts.push_back(m.text);
  }
  EXPECT_EQ(warnings, 1);
  // Comparing the whole vector also checks that each message arrives exactly once, in order, with
  // the old database's text and not the table's.
  EXPECT_EQ(texts, (std::vector<std::string>{"Custom abc", "Custom def"}));
  EXPECT_EQ(rec.Find(kCustom)->group, "CUSTOM");
  UTL_destroy(other, 0);
}

// The stored text wants a number first, but the callers of this code pass one string. Formatting
// it would read the string pointer as a number, so the table's "Database %s not found" must be
// used. The version is 7, so the change of text cannot be put down to an old database.
TEST_F(MsgDbTest, ATextThatTakesOtherArgumentsGivesWayToTheTables) {
  const std::string home = MakeInstallation("wrong", "7", "%d records of %s");
  Recorder rec;
  Gsv* other = Start(home, &rec);
  ASSERT_NE(other, nullptr);
  MSG_message(other, MCLASS_ERROR, kCustom, "abc");
  ASSERT_NE(rec.Find(kCustom), nullptr);
  EXPECT_EQ(rec.Find(kCustom)->text, "Database abc not found");
  EXPECT_FALSE(rec.Has(MSG_B_MSGDB_VERSION));
  UTL_destroy(other, 0);
}

TEST_F(MsgDbTest, AnUnreadableDatabaseGivesEmptyTextsAndSaysSo) {
  File("broken/common/english/zyn20.rsd", "not a database");
  Recorder rec;
  Gsv* other = Start(dir / "broken/common", &rec);
  ASSERT_NE(other, nullptr);
  // Whatever the start itself reported is dropped, so the MSG_B_MSGDB_INIT found below must come
  // from the message call.
  rec.Clear();
  MSG_message(other, MCLASS_ERROR, kCustom, "abc");
  ASSERT_NE(rec.Find(kCustom), nullptr);
  // The message still reaches the handler under its own code, with an empty text; here the table's
  // text does not step in.
  EXPECT_EQ(rec.Find(kCustom)->text, "");
  EXPECT_TRUE(rec.Has(MSG_B_MSGDB_INIT));
  UTL_destroy(other, 0);
}

// MsgDbText returns the number of the provider that answered, and MsgDbTextFree needs that same
// number to release the text. Provider 0 is the default one; locale providers are added after it
// and asked before it.
TEST_F(MsgDbTest, ProviderSetsAskTheNewestProviderFirst) {
  KAllocator* allocator = KOSAllocatorNew("msgdb test");
  ASSERT_NE(allocator, nullptr);
  MsgDb* set = MsgDbNew(allocator, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(MsgDbVma(set), allocator);
  const struct {
    int cls;
    int code;
    const char* want;
  } plain[] = {{2, 1234, "MCLASS 2: 1234"}, {3, -32511, "MCLASS 3: 4294934785"}};
  // The default provider prints the class and the code as an unsigned 32-bit number, so -32511
  // becomes 4294967296 - 32511 = 4294934785. The argument does not appear in the text.
  for (const auto& c : plain) {
    char* text = nullptr;
    ASSERT_EQ(MsgDbText(set, &text, c.cls, c.code, "ignored"), 0);
    EXPECT_STREQ(text, c.want);
    MsgDbTextFree(set, 0, text);
  }
  char* text = nullptr;
  ASSERT_EQ(MsgDbText(set, &text, 2, MSG_S_FORMAT, "x=%d", 5), 0);
  EXPECT_STREQ(text, "x=5");
  MsgDbTextFree(set, 0, text);
  // MSG_S_VERBATIM gives back its argument untouched, with %d intact, while MSG_S_FORMAT above
  // uses its argument as the format.
  ASSERT_EQ(MsgDbText(set, &text, 2, MSG_S_VERBATIM, "whole %d"), 0);
  EXPECT_STREQ(text, "whole %d");
  MsgDbTextFree(set, 0, text);

  // A locale's provider answers the codes of its database; the others fall to the default.
  KduLocale* english = nullptr;
  ASSERT_EQ(LocRegisterFindLocale(gsv, "english", &english), 0);
  ASSERT_EQ(MsgDbSetLocale(gsv, set, english, nullptr), 0);
  // The answer 1 shows that the locale's provider was asked before the default. The next code has
  // no text in its database, so it falls through to provider 0.
  ASSERT_EQ(MsgDbText(set, &text, 2, KDB_E_MISSING, "y.ddd"), 1);
  EXPECT_STREQ(text, "Database y.ddd not found");
  MsgDbTextFree(set, 1, text);
  ASSERT_EQ(MsgDbText(set, &text, 2, -30000), 0);
  EXPECT_STREQ(text, "MCLASS 2: 4294937296");
  MsgDbTextFree(set, 0, text);
  EXPECT_EQ(MsgDbSetLocale(gsv, set, english, "nosuchbase"), -2);
  // Up to 32 providers.
  while (set->count < MSGDB_PROVIDERS) ASSERT_EQ(MsgDbSetLocale(gsv, set, english, nullptr), 0);
  EXPECT_EQ(MsgDbSetLocale(gsv, set, english, nullptr), -2);

  // To the handler, with the newest database's group label.
  recorder.Clear();
  EXPECT_EQ(MsgDbMessage(gsv, set, MCLASS_ERROR, KDB_E_MISSING, 1, "z.ddd"), 0);
  ASSERT_NE(recorder.Find(KDB_E_MISSING), nullptr);
  EXPECT_EQ(recorder.Find(KDB_E_MISSING)->text, "Database z.ddd not found");
  EXPECT_EQ(recorder.Find(KDB_E_MISSING)->group, "KDB");
  // Without a set there is no provider to ask, and the call returns the message code instead of 0.
  EXPECT_EQ(MsgDbMessage(gsv, nullptr, MCLASS_ERROR, KDB_E_MISSING, 1, "w.ddd"), KDB_E_MISSING);
  // The set was made with this allocator and still refers to it, so it has to be deleted before
  // the allocator is destroyed.
  MsgDbDelete(set);
  allocator->destroy(allocator);
}

TEST_F(MsgDbTest, ALocaleSetAndAListOfMessages) {
  KduLocale* english = nullptr;
  ASSERT_EQ(LocRegisterFindLocale(gsv, "english", &english), 0);
  MsgDb* set = MsgDbLocaleNew(gsv, english, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->kind, 2);
  EXPECT_EQ(MsgDbLocaleNew(gsv, english, "nosuchbase"), nullptr);
  MsgList* list = MsgListNew(set);
  ASSERT_NE(list, nullptr);
  // The string from to_string dies at the end of each call, so the text read back later for entry
  // 7 must have been formatted when it was added.
  for (int i = 0; i < MSGLIST_SIZE; ++i)
    ASSERT_EQ(MsgMessage(list, MCLASS_WARNING, KDB_E_MISSING, std::to_string(i).c_str()), 0);
  // A full list refuses the message with -2 and keeps its count, so the entries already there stay
  // readable.
  EXPECT_EQ(MsgMessage(list, MCLASS_WARNING, KDB_E_MISSING, "33rd"), -2);
  EXPECT_EQ(MsgListCount(list), MSGLIST_SIZE);
  EXPECT_STREQ(MsgListText(list, 7), "Database 7 not found");
  EXPECT_EQ(MsgListClass(list, 7), MCLASS_WARNING);
  EXPECT_EQ(MsgListCode(list, 7), KDB_E_MISSING);
  // Indexes outside the list are answered, not followed: the text is null one past the end and the
  // code is 0 at -1.
  EXPECT_EQ(MsgListText(list, MSGLIST_SIZE), nullptr);
  EXPECT_EQ(MsgListCode(list, -1), 0);
  // The list was made over the set, so it is freed first.
  MsgListFree(list);
  MsgDbDelete(set);
}

}  // namespace
