// Compound fields: a "_compound" block of a descriptor is parsed by the compound stream when the
// descriptor loads, and reading the field assembles the record's other fields in member order.
#include <gtest/gtest.h>

#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

class CompoundFieldTest : public KdbTest {
 protected:
  KdbHandle* Make(const std::string& members) {
    std::string cls = Descriptor("c.ddd",
                                 "data-table: t\n{\n  varwidth: TITLE hp\n  varwidth: AUTHOR hp\n"
                                 "  _compound: ALL\n  {\n" +
                                     members + "\n  }\n}");
    return Create(dir / "c.db", cls);
  }
  // The text tokens of the field's stream, after an Init with the given record (or none).
  std::string Read(KdbHandle* h, int32_t record, TstrInitArgs* args) {
    Tstr* s = nullptr;
    if (KDBF_read_stream(gsv, &s, h, Id(h, "ALL"), record, TSTR_FILE_BUFFERS) != 0)
      return "<error>";
    std::string out;
    if (TstrCallInit(s, args) == TSTR_OK) {
      ZynToken* t = nullptr;
      while (TstrCallGet(s, &t) == TSTR_OK) {
        if (t->text != nullptr && t->length > 0)
          out.append(t->text, static_cast<size_t>(t->length)).append("|");
        TokenFree(t);
      }
    } else {
      out = "<init failed>";
    }
    TstrCallDest(s);
    return out;
  }
};

TEST_F(CompoundFieldTest, AssemblesTheRecordsFieldsInMemberOrder) {
  KdbHandle* h = Make("    field: TITLE\n    constant: \"by\"\n    field: AUTHOR");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(KDBF_type(gsv, h, Id(h, "ALL")), KDB_CMP);
  ASSERT_EQ(KDBN_write_string(gsv, h, "TITLE", 0, "Moby Dick"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "AUTHOR", 0, "Melville"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "TITLE", 1, "Emma"), 0);
  ASSERT_EQ(KDBN_write_string(gsv, h, "AUTHOR", 1, "Austen"), 0);
  std::string zero = Read(h, 0, nullptr);
  EXPECT_NE(zero.find("Moby Dick"), std::string::npos) << zero;
  EXPECT_LT(zero.find("Moby Dick"), zero.find("by|")) << zero;
  EXPECT_LT(zero.find("by|"), zero.find("Melville")) << zero;
  // The same list serves a later stream, and an initialisation record names the document.
  TstrInitArgs args{};
  args.size = sizeof args;
  args.field_source = h;
  args.document_entry = reinterpret_cast<void*>(intptr_t{1});
  std::string one = Read(h, 0, &args);
  EXPECT_NE(one.find("Emma"), std::string::npos) << one;
  EXPECT_NE(one.find("Austen"), std::string::npos) << one;
  EXPECT_EQ(one.find("Melville"), std::string::npos) << one;
  // Reopened from its file, the descriptor's block is parsed again.
  ASSERT_EQ(Close(h), 0);
  h = Open(dir / "c.db");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(Read(h, 1, nullptr).find("Austen"), std::string::npos);
}

TEST_F(CompoundFieldTest, ADescriptorIsTextThatCameWithDataAndRunsNoCommand) {
  EXPECT_EQ(Make("    field: TITLE\n    system: 'echo hi > $$'"), nullptr);
  EXPECT_TRUE(recorder.Has(TSTR_E_CMP_UNTRUSTED));
}

TEST_F(CompoundFieldTest, AMemberNamingNoFieldFailsTheReadNotTheSession) {
  KdbHandle* h = Make("    field: NOSUCH");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Read(h, 0, nullptr), "<init failed>");
}

}  // namespace
