// Texts in memory and in files as token streams: the buffer stream's whole and chunked forms and
// its flags, the character reader over Line, Buffer and other tokens, and texts whose chunk
// boundaries fall inside words and inside multi-byte characters.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/session.h"
#include "support/token_stages.h"

namespace {

using zyn_test::Drain;
using zyn_test::DrainText;
using zyn_test::ScratchDir;
using zyn_test::SessionTest;
using zyn_test::TokenText;
using zyn_test::WordStage;

class TstrTextTest : public SessionTest {
 protected:
  // Every character the reader gives until it stops; the last value is the stop.
  std::vector<int> Chars(Tstr* s) {
    TstrCharReader reader;
    TstrCharGetInit(&reader, &s);
    std::vector<int> out;
    int c;
    do {
      c = TstrCharGetNext(gsv, &reader);
      out.push_back(c);
    } while (c >= 0 && c < TSTR_CHAR_TOKEN);
    TstrCharGetDest(&reader);
    return out;
  }
  std::string Bytes(Tstr* s) {
    std::vector<int> chars = Chars(s);
    EXPECT_EQ(chars.back(), -1);
    std::string out;
    for (size_t i = 0; i + 1 < chars.size(); ++i) out += static_cast<char>(chars[i]);
    return out;
  }
  ScratchDir dir;
};

constexpr size_t kChunk = 16384;  // chunk of a buffer stream, read of a file stream

// A text of lines of words with two-byte and three-byte UTF-8 characters, length bytes long (at
// least 2 * kChunk + 1). A two-byte character straddles the first chunk boundary and a
// three-byte one the second, inside words.
std::string Utf8Text(size_t length) {
  const char* words[] = {"caf\xC3\xA9 ", "na\xC3\xAFve ",
                         "\xE2\x82\xAC"
                         "10 ",
                         "end\n"};
  std::string text;
  auto grow = [&](size_t upto) {
    for (size_t i = 0; text.size() + 8 < upto; ++i) text += words[i % 4];
    text.append(upto - text.size(), 'x');
  };
  grow(kChunk - 1);
  text += "\xC3\xA9";
  grow(2 * kChunk - 2);
  text += "\xE2\x82\xAC";
  grow(length);
  return text;
}

TEST_F(TstrTextTest, BufferStreamsHandOutWholeOrInChunks) {
  char abc[] = "abc";
  std::string big(40000, 'z');
  struct Case {
    char* text;
    int32_t length;
    std::vector<int32_t> sizes;
  } cases[] = {
      {abc, -1, {3}},
      {big.data(), 40000, {16384, 16384, 7232}},
      {big.data(), 16384, {16384}},
      {big.data(), -1, {40000}},  // measured: one token
      {abc, 0, {}},
      {nullptr, -1, {}},
  };
  for (const Case& c : cases) {
    Tstr* s = nullptr;
    ASSERT_EQ(TstrBufNew(gsv, &s, c.text, c.length, 0), 0);
    EXPECT_STREQ(s->name, "Buf");
    std::vector<int32_t> sizes;
    const char* expect = c.text;
    ZynToken* t = nullptr;
    while (TstrCallGet(s, &t) == 0) {
      EXPECT_EQ(t->type, TOKEN_BUFFER);
      EXPECT_EQ(t->text, expect);
      EXPECT_EQ(reinterpret_cast<char*>(t->payload2), expect);
      EXPECT_EQ(static_cast<int32_t>(t->payload1), t->length);
      expect += t->length;
      sizes.push_back(t->length);
      TokenFree(t);
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(TstrCallGet(s, &t), -1);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(TstrCallDest(s), 0);
  }
  Tstr* s = reinterpret_cast<Tstr*>(1);
  EXPECT_EQ(TstrBufNew(gsv, &s, nullptr, 5, 0), -2);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(TstrBufNew(gsv, &s, abc, -7, 0), -2);
}

TEST_F(TstrTextTest, BufferFlagsCopyTakeAndUnscramble) {
  char text[] = "secret words";
  std::string scrambled = text;
  for (char& c : scrambled) c = static_cast<char>(c ^ TSTR_BUF_KEY);
  Tstr* s = nullptr;

  ASSERT_EQ(TstrBufNew(gsv, &s, text, -1, TSTR_BUF_COPY), 0);
  text[0] = 'S';  // the stream has its own copy
  EXPECT_EQ(DrainText(s), "secret words");
  EXPECT_EQ(TstrCallDest(s), 0);

  ASSERT_EQ(TstrBufNew(gsv, &s, scrambled.data(), static_cast<int32_t>(scrambled.size()),
                       TSTR_BUF_SCRAMBLED),
            0);
  EXPECT_EQ(DrainText(s), "secret words");
  EXPECT_NE(scrambled, "secret words");  // unscrambled in the stream's copy only
  EXPECT_EQ(TstrCallDest(s), 0);

  // The stream takes over a block of the session heap and frees it (the leak checker sees it).
  auto* block = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, 20000, HEAP_NO_COLOR));
  memset(block, 'b', 20000);
  ASSERT_EQ(TstrBufNew(gsv, &s, block, 20000, TSTR_BUF_TAKE), 0);
  EXPECT_EQ(DrainText(s), std::string(20000, 'b'));
  EXPECT_EQ(TstrCallDest(s), 0);
}

TEST_F(TstrTextTest, TheCharacterReaderWalksTextTokensAndStopsAtOthers) {
  char ab[] = "ab";
  char empty[] = "";
  char xy[] = "xy";
  ZynToken tokens[5] = {};
  tokens[0].type = TOKEN_LINE;
  tokens[0].text = ab;
  tokens[0].length = 2;
  tokens[1].type = TOKEN_ZONE;
  tokens[2].type = TOKEN_LINE;
  tokens[2].text = empty;
  tokens[3].type = TOKEN_BUFFER;  // an empty buffer is skipped
  tokens[3].payload2 = reinterpret_cast<uintptr_t>(xy);
  tokens[4].type = TOKEN_BUFFER;
  tokens[4].payload1 = 2;
  tokens[4].payload2 = reinterpret_cast<uintptr_t>(xy);
  Tstr* s = nullptr;
  ASSERT_EQ(TstrArrNew(gsv, &s), 0);
  ASSERT_EQ(TstrArrReload(s, tokens, 5, 0), 0);

  TstrCharReader reader;
  TstrCharGetInit(&reader, &s);
  std::vector<int> got;
  for (int i = 0; i < 3; ++i) got.push_back(TstrCharGetNext(gsv, &reader));
  EXPECT_EQ(got, (std::vector<int>{'a', 'b', '\n'}));
  // The Zone waits until the caller takes it.
  EXPECT_EQ(TstrCharGetNext(gsv, &reader), TSTR_CHAR_TOKEN);
  EXPECT_EQ(TstrCharGetNext(gsv, &reader), TSTR_CHAR_TOKEN);
  ASSERT_EQ(reader.pending, &tokens[1]);
  TokenFree(reader.pending);
  reader.pending = nullptr;
  got.clear();
  for (int c; (c = TstrCharGetNext(gsv, &reader)) >= 0;) got.push_back(c);
  EXPECT_EQ(got, (std::vector<int>{'\n', 'x', 'y'}));
  EXPECT_EQ(TstrCharGetNext(gsv, &reader), -1);
  TstrCharGetDest(&reader);
  TstrCharGetDest(nullptr);
  EXPECT_EQ(TstrCallDest(s), 0);
}

TEST_F(TstrTextTest, ChunkBoundariesInsideCharactersLoseNothing) {
  // The lengths put a boundary of the 16384-byte chunks and read buffers inside a two-byte and
  // a three-byte character and inside words.
  for (size_t length : {2 * kChunk + 1, 40000ul}) {
    std::string text = Utf8Text(length);
    Tstr* s = nullptr;
    ASSERT_EQ(TstrBufNew(gsv, &s, text.data(), static_cast<int32_t>(text.size()), 0), 0);
    EXPECT_EQ(Bytes(s), text) << length;
    EXPECT_EQ(TstrCallDest(s), 0);

    std::string path = dir.Write("utf8", text);
    for (int kind : {TSTR_FILE_BUFFERS, TSTR_FILE_LINES}) {
      ASSERT_EQ(TstrFileNew(gsv, &s, path.c_str(), kind, 0, TSTR_FILE_WHOLE), 0);
      std::string bytes = Bytes(s);
      // The end of a last line without line end reads as LF too.
      if (kind == TSTR_FILE_LINES && text.back() != '\n') bytes.pop_back();
      EXPECT_EQ(bytes, text) << length << " " << kind;
      EXPECT_EQ(TstrCallDest(s), 0);
    }
  }
}

TEST_F(TstrTextTest, AWordStageJoinsWordsThatAChunkBoundaryCut) {
  std::string text = Utf8Text(50000);
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back("303 " + w);
  std::string path = dir.Write("words", text);
  Tstr* sources[2] = {};
  ASSERT_EQ(TstrBufNew(gsv, &sources[0], text.data(), static_cast<int32_t>(text.size()), 0), 0);
  ASSERT_EQ(TstrFileNew(gsv, &sources[1], path.c_str(), TSTR_FILE_BUFFERS, 0, TSTR_FILE_WHOLE), 0);
  for (Tstr* source : sources) {
    Tstr* stage = WordStage(gsv);
    ASSERT_NE(stage, nullptr);
    TstrLink(stage, source);
    int status = 0;
    EXPECT_EQ(Drain(stage, &status), words);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(TstrCallDest(stage), 0);
  }
}

}  // namespace
