// The "Docformat" stage over a document list of the test (fields by name, with the types the
// session's lists give) and over document sources: the "DOC" field, a document-format definition
// of the collection's style or of the installation, a "DOCFORMAT" stream, refused names and
// values, and how TstrDocformatMode tells the choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/docpipe_session.h"
#include "support/token_stages.h"

namespace {

namespace fs = std::filesystem;
using zyn_test::DocPipeTest;
using zyn_test::DrainText;

// ---- A document list of the test: one document, its fields by name. ----

struct TestField {
  uint8_t type;  // as the session's lists type them: 0 a text
  std::string text;
};

struct TestDocs {
  std::map<std::string, TestField> fields;
  std::vector<std::string> streams;  // "<field> <mode> <argument>" per stream opened
  std::vector<std::string> reads;    // the fields read as text
};

struct TestList {
  DlstObj head;
  TestDocs* docs;
};

constexpr uint32_t kTestType = 2;  // a type code the session's lists leave free

int TestAccess(Gsv* gsv, DlstObj* list, uint32_t, const char* field, uint16_t op,
               DlstAccessDesc* desc) {
  TestDocs* docs = reinterpret_cast<TestList*>(list)->docs;
  auto it = docs->fields.find(field);
  if (it == docs->fields.end()) return -2;  // as a document source: no report
  TestField& f = it->second;
  switch (op) {
    case DLST_OP_TYPE:
      desc->type = f.type;
      return 0;
    case DLST_OP_RD_PRN:
      docs->reads.push_back(field);
      if (desc->buffer != nullptr && desc->size > 0) {
        size_t n = std::min<size_t>(f.text.size(), desc->size - 1);
        memcpy(desc->buffer, f.text.data(), n);
        desc->buffer[n] = '\0';
      }
      return 0;
    case DLST_OP_RD_TSTR:
      docs->streams.push_back(std::string(field) + " " + std::to_string(desc->stream_mode) + " " +
                              std::to_string(desc->stream_arg));
      return TstrBufNew(gsv, &desc->stream, f.text.data(), static_cast<int32_t>(f.text.size()),
                        0) == 0
                 ? 0
                 : -2;
    default:
      return -2;
  }
}

DlstType TestType() {
  DlstType t{};
  t.code = kTestType;
  t.name = "TestDocs";
  t.access = TestAccess;
  return t;
}
const DlstType kType = TestType();

class DocformatTest : public DocPipeTest {
 protected:
  void SetUp() override {
    DocPipeTest::SetUp();
    const DlstType* const types[] = {&kType, nullptr};
    ASSERT_EQ(DlstKernelInit(gsv, types), 0);
    ASSERT_EQ(DlstObjNew(gsv, &list, kTestType, sizeof(TestList)), 0);
    reinterpret_cast<TestList*>(list)->docs = &docs;
    ASSERT_EQ(TstrDocformatNew(gsv, &stage), 0);
    style = dir / "style";
    fs::create_directories(style);
  }
  void TearDown() override {
    if (stage != nullptr) TstrCallDest(stage);
    DlstObjFree(gsv, list);
    DocPipeTest::TearDown();
  }
  void Set(const std::string& name, const std::string& text, uint8_t type = 0) {
    docs.fields[name] = TestField{type, text};
  }
  // Starts the stage on the document: its Init status.
  int Start(uintptr_t lexer_option = 0, const char* style_dir = nullptr) {
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    args.field_source = list;
    args.lexer_option = lexer_option;
    args.style_dir = style_dir;
    TstrTuple app;
    TstrTupleAdd(&args, &app, "Compound", "AppData", 77);
    return TstrCallInit(stage, &args);
  }
  std::string Read() {
    int status = 0;
    std::string text = DrainText(stage, &status);
    return status == -1 ? text : "<status " + std::to_string(status) + ">";
  }
  int Mode(std::string* name = nullptr) {
    const char* n = nullptr;
    int mode = TstrDocformatMode(stage, &n);
    if (name != nullptr) *name = n != nullptr ? n : "<null>";
    return mode;
  }
  void Definition(const std::string& file, const std::string& body) {
    dir.Write("style/" + file, "$control: 1\ndft:\n{\n" + body + "}\n");
  }

  DlstObj* list = nullptr;
  TestDocs docs;
  Tstr* stage = nullptr;
  std::string style;
};

TEST_F(DocformatTest, WithoutAFormatTheDocFieldIsTheDocument) {
  Set("DOC", "plain text");
  Set("_STYLE", style + "/coll.sty");  // no coll.dft beside it
  std::string name;
  EXPECT_EQ(Mode(&name), 1);  // before any document
  EXPECT_EQ(name, "DOC");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "plain text");
  EXPECT_EQ(Mode(&name), 1);
  EXPECT_EQ(name, "DOC");
  // In lines without the lexer option, in buffers with it; the tuple's application data goes
  // with the stream.
  ASSERT_EQ(Start(1), 0);
  EXPECT_EQ(Read(), "plain text");
  EXPECT_EQ(docs.streams, (std::vector<std::string>{"DOC 2 77", "DOC 1 77"}));

  // An empty "DOCFORMAT" names no format either.
  Set("DOCFORMAT", "");
  Definition("coll.dft", "constant: \"never\"\n");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "plain text");
  EXPECT_EQ(Mode(), 1);
}

TEST_F(DocformatTest, TheRootOfTheStyleNamesTheDefinitionBesideIt) {
  Set("DOC", "body");
  Set("TITLE", "A title");
  Set("_STYLE", style + "/coll.sty.old");
  Definition("coll.dft", "field: TITLE\nconstant: \" / \"\nfield: DOC\n");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "A title / body");
  std::string name;
  EXPECT_EQ(Mode(&name), 3);
  EXPECT_EQ(name, "coll");
}

TEST_F(DocformatTest, DocformatNamesTheDefinitionAndTheRecordsStyleFolderIsSearchedFirst) {
  Set("DOC", "body");
  Set("DOCFORMAT", "mail");
  Set("_STYLE", dir / "elsewhere/coll.sty");
  Definition("mail.dft", "constant: \"mail:\"\nfield: DOC\n");
  ASSERT_EQ(Start(0, style.c_str()), 0);
  EXPECT_EQ(Read(), "mail:body");
  std::string name;
  EXPECT_EQ(Mode(&name), 3);
  EXPECT_EQ(name, "mail");
  // A name with an extension keeps it.
  Set("DOCFORMAT", "mail.dft");
  ASSERT_EQ(Start(0, style.c_str()), 0);
  EXPECT_EQ(Read(), "mail:body");
  // "auto" by its own name.
  Set("DOCFORMAT", "AUTO");
  Definition("AUTO.dft", "field: DOC\n");
  ASSERT_EQ(Start(0, style.c_str()), 0);
  EXPECT_EQ(Read(), "body");
  EXPECT_EQ(Mode(&name), 2);
  EXPECT_EQ(name, "AUTO");
  // A format without a definition anywhere: the "DOC" field.
  Set("DOCFORMAT", "none");
  ASSERT_EQ(Start(0, style.c_str()), 0);
  EXPECT_EQ(Read(), "body");
  EXPECT_EQ(Mode(), 1);
}

TEST_F(DocformatTest, TheDefinitionIsParsedOnceWhileDocumentsNameIt) {
  Set("DOC", "one");
  Set("DOCFORMAT", "fmt");
  Set("_STYLE", style + "/coll.sty");
  Definition("fmt.dft", "constant: \"[\"\nfield: DOC\n");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "[one");
  // The file changes, but the next document of the same format keeps the parsed definition;
  // another read from "DOC" in between does not drop it either.
  Definition("fmt.dft", "constant: \"(\"\nfield: DOC\n");
  Set("DOC", "two");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "[two");
  Set("DOCFORMAT", "");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "two");
  Set("DOCFORMAT", "fmt");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "[two");
  // Another file is read, and going back reads the first one again.
  Definition("other.dft", "constant: \"<\"\nfield: DOC\n");
  Set("DOCFORMAT", "other");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "<two");
  Set("DOCFORMAT", "fmt");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "(two");
}

TEST_F(DocformatTest, AMembersFilterReadsItsField) {
  Set("DOC", "<html><body><p>hello <b>there</b></p></body></html>");
  Set("DOCFORMAT", "html");
  Set("_STYLE", style + "/coll.sty");
  Definition("html.dft", "field: DOC\n{\nfilter: \"zone -html\"\n}\n");
  ASSERT_EQ(Start(), 0);
  // The zone filter's text, markup and zones.
  const std::vector<std::string> rows = zyn_test::Drain(stage);
  auto has = [&rows](const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  };
  EXPECT_TRUE(has("258 hello "));
  EXPECT_TRUE(has("258 there"));
  EXPECT_TRUE(has("309 <b>"));
  EXPECT_TRUE(has("341 "));
}

TEST_F(DocformatTest, AStreamDocformatIsTheDocument) {
  Set("DOC", "not this");
  for (uint8_t type : {4, 5}) {
    SCOPED_TRACE(type);
    docs.streams.clear();
    Set("DOCFORMAT", "the document itself", type);
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(Read(), "the document itself");
    std::string name;
    EXPECT_EQ(Mode(&name), 4);
    EXPECT_EQ(name, "<null>");
    EXPECT_EQ(docs.streams, (std::vector<std::string>{"DOCFORMAT 1 77"}));
  }
}

TEST_F(DocformatTest, TheCompoundStreamReadsThroughACopyOfTheRecord) {
  // The definition's "system" member sees what the copy names; "DOC_FN" becomes the file name
  // of a filter that reads files only when the record has none.
  Set("DOC", "body");
  Set("DOCFORMAT", "fmt");
  Set("DOC_FN", "/data/doc.txt");
  Set("_STYLE", style + "/coll.sty");
  Definition("fmt.dft", "field: DOC\n");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "body");
  EXPECT_NE(std::find(docs.reads.begin(), docs.reads.end(), "DOC_FN"), docs.reads.end());
  // Without a document list there is nothing to read.
  TstrInitArgs none = zyn_test::InitRecord(gsv);
  ASSERT_EQ(TstrCallInit(stage, &none), 0);
  EXPECT_EQ(Read(), "");
  EXPECT_EQ(Mode(), 1);
}

TEST_F(DocformatTest, NamesAndValuesThatCouldReachOtherFilesAreRefused) {
  Set("DOC", "body");
  Set("_STYLE", style + "/coll.sty");
  Definition("fmt.dft", "field: DOC\n");
  const std::string too_long(300, 'a');
  const struct {
    const char* field;
    std::string value;
    int code;
  } cases[] = {
      {"DOCFORMAT", "../style/fmt", DOCPIPE_E_FORMAT_NAME},
      {"DOCFORMAT", "sub/../../fmt", DOCPIPE_E_FORMAT_NAME},
      {"DOCFORMAT", "/etc/fmt", DOCPIPE_E_FORMAT_NAME},
      {"DOCFORMAT", too_long, DOCPIPE_E_FIELD_LONG},
      {"DOCFORMAT", std::string(257, 'b'), DOCPIPE_E_FIELD_LONG},
      {"_STYLE", style + "/" + too_long, DOCPIPE_E_FIELD_LONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Set("DOCFORMAT", "fmt");
    Set("_STYLE", style + "/coll.sty");
    Set(c.field, c.value);
    recorder.Clear();
    EXPECT_EQ(Start(), -2);
    const zyn_test::Message* m = recorder.Find(c.code);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->text.find(c.code == DOCPIPE_E_FORMAT_NAME ? c.value : c.field), std::string::npos);
  }
  // A "DOC_FN" too long for the record is refused as well, never cut.
  Set("DOCFORMAT", "fmt");
  Set("_STYLE", style + "/coll.sty");
  Set("DOC_FN", "/" + too_long);
  recorder.Clear();
  EXPECT_EQ(Start(), -2);
  EXPECT_TRUE(recorder.Has(DOCPIPE_E_FIELD_LONG));
  // A long name whose definition's path fits is taken.
  docs.fields.erase("DOC_FN");
  const std::string longest(150, 'c');
  Definition(longest + ".dft", "field: DOC\n");
  Set("DOCFORMAT", longest);
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "body");
}

TEST_F(DocformatTest, ACollectionsDefinitionNeverRunsACommand) {
  Set("DOC", "body");
  Set("DOCFORMAT", "cmd");
  Set("_STYLE", style + "/coll.sty");
  const std::string marker = dir / "ran";
  Definition("cmd.dft", "system: \"touch " + marker + "; echo run > $$\"\n");
  EXPECT_EQ(Start(), -2);
  EXPECT_TRUE(recorder.Has(TSTR_E_CMP_UNTRUSTED));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DocformatTest, ADocumentListWithoutDocformatOrStyleReadsDoc) {
  Set("DOC", "only the content");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "only the content");
  EXPECT_EQ(Mode(), 1);
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(DocformatTest, ModeIsZeroForAnyOtherStage) {
  Tstr* nil = nullptr;
  ASSERT_EQ(TstrNilNew(gsv, &nil), 0);
  const char* name = "untouched";
  EXPECT_EQ(TstrDocformatMode(nil, &name), 0);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(TstrDocformatMode(nullptr, nullptr), 0);
  TstrCallDest(nil);
}

// ---- The installation's own definitions run their commands. ----

class InstalledDocformatTest : public DocformatTest {
 protected:
  void Configure(UtlInitBlock& init) override {
    home = dir / "install/common";
    fs::create_directories(home + "/english");
    dir.Write("install/common/english/zyn20.rsd", "");
    init.home_dir = home.c_str();
  }
  std::string home;
};

TEST_F(InstalledDocformatTest, OnlyTheInstallationsOwnDefinitionRunsItsCommands) {
  // Found along the data path in the installation's folder: trusted.
  ASSERT_EQ(IO_append_datapath(gsv, home.c_str()), 0);
  dir.Write("install/common/sysfmt.dft",
            "$control: 1\ndft:\n{\nsystem: \"echo installed > $$\"\nfield: DOC\n}\n");
  Set("DOC", "body");
  Set("DOCFORMAT", "sysfmt");
  Set("_STYLE", style + "/coll.sty");
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(Read(), "installedbody");  // the command's output, then the field
  // The same text copied into the collection's style is data: refused.
  Definition("sysfmt.dft", "system: \"echo copied > $$\"\nfield: DOC\n");
  recorder.Clear();
  EXPECT_EQ(Start(), -2);
  EXPECT_TRUE(recorder.Has(TSTR_E_CMP_UNTRUSTED));
}

// ---- Over a document source: its "DOCFORMAT" is "style.dft" beside the source's style. ----

class SourceDocformatTest : public DocPipeTest {};

TEST_F(SourceDocformatTest, ADocumentSourcesDocumentsReadThroughTheStage) {
  fs::create_directories(dir / "coll");
  const std::string coll = dir / "coll";
  DlstDocSrcOpenArgs open = {DLST_SRC_TEXT, coll.c_str(), {0, 0, 0}};
  DlstDocSrc* source = nullptr;
  ASSERT_EQ(DlstDocSrcOpen(gsv, &source, &open), 0);
  const DlstDocSrcField fields[] = {{"Title", "The title", 0}};
  DlstDocSrcDocArgs doc = {1, fields, DLST_SRC_TEXT, nullptr, DLST_SRC_TEXT, "the text", 0, 0};
  int32_t n = -1;
  ASSERT_EQ(DlstDocSrcDocNew(gsv, source, &n, &doc), 0);
  Tstr* stage = nullptr;
  ASSERT_EQ(TstrDocformatNew(gsv, &stage), 0);
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  args.field_source = &source->list;
  args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
  // No "style.dft" yet: the content.
  ASSERT_EQ(TstrCallInit(stage, &args), 0);
  EXPECT_EQ(DrainText(stage), "the text");
  EXPECT_EQ(TstrDocformatMode(stage, nullptr), 1);
  // With one, the compound of its fields.
  dir.Write("coll/style.dft",
            "$control: 1\ndft:\n{\nfield: Title\nconstant: \": \"\nfield: DOC\n}\n");
  ASSERT_EQ(TstrCallInit(stage, &args), 0);
  EXPECT_EQ(DrainText(stage), "The title: the text");
  const char* name = nullptr;
  EXPECT_EQ(TstrDocformatMode(stage, &name), 3);
  EXPECT_STREQ(name, "style.dft");
  EXPECT_TRUE(recorder.messages.empty());
  TstrCallDest(stage);
  EXPECT_EQ(DlstObjFree(gsv, &source->list), 0);
}

}  // namespace
