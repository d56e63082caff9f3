// The "XmlGen" stage: the tags written for a document's fields, page map and hits, read from its
// source's field tokens or given directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/docpipe_session.h"

namespace {

using zyn_test::Bare;
using zyn_test::DocPipeTest;
using zyn_test::TestToken;

class XmlTest : public DocPipeTest {
 protected:
  // A field token of the source: name and value bytes that live as long as the test.
  TestToken Field(const char* name, const std::string& value) {
    keep_.push_back(value);
    TestToken t = Bare(TOKEN_FIELD);
    t.payload1 = reinterpret_cast<uintptr_t>(name);
    t.payload3 = value.size();
    t.payload4 = reinterpret_cast<uintptr_t>(keep_.back().data());
    return t;
  }
  TestToken Hits(HlInst* list) {
    TestToken t = Bare(TOKEN_FIELD);
    t.payload1 = reinterpret_cast<uintptr_t>("Hits");
    t.payload4 = reinterpret_cast<uintptr_t>(list);
    return t;
  }
  static std::string Pages(std::vector<uint16_t> pages, bool odd = false) {
    std::string bytes;
    for (uint16_t p : pages) {
      bytes.push_back(static_cast<char>(p & 0xFF));
      bytes.push_back(static_cast<char>(p >> 8));
    }
    if (odd) bytes.push_back('\x7f');
    return bytes;
  }

  // The tags written, one per markup token (the end-of-stream token ends the reading).
  std::vector<std::string> Run(TstrXmlOptions o, std::vector<TestToken> source) {
    o.hit_field = "Hits";
    Tstr* x = nullptr;
    EXPECT_EQ(TstrXmlNew(gsv, &x, &o), 0);
    if (x == nullptr) return {};
    TstrLink(x, zyn_test::ListSource(gsv, std::move(source)));
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    EXPECT_EQ(TstrCallInit(x, &args), 0);
    std::vector<std::string> tags;
    ZynToken* t = nullptr;
    while (TstrCallGet(x, &t) == 0) {
      if (t->type == TOKEN_MARKUP) tags.emplace_back(t->text, static_cast<size_t>(t->length));
      if (t->type == TOKEN_NEWLINE) {
        EXPECT_EQ(std::string(t->text, 1), "\n");
      }
      TokenFree(t);
    }
    TstrCallDest(x);
    return tags;
  }

  std::vector<std::string> keep_;
};

TEST_F(XmlTest, PagesAndPositions) {
  HlInst second{}, first{};
  first.position = 120;  // pages of 100 and 50 words: page 1, position 19
  first.next = &second;
  second.position = 100;  // the last word of page 0
  TstrXmlOptions o{};
  o.long_names = 1;
  std::vector<std::string> tags = Run(o, {Field("PageMap", Pages({100, 50})), Hits(&first)});
  EXPECT_EQ(tags,
            (std::vector<std::string>{
                "<XML>", "<HEAD>", "</HEAD>", "<BODY UNITS=Words MODE=Passive>", "<HIGHLIGHT>",
                "<LOCATION PAGE=1 POSITION=19 LENGTH=0>", "<LOCATION PAGE=0 POSITION=99 LENGTH=0>",
                "</HIGHLIGHT>", "</BODY>", "</XML>"}));
  // Short names; the active mode.
  o.long_names = 0;
  o.active = 1;
  tags = Run(o, {Field("PageMap", Pages({100, 50})), Hits(&first)});
  ASSERT_GE(tags.size(), 6u);
  EXPECT_EQ(tags[3], "<BODY UNITS=Words MODE=Active>");
  EXPECT_EQ(tags[5], "<LOC PG=1 POS=19>");
}

// A hit beyond the page map's last page is written as its word, never read past the map; an odd
// map's last byte is no page; without a map every hit is its word and occurrence.
TEST_F(XmlTest, HitsBeyondTheMapAndWithout) {
  HlInst far{};
  far.position = 500;
  far.text = const_cast<char*>("alpha");
  far.ordinal = 2;
  TstrXmlOptions o{};
  o.long_names = 1;
  std::vector<std::string> tags = Run(o, {Field("PageMap", Pages({100, 50}, true)), Hits(&far)});
  ASSERT_GE(tags.size(), 6u);
  EXPECT_EQ(tags[5], "<LOCATION CONTENT=alpha INSTANCE=2>");
  tags = Run(o, {Hits(&far)});
  EXPECT_EQ(tags[3], "<BODY UNITS=Words>");
  EXPECT_EQ(tags[5], "<LOCATION CONTENT=alpha INSTANCE=2>");
  // No hits: no HIGHLIGHT element.
  tags = Run(o, {});
  EXPECT_EQ(tags, (std::vector<std::string>{"<XML>", "<HEAD>", "</HEAD>", "<BODY UNITS=Words>",
                                            "</BODY>", "</XML>"}));
}

// Values: quoted only with white space, a double quote as a single one, markup characters as
// entities; the link and title; fields from the source's field tokens and given ones.
TEST_F(XmlTest, ValuesAreQuotedAndEscaped) {
  TstrXmlField fields[3] = {};
  fields[0].name = "Author";
  fields[0].meta = 1;
  fields[1].name = "Note";
  fields[1].value = "a \"b\" <i>&c</i>";
  fields[2].name = "Empty";
  TstrXmlOptions o{};
  o.newline = 1;
  o.link.value = "http://x/y?a=1&b=2";
  o.title.value = "The Title";
  o.fields = fields;
  o.field_count = 3;
  std::vector<std::string> tags = Run(o, {Field("Author", "Smith")});
  EXPECT_EQ(tags, (std::vector<std::string>{
                      "<XML>", "<HEAD>", "<LINK HREF=http://x/y?a=1&amp;b=2 TITLE=\"The Title\">",
                      "<META NAME=Author CONTENT=Smith>",
                      "<FIELD NAME=Note CONTENT=\"a 'b' &lt;i&gt;&amp;c&lt;/i&gt;\">", "</HEAD>",
                      "<BODY UNITS=Words>", "</BODY>", "</XML>"}));
  // The field read for one document is not kept for the next.
  Tstr* x = nullptr;
  o.hit_field = "Hits";
  ASSERT_EQ(TstrXmlNew(gsv, &x, &o), 0);
  TstrLink(x, zyn_test::ListSource(gsv, {Field("Author", "Smith")}));
  for (int pass = 0; pass < 2; ++pass) {
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    ASSERT_EQ(TstrCallInit(x, &args), 0);
    int metas = 0;
    ZynToken* t = nullptr;
    while (TstrCallGet(x, &t) == 0) {
      if (t->type == TOKEN_MARKUP && std::string(t->text).rfind("<META", 0) == 0) ++metas;
      TokenFree(t);
    }
    EXPECT_EQ(metas, 1);
  }
  TstrCallDest(x);
}

// The builder makes the stage in place of the summarizer.
TEST_F(XmlTest, BuilderMakesXmlGen) {
  ASSERT_NE(gsv->hooks.pipe_stage, nullptr);
  TstrXmlOptions o{};
  DocPipeRequest q{};
  q.source = zyn_test::ListSource(gsv, {});
  q.make_xml = 1;
  q.xml_options = &o;
  Tstr* head = nullptr;
  ASSERT_EQ(DocPipeBuild(gsv, &head, &q), 0);
  EXPECT_STREQ(head->name, "XmlGen");
  TstrCallDest(head);
}

}  // namespace
