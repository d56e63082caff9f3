// The "charmap", "strings" and "markup" filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/filter_run.h"

namespace zyn_test {
namespace {

// Feeds small documents through the token filters and compares the tokens that come out, each
// flattened into a tab-separated row with bytes beyond ASCII escaped. Most tests go through the
// fixtures' Run, whose end value is -1 after a whole document and -2 after a failure; helpers here
// split its rows or join their text. Tests that need a special source or a chain of filters link
// the stages themselves. They then initialise the outermost stage, get tokens from it until it
// returns nonzero, free each one and destroy that same stage. Expected text is in code page 850,
// the session's set.
class CharMapTest : public FilterTest {
 protected:
  // The text of the Buffer tokens and the rows of the other tokens.
  struct Out {
    std::string text;
    std::vector<std::string> others;
  };
  // Takes what follows the last tab of a row as its text, so the text must hold no raw tab.
  // Splitting the rows loses the order between the buffers and the other tokens; a test that cares
  // about order must compare the rows themselves.
  Out RunCharMap(const std::vector<std::string>& chunks, TstrInitArgs* args) {
    Out out;
    for (const std::string& row : Run("charmap", chunks, nullptr, args)) {
      if (row.rfind("Buffer\t", 0) == 0)
        out.text += row.substr(row.rfind('\t') + 1);
      else
        out.others.push_back(row);
    }
    return out;
  }
  std::string Fixture(const char* name) {
    return ReadFile(FixturePath(std::string("docpipe/filters/fixtures/") + name));
  }
  // One entry for each option added to an init record: a test that sets two options needs two
  // different entries.
  TstrTuple tuples[3];
};

TEST_F(CharMapTest, ToldConvertsIntoTheSessionSet) {
  TstrInitArgs args = InitArgs();
  TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltCharMapName",
               reinterpret_cast<uintptr_t>("8859"));
  Out out = RunCharMap({Fixture("french.8859")}, &args);
  EXPECT_EQ(out.text, Escape(Fixture("french.850")));
  // The field names the set the document came in, not the one it was converted to.
  EXPECT_EQ(out.others, std::vector<std::string>{"Field\tcharset\t\t8859"});
}

TEST_F(CharMapTest, GuessedFromEachSet) {
  struct Case {
    const char* fixture;
    const char* field;
  };
  for (const Case& c : {Case{"french.8859", "Field\tcharset\t\t8859"},
                        Case{"french.850", "Field\tcharset\t\t850"}}) {
    SCOPED_TRACE(c.fixture);
    TstrInitArgs args = InitArgs();
    TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 1);
    // Cut into small chunks: the guess samples across them and hands every token out in order.
    Out out = RunCharMap(Chunks(Fixture(c.fixture), 100), &args);
    // Both fixtures must end in the same bytes: the 8859 text is converted, while the 850 text is
    // already in the session's set and comes out unchanged, though still with its field.
    EXPECT_EQ(out.text, Escape(Fixture("french.850")));
    EXPECT_EQ(out.others, std::vector<std::string>{c.field});
  }
}

TEST_F(CharMapTest, AGuessedSetWithoutAMapFailsTheDocument) {
  // The guess knows Macintosh text, but the installation has no "mac1" set to convert from.
  int mask = MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_NOTICE));
  TstrInitArgs args = InitArgs();
  TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 1);
  int end = 0;
  auto rows = Run("charmap", Chunks(Fixture("french.mac1"), 100), &end, &args);
  // Put back before the checks, because ASSERT_NE below can leave the test early.
  MsgClassPushMask(gsv, mask);
  // The tokens held back for the guess are not released when the map fails: the document gives no
  // row at all.
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(end, -2);
  const Message* m = recorder.Find(FLT_M_CHARMAP);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("mac1"), std::string::npos);
  EXPECT_TRUE(recorder.Has(CSET_E_MAP_NOT_BUILT));
}

TEST_F(CharMapTest, NoneLeavesTheTextAlone) {
  TstrInitArgs args = InitArgs();
  TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 0);
  Out out = RunCharMap({Fixture("french.8859")}, &args);
  EXPECT_EQ(out.text, Escape(Fixture("french.8859")));
  EXPECT_TRUE(out.others.empty());
}

TEST_F(CharMapTest, ACharsetFieldOfTheDocumentSettlesIt) {
  // A source whose first token is the field "charset" with the value "8859".
  struct FieldFirst {
    // Has to stay the first member: the stage is allocated with the size of FieldFirst but handled
    // as a Tstr*, and the callbacks cast that pointer back.
    Tstr head;
    int next;
    std::string* text;
  };
  static std::string text = "caf\xE9 cr\xE8me";
  static std::string value = "8859";
  // Static because the callbacks below are lambdas without captures, which cannot reach ordinary
  // locals.
  static ZynToken field{}, buffer{};
  // The two kinds use their payloads differently: a field has its name in payload1 and its value
  // as length and pointer in payload3 and payload4, while a buffer has length and pointer in
  // payload1 and payload2, repeated in length and text.
  field.type = TOKEN_FIELD;
  field.payload1 = reinterpret_cast<uintptr_t>("Charset");
  field.payload3 = value.size();
  field.payload4 = reinterpret_cast<uintptr_t>(value.data());
  buffer.type = TOKEN_BUFFER;
  buffer.payload1 = text.size();
  buffer.payload2 = reinterpret_cast<uintptr_t>(text.data());
  buffer.text = text.data();
  buffer.length = static_cast<int32_t>(text.size());
  Tstr* source = nullptr;
  ASSERT_EQ(TstrDefaultNew(gsv, &source, 0, sizeof(FieldFirst), "FieldFirst"), 0);
  source->init = [](Tstr* s, TstrInitArgs*) -> int16_t {
    reinterpret_cast<FieldFirst*>(s)->next = 0;
    return 0;
  };
  source->get = [](Tstr* s, ZynToken** t) -> int16_t {
    // Call 0 gives the field, call 1 the buffer, and later calls a null token with -1, which ends
    // the loop below.
    int n = reinterpret_cast<FieldFirst*>(s)->next++;
    *t = n == 0 ? &field : n == 1 ? &buffer : nullptr;
    return *t != nullptr ? 0 : -1;
  };
  Tstr* filter = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &filter, "charmap", nullptr), 0);
  TstrLink(filter, source);
  TstrInitArgs args = InitArgs();
  TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 1);
  ASSERT_EQ(TstrCallInit(filter, &args), 0);
  std::vector<std::string> rows;
  ZynToken* t = nullptr;
  while (TstrCallGet(filter, &t) == 0) {
    rows.push_back(Row(t));
    TokenFree(t);
  }
  TstrCallDest(filter);
  // The document's own field passes with its capital letter and no second one is added. E9 becomes
  // 82 and E8 becomes 8A, although the text is only ten bytes long.
  EXPECT_EQ(rows, (std::vector<std::string>{"Field\tCharset\t\t8859",
                                            "Buffer\t\t\tcaf\\x82 cr\\x8A"
                                            "me"}));
}

TEST_F(CharMapTest, ATextTooShortToGuessTakesTheDefault) {
  const std::string text = "caf\xE9";
  {
    TstrInitArgs args = InitArgs();
    TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 1);
    TstrTupleAdd(&args, &tuples[1], "Filter", "TstrFltDefaultCharMapName",
                 reinterpret_cast<uintptr_t>("8859"));
    Out out = RunCharMap({text}, &args);
    EXPECT_EQ(out.text, "caf\\x82");
    EXPECT_EQ(out.others, std::vector<std::string>{"Field\tcharset\t\t8859"});
  }
  {
    TstrInitArgs args = InitArgs();
    TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 1);
    // Without a default the same four bytes pass unconverted and no field is reported.
    Out out = RunCharMap({text}, &args);
    EXPECT_EQ(out.text, "caf\\xE9");
    EXPECT_TRUE(out.others.empty());
  }
}

// Well-formed UTF-8 with letters beyond ASCII is read as UTF-8 and converted into the session's
// set, however it is cut into chunks; bytes that are not well-formed UTF-8 (a lone Latin-1
// letter, a stray continuation byte, an overlong form, a surrogate) are left to the guess by
// byte frequencies, which decides nothing for texts this short.
TEST_F(CharMapTest, UtfEightTextIsRecognised) {
  struct Case {
    const char* text;
    const char* converted;  // the text in the session's set, escaped
    bool utf8;              // a "charset" field "utf8" comes out
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x9F"
  // directly before "e" would be read as one longer escape.
  const Case cases[] = {
      {"le caf\xC3\xA9", "le caf\\x82", true},
      {"\xC3\xA9\xC3\xA0\xC3\xBC et Gr\xC3\xBC\xC3\x9F"
       "e",
       "\\x82\\x85\\x81 et Gr\\x81\\xE1e", true},
      {"CR\xC3\x88ME", "CR\\xD4ME", true},
      {"caf\xE9 noir", "caf\\xE9 noir", false},
      {"caf\xA9 noir", "caf\\xA9 noir", false},
      {"caf\xC0\xA9 noir", "caf\\xC0\\xA9 noir", false},
      {"caf\xED\xA0\x80 noir", "caf\\xED\\xA0\\x80 noir", false},
      {"plain ascii", "plain ascii", false},
  };
  for (const Case& c : cases) {
    // A cut of 1 separates the bytes of every multi-byte letter, a cut of 3 splits "CR\xC3\x88ME"
    // between C3 and 88, and 100 leaves each text whole.
    for (size_t cut : {size_t{1}, size_t{3}, size_t{100}}) {
      SCOPED_TRACE(std::string(c.text) + " cut " + std::to_string(cut));
      TstrInitArgs args = InitArgs();
      TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltGuessCharMap", 1);
      Out out = RunCharMap(Chunks(c.text, cut), &args);
      EXPECT_EQ(out.text, c.converted);
      // Plain ASCII is well-formed UTF-8 as well, yet it must come out without a field.
      EXPECT_EQ(out.others, c.utf8 ? std::vector<std::string>{"Field\tcharset\t\tutf8"}
                                   : std::vector<std::string>{});
    }
  }
}

TEST_F(CharMapTest, TheMapIsReusedWhileTheSetStaysTheSame) {
  MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_NOTICE));
  for (int document = 0; document < 2; ++document) {
    // Cleared for each document, so the notice naming both sets has to appear again for the second
    // one.
    recorder.Clear();
    TstrInitArgs args = InitArgs();
    TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltCharMapName",
                 reinterpret_cast<uintptr_t>("8859"));
    EXPECT_EQ(RunCharMap({"\xE9"}, &args).text, "\\x82");
    const Message* m = recorder.Find(FLT_M_CHARMAP);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cls, MCLASS_NOTICE);
    EXPECT_NE(m->text.find("8859"), std::string::npos);
    EXPECT_NE(m->text.find("850"), std::string::npos);
  }
}

TEST_F(CharMapTest, AMapThatCannotBeMadeFailsTheInit) {
  TstrInitArgs args = InitArgs();
  TstrTupleAdd(&args, &tuples[0], "Filter", "TstrFltCharMapName",
               reinterpret_cast<uintptr_t>("nosuchset"));
  int end = 0;
  Run("charmap", {"x"}, &end, &args);
  EXPECT_EQ(end, -2);
}

// ---- strings ----

class StringsTest : public FilterTest {
 protected:
  // Joins the buffers, so results do not depend on how the output was divided. Any other token, or
  // an end other than -1, fails the calling test.
  std::string Text(const std::string& spec, const std::vector<std::string>& chunks) {
    std::string out;
    int end = 0;
    for (const std::string& row : Run(spec, chunks, &end)) {
      EXPECT_EQ(row.rfind("Buffer\t", 0), 0u) << row;
      out += row.substr(row.rfind('\t') + 1);
    }
    EXPECT_EQ(end, -1);
    return out;
  }
};

// The default minimum is 4: "abcd" is dropped and "abcde" kept. With 2, "ab" goes and "abc" stays;
// with 0 even single characters stay. Each kept run is preceded by a newline. The explicit lengths
// count the control bytes too, as in 1+4+1+5+1 = 12.
TEST_F(StringsTest, ARunMustBeLongerThanTheMinimum) {
  EXPECT_EQ(Text("strings", {std::string("\x01"
                                         "abcd\x02"
                                         "abcde\x03",
                                         12)}),
            "\\nabcde");
  EXPECT_EQ(Text("strings -numchars 2", {std::string("\x01"
                                                     "ab\x02"
                                                     "abc\x03",
                                                     8)}),
            "\\nabc");
  EXPECT_EQ(Text("strings -n 0", {std::string("a\x01"
                                              "b",
                                              3)}),
            "\\na\\nb");
}

TEST_F(StringsTest, TheOutputDoesNotDependOnWhereTheInputWasCut) {
  std::string input;
  // Gives runs of 0 to 8 letters, on both sides of the minimum, between control bytes.
  for (int i = 0; i < 40; ++i) input += std::string("\x01\x02") + std::string(i % 9, 'x');
  const std::string whole = Text("strings", {input});
  // The input is 230 bytes long, so the 229 cuts fall inside runs, at their edges and between
  // control bytes.
  for (size_t cut = 1; cut < input.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(Text("strings", {input.substr(0, cut), input.substr(cut)}), whole);
  }
  // A run cut across two chunks of the size the gateways hand out.
  std::string big(1024, '\x01');
  // Bytes 510 to 514 leave "he" in the first chunk and "llo" in the second. Neither piece is long
  // enough alone, so the run is kept only if its start is carried over.
  big.replace(510, 5, "hello");
  EXPECT_EQ(Text("strings", Chunks(big, 512)), "\\nhello");
}

TEST_F(StringsTest, WrongOptionsFailTheCreation) {
  // An unknown option, a stray argument and a negative count are each refused when the filter is
  // created, before any document is read.
  for (const char* spec : {"strings -bogus", "strings extra", "strings -numchars -3"}) {
    Tstr* f = nullptr;
    EXPECT_EQ(TstrFltNew(gsv, &f, spec, nullptr), -2) << spec;
    EXPECT_EQ(f, nullptr);
  }
}

// ---- markup ----

TEST_F(FilterTest, MarkupTurnsMarkupAndPunctuationIntoBuffers) {
  // A zone filter in front makes Markup and Punct tokens; "markup" behind it makes them text.
  Tstr* zone = nullptr;
  Tstr* markup = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &zone, "zone -html -nocharmap", nullptr), 0);
  ASSERT_EQ(TstrFltNew(gsv, &markup, "markup", nullptr), 0);
  ChunkSource source;
  TstrLink(zone, source.Make(gsv, {"<b>x</b> &amp;"}));
  // Tokens are pulled from the back of the chain: markup asks zone, which asks the source.
  TstrLink(markup, zone);
  TstrInitArgs args = InitArgs();
  ASSERT_EQ(TstrCallInit(markup, &args), 0);
  std::vector<std::string> rows;
  ZynToken* t = nullptr;
  while (TstrCallGet(markup, &t) == 0) {
    rows.push_back(Row(t));
    TokenFree(t);
  }
  TstrCallDest(markup);
  // Each tag is a buffer of its own, and the entity stays as it was written instead of becoming
  // "&".
  EXPECT_EQ(rows, (std::vector<std::string>{"Buffer\t\t\t<b>", "Buffer\t\t\tx", "Buffer\t\t\t</b>",
                                            "Buffer\t\t\t ", "Buffer\t\t\t&amp;"}));
}

}  // namespace
}  // namespace zyn_test
