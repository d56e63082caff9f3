// Query parse through ZynQueryParse over a session of the public API: the core's parsers, a
// driver parser's answers, history references in every form (numbers across 65535 included),
// and the map of required, excluded and weighted items into one tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/frame/frame_lib.h"
#include "query/qparse/qparse_lib.h"
#include "support/qparse_session.h"

namespace zyn_test {
namespace {

// Adds one query history to the parse session. A test makes it with History, extends it with Add
// and hands it to Parse explicitly; without that argument the references in a text have nothing to
// resolve against.
class QueryParseTest : public QParseTest {
 protected:
  // The history goes before the base teardown: a session frees the histories it still has when it
  // ends, and a later ZynQHistoryFree would get a dead handle.
  void TearDown() override {
    if (history != nullptr) {
      EXPECT_EQ(ZynQHistoryFree(history), 0);
    }
    history = nullptr;
    QParseTest::TearDown();
  }
  ZynCore* Core() { return session->core; }

  // A history of capacity and base number, with the texts added in order.
  void History(uint16_t capacity, uint16_t base, const std::vector<std::string>& texts) {
    // Overwrites the member, so a test that wants a second history must free the first one itself.
    // A failed ASSERT here leaves only this helper, not the calling test.
    ZynQHistoryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.capacity = capacity;
    r.base = base;
    ASSERT_EQ(ZynQHistoryNew(session, &history, &r), 0);
    ASSERT_NE(history, nullptr);
    for (const std::string& t : texts) Add(t);
  }
  // Returns the number the entry was given, which is 16 bits wide and wraps from 65535 to 0.
  uint16_t Add(const std::string& text, intptr_t parser = 0) {
    uint16_t number = 0;
    EXPECT_EQ(zynQHistoryAdd(gsv, history, text.c_str(), parser, 0, nullptr, &number), 1);
    return number;
  }

  ZynQHistory* history = nullptr;
};

TEST_F(QueryParseTest, TextsWithoutAQuery) {
  // The value 99 is set again before the calls that check the tree, so a zero afterwards was
  // written by that call and is not left over from the one before.
  TopicId tree = 99;
  EXPECT_EQ(
      ZynQueryParse(session, 0, " \t \t", 0, nullptr, &tree, 0, nullptr, nullptr, nullptr, ctx), 0);
  EXPECT_EQ(tree, 0u);
  tree = 99;
  EXPECT_EQ(
      ZynQueryParse(session, 0, nullptr, 0, nullptr, &tree, 0, nullptr, nullptr, nullptr, ctx), 0);
  EXPECT_EQ(tree, 0u);
  tree = 99;
  EXPECT_EQ(ZynQueryParse(session, 0, "", 0, nullptr, &tree, 0, nullptr, nullptr, nullptr, ctx), 0);
  EXPECT_EQ(tree, 0u);
  EXPECT_TRUE(recorder.messages.empty());
  // A parser that names nothing fails without a message, and leaves no tree.
  tree = 99;
  EXPECT_EQ(
      ZynQueryParse(session, 12345, "alpha", 0, nullptr, &tree, 0, nullptr, nullptr, nullptr, ctx),
      ZYN_E_FAILED);
  EXPECT_EQ(tree, 0u);
  EXPECT_EQ(
      ZynQueryParse(session, 0, "alpha", 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, ctx),
      ZYN_E_FAILED);
}

TEST_F(QueryParseTest, TheCoresParsers) {
  const struct {
    intptr_t number;
    const char* name;
    const char* text;
    std::string tree;
  } kCases[] = {
      {0, "Simple", "alpha beta", "Phrase+Many(alpha+Many, beta+Many)"},
      {-1, "Simple", "alpha", "alpha+Many"},
      {-2, "BoolPlus", "\"alpha\" <AND> 'beta'", "And(Word alpha, beta)"},
      {-3, "FreeText", "alpha", "alpha+Many"},
      {-4, "Simple", "alpha beta", "Accrue(alpha+Many[50], beta+Many[50])"},  // weighted by count
      {-5, "Simple", "alpha", "alpha+Many"},
      {-6, "Prefix", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    ZynQParser* p = zynQParserFind(Core(), c.number, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, c.name);
    // An empty expected tree marks a parser that is only looked up by number and name, not run.
    if (!c.tree.empty()) {
      EXPECT_EQ(Parse(c.text, c.number), c.tree);
    }
  }
  // Compares addresses: 0 and -1 must give the very same descriptor, not just two with equal
  // names.
  EXPECT_EQ(zynQParserFind(Core(), 0, 1), zynQParserFind(Core(), -1, 1));
  // Without a registry entry the built-in free-text parser stands in both slots.
  EXPECT_EQ(zynQParserFind(Core(), -99, 1), zynQParserFind(Core(), -3, 1));
  EXPECT_EQ(zynQParserFind(Core(), -7, 1), nullptr);
  // The core lists -1, -2, -6 and -3.
  ASSERT_GE(Core()->parser_array.count, 4);
  // These entries are small negative parser numbers stored in pointer slots, not addresses. They
  // may be compared as integers but must not be dereferenced.
  EXPECT_EQ(reinterpret_cast<intptr_t>(Core()->parser_array.entries[0]), -1);
  EXPECT_EQ(reinterpret_cast<intptr_t>(Core()->parser_array.entries[1]), -2);
  EXPECT_EQ(reinterpret_cast<intptr_t>(Core()->parser_array.entries[2]), -6);
  EXPECT_EQ(reinterpret_cast<intptr_t>(Core()->parser_array.entries[3]), -3);
}

TEST_F(QueryParseTest, ADriverParsersAnswers) {
  char name[] = "test";
  char description[] = "a test parser";
  char driver[] = "zyntestqp";
  QParserRegEntry entry{nullptr, name, description, driver, nullptr};
  ZynQParser* p = nullptr;
  ASSERT_EQ(QParserDrvDescNew(session, &p, &entry, nullptr), 0);
  // The parser argument takes either a small number or, as here, the address of a descriptor cast
  // to an integer.
  const auto handle = reinterpret_cast<intptr_t>(p);
  const struct {
    const char* text;
    const char* tree;
  } kCases[] = {
      {"rewrite:", "Word #nil#"},       // an empty text: the query that matches nothing
      {"rewrite:  \t", "Word #nil#"},   // a blank one too
      {"rewrite:gamma", "gamma+Many"},  // a rewritten text goes to the grammar
      {"topic:delta", "Word delta"},    // a tree is the result
      {"fail", "<fail>"},
  };
  // The driver stores its result before it looks at the text, so the "fail" case returns an error
  // and a result together. "topic:delta" shows no Many because the driver builds the word topic
  // itself and the grammar never sees the text.
  for (const auto& c : kCases) EXPECT_EQ(Parse(c.text, handle), c.tree) << c.text;
}

TEST_F(QueryParseTest, AWeightedRootGoesUnderAnAnd) {
  // The weight stays on the word as a child of the And, and the root itself carries none.
  EXPECT_EQ(Parse("[.50]alpha"), "And(alpha+Many[50])");
}

TEST_F(QueryParseTest, HistoryReferences) {
  // The entries get the numbers 1 to 4, so the query being parsed counts as 5. "!-2" is then 5 - 2
  // = 3, delta, and "!-5" is 0, which the history does not hold. "!bet" fits entries 2 and 4, and
  // the newer one wins.
  History(10, 0, {"alpha", "beta gamma", "delta", "beta epsilon"});
  const struct {
    const char* text;
    const char* tree;
    const char* message;  // a part of the message reported, or null
  } kCases[] = {
      {"!!", "Phrase+Many(beta+Many, epsilon+Many)", nullptr},  // the query before this one
      {"!1", "alpha+Many", nullptr},
      {"!-2", "delta+Many", nullptr},                            // this query would be 5
      {"!?gam", "Phrase+Many(beta+Many, gamma+Many)", nullptr},  // contains
      {"!?gam?", "Phrase+Many(beta+Many, gamma+Many)", nullptr},
      {"!bet", "Phrase+Many(beta+Many, epsilon+Many)", nullptr},  // the newest that begins so
      {"!alp", "alpha+Many", nullptr},
      {"!5", "<fail>", "holds no entry"},
      {"!0", "<fail>", "no longer holds"},
      {"!-4", "alpha+Many", nullptr},
      {"!-5", "<fail>", "no longer holds"},
      {"!?zzz", "<fail>", "contains"},
      {"!zzz", "<fail>", "begins with"},
      {"!?", "<fail>", "names no text"},
      {"zeta !1", "Phrase+Many(zeta+Many, alpha+Many)", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Cleared for each case, so the count below covers this reference only.
    recorder.messages.clear();
    EXPECT_EQ(Parse(c.text, 0, history), c.tree);
    if (c.message != nullptr) {
      EXPECT_EQ(recorder.Count(c.message), 1);
    }
  }
  recorder.messages.clear();
  // Without a history a reference resolves to nothing.
  EXPECT_EQ(Parse("!1 zeta"), "Phrase+Many(zeta+Many)");
  recorder.messages.clear();
}

TEST_F(QueryParseTest, TheFirstQueryHasNoPreviousOne) {
  History(3, 0, {});
  // With base 0 and no entries this query would be number 1, so the previous one is 0, the same
  // failure as "!0" above.
  EXPECT_EQ(Parse("!!", 0, history), "<fail>");
  EXPECT_EQ(recorder.Count("no longer holds"), 1);
  recorder.messages.clear();
}

TEST_F(QueryParseTest, ReferencesInsideReferencedEntries) {
  // Entry 3 refers to 4 and 4 to 3: the loop stops; a relative reference inside entry 5 counts
  // from 5.
  History(10, 0, {"alpha", "beta", "!4", "!3", "!-1"});
  // Going from 3 to 4 and back to 3 is cut off and adds nothing, but zeta remains, so the parse
  // still succeeds.
  EXPECT_EQ(Parse("!3 zeta", 0, history), "Phrase+Many(zeta+Many)");
  EXPECT_EQ(recorder.Count("refers back to itself"), 1);
  recorder.messages.clear();
  // Here the cut-off loop leaves no word at all, so the whole parse fails.
  EXPECT_EQ(Parse("!5", 0, history), "<fail>");
  EXPECT_EQ(recorder.Count("refers back to itself"), 1);
  recorder.messages.clear();
  // Entry 5 refers to 4, 4 to 3, 3 to 4 again.
  if (history != nullptr) {
    EXPECT_EQ(ZynQHistoryFree(history), 0);
  }
  // Inside entry 5, "!-1" means entry 4, delta. Counted from the outer query, number 6, it would
  // name entry 5 itself and loop.
  History(10, 0, {"alpha", "beta", "gamma", "delta", "!-1 epsilon"});
  EXPECT_EQ(Parse("!5", 0, history), "Phrase+Many(delta+Many, epsilon+Many)");
}

TEST_F(QueryParseTest, AChainOfReferencesStops) {
  // Entry 1 is alpha, and each link refers to the entry just before it, so "!!" has to walk the
  // whole chain to reach a word. A chain of 250 links resolves and one of 300 is stopped by the
  // nesting limit.
  const struct {
    int links;
    const char* tree;
  } kCases[] = {{250, "alpha+Many"}, {300, "<fail>"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.links);
    if (history != nullptr) {
      EXPECT_EQ(ZynQHistoryFree(history), 0);
    }
    // The capacity is well above the longest chain, so alpha is not pushed out and a failure can
    // only come from the depth.
    History(1000, 0, {"alpha"});
    for (int i = 0; i < c.links; ++i) Add("!-1");
    recorder.messages.clear();
    EXPECT_EQ(Parse("!!", 0, history), c.tree);
    if (std::string(c.tree) == "<fail>") {
      EXPECT_GE(recorder.Count("nests more than"), 1);
    }
    recorder.messages.clear();
  }
}

TEST_F(QueryParseTest, NumbersAcross65535) {
  // Base 65533 and five queries in four places: 65535, 0, 1 and 2 remain.
  History(4, 65533, {});
  const std::vector<std::string> texts = {"alpha", "beta", "gamma", "delta", "epsilon"};
  std::vector<uint16_t> numbers;
  for (const std::string& t : texts) numbers.push_back(Add(t));
  EXPECT_EQ(numbers, (std::vector<uint16_t>{65534, 65535, 0, 1, 2}));
  // The next query would be number 3. "!-4" is 3 - 4, which wraps to 65535, beta. "!-5" lands on
  // 65534, the entry that the fifth query pushed out, and "!3" is the query itself.
  const struct {
    const char* text;
    const char* tree;
  } kCases[] = {
      {"!65535", "beta+Many"}, {"!0", "gamma+Many"},     {"!2", "epsilon+Many"},
      {"!!", "epsilon+Many"},  {"!-4", "beta+Many"},     {"!-1", "epsilon+Many"},
      {"!65534", "<fail>"},    {"!3", "<fail>"},         {"!-5", "<fail>"},
      {"!70000", "<fail>"},    {"!100000000", "<fail>"},
  };
  for (const auto& c : kCases) {
    recorder.messages.clear();
    EXPECT_EQ(Parse(c.text, 0, history), c.tree) << c.text;
  }
  recorder.messages.clear();
}

TEST_F(QueryParseTest, RequiredExcludedAndWeightedItems) {
  const uint16_t kReq = ZYN_QITEM_REQUIRED;
  const uint16_t kExc = ZYN_QITEM_EXCLUDED;
  // Weights run from 0 to 100, plus the two markers for required and excluded; 150 and 65533 are
  // neither and fail. A single item of weight 5 gets an And above it, because a weight may not sit
  // on the root. Blank items leave no tree, which is a success and not a failure.
  const struct {
    std::vector<std::pair<const char*, uint16_t>> items;
    std::string tree;
  } kCases[] = {
      {{{"alpha", 0}}, "alpha+Many"},  // one item of weight 0: its own tree
      {{{"alpha", 5}}, "And(alpha+Many[5])"},
      {{{"alpha", 100}, {"beta", 50}}, "And(Accrue(alpha+Many[100], beta+Many[50]))"},
      {{{"alpha", kExc}}, "And(~alpha+Many)"},
      {{{"alpha", kReq}, {"beta", kExc}}, "And(alpha+Many, ~beta+Many)"},
      {{{"x", kReq}, {"y", 5}}, "Accrue(And(x+Many)[10], And(And(x+Many), y+Many[5])[100])"},
      {{{"x", kReq}, {"y", 5}, {"z", 100}},
       "Accrue(And(x+Many)[10], And(And(x+Many), Accrue(y+Many[5], z+Many[100]))[100])"},
      {{{"  ", 50}, {"", kReq}}, "<none>"},  // all blank: no tree
      {{{"alpha", 150}}, "<fail>"},          // no weight above 100
      {{{"alpha", 65533}}, "<fail>"},
  };
  for (const auto& c : kCases) {
    std::vector<ZynQueryItem> items;
    for (const auto& [text, weight] : c.items) items.push_back(ZynQueryItem{text, 0, weight});
    // The addresses are taken only after the items vector is complete, as its growth would move
    // the elements.
    std::vector<const ZynQueryItem*> pointers;
    for (const ZynQueryItem& i : items) pointers.push_back(&i);
    recorder.messages.clear();
    // A null text with an item list makes the items the query.
    EXPECT_EQ(Parse(nullptr, 0, nullptr, static_cast<uint16_t>(pointers.size()), pointers.data()),
              c.tree)
        << c.tree;
  }
  recorder.messages.clear();
  // Items with their own parsers.
  ZynQueryItem a{"alpha beta", -4, 0};
  ZynQueryItem b{"alpha beta", -1, 0};
  const ZynQueryItem* one[] = {&a};
  // The item's own parser -4 is used, although the call itself passes 0: each of the two words
  // gets 100 / 2 = 50.
  EXPECT_EQ(Parse(nullptr, 0, nullptr, 1, one), "Accrue(alpha+Many[50], beta+Many[50])");
  const ZynQueryItem* two[] = {&a, &b};
  // Each item is parsed by its own parser, then both go under one Accrue. Weight 0 is kept as [0]
  // here, while a single item of weight 0 stands without any weight.
  EXPECT_EQ(Parse(nullptr, 0, nullptr, 2, two),
            "And(Accrue(Accrue(alpha+Many[50], beta+Many[50])[0], Phrase+Many(alpha+Many, "
            "beta+Many)[0]))");
}

TEST_F(QueryParseTest, ItemCopiesThroughTheCharacterMap) {
  ZynQueryItem a{"alpha", -1, 50};
  ZynQueryItem b{"beta", -2, ZYN_QITEM_REQUIRED};
  const ZynQueryItem* items[] = {&a, &b};
  ZynQueryItem** in = nullptr;
  ASSERT_EQ(zynQueryArgImport(gsv, session, 2, items, &in), 0);
  ASSERT_NE(in, nullptr);
  EXPECT_STREQ(in[0]->text, "alpha");
  EXPECT_EQ(in[1]->parser, -2);
  EXPECT_EQ(in[1]->weight, ZYN_QITEM_REQUIRED);
  ZynQueryItem** out = nullptr;
  // The export makes a second list from the imported one, so both are freed, each with the count
  // it was made with.
  ASSERT_EQ(zynQueryArgExport(gsv, session, 2, in, &out), 0);
  EXPECT_STREQ(out[1]->text, "beta");
  zynQueryArgFree(gsv, 2, in);
  zynQueryArgFree(gsv, 2, out);
  // Every item needs a text.
  ZynQueryItem none{nullptr, 0, 0};
  const ZynQueryItem* bad[] = {&a, &none};
  // One item without a text fails the whole import, even though the first item is good. The
  // variable still holds the list freed above, so the null check proves that the failing call
  // resets it.
  EXPECT_EQ(zynQueryArgImport(gsv, session, 2, bad, &in), ZYN_E_FAILED);
  EXPECT_EQ(in, nullptr);
}

}  // namespace
}  // namespace zyn_test
