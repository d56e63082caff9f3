// Descriptors: the model a descriptor text gives (field numbers, companions, type bytes, widths,
// the "$$f" table of a packed database), and the descriptors that are refused, each with its
// code.
#include <gtest/gtest.h>

#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

// Turns descriptor texts into databases and checks what the storage engine made of them. An
// accepted text goes through Descriptor, whose result names the class handed to Create, and the
// open handle is then asked about its fields by number and by name. Refused texts sit in a table
// that drives one parameterised test, which calls KDB_open_create directly because it expects
// failure. Return values tell only that a call failed, so the tests look in the recorder for the
// precise code. That makes order matter wherever a check needs a code to be still absent.
class DescriptorTest : public KdbTest {};

// The returned std::string is built before buffer goes out of scope, so callers never hold a
// pointer into it. A name such as "FIX-unsg" takes 9 of the 16 bytes with its zero byte.
std::string TypeName(Gsv* gsv, KdbHandle* h, int field) {
  char buffer[16];
  return KDBF_type_name(gsv, KDBF_type(gsv, h, field), buffer);
}

TEST_F(DescriptorTest, PackedDescriptorNumbersFieldsAndCompanions) {
  std::string cls = Descriptor("doc.ddd",
                               "  data-table: doc\n"
                               "  {\n"
                               "    fixwidth: ID 4 UNSIGNED-INTEGER\n"
                               "    varwidth: TITLE hep\n"
                               "    constant: KIND TEXT book\n"
                               "    fixwidth: TITLE_OF 2 UNSIGNED-INTEGER\n"
                               "  }\n"
                               "  data-table: ids\n"
                               "  {\n"
                               "    fixwidth: KEY 3 SIGNED-INTEGER\n"
                               "    {\n"
                               "      indexed: YES\n"
                               "    }\n"
                               "  }");
  KdbHandle* h = Create(dir / "a.db", cls);
  ASSERT_NE(h, nullptr);
  // The "$$f" table comes first: its two fields, then the companions of _DDVALUE; then each
  // table's declared fields followed by the companions made for them.
  const struct {
    const char* name;
    const char* type;
    // Bytes the field takes in its table's row. It is 0 for variable-width fields, whose row holds
    // only the companions, and for constants.
    int width;
  } want[] = {
      {"_DDFLAG", "FIX-unsg", 1},     {"_DDVALUE", "VAR-text", 0}, {"_DDVALUE_OF", "FIX-unsg", 4},
      {"_DDVALUE_SZ", "FIX-unsg", 2}, {"ID", "FIX-unsg", 4},       {"TITLE", "VAR-text", 0},
      {"KIND", "CON-text", 0},        {"TITLE_OF", "FIX-unsg", 2}, {"TITLE_SZ", "FIX-unsg", 2},
      {"KEY", "FIX-sign", 3},         {"KEY_IX", "FIX-unsg", 3},
  };
  // An assertion rather than an expectation, because the loop below uses each index of want as a
  // field number.
  ASSERT_EQ(KDB_num_fields(gsv, h), static_cast<int>(std::size(want)));
  for (int i = 0; i < static_cast<int>(std::size(want)); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(KDBF_name(gsv, h, i), want[i].name);
    EXPECT_EQ(TypeName(gsv, h, i), want[i].type);
    EXPECT_EQ(KDBF_physical_width(gsv, h, i), want[i].width);
    // Looking the name up must lead back to the same number, so numbering runs on across tables:
    // KEY, the first field of ids, is 9 and not 0.
    EXPECT_EQ(Id(h, want[i].name), i);
  }
  // The declared TITLE_OF serves as TITLE's offset companion; rows of doc are ID, TITLE_OF and
  // TITLE_SZ (the constant takes no room).
  int size_field = -9, offset_field = -9;
  // TITLE_OF keeps its declared place as number 7, and only the missing TITLE_SZ is made, as
  // number 8 after the last declared field of doc.
  EXPECT_EQ(KDBF_varwidth_fids(gsv, h, Id(h, "TITLE"), &size_field, &offset_field), 0);
  EXPECT_EQ(offset_field, 7);
  EXPECT_EQ(size_field, 8);
  // ID 4 + TITLE_OF 2 + TITLE_SZ 2 = 8 bytes.
  EXPECT_EQ(KDBF_table_width(gsv, h, Id(h, "ID")), 8);
  // KEY 3 + KEY_IX 3 = 6 bytes; the index companion made for an indexed field lies in the same
  // row.
  EXPECT_EQ(KDBF_table_width(gsv, h, Id(h, "KEY")), 6);
  // A fixed-width field has no such companions, which is an error and not a pair of empty answers.
  EXPECT_EQ(KDBF_varwidth_fids(gsv, h, Id(h, "ID"), &size_field, &offset_field), -2);
  // "$$f" has one record per field.
  EXPECT_EQ(KDBF_num_entries(gsv, h, 0), KDB_num_fields(gsv, h));
  EXPECT_EQ(KDBF_max_entries(gsv, h, 0), KDB_num_fields(gsv, h));
  // Names are found ignoring case.
  EXPECT_EQ(Id(h, "title"), 5);
  // The quiet lookup returns the same code without reporting it. It has to be tried before
  // KDBN_id, which does report, or the check for an absent message would fail.
  EXPECT_EQ(KDBN_id_quiet(gsv, h, "nothing"), KDB_E_FIELD_NAME);
  EXPECT_FALSE(recorder.Has(KDB_E_FIELD_NAME));
  EXPECT_EQ(KDBN_id(gsv, h, "nothing"), KDB_E_FIELD_NAME);
  EXPECT_TRUE(recorder.Has(KDB_E_FIELD_NAME));
}

// A type byte is a storage kind combined by OR with a value type, and its name is three letters, a
// dash and four letters. A byte without a name gives eight blanks, the same length, so columns of
// names stay aligned.
TEST_F(DescriptorTest, TypeNamesOfEveryKindAndValueType) {
  char b[16];
  EXPECT_STREQ(KDBF_type_name(gsv, KDB_FIX | KDB_UNSIGNED, b), "FIX-unsg");
  EXPECT_STREQ(KDBF_type_name(gsv, KDB_CON | KDB_FLOAT, b), "CON-floa");
  EXPECT_STREQ(KDBF_type_name(gsv, KDB_WRM | KDB_DATE, b), "WRM-date");
  EXPECT_STREQ(KDBF_type_name(gsv, KDB_EXT | KDB_XDATE, b), "EXT-xdat");
  EXPECT_STREQ(KDBF_type_name(gsv, KDB_DSP | KDB_SIGNED, b), "DSP-sign");
  EXPECT_STREQ(KDBF_type_name(gsv, 0x6A, b), "        ");
}

// Without the "$$f" table the first declared field gets number 0; in a packed database the four
// fields of that table come before it.
TEST_F(DescriptorTest, UnpackedDescriptorHasNoReservedTable) {
  std::string cls = Descriptor("u.ddd",
                               "  packed: NO\n"
                               "  data-table: tab\n"
                               "  {\n"
                               "    fixwidth: N 2 SIGNED-INTEGER\n"
                               "  }");
  KdbHandle* h = Create(dir / "u.db", cls);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDB_num_fields(gsv, h), 1);
  EXPECT_STREQ(KDBF_name(gsv, h, 0), "N");
}

struct Refused {
  // Printed when the code is not found, since the generated test names carry only the row's index.
  const char* what;
  const char* body;
  // The message that must be recorded. The open itself returns -2 for every row, so this is what
  // tells one refusal from another.
  int code;
};

class RefusedDescriptorTest : public KdbTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedDescriptorTest, IsReportedWithItsCode) {
  const Refused& r = GetParam();
  std::string cls = Descriptor("bad.ddd", r.body);
  KdbHandle* h = nullptr;
  EXPECT_EQ(KDB_open_create(gsv, &h, (dir / "bad.db").c_str(), 0, 0, cls.c_str()), -2);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(recorder.Has(r.code)) << r.what;
  // A refused class leaves nothing registered that a later open could find.
  EXPECT_EQ(KDB_instance_find(gsv, cls.c_str()), nullptr);
}

// Each body is meant to break a single rule, so keep the rest of a new row valid or another code
// may be reported first. Some rows rest on rules seen elsewhere: A and a collide because names
// ignore case, "tabl" is one letter longer than the accepted "tab", and a table holding just a
// constant has rows of 0 bytes because constants take no room.
const Refused kRefused[] = {
    {"signed width 5", "data-table: t\n{\nfixwidth: A 5 SIGNED-INTEGER\n}", KDB_E_WIDTH},
    {"date width 2", "data-table: t\n{\nfixwidth: A 2 DATE\n}", KDB_E_WIDTH},
    {"float width 4", "data-table: t\n{\nfixwidth: A 4 FLOAT\n}", KDB_E_WIDTH},
    {"fixed width 0", "data-table: t\n{\nfixwidth: A 0 TEXT\n}", KDB_E_WIDTH},
    {"minmax unpacked",
     "packed: NO\ndata-table: t\n{\nfixwidth: A 2 SIGNED-INTEGER\n{\nminmax: YES\n}\n}",
     KDB_E_MINMAX_UNPACKED},
    {"worm unpacked", "packed: NO\ndata-table: t\n{\nfixwidth: A 2 TEXT\nworm: W TEXT\n}",
     KDB_E_WORM_UNPACKED},
    {"long table name", "data-table: tabl\n{\nfixwidth: A 2 TEXT\n}", KDB_E_NAME_LENGTH},
    {"long heap name", "data-table: t\n{\nvarwidth: A heap\n}", KDB_E_NAME_LENGTH},
    {"duplicate field", "data-table: t\n{\nfixwidth: A 2 TEXT\nfixwidth: a 2 TEXT\n}",
     KDB_E_FIELD_TWICE},
    {"two tables one name",
     "data-table: t\n{\nfixwidth: A 2 TEXT\n}\ndata-table: t\n{\nfixwidth: B 2 TEXT\n}",
     KDB_E_TABLE_TWICE},
    {"constant not a number",
     "data-table: t\n{\nfixwidth: A 2 TEXT\nconstant: C SIGNED-INTEGER x1\n}", KDB_E_CONSTANT},
    {"indexed not alone",
     "data-table: t\n{\nfixwidth: A 2 TEXT\n{\nindexed: YES\n}\nfixwidth: B 2 TEXT\n}",
     KDB_E_INDEXED_PLACE},
    {"indirect without target", "data-table: t\n{\nindirect: I NOPE\n}", KDB_E_IND_TARGET},
    {"implied size on a shared heap",
     "data-table: t\n{\nvarwidth: A hp\n{\n_implied_size:\n}\nvarwidth: B hp\n}",
     KDB_E_SHARED_HEAP},
    {"instance-of beside tables", "instance-of: x.ddd\ndata-table: t\n{\nfixwidth: A 2 TEXT\n}",
     KDB_E_INSTANCE_MIXED},
    {"table named like a heap",
     "data-table: t\n{\nvarwidth: A hp\n}\ndata-table: hp\n{\nfixwidth: B 2 TEXT\n}",
     KDB_E_TABLE_HEAP},
    {"table without fields", "data-table: t\n{\nnum-records: 3\n}", KDB_E_TABLE_EMPTY},
    {"rows of 0 bytes", "data-table: t\n{\nconstant: C TEXT x\n}", KDB_E_ROW_WIDTH},
    {"companion of the wrong type", "data-table: t\n{\nvarwidth: A hp\nfixwidth: A_OF 4 TEXT\n}",
     KDB_E_COMPANION},
    {"external without driver", "data-table: t\n{\nfixwidth: A 2 TEXT\nexternal: E TEXT\n}",
     KDB_E_EXT_SPEC},
    {"unknown field attribute", "data-table: t\n{\nfixwidth: A 2 TEXT\n{\ncolour: red\n}\n}",
     CDB_E_UNKNOWN},
    {"field attribute given twice",
     "data-table: t\n{\nfixwidth: A 2 TEXT\n{\n_hexdata: YES\n_hexdata: NO\n}\n}", CDB_E_TWICE},
    {"negative record count", "data-table: t\n{\nnum-records: -3\nfixwidth: A 2 TEXT\n}",
     MSG_S_VERBATIM},
};

// Tests are numbered by position in kRefused, so a row added at the end leaves the existing test
// names unchanged.
INSTANTIATE_TEST_SUITE_P(Descriptors, RefusedDescriptorTest, ::testing::ValuesIn(kRefused));

// The counterpart of the refused widths: three bytes are a valid integer width, for unsigned
// values as for the signed KEY above.
TEST_F(DescriptorTest, AnUnsignedThreeByteFieldIsAccepted) {
  std::string cls = Descriptor("ok.ddd", "data-table: t\n{\nfixwidth: A 3 UNSIGNED-INTEGER\n}");
  EXPECT_NE(Create(dir / "ok.db", cls), nullptr);
}

TEST_F(DescriptorTest, AliasesNameAFieldAndItsCompanions) {
  std::string cls = Descriptor("al.ddd",
                               "data-table: t\n{\nvarwidth: BODY hp\n{\nalias: TEXT\n}\n"
                               "fixwidth: N 2 SIGNED-INTEGER\n}");
  KdbHandle* h = Create(dir / "al.db", cls);
  ASSERT_NE(h, nullptr);
  // One alias on BODY also gives its companions a second name, built from the alias and the usual
  // ending, and the lookup ignores case here too.
  EXPECT_EQ(Id(h, "TEXT"), Id(h, "BODY"));
  EXPECT_EQ(Id(h, "TEXT_OF"), Id(h, "BODY_OF"));
  EXPECT_EQ(Id(h, "text_sz"), Id(h, "BODY_SZ"));
  // A display alias becomes the field's name; removal takes every spelling away.
  KdbAlias entries[] = {{const_cast<char*>("COUNT"), const_cast<char*>("N"), 1}};
  EXPECT_EQ(KdbAliasesSet(gsv, h, 1, entries), 0);
  // The declared name N still finds the field, while KDBF_name now answers with the display alias.
  EXPECT_STREQ(KDBF_name(gsv, h, Id(h, "N")), "COUNT");
  int count = 0;
  KdbAlias* got = nullptr;
  ASSERT_EQ(KdbAliasesGet(gsv, h, &count, &got), 0);
  ASSERT_EQ(count, 2);
  std::string listed;
  for (int i = 0; i < count; ++i)
    listed += std::string(got[i].alias) + "=" + got[i].field + (got[i].display ? "*" : "") + " ";
  // The alias from the descriptor and the one set at run time come back in one list, COUNT first
  // although TEXT was there earlier. The star marks the display alias.
  EXPECT_EQ(listed, "COUNT=N* TEXT=BODY ");
  KdbAliasesGetFree(gsv, count, got);
  // A null field name asks for the alias to be removed.
  KdbAlias removal[] = {{const_cast<char*>("TEXT"), nullptr, 0}};
  EXPECT_EQ(KdbAliasesSet(gsv, h, 1, removal), 0);
  EXPECT_LT(Id(h, "TEXT"), 0);
  EXPECT_LT(Id(h, "TEXT_OF"), 0);
  // Removing the same alias again is an error, not a silent success.
  EXPECT_EQ(KdbAliasesSet(gsv, h, 1, removal), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_ALIAS_MISSING));
  KdbAlias nowhere[] = {{const_cast<char*>("X"), const_cast<char*>("NONE"), 0}};
  EXPECT_EQ(KdbAliasesSet(gsv, h, 1, nowhere), -2);
  EXPECT_TRUE(recorder.Has(KDB_E_ALIAS_FIELD));
}

}  // namespace
