// Compound fields: a "_compound" block of a descriptor is parsed by the compound stream when the
// descriptor loads, and reading the field assembles the record's other fields in member order;
// every member kind of the record (text, number, dispatched file) at the record asked for, also
// when a consumer's init record names documents of its own; blocks that cannot be made or read;
// one stream over a field's members at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/compound_session.h"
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

using Tokens = std::vector<std::string>;

class CompoundRecordTest : public KdbTest {
 protected:
  // A database whose table holds a text, a number, a dispatch field and the compound field C
  // with the members of block. A class stays registered for the session once it was read, so
  // every block gets a class and a database of its own name.
  KdbHandle* Make(const std::string& block, const std::string& name = "c") {
    std::string cls = Descriptor(name + ".ddd",
                                 "data-table: t\n{\n  varwidth: title hp\n"
                                 "  fixwidth: num 4 SIGNED-INTEGER\n  dispatch: D\n"
                                 "  _compound: C\n  {\n" +
                                     block + "  }\n}");
    return Create(dir / (name + ".db"), cls);
  }
  // The stream of C at record, made, initialised with args and read; "<error>" entries mark a
  // failure to make it or to initialise it.
  Tokens Read(KdbHandle* h, int32_t record, TstrInitArgs* args = nullptr) {
    Tstr* s = nullptr;
    if (KDBF_read_stream(gsv, &s, h, Id(h, "C"), record, TSTR_FILE_BUFFERS) != 0)
      return {"<error>"};
    Tokens out;
    if (TstrCallInit(s, args) != TSTR_OK) {
      out.push_back("<error>");
    } else {
      ZynToken* t = nullptr;
      while (TstrCallGet(s, &t) == TSTR_OK) {
        out.push_back(zyn_test::RenderToken(t));
        TokenFree(t);
      }
    }
    TstrCallDest(s);
    return out;
  }
  void Fill(KdbHandle* h) {
    File("r1.txt", "line one\nline two\n");
    ASSERT_EQ(KDBN_write_string(gsv, h, "title", 0, "first"), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "num", 0, 7), 0);
    ASSERT_EQ(KDBN_write_string(gsv, h, "title", 1, "second"), 0);
    ASSERT_EQ(KDBN_write_integer(gsv, h, "num", 1, -42), 0);
    Dispatch(h, "D", 1, "r1.txt", 0, 18);
  }
};

TEST_F(CompoundRecordTest, TheMembersReadTheRecordAskedFor) {
  KdbHandle* h = Make("    constant: Title\n    field: title\n    field: num\n    field: D\n");
  ASSERT_NE(h, nullptr);
  Fill(h);
  EXPECT_EQ(Read(h, 0), (Tokens{"B:Title", "B:first", "B:7"}));
  const Tokens second = {"B:Title", "B:second", "B:-42", "L:line one", "L:line two"};
  EXPECT_EQ(Read(h, 1), second);
  // A consumer's init record names other fields and another document: the field still reads
  // its own database at its own record.
  int unrelated = 0;
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  args.field_source = &unrelated;
  args.document_entry = reinterpret_cast<void*>(uintptr_t{99});
  EXPECT_EQ(Read(h, 1, &args), second);
  // The configuration survives a reopen (it lives in the descriptor).
  ASSERT_EQ(Close(h), 0);
  h = Open(dir / "c.db");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Read(h, 0), (Tokens{"B:Title", "B:first", "B:7"}));
}

TEST_F(CompoundRecordTest, BlocksThatCannotBeMadeOrRead) {
  struct Case {
    const char* name;
    std::string block;
    bool opens;  // the descriptor loads
    int code;    // reported at the open, or else when the stream is made or read
  };
  const Case cases[] = {
      {"row counts from 1", "    constant: a\n    {\n      row: 0\n    }\n", false,
       TSTR_E_CMP_ZERO},
      {"a filter that does not exist", "    field: title\n    {\n      filter: html\n    }\n", true,
       TSTR_E_NO_FILTER},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    KdbHandle* h = Make(c.block, "c" + std::to_string(++n));
    EXPECT_EQ(h != nullptr, c.opens);
    if (h != nullptr) {
      Fill(h);
      EXPECT_EQ(Read(h, 0), Tokens{"<error>"});
      ASSERT_EQ(Close(h), 0);
    }
    EXPECT_TRUE(recorder.Has(c.code));
  }
}

TEST_F(CompoundRecordTest, OneStreamOverTheMembersAtATime) {
  KdbHandle* h = Make("    field: title\n");
  ASSERT_NE(h, nullptr);
  Fill(h);
  Tstr* first = nullptr;
  ASSERT_EQ(KDBF_read_stream(gsv, &first, h, Id(h, "C"), 0, 0), 0);
  Tstr* second = reinterpret_cast<Tstr*>(1);
  EXPECT_NE(KDBF_read_stream(gsv, &second, h, Id(h, "C"), 1, 0), 0);
  EXPECT_EQ(second, nullptr);
  TstrCallDest(first);
  EXPECT_EQ(Read(h, 1), Tokens{"B:second"});
}

}  // namespace
