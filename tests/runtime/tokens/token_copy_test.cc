// Copies and translations of tokens: who owns which text, cleaning in place, conversion through
// a character map, the end token, and texts that carry a length instead of a NUL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// A source stream that counts the tokens given back to it.
struct Counting {
  Tstr head;
  int freed;
};

void CountFree(Tstr* s, ZynToken*) {
  ++reinterpret_cast<Counting*>(s)->freed;
}

class TokenCopyTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(TstrDefaultNew(gsv, &owner, 0, sizeof(Counting), "Counting"), 0);
    owner->free = CountFree;
  }
  void TearDown() override {
    TstrCallDest(owner);
    SessionTest::TearDown();
  }
  int Freed() const { return reinterpret_cast<Counting*>(owner)->freed; }
  ZynToken Word(char* text) {
    ZynToken t{};
    t.owner = owner;
    t.type = TOKEN_WORD;
    t.text = text;
    t.length = static_cast<int32_t>(strlen(text));
    t.payload1 = reinterpret_cast<uintptr_t>(text);
    t.payload2 = 0x51;
    return t;
  }
  Tstr* owner = nullptr;
};

TEST_F(TokenCopyTest, ACopyOwnsItsTextsAndLeavesTheSourceToTheCaller) {
  auto* text = static_cast<char*>(HEAP_alloc(gsv, nullptr, 8, HEAP_NO_COLOR));
  strcpy(text, "apple");
  ZynToken source = Word(text);
  source.spare1 = 7;
  source.spare_byte = 9;
  ZynToken* copy = nullptr;
  ASSERT_EQ(TokenCopy(gsv, &copy, &source, nullptr), 0);
  ASSERT_NE(copy, &source);
  EXPECT_STREQ(copy->owner->name, "ttFreeStr");
  EXPECT_EQ(copy->flags & TOKEN_FLAG_COPY, TOKEN_FLAG_COPY);
  EXPECT_EQ(copy->spare1, 7u);
  EXPECT_EQ(copy->spare_byte, 9);
  EXPECT_EQ(copy->payload2, 0x51u);
  EXPECT_NE(copy->text, text);
  EXPECT_EQ(copy->text, reinterpret_cast<char*>(copy->payload1));  // one text for both
  HEAP_free(gsv, nullptr, text);  // the source's text goes; the copy's stays
  EXPECT_STREQ(copy->text, "apple");
  EXPECT_EQ(copy->length, 5);
  TokenFree(copy);
  EXPECT_EQ(Freed(), 0);  // the caller still owns the source

  // A translation holds its source and gives it back with itself.
  char other[] = "pear";
  source = Word(other);
  ZynToken* translated = nullptr;
  ASSERT_EQ(TokenTranslate(gsv, &translated, &source, nullptr, nullptr), 0);
  EXPECT_NE(translated, &source);
  EXPECT_EQ(translated->flags & TOKEN_FLAG_COPY, 0);
  TokenFree(translated);
  EXPECT_EQ(Freed(), 1);
}

TEST_F(TokenCopyTest, TranslatingWithoutAHolderCleansControlBytesInPlace) {
  char text[] =
      "a\rb\fc\td\ne\x7f"
      "f";
  ZynToken source = Word(text);
  ZynToken* out = nullptr;
  ASSERT_EQ(TokenTranslate(gsv, &out, &source, nullptr, nullptr), 0);
  EXPECT_STREQ(text, "a b c\td\ne f");  // the source's own text
  EXPECT_EQ(out->text, text);
  EXPECT_EQ(out->length, 11);
  TokenFree(out);

  // Flag 8: the texts stay as they are, in a duplicate.
  char kept[] = "x\ry";
  source = Word(kept);
  source.flags = TOKEN_FLAG_NO_CONVERT;
  ASSERT_EQ(TokenTranslate(gsv, &out, &source, nullptr, nullptr), 0);
  EXPECT_STREQ(kept, "x\ry");
  EXPECT_NE(out->text, kept);
  EXPECT_STREQ(out->text, "x\ry");
  TokenFree(out);
}

TEST_F(TokenCopyTest, TextsAreReadByTheirLengths) {
  // A Buffer and a Line whose bytes have no NUL after them (the block ends with the text), and
  // a Highlight whose text is longer than its length says.
  const std::string bytes = "buffered bytes";
  auto* block = static_cast<char*>(HEAP_alloc(gsv, nullptr, 14, HEAP_NO_COLOR));
  memcpy(block, bytes.data(), 14);
  ZynToken buffer{};
  buffer.type = TOKEN_BUFFER;
  buffer.text = block;
  buffer.length = 14;
  buffer.payload1 = 14;
  buffer.payload2 = reinterpret_cast<uintptr_t>(block);
  ZynToken line{};
  line.type = TOKEN_LINE;
  line.text = block;
  line.length = 8;
  char lit[] = "highlighted";
  ZynToken highlight{};
  highlight.type = TOKEN_HIGHLIGHT;
  highlight.payload1 = reinterpret_cast<uintptr_t>(lit);
  highlight.payload2 = 4;
  struct Case {
    ZynToken* token;
    std::string text;
    std::string payload_text;
  } cases[] = {
      {&buffer, "buffered bytes", "buffered bytes"},
      {&line, "buffered", ""},
      {&highlight, "", "high"},
  };
  for (const Case& c : cases) {
    for (bool translate : {false, true}) {
      ZynToken* out = nullptr;
      ASSERT_EQ(translate ? TokenTranslate(gsv, &out, c.token, nullptr, nullptr)
                          : TokenCopy(gsv, &out, c.token, nullptr),
                0);
      EXPECT_EQ(out->text != nullptr ? std::string(out->text, out->length) : "", c.text);
      if (!c.payload_text.empty()) {
        // Cleaned in place, a translated text is still the source's, without a NUL after it.
        const char* p = reinterpret_cast<const char*>(out->type == TOKEN_BUFFER ? out->payload2
                                                                                : out->payload1);
        EXPECT_EQ(std::string(p, c.payload_text.size()), c.payload_text);
      }
      TokenFree(out);
    }
  }
  HEAP_free(gsv, nullptr, block);
}

TEST_F(TokenCopyTest, FieldsEndTokensAndFourTexts) {
  // A Field whose value text is also its generic text ends up with one text in both.
  char name[] = "title";
  char value[] = "Moby";
  ZynToken field{};
  field.type = TOKEN_FIELD;
  field.text = value;
  field.length = 4;
  field.payload1 = reinterpret_cast<uintptr_t>(name);
  field.payload3 = 4;
  field.payload4 = reinterpret_cast<uintptr_t>(value);
  ZynToken* copy = nullptr;
  ASSERT_EQ(TokenCopy(gsv, &copy, &field, nullptr), 0);
  EXPECT_NE(copy->text, value);
  EXPECT_EQ(copy->text, reinterpret_cast<char*>(copy->payload4));
  EXPECT_NE(reinterpret_cast<char*>(copy->payload1), name);  // the name is duplicated too
  EXPECT_STREQ(reinterpret_cast<char*>(copy->payload1), "title");
  TokenFree(copy);

  // The copy of an end token has nothing but its type; freeing it releases it and, after a
  // translation, the source it took over.
  ZynToken eof{};
  eof.owner = owner;
  eof.type = TOKEN_EOF;
  eof.text = value;
  eof.length = 3;
  eof.payload1 = 5;
  for (bool translate : {false, true}) {
    ASSERT_EQ(translate ? TokenTranslate(gsv, &copy, &eof, nullptr, nullptr)
                        : TokenCopy(gsv, &copy, &eof, nullptr),
              0);
    EXPECT_EQ(copy->type, TOKEN_EOF);
    EXPECT_EQ(copy->text, nullptr);
    EXPECT_EQ(copy->length, 0);
    EXPECT_EQ(copy->payload1, 0u);
    EXPECT_EQ(copy->flags, 0);
    TokenFree(copy);
  }
  EXPECT_EQ(Freed(), 1);

  char a[] = "a", b[] = "bb", d[] = "dddd";
  ZynToken four{};
  four.type = TOKEN_TEXTS4;
  four.payload1 = reinterpret_cast<uintptr_t>(a);
  four.payload2 = reinterpret_cast<uintptr_t>(b);
  four.payload4 = reinterpret_cast<uintptr_t>(d);
  ASSERT_EQ(TokenCopy(gsv, &copy, &four, nullptr), 0);
  EXPECT_EQ(copy->flags & TOKEN_FLAG_COPY, TOKEN_FLAG_COPY);
  EXPECT_STREQ(reinterpret_cast<char*>(copy->payload2), "bb");
  EXPECT_NE(reinterpret_cast<char*>(copy->payload2), b);
  EXPECT_EQ(copy->payload3, 0u);
  TokenFree(copy);

  EXPECT_EQ(TokenCopy(gsv, &copy, nullptr, nullptr), -2);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(TokenCopy(gsv, nullptr, &four, nullptr), -2);
}

TEST_F(TokenCopyTest, AHolderConvertsThroughItsCharacterMap) {
  CSetCharMap* map = nullptr;
  ASSERT_EQ(CSetNewCharMap(gsv, "850", "8859", &map), 0);
  ThreadArg* import = nullptr;
  ThreadArg* none = nullptr;
  ASSERT_EQ(ThreadArgNew(gsv, nullptr, 0, map, &import), 0);
  ASSERT_EQ(ThreadArgNew(gsv, nullptr, 0, nullptr, &none), 0);
  char latin1[] = "caf\xE9";  // e acute in 8859 is 0x82 in 850
  struct Case {
    ThreadArg* holder;
    uint8_t flags;
    std::string want;
  } cases[] = {
      {import, 0, "caf\x82"},
      {import, TOKEN_FLAG_NO_CONVERT, "caf\xE9"},
      {none, 0, "caf\xE9"},  // a holder without a map duplicates
  };
  for (const Case& c : cases) {
    ZynToken source = Word(latin1);
    source.flags = c.flags;
    ZynToken* copy = nullptr;
    ASSERT_EQ(TokenCopyTrans(gsv, &copy, &source, nullptr, c.holder), 0);
    EXPECT_EQ(std::string(copy->text, copy->length), c.want);
    EXPECT_EQ(copy->text, reinterpret_cast<char*>(copy->payload1));
    EXPECT_NE(copy->text, latin1);
    TokenFree(copy);
  }
  EXPECT_STREQ(latin1, "caf\xE9");
  ThreadArgFree(import);
  ThreadArgFree(none);
  CSetFreeCharMap(gsv, map);
}

}  // namespace
