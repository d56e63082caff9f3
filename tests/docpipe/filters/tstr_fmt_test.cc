// The formatter: text repacked into bounded Buffer tokens with their document offsets, lines,
// markup, fields and positions, hits from flags and from the highlight handshake (also past
// 16 MB and for long words), count-only output, conversion, and failures that are no end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/docpipe_session.h"

namespace {

using zyn_test::Bare;
using zyn_test::DocPipeTest;
using zyn_test::ListSource;
using zyn_test::TestToken;
using zyn_test::Tok;

struct Out {
  uint16_t type;
  std::string text;
  uintptr_t offset;  // payload3
};

class FmtTest : public DocPipeTest {
 protected:
  // Runs one document of tokens through a formatter with these settings.
  std::vector<Out> Run(std::vector<TestToken> tokens, uint16_t flags = 0, int32_t max = 0,
                       int* status = nullptr, CSetCharMap* binding = nullptr) {
    Tstr* fmt = nullptr;
    EXPECT_EQ(TstrFmtNew(gsv, &fmt, nullptr, binding, max, nullptr, flags), 0);
    TstrLink(fmt, ListSource(gsv, std::move(tokens), fail_at));
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    EXPECT_EQ(TstrCallInit(fmt, &args), 0);
    std::vector<Out> out;
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(fmt, &t)) == 0) {
      EXPECT_EQ(t->flags & TOKEN_FLAG_COPY, TOKEN_FLAG_COPY);
      out.push_back(
          {t->type, std::string(t->text != nullptr ? t->text : "", t->length), t->payload3});
      TokenFree(t);
    }
    if (status != nullptr) *status = r;
    EXPECT_EQ(TstrCallDest(fmt), 0);
    return out;
  }
  static std::string Types(const std::vector<Out>& out) {
    std::string s;
    for (const Out& o : out) s += (s.empty() ? "" : " ") + std::to_string(o.type);
    return s;
  }
  static std::string Texts(const std::vector<Out>& out) {
    std::string s;
    for (const Out& o : out) s += "[" + o.text + "]";
    return s;
  }
  int fail_at = -1;
};

// The handles the formatter gives a highlight callback.
std::vector<uintptr_t> g_handles;
int Record(uintptr_t argument, uintptr_t handle) {
  EXPECT_EQ(argument, 77u);
  g_handles.push_back(handle);
  return 0;
}

TestToken HlFnc() {
  return Bare(TOKEN_HLFNC, reinterpret_cast<uintptr_t>(&Record), 77);
}

TEST_F(FmtTest, TextTokensInOrder) {
  struct Case {
    const char* name;
    std::vector<TestToken> in;
    uint16_t flags;
    std::string texts;
    std::string types;
  };
  const std::string big(5000, 'x');
  const Case cases[] = {
      {"a Line is followed by a line feed",
       {Tok(TOKEN_LINE, "abc"), Tok(TOKEN_LINE, "de")},
       0,
       "[abc\nde\n]",
       "258"},
      {"markup stays without flag 1",
       {Tok(TOKEN_WORD, "a"), Tok(TOKEN_MARKUP, "<b>")},
       0,
       "[a<b>]",
       "258"},
      {"markup goes with flag 1",
       {Tok(TOKEN_WORD, "a"), Tok(TOKEN_MARKUP, "<b>")},
       TSTR_FMT_DROP_MARKUP,
       "[a]",
       "258"},
      {"a token of the maximum or more goes out alone, unsplit, with its kind",
       {Tok(TOKEN_WORD, "ab"), Tok(TOKEN_WORD, big), Tok(TOKEN_WORD, "c")},
       0,
       "[ab][" + big + "][c]",
       "258 303 258"},
      {"fields pass with flag 4, ahead of buffered text",
       {Tok(TOKEN_WORD, "a"), Bare(TOKEN_FIELD), Tok(TOKEN_WORD, "b")},
       TSTR_FMT_PASS_FIELDS,
       "[][ab]",
       "340 258"},
      {"fields are dropped without it", {Tok(TOKEN_WORD, "a"), Bare(TOKEN_FIELD)}, 0, "[a]", "258"},
      {"a hit goes out as a Highlight after the text before it",
       {Tok(TOKEN_WORD, "one "), Tok(TOKEN_WORD, "two", TOKEN_FLAG_HIT), Tok(TOKEN_WORD, " x")},
       0,
       "[one ][two][ x]",
       "258 313 258"},
      {"count-only sends the hits alone",
       {Tok(TOKEN_WORD, "one "), Tok(TOKEN_WORD, "two", TOKEN_FLAG_HIT), Tok(TOKEN_LINE, "x")},
       TSTR_FMT_COUNT_ONLY,
       "[two]",
       "313"},
      {"an empty document gives nothing", {}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    std::vector<Out> out = Run(c.in, c.flags, 0, &status);
    EXPECT_EQ(Texts(out), c.texts);
    EXPECT_EQ(Types(out), c.types);
    EXPECT_EQ(status, -1);
  }
}

TEST_F(FmtTest, ChunksKeepDocumentOffsets) {
  std::vector<TestToken> in;
  std::string all;
  for (int i = 0; i < 1500; ++i) {
    std::string w = "w" + std::to_string(i) + " ";
    all += w;
    in.push_back(Tok(TOKEN_WORD, w, i == 1200 ? TOKEN_FLAG_HIT : 0));
  }
  std::vector<Out> out = Run(in);
  std::string joined;
  size_t highlights = 0;
  for (const Out& o : out) {
    EXPECT_LE(o.text.size(), 4095u);
    EXPECT_EQ(o.offset, joined.size()) << "each token carries its document offset";
    joined += o.text;
    if (o.type == TOKEN_HIGHLIGHT) {
      ++highlights;
      EXPECT_EQ(o.text, "w1200 ");
    }
  }
  EXPECT_EQ(joined, all);
  EXPECT_EQ(highlights, 1u);
  // A smaller maximum, and its limit read live at each Get.
  for (const Out& o : Run(in, 0, 100)) EXPECT_LE(o.text.size(), 100u);
}

TEST_F(FmtTest, APositionBecomesWhiteSpace) {
  // After "ab" (line 1, column 2): row 2 from 0 is line 3, column 4, plus 1 newline and 2
  // spaces; then a position on the same line only moves right.
  std::vector<TestToken> in = {
      Tok(TOKEN_WORD, "ab"), Bare(TOKEN_POSITION, 2 | (4u << 16), 1 | (2u << 16)),
      Tok(TOKEN_WORD, "c"), Bare(TOKEN_POSITION, 3 | (8u << 16), 0), Tok(TOKEN_WORD, "d")};
  EXPECT_EQ(Texts(Run(in)), "[ab\n\n\n      c d]");
}

TEST_F(FmtTest, HandlesCutTheTextAtTheHits) {
  g_handles.clear();
  // The callback learns each candidate's handle; closing handles flush with the hits in place,
  // two equal handles give one Highlight, handles arrive out of order.
  std::vector<TestToken> in = {HlFnc(), Tok(TOKEN_WORD, "alpha ", TOKEN_FLAG_HANDLE),
                               Tok(TOKEN_WORD, "beta ", TOKEN_FLAG_HANDLE),
                               Tok(TOKEN_WORD, "gamma ")};
  // The handles are known only once the words passed: the test feeds them back through a
  // second source run below.
  std::vector<Out> first = Run(in);
  ASSERT_EQ(g_handles.size(), 2u);
  EXPECT_EQ(TSTR_FMT_HANDLE_OFFSET(g_handles[0]), 0u);
  EXPECT_EQ(TSTR_FMT_HANDLE_LENGTH(g_handles[0]), 6u);
  EXPECT_EQ(TSTR_FMT_HANDLE_OFFSET(g_handles[1]), 6u);
  EXPECT_EQ(Texts(first), "[alpha beta gamma ]") << "without hits the text goes out whole";

  uintptr_t a = g_handles[0], b = g_handles[1];
  g_handles.clear();
  in.push_back(Bare(TOKEN_HLHND, b));
  in.push_back(Bare(TOKEN_HLHND, a));
  in.push_back(Bare(TOKEN_HLHND, b));
  in.push_back(Bare(TOKEN_HLHND, 0, 1));
  in.push_back(Tok(TOKEN_WORD, "delta"));
  std::vector<Out> out = Run(in);
  // A tail shorter than the maximum waits for the next flush: the end of the document here.
  EXPECT_EQ(Texts(out), "[alpha ][beta ][gamma delta]");
  EXPECT_EQ(Types(out), "313 313 258");
  EXPECT_EQ(out[1].offset, 6u);
  EXPECT_EQ(out[2].offset, 11u);
}

TEST_F(FmtTest, HandlesPastSixteenMegabytesAndLongWords) {
  g_handles.clear();
  const std::string mb(1 << 20, 'm');
  std::vector<TestToken> in = {HlFnc()};
  for (int i = 0; i < 17; ++i) in.push_back(Tok(TOKEN_BUFFER, mb));
  const std::string long_word(300, 'L');
  in.push_back(Tok(TOKEN_WORD, "target", TOKEN_FLAG_HANDLE));
  in.push_back(Tok(TOKEN_WORD, long_word, TOKEN_FLAG_HANDLE));
  // Count-only keeps the test light: only the hits go out, at their offsets.
  Run(in, TSTR_FMT_COUNT_ONLY);
  ASSERT_EQ(g_handles.size(), 2u);
  const uintptr_t at = 17u << 20;
  EXPECT_EQ(TSTR_FMT_HANDLE_OFFSET(g_handles[0]), at);
  EXPECT_EQ(TSTR_FMT_HANDLE_LENGTH(g_handles[0]), 6u);
  EXPECT_EQ(TSTR_FMT_HANDLE_OFFSET(g_handles[1]), at + 6) << "a long word's length stays out";
  EXPECT_EQ(TSTR_FMT_HANDLE_LENGTH(g_handles[1]), 255u);
  std::vector<uintptr_t> handles = g_handles;
  for (uintptr_t h : handles) in.push_back(Bare(TOKEN_HLHND, h));
  in.push_back(Bare(TOKEN_HLHND, 0, 1));
  std::vector<Out> out = Run(in, TSTR_FMT_COUNT_ONLY);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].text, "target");
  EXPECT_EQ(out[0].offset, at);
  EXPECT_EQ(out[1].text, long_word.substr(0, 255));
  EXPECT_EQ(out[1].offset, at + 6);
}

TEST_F(FmtTest, OutputInTheReadersCharacterSet) {
  CSetCharMap* map = nullptr;
  ASSERT_EQ(CSetNewCharMap(gsv, "850", "8859", &map), 0);
  std::vector<Out> out =
      Run({Tok(TOKEN_WORD, "caf\x82 "), Tok(TOKEN_WORD, "\x82t\x82")}, 0, 0, nullptr, map);
  EXPECT_EQ(Texts(out), "[caf\xe9 \xe9t\xe9]");
  CSetFreeCharMap(gsv, map);
}

TEST_F(FmtTest, ASourceFailureIsAFailure) {
  fail_at = 2;
  int status = 0;
  Run({Tok(TOKEN_WORD, "a"), Tok(TOKEN_WORD, "b"), Tok(TOKEN_WORD, "c")}, 0, 0, &status);
  EXPECT_EQ(status, -2);
}

TEST_F(FmtTest, NilEndsAtOnce) {
  Tstr* nil = nullptr;
  ASSERT_EQ(TstrNilNew(gsv, &nil), 0);
  ZynToken* t = reinterpret_cast<ZynToken*>(1);
  EXPECT_EQ(TstrCallGet(nil, &t), -1);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(TstrCallDest(nil), 0);
}

}  // namespace
