// Assist databases: thesauri of the three kinds made through the record-database API, their
// query-parser records, the preferences that find them, expansion texts and expansions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/query_session.h"
#include "support/thesaurus_db.h"

namespace zyn_test {
namespace {

using Row = ThesaurusRow;

class AssistTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    ASSERT_NE(Scratch(), nullptr);  // the session's sets: expansions go into the default set
  }
  void TearDown() override {
    AssistDbsClose(gsv);
    QueryTest::TearDown();
  }

  std::string Thesaurus(const std::string& name, const std::vector<Row>& rows, int kind,
                        const std::string& qparser = "") {
    return MakeThesaurus(gsv, dir, name, rows, kind, qparser);
  }
  void Prefs(const std::string& lines) {
    AssistDbsClose(gsv);
    PREF_destroy(gsv);
    PREF_create(gsv);
    const std::string file = File("prefs.txt", "$control: 1\n" + lines + "$$\n");
    ASSERT_EQ(PREF_read(gsv, file.c_str(), nullptr), 0);
    ASSERT_EQ(PrefTablesLoad(gsv), 0);
  }
  KdbHandle* Open(const std::string& path) {
    KdbHandle* h = nullptr;
    EXPECT_EQ(KDB_open(gsv, &h, path.c_str(), 0), 0);
    return h;
  }
  std::string Text(const std::string& path, int32_t record, const char* word) {
    KdbHandle* h = Open(path);
    char* text = nullptr;
    const int r = AssistExpandText(gsv, record, word, h, &text);
    KDB_destroy(gsv, h);
    if (r != 0) return "<fail>";
    std::string out = text;
    AssistHugeFree(gsv, text);
    return out;
  }
  std::string Expand(int32_t op, const char* word, int32_t argument = 0) {
    TopicId t = 0;
    if (AssistWordExpand(gsv, op, word, argument, &t) != 0) return "<fail>";
    const std::string out = Topic(t, TPOP_STEM);
    AssistExpandFree(gsv, t);
    return out;
  }
};

TEST_F(AssistTest, KindsAndQueryParserRecords) {
  const std::vector<Row> rows = {{"auto", "car"}};
  const int expected[] = {ASSIST_THD_PLAIN, ASSIST_THD_STAMPED, ASSIST_THD_EXPLIST};
  for (int kind = 0; kind < 3; ++kind) {
    KdbHandle* h = Open(Thesaurus("k" + std::to_string(kind), rows, kind));
    int got = -1;
    EXPECT_EQ(AssistThdKindGet(gsv, h, &got), 0);
    EXPECT_EQ(got, expected[kind]);
    QParserSettings s{};
    uint32_t extra = 9, flags = 9;
    EXPECT_EQ(AssistQparserRead(gsv, h, &s, &extra, &flags), 0);  // no record
    EXPECT_EQ(flags, 0u);
    KDB_destroy(gsv, h);
  }
  // Version 8000, settings and an extra word: the first eleven values only.
  const std::string v8000 =
      Le32({8000, 3, 77, TPOP_WORD, TPOP_NEAR, TPOP_AND, 1, 0, 1, 0, 1, 0, 1, 5, 1, 1, 1, 1, 1});
  KdbHandle* h = Open(Thesaurus("q8000", rows, 1, v8000 + "fld"));
  QParserSettings s{};
  uint32_t extra = 0, flags = 0;
  ASSERT_EQ(AssistQparserRead(gsv, h, &s, &extra, &flags), 0);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(extra, 77u);
  EXPECT_EQ(s.op_defleaf, static_cast<uint32_t>(TPOP_WORD));
  EXPECT_EQ(s.op_defphrs, static_cast<uint32_t>(TPOP_NEAR));
  EXPECT_EQ(s.op_defcomb, static_cast<uint32_t>(TPOP_AND));
  EXPECT_EQ(s.automatch, 1);
  EXPECT_EQ(s.autowild, 1);
  EXPECT_EQ(s.autoop, 1);
  EXPECT_EQ(s.force_many, 1);
  EXPECT_EQ(s.force_oparg, 5u);
  EXPECT_EQ(s.autoboolop, 0);  // values of version 8192 only
  EXPECT_STREQ(s.deffield, std::string(Le32({1, 1, 1, 1, 1}) + "fld").c_str());
  HEAP_free(gsv, nullptr, s.deffield);
  KDB_destroy(gsv, h);
  // Version 8192: five more values, then the default field.
  const std::string v8192 =
      Le32({8192, 1, TPOP_STEM, TPOP_PHRASE, TPOP_ANY, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 1});
  h = Open(Thesaurus("q8192", rows, 1, v8192 + "title"));
  s = QParserSettings{};
  ASSERT_EQ(AssistQparserRead(gsv, h, &s, &extra, &flags), 0);
  EXPECT_EQ(s.autoboolop, 1);
  EXPECT_EQ(s.autophrase, 1);
  EXPECT_EQ(s.autocase, 1);
  EXPECT_EQ(s.localetok, 0);
  EXPECT_EQ(s.presmods, 1);
  EXPECT_STREQ(s.deffield, "title");
  HEAP_free(gsv, nullptr, s.deffield);
  KDB_destroy(gsv, h);
  // A later version, and records cut short, are read within what they hold.
  h = Open(Thesaurus("q9000", rows, 1, Le32({9000, 1})));
  EXPECT_EQ(AssistQparserRead(gsv, h, &s, &extra, &flags), -2);
  KDB_destroy(gsv, h);
  h = Open(Thesaurus("qshort", rows, 1, Le32({8192, 1, TPOP_WORD})));
  s = QParserSettings{};
  EXPECT_EQ(AssistQparserRead(gsv, h, &s, &extra, &flags), 0);
  EXPECT_EQ(s.op_defleaf, static_cast<uint32_t>(TPOP_WORD));
  EXPECT_EQ(s.op_defphrs, 0u);
  KDB_destroy(gsv, h);
  h = Open(Thesaurus("qtiny", rows, 1, "ab"));
  EXPECT_EQ(AssistQparserRead(gsv, h, &s, &extra, &flags), -2);
  KDB_destroy(gsv, h);
}

TEST_F(AssistTest, ExpansionTexts) {
  const std::string one = Thesaurus(
      "one", {{"auto", "car [vehicle]"}, {"x", "(a) b [c] d (e"}, {"empty", ""}, {"y", "a]b [c"}},
      1);
  EXPECT_EQ(Text(one, 0, "auto"), "auto, car ");
  EXPECT_EQ(Text(one, 1, "x"), "x,  b  d (e");
  EXPECT_EQ(Text(one, 3, "y"), "y, a]b [c");
  EXPECT_EQ(Text(one, 2, "empty"), "<fail>");
  EXPECT_EQ(Text(one, 9, "past"), "<fail>");
  EXPECT_EQ(Text(one, -1, "before"), "<fail>");
  const std::string two = Thesaurus("two",
                                    {{"w", "", {1, 2, 3}},
                                     {"a", "alpha"},
                                     {"b", "beta, bet"},
                                     {"c", "gamma"},
                                     {"far", "", {1, 70000, 2}},
                                     {"none", "", {}}},
                                    2);
  EXPECT_EQ(Text(two, 0, "w"), "(alpha) <Or> (beta, bet) <Or> (gamma)");
  EXPECT_EQ(Text(two, 4, "far"), "(alpha) <Or> (beta, bet)");  // a number past the records
  EXPECT_EQ(Text(two, 5, "none"), "<fail>");
  // A text that would pass 8192 bytes ends the list early.
  std::vector<Row> big = {{"big", "", {}}};
  for (uint32_t i = 1; i <= 5; ++i) {
    big[0].explist.push_back(i);
    big.push_back({"s" + std::to_string(i), std::string(2000, static_cast<char>('a' + i))});
  }
  const std::string text = Text(Thesaurus("big", big, 2), 0, "big");
  EXPECT_LE(text.size(), static_cast<size_t>(ASSIST_TEXT_MAX));
  EXPECT_EQ(text.size(), 4u * 2000 + 3 * 8 + 2);
  EXPECT_EQ(text.substr(text.size() - 3), "ee)");
}

TEST_F(AssistTest, ThesaurusExpansion) {
  Prefs("thesaurus: " +
        Thesaurus("thes.syd", {{"auto", "car [vehicle], motor car"}, {"self", "self, other"}}, 1) +
        "\n");
  EXPECT_EQ(AssistThdStampRead(gsv, TPOP_THESAURUS), 4711);
  // The word as asked for leads the text; the match ignores case.
  EXPECT_EQ(Expand(TPOP_THESAURUS, "Auto"), "Any(Auto, car, Phrase(motor, car))");
  // Many goes to the positional operators (force_many).
  EXPECT_EQ(Expand(TPOP_THESAURUS | TPOP_MOD_MANY, "auto"),
            "Any+Many(auto, car, Phrase+Many(motor, car))");
  // A word among its own synonyms expands once: its leaves do not expand again.
  EXPECT_EQ(Expand(TPOP_THESAURUS, "self"), "Any(self, self, other)");
  // No entry: the word parsed as query text.
  EXPECT_EQ(Expand(TPOP_THESAURUS, "missing"), "missing");
  EXPECT_EQ(Expand(TPOP_THESAURUS, "two words"), "Phrase(two, words)");
}

TEST_F(AssistTest, ThesaurusSettingsAndLeavesThatWouldExpand) {
  // The thesaurus's own settings make Thesaurus leaves: they become Stem leaves.
  const std::string record =
      Le32({8192, 1, TPOP_THESAURUS, TPOP_PHRASE, TPOP_OR, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Prefs("thesaurus: " + Thesaurus("own.syd", {{"w", "a, b c"}}, 1, record) + "\n");
  EXPECT_EQ(Expand(TPOP_THESAURUS, "w"), "Or(w, a, Phrase(b, c))");
  EXPECT_EQ(Expand(TPOP_THESAURUS, "w", 3), "Or(w/3, a/3, Phrase(b/3, c/3))");
}

TEST_F(AssistTest, PreferencesSwitchesAndFallbacks) {
  // "-" switches a kind off: warned once, then silently the Stem fallback.
  Prefs("_assist_typo: -\n");
  recorder.Clear();
  EXPECT_EQ(Expand(TPOP_TYPO, "teh"), "teh");
  EXPECT_TRUE(recorder.Has(ASSIST_E_MISSING));
  recorder.Clear();
  EXPECT_EQ(Expand(TPOP_TYPO | TPOP_MOD_MANY, "teh", 2), "teh+Many/2");
  EXPECT_FALSE(recorder.Has(ASSIST_E_MISSING));
  // The word list's Word kind is warned about every time.
  recorder.Clear();
  Expand(TPOP_WORD, "w");
  Expand(TPOP_WORD, "w");
  int warnings = 0;
  for (const Message& m : recorder.messages) warnings += m.code == ASSIST_E_MISSING;
  EXPECT_EQ(warnings, 2);
  KdbHandle* db = nullptr;
  EXPECT_EQ(AssistDbOpen(gsv, TPOP_TYPO, &db, nullptr), -2);
  EXPECT_EQ(AssistThdStampRead(gsv, TPOP_TYPO), -1);
  // A thesaurus named without extension: "syd" when that file exists, else "thd".
  const std::string thd = Thesaurus("path.thd", {{"a", "b"}}, 1);
  Prefs("thesaurus: " + (dir / "path") + "\n");
  EXPECT_EQ(Expand(TPOP_THESAURUS, "a"), "Any(a, b)");
  const std::string syd = Thesaurus("path.syd", {{"a", "c"}}, 1);
  Prefs("thesaurus: " + (dir / "path") + "\n");
  EXPECT_EQ(Expand(TPOP_THESAURUS, "a"), "Any(a, c)");
  // A database that cannot be opened is not tried again.
  Prefs("thesaurus: " + (dir / "nowhere.syd") + "\n");
  recorder.Clear();
  EXPECT_EQ(Expand(TPOP_THESAURUS, "a"), "a");
  EXPECT_TRUE(recorder.Has(ASSIST_E_MISSING));
}

TEST_F(AssistTest, SuggestionsByStem) {
  Prefs("_assist_suggest: " +
        Thesaurus("sugg.thd", {{"connect", "link, join"}, {"other", "x"}}, 1) + "\n");
  EXPECT_EQ(Expand(TPOP_SUGGEST, "connecting"), "Any(connecting, link, join)");
  EXPECT_EQ(Expand(TPOP_SUGGEST, "unrelated"), "unrelated");
}

TEST_F(AssistTest, PartitionDescriptor) {
  recorder.Clear();
  EXPECT_EQ(AssistPddOpen(gsv, (dir / "none").c_str()), -2);
  EXPECT_TRUE(recorder.Has(ASSIST_E_PDD));
  KdbHandle* db = nullptr;
  int field = 0;
  EXPECT_EQ(AssistDbOpen(gsv, 0, &db, &field), -2);
  const std::string cls = File("pdd.ddd",
                               "$control: 1\ndescriptor:\n{\ndata-table: prt\n{\n  varwidth: "
                               "_PDD_PARTNAME hpn\n}\n}\n$$\n");
  KdbHandle* h = nullptr;
  ASSERT_EQ(KDB_open_create(gsv, &h, (dir / "parts.pdd").c_str(), 0, 0, cls.c_str()), 0);
  KDB_destroy(gsv, h);
  ASSERT_EQ(AssistPddOpen(gsv, (dir / "parts").c_str()), 0);
  ASSERT_EQ(AssistDbOpen(gsv, 0, &db, &field), 0);
  EXPECT_NE(db, nullptr);
  EXPECT_GE(field, 0);
  ASSERT_EQ(AssistPddOpen(gsv, ASSIST_PDD_REOPEN), 0);
  // The word list beside it is found by its default name, and must hold the kind's field.
  Thesaurus("words.wld", {{"a", "b"}}, 0);
  EXPECT_EQ(AssistDbOpen(gsv, TPOP_WORD, &db, nullptr), 0);
  EXPECT_EQ(AssistDbOpen(gsv, TPOP_STEM, &db, nullptr), -2);  // no STEMDEX
  EXPECT_EQ(AssistPddOpen(gsv, nullptr), 0);
  EXPECT_EQ(AssistDbOpen(gsv, 0, &db, &field), -2);
}

}  // namespace
}  // namespace zyn_test
