// Character maps: building them, the built-in tables byte by byte, whole-string, buffer and
// chunked conversion, multi-byte table maps, failures, arrays, and the formatter's S.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Checks character conversion byte by byte against tables written out as hex text, then through
// whole strings, buffers, chunks and arrays. CharMapTest makes maps and sets, remembers them in
// two lists and releases them in TearDown, while Table and Expected supply the right answer for a
// byte. Import turns external text into internal text and Export does the reverse, so a map from
// Map("850", "8859") imports with the table from 8859 to 850. MultiByteMapTest turns a built-in
// set into a two-byte one to reach the paths that single-byte tables cannot.
struct BuiltInTable {
  const char* from;
  const char* to;
  const char* rows[8];
};

// The six built-in tables for bytes 0x80 to 0xFF, eight rows of sixteen bytes each.
const BuiltInTable kTables[] = {
    {"850",
     "437",
     {
         "80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F",
         "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F",
         "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF",
         "B0 B1 B2 B3 B4 41 41 41 2E B9 BA BB BC 2E 2E 2E",
         "C0 C1 C2 C3 C4 C5 61 41 C8 C9 CA CB CC CD CE 2E",
         "64 44 45 45 45 2E 49 49 49 D9 DA DB DC 2E 49 DF",
         "4F E1 4F 4F 6F 4F E6 2E 2E 55 55 55 79 59 2E 2E",
         "2E F1 2E 2E 2E 2E F6 2E F8 2E FA 2E 2E FD FE FF",
     }},
    {"850",
     "mac1",
     {
         "82 9F 8E 89 8A 88 8C 8D 90 91 8F 95 94 93 80 81",
         "83 BE AE 99 9A 98 9E 9D D8 85 86 BF A3 AF 2E C4",
         "87 92 97 9C 96 84 BB BC C0 A8 C2 2E 2E C1 C7 C8",
         "2E 2E 2E 2E 2E E7 E5 CB A9 2E 2E 2E 2E A2 B4 2E",
         "2E 2E 2E 2E D1 2E 8B CC 2E 2E 2E 2E 2E 2E 2E DB",
         "2E 2E E6 E8 E9 2E EA EB EC 2E 2E 2E 2E 2E ED 2E",
         "EE A7 EF F1 9B CD B5 2E 2E F2 F3 F4 2E 2E 2E AB",
         "D0 B1 C5 2E A6 A4 D6 FC A1 AC A5 F5 2E 2E 2E 2E",
     }},
    {"850",
     "8859",
     {
         "C7 FC E9 E2 E4 E0 E5 E7 EA EB E8 EF EE EC C4 C5",
         "C9 E6 C6 F4 F6 F2 FB F9 FF D6 DC F8 A3 D8 D7 7E",
         "E1 ED F3 FA F1 D1 AA BA BF AE AC BD BC A1 AB BB",
         "7E 7E 7E 7C 7E C1 C2 C0 A9 7E 7E 7E 7E A2 A5 7E",
         "7E 7E 7E 7E 5F 7E E3 C3 7E 7E 7E 7E 7E 7E 7E A4",
         "F0 D0 CA CB C8 7E CD CE CF 7E 7E 7E 7E A6 CC 7E",
         "D3 DF D4 D2 F5 D5 B5 FE DE DA DB D9 FD DD AF B4",
         "AD B1 7E BE B6 A7 F7 B8 B0 A8 B7 B9 B3 B2 7E 7E",
     }},
    {"8859",
     "850",
     {
         "FE FE 2C 9F 2C 2E C5 F1 5E 25 53 AE 45 FE FE FE",
         "FE 60 EF 22 22 FA 2D 2D 7E A9 73 AF 65 FE FE 59",
         "20 AD BD 9C CF BE DD F5 F9 B8 A6 AE AA F0 A9 EE",
         "F8 F1 FD FC EF E6 F4 FA F7 FB A7 AF AC AB F3 A8",
         "B7 B5 B6 C7 8E 8F 92 80 D4 90 D2 D3 DE D6 D7 D8",
         "D1 A5 E3 E0 E2 E5 99 9E 9D EB E9 EA 9A ED E8 E1",
         "85 A0 83 C6 84 86 91 87 8A 82 88 89 8D A1 8C 8B",
         "D0 A4 95 A2 93 E4 94 F6 9B 97 A3 96 81 EC E7 98",
     }},
    {"8859",
     "mac1",
     {
         "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E",
         "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E",
         "CA C1 A2 A3 2E B4 2E A4 AC A9 BB C7 C2 D1 A8 2E",
         "A1 B1 2E 2E AB B5 A6 A5 2E F5 BC C8 2E 2E 2E C0",
         "CB E7 E5 CC 80 81 AE 82 E9 83 E6 E8 ED EA EB EC",
         "44 84 F1 EE EF CD 85 2E AF F4 F2 F3 86 D9 2E A7",
         "88 87 89 8B 8A 8C BE 8D 8F 8E 90 91 93 92 94 95",
         "64 96 98 97 99 9B 9A D6 BF 9D 9C 9E 9F 79 2E D8",
     }},
    {"8859",
     "437",
     {
         "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E",
         "2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E 2E",
         "2E AD 9B 9C 2E 9D 2E 2E 2E 2E A6 AE AA 2E 2E 2E",
         "F8 F1 FD 2E 2E E6 2E FA 2E 2E A7 AF AC AB 2E A8",
         "41 41 41 41 8E 8F 92 80 45 90 45 45 49 49 49 49",
         "44 A5 4F 4F 4F 4F 99 2E 4F 55 55 55 9A 59 2E E1",
         "85 A0 83 61 84 86 91 87 8A 82 88 89 8D A1 8C 8B",
         "64 A4 95 A2 93 6F 94 F6 6F 97 A3 96 81 79 2E 98",
     }},
};

// The table's target byte for b (0x80 to 0xFF).
uint8_t Expected(const BuiltInTable& t, unsigned b) {
  // Each cell takes three characters, two digits and a blank, and strtoul stops at the blank. From
  // 8859 to 850, byte 0xE9 is 105 past 0x80: row 6, column 9, text offset 27, which reads 82.
  const char* row = t.rows[(b - 0x80) / 16];
  return static_cast<uint8_t>(strtoul(row + 3 * ((b - 0x80) % 16), nullptr, 16));
}

const BuiltInTable& Table(const char* from, const char* to) {
  for (const BuiltInTable& t : kTables)
    if (strcmp(t.from, from) == 0 && strcmp(t.to, to) == 0) return t;
  // A pair that is not listed ends the whole test program, because there is no table to return a
  // reference to.
  abort();
}

// Owns what the tests create. Character maps go into maps_ and are freed one by one; sets made
// directly go into loose_ and are freed with their heaps. Anything a test builds on its own stack
// or frees itself must stay out of both lists.
class CharMapTest : public SessionTest {
 protected:
  // Everything is released before the base class ends the session, since both release calls still
  // need gsv.
  void TearDown() override {
    for (CSetCharMap* m : maps_) CSetFreeCharMap(gsv, m);
    for (KduCharSet* cs : loose_) HEAP_destroy(gsv, cs->heap);
    SessionTest::TearDown();
  }
  // The EXPECT does not stop the test, so the result can be null. Import and Export would then
  // copy the text unchanged, because a null map means no conversion.
  CSetCharMap* Map(const char* internal, const char* external) {
    CSetCharMap* m = nullptr;
    EXPECT_EQ(CSetNewCharMap(gsv, internal, external, &m), 0);
    if (m != nullptr) maps_.push_back(m);
    return m;
  }
  // The text is passed without its length, so it ends at the first zero byte. A null result is
  // recorded as a failure and becomes an empty string here, since std::string cannot be built from
  // null.
  std::string Import(CSetCharMap* m, const std::string& s) {
    char* r = CSetStrImport(gsv, m, s.c_str());
    EXPECT_NE(r, nullptr);
    std::string out = r ? r : "";
    CSetStrFree(gsv, r);
    return out;
  }
  std::string Export(CSetCharMap* m, const std::string& s) {
    char* r = CSetStrExport(gsv, m, s.c_str());
    EXPECT_NE(r, nullptr);
    std::string out = r ? r : "";
    CSetStrFree(gsv, r);
    return out;
  }
  std::vector<CSetCharMap*> maps_;
  // Sets that came from CSetMakeBuiltInCharSet. One found with CSetRegisterFindCharSet is not
  // added here.
  std::vector<KduCharSet*> loose_;
};

TEST_F(CharMapTest, EveryHighByteOfTheBuiltInTables) {
  for (const char* name : {"850", "8859"}) {
    KduCharSet* cs = nullptr;
    ASSERT_EQ(CSetMakeBuiltInCharSet(gsv, name, &cs, "/opt/zyn"), 0);
    loose_.push_back(cs);
    EXPECT_STREQ(cs->home, "/opt/zyn");
    EXPECT_EQ(cs->invalid, 255u);
    EXPECT_EQ(cs->char_count, 256u);
    EXPECT_EQ(cs->major_version, 1);
    EXPECT_NE(cs->flags & CSET_FLAG_TEMPLATE, 0u);
    int maps = 0;
    for (CSetMap* m = cs->maps; m != nullptr; m = m->next, ++maps) {
      const BuiltInTable& t = Table(name, m->target);
      // The lower half must map to itself in each table, which is why kTables starts at 0x80. Zero
      // is left out.
      for (unsigned b = 1; b < 0x80; ++b) {
        uint32_t out = 0;
        ASSERT_EQ(CMapConvertChar(m, b, 1, &out), 1);
        EXPECT_EQ(out, b) << name << " to " << m->target;
      }
      for (unsigned b = 0x80; b <= 0xFF; ++b) {
        uint32_t out = 0;
        ASSERT_EQ(CMapConvertChar(m, b, 1, &out), 1);
        EXPECT_EQ(out, Expected(t, b)) << name << " to " << m->target << " byte " << b;
      }
    }
    EXPECT_EQ(maps, 3);
  }
  // Starts as a non-null dummy so that the check below proves the failed call cleared it. Other
  // tests prepare m in the same way.
  KduCharSet* none = reinterpret_cast<KduCharSet*>(1);
  EXPECT_EQ(CSetMakeBuiltInCharSet(gsv, "437", &none, nullptr), -2);
  EXPECT_EQ(none, nullptr);
}

TEST_F(CharMapTest, SessionConversionOfEveryHighByte) {
  CSetCharMap* m = Map("850", "8859");
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->import_map, nullptr);
  EXPECT_NE(m->export_map, nullptr);
  EXPECT_EQ(m->import_factor, 1);
  // All 128 high bytes in order, so the result for byte b is found at index b - 0x80. None of them
  // is zero, so the string is converted to its end.
  std::string high;
  for (unsigned b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  std::string imported = Import(m, high);
  std::string exported = Export(m, high);
  ASSERT_EQ(imported.size(), 128u);
  ASSERT_EQ(exported.size(), 128u);
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    // The direction decides the table: importing reads external 8859 and writes internal 850, and
    // exporting goes the other way. The two tables are not exact inverses, so each is checked by
    // itself.
    EXPECT_EQ(static_cast<uint8_t>(imported[b - 0x80]), Expected(Table("8859", "850"), b)) << b;
    EXPECT_EQ(static_cast<uint8_t>(exported[b - 0x80]), Expected(Table("850", "8859"), b)) << b;
  }
  // The deliberate substitutions: e acute moves, the no-break space becomes a blank.
  EXPECT_EQ(Import(m, "\xE9t\xE9"), "\x82t\x82");
  // The literal is split because a hex escape takes in every hex digit after it, and the "b" would
  // become part of the number.
  EXPECT_EQ(Import(m,
                   "a\xA0"
                   "b"),
            "a b");
  EXPECT_EQ(Export(m, "\x82"), "\xE9");
}

TEST_F(CharMapTest, NoMapAndEqualNamesCopy) {
  CSetCharMap* m = reinterpret_cast<CSetCharMap*>(1);
  EXPECT_EQ(CSetNewCharMap(gsv, nullptr, nullptr, &m), 0);
  EXPECT_EQ(m, nullptr);
  char* copy = CSetStrImport(gsv, nullptr, "abc\xE9");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc\xE9");
  EXPECT_EQ(CSetStrFree(gsv, copy), 0);
  EXPECT_EQ(CSetStrFree(gsv, nullptr), 0);
  // Null input stays null here, whereas CSetStrcpy below turns it into an empty string that must
  // be freed.
  EXPECT_EQ(CSetStrImport(gsv, nullptr, nullptr), nullptr);
  char* empty = CSetStrcpy(gsv, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  CSetStrFree(gsv, empty);
  CSetCharMap* same = Map("8859", "8859");
  ASSERT_NE(same, nullptr);
  // With equal names there is no external set to convert from or to, and both directions copy the
  // bytes.
  EXPECT_EQ(same->external, nullptr);
  EXPECT_EQ(Import(same, "\xE9"), "\xE9");
  EXPECT_EQ(Export(same, "\xE9"), "\xE9");
  EXPECT_EQ(CSetFreeCharMap(gsv, nullptr), 0);
}

TEST_F(CharMapTest, MapWithAnUnknownSetIsNotBuilt) {
  CSetCharMap* m = reinterpret_cast<CSetCharMap*>(1);
  recorder.Clear();
  EXPECT_LT(CSetNewCharMap(gsv, "850", "nosuch", &m), 0);
  EXPECT_EQ(m, nullptr);
  // One failure leaves several messages: the set was not found, the set was not made, and the map
  // was not built.
  EXPECT_TRUE(recorder.Has(CSET_E_NOT_FOUND));
  const zyn_test::Message* which = recorder.Find(CSET_E_SET_NOT_MADE);
  ASSERT_NE(which, nullptr);
  EXPECT_TRUE(recorder.Has(CSET_E_MAP_NOT_BUILT));
  // "437" is a table target of the built-in sets but no set of its own.
  EXPECT_LT(CSetNewCharMap(gsv, "850", "437", &m), 0);
}

TEST_F(CharMapTest, IntoABuffer) {
  CSetCharMap* m = Map("850", "8859");
  char out[16];
  // The size and the returned count both include the terminator: 4 bytes hold "abc" and its zero.
  EXPECT_EQ(CSetStrNImport(gsv, m, out, "abcdefghij", 4), 4);
  EXPECT_STREQ(out, "abc");
  uint32_t needed = 0;
  EXPECT_EQ(CSetStrNImportHuge(gsv, m, out, "abcdefghij", 4, &needed), 4);
  // Reports the room for the full result, ten characters and the terminator, although only four
  // bytes were written.
  EXPECT_EQ(needed, 11u);
  EXPECT_EQ(CSetStrNImportHuge(gsv, m, out, "ab\xE9", 16, &needed), 4);
  EXPECT_STREQ(out, "ab\x82");
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(CSetStrNImport(gsv, m, out, "", 16), 1);
  EXPECT_STREQ(out, "");
  // Null input is treated as empty text, so only the terminator is written and counted.
  EXPECT_EQ(CSetStrNExport(gsv, m, out, nullptr, 16), 1);
  EXPECT_EQ(CSetStrNExport(gsv, m, out, "\x82", 16), 2);
  EXPECT_STREQ(out, "\xE9");
  // Without a map: at most size - 1 bytes; Huge still counts the whole input.
  EXPECT_EQ(CSetStrNExportHuge(gsv, nullptr, out, "abcdefghij", 4, &needed), 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(needed, 11u);
  recorder.Clear();
  // With size 0 there is no room even for a terminator, so this is reported as an error and not as
  // a short result.
  EXPECT_EQ(CSetStrNImport(gsv, m, out, "abc", 0), 0);
  EXPECT_TRUE(recorder.Has(CSET_E_CONVERT));
}

TEST_F(CharMapTest, NulInsideTheLengthBecomesABlank) {
  CSetCharMap* m = Map("850", "8859");
  const char text[] = "a\0b\xE9";
  // The explicit length of 4 carries the text past its zero byte, which comes out as a blank so
  // that the result is still one C string. No heap is given, so the result is freed with
  // CSetStrFree.
  char* r = CSetStrImportLenX(gsv, nullptr, -1, m, text, 4);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "a b\x82");
  CSetStrFree(gsv, r);
  HEAP* heap = HEAP_create(gsv, 0, 0, "test");
  r = CSetStrExportLenX(gsv, heap, -1, m, "\x82\x82\x82", 2);  // only length bytes
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "\xE9\xE9");
  HEAP_destroy(gsv, heap);  // frees r with it
}

TEST_F(CharMapTest, ChunkedConversionEqualsOneGo) {
  CSetCharMap* m = Map("850", "8859");
  std::string text;
  // Gives values from 1 to 255 and never zero, which would end the text early. As 37 and 255 share
  // no factor, any 255 characters in a row contain each value once.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>(1 + (i * 37) % 255);
  std::string whole = Import(m, text);
  // In chunks of various sizes, the state carried from chunk to chunk.
  for (size_t chunk : {1u, 7u, 64u, 1000u}) {
    std::string joined;
    // The state starts as null, is handed to each call for the same text and is freed once at the
    // end. Each chunk size begins with a new one.
    void* state = nullptr;
    for (size_t at = 0; at < text.size(); at += chunk) {
      std::string piece = text.substr(at, chunk);
      std::vector<char> out(piece.size() + 1);
      // The size works both ways: going in it is the room including the terminator, coming out it
      // is the converted length without it. It has to be set again before each call.
      int32_t size = static_cast<int32_t>(out.size());
      // The 0 means that the piece is read up to its terminator; a positive number limits how many
      // bytes are read.
      ASSERT_EQ(CSetStrImportChunk(gsv, m, out.data(), piece.c_str(), 0, &size, &state), 0);
      EXPECT_EQ(size, static_cast<int32_t>(piece.size()));
      joined += out.data();
    }
    CSetImportStateFree(m, state);
    EXPECT_EQ(joined, whole) << chunk;
  }
  // A chunk that does not fit reports the size it needs; again into that size it fits.
  std::vector<char> small(5);
  int32_t size = 5;
  void* state = nullptr;
  // Returns 1, neither success nor error, and replaces size with the room needed. The repeated
  // call passes the same text and state and must give the first 100 characters, so the short
  // attempt may not have used up any input.
  ASSERT_EQ(CSetStrImportChunk(gsv, m, small.data(), text.c_str(), 100, &size, &state), 1);
  ASSERT_GT(size, 5);
  std::vector<char> big(static_cast<size_t>(size));
  ASSERT_EQ(CSetStrImportChunk(gsv, m, big.data(), text.c_str(), 100, &size, &state), 0);
  EXPECT_EQ(std::string(big.data()), whole.substr(0, 100));
  CSetImportStateFree(m, state);
  // Errors and the unmapped copy.
  recorder.Clear();
  EXPECT_EQ(CSetStrExportChunk(gsv, m, nullptr, "x", 0, &size, nullptr), -2);
  EXPECT_TRUE(recorder.Has(CSET_E_CONVERT));
  // Set again before each call, because the call before may have changed it.
  size = 8;
  EXPECT_EQ(CSetStrExportChunk(gsv, m, small.data(), nullptr, 0, &size, nullptr), -2);
  size = 8;
  EXPECT_EQ(CSetStrExportChunk(gsv, m, small.data(), "", 0, &size, nullptr), 0);
  EXPECT_EQ(size, 0);
  size = 4;
  // Only two of the six bytes are asked for, so four bytes of room are enough, and the length
  // comes back as 2.
  EXPECT_EQ(CSetStrExportChunk(gsv, nullptr, small.data(), "abcdef", 2, &size, nullptr), 0);
  EXPECT_STREQ(small.data(), "ab");
  EXPECT_EQ(size, 2);
}

// A multi-byte source set: 0x20..0x7E and 0x8140..0x8142, with a table map to "8859".
class MultiByteMapTest : public CharMapTest {
 protected:
  KduCharSet* Source() {
    KduCharSet* cs = nullptr;
    EXPECT_EQ(CSetMakeBuiltInCharSet(gsv, "850", &cs, nullptr), 0);
    loose_.push_back(cs);
    cs->maps = nullptr;  // the template's tables stay on its heap
    cs->kind = CSET_KIND_MULTIBYTE;
    cs->max_char_len = 2;
    // Lists the characters that belong to the set. 0x8142 is among them but gets no entry in the
    // map, which makes it the case for the invalid code.
    std::vector<uint32_t> codes;
    for (uint32_t c = 0x20; c <= 0x7E; ++c) codes.push_back(c);
    for (uint32_t c : {0x8140u, 0x8141u, 0x8142u}) codes.push_back(c);
    EXPECT_EQ(
        CSetNewNextCharMap(cs, codes.data(), static_cast<uint32_t>(codes.size()), &cs->next_map),
        0);
    // One-byte sources to themselves, 0x8140 to e acute, 0x8141 to a two-byte target.
    std::vector<CSetLinearEntry> entries;
    // The last field joins both lengths: the source length, plus 16 for each target byte. So 1 |
    // 16 is one byte to one byte, and 2 | 32 is two bytes to two bytes.
    for (uint32_t c = 0x20; c <= 0x7E; ++c) entries.push_back({c, c, 1 | 16});
    entries.push_back({0x8140, 0xE9, 2 | 16});
    entries.push_back({0x8141, 0xC3A9, 2 | 32});
    CSetLinearArray array{};
    char target[] = "8859";
    array.target = target;
    // The array only points at the vector and at target, so both must stay alive until CSetNewMap
    // has returned.
    array.entries = entries.data();
    array.count = static_cast<uint32_t>(entries.size());
    array.form = 0;  // mixed sources and targets
    array.invalid = '?';
    array.invalid_length = 1;
    CSetMap* map = nullptr;
    EXPECT_EQ(CSetNewMap(cs, &array, &map), 0);
    cs->maps = map;
    return cs;
  }
};

TEST_F(MultiByteMapTest, ConvertsCharacterByCharacter) {
  KduCharSet* cs = Source();
  CSetMap* map = cs->maps;
  uint32_t out;
  // The return value is the length of the target in bytes, and the code itself arrives in out:
  // 0x8140 gives length 1 and 0x8141 gives length 2.
  EXPECT_EQ(CMapConvertChar(map, 0x8140, 2, &out), 1);
  EXPECT_EQ(out, 0xE9u);
  EXPECT_EQ(CMapConvertChar(map, 0x8141, 2, &out), 2);
  EXPECT_EQ(out, 0xC3A9u);
  EXPECT_EQ(CMapConvertChar(map, 0x8142, 2, &out), 1);  // no entry: the invalid code
  EXPECT_EQ(out, static_cast<uint32_t>('?'));
  EXPECT_EQ(CMapConvertChar(map, 0x818283, 3, &out), 1);
  EXPECT_EQ(out, static_cast<uint32_t>('?'));

  // A character map whose external side is this set (as a description would make it).
  CSetCharMap charmap{};
  charmap.external = cs;
  charmap.import_map = map;
  charmap.import_factor = 2;
  KduCharSet* internal = nullptr;
  ASSERT_EQ(CSetRegisterFindCharSet(gsv, "8859", &internal), 0);
  charmap.internal = internal;
  // In order: "A" stays, 0x8140 becomes 0xE9, "B" stays, 0x8141 becomes C3 A9, and 0x8142 becomes
  // "?". The literals are split before "B" because it is a hex digit.
  EXPECT_EQ(Import(&charmap,
                   "A\x81\x40"
                   "B\x81\x41\x81\x42"),
            "A\xE9"
            "B\xC3\xA9?");
  EXPECT_EQ(Import(&charmap, "\x81"), "?");  // cut off by the end: its first byte alone

  // Chunks of a longer text, each cut at a character boundary, give the one-go text.
  std::string text;
  // Each step adds exactly two bytes, so an offset that is a multiple of ten never falls inside a
  // two-byte character.
  for (int i = 0; i < 500; ++i)
    text += (i % 3 == 0) ? "\x81\x40" : (i % 3 == 1 ? "xy" : "\x81\x41");
  std::string whole = Import(&charmap, text);
  std::string joined;
  void* state = nullptr;
  for (size_t at = 0; at < text.size(); at += 10) {
    std::string piece = text.substr(at, 10);
    // Too small on purpose. Ten input bytes are five steps that convert to at least 8 bytes, so
    // the first call has to ask for more room and the second one does the work.
    char out_buf[4];
    int32_t size = sizeof out_buf;
    int r = CSetStrImportChunk(gsv, &charmap, out_buf, piece.c_str(), 0, &size, &state);
    ASSERT_GE(r, 0);
    std::vector<char> out(static_cast<size_t>(size) + 1);
    if (r == 1) {
      ASSERT_EQ(CSetStrImportChunk(gsv, &charmap, out.data(), piece.c_str(), 0, &size, &state), 0);
      joined += out.data();
    } else {
      joined += out_buf;
    }
  }
  CSetImportStateFree(&charmap, state);
  EXPECT_EQ(joined, whole);

  // The whole-string form grows its block when the expansion factor was too small.
  charmap.import_factor = 1;
  std::string grown = Import(&charmap, std::string(40, 'x') + "\x81\x41\x81\x41\x81\x41");
  EXPECT_EQ(grown, std::string(40, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST_F(MultiByteMapTest, TwoByteSourcesWithFixedTargets) {
  KduCharSet* cs = Source();
  cs->kind = CSET_KIND_DOUBLEBYTE;
  std::vector<CSetLinearEntry> entries = {
      {0x8140, 'a', 2 | 16}, {0x8141, 'b', 2 | 16}, {0x8240, 'c', 2 | 16}};
  CSetLinearArray array{};
  array.entries = entries.data();
  array.count = 3;
  // A form other than 0 states one pair of lengths for all entries, here two-byte sources with
  // one-byte targets.
  array.form = 2 | 16;
  array.invalid = '~';
  array.invalid_length = 1;
  CSetMap* map = nullptr;
  ASSERT_EQ(CSetNewMap(cs, &array, &map), 0);
  uint32_t out;
  EXPECT_EQ(CMapConvertChar(map, 0x8141, 2, &out), 1);
  EXPECT_EQ(out, static_cast<uint32_t>('b'));
  // 0x81 is a known lead byte but has no entry for 0x42, so the invalid code of this array, "~",
  // is returned.
  EXPECT_EQ(CMapConvertChar(map, 0x8142, 2, &out), 1);
  EXPECT_EQ(out, static_cast<uint32_t>('~'));
  EXPECT_EQ(CMapConvertChar(map, 0x8240, 2, &out), 1);
  EXPECT_EQ(out, static_cast<uint32_t>('c'));
  // This map was never attached to cs, so it is destroyed here by hand. The set keeps the map that
  // Source gave it.
  CSetDestroyMap(gsv, map);
  // A lead byte in two separate runs cannot get one row.
  entries = {{0x8140, 0x4142, 2 | 32}, {0x8240, 0x4143, 2 | 32}, {0x8141, 0x4144, 2 | 32}};
  // The array still points at the vector and still counts three. That fits because three entries
  // replaced three; a longer list could move the storage, and then entries and count would have to
  // be set again.
  array.form = 2 | 32;
  EXPECT_EQ(CSetNewMap(cs, &array, &map), -2);
  EXPECT_EQ(map, nullptr);
  array.form = 4;  // four-byte sources are refused
  EXPECT_EQ(CSetNewMap(cs, &array, &map), -2);
}

TEST_F(CharMapTest, ReverseSortValueLookup) {
  KduCharSet* cs = nullptr;
  ASSERT_EQ(CSetMakeBuiltInCharSet(gsv, "850", &cs, nullptr), 0);
  loose_.push_back(cs);
  CSetMap* to8859 = nullptr;
  for (CSetMap* m = cs->maps; m; m = m->next)
    if (strcmp(m->target, "8859") == 0) to8859 = m;
  ASSERT_NE(to8859, nullptr);
  uint32_t code = 0;
  EXPECT_EQ(CMapReverseConvertSortValue(to8859, 0xE9, &code), 1);
  EXPECT_EQ(code, 0x82u);  // the first byte whose value is 0xE9
  // Several high bytes, 0x9F among them, also convert to 0x7E, but the lowest byte wins and that
  // is 0x7E itself.
  EXPECT_EQ(CMapReverseConvertSortValue(to8859, 0x7E, &code), 1);
  EXPECT_EQ(code, 0x7Eu);
}

// A source set whose driver mapping fails, or always wants more room.
int16_t FailingMapString(KduCharSet*, CSetConvRequest*, CSetConvResult*) {
  return -2;
}
// Reports success with no output and asks for ten bytes more than it was given. However large the
// next buffer is, it is too small again, so the caller has to give up at some point.
int16_t GreedyMapString(KduCharSet*, CSetConvRequest* request, CSetConvResult* result) {
  result->output = request->output;
  result->output_length = 0;
  result->needed = request->output_size + 10;
  if (request->output_size > 0) request->output[0] = '\0';
  return 0;
}

TEST_F(CharMapTest, FailedConversionLeavesNothingAndNamesTheInput) {
  KduCharSet* cs = nullptr;
  ASSERT_EQ(CSetMakeBuiltInCharSet(gsv, "8859", &cs, nullptr), 0);
  loose_.push_back(cs);
  // Only its address matters: a non-null import_driver, with no import_map set, sends the
  // conversion through the set's MapString slot.
  int dummy_mapping = 0;
  CSetCharMap charmap{};
  charmap.external = cs;
  charmap.import_driver = &dummy_mapping;
  charmap.import_factor = 1;
  for (void* fn :
       {reinterpret_cast<void*>(FailingMapString), reinterpret_cast<void*>(GreedyMapString)}) {
    // The slot holds an untyped pointer, so the compiler cannot check the signature. A replacement
    // must match the expected parameters and return type exactly.
    cs->ops[CSET_SLOT_MapString].function = fn;
    recorder.Clear();
    EXPECT_EQ(CSetStrImport(gsv, &charmap, "some input"), nullptr);
    const zyn_test::Message* m = recorder.Find(CSET_E_CONVERT);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cls, MCLASS_ERROR);
  }
  char out[8];
  cs->ops[CSET_SLOT_MapString].function = reinterpret_cast<void*>(FailingMapString);
  // The buffer form returns 0 on failure but still leaves a terminated empty string, so a caller
  // that ignores the result does not read stale bytes.
  EXPECT_EQ(CSetStrNImport(gsv, &charmap, out, "x", 8), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(CharMapTest, ArraysOfStrings) {
  CSetCharMap* m = Map("850", "8859");
  char a[] = "\xE9t\xE9";
  char b[] = "plain";
  // The null in the middle must stay null at its own index, so that the output lines up with the
  // input.
  char* in[] = {a, nullptr, b};
  char** out = nullptr;
  HEAP* heap = nullptr;
  // Direction 0 imports. The call makes the heap and hands it over; the strings go with it, so out
  // must not be read after HEAP_destroy.
  ASSERT_EQ(CSetCharMapArray(gsv, m, 0, in, 3, &out, &heap), 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_STREQ(out[0], "\x82t\x82");
  EXPECT_EQ(out[1], nullptr);
  EXPECT_STREQ(out[2], "plain");
  HEAP_destroy(gsv, heap);
  HEAP* mine = HEAP_create(gsv, 0, 0, "mine");
  // Direction 1 exports, this time into a heap that the caller made and destroys.
  ASSERT_EQ(CSetCharMapArrayX(gsv, m, 1, in, 3, &out, mine), 0);
  EXPECT_STREQ(out[0],
               "\xDA"
               "t\xDA");  // "850" to "8859": 0xE9 gives 0xDA
  HEAP_destroy(gsv, mine);
}

}  // namespace
