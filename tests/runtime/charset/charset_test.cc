// Character sets: the plain primitives, stepping in multi-byte, shifted and double-byte sets,
// the iterator's writers and copies, and the registry with copies that outlive their parent.
#include <cstring>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Exercises the character set runtime from the C-style string primitives up to registered sets.
// The primitives get a null set, which makes them work byte by byte. The fixture then derives
// multi-byte and shifted sets from the built-in "850" set and keeps them in owned_ until TearDown.
// StepAll walks a text with locNextChar and records each step, so that tests can compare results,
// codes and positions. The registry tests instead go through KduCharSetNew and KduCharSetDestroy,
// and use g_next_context and g_destroyed to tell the driver contexts of a parent and its copy
// apart.
TEST(PlainPrimitivesTest, BehaveLikeTheByteStringFunctions) {
  char buf[32];
  EXPECT_EQ(locStrlen(nullptr, "hello"), 5u);
  EXPECT_EQ(locStrcpy(nullptr, buf, "ab"), buf);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(locStrcat(nullptr, buf, "cd"), buf);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(locStrchr(nullptr, buf, 'c'), buf + 2);
  // 0x163 cut to its low byte is 0x63, the code of 'c', so this search ends where the one before
  // did.
  EXPECT_EQ(locStrchr(nullptr, buf, 0x163), buf + 2);  // plain: the low byte
  EXPECT_EQ(locStrchr(nullptr, buf, 'z'), nullptr);
  const char* abab = "abab";
  EXPECT_EQ(locStrrchr(nullptr, abab, 'a'), abab + 2);
  // The result is 1 for equal and 0 for different, the reverse of strcmp. A null argument gives 0
  // even against another null.
  EXPECT_EQ(locStreq(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(locStreq(nullptr, "a", nullptr), 0);
  EXPECT_EQ(locStreq(nullptr, "abc", "abc"), 1);
  EXPECT_EQ(locStrneq(nullptr, "abc", "abd", 2), 1);
  // A length of 0 gives 0 (different), where strncmp would report equality.
  EXPECT_EQ(locStrneq(nullptr, "abc", "abd", 0), 0);
  EXPECT_EQ(locStrneq(nullptr, "ab", "ab", 5), 1);
  // Filled with 'x' so that the bytes the copy leaves alone can be seen: three are written, and
  // n[3] and n[4] keep their 'x'.
  char n[6] = "xxxxx";
  EXPECT_EQ(locStrncpy(nullptr, n, "abcdef", 3), n);
  EXPECT_EQ(std::string(n, 5), "abcxx");  // not terminated
  EXPECT_EQ(locStrncpy(nullptr, n, "q", 0), n);
  EXPECT_EQ(n[0], 'a');
  strcpy(buf, "ab");
  EXPECT_STREQ(locStrncat(nullptr, buf, "cdef", 2), "abcd");
  EXPECT_STREQ(locStrncat(nullptr, buf, "zz", 0), "abcd");
  EXPECT_EQ(locCharlen(nullptr, "abc"), 3u);
  // Without a set a character counts as one byte, even for a code that needs two; compare the
  // multi-byte set below, which gives 2 for the same code.
  EXPECT_EQ(locCharSize(nullptr, 0x8140), 1u);
  char c[8];
  // The result is the number of bytes copied: the limit when the text is longer, the text's own
  // length when it ends first.
  EXPECT_EQ(locCharncpy(nullptr, c, "abcdef", 3), 3u);
  EXPECT_EQ(locCharncpy(nullptr, c, "ab", 5), 2u);
  EXPECT_STREQ(c, "ab");
  EXPECT_EQ(locCharncpy(nullptr, c, "ab", 0), 0u);
  char cat[8] = "";
  // csetCharCat takes no set and goes by the code alone: 0x8140 is appended high byte first as
  // 0x81 0x40, and the pointer returned is the new end of the string.
  char* end = csetCharCat(cat, 0x8140);
  EXPECT_EQ(end, cat + 2);
  EXPECT_STREQ(cat, "\x81\x40");
  strcpy(cat, "a");
  EXPECT_EQ(locCharcat(nullptr, cat, 'b'), cat + 2);
  EXPECT_STREQ(cat, "ab");
}

class CharSetTest : public SessionTest {
 protected:
  // A multi-byte set knowing 0x20..0x7E and 0x8140, made from a built-in set.
  KduCharSet* MultiByte(std::vector<uint32_t> extra = {0x8140}) {
    KduCharSet* cs = nullptr;
    EXPECT_EQ(CSetMakeBuiltInCharSet(gsv, "850", &cs, nullptr), 0);
    std::vector<uint32_t> codes;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) codes.push_back(c);
    // The order of the codes matters to the map: the extra codes follow the ASCII range in the
    // caller's order, and the prefix test depends on which of two overlapping codes comes first.
    codes.insert(codes.end(), extra.begin(), extra.end());
    CSetNextCharMap* map = nullptr;
    EXPECT_EQ(CSetNewNextCharMap(cs, codes.data(), static_cast<uint32_t>(codes.size()), &map), 0);
    cs->next_map = map;
    // An iterator takes its mode from the kind when it is set up, so this has to be done before
    // the set is stepped through.
    cs->kind = CSET_KIND_MULTIBYTE;
    cs->max_char_len = 2;
    owned_.push_back(cs);
    return cs;
  }
  // Makes a set whose two-byte characters are announced by 0x0E and ended by 0x0F. No
  // next-character map is attached here: the shift state decides whether a character takes one
  // byte or two.
  KduCharSet* Shifted() {
    KduCharSet* cs = nullptr;
    EXPECT_EQ(CSetMakeBuiltInCharSet(gsv, "850", &cs, nullptr), 0);
    cs->kind = CSET_KIND_MULTIBYTE;
    cs->shifted = 1;
    cs->shift_in = 0x0E;
    cs->shift_out = 0x0F;
    cs->max_char_len = 2;
    owned_.push_back(cs);
    return cs;
  }
  // The heaps are destroyed through gsv, so this has to come before the base class ends the
  // session. Pointers from MultiByte and Shifted are invalid afterwards.
  void TearDown() override {
    for (KduCharSet* cs : owned_) HEAP_destroy(gsv, cs->heap);  // unregistered sets
    SessionTest::TearDown();
  }
  std::vector<KduCharSet*> owned_;
};

// What one locNextChar call left behind. A positive result is the character's length in bytes and
// 0 is the end of the text; -1 means that the bytes match no character, and -2 that the text ended
// inside one.
struct Step {
  int result;
  uint32_t code;
  uint32_t position;  // after the step
};

// Collects the steps up to and including the one that returns 0. Negative results do not end the
// loop: a failing step still moves past its byte, so the walk reaches the end of the text. Passing
// 1 for shifted starts the iterator in the two-byte state.
std::vector<Step> StepAll(KduCharSet* cs, const char* text, uint8_t shifted = 0) {
  CSetStringIteratorState it;
  CSetInitStringIteratorState(nullptr, cs, &it, text, shifted);
  std::vector<Step> steps;
  for (;;) {
    // Reset each round, so that a code left over from the previous step cannot pass for this
    // step's.
    uint32_t code = 0;
    int r = locNextChar(cs, &it, &code);
    steps.push_back({r, code, it.position});
    if (r == 0) break;
  }
  return steps;
}

TEST_F(CharSetTest, IteratorModes) {
  CSetStringIteratorState it;
  EXPECT_EQ(CSetInitStringIteratorState(gsv, nullptr, &it, nullptr, 0), -2);
  struct Case {
    int kind;
    uint32_t shifted;
    uint8_t arg;
    // The multi-byte modes build up: 4 for the kind, 16 more for a shifted set, 32 more when it
    // starts in the two-byte state, so 4 + 16 + 32 = 52. Without shift codes the argument changes
    // nothing, and the mode stays 4.
    uint16_t mode;
  } cases[] = {{CSET_KIND_SINGLEBYTE, 0, 0, 1},
               {CSET_KIND_DOUBLEBYTE, 0, 0, 2},
               {CSET_KIND_MULTIBYTE, 0, 1, 4},
               {CSET_KIND_MULTIBYTE, 1, 0, 20},
               {CSET_KIND_MULTIBYTE, 1, 1, 52}};
  // A zeroed set with just kind and shifted filled in is enough to set up an iterator; it needs
  // neither a map nor a heap.
  KduCharSet cs{};
  for (const Case& c : cases) {
    cs.kind = c.kind;
    cs.shifted = c.shifted;
    ASSERT_EQ(CSetInitStringIteratorState(gsv, &cs, &it, "x", c.arg), 0);
    EXPECT_EQ(it.mode, c.mode) << c.kind << "/" << c.shifted;
    EXPECT_EQ(it.position, 0u);
    EXPECT_EQ(it.history, 0);
  }
  // A null set is treated as a single-byte one.
  ASSERT_EQ(CSetInitStringIteratorState(gsv, nullptr, &it, "x", 0), 0);
  EXPECT_EQ(it.mode, 1);
}

TEST_F(CharSetTest, SteppingByNextCharacterMap) {
  KduCharSet* cs = MultiByte();
  // Positions are byte offsets from the start of the text. A failing step consumes one byte: in
  // the third row 0x81 fails at position 1, and 0x20 is then read as a character of its own.
  struct Case {
    const char* text;
    std::vector<Step> want;
  } cases[] = {
      {"\x41\x81\x40\x42", {{1, 0x41, 1}, {2, 0x8140, 3}, {1, 0x42, 4}, {0, 0, 4}}},
      {"\x41\x81", {{1, 0x41, 1}, {-2, 0x81, 2}, {0, 0, 2}}},  // cut off by the end
      {"\x81\x20", {{-1, 0x81, 1}, {1, 0x20, 2}, {0, 0, 2}}},  // unknown sequence
      {"\x90", {{-1, 0x90, 1}, {0, 0, 1}}},                    // unknown first byte
  };
  for (const Case& c : cases) {
    std::vector<Step> got = StepAll(cs, c.text);
    // This must stop the test on a mismatch, because the loop below indexes c.want by the size of
    // got.
    ASSERT_EQ(got.size(), c.want.size()) << c.text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].result, c.want[i].result) << i;
      EXPECT_EQ(got[i].code, c.want[i].code) << i;
      EXPECT_EQ(got[i].position, c.want[i].position) << i;
    }
  }
  EXPECT_EQ(locCharlen(cs, "\x41\x81\x40\x42"), 3u);
  EXPECT_EQ(locCharlen(cs, "\x41\x81\x20\x42"), 1u);  // stops at the invalid sequence
  EXPECT_EQ(locCharSize(cs, 0x8140), 2u);
  EXPECT_EQ(locCharSize(cs, 0), 1u);
  char out[8];
  // The limit counts characters but the result counts bytes: two characters, 0x41 and 0x8140, make
  // 1 + 2 = 3. The copy is terminated as well.
  EXPECT_EQ(locCharncpy(cs, out, "\x41\x81\x40\x42", 2), 3u);
  EXPECT_STREQ(out, "\x41\x81\x40");
  strcpy(out, "z");
  EXPECT_STREQ(locCharncat(cs, out, "\x81\x40\x42", 1), "z\x81\x40");
  // Character-wise search: 0x40 is only the trail byte of 0x8140.
  const char* text = "\x81\x40\x40";
  // A byte search would already stop at text + 1.
  EXPECT_EQ(locStrchr(cs, text, 0x40), text + 2);
  EXPECT_EQ(locStrchr(cs, text, 0x8140), text);
  // The 'x' is no hex digit and so ends the escape before it. The characters start at offsets 0, 2
  // and 3, and the last 0x8140 is the one at 3.
  const char* twice = "\x81\x40x\x81\x40";
  EXPECT_EQ(locStrrchr(cs, twice, 0x8140), twice + 3);
}

TEST_F(CharSetTest, APrefixListedBeforeALongerCodeIsNoCharacterOfItsOwn) {
  // Here 0x81 is listed after 0x8140, whose first byte it is, and counts just as the start of the
  // longer code. Followed by 0x41 it matches nothing (-1), at the end of the text it is cut off
  // (-2), and with 0x40 it gives the two-byte character.
  KduCharSet* cs = MultiByte({0x8140, 0x81});
  std::vector<Step> a = StepAll(cs, "\x81\x41");
  EXPECT_EQ(a[0].result, -1);
  std::vector<Step> b = StepAll(cs, "\x81");
  EXPECT_EQ(b[0].result, -2);
  std::vector<Step> c = StepAll(cs, "\x81\x40");
  EXPECT_EQ(c[0].result, 2);
  // A shorter code listed after a longer one never becomes a character.
  KduCharSet* later = MultiByte({0x818283, 0x8182});
  EXPECT_EQ(StepAll(later, "\x81\x82\x83")[0].result, 3);
  // 0x8182 is listed but comes after 0x818283, so these two bytes are an unfinished three-byte
  // character.
  EXPECT_EQ(StepAll(later, "\x81\x82")[0].result, -2);
}

// The bytes alone do not tell where the previous character began, since 0x40 is both a character
// and a trail byte. The iterator therefore remembers the lengths of the characters it has passed.
TEST_F(CharSetTest, BackingUpFollowsTheHistory) {
  KduCharSet* cs = MultiByte();
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, cs, &it, "\x41\x81\x40\x42", 0);
  uint32_t code;
  // Stepping forward is what fills the history: three characters are read and the position becomes
  // 4.
  for (int i = 0; i < 3; ++i) locNextChar(cs, &it, &code);
  EXPECT_EQ(locPrevChar(&it, &code), 1);
  EXPECT_EQ(code, 0x42u);
  EXPECT_EQ(it.position, 4u);  // locPrevChar does not move
  int lengths[4];
  uint32_t codes[4];
  // Four calls for three characters: the position goes 4, 3, 1, 0, and the fourth call finds
  // nothing left, gives -1 with code 0 and stays at 0.
  for (int i = 0; i < 4; ++i) lengths[i] = locBackupChar(&it, &codes[i]);
  EXPECT_EQ(lengths[0], 1);
  EXPECT_EQ(lengths[1], 2);
  EXPECT_EQ(codes[1], 0x8140u);
  EXPECT_EQ(lengths[2], 1);
  EXPECT_EQ(lengths[3], -1);
  EXPECT_EQ(codes[3], 0u);
  EXPECT_EQ(it.position, 0u);
  // Single-byte text backs up by one byte without history.
  CSetInitStringIteratorState(gsv, nullptr, &it, "ab", 0);
  // Setting the position by hand records no history, which is enough only because each character
  // here is one byte long.
  it.position = 2;
  EXPECT_EQ(locBackupChar(&it, &code), 1);
  EXPECT_EQ(code, static_cast<uint32_t>('b'));
}

TEST_F(CharSetTest, ShiftedAndDoubleByteSets) {
  KduCharSet* cs = Shifted();
  std::vector<Step> two = StepAll(cs, "\x81\x40\x82", 1);  // started in the two-byte state
  EXPECT_EQ(two[0].result, 2);
  EXPECT_EQ(two[0].code, 0x8140u);
  EXPECT_EQ(two[1].result, -2);
  EXPECT_EQ(two[1].code, 0x82u);
  // The same bytes read in the one-byte state: 0x81 is now a character by itself.
  std::vector<Step> one = StepAll(cs, "\x81\x40", 0);
  EXPECT_EQ(one[0].result, 1);
  // Appending: a two-byte character gets a shift-in code before it.
  char buf[16] = "a";
  // The result points to the new end: one byte for "a", one for the shift code and two for the
  // character make 4.
  char* end = locCharcat(cs, buf, 0x8140);
  EXPECT_STREQ(buf, "a\x0E\x81\x40");
  EXPECT_EQ(end, buf + 4);
  // The iterator as a writer: shift-out before a one-byte character in the two-byte state.
  char text[16] = "";
  CSetStringIteratorState w;
  CSetInitStringIteratorState(gsv, cs, &w, text, 1);
  ASSERT_EQ(CSetIteratorCharCat(cs, &w, 'x'), 0);
  EXPECT_STREQ(text, "\x0Fx");
  // Setting the iterator up again puts it back at position 0 in the one-byte state, so the next
  // writes replace the earlier text.
  CSetInitStringIteratorState(gsv, cs, &w, text, 0);
  ASSERT_EQ(CSetIteratorCharCat(cs, &w, 0x8140), 0);
  ASSERT_EQ(CSetIteratorCharCat(cs, &w, 'y'), 0);
  EXPECT_STREQ(text, "\x0E\x81\x40y");

  // In a double-byte set a character takes two bytes whatever its code, 'a' included. A text of
  // three bytes therefore ends in a cut-off character.
  KduCharSet dbcs{};
  dbcs.kind = CSET_KIND_DOUBLEBYTE;
  EXPECT_EQ(locCharSize(&dbcs, 'a'), 2u);
  EXPECT_EQ(locCharSize(&dbcs, 0x8140), 2u);
  std::vector<Step> d = StepAll(&dbcs, "\x81\x40\x41");
  EXPECT_EQ(d[0].result, 2);
  EXPECT_EQ(d[1].result, -2);
  char out[8];
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, &dbcs, &it, out, 0);
  // This copy is refused for a double-byte set; CopiesOutOfAnIterator shows it working for a
  // shifted one.
  EXPECT_EQ(CSetIteratorStrncpy(gsv, &dbcs, &it, "ab", 2), -2);
}

TEST_F(CharSetTest, MovingAndSearching) {
  CSetStringIteratorState it;
  CSetInitStringIteratorState(gsv, nullptr, &it, "  x", 0);
  // The walk returns the first character that fails the test and leaves the iterator on it, not
  // behind it.
  EXPECT_EQ(CSetMoveForwardWhile(gsv, &it, nullptr, csetCmpWhite, 0), static_cast<uint32_t>('x'));
  EXPECT_EQ(it.position, 2u);
  CSetInitStringIteratorState(gsv, nullptr, &it, "   ", 0);
  // With nothing but white space the walk runs to the terminating NUL, returns 0 and stays there.
  EXPECT_EQ(CSetMoveForwardWhile(gsv, &it, nullptr, csetCmpWhite, 0), 0u);
  EXPECT_EQ(it.position, 3u);
  // An end iterator over the same text stops the walk there.
  char text[] = "abcdef";
  CSetStringIteratorState from, to;
  CSetInitStringIteratorState(gsv, nullptr, &from, text, 0);
  CSetInitStringIteratorState(gsv, nullptr, &to, text, 0);
  to.position = 2;
  // 'c' would pass the test too; the walk stops at it just because the end iterator stands at
  // offset 2.
  EXPECT_EQ(CSetMoveForwardWhile(gsv, &from, &to, csetCmpNonWhite, 0), static_cast<uint32_t>('c'));
  EXPECT_EQ(from.position, 2u);
  CSetStringIteratorState other;
  CSetInitStringIteratorState(gsv, nullptr, &other, "zz", 0);
  CSetInitStringIteratorState(gsv, nullptr, &from, text, 0);
  // An end iterator over another text does not limit the walk, so the test alone ends it, at 'd'.
  // The last argument is handed on to the test, here as the address of the characters to accept.
  EXPECT_EQ(
      CSetMoveForwardWhile(gsv, &from, &other, csetCmpInSet, reinterpret_cast<uintptr_t>("abc")),
      static_cast<uint32_t>('d'));
  // The NUL counts as non-white, so this test by itself does not stop a walk at the end of the
  // text.
  EXPECT_EQ(csetCmpNonWhite(gsv, 0, 0), 1);
  // Strchr: found, and absent (iterator unchanged).
  CSetInitStringIteratorState(gsv, nullptr, &it, text, 0);
  EXPECT_EQ(CSetIteratorStrchr(gsv, &it, 'd'), 0);
  EXPECT_EQ(it.position, 3u);
  EXPECT_EQ(CSetIteratorStrchr(gsv, &it, 'q'), -2);
  EXPECT_EQ(it.position, 3u);
  CSetInitStringIteratorState(gsv, nullptr, &it, text, 0);
  // The result is how many characters were really passed: four, and then just the two that are
  // left although nine were asked for.
  EXPECT_EQ(CSetIteratorCharFwd(gsv, nullptr, &it, 4), 4);
  EXPECT_EQ(CSetIteratorCharFwd(gsv, nullptr, &it, 9), 2);
  uint32_t code;
  CSetInitStringIteratorState(gsv, nullptr, &it, text, 0);
  // The code is that of the character moved to, whereas locNextChar gives the one it has passed.
  EXPECT_EQ(locCharForward(nullptr, &it, &code), 1);
  EXPECT_EQ(code, static_cast<uint32_t>('b'));
}

TEST_F(CharSetTest, CopiesOutOfAnIterator) {
  char text[] = "hello world";
  CSetStringIteratorState from, to, other;
  CSetInitStringIteratorState(gsv, nullptr, &from, text, 0);
  CSetInitStringIteratorState(gsv, nullptr, &to, text, 0);
  CSetInitStringIteratorState(gsv, nullptr, &other, "x", 0);
  // Offsets 6 and 11 enclose "world"; 11 is where the terminating NUL stands.
  from.position = 6;
  to.position = 11;
  char* copy = nullptr;
  // The caller owns the copy and gives it back with HEAP_free_huge.
  ASSERT_EQ(CSetHeapCopyIterator(gsv, nullptr, &from, 3, &copy), 0);
  EXPECT_STREQ(copy, "wor");
  HEAP_free_huge(gsv, nullptr, copy);
  ASSERT_EQ(CSetIteratorDiffStr(gsv, nullptr, &from, &to, &copy), 0);
  EXPECT_STREQ(copy, "world");
  HEAP_free_huge(gsv, nullptr, copy);
  // Iterators over different texts have no difference. The output is set to null, so the pointer
  // freed just above does not stay in it.
  EXPECT_EQ(CSetIteratorDiffStr(gsv, nullptr, &from, &other, &copy), -2);
  EXPECT_EQ(copy, nullptr);
  char buf[6];
  // "world" and its NUL fill the six bytes exactly.
  EXPECT_EQ(CSetIteratorDiffStrBuf(gsv, nullptr, &from, &to, buf, 6), 0);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(CSetIteratorDiffStrBuf(gsv, nullptr, &from, &to, buf, 5), -2);  // no room for the NUL
  EXPECT_EQ(CSetIteratorDiffStrBuf(gsv, nullptr, &from, &other, buf, 6), -2);

  // In the two-byte state of a shifted set the copy begins with a shift-in code.
  KduCharSet* cs = Shifted();
  char shifted[] = "\x81\x40\x82\x41";
  CSetStringIteratorState s;
  CSetInitStringIteratorState(gsv, cs, &s, shifted, 1);
  s.position = 2;
  // The copy begins in the middle of the text, away from whatever set the two-byte state. The
  // leading 0x0E lets it be read from the one-byte state.
  ASSERT_EQ(CSetHeapCopyIterator(gsv, cs, &s, 2, &copy), 0);
  EXPECT_STREQ(copy, "\x0E\x82\x41");
  HEAP_free_huge(gsv, nullptr, copy);
  char dst[8] = "ab";
  CSetStringIteratorState w;
  CSetInitStringIteratorState(gsv, cs, &w, dst, 1);
  w.position = 1;
  // Writing starts at offset 1, over the 'b'. The iterator is in the two-byte state and the text
  // is one-byte, so 0x0F goes first and the three characters take four bytes.
  ASSERT_EQ(CSetIteratorStrncpy(gsv, cs, &w, "xyz", 4), 0);
  EXPECT_STREQ(dst, "a\x0Fxyz");
}

TEST_F(CharSetTest, UnpackAndPack) {
  uint32_t codes[8];
  // The count leaves out the terminating 0, which is still stored when there is room.
  EXPECT_EQ(locUnpackString(gsv, "abc", codes, 8), 3);
  EXPECT_EQ(codes[2], static_cast<uint32_t>('c'));
  EXPECT_EQ(codes[3], 0u);
  EXPECT_EQ(locUnpackString(gsv, "abcdef", codes, 2), 2);
  EXPECT_EQ(locUnpackString(gsv, nullptr, codes, 2), -2);
  // The 0 ends the text although five codes are passed, so 'z' is not packed. With the multi-byte
  // set that makes 1 + 2 + 1 = 4 bytes.
  uint32_t in[] = {'x', 0x8140, 'y', 0, 'z'};
  char out[16];
  KduCharSet* cs = MultiByte();
  EXPECT_EQ(locPackString(cs, in, 5, out, 16), 4);
  EXPECT_STREQ(out, "x\x81\x40y");
  // After 'x' one byte is used, still below 2, so 0x8140 is written whole and the count ends at 3.
  EXPECT_EQ(locPackString(nullptr, in, 5, out, 2), 3);  // stops once size is reached
}

// Driver hooks for the registry tests: contexts handed to CharSetInit and CharSetDestroy.
int g_next_context = 1;
// Keeps the order of the destroy calls. It outlives a test, so a test that checks it clears it
// first.
std::vector<uintptr_t> g_destroyed;
// Hands out a new number on each call, so that sets initialised through it can be told apart.
int16_t InitContext(KduCharSet*, uintptr_t* context) {
  *context = static_cast<uintptr_t>(g_next_context++);
  return 0;
}
int16_t DestroyContext(KduCharSet*, uintptr_t context) {
  g_destroyed.push_back(context);
  return 0;
}

TEST_F(CharSetTest, RegistryMakesCopiesOfTheBuiltInSets) {
  KduCharSet* a = nullptr;
  ASSERT_EQ(KduCharSetNew(gsv, &a, "8859"), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "8859");
  EXPECT_EQ(a->kind, CSET_KIND_SINGLEBYTE);
  // The built-in set itself stays a template. The caller gets a copy without that flag, whose
  // parent is the template.
  EXPECT_EQ(a->flags & CSET_FLAG_TEMPLATE, 0u);
  ASSERT_NE(a->parent, nullptr);
  EXPECT_NE(a->parent->flags & CSET_FLAG_TEMPLATE, 0u);
  KduCharSet* found = nullptr;
  EXPECT_EQ(CSetRegisterFindCharSet(gsv, "8859", &found), 0);
  EXPECT_EQ(found, a);  // the newest of that name
  EXPECT_EQ(CSetRegisterFindCharSet(gsv, nullptr, &found), -2);
  EXPECT_EQ(CSetRegisterFindCharSet(gsv, "nosuch", &found), -2);
  EXPECT_EQ(found, nullptr);
  KduCharSet* def = nullptr;
  ASSERT_EQ(KduCharSetNew(gsv, &def, nullptr), 0);
  EXPECT_STREQ(def->name, "850");
  EXPECT_EQ(KduCharSetDestroy(gsv, def), 0);
  EXPECT_EQ(KduCharSetDestroy(gsv, a), 0);
  EXPECT_EQ(KduCharSetDestroy(gsv, a), -2);  // no longer registered
}

TEST_F(CharSetTest, UnknownSetIsReportedAndNotMade) {
  // Starts with a non-null address, so that the check below proves the failed call cleared it.
  KduCharSet* set = reinterpret_cast<KduCharSet*>(&set);
  recorder.Clear();
  EXPECT_EQ(KduCharSetNew(gsv, &set, "nosuch"), -2);
  EXPECT_EQ(set, nullptr);
  // The lookup reports first, and the creation that depended on it second.
  ASSERT_EQ(recorder.messages.size(), 2u);
  EXPECT_EQ(recorder.messages[0].code, CSET_E_NOT_FOUND);
  EXPECT_EQ(recorder.messages[1].code, CSET_E_NOT_MADE);
}

TEST_F(CharSetTest, CopyKeepsItsParentAliveAndHasItsOwnDriverContext) {
  KduCharSet* parent = nullptr;
  ASSERT_EQ(KduCharSetNew(gsv, &parent, "850"), 0);
  // A binding as a description's "driver" line would leave it (no driver package yet).
  CSetDriverBinding binding{};
  binding.init = InitContext;
  binding.destroy = DestroyContext;
  binding.notice = "(c) parent driver";
  // InitContext counts up from 1, so 100 marks the parent's context clearly.
  binding.context = 100;
  // Attached before the copy is made, because making the copy is what gives it a binding and a
  // context of its own. The binding is a local, so the set only borrows it.
  parent->bindings = &binding;
  g_destroyed.clear();

  KduCharSet* copy = nullptr;
  ASSERT_EQ(KduCharSetNew(gsv, &copy, "850"), 0);  // copies the registered, non-template set
  EXPECT_EQ(copy->parent, parent);
  EXPECT_EQ(parent->copies, 1u);
  ASSERT_NE(copy->bindings, nullptr);
  EXPECT_NE(copy->bindings, &binding);
  EXPECT_NE(copy->bindings->context, 100u);  // its own context from CharSetInit
  // Saved now, because the copy is gone by the time the destroyed contexts are compared.
  uintptr_t copy_context = copy->bindings->context;

  char notice[64] = "";
  EXPECT_EQ(CSetCopyrightGet(copy, notice, sizeof notice), 0);
  EXPECT_STREQ(notice, "(c) parent driver ");
  char tiny[8] = "";
  EXPECT_EQ(CSetCopyrightGet(copy, tiny, sizeof tiny), 0);
  // Eight bytes leave room for six characters of the notice, the space that follows a notice and
  // the NUL.
  EXPECT_STREQ(tiny, "(c) pa ");
  char none[4] = "";
  EXPECT_EQ(CSetCopyrightGet(nullptr, none, sizeof none), -2);

  // Destroying the parent first only runs its drivers' destroy; it stays registered.
  EXPECT_EQ(KduCharSetDestroy(gsv, parent), 0);
  EXPECT_EQ(g_destroyed, (std::vector<uintptr_t>{100}));
  // The second call must not run the driver's destroy again; the list checked at the end holds 100
  // just once.
  EXPECT_EQ(KduCharSetDestroy(gsv, parent), 0);  // still registered, nothing more to do
  // The copy still works: its maps are the template's and its context its own.
  CSetMap* map = copy->maps;
  ASSERT_NE(map, nullptr);
  uint32_t out = 0;
  EXPECT_EQ(CMapConvertChar(map, 'A', 1, &out), 1);
  EXPECT_EQ(out, static_cast<uint32_t>('A'));
  EXPECT_EQ(KduCharSetDestroy(gsv, copy), 0);
  // Destroying the copy adds its own context and releases the waiting parent, without a second
  // destroy for 100.
  EXPECT_EQ(g_destroyed, (std::vector<uintptr_t>{100, copy_context}));
  EXPECT_EQ(KduCharSetDestroy(gsv, parent), -2);  // released with its last copy
}

TEST_F(CharSetTest, BindingWithoutDriversPackage) {
  KduCharSet* cs = MultiByte();
  CSetDriverBinding binding{};
  // A non-null start value makes it visible that the call resets it.
  void* instance = reinterpret_cast<void*>(1);
  EXPECT_EQ(KduCharSetBind(cs, "", &binding, &instance), 0);
  EXPECT_EQ(instance, nullptr);
  EXPECT_LT(KduCharSetBind(cs, "LINK:none:none", &binding, &instance), 0);
  // A bind that fails must not leave operations half filled in.
  for (const CSetOpSlot& slot : cs->ops) EXPECT_EQ(slot.function, nullptr);
  EXPECT_EQ(CSetCharSetInit(cs, &binding), 0);  // no CharSetInit
  // A missing destroy hook counts as success too.
  EXPECT_EQ(CSetCharSetDestroy(cs, &binding), 0);
}

}  // namespace
