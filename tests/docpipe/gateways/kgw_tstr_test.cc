// The "Kgw" token stream over gateway chunks of application records (version 300) and of tokens
// (version 577), a chunk of 70,000 tokens, refused element sizes; token conversion as a table
// over every kind; and the "WrapLex" stage over a test lexer.
#include <string.h>

#include <string>
#include <vector>

#include <zyn/lexstage.h>
#include "support/kgw_session.h"

namespace {

using zyn_test::KgwTest;

// What the chunk gateway hands out: chunks, each read once, then the end.
struct Chunks {
  // ChunkStreamRead hands out pointers into this vector, so it must not change while a stream
  // still reads from it. The elements that the chunks point at belong to the test.
  std::vector<KgwChunk> chunks;
  size_t next = 0;
  int frees = 0;
};
// The callbacks ignore their first two arguments and share this object instead. Two streams open
// at once would therefore share one read position.
Chunks g_chunks;

// Rewinds to the first chunk, so the tests fill g_chunks before they open a stream.
int ChunkStreamNew(void*, uintptr_t, KgwStream* stream, KgwStreamArgs*) {
  g_chunks.next = 0;
  stream->handle = 1;
  return 0;
}
int ChunkStreamRead(void*, uintptr_t, KgwChunk** chunk) {
  // A chunk with a count of 0 and no elements marks the end. It is static because the caller reads
  // it after this function has returned, and further reads give it again.
  static KgwChunk end = {sizeof(KgwChunk), KGW_VERSION, 0, 0, 0, nullptr};
  *chunk = g_chunks.next < g_chunks.chunks.size() ? &g_chunks.chunks[g_chunks.next++] : &end;
  return 0;
}
int ChunkStreamFree(void*, uintptr_t) {
  ++g_chunks.frees;
  return 0;
}

class TstrTest : public KgwTest {
 protected:
  // The gateway must be defined before Session can find it by the name "chunks". Clearing g_chunks
  // last lets each test start with no chunks and a count of 0 frees.
  void SetUp() override {
    KgwTest::SetUp();
    ZynDefineGatewayArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.name = "chunks";
    r.stream_new = ChunkStreamNew;
    r.stream_read = ChunkStreamRead;
    r.stream_free = ChunkStreamFree;
    ASSERT_EQ(KgwGatewayDefine(gsv, &r), 0);
    session = Session(nullptr, "chunks");
    ASSERT_NE(session, nullptr);
    table = Table(session);
    ASSERT_NE(table, nullptr);
    g_chunks = Chunks{};
  }
  // Uses EXPECT because an ASSERT cannot stand in a function that returns a value; the caller gets
  // a null stream if the open fails.
  Tstr* Open() {
    KgwStreamArgs args = {};
    args.size = sizeof args;
    args.version = KGW_VERSION;
    args.key = "k";
    Tstr* s = nullptr;
    EXPECT_EQ(KgwTstrNew(gsv, &s, table, &args), 0);
    return s;
  }
  KgwSession* session = nullptr;
  KgwTable* table = nullptr;
};

TEST_F(TstrTest, ApplicationRecordsOfAnOldChunkBecomeTokens) {
  char text[] = "hello";
  char field[] = "F";
  // A Word record carries its text in the first field after the kind. A Field record has its name
  // there and its value in the last field; its length field is 0 here, so the length has to come
  // from the terminating NUL.
  KgwAppToken records[] = {
      {TOKEN_WORD, reinterpret_cast<uintptr_t>(text), 0, 0, 0},
      {TOKEN_FIELD, reinterpret_cast<uintptr_t>(field), 0, 0, reinterpret_cast<uintptr_t>(text)},
      {TOKEN_EOF, 0, 0, 0, 0},
  };
  // A version below 512 holds records whatever element size it states.
  g_chunks.chunks = {{sizeof(KgwChunk), 300, 40, 0, 3, records}};
  Tstr* s = Open();
  ASSERT_NE(s, nullptr);
  ZynToken* t = nullptr;
  ASSERT_EQ(TstrCallGet(s, &t), 0);
  EXPECT_EQ(t->type, TOKEN_WORD);
  EXPECT_EQ(std::string(t->text, static_cast<size_t>(t->length)), "hello");
  EXPECT_NE(t->text, text);  // the record does not outlive the call: the token owns a copy
  TokenFree(t);
  ASSERT_EQ(TstrCallGet(s, &t), 0);
  EXPECT_EQ(t->type, TOKEN_FIELD);
  EXPECT_STREQ(reinterpret_cast<char*>(t->payload1), "F");
  // The length of "hello", found by measuring the value, since the record states 0.
  EXPECT_EQ(t->payload3, 5u);
  TokenFree(t);
  EXPECT_EQ(TstrCallGet(s, &t), -1);  // the Eof record ends the document
  TstrCallDest(s);
  // Destroying the token stream closes the gateway's stream exactly once, also after the end has
  // been reached.
  EXPECT_EQ(g_chunks.frees, 1);
}

TEST_F(TstrTest, TokensOfAChunkOf70000AreAllHandedOut) {
  // More than 16 bits can count: cut to 16 bits, 70000 would become 70000 - 65536 = 4464.
  const uint32_t n = 70000;
  std::vector<ZynToken> tokens(n);
  // Both vectors get their full size at once. The tokens point into these strings, and growing the
  // vector could move short strings together with their characters.
  std::vector<std::string> texts(n);
  for (uint32_t i = 0; i < n; ++i) {
    texts[i] = std::to_string(i) + " ";
    tokens[i] = ZynToken{};
    tokens[i].type = TOKEN_BUFFER;
    tokens[i].text = texts[i].data();
    tokens[i].length = static_cast<int32_t>(texts[i].size());
    // A Buffer token states its bytes twice: as text and length, and as size and address in
    // payload1 and payload2.
    tokens[i].payload1 = texts[i].size();
    tokens[i].payload2 = reinterpret_cast<uintptr_t>(texts[i].data());
  }
  // An element size of 0 is accepted at this version as well as the exact sizeof(ZynToken). The
  // second chunk hands out the first token again, which makes 70000 + 1 tokens and needs the
  // gateway's memory to be intact after the first chunk was drained.
  g_chunks.chunks = {{sizeof(KgwChunk), KGW_VERSION, 0, 0, n, tokens.data()},
                     {sizeof(KgwChunk), KGW_VERSION, sizeof(ZynToken), 0, 1, tokens.data()}};
  Tstr* s = Open();
  ASSERT_NE(s, nullptr);
  int count = 0;
  std::string all = Drain(s, &count);
  TstrCallDest(s);
  EXPECT_EQ(count, 70001);  // the index never wraps at 65536
  std::string expected;
  for (const auto& t : texts) expected += t;
  expected += texts[0];
  EXPECT_EQ(all, expected);
}

TEST_F(TstrTest, BadChunksAreRefused) {
  ZynToken token{};
  token.type = TOKEN_WORD;
  const struct {
    uint16_t version;
    uint16_t element_size;
    int expected;
  } cases[] = {{0, 0, -10}, {KGW_VERSION, 20, -10}, {KGW_VERSION, 8, -10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element_size);
    g_chunks.chunks = {{sizeof(KgwChunk), c.version, c.element_size, 0, 1, &token}};
    // The bad chunk does not stop the open; the error arrives with the first TstrCallGet.
    Tstr* s = Open();
    ASSERT_NE(s, nullptr);
    ZynToken* t = nullptr;
    EXPECT_EQ(TstrCallGet(s, &t), c.expected);
    EXPECT_EQ(t, nullptr);
    TstrCallDest(s);
  }
  // An empty document ends at the first read.
  g_chunks.chunks.clear();
  Tstr* s = Open();
  ZynToken* t = nullptr;
  EXPECT_EQ(TstrCallGet(s, &t), -1);
  TstrInitArgs init{};
  // This stream takes its arguments at creation, through KgwTstrNew, and answers a later init with
  // -2.
  EXPECT_EQ(TstrCallInit(s, &init), -2);
  TstrCallDest(s);
}

// ---- Token conversion. ----

class CnvTest : public zyn_test::SessionTest {};

TEST_F(CnvTest, EveryKindConvertsWithAndWithoutCopies) {
  char text[] = "word";
  char name[] = "Name";
  // The third byte is zero, so a conversion that measured these bytes as a text would stop at 2
  // instead of 10.
  char bytes[10] = {1, 2, 0, 4, 5, 6, 7, 8, 9, 10};
  auto W = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  // The kind is passed to TokCnv apart from the record, and it decides the result: -1 gives a
  // token of type 0xffff, while -7 comes back as the error -7, both with a record of kind 0. A
  // null text means that the token's text is not compared.
  const struct {
    int32_t kind;
    KgwAppToken record;
    int result;
    uint16_t type;
    int32_t length;
    const char* text;
  } cases[] = {
      {257, {257, W(text)}, 0, 257, 4, "word"},
      {301, {301, W(text)}, 0, 301, 4, "word"},
      {302, {302, W(text)}, 0, 302, 4, "word"},
      {304, {304, W(text)}, 0, 304, 4, "word"},
      {305, {305, W(text)}, 0, 305, 4, "word"},
      {306, {306, W(text)}, 0, 306, 4, "word"},
      {307, {307, W(text)}, 0, 307, 4, "word"},
      {309, {309, W(text)}, 0, 309, 4, "word"},
      {258, {258, 10, W(bytes)}, 0, 258, 10, nullptr},
      {298, {298}, 0, 298, 0, nullptr},
      {299, {299}, 0, 299, 0, nullptr},
      {300, {300}, 0, 300, 0, nullptr},
      {303, {303, W(text)}, 0, 303, 4, "word"},
      {308, {308, W(text), 7, 99, 0x0101}, 0, 303, 4, "word"},
      {308, {308, W(text), 7, 99, 0x0100}, 0, 303, 4, "word"},
      {308, {308, W(text), 7, 99, 0}, 0, 303, 4, "word"},
      {310, {310, 3, W(bytes), 5}, 0, 310, 3, nullptr},
      {340, {340, W(name), 0, 0, W(text)}, 0, 340, 0, nullptr},
      {340, {340, W(name), 0, 10, W(bytes)}, 0, 340, 0, nullptr},
      {341, {341, W(name), 1}, 0, 341, 0, nullptr},
      {256, {256}, 0, 256, 0, nullptr},
      {-1, {0}, 0, 0xffff, 0, nullptr},
      {0xffff, {0xffff}, 0, 0xffff, 0, nullptr},
      {65, {65}, -2, 0, 0, nullptr},
      {312, {312}, -2, 0, 0, nullptr},
      {313, {313}, -2, 0, 0, nullptr},
      {320, {320}, -2, 0, 0, nullptr},
      {342, {342}, -2, 0, 0, nullptr},
      {-7, {0}, -7, 0, 0, nullptr},
  };
  // The whole table runs twice: with copy 0 the token may point into the record's memory, with
  // copy 1 it must own what it points at.
  for (int copy = 0; copy <= 1; ++copy) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.kind) + " copy " + std::to_string(copy));
      ZynToken t{};
      int r = TokCnv(gsv, c.kind, &t, &c.record, nullptr, 1, copy);
      ASSERT_EQ(r, c.result);
      if (r < 0) continue;
      EXPECT_EQ(t.type, c.type);
      EXPECT_EQ(t.length, c.length);
      if (c.text != nullptr) {
        EXPECT_EQ(std::string(t.text, static_cast<size_t>(t.length)), c.text);
      }
      // With copies nothing points at the record's memory.
      const uintptr_t words[] = {W(t.text), t.payload1, t.payload2, t.payload4};
      if (c.type == TOKEN_WORD) {
        // The text and payload1 of a Word are one address, so the cleanup below frees it once,
        // through text.
        EXPECT_EQ(t.payload1, W(t.text));
      }
      for (uintptr_t w : words) {
        if (w == W(text) || w == W(bytes) || w == W(name)) {
          EXPECT_EQ(copy, 0);
        }
      }
      // A word with extras: the qualifier and the location, the alternate form in the spare
      // byte (as the lexer stages mark it), not counted as flag 0x80.
      if (c.kind == 308) {
        EXPECT_EQ(t.payload2, 7u);
        EXPECT_EQ(t.payload3, 99u);
        EXPECT_EQ(t.payload4, 0u);
        // The two bytes of f3 are separate marks: 0x0101 gives the alternate form and flag 0x80,
        // 0x0100 gives the alternate form alone, and 0 gives neither.
        EXPECT_EQ(t.spare_byte, (c.record.f3 & 0xFF00) != 0 ? TSTR_WORD_ALTERNATE : 0);
        EXPECT_EQ(t.flags & 0x80, (c.record.f3 & 0xFF) != 0 ? 0x80 : 0);
      }
      if (c.kind == 303) {
        EXPECT_EQ(t.spare_byte, 0);
      }
      if (c.kind == 258) {
        EXPECT_EQ(t.payload1, 10u);
        EXPECT_EQ(memcmp(reinterpret_cast<char*>(t.payload2), bytes, 10), 0);
      }
      if (c.kind == 340) {
        EXPECT_STREQ(reinterpret_cast<char*>(t.payload1), "Name");
        // A stated length is taken as it is, zero bytes included, so the second Field row gives
        // 10. With a length of 0 the value is measured as a text, and "word" gives 4.
        EXPECT_EQ(t.payload3, c.record.f2 != 0 ? 10u : 4u);
      }
      if (c.kind == 341) {
        EXPECT_EQ(t.payload2, 1u);
      }
      if (copy) {
        // The "Kgw" stream's free releases copies; here they go by hand.
        if (t.text != nullptr) HEAP_free_huge(gsv, nullptr, t.text);
        // A token of kind 340 owns two more blocks, its name and its value. One of kind 341 owns
        // the name alone, since its payload2 is a number.
        if (c.kind == 340 || c.kind == 341)
          HEAP_free_huge(gsv, nullptr, reinterpret_cast<void*>(t.payload1));
        if (c.kind == 340) HEAP_free_huge(gsv, nullptr, reinterpret_cast<void*>(t.payload4));
      }
    }
  }
}

TEST_F(CnvTest, TheApplicationInitRecordTakesItsWords) {
  TstrInitArgs init{};
  init.session = gsv;
  init.field_source = reinterpret_cast<void*>(5);
  init.document_entry = reinterpret_cast<void*>(6);
  init.lexer_option = 10;
  // Each word gets its own number, so a swap shows: word 3 must arrive as 23, word 4 as 24 and
  // word 2 as 22.
  for (int i = 0; i < 5; ++i) init.lexer_words[i] = static_cast<uintptr_t>(20 + i);
  // Neither this value nor the style folder appears among the eight expected words.
  init.pass_through = 30;
  init.style_dir = "style";
  uintptr_t out[KGW_APP_INIT_WORDS];
  TokCnvInitArgs(&init, out);
  // The session, the document list, the document, then the words handed on unread in their
  // order: the lexer option, lexer words 3, 4 and 2; then whether the purpose is 0.
  const uintptr_t expected[] = {reinterpret_cast<uintptr_t>(gsv), 5, 6, 10, 23, 24, 22, 1};
  for (int i = 0; i < KGW_APP_INIT_WORDS; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  init.purpose = 4;
  TokCnvInitArgs(&init, out);
  EXPECT_EQ(out[7], 0u);
}

// ---- "WrapLex" over a test lexer that reports a word, a Buffer and then the end. ----

struct TestLexer {
  // This must stay the first member: the callbacks receive a KgwAppLexer pointer and cast it to
  // TestLexer, which works because both start at the same address.
  KgwAppLexer lexer;
  int step = 0;
  int inits = 0;
  // Points at a flag in the test itself, which the test can read after the stage is gone.
  bool* freed = nullptr;
  uintptr_t init_words[KGW_APP_INIT_WORDS] = {};
};

// Starts the script of LexNext again and keeps a copy of the words, so the test can look at them
// after the call.
int LexInit(KgwAppLexer* l, const uintptr_t* words) {
  auto* t = reinterpret_cast<TestLexer*>(l);
  ++t->inits;
  t->step = 0;
  memcpy(t->init_words, words, sizeof t->init_words);
  return 0;
}
// The return value is the kind of the token, and its fields go into data: the text for a Word, the
// size and then the address for a Buffer. From the third call on, the answer is -1, the end.
int LexNext(KgwAppLexer* l) {
  auto* t = reinterpret_cast<TestLexer*>(l);
  // Static, because the caller follows the addresses after this function has returned.
  static char word[] = "lexed";
  static char data[] = "abc";
  switch (t->step++) {
    case 0:
      l->data[0] = reinterpret_cast<uintptr_t>(word);
      return TOKEN_WORD;
    case 1:
      l->data[0] = 3;
      l->data[1] = reinterpret_cast<uintptr_t>(data);
      return TOKEN_BUFFER;
    default:
      return -1;
  }
}
// There is no memory to release, as the lexer is a global; the flag shows that the stage made the
// call.
void LexFree(KgwAppLexer* l) {
  *reinterpret_cast<TestLexer*>(l)->freed = true;
}
TestLexer g_lexer;
bool g_fail_create = false;
int LexNew(void* argument, KgwAppLexer** out) {
  if (g_fail_create) return 1;
  // The reset comes before the callbacks are set, since it would clear them, and it drops what an
  // earlier use left behind.
  g_lexer = TestLexer{};
  g_lexer.lexer.init = LexInit;
  g_lexer.lexer.next = LexNext;
  g_lexer.lexer.release = LexFree;
  g_lexer.freed = static_cast<bool*>(argument);
  *out = &g_lexer.lexer;
  return 0;
}

TEST_F(CnvTest, WrapLexDrivesTheApplicationLexer) {
  bool freed = false;
  // The third member is what LexNew receives as its argument, here the address of the flag.
  KgwWrapLexContext context = {gsv, LexNew, &freed};
  Tstr* s = nullptr;
  ASSERT_EQ(WrapLexNew(&context, &s), 0);
  TstrInitArgs init{};
  init.size = sizeof init;
  init.version = TSTR_INIT_VERSION;
  init.session = gsv;
  ASSERT_EQ(TstrCallInit(s, &init), 0);
  EXPECT_EQ(g_lexer.inits, 1);
  EXPECT_EQ(g_lexer.init_words[0], reinterpret_cast<uintptr_t>(gsv));
  ZynToken* t = nullptr;
  ASSERT_EQ(TstrCallGet(s, &t), 0);
  EXPECT_EQ(t->type, TOKEN_WORD);
  EXPECT_STREQ(t->text, "lexed");
  TokenFree(t);
  ASSERT_EQ(TstrCallGet(s, &t), 0);
  EXPECT_EQ(t->type, TOKEN_BUFFER);
  EXPECT_EQ(t->length, 3);
  TokenFree(t);
  EXPECT_EQ(TstrCallGet(s, &t), -1);
  // Destroying the stage must release the application's lexer, which raises the flag checked next.
  TstrCallDest(s);
  EXPECT_TRUE(freed);
  g_fail_create = true;
  // The pointer starts non-null, so the null below must have been stored by WrapLexNew. The
  // creator's own result, 1, does not reach the caller, who gets -2.
  s = reinterpret_cast<Tstr*>(1);
  EXPECT_EQ(WrapLexNew(&context, &s), -2);
  EXPECT_EQ(s, nullptr);
  // The switch is a global that outlives this test, so it has to be turned off again for later
  // uses of LexNew.
  g_fail_create = false;
}

}  // namespace
