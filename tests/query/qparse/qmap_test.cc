// The query map (text and tree kinds) and the query analysis through their public calls.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/qparse_session.h"

namespace zyn_test {
namespace {

// Each mapping case goes through Map, which turns a list of text and weight pairs into a request
// record, calls ZynQueryMap and gives back one string to compare: the mapped text, the printed
// tree or the status in angle brackets.
class QueryMapTest : public QParseTest {
 protected:
  // Holds the items and the pointer array the record needs. The pointers are taken in a second
  // loop, once the items vector is full, because a growing vector moves its elements. For the same
  // reason a copy of this struct would still point into the original.
  struct Items {
    std::vector<ZynQueryItem> items;
    std::vector<const ZynQueryItem*> pointers;
    explicit Items(const std::vector<std::pair<const char*, uint16_t>>& list) {
      for (const auto& [text, weight] : list) items.push_back(ZynQueryItem{text, -2, weight});
      for (const ZynQueryItem& i : items) pointers.push_back(&i);
    }
  };
  // The record only borrows the pointer array, so the Items object must outlive each call that
  // uses the record. Fields not set here stay zero.
  ZynQueryMapArg Arg(uint32_t kind, const Items& items) {
    ZynQueryMapArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.kind = kind;
    r.count = static_cast<uint16_t>(items.pointers.size());
    r.items = items.pointers.data();
    return r;
  }
  // The mapped text, or "<status>".
  std::string Map(uint32_t kind, const std::vector<std::pair<const char*, uint16_t>>& list) {
    Items items(list);
    ZynQueryMapArg r = Arg(kind, items);
    ZynQueryMapResult* result = nullptr;
    const int status = ZynQueryMap(session, &r, &result);
    if (status != 0) {
      EXPECT_EQ(result, nullptr);
      return "<" + std::to_string(status) + ">";
    }
    std::string out = result->text != nullptr ? result->text : "<null>";
    // The tree is printed while the result still exists, since the free below ends it.
    if (kind == ZYN_QMAP_TREE) out = Tree(result->tree);
    EXPECT_EQ(ZynQueryMapFree(result), 0);
    return out;
  }
  std::string Name(int32_t op) { return TpOp_name_withoparg(gsv, op, 0); }
};

TEST_F(QueryMapTest, TextsOfRequiredExcludedAndWeightedItems) {
  // Words written as the printer writes them print back as themselves.
  const std::string acc = Name(TPOP_ACCRUE);
  const std::string an = Name(TPOP_AND);
  const std::string no = Name(TPOP_NOT);
  // Weights are percentages printed as fractions: 100 is [1.0], 50 is [.50] and 5 is [.05]. A
  // required x beside a weighted y gives two branches, x alone at [.10] and x together with y at
  // [1.0], so documents with only x still match. Blank items drop out even when required.
  const struct {
    std::vector<std::pair<const char*, uint16_t>> items;
    std::string text;
  } kCases[] = {
      {{{"<Word>`a`", 100}, {"<Word>`b`", 50}}, acc + "([1.0](<Word>`a`), [.50](<Word>`b`))"},
      {{{"<Word>`x`", ZYN_QITEM_REQUIRED}, {"<Word>`y`", 5}},
       acc + "([.10](<Word>`x`), [1.0]" + an + "((<Word>`x`), ([.05](<Word>`y`))))"},
      {{{"<Word>`x`", ZYN_QITEM_EXCLUDED}}, no + "(<Word>`x`)"},
      {{{"<Word>`x`", ZYN_QITEM_REQUIRED}, {"<Word>`z`", ZYN_QITEM_EXCLUDED}},
       an + "(<Word>`x`, " + no + "(<Word>`z`))"},
      {{{"  ", 5}, {"\t", ZYN_QITEM_REQUIRED}}, ""},
      {{{"<Word>`a`", 150}}, "<-14>"},  // "[.150]" would read as 0.15
      {{{"<Word>`a`", 65533}}, "<-14>"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Map(ZYN_QMAP_TEXT, c.items), c.text) << c.text;
  recorder.messages.clear();
}

TEST_F(QueryMapTest, TreesAndTheAssistKind) {
  EXPECT_EQ(Map(ZYN_QMAP_TREE, {{"\"alpha\"", 0}}), "Word alpha");
  // The same two branches as in the text kind, with the weights as whole numbers: [10] for the
  // required word alone, [100] for it together with beta[40].
  EXPECT_EQ(Map(ZYN_QMAP_TREE, {{"\"alpha\"", ZYN_QITEM_REQUIRED}, {"\"beta\"", 40}}),
            "Accrue(And(Word alpha)[10], And(And(Word alpha), Word beta[40])[100])");
  // The assist kind expands topic references (none here) and prints each item back.
  EXPECT_EQ(Map(ZYN_QMAP_ASSIST, {{"alpha", ZYN_QITEM_REQUIRED}}), "<Many><Stem>`alpha`");
  EXPECT_EQ(Map(ZYN_QMAP_ASSIST, {{"alpha", 40}, {"beta", 100}}),
            Name(TPOP_ACCRUE) + "([.40](<Many><Stem>`alpha`), [1.0](<Many><Stem>`beta`))");
  recorder.messages.clear();
}

TEST_F(QueryMapTest, TheRecordsChecks) {
  Items items({{"\"a\"", 0}});
  // Starts as a non-null value, so the null check below proves that a refused call overwrites it.
  ZynQueryMapResult* result = reinterpret_cast<ZynQueryMapResult*>(1);
  ZynQueryMapArg r = Arg(4, items);
  EXPECT_EQ(ZynQueryMap(session, &r, &result), ZYN_E_VALUE);
  EXPECT_EQ(result, nullptr);
  r = Arg(0, items);
  EXPECT_EQ(ZynQueryMap(session, &r, &result), ZYN_E_VALUE);
  // With 0xFFFF the call must refuse before it reads the items, because the array holds a single
  // pointer.
  for (uint16_t count : {uint16_t{0}, uint16_t{0xFFFF}}) {
    r = Arg(ZYN_QMAP_TEXT, items);
    r.count = count;
    EXPECT_EQ(ZynQueryMap(session, &r, &result), ZYN_E_VALUE) << count;
  }
  r = Arg(ZYN_QMAP_TEXT, items);
  r.items = nullptr;
  EXPECT_EQ(ZynQueryMap(session, &r, &result), ZYN_E_MISSING);
  r = Arg(ZYN_QMAP_TEXT, items);
  EXPECT_EQ(ZynQueryMap(session, &r, nullptr), ZYN_E_MISSING);
  r.size = sizeof r - 1;
  EXPECT_EQ(ZynQueryMap(session, &r, &result), ZYN_E_RECORD);
  // The record's size is still wrong here, so the handle status shows that the session is checked
  // before the record.
  EXPECT_EQ(ZynQueryMap(nullptr, &r, &result), ZYN_E_HANDLE);
  EXPECT_EQ(ZynQueryMapFree(nullptr), ZYN_E_RECORD);
}

TEST_F(QueryMapTest, Analysis) {
  ZynQueryAnalyzeArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.text = "alpha <AND> beta";
  ZynQueryAnalysis* a = nullptr;
  ASSERT_EQ(ZynQueryAnalyze(session, &r, &a), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->text, "alpha <AND> beta");
  EXPECT_EQ(a->parser, 0);
  ASSERT_EQ(a->count, 1);
  // Columns count from zero: "alpha " takes 0 to 5, so "<AND>" begins at 6 and is five characters
  // wide.
  EXPECT_EQ(a->tokens[0]->value, 6u);  // the keyword's column
  EXPECT_EQ(a->tokens[0]->kind, 5);    // and its width
  EXPECT_EQ(ZynQueryAnalyzeFree(a), 0);
  EXPECT_EQ(ZynQueryAnalyzeFree(a), ZYN_E_RECORD);
  // Checks.
  EXPECT_EQ(ZynQueryAnalyze(session, &r, nullptr), ZYN_E_MISSING);
  r.text = nullptr;
  EXPECT_EQ(ZynQueryAnalyze(session, &r, &a), ZYN_E_MISSING);
  // Each step below puts the last broken field back before it breaks another, so each status has
  // one cause.
  r.text = "alpha";
  r.reserved = ZYN_YES;
  EXPECT_EQ(ZynQueryAnalyze(session, &r, &a), ZYN_E_RESERVED);
  r.reserved = 0;
  r.parser = -7;
  EXPECT_EQ(ZynQueryAnalyze(session, &r, &a), ZYN_E_FAILED);
  r.parser = 0;
  r.size = sizeof r + 1;
  EXPECT_EQ(ZynQueryAnalyze(session, &r, &a), ZYN_E_RECORD);
}

}  // namespace
}  // namespace zyn_test
