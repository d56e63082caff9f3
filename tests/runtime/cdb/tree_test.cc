// Configuration trees: walking and changing nodes, and the built-in argument types with their
// conversions to and from text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cdb_session.h"

namespace {

using zyn_test::CdbSessionTest;

// Builds a fresh tree for each test, changes it through the library calls, and checks what the
// nodes report back. ParseOne carries text through a one-argument descriptor into a stored value,
// and DumpOne carries a value back to text, so the type tests cover both directions. Both helpers
// add another node under the same root on each call, so a test that counts children builds its own
// nodes. A refused call returns -2, and the type tests then look in the recorder for the reason.
class TreeTest : public CdbSessionTest {
 protected:
  // The base set-up comes first because CDB_create needs the session in gsv. A failed ASSERT here
  // makes gtest skip the test body, so the tests use tree without checking it.
  void SetUp() override {
    CdbSessionTest::SetUp();
    ASSERT_EQ(CDB_create(gsv, &tree, "some/dir/tree.cfg"), 0);
  }
  CdbNode* Root() { return CDB_get_rootkw(gsv, tree); }

  // A node with one further argument of raw text, parsed against a one-argument descriptor.
  int ParseOne(const CdbArgType* type, const std::string& raw, intptr_t* value) {
    CdbNode* n = CDB_add_childkw(gsv, tree, Root(), nullptr, "k", 0);
    // The count includes the name at index 0, so 2 leaves one argument at index 1. The -100 sets a
    // broken set-up apart from the -2 of a refused parse.
    if (n == nullptr || CDB_set_argct(gsv, tree, n, 2) != 0) return -100;
    char* copy = static_cast<char*>(CDB_alloc(gsv, tree, static_cast<uint32_t>(raw.size() + 1)));
    memcpy(copy, raw.data(), raw.size());
    // The length goes along with the text, so bytes outside plain text, such as the 0x01 and 0xFF
    // of the counted strings, arrive as given.
    CDB_set_argval_raw(gsv, tree, n, 1, copy, static_cast<int>(raw.size()));
    const CdbArgType* types[1] = {type};
    const CdbKwDesc k = {"k", 7, 1, 1, types, nullptr, 0, CDB_KW_NO_LETTER};
    const CdbKwDesc* schema[] = {&k, nullptr};
    int rc = CDB_parse_kw(gsv, tree, n, schema);
    *value = CDB_get_argval(gsv, n, 1);
    return rc;
  }

  // The text CDB_dump_kw writes for a node of one argument with that value.
  std::string DumpOne(const CdbArgType* type, intptr_t value) {
    CdbNode* n = CDB_add_childkw(gsv, tree, Root(), nullptr, "k", 0);
    CDB_set_argct(gsv, tree, n, 2);
    CDB_set_argval(gsv, tree, n, 1, value);
    const CdbArgType* types[1] = {type};
    const CdbKwDesc k = {"k", 7, 1, 1, types, nullptr, 0, CDB_KW_NO_LETTER};
    char* buffer = nullptr;
    int length = 0;
    OstrStream* s = nullptr;
    OSTR_BUF_create(gsv, &s, &buffer, &length);
    int rc = CDB_dump_kw(gsv, tree, n, &k, s, 0, 0);
    // The text is copied out before the stream that filled the buffer is destroyed. A good dump
    // starts with "k: ", so "<failed>" cannot be mistaken for one.
    std::string out = rc == 0 && buffer != nullptr ? std::string(buffer, length) : "<failed>";
    OSTR_destroy(gsv, s);
    return out;
  }
};

TEST_F(TreeTest, NodesAreInvisibleUntilPresent) {
  CdbNode* a = CDB_add_childkw(gsv, tree, Root(), nullptr, "alpha", 3);
  CdbNode* b = CDB_add_childkw(gsv, tree, Root(), a, "Beta", 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->origin, static_cast<uint32_t>(CDB_ORIGIN_PROGRAM));
  // Both nodes are linked in by now, yet counting and lookup pass over them until something is set
  // on them.
  EXPECT_EQ(CDB_get_childct(gsv, Root(), 0), 0);
  EXPECT_EQ(CDB_get_childkw(gsv, Root(), 0, 0), nullptr);
  EXPECT_EQ(CDB_get_argct(gsv, a), 0);

  EXPECT_EQ(CDB_set_argct(gsv, tree, a, 1), 0);  // one argument: the name; now present
  // Index -1 is the keyword number. Writing the 4 that b already has is enough to make it present.
  EXPECT_EQ(CDB_set_argval(gsv, tree, b, -1, 4), 0);
  EXPECT_EQ(CDB_get_childct(gsv, Root(), 0), 2);
  EXPECT_EQ(CDB_get_childkw(gsv, Root(), 4, 0), b);
  // Number 0 matches any keyword, and occurrences count from 0, so 1 is the second visible child
  // and 2 is past the end.
  EXPECT_EQ(CDB_get_childkw(gsv, Root(), 0, 1), b);
  EXPECT_EQ(CDB_get_childkw(gsv, Root(), 0, 2), nullptr);
  EXPECT_EQ(CDB_nextchildkw(gsv, Root(), nullptr, 0), a);
  EXPECT_EQ(CDB_nextchildkw(gsv, Root(), a, 0), b);
  EXPECT_EQ(CDB_nextchildkw(gsv, Root(), a, 3), nullptr);
  // Names match without regard to case: "BETA" finds "Beta". A null name matches any node, even
  // one whose own name is null.
  EXPECT_EQ(CDBN_get_childkw(gsv, Root(), "BETA", 0), b);
  EXPECT_EQ(CDBN_get_childkw(gsv, Root(), nullptr, 0), a);
  EXPECT_EQ(CDBN_get_childct(gsv, Root(), "alpha"), 1);

  a->name = nullptr;  // an occurrence that lost its name matches no name
  EXPECT_EQ(CDBN_get_childct(gsv, Root(), "alpha"), 0);
  EXPECT_EQ(CDBN_get_childct(gsv, Root(), nullptr), 2);

  EXPECT_EQ(CDB_remove_childkw(gsv, tree, Root(), a), 0);
  EXPECT_EQ(CDB_remove_childkw(gsv, tree, Root(), a), -2);
  EXPECT_EQ(CDB_get_childct(gsv, Root(), 0), 1);
}

TEST_F(TreeTest, Arguments) {
  CdbNode* n = CDB_add_childkw(gsv, tree, Root(), nullptr, "k", 9);
  ASSERT_EQ(CDB_set_argct(gsv, tree, n, 3), 0);
  EXPECT_EQ(CDB_set_argval(gsv, tree, n, 1, 11), 0);
  EXPECT_EQ(CDB_set_argval(gsv, tree, n, 2, 22), 0);
  EXPECT_EQ(CDB_get_argct(gsv, n), 3);
  EXPECT_EQ(CDB_get_argval(gsv, n, -1), 9);
  EXPECT_STREQ(reinterpret_cast<const char*>(CDB_get_argval(gsv, n, 0)), "k");
  EXPECT_EQ(CDB_get_argval(gsv, n, 2), 22);
  // With a count of 3 the last index is 2. Reading past it gives 0 or null instead of an error,
  // while writing past the end is refused.
  EXPECT_EQ(CDB_get_argval(gsv, n, 3), 0);
  EXPECT_EQ(CDB_get_argval_raw(gsv, n, 3), nullptr);
  EXPECT_STREQ(CDB_get_argval_raw(gsv, n, 0), "k");

  // Resizing clears every value.
  ASSERT_EQ(CDB_set_argct(gsv, tree, n, 3), 0);
  EXPECT_EQ(CDB_get_argval(gsv, n, 1), 0);
  EXPECT_EQ(CDB_get_argval(gsv, n, 2), 0);
  ASSERT_EQ(CDB_set_argct(gsv, tree, n, 5), 0);
  EXPECT_EQ(CDB_get_argct(gsv, n), 5);
  // A count of 0 is refused, since the name itself takes up one.
  EXPECT_EQ(CDB_set_argct(gsv, tree, n, 0), -2);
  EXPECT_EQ(CDB_set_argct(gsv, tree, nullptr, 2), -2);

  EXPECT_EQ(CDB_set_argval_raw(gsv, tree, n, 1, "raw", 3), 0);
  EXPECT_STREQ(CDB_get_argval_raw(gsv, n, 1), "raw");
  EXPECT_EQ(CDB_get_argct(gsv, n), 0);  // must be parsed again
  EXPECT_EQ(CDB_set_argval_raw(gsv, tree, n, 5, "x", 1), -2);
}

TEST_F(TreeTest, SetStringParsesAgainOrPutsTheOldTextBack) {
  const CdbKwDesc k = {"k", 1, 1, 1, CdbArgsInt, nullptr, 0, CDB_KW_NO_LETTER};
  const CdbKwDesc* schema[] = {&k, nullptr};
  CdbNode* n = CDB_add_childkw(gsv, tree, Root(), nullptr, "k", 0);
  CDB_set_argct(gsv, tree, n, 2);
  // Parsing also sets the keyword number: the node was added with 0 and reads 1, the descriptor's
  // number, afterwards.
  ASSERT_EQ(CDB_set_argval_string(gsv, tree, n, 1, "41", schema), 0);
  EXPECT_EQ(CDB_get_argval(gsv, n, 1), 41);
  EXPECT_EQ(CDB_get_argval(gsv, n, -1), 1);
  EXPECT_EQ(CDB_set_argval_string(gsv, tree, n, 1, "forty", schema), -2);
  EXPECT_STREQ(CDB_get_argval_raw(gsv, n, 1), "41");
  EXPECT_EQ(CDB_get_argval(gsv, n, 1), 41);
  EXPECT_TRUE(recorder.Has(CDB_E_INT));
  // Without a schema only the text is stored. The node counts no arguments until it is parsed,
  // just as after CDB_set_argval_raw.
  EXPECT_EQ(CDB_set_argval_string(gsv, tree, n, 1, "7", nullptr), 0);
  EXPECT_EQ(CDB_get_argct(gsv, n), 0);
  EXPECT_EQ(CDB_set_argval_string(gsv, tree, n, 2, "7", nullptr), -2);
  // A name the schema does not know.
  CdbNode* other = CDB_add_childkw(gsv, tree, Root(), nullptr, "other", 0);
  CDB_set_argct(gsv, tree, other, 2);
  EXPECT_EQ(CDB_set_argval_string(gsv, tree, other, 1, "1", schema), -2);
}

TEST_F(TreeTest, Integers) {
  // Hexadecimal text is read as a 32-bit pattern, so 0xFFFFFFFF is -1, while decimal text must fit
  // the signed range and 2147483648 is refused. Empty text counts as 0. Malformed text and numbers
  // out of range have separate codes.
  struct {
    const char* text;
    int rc;  // 0, or the code reported
    intptr_t value;
  } cases[] = {
      {"0x1F", 0, 31},
      {"X1F", 0, 31},
      {"x00000000ff", 0, 255},
      {"-12", 0, -12},
      {"", 0, 0},
      {"2147483647", 0, 2147483647},
      {"-2147483648", 0, INT32_MIN},
      {"0xFFFFFFFF", 0, -1},
      {"+5", CDB_E_INT, 0},
      {"12a", CDB_E_INT, 0},
      {"-", CDB_E_INT, 0},
      {" 1", CDB_E_INT, 0},
      {"2147483648", CDB_E_INT_RANGE, 0},
      {"-2147483649", CDB_E_INT_RANGE, 0},
      {"99999999999999999999", CDB_E_INT_RANGE, 0},
      {"0x100000000", CDB_E_INT_RANGE, 0},
  };
  for (const auto& c : cases) {
    // Cleared for each case, or a code reported by an earlier text would satisfy the checks of a
    // later one.
    recorder.Clear();
    intptr_t value = 0;
    int rc = ParseOne(&CdbTypeInt, c.text, &value);
    if (c.rc == 0) {
      EXPECT_EQ(rc, 0) << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(rc, -2) << c.text;
      EXPECT_TRUE(recorder.Has(c.rc)) << c.text;
      EXPECT_TRUE(recorder.Has(CDB_E_POSITION)) << c.text;
    }
  }
  EXPECT_EQ(DumpOne(&CdbTypeInt, -12), "k: -12\n");
}

TEST_F(TreeTest, Booleans) {
  for (const char* yes : {"yes", "TRUE", "1", "Yes"}) {
    intptr_t v = -1;
    EXPECT_EQ(ParseOne(&CdbTypeBool, yes, &v), 0) << yes;
    EXPECT_EQ(v, 1) << yes;
  }
  for (const char* no : {"no", "false", "0"}) {
    intptr_t v = -1;
    EXPECT_EQ(ParseOne(&CdbTypeBool, no, &v), 0) << no;
    EXPECT_EQ(v, 0) << no;
  }
  intptr_t v = 0;
  EXPECT_EQ(ParseOne(&CdbTypeBool, "on", &v), -2);
  EXPECT_TRUE(recorder.Has(CDB_E_ENUM_NAME));
  EXPECT_EQ(DumpOne(&CdbTypeBool, 1), "k: YES\n");
  EXPECT_EQ(DumpOne(&CdbTypeBool, 0), "k: NO\n");
  // A value that belongs to neither name makes the whole dump fail; it is not written as a number.
  EXPECT_EQ(DumpOne(&CdbTypeBool, 5), "<failed>");
  EXPECT_TRUE(recorder.Has(CDB_E_ENUM_VALUE));
}

TEST_F(TreeTest, CountedByteStrings) {
  intptr_t v = 0;
  ASSERT_EQ(ParseOne(&CdbTypePstr, std::string("\x01\x02\xff", 3), &v), 0);
  // The first byte holds the length and the data starts at index 1, so the third byte, 0xFF, is
  // block[3]. One length byte allows at most 255, which is why 256 bytes are refused below.
  const auto* block = reinterpret_cast<const unsigned char*>(v);
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[3], 0xff);
  EXPECT_EQ(DumpOne(&CdbTypePstr, v), "k: \"\\x01\\x02\\xFF\"\n");
  std::string sixteen(16, 'A');
  ASSERT_EQ(ParseOne(&CdbTypePstr, sixteen, &v), 0);
  EXPECT_EQ(
      DumpOne(&CdbTypePstr, v), "k: \"" + [] {
        std::string s;
        // The dump breaks the line before the sixteenth byte: fifteen escapes, a backslash and
        // newline, then the last escape.
        for (int i = 0; i < 16; ++i) s += (i == 15 ? "\\\n\\x41" : "\\x41");
        return s;
      }() + "\"\n");
  EXPECT_EQ(DumpOne(&CdbTypePstr, 0), "k: \"\"\n");
  EXPECT_EQ(ParseOne(&CdbTypePstr, std::string(256, 'x'), &v), -2);
  EXPECT_TRUE(recorder.Has(CDB_E_PSTR_LONG));
}

TEST_F(TreeTest, Strings) {
  intptr_t v = 0;
  ASSERT_EQ(ParseOne(&CdbTypeString, "a\t\"b\"", &v), 0);
  EXPECT_EQ(DumpOne(&CdbTypeString, v), "k: \"a\\t\\\"b\\\"\"\n");
  // Long text is broken after every 255 characters, so 600 gives pieces of 255, 255 and 90.
  const std::string long_text(600, 'z');
  ASSERT_EQ(ParseOne(&CdbTypeString, long_text, &v), 0);
  EXPECT_EQ(DumpOne(&CdbTypeString, v), "k: \"" + std::string(255, 'z') + "\\\n" +
                                            std::string(255, 'z') + "\\\n" + std::string(90, 'z') +
                                            "\"\n");
  EXPECT_EQ(DumpOne(&CdbTypeString, 0), "k: \"\"\n");
  // A file name is tidied while it is parsed: the doubled slash and the "." step disappear.
  ASSERT_EQ(ParseOne(&CdbTypeFname, "a//b/./c", &v), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(v), "a/b/c");
}

TEST_F(TreeTest, TypeNumbersWithoutOperations) {
  // Number 5 is accepted as a type number but has no operation to parse with; 17 is already
  // refused as a number. The two cases report different codes.
  const CdbArgType unknown = {5, 0, nullptr};
  const CdbArgType too_big = {17, 0, nullptr};
  intptr_t v = 0;
  EXPECT_EQ(ParseOne(&unknown, "x", &v), -2);
  EXPECT_TRUE(recorder.Has(CDB_E_TYPE_OP));
  EXPECT_EQ(ParseOne(&too_big, "x", &v), -2);
  EXPECT_TRUE(recorder.Has(CDB_E_TYPE_NUMBER));
}

}  // namespace
