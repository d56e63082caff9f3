// Field values of every storage kind written, committed, reopened and read back; the rules of
// each kind (integer widths, padding of fixed-width values, placement of variable-width values,
// distinct values of indirect fields, write-once values, automatic values, dispatched files,
// external drivers); values as text; copies and moves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;
using zyn_test::Le;

// Writes values through one storage kind after another and checks what comes back, mostly by name
// through the KDBN calls and the fixture's short readers. This descriptor puts nearly every kind
// into one table, so a write to one field can lengthen the rows that all the others share.
// FieldsTest prepares the class and a path, and each test creates its own database from them.
// Tests that need a special heap, companion or driver bring a descriptor of their own. External
// fields go through the small driver near the end, whose functions share the map g_store.
const char kEveryKind[] =
    "data-table: doc\n{\n"
    "  fixwidth: S1 1 SIGNED-INTEGER\n"
    "  fixwidth: S2 2 SIGNED-INTEGER\n"
    "  fixwidth: S3 3 SIGNED-INTEGER\n"
    "  fixwidth: U4 4 UNSIGNED-INTEGER\n"
    "  {\n    _hexdata: YES\n  }\n"
    "  fixwidth: NAME 16 TEXT\n"
    "  fixwidth: PRICE 8 FLOAT\n"
    "  varwidth: BODY hp\n"
    "  constant: KIND TEXT report\n"
    "  constant: SEVEN SIGNED-INTEGER 7\n"
    "  indirect: COLOUR CNAME\n"
    "  autoval: FILE DBNAME\n"
    "  autoval: ROOT DBROOT\n"
    "  autoval: CLASS SIRENAME\n"
    "  worm: STAMP TEXT\n"
    "  worm: LIMIT UNSIGNED-INTEGER\n"
    "  dispatch: DOC\n"
    "}\n"
    "data-table: col\n{\n"
    "  varwidth: CNAME hc\n"
    "}";

class FieldsTest : public KdbTest {
 protected:
  // The base runs first because dir and Descriptor belong to it. No database is made here; the
  // tests do that with Create, so they can also choose another class.
  void SetUp() override {
    KdbTest::SetUp();
    cls = Descriptor("every.ddd", kEveryKind);
    // The name matters: the automatic fields FILE and ROOT are expected to give "p1.ddd" and "p1".
    db = dir / "p1.ddd";
  }
  std::string cls, db;
};

TEST_F(FieldsTest, EveryKindRoundTripsThroughAReopen) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  const struct {
    const char* field;
    // One value for each of records 0 and 1.
    int32_t value[2];
  } ints[] = {{"S1", {200, 0}}, {"S2", {-32768, 32767}}, {"S3", {-1, -2}}, {"U4", {-1, 7}}};
  for (int r = 0; r < 2; ++r) {
    for (const auto& i : ints) ASSERT_EQ(KDBN_write_integer(gsv, h, i.field, r, i.value[r]), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "NAME", r, r == 0 ? "ab" : "fifteen chars!!"), 0);
    ASSERT_EQ(KDBN_write_printed(gsv, h, "PRICE", r, r == 0 ? "2.5" : "-1e3"), 0);
    // The empty body is there to show that it is still stored as a value, with a size of 1 for its
    // zero byte.
    ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", r, r == 0 ? "first body" : ""), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "COLOUR", r, "red"), 0);
  }
  // COLOUR is written at record 2 while the other fields stop at record 1. This gives the table
  // its third row and the indirect table its second distinct value.
  ASSERT_EQ(KDBN_write_string(gsv, h, "COLOUR", 2, "blue"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "STAMP", 0, "made today"), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "LIMIT", 0, 1000), 0);
  // The handle is then closed and the file opened again, so the reads below depend on what was
  // committed and not on values held in memory.
  ASSERT_EQ(KDB_commit(gsv, h, 0), 0);
  ASSERT_EQ(Close(h), 0);

  h = Open(db, 0);
  ASSERT_NE(h, nullptr);
  // Three, although S1 was written twice: the COLOUR of record 2 extended the whole row.
  EXPECT_EQ(KDBN_num_entries(gsv, h, "S1"), 3);
  EXPECT_EQ(Int(h, "S1", 0), 200);  // one byte always reads 0 to 255
  EXPECT_EQ(Int(h, "S2", 0), -32768);
  EXPECT_EQ(Int(h, "S3", 0), -1);  // three bytes 0xFFFFFF are -1
  EXPECT_EQ(Int(h, "U4", 0), -1);
  EXPECT_EQ(Int(h, "S3", 1), -2);
  // U4 is declared with _hexdata, so it prints as hexadecimal, whereas Int gives the same four
  // bytes as -1.
  EXPECT_EQ(Printed(h, "U4", 0), "0xFFFFFFFF");
  EXPECT_EQ(Printed(h, "S2", 1), "32767");
  EXPECT_EQ(Printed(h, "S2", 0), "-32768");
  // A short text in a fixed-width field is padded with zero bytes.
  char name[16];
  ASSERT_EQ(KDBN_read_entry(gsv, h, "NAME", 0, name, 16), 0);
  // The length is passed explicitly; without it the string would end at the first zero byte and
  // the padding would go unchecked.
  EXPECT_EQ(std::string(name, 16), std::string("ab") + std::string(14, '\0'));
  // 15 characters and a zero byte fill the 16 bytes exactly.
  EXPECT_EQ(Text(h, "NAME", 1), "fifteen chars!!");
  EXPECT_EQ(Printed(h, "PRICE", 0), "2.5");
  EXPECT_EQ(Printed(h, "PRICE", 1), "-1000.0");
  EXPECT_EQ(Text(h, "BODY", 0), "first body");
  EXPECT_EQ(KDBN_entry_size(gsv, h, "BODY", 1), 1);
  EXPECT_EQ(Text(h, "KIND", 1), "report");
  // Record 5 lies past the three rows, but a constant has no stored records and reads the same
  // there.
  EXPECT_EQ(Int(h, "SEVEN", 5), 7);
  // Indirect values are kept once in their table, whose record 0 is blank.
  EXPECT_EQ(Text(h, "COLOUR", 0), "red");
  EXPECT_EQ(Text(h, "COLOUR", 2), "blue");
  // The blank record 0, "red" and "blue". "red" was written twice and is kept once.
  EXPECT_EQ(KDBN_num_entries(gsv, h, "CNAME"), 3);
  EXPECT_EQ(Text(h, "CNAME", 0), "");
  // The companion holds the record number in the table of values: records 0 and 1 share number 1,
  // and record 2 has number 2.
  EXPECT_EQ(Int(h, "COLOUR_RN", 1), 1);
  EXPECT_EQ(Int(h, "COLOUR_RN", 2), 2);
  // Automatic values come from the names.
  EXPECT_EQ(Text(h, "FILE", 0), "p1.ddd");
  EXPECT_EQ(Text(h, "ROOT", 0), "p1");
  EXPECT_EQ(Text(h, "CLASS", 0), "every.ddd");
  // A write-once value reads the same at every record.
  EXPECT_EQ(Text(h, "STAMP", 0), "made today");
  EXPECT_EQ(Text(h, "STAMP", 2), "made today");
  EXPECT_EQ(Int(h, "LIMIT", 1), 1000);
}

TEST_F(FieldsTest, IntegersMustFitTheirWidth) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  // The cases sit on or just past the limits. Three bytes hold -8388608 to 8388607, one byte takes
  // 0 to 255 even though S1 is declared signed, and four bytes take any int32_t, so INT32_MIN fits
  // the unsigned U4.
  const struct {
    const char* field;
    int32_t value;
    bool fits;
  } cases[] = {
      {"S1", 255, true},      {"S1", 300, false},     {"S1", -1, false},
      {"S2", 32767, true},    {"S2", -32769, false},  {"S3", 8388607, true},
      {"S3", 8388608, false}, {"S3", -8388608, true}, {"U4", INT32_MIN, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    // Without this, the code recorded for 300 in S1 would still be there when 32767 in S2 is
    // expected to leave none.
    recorder.Clear();
    EXPECT_EQ(KDBN_write_integer(gsv, h, c.field, 0, c.value), c.fits ? 0 : KDB_E_INT_RANGE);
    EXPECT_EQ(recorder.Has(KDB_E_INT_RANGE), !c.fits);
  }
  // A text field refuses integers whatever their value, with a type error and not a range error.
  EXPECT_EQ(KDBN_write_integer(gsv, h, "NAME", 0, 1), KDB_E_INT_TYPE);
  int32_t v = 0;
  EXPECT_EQ(KDBN_read_integer(gsv, h, "BODY", 0, &v), KDB_E_INT_TYPE);
}

TEST_F(FieldsTest, RecordsMayBeAppendedOneAtATime) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  for (int r = 0; r < 5; ++r) ASSERT_EQ(KDBN_write_integer(gsv, h, "S2", r, r), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, h, "S2"), 5);
  // Appending one field extends the whole row: its other fields read as zero.
  EXPECT_EQ(Int(h, "U4", 4), 0);
  // Record 5 is the next free one, so the write appends. Record 7 would leave a gap at 6 and is
  // refused; KDBN_write_printed differs and fills such gaps.
  EXPECT_EQ(KDBN_write_integer(gsv, h, "S2", 5, 5), 0);
  EXPECT_EQ(KDBN_write_integer(gsv, h, "S2", 7, 7), KDB_E_WRITE);
  EXPECT_TRUE(recorder.Has(KDB_E_FIX_WRITE));
  char b[4];
  // Records 0 to 5 exist, so 6 is the first past the end. The call returns the general code, and
  // the recorder also has the one that gives the cause.
  EXPECT_EQ(KDBN_read_entry(gsv, h, "S2", 6, b, 2), KDB_E_READ);
  EXPECT_TRUE(recorder.Has(KDB_E_FIX_READ));
  // A bad field number is reported with its number in place of a name.
  recorder.Clear();
  EXPECT_EQ(KDBF_read_entry(gsv, h, -1, 0, b, 2), KDB_E_READ);
  EXPECT_TRUE(recorder.Has(KDB_E_FIELD_NUMBER));
  const auto* m = recorder.Find(KDB_E_READ);
  ASSERT_NE(m, nullptr);
}

TEST_F(FieldsTest, VariableWidthValuesStayInPlaceWhenTheyFit) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  const int body_of = Id(h, "BODY_OF");
  ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 0, "a long first value"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 1, "second"), 0);
  int32_t first = 0, second = 0;
  KDBF_read_integer(gsv, h, body_of, 0, &first);
  KDBF_read_integer(gsv, h, body_of, 1, &second);
  EXPECT_EQ(first, 32);
  // The first value takes 18 characters and a zero byte, 19 in all, so the second starts at 32 +
  // 19 = 51.
  EXPECT_EQ(second, 32 + 19);
  // Shorter: same place. Longer: to the end of the heap. The last value grows in place.
  ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 0, "short"), 0);
  EXPECT_EQ(Int(h, "BODY_OF", 0), 32);
  ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 0, "a value longer than before"), 0);
  // "second" takes 7 bytes, so the heap ended at 58. The new value needs 27 bytes, too many for
  // its old place, and goes there.
  EXPECT_EQ(Int(h, "BODY_OF", 0), 32 + 19 + 7);
  ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 0, "a value longer than before, and more"), 0);
  // Now nothing follows this value, so it can grow from 27 to 37 bytes without moving.
  EXPECT_EQ(Int(h, "BODY_OF", 0), 32 + 19 + 7);
  EXPECT_EQ(Text(h, "BODY", 0), "a value longer than before, and more");
  EXPECT_EQ(Text(h, "BODY", 1), "second");
  // A column of the values, each with its zero byte.
  char column[128];
  ASSERT_EQ(KDBN_read_column(gsv, h, "BODY", 0, 2, column, sizeof column), 0);
  EXPECT_EQ(std::string(column), "a value longer than before, and more");
  // Values are packed one after another with no fixed step: the first takes 36 characters and a
  // zero byte, so the second begins at 37.
  EXPECT_EQ(std::string(column + 37), "second");
}

// A one-byte V_SZ can hold at most 255, so of 300 bytes only 255 are kept. The write still returns
// 0, and only the recorded message tells that the value was cut.
TEST_F(FieldsTest, ASmallSizeCompanionCutsLongValues) {
  std::string c = Descriptor(
      "cut.ddd", "data-table: t\n{\nvarwidth: V hp\nfixwidth: V_SZ 1 UNSIGNED-INTEGER\n}");
  KdbHandle* h = Create(dir / "cut.db", c);
  ASSERT_NE(h, nullptr);
  std::string value(300, 'x');
  ASSERT_EQ(KDBN_write_entry(gsv, h, "V", 0, value.data(), 300), 0);
  EXPECT_TRUE(recorder.Has(KDB_E_VAR_CUT));
  EXPECT_EQ(KDBN_entry_size(gsv, h, "V", 0), 255);
}

TEST_F(FieldsTest, ImpliedSizesAreWrittenOnceInOrder) {
  std::string c =
      Descriptor("imp.ddd", "data-table: t\n{\nvarwidth: V hp\n{\n_implied_size: YES\n}\n}");
  KdbHandle* h = Create(dir / "imp.db", c);
  ASSERT_NE(h, nullptr);
  // No size companion is made, yet the sizes below come back as 4 and 6, each with its zero byte.
  EXPECT_LT(Id(h, "V_SZ"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "V", 0, "one"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "V", 1, "three"), 0);
  EXPECT_EQ(KDBN_entry_size(gsv, h, "V", 0), 4);
  EXPECT_EQ(KDBN_entry_size(gsv, h, "V", 1), 6);
  EXPECT_EQ(Text(h, "V", 1), "three");
  // Values of this kind cannot be replaced once written, not even by a new text.
  EXPECT_EQ(KDBN_write_string(gsv, h, "V", 0, "again"), KDB_E_WRITE);
  EXPECT_TRUE(recorder.Has(KDB_E_IMPLIED));
}

TEST_F(FieldsTest, ADeclaredTwoByteOffsetLimitsTheHeap) {
  std::string c = Descriptor(
      "lim.ddd", "data-table: t\n{\nvarwidth: V hp\nfixwidth: V_OF 2 UNSIGNED-INTEGER\n}");
  KdbHandle* h = Create(dir / "lim.db", c);
  ASSERT_NE(h, nullptr);
  std::string value(1000, 'v');
  int32_t r = 0;
  while (KDBN_write_entry(gsv, h, "V", r, value.data(), 1000) == 0) ++r;
  EXPECT_TRUE(recorder.Has(KDB_E_HEAP_LIMIT));
  // The limit applies to where a value starts, not where it ends. Record r starts at 32 + 1000 *
  // r: record 24 starts at 24032 and is accepted, record 25 would start at 25032, above 24575.
  // That makes 25 writes.
  EXPECT_EQ(r, (24575 - 32) / 1000 + 1);
}

TEST_F(FieldsTest, PrintedValues) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "U4", 0, 255), 0);
  EXPECT_EQ(Printed(h, "U4", 0), "0x000000FF");
  // Only record 0 exists at this point, so records 1 and 2 are filled in before the value goes to
  // record 3.
  ASSERT_EQ(KDBN_write_printed(gsv, h, "S2", 3, "-12"), 0);  // blanks the records before
  EXPECT_EQ(KDBN_num_entries(gsv, h, "S2"), 4);
  EXPECT_EQ(Printed(h, "S2", 3), "-12");
  // Printing a record past the end gives an empty text.
  EXPECT_EQ(Printed(h, "S2", 9), "");
  ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", 3, "line\tone\nline two"), 0);
  char flat[64];
  // With 2 as the last argument the tab and the line break come out as blanks; with 0, as in the
  // next read, the tab is kept.
  ASSERT_EQ(KDBN_read_printed(gsv, h, "BODY", 3, flat, sizeof flat, 2), 0);
  EXPECT_STREQ(flat, "line one line two");
  char cut[6];
  // Six bytes leave room for five characters and the zero byte. Cutting the text is not an error.
  ASSERT_EQ(KDBN_read_printed(gsv, h, "BODY", 3, cut, sizeof cut, 0), 0);
  EXPECT_STREQ(cut, "line\t");
  // Returns 1 where other failed writes return an error code, and the field reads as 0.0
  // afterwards.
  EXPECT_EQ(KDBN_write_printed(gsv, h, "PRICE", 3, "not a number"), 1);
  EXPECT_TRUE(recorder.Has(KDB_E_PRINTED_FLOAT));
  EXPECT_EQ(Printed(h, "PRICE", 3), "0.0");
}

TEST_F(FieldsTest, CopiesAndMoves) {
  KdbHandle* h = Create(db, cls);
  KdbHandle* g = Create(dir / "p2.ddd", cls);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(g, nullptr);
  for (int r = 0; r < 6; ++r) {
    ASSERT_EQ(KDBN_write_integer(gsv, h, "S2", r, 10 + r), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "BODY", r, std::to_string(r).c_str()), 0);
  }
  // Whole columns of a fixed-width field, and record by record with records skipped.
  EXPECT_EQ(KDBF_copy(gsv, g, Id(g, "S2"), 0, h, Id(h, "S2"), 0, -1, nullptr), 0);
  EXPECT_EQ(KDBN_num_entries(gsv, g, "S2"), 6);
  EXPECT_EQ(Int(g, "S2", 5), 15);
  const uint8_t skip[] = {0x05};  // records 0 and 2
  // Of records 0 to 2 only record 1 is left. It lands at record 0 of the target, so skipped
  // records leave no gap there.
  EXPECT_EQ(KDBF_copy(gsv, g, Id(g, "BODY"), 0, h, Id(h, "BODY"), 0, 3, skip), 0);
  EXPECT_EQ(Text(g, "BODY", 0), "1");
  // Overlapping moves, up and down.
  EXPECT_EQ(KDBF_move(gsv, h, Id(h, "S2"), 0, 2, 4), 0);
  std::string got;
  for (int r = 0; r < 6; ++r) got += std::to_string(Int(h, "S2", r)) + " ";
  EXPECT_EQ(got, "10 11 10 11 12 13 ");
  EXPECT_EQ(KDBF_move(gsv, h, Id(h, "S2"), 2, 0, 4), 0);
  got.clear();
  for (int r = 0; r < 6; ++r) got += std::to_string(Int(h, "S2", r)) + " ";
  EXPECT_EQ(got, "10 11 12 13 12 13 ");
  // Fixed-width records can be moved; the variable-width BODY is refused.
  EXPECT_EQ(KDBF_move(gsv, h, Id(h, "BODY"), 0, 1, 1), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_MOVE_KIND));
}

TEST_F(FieldsTest, DispatchedValuesLieInFilesBesideTheDatabase) {
  KdbHandle* h = Create(db, cls);
  ASSERT_NE(h, nullptr);
  File("docs/a.txt", "0123456789");
  // The last two numbers are the offset and the length within the file: 4 bytes from offset 3 of
  // "0123456789" are "3456".
  Dispatch(h, "DOC", 0, "docs/a.txt", 3, 4);
  EXPECT_EQ(Text(h, "DOC", 0), "3456");
  // As printed text the field gives the path of its file, not the contents.
  EXPECT_EQ(Printed(h, "DOC", 0), dir / "docs/a.txt");
  // A name from record data that leaves the database's folder is refused.
  const char* escapes[] = {"../x", "/etc/pass", "docs/../../x"};
  for (const char* name : escapes) {
    SCOPED_TRACE(name);
    // Storing the name succeeds, because DOC_FN is an ordinary text value. The refusal comes when
    // the name is used, both for reading the value and for asking for its path.
    ASSERT_EQ(KDBN_write_string(gsv, h, "DOC_FN", 0, name), 0);
    EXPECT_EQ(Text(h, "DOC", 0), "<error>");
    char path[256];
    EXPECT_EQ(KDBF_dispatch_fname(gsv, h, Id(h, "DOC"), 0, path, sizeof path), -2);
  }
}

// The database lies in coll/parts, but names are resolved from coll, one folder higher than for an
// ordinary database.
TEST_F(FieldsTest, ACollectionDatabaseDispatchesFromTheCollectionFolder) {
  std::string c = Descriptor("col.ddd", "collection: YES\ndata-table: t\n{\n  dispatch: DOC\n}");
  std::filesystem::create_directories(dir / "coll/parts");
  KdbHandle* h = Create(dir / "coll/parts/p.db", c);
  ASSERT_NE(h, nullptr);
  File("coll/docs/a.txt", "abcdef");
  Dispatch(h, "DOC", 0, "docs/a.txt", 1, 3);
  EXPECT_EQ(Text(h, "DOC", 0), "bcd");
  EXPECT_EQ(Printed(h, "DOC", 0), dir / "coll/docs/a.txt");
}

// An external field served by a linked driver that keeps its values in a map by record.
std::map<std::string, std::string> g_store;

// text is the field's driver-args with its variables filled in, and serves as the key in g_store.
// A key not seen before is added with an empty value, giving size 1 for the zero byte.
int ExtSize(uintptr_t, uintptr_t text, uintptr_t size) {
  *reinterpret_cast<int32_t*>(size) =
      static_cast<int32_t>(g_store[reinterpret_cast<const char*>(text)].size() + 1);
  return 0;
}
// Copies at most size bytes, zero byte included when it fits, so a short buffer gets the front of
// the value without an end mark.
int ExtRead(uintptr_t, uintptr_t text, uintptr_t buffer, uintptr_t size) {
  const std::string& v = g_store[reinterpret_cast<const char*>(text)];
  size_t n = std::min<size_t>(v.size() + 1, size);
  memcpy(reinterpret_cast<char*>(buffer), v.c_str(), n);
  return 0;
}
int ExtWrite(uintptr_t, uintptr_t text, uintptr_t data, uintptr_t length) {
  const char* d = reinterpret_cast<const char*>(data);
  g_store[reinterpret_cast<const char*>(text)] = length == 0 ? std::string(d) : std::string(d);
  return 0;
}

// Lets names, function addresses and plain numbers share one array of uintptr_t. It is undefined
// right after the table to keep so short a name from spreading.
#define W(x) reinterpret_cast<uintptr_t>(x)
// The kind of driver comes first, then pairs of a name and its value, and a 0 ends the list.
const uintptr_t kExtInfo[] = {
    W("KDBFIELD"), W("SIZE"),    W(&ExtSize),         W("READ"), W(&ExtRead),
    W("WRITE"),    W(&ExtWrite), W("Multithreading"), 2,         0};
#undef W

TEST_F(FieldsTest, ExternalValuesComeFromTheFieldDriver) {
  const DriverDescriptor d = {"kdbmap", kExtInfo, 1};
  // Must come before Create, because the class refers to the driver by the name "kdbmap".
  ASSERT_EQ(DriverRegister(gsv, &d), 0);
  g_store.clear();
  std::string c = Descriptor("ext.ddd",
                             "data-table: t\n{\nfixwidth: ID 4 UNSIGNED-INTEGER\n"
                             "external: E TEXT\n{\ndriver-spec: kdbmap\n"
                             "driver-args: \"$FIELDNAME/$RECNO/$ID\"\n}\n"
                             "external: N SIGNED-INTEGER\n{\ndriver-spec: kdbmap\n"
                             "driver-args: \"n$RECNO\"\n}\n}");
  KdbHandle* h = Create(dir / "ext.db", c);
  ASSERT_NE(h, nullptr);
  // ID has to be written before E: its value is part of E's key, so a later change of ID would
  // make E look under another key.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "ID", 0, 42), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "E", 0, "outside"), 0);
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, -5), 0);
  // "$FIELDNAME/$RECNO/$ID" becomes "E/0/42" for field E at record 0 with ID 42.
  EXPECT_EQ(g_store["E/0/42"], "outside");
  // The driver receives the integer as text, and reading N turns that text back into a number.
  EXPECT_EQ(g_store["n0"], "-5");
  EXPECT_EQ(Text(h, "E", 0), "outside");
  EXPECT_EQ(Int(h, "N", 0), -5);
}

TEST_F(FieldsTest, ADriverLibraryNamedByADescriptorMustBeABareName) {
  std::string c = Descriptor("dll.ddd",
                             "data-table: t\n{\nfixwidth: ID 4 UNSIGNED-INTEGER\n"
                             "external: E TEXT\n{\ndriver-spec: \"DLL:../../tmp/evil:drv\"\n"
                             "driver-args: x\n}\n}");
  KdbHandle* h = nullptr;
  // The library name contains a path, so the class is refused when the database is created, before
  // any value of E is asked for.
  EXPECT_EQ(KDB_open_create(gsv, &h, (dir / "dll.db").c_str(), 0, 0, c.c_str()), -2);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
