// Describing and dumping tokens: the summary and the detail line of each type, buffers too
// small for them, texts read by their lengths, and cuts at whole characters of a multi-byte set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/session.h"
#include "support/session_state.h"

namespace {

using zyn_test::SessionTest;

class TokenDescribeTest : public SessionTest {
 protected:
  struct Lines {
    std::string summary, detail;
  };
  Lines Describe(const ZynToken& t, int16_t size = 120) {
    std::vector<char> summary(size, '#'), detail(size, '#');
    EXPECT_EQ(TokenDescribe(gsv, &t, summary.data(), detail.data(), size), 0);
    return {summary.data(), detail.data()};
  }
};

uintptr_t W(const char* text) {
  return reinterpret_cast<uintptr_t>(text);
}

TEST_F(TokenDescribeTest, SummariesAndDetailsByType) {
  static char bytes[] =
      "\x01\xAB"
      "z";
  static char word[] = "whale";
  auto token = [](uint16_t type, uintptr_t p1, uintptr_t p2, uintptr_t p3, uintptr_t p4) {
    ZynToken t{};
    t.type = type;
    t.payload1 = p1;
    t.payload2 = p2;
    t.payload3 = p3;
    t.payload4 = p4;
    return t;
  };
  ZynToken buffer = token(TOKEN_BUFFER, 3, W(bytes), 0, 0);
  buffer.text = bytes;
  buffer.length = 3;
  buffer.flags = 4;
  ZynToken word_token = token(TOKEN_WORD, W(word), 0x2a, 0, 0);
  word_token.text = word;
  word_token.length = 5;
  struct Case {
    ZynToken token;
    std::string summary, detail;
  } cases[] = {
      {buffer,
       "ZynToken_Buffer      (   3,4) ~\x01\xAB"
       "z~",
       "3: 0x01AB7A"},
      {word_token, "ZynToken_Word        (   5,0) ~whale~", "whale [Q:0x2a]"},
      {token(TOKEN_WORD, W("w"), 0, 0x10, 0), "ZynToken_Word        (   0,0) ~~", "w [L:0x10]"},
      {token(TOKEN_FIELD, W("title"), 0, 4, W("Moby Dick")), "ZynToken_Field       (   0,0) ~~",
       "title == " + std::string(16, ' ') + "Moby"},
      {token(TOKEN_ATTR, W("size"), 255, 0, 0), "ZynToken_Attr        (   0,0) ~~",
       "size ==    {255, 0x000000FF}"},
      {token(TOKEN_ZONE, W("body"), 0x10001, 0, 0), "ZynToken_Zone        (   0,0) ~~", "body(1)"},
      {token(TOKEN_WORDINFO, W("sd"), 0x20001, 3, 0), "ZynToken_WordInfo    (   0,0) ~~",
       "ST:1 SF:2 POS:3 SD:sd"},
      {token(TOKEN_NOUNPHRASE, 0, 7, 0, 0), "ZynToken_NounPhrase  (   0,0) ~~", " 7"},
      {token(TOKEN_HIGHLIGHT, W("harpoon"), 4, 2, 0), "ZynToken_Highlight   (   0,0) ~~",
       "(4) *harp* [M:2]"},
      {token(TOKEN_HLHND, 0xbeef, 0, 0, 0), "ZynToken_HlHnd       (   0,0) ~~", "Handle: BEEF"},
      {token(TOKEN_HLHND, 0xbeef, 0x101, 0, 0), "ZynToken_HlHnd       (   0,0) ~~", "DoneForNow"},
      {token(TOKEN_EOF, 0, 0, 0, 0), "ZynToken_Eof         (   0,0) ~~", ""},
      {token(TOKEN_POSITION, 0, 0, 0, 0), "ZynToken_Position(Obs)(   0,0) ~~", ""},
      {token(TOKEN_TEXTS4, W("a"), 0, 0, 0), "**Unknown Type: 295", ""},
  };
  for (const Case& c : cases) {
    Lines got = Describe(c.token);
    EXPECT_EQ(got.summary, c.summary);
    EXPECT_EQ(got.detail, c.detail) << c.summary;
  }
}

TEST_F(TokenDescribeTest, SmallBuffersAndLongTexts) {
  // No more hexadecimal pairs than fit: room 40 for 100 bytes shows 11 of them.
  std::string hundred(100, '\x5A');
  ZynToken buffer{};
  buffer.type = TOKEN_BUFFER;
  buffer.payload1 = 100;
  buffer.payload2 = W(hundred.data());
  std::string pairs;
  for (int i = 0; i < 11; ++i) pairs += "5A";
  EXPECT_EQ(Describe(buffer, 42).detail, "100: 0x" + pairs);

  // A size of 10 or less writes the summary only, cut to the room.
  std::vector<char> summary(10), detail(10, '#');
  ZynToken word{};
  word.type = TOKEN_WORD;
  EXPECT_EQ(TokenDescribe(gsv, &word, summary.data(), detail.data(), 10), 0);
  EXPECT_STREQ(summary.data(), "ZynToken_");
  EXPECT_EQ(detail[0], '#');
  EXPECT_EQ(TokenDescribe(gsv, &word, summary.data(), nullptr, 10), 0);
  EXPECT_EQ(TokenDescribe(gsv, nullptr, summary.data(), nullptr, 10), -2);

  // A text is read by its length (a chunk of a longer block, no NUL after it), and a long one
  // is cut to the buffer.
  auto* block = static_cast<char*>(HEAP_alloc(gsv, nullptr, 5000, HEAP_NO_COLOR));
  memset(block, 'k', 5000);
  ZynToken chunk{};
  chunk.type = TOKEN_BUFFER;
  chunk.text = block;
  chunk.length = 5000;
  chunk.payload1 = 5000;
  chunk.payload2 = W(block);
  Lines got = Describe(chunk, 80);
  EXPECT_EQ(got.summary, "ZynToken_Buffer      (5000,0) ~" + std::string(48, 'k'));
  chunk.length = 3;
  EXPECT_EQ(Describe(chunk, 80).summary, "ZynToken_Buffer      (   3,0) ~kkk~");
  HEAP_free(gsv, nullptr, block);
}

TEST_F(TokenDescribeTest, ACutTextEndsAtAWholeCharacter) {
  // A multi-byte set with the printable ASCII codes and the two-byte code 0xC3A9.
  KduCharSet* cs = nullptr;
  ASSERT_EQ(CSetMakeBuiltInCharSet(gsv, "850", &cs, nullptr), 0);
  std::vector<uint32_t> codes;
  for (uint32_t c = 0x20; c <= 0x7E; ++c) codes.push_back(c);
  codes.push_back(0xC3A9);
  ASSERT_EQ(
      CSetNewNextCharMap(cs, codes.data(), static_cast<uint32_t>(codes.size()), &cs->next_map), 0);
  cs->kind = CSET_KIND_MULTIBYTE;
  cs->max_char_len = 2;
  KduCharSet* saved = zyn_test::CurrentCharset(gsv);
  zyn_test::CurrentCharset(gsv) = cs;

  std::string text;
  for (int i = 0; i < 40; ++i) text += "\xC3\xA9";
  ZynToken line{};
  line.type = TOKEN_LINE;
  line.text = text.data();
  line.length = static_cast<int32_t>(text.size());
  // "ZynToken_Line        (  80,0) ~" is 31 bytes; 48 bytes of room leave 16, 8 whole
  // characters; with 49 the 17th byte would begin a character and is dropped.
  for (int16_t size : {48, 49}) {
    std::string summary = Describe(line, size).summary;
    EXPECT_EQ(summary, "ZynToken_Line        (  80,0) ~" + text.substr(0, 16)) << size;
  }
  ZynToken highlight{};
  highlight.type = TOKEN_HIGHLIGHT;
  highlight.payload1 = W(text.data());
  highlight.payload2 = 80;
  EXPECT_EQ(Describe(highlight, 20).detail, "(80) *" + text.substr(0, 10));  // room 18

  zyn_test::CurrentCharset(gsv) = saved;
  HEAP_destroy(gsv, cs->heap);  // an unregistered set
}

TEST_F(TokenDescribeTest, DumpsAreDebugMessages) {
  MsgClassPushMask(gsv, 0xFFFF);
  char word[] = "ishmael";
  ZynToken t{};
  t.type = TOKEN_WORD;
  t.text = word;
  t.length = 7;
  t.payload1 = W(word);
  recorder.Clear();
  EXPECT_EQ(TokenDump(gsv, &t, 1), 0);
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0].cls, MCLASS_DEBUG);
  EXPECT_EQ(recorder.messages[0].code, MSG_S_VERBATIM);
  EXPECT_EQ(recorder.messages[0].text, "ZynToken_Word        (   7,0) ~ishmael~");
  EXPECT_EQ(recorder.messages[1].code, MSG_S_FORMAT);
  EXPECT_EQ(recorder.messages[1].text, "\tishmael");
  recorder.Clear();
  EXPECT_EQ(TokenDump(gsv, &t, 0), 0);
  EXPECT_EQ(recorder.messages.size(), 1u);
}

}  // namespace
