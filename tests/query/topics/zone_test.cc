// Zone specifications: the stored form and the zone list written and parsed back, malformed
// texts refused, the node limit, zone topics and their texts, and the zone query text.
#include <gtest/gtest.h>

#include <string>

#include "support/topic_session.h"

namespace {

using zyn_test::TopicTest;

// The helpers turn a specification into a std::string so that tests can compare whole texts. A
// writer that returns non-zero yields "<failed>", which shows up as an ordinary mismatch instead
// of a read through a null pointer.
class TpcZoneTest : public TopicTest {
 protected:
  std::string Stored(const TpcZoneSpec* spec) {
    char* text = nullptr;
    int32_t n = 0;
    if (TpcZoneSpecText(gsv, spec, &text, &n) != 0) return "<failed>";
    // The reported length n bounds the copy, and the copy must be made before the buffer is freed.
    std::string s(text, static_cast<size_t>(n));
    TpcZoneTextFree(gsv, text);
    return s;
  }
  std::string List(const TpcZoneSpec* spec) {
    char* text = nullptr;
    int32_t n = 0;
    if (TpcZoneListText(gsv, spec, &text, &n) != 0) return "<failed>";
    // Unlike the stored form, this text is read up to its terminating zero, so n is passed only
    // because the call needs it.
    std::string s(text);
    TpcZoneTextFree(gsv, text);
    return s;
  }
  std::string Query(const TpcZoneSpec* spec) {
    char* text = nullptr;
    int32_t n = 0;
    if (PqZoneSpecText(gsv, spec, &text, &n) != 0) return "<failed>";
    std::string s(text, static_cast<size_t>(n));
    // The query text has its own release function; TpcZoneTextFree is for the stored and list
    // texts.
    PqZoneSpecTextFree(gsv, text);
    return s;
  }
  // A zone's name is resolved against its specification, so s must be the one that holds zone i,
  // and i must be below zone_count.
  const char* Name(const TpcZoneSpec* s, int i) { return TPC_ZONE_TEXT(s, s->zones[i].name); }
};

TEST_F(TpcZoneTest, StoredTextsWriteAndReadBack) {
  const std::string or_name = TpOp_name_withoparg(gsv, TPOP_OR, 0);
  const std::string and_name = TpOp_name_withoparg(gsv, TPOP_AND, 0);
  // The two counts repeat the text's leading numbers. In the last case, 2:3 means two zones and
  // three nodes: the inner <And> and its two tests. The outer <And> joins the zones and is not
  // counted as a node.
  const struct {
    const char* text;
    int zones;
    int nodes;
  } cases[] = {
      {"1:0(`title`)", 1, 0},
      {"2:0(<Or>(`a`)(`b`))", 2, 0},
      {"1:1(`title`(`lang`=`en`))", 1, 1},
      {"2:3(<And>(`body`(<And>(`x`<Case>=`1`)(`y`>`2`)))(`head`))", 2, 3},
  };
  for (const auto& c : cases) {
    TpcZoneSpec* spec = nullptr;
    ASSERT_EQ(TpcZoneSpecParse(gsv, c.text, &spec), 0) << c.text;
    EXPECT_EQ(spec->zone_count, c.zones) << c.text;
    EXPECT_EQ(spec->node_count, c.nodes) << c.text;
    // Writing must give back the input character for character, so each case has to be spelled
    // just as the writer spells it.
    EXPECT_EQ(Stored(spec), c.text);
    TpcZoneSpecDestroy(gsv, spec);
  }
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneSpecParse(gsv, "1:1(`title`(`lang`=`en`))", &spec), 0);
  EXPECT_STREQ(Name(spec, 0), "title");
  // An expression is a node's number counted from 1, so 1 refers to nodes[0]. Zero is left to mean
  // a zone without a condition.
  ASSERT_EQ(spec->zones[0].expression, 1);
  const TpcZoneNode& n = spec->nodes[0];
  EXPECT_EQ(n.kind, 1);
  EXPECT_EQ(n.op, TPOP_EQ);
  EXPECT_STREQ(TPC_ZONE_TEXT(spec, n.left), "lang");
  EXPECT_STREQ(TPC_ZONE_TEXT(spec, n.right), "en");
  TpcZoneSpecDestroy(gsv, spec);
  ASSERT_EQ(TpcZoneSpecParse(gsv, "2:0(<Or>(`a`)(`b`))", &spec), 0);
  // The operator that joins the zones is kept on the specification itself, which is why node_count
  // stays 0 for such a text.
  EXPECT_EQ(spec->default_op, TPOP_OR);
  EXPECT_EQ(List(spec), "(a, b)");
  TpcZoneSpecDestroy(gsv, spec);
}

// Several of these are well formed except for their counts. "2:1(<Or>(`a`))" announces two zones
// and gives one, and the last text announces two nodes where the group and its two tests need
// three.
TEST_F(TpcZoneTest, MalformedStoredTextsAreRefused) {
  for (const char* text :
       {"", "x", "2:1(<Or>(`a`))", "1:0(title)", "1:0(`title", "1:1(`t`(`a`=))", "1:0", "-1:0(`a`)",
        "1:0(`a`(`b`=`c`))", "1:2(`a`(<And>(`b`=`c`)(`d`=`e`)))"}) {
    TpcZoneSpec* spec = nullptr;
    EXPECT_EQ(TpcZoneSpecParse(gsv, text, &spec), -2) << text;
    // A refused text hands out no specification, so there is nothing to destroy.
    EXPECT_EQ(spec, nullptr);
  }
}

TEST_F(TpcZoneTest, ZoneListsSplitAtCommasAndParentheses) {
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, " (a, b ,c)", &spec), 0);
  ASSERT_EQ(spec->zone_count, 3);
  EXPECT_STREQ(Name(spec, 0), "a");
  EXPECT_STREQ(Name(spec, 1), "b");
  EXPECT_STREQ(Name(spec, 2), "c");
  // The writer puts one blank after each comma and none elsewhere, whatever the spacing of the
  // input.
  EXPECT_EQ(List(spec), "(a, b, c)");
  TpcZoneSpecDestroy(gsv, spec);
  ASSERT_EQ(TpcZoneListParse(gsv, "title", &spec), 0);
  // A single zone is written without parentheses.
  EXPECT_EQ(List(spec), "title");
  EXPECT_EQ(Stored(spec), "1:0(`title`)");
  TpcZoneSpecDestroy(gsv, spec);
  char** names = nullptr;
  int count = 0;
  ASSERT_EQ(TpcZoneListSplit(gsv, "(one, two words, three)", &names, &count), 0);
  // The rest of "two words" is dropped and does not become a fourth name.
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(names[0], "one");
  EXPECT_STREQ(names[1], "two");  // a blank ends a name
  EXPECT_STREQ(names[2], "three");
  TPC_zone_dissect_free(gsv, names, count);
  EXPECT_EQ(TPC_zone_dissect_free(gsv, nullptr, 0), 0);
}

TEST_F(TpcZoneTest, SpecificationsHoldAtMost255Nodes) {
  TpcZoneSpec* spec = nullptr;
  EXPECT_EQ(TpcZoneSpecCreate(gsv, 1, TPC_ZONE_MAX_NODES + 1, 0, &spec), -2);
  EXPECT_EQ(spec, nullptr);
  ASSERT_EQ(TpcZoneSpecCreate(gsv, 1, TPC_ZONE_MAX_NODES, 16, &spec), 0);
  int group = 0;
  ASSERT_EQ(TpcZsOpNode(spec, TPOP_OR, &group), 0);
  // The group already took one node, so the loop starts at 1 and its 254 tests bring the total to
  // 255.
  for (int i = 1; i < TPC_ZONE_MAX_NODES; ++i) {
    int n = 0;
    ASSERT_EQ(TpcZsTestNode(gsv, spec, "f", TPOP_EQ, std::to_string(i).c_str(), &n), 0) << i;
    ASSERT_EQ(TpcZsChildAdd(spec, group, n), 0);
  }
  int more = 0;
  // Every node is now in use, so a further one is refused even though nothing would refer to it.
  EXPECT_EQ(TpcZsOpNode(spec, TPOP_OR, &more), -2);
  EXPECT_EQ(spec->nodes[0].children, TPC_ZONE_MAX_NODES - 1);
  TpcZone* zone = TpcZsNewZone(gsv, spec, "body");
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(TpcZsNewZone(gsv, spec, "second"), nullptr);  // one zone only
  ASSERT_EQ(TpcZsZoneExpr(zone, group), 0);
  // A zone takes its expression once; a second call is refused even with the same group.
  EXPECT_EQ(TpcZsZoneExpr(zone, group), -2);
  TpcZoneSpec* back = nullptr;
  const std::string text = Stored(spec);
  ASSERT_EQ(TpcZoneSpecParse(gsv, text.c_str(), &back), 0);
  // Reading back must accept exactly the limit, or a full specification could be written but never
  // read.
  EXPECT_EQ(back->node_count, TPC_ZONE_MAX_NODES);
  EXPECT_EQ(Stored(back), text);
  TpcZoneSpecDestroy(gsv, back);
  TpcZoneSpecDestroy(gsv, spec);
  EXPECT_EQ(TpcZoneSpecDestroy(gsv, nullptr), 0);
}

TEST_F(TpcZoneTest, ZoneTopicsKeepBothForms) {
  TopicSetDriver* set = Scratch();
  ASSERT_NE(set, nullptr);
  TpcZoneSpec* spec = nullptr;
  ASSERT_EQ(TpcZoneListParse(gsv, "(a, b)", &spec), 0);
  TopicId zone = 0;
  ASSERT_EQ(TpcZoneTopicNew(gsv, set, &zone, nullptr, TPOP_IN, spec), 0);
  // The topic keeps its own texts, so the specification can go before they are read.
  TpcZoneSpecDestroy(gsv, spec);
  EXPECT_EQ(Text(zone, TPC_ATTR_VALUE), "(a, b)");
  // A comma list names no operator, and its zones are stored as joined by Or.
  EXPECT_EQ(Text(zone, TPC_ATTR_ZONE),
            "2:0(" + std::string(TpOp_name_withoparg(gsv, TPOP_OR, 0)) + "(`a`)(`b`))");
  // This gives a new specification built from the topic, which the caller must destroy.
  ASSERT_EQ(TpcZoneOfTopic(gsv, zone, &spec), 0);
  EXPECT_EQ(spec->zone_count, 2);
  TpcZoneSpecDestroy(gsv, spec);
  char** names = nullptr;
  int count = 0;
  ASSERT_EQ(TPC_zone_dissect(gsv, zone, &names, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(names[1], "b");
  TPC_zone_dissect_free(gsv, names, count);
  // A topic with only a Value has its zones from the list.
  const TopicId plain = Make(set, nullptr, TPOP_IN);
  // The length 6 counts the five letters of "title" and the terminating zero.
  ASSERT_EQ(TpcTopicTextSet(gsv, plain, TPC_ATTR_VALUE, "title", 6), 0);
  ASSERT_EQ(TpcZoneOfTopic(gsv, plain, &spec), 0);
  ASSERT_EQ(spec->zone_count, 1);
  EXPECT_STREQ(Name(spec, 0), "title");
  EXPECT_EQ(spec->zones[0].expression, 0);
  TpcZoneSpecDestroy(gsv, spec);
  const TopicId copy = Make(set, nullptr, TPOP_IN);
  ASSERT_EQ(TpcZoneCopy(gsv, copy, zone), 0);
  EXPECT_EQ(Text(copy, TPC_ATTR_ZONE), Text(zone, TPC_ATTR_ZONE));
  EXPECT_EQ(Text(copy, TPC_ATTR_VALUE), "(a, b)");
  // Only zone topics take a specification.
  const TopicId other = Make(set, nullptr, TPOP_AND);
  ASSERT_EQ(TpcZoneListParse(gsv, "x", &spec), 0);
  EXPECT_EQ(TpcZoneModify(gsv, other, spec), -2);
  // The refused call must also leave no zone text on the topic.
  EXPECT_EQ(TPC_sugar_text(gsv, other, TPC_ATTR_ZONE), nullptr);
  TopicId none = 0;
  EXPECT_EQ(TpcZoneTopicNew(gsv, set, &none, nullptr, TPOP_AND, spec), -2);
  TpcZoneSpecDestroy(gsv, spec);
  EXPECT_EQ(TpcZoneOfTopic(gsv, other, &spec), -2);
}

TEST_F(TpcZoneTest, TheZoneQueryText) {
  const std::string when = TpOp_name_withoparg(gsv, TPOP_WHEN, 0);
  const std::string eq = TpOp_name_withoparg(gsv, TPOP_EQ, 0);
  const std::string and_name = TpOp_name_withoparg(gsv, TPOP_AND, 0);
  // The expected texts are built at run time because they contain operator names taken from the
  // library. A group's operator moves from before its members in the stored form to between them
  // in the query, so <And>(`a`=`1`)(`b`=`2`) becomes two parenthesised tests with the And name in
  // the middle.
  const struct {
    const char* stored;
    std::string query;
  } cases[] = {
      {"1:0(`title`)", "`title`"},
      {"2:0(<Or>(`body`)(`title`))", "(`body`, `title`)"},
      {"1:1(`title`(`lang`=`en`))", "(`title` " + when + " (`lang` " + eq + "`en`))"},
      {"1:3(`t`(<And>(`a`=`1`)(`b`=`2`)))",
       "(`t` " + when + " ((`a` " + eq + "`1`) " + and_name + " (`b` " + eq + "`2`)))"},
  };
  for (const auto& c : cases) {
    TpcZoneSpec* spec = nullptr;
    ASSERT_EQ(TpcZoneSpecParse(gsv, c.stored, &spec), 0) << c.stored;
    EXPECT_EQ(Query(spec), c.query) << c.stored;
    TpcZoneSpecDestroy(gsv, spec);
  }
}

}  // namespace
