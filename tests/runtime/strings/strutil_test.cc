// String utilities: bounded copies, the number reader, the tokenizer, buffers, prefixes,
// duplicate removal, substring and sub-token tests, upper-casing and the next character.
#include <cstring>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Runs the string helpers on small buffers and tables, with emphasis on the edges: null pointers,
// sizes that leave room for just a terminator, lengths of -1 and 0, and blocks that are too large.
// Several helpers work in place, so those tests use writable arrays and compare the contents
// afterwards. Memory obtained from a helper is released within the same test.
class StrUtilTest : public SessionTest {};

TEST_F(StrUtilTest, BoundedCopyAndLength) {
  char buf[8];
  // The size counts the terminator and the result does not: size 4 stores "abc" and returns 3.
  EXPECT_EQ(STR_0ncpy(gsv, buf, "abcdef", 4), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(STR_0ncpy(gsv, buf, nullptr, 4), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(STR_0ncpy(gsv, nullptr, "abc", 4), 0);
  // Size 1 has room for the terminator only, so the older contents are replaced by an empty
  // string.
  EXPECT_EQ(STR_0ncpy(gsv, buf, "xyz", 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(STR_0len(gsv, nullptr), 0);
  EXPECT_EQ(STR_0len(gsv, "hello"), 5);
}

// Needs no session, since STR_atol takes only the text.
TEST(StrAtolTest, Table) {
  // Hex needs an x, with or without the zero before it, and "010" is plain decimal. A minus is
  // understood but a plus is not, so "+5" gives 0. Values wrap at 32 bits: 4294967296 becomes 0
  // and 4294967295 becomes -1.
  struct Case {
    const char* text;
    int32_t want;
  } cases[] = {
      {"0x1f", 31},       {"x1F", 31},     {"  0X1F", 31}, {"-12abc", -12},   {"+5", 0},
      {"010", 10},        {"\t\n 42", 42}, {"", 0},        {"4294967296", 0}, {"4294967295", -1},
      {"0xFFFFFFFF", -1}, {"-", 0},        {"0x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(STR_atol(c.text), c.want) << c.text;
  EXPECT_EQ(STR_atol(nullptr), 0);
}

TEST_F(StrUtilTest, StrtokSkipsRunsOfDelimiters) {
  char text[] = "a,,b";
  // The cursor carries the position from call to call, so the same variable must be passed until
  // null comes back. It then rests on the terminator.
  char* cursor = text;
  EXPECT_STREQ(STR_strtok(gsv, &cursor, ","), "a");
  EXPECT_STREQ(STR_strtok(gsv, &cursor, ","), "b");
  EXPECT_EQ(STR_strtok(gsv, &cursor, ","), nullptr);
  EXPECT_EQ(*cursor, '\0');
  char other[] = " ;x y; ";
  // Each character of the delimiter string separates by itself, in any mix, and delimiters at the
  // start or end give no empty tokens.
  cursor = other;
  EXPECT_STREQ(STR_strtok(gsv, &cursor, "; "), "x");
  EXPECT_STREQ(STR_strtok(gsv, &cursor, "; "), "y");
  EXPECT_EQ(STR_strtok(gsv, &cursor, "; "), nullptr);
  char* none = nullptr;
  EXPECT_EQ(STR_strtok(gsv, &none, ","), nullptr);
}

TEST_F(StrUtilTest, ReBufGrowsKeepsContentsAndNeverShrinks) {
  ReBuf b;
  ASSERT_EQ(ReBufInit(gsv, &b, nullptr, 16), 0);
  EXPECT_EQ(b.gsv, gsv);
  EXPECT_GE(b.capacity, 16u);
  // Eleven bytes, so the terminator is stored too and the buffer can be compared as a string after
  // growing.
  memcpy(b.data, "0123456789", 11);
  ASSERT_EQ(ReBufSet(&b, 40000), 0);
  EXPECT_GE(b.capacity, 40000u);
  EXPECT_STREQ(b.data, "0123456789");
  uint32_t cap = b.capacity;
  // A smaller request succeeds but leaves the capacity as it was.
  ASSERT_EQ(ReBufSet(&b, 10), 0);
  EXPECT_EQ(b.capacity, cap);
  EXPECT_EQ(ReBufFree(&b), 0);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  EXPECT_EQ(b.gsv, nullptr);
  // A freed buffer can be initialized again. With size 0 no memory is attached and data stays
  // null.
  ASSERT_EQ(ReBufInit(gsv, &b, nullptr, 0), 0);
  EXPECT_EQ(b.data, nullptr);
  ReBufFree(&b);
}

TEST_F(StrUtilTest, PrefixGet) {
  struct Case {
    const char* text;
    // The offset of the word behind the prefix: in ".abc.word" it starts at 5. Without both dots
    // the result is -1. Two dots in a row count as an empty prefix, giving 2.
    int want;
    const char* name;
  } cases[] = {
      {".abc.word", 5, "abc"},
      {"abc.word", -1, ""},
      {".abc", -1, ""},
      {"..word", 2, ""},
  };
  for (const Case& c : cases) {
    char name[32] = "";
    EXPECT_EQ(STR_pfxget(gsv, c.text, name), c.want) << c.text;
    // The name is compared only after success; on failure the table makes no statement about it.
    if (c.want >= 0) {
      EXPECT_STREQ(name, c.name) << c.text;
    }
  }
}

TEST_F(StrUtilTest, PrefixTestAddRemove) {
  struct Case {
    const char* text;
    const char* prefix;
    // 1 adds the prefix, -1 removes it and 0 only tests for one.
    int op;
    // Tells whether the resulting text carries a prefix, not whether something changed. Adding to
    // ".x.word" keeps the present prefix and gives 1. Removing "xyz" from ".abc.word" also gives
    // 1, because the names differ and the prefix stays.
    int want;
    const char* out;  // null: out is not written
  } cases[] = {
      {"word", "abc", 1, 1, ".abc.word"},
      {"word", ".abc.", 1, 1, ".abc.word"},
      {".x.word", "abc", 1, 1, ".x.word"},
      {"word", nullptr, 1, 0, "word"},
      {".abc.word", "ABC", -1, 0, "word"},
      {".abc.word", "abc.", -1, 0, "word"},
      {".abc.word", "xyz", -1, 1, ".abc.word"},
      {".abc.word", "ab", -1, 1, ".abc.word"},
      {"word", "abc", -1, 0, "word"},
      {".abc.word", nullptr, 0, 1, nullptr},
      {"word", nullptr, 0, 0, nullptr},
      {"", "abc", 1, 0, ""},
      {nullptr, "abc", 1, 0, ""},
      {"word", "abc", 1, 1, ".abc.word"},
  };
  for (const Case& c : cases) {
    // The marker shows that the pure test writes nothing to out.
    char out[32] = "untouched";
    EXPECT_EQ(STR_prefix(gsv, c.text, c.prefix, c.op, out, sizeof out), c.want)
        << (c.text ? c.text : "(null)") << " op " << c.op;
    EXPECT_STREQ(out, c.out ? c.out : "untouched") << (c.text ? c.text : "(null)");
  }
  // Five characters and the terminator: the prefix just fits and the word is cut off. The result
  // is still 1, so it does not report the cut.
  char small[6];
  EXPECT_EQ(STR_prefix(gsv, "word", "abc", 1, small, sizeof small), 1);
  EXPECT_STREQ(small, ".abc.");
  // An operation other than -1, 0 and 1 is refused.
  EXPECT_EQ(STR_prefix(gsv, "word", "abc", 7, small, sizeof small), -2);
}

// Reads strings that lie one after another, each closed by its own NUL. The count has to be right,
// since no end mark is looked for.
std::vector<std::string> Unpack(const char* block, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i) {
    v.emplace_back(block);
    block += strlen(block) + 1;
  }
  return v;
}

TEST_F(StrUtilTest, RemoveDupsIgnoresCaseAndKeepsOrder) {
  // The literal holds five strings; its implicit terminator closes the last one, and sizeof covers
  // them all. The first spelling of a duplicate survives, so "Apple" stays and "apple" goes.
  const char src[] = "Apple\0pear\0apple\0Pear\0fig";
  char block[sizeof src];
  memcpy(block, src, sizeof src);
  ASSERT_EQ(STR_remove_dups(gsv, block, 5), 3);
  EXPECT_EQ(Unpack(block, 3), (std::vector<std::string>{"Apple", "pear", "fig"}));
  char one[] = "x";
  EXPECT_EQ(STR_remove_dups(gsv, one, 1), 1);
}

TEST_F(StrUtilTest, RemoveDupsRefusesBlocksOf32KOrMore) {
  // Two long strings that fill 40000 bytes together, terminators included. Each alone is shorter
  // than 32K, so it is the total that gets refused.
  std::vector<char> big(40000, 'a');
  big[20000] = '\0';
  big[39999] = '\0';
  std::vector<char> before = big;
  EXPECT_EQ(STR_remove_dups(gsv, big.data(), 2), -2);
  // A refusal leaves the block as it was.
  EXPECT_EQ(big, before);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));
}

TEST_F(StrUtilTest, SubstringTests) {
  struct Case {
    const char* needle;
    const char* hay;
    // -1 takes the string up to its terminator, any other value here is a count of bytes.
    int nlen, hlen;
    int exact, folded;
  } cases[] = {
      {"WORLD", "hello world", -1, -1, 0, 1},
      {"world", "hello world", -1, -1, 1, 1},
      {"", "abc", -1, -1, 1, 1},
      {"abcd", "abc", -1, -1, 0, 0},
      {"lo w", "hello world", -1, 5, 0, 0},  // only the first five bytes of the haystack count
      {"hel", "hello", 3, 3, 1, 1},
      {"xyz", "hello", -1, -1, 0, 0},
      {"O", "hello", 1, -1, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(STR_substr(gsv, c.needle, c.hay, c.nlen, c.hlen), c.exact) << c.needle;
    EXPECT_EQ(STR_isubstr(gsv, c.needle, c.hay, c.nlen, c.hlen), c.folded) << c.needle;
  }
}

TEST_F(StrUtilTest, SubtokenMatchesConsecutiveWords) {
  // Whole words have to follow each other directly: "ne york" fails because "ne" is only part of a
  // word, "new city" because York lies between. Punctuation separates words, so "c?ty" matches
  // "City." and a pattern of punctuation alone matches nothing. Wildcards work within a word.
  struct Case {
    const char* pattern;
    const char* text;
    int case_sensitive;
    int want;
  } cases[] = {
      {"new york", "in New York City", 0, 1},
      {"new york", "in New York City", 1, 0},
      {"New York", "in New York City", 1, 1},
      {"york new", "in New York City", 0, 0},
      {"n*w york", "in New York City", 0, 1},
      {"-- ,,", "in New York City", 0, 0},
      {"york city", "in New York City", 0, 1},
      {"new city", "in New York City", 0, 0},
      {"ne york", "in New York City", 0, 0},
      {"c?ty", "in New York City.", 0, 1},
      {"in", "", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(STR_subtoken(gsv, c.pattern, c.text, -1, -1, c.case_sensitive) != 0, c.want != 0)
        << c.pattern << " / " << c.text;
  // Unlike -1, a length of 0 really means an empty text.
  EXPECT_EQ(STR_subtoken(gsv, "in", "in New", -1, 0, 0), 0);  // a text length of 0
}

TEST_F(StrUtilTest, UpperCasing) {
  char buf[] = "hello, w\x82rld";
  // Works in place and returns the buffer it was given.
  EXPECT_EQ(STR_toupper_buf(gsv, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "HELLO, W\x90RLD");  // "850": e acute to E acute
  char cut[] = "abcdef";
  // The size includes the terminator here as well: three letters are converted and the fourth byte
  // becomes the NUL, which drops the rest of the text.
  STR_toupper_buf(gsv, cut, 4);
  EXPECT_STREQ(cut, "ABC");
  // The copy lives on the heap and belongs to the caller, who has to free it as below.
  char* copy = HeapUpperCopy(gsv, "mixed Case 7");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "MIXED CASE 7");
  HEAP_free_huge(gsv, nullptr, copy);
}

TEST_F(StrUtilTest, NextCharInSortOrderSkipsTheCasePartner) {
  // Without a locale the "850" order holds: A a \xB5 \xA0 ... B b C c. After B comes its own
  // partner b, which is skipped; after b comes C.
  EXPECT_EQ(STR_nextchari(gsv, 'B'), static_cast<uint32_t>('C'));
  EXPECT_EQ(STR_nextchari(gsv, 'b'), static_cast<uint32_t>('C'));
  // Both cases of a letter lead to the same successor, the first character behind the pair.
  EXPECT_EQ(STR_nextchari(gsv, 'A'), 0xB5u);
  EXPECT_EQ(STR_nextchari(gsv, 'a'), 0xB5u);
}

}  // namespace
