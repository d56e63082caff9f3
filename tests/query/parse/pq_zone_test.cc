// Zone queries (zone text to zone specification and back) and the query text scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/query_session.h"

namespace zyn_test {
namespace {

// Spec parses a zone text and lists the zones with their conditions; Text parses it and has the
// specification written back as a zone text. The zone tests compare the results of these two,
// while the later tests call the scans directly, one for the places of operators and one for the
// plain words between them. What a call hands out is released through the matching function, and
// strings are copied out before that.
class ZoneTest : public QueryTest {
 protected:
  // The zone text's specification in the notation of the topic printer, or "<fail>".
  std::string Spec(const std::string& text, const QParserSettings* settings = nullptr) {
    TpcZoneSpec* spec = nullptr;
    if (PqZoneQueryParse(gsv, text.c_str(), settings, &spec) != 0 || spec == nullptr)
      return "<fail>";
    std::string out;
    for (uint16_t i = 0; i < spec->zone_count; ++i) {
      if (i > 0) out += "; ";
      out += TPC_ZONE_TEXT(spec, spec->zones[i].name);
      // An expression of 0 means the zone has no condition; other values lead Cond to the
      // condition in the same specification.
      if (spec->zones[i].expression != 0) out += " when " + Cond(spec, spec->zones[i].expression);
    }
    TpcZoneSpecDestroy(gsv, spec);
    return out;
  }
  std::string Text(const std::string& zone) {
    TpcZoneSpec* spec = nullptr;
    if (PqZoneQueryParse(gsv, zone.c_str(), nullptr, &spec) != 0) return "<fail>";
    char* text = nullptr;
    int32_t length = 0;
    const int r = PqZoneSpecText(gsv, spec, &text, &length);
    // Destroyed before the result is looked at, so a failed write does not leak it. The written
    // text is a separate block and outlives it.
    TpcZoneSpecDestroy(gsv, spec);
    if (r != 0) return "<fail>";
    std::string out(text, static_cast<size_t>(length));
    PqZoneSpecTextFree(gsv, text);
    return out;
  }
};

TEST_F(ZoneTest, ZoneTexts) {
  EXPECT_EQ(Spec("body"), "body");
  EXPECT_EQ(Spec("(body, title)"), "body; title");
  EXPECT_EQ(Spec("(a, b, c)"), "a; b; c");
  EXPECT_EQ(Spec("title <When> lang = en"), "title when lang=en");
  // The condition belongs to title alone; body, after the comma, gets none.
  EXPECT_EQ(Spec("(title <When> (lang = en <Or> lang = fr), body)"),
            "title when Or(lang=en, lang=fr); body");
  EXPECT_EQ(Spec("\"my zone\""), "my zone");
  EXPECT_EQ(Spec("t <When> (a = 1 <And> (b = 2 <Or> c = 3))"), "t when And(a=1, Or(b=2, c=3))");
  recorder.Clear();
  EXPECT_EQ(Spec("(body"), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_PARSE));
  recorder.Clear();
  EXPECT_EQ(Spec("body <And> x"), "<fail>");  // the root is no In node
  EXPECT_TRUE(recorder.Has(PQ_E_PARSE));
}

TEST_F(ZoneTest, WrittenAndReadBack) {
  EXPECT_EQ(Text("body"), "`body`");
  EXPECT_EQ(Text("(body, title)"), "(`body`, `title`)");
  // Names and values are written in back quotes, so one with a blank or an operator word is read
  // back as a single word; a back quote within a name is doubled.
  EXPECT_EQ(Text("title <When> lang = en"), "(`title` <When> (`lang` =`en`))");
  for (const char* zone :
       {"body", "(body, title)", "(a, b, c)", "title <When> lang = en",
        "(t <When> (a = 1 <Or> b = 2), u, v <When> x = y)", "\"my zone\"", "(`we``ird`, q)"}) {
    const std::string text = Text(zone);
    ASSERT_NE(text, "<fail>") << zone;
    EXPECT_EQ(Spec(text), Spec(zone)) << zone << " -> " << text;
    // The written form is a fixed point: writing it again changes nothing.
    EXPECT_EQ(Text(text), text) << zone;
  }
}

TEST_F(ZoneTest, CanonTokens) {
  uint32_t* columns = nullptr;
  uint8_t* widths = nullptr;
  int32_t count = 0;
  ASSERT_EQ(PqCanonTokens(gsv, nullptr, "a <And> b", &columns, &widths, &count), 0);
  ASSERT_EQ(count, 1);
  // Only the operator counts, not the words: "<And>" starts at byte 2 and is 5 bytes wide,
  // brackets included.
  EXPECT_EQ(columns[0], 2u);
  EXPECT_EQ(widths[0], 5);
  PqCanonTokensFree(gsv, columns, widths);
  QParserSettings op{};
  op.autoop = 1;
  ASSERT_EQ(PqCanonTokens(gsv, &op, "x and y <Near/3> z = 5 <TopicRef> w <Stem> v", &columns,
                          &widths, &count),
            0);
  std::vector<std::pair<uint32_t, int>> got;
  for (int32_t i = 0; i < count; ++i) got.emplace_back(columns[i], widths[i]);
  // The pairs are column and width: "and" at 2, "<Near/3>" at 8, "=" at 19 and "<Stem>" at 36. The
  // bare "and" counts because autoop is on; "<TopicRef>" at 23 is left out.
  EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{2, 3}, {8, 8}, {19, 1}, {36, 6}}));
  PqCanonTokensFree(gsv, columns, widths);
  // A lexical error: status 1, nothing handed out, and the messages stayed silent.
  recorder.Clear();
  EXPECT_EQ(PqCanonTokens(gsv, nullptr, "a <nosuch> b", &columns, &widths, &count), 1);
  // The pointer still held the freed array of the call before, so null here shows that the failing
  // call reset it.
  EXPECT_EQ(columns, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(recorder.Has(PQ_E_NO_OPERATOR));
  // The mask is restored: a later message gets through.
  EXPECT_EQ(Spec("(x"), "<fail>");
  EXPECT_TRUE(recorder.Has(PQ_E_PARSE));
  // Many keywords grow the arrays.
  std::string many = "a";
  for (int i = 0; i < 50; ++i) many += " <Or> a";
  ASSERT_EQ(PqCanonTokens(gsv, nullptr, many.c_str(), &columns, &widths, &count), 0);
  EXPECT_EQ(count, 50);
  // The first "<Or>" is at byte 2 and each repeat adds 7 bytes, so the fiftieth is at 345.
  EXPECT_EQ(columns[49], 2u + 49 * 7);
  PqCanonTokensFree(gsv, columns, widths);
}

TEST_F(ZoneTest, CanonText) {
  char** strings = nullptr;
  int32_t count = 0;
  ASSERT_EQ(PqCanonText(gsv, nullptr, "big red <Or> car", &strings, &count), 0);
  ASSERT_EQ(count, 2);
  // Neighbouring words form one string; an operator, a comma or a parenthesis starts a new one.
  EXPECT_STREQ(strings[0], "big red");
  EXPECT_STREQ(strings[1], "car");
  PqCanonTextFree(gsv, strings, count);
  ASSERT_EQ(PqCanonText(gsv, nullptr, "<Or>(a b, c), (d)", &strings, &count), 0);
  std::vector<std::string> got(strings, strings + count);
  EXPECT_EQ(got, (std::vector<std::string>{"a b", "c", "d"}));
  PqCanonTextFree(gsv, strings, count);
  // Each word is taken through 256 bytes at most.
  const std::string longword(400, 'w');
  ASSERT_EQ(PqCanonText(gsv, nullptr, longword.c_str(), &strings, &count), 0);
  // 255 bytes of the word and the closing NUL make up the 256.
  EXPECT_EQ(strlen(strings[0]), 255u);
  PqCanonTextFree(gsv, strings, count);
  // The same lexical error that gives status 1 from PqCanonTokens gives -2 here; the outputs are
  // reset as well, so nothing is left to free.
  EXPECT_EQ(PqCanonText(gsv, nullptr, "a <nosuch>", &strings, &count), -2);
  EXPECT_EQ(strings, nullptr);
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace zyn_test
