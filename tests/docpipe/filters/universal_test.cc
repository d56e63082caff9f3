// The universal filter: "style.uni" and its actions, the chain cache, raw text, both adapters,
// the messages, and the recognizer flt_mime on fixtures. Test recognizers and format filters
// are drivers linked into this program (DriverRegister).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/filter_run.h"
#include "support/scratch_dir.h"

namespace zyn_test {
namespace {

// ---- Drivers linked into the test program ----

// "testrec <type> <subtype> [<parameters>]": hands out the MIME type token, then its input.
struct RecState {
  std::string type, subtype, params;
  std::string doc_type, doc_subtype;  // read from the document when the specification has none
  bool typed;
};

intptr_t RecNew(uintptr_t record, uintptr_t) {
  auto* rec = reinterpret_cast<TstrFltDriverRecord*>(record);
  auto* st = new RecState{};
  std::string spec = rec->specification;
  std::vector<std::string> words;
  size_t start = 0;
  while (start < spec.size()) {
    size_t end = spec.find(' ', start);
    if (end == std::string::npos) end = spec.size();
    if (end > start) words.push_back(spec.substr(start, end - start));
    start = end + 1;
  }
  if (words.size() > 1) st->type = words[1];
  if (words.size() > 2) st->subtype = words[2];
  if (words.size() > 3) st->params = words[3];
  rec->user = reinterpret_cast<uintptr_t>(st);
  return 1;
}

intptr_t RecInit(uintptr_t record, uintptr_t) {
  reinterpret_cast<RecState*>(reinterpret_cast<TstrFltDriverRecord*>(record)->user)->typed = false;
  return 0;
}

intptr_t RecGet(uintptr_t record, uintptr_t argument) {
  auto* rec = reinterpret_cast<TstrFltDriverRecord*>(record);
  auto* st = reinterpret_cast<RecState*>(rec->user);
  auto** out = reinterpret_cast<ZynToken**>(argument);
  if (!st->typed) {
    st->typed = true;
    if (st->type.empty()) {
      // No type in the specification: the first Buffer says "<type> <subtype>".
      ZynToken* first = nullptr;
      int r = rec->callbacks->get_token(rec->filter, &first);
      if (r != 0) return r;
      std::string text(reinterpret_cast<const char*>(first->payload2), first->payload1);
      rec->callbacks->free_token(first);
      size_t blank = text.find(' ');
      st->doc_type = text.substr(0, blank);
      st->doc_subtype = blank != std::string::npos ? text.substr(blank + 1) : "";
    }
    ZynToken* t = rec->callbacks->use_one_token(rec->filter);
    t->type = TOKEN_TEXTS4;
    t->payload1 =
        reinterpret_cast<uintptr_t>(st->type.empty() ? st->doc_type.c_str() : st->type.c_str());
    t->payload2 = reinterpret_cast<uintptr_t>(st->type.empty() ? st->doc_subtype.c_str()
                                                               : st->subtype.c_str());
    t->payload3 = st->params.empty() ? 0 : reinterpret_cast<uintptr_t>(st->params.c_str());
    *out = t;
    return 0;
  }
  return rec->callbacks->get_token(rec->filter, out);
}

intptr_t RecFree(uintptr_t record, uintptr_t) {
  auto* rec = reinterpret_cast<TstrFltDriverRecord*>(record);
  delete reinterpret_cast<RecState*>(rec->user);
  return 0;
}

// "testfiles": reads files only; turns each Buffer naming a file into "file:<contents>".
struct FilesState {
  std::string text;
};

intptr_t FilesNew(uintptr_t record, uintptr_t) {
  reinterpret_cast<TstrFltDriverRecord*>(record)->user =
      reinterpret_cast<uintptr_t>(new FilesState);
  return 0;
}

intptr_t FilesGet(uintptr_t record, uintptr_t argument) {
  auto* rec = reinterpret_cast<TstrFltDriverRecord*>(record);
  auto* st = reinterpret_cast<FilesState*>(rec->user);
  auto** out = reinterpret_cast<ZynToken**>(argument);
  ZynToken* t = nullptr;
  int r = rec->callbacks->get_token(rec->filter, &t);
  if (r != 0) return r;
  if (t->type != TOKEN_BUFFER) {
    *out = t;
    return 0;
  }
  std::string name(reinterpret_cast<const char*>(t->payload2), t->payload1);
  rec->callbacks->free_token(t);
  st->text = "file:" + ReadFile(name);
  ZynToken* b = rec->callbacks->use_one_token(rec->filter);
  b->type = TOKEN_BUFFER;
  b->text = st->text.data();
  b->length = static_cast<int32_t>(st->text.size());
  b->payload1 = st->text.size();
  b->payload2 = reinterpret_cast<uintptr_t>(st->text.data());
  *out = b;
  return 0;
}

intptr_t FilesFree(uintptr_t record, uintptr_t) {
  delete reinterpret_cast<FilesState*>(reinterpret_cast<TstrFltDriverRecord*>(record)->user);
  return 0;
}

intptr_t FilesCaps(uintptr_t, uintptr_t argument) {
  reinterpret_cast<TstrFltCapRecord*>(argument)->capabilities = TSTR_FLT_CAP_FILES;
  return 0;
}

intptr_t NoneCaps(uintptr_t, uintptr_t argument) {
  reinterpret_cast<TstrFltCapRecord*>(argument)->capabilities = 0;
  return 0;
}

// "testcount": passes its input; counts how often it is made.
int g_count_made = 0;

intptr_t CountNew(uintptr_t, uintptr_t) {
  ++g_count_made;
  return 0;
}

intptr_t PassGet(uintptr_t record, uintptr_t argument) {
  auto* rec = reinterpret_cast<TstrFltDriverRecord*>(record);
  return rec->callbacks->get_token(rec->filter, reinterpret_cast<ZynToken**>(argument));
}

intptr_t Nothing(uintptr_t, uintptr_t) {
  return 0;
}

#define W(x) reinterpret_cast<uintptr_t>(x)
const uintptr_t kRecInfo[] = {
    W("TstrIOFilter"), W("TstrNew"), W(&RecNew),    W("TstrInit"), W(&RecInit),
    W("TstrTokGet"),   W(&RecGet),   W("TstrFree"), W(&RecFree),   0};
const uintptr_t kFilesInfo[] = {
    W("TstrIOFilter"), W("TstrNew"),  W(&FilesNew),          W("TstrTokGet"), W(&FilesGet),
    W("TstrFree"),     W(&FilesFree), W("TstrCapabilities"), W(&FilesCaps),   0};
const uintptr_t kNoneInfo[] = {
    W("TstrIOFilter"), W("TstrNew"),          W(&Nothing),  W("TstrTokGet"),
    W(&PassGet),       W("TstrCapabilities"), W(&NoneCaps), 0};
const uintptr_t kCountInfo[] = {W("TstrIOFilter"), W("TstrNew"), W(&CountNew),
                                W("TstrTokGet"),   W(&PassGet),  0};
#undef W

class UniversalTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    const DriverDescriptor drivers[] = {{"testrec", kRecInfo, 0},
                                        {"testfiles", kFilesInfo, 0},
                                        {"testnone", kNoneInfo, 0},
                                        {"testcount", kCountInfo, 0}};
    ASSERT_EQ(DriverRegisterArray(gsv, drivers, 4), 0);
    g_count_made = 0;
  }

  // Writes style.uni with the body inside "types:".
  void Style(const std::string& body) {
    dir.Write("style.uni", "$control: 1\ntypes:\n{\n" + body + "}\n$$\n");
  }

  // Runs a universal filter (a specification of its own per test, so no pooled one of another
  // test's style serves) over the chunks.
  std::vector<std::string> Document(const std::vector<std::string>& chunks, int* end = nullptr,
                                    const char* filter_file = nullptr) {
    TstrInitArgs args = InitArgs();
    args.style_dir = dir.path().c_str();
    args.filter_file = const_cast<char*>(filter_file);
    int status = 0;
    auto rows = Run(spec, chunks, &status, &args);
    if (end != nullptr) *end = status;
    return rows;
  }

  ScratchDir dir;
  // The pool serves a specification again; each test's own style needs its own filter.
  std::string spec = "universal";
};

std::string Joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

TEST_F(UniversalTest, EachAction) {
  Style(
      "  autorec: \"testrec text html\"\n"
      "  default:\n  {\n  }\n"
      "  type: text/html\n    /action = index\n    /charset = none\n  {\n"
      "    format-filter: \"zone -html -nocharmap\"\n  }\n");
  int end = 0;
  auto rows = Document({"<title>T</title>x"}, &end);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(Joined(rows),
            "Field\tMIME-Type\t\ttext/html\n"
            "Mime\ttext/html\t\t\n"
            "Zone\tTITLE\tstart\t\n"
            "Markup\t\t\t<title>\n"
            "Buffer\t\t\tT\n"
            "Zone\tTITLE\tend\t\n"
            "Field\tTITLE\t\tT\n"
            "Markup\t\t\t</title>\n"
            "Buffer\t\t\tx\n");
}

TEST_F(UniversalTest, FieldsOnly) {
  Style(
      "  autorec: \"testrec text html\"\n"
      "  default:\n  {\n  }\n"
      "  type: text/html\n    /action = fields-only\n    /charset = none\n  {\n"
      "    format-filter: \"zone -html -nocharmap\"\n  }\n");
  auto rows = Document({"<title>T</title>x<h1>y</h1>"});
  EXPECT_EQ(Joined(rows),
            "Field\tMIME-Type\t\ttext/html\nMime\ttext/html\t\t\nField\tTITLE\t\tT\n");
}

TEST_F(UniversalTest, SkipYieldsTheTypeASkipAndTheEnd) {
  Style(
      "  autorec: \"testrec image png\"\n"
      "  default:\n  {\n  }\n"
      "  type: image/png\n    /action = skip\n");
  int mask = MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_NOTICE));
  int end = 0;
  auto rows = Document({"\x89PNG"}, &end);
  MsgClassPushMask(gsv, mask);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(Joined(rows), "Field\tMIME-Type\t\timage/png\nMime\timage/png\t\t\nSkipDoc\t\t\t\n");
  const Message* m = recorder.Find(FLT_E_UNI_SKIP);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_NOTICE);
  EXPECT_NE(m->text.find("image/png"), std::string::npos);
}

TEST_F(UniversalTest, RawTextIsIndexedThroughTheBufferAdapter) {
  Style(
      "  autorec: \"testrec text x-raw\"\n"
      "  default:\n    /action = skip\n");
  int end = 0;
  auto rows = Document({"raw text"}, &end);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(Joined(rows),
            "Field\tMIME-Type\t\ttext/x-raw\nMime\ttext/x-raw\t\t\nBuffer\t\t\traw text\n");
  // A type of no block of its own is still skipped by the default block.
  spec = "universal ";
  Style(
      "  autorec: \"testrec text other\"\n"
      "  default:\n    /action = skip\n");
  rows = Document({"other"});
  EXPECT_EQ(Joined(rows), "Field\tMIME-Type\t\ttext/other\nMime\ttext/other\t\t\nSkipDoc\t\t\t\n");
}

TEST_F(UniversalTest, OneChainPerType) {
  Style(
      "  autorec: testrec\n"
      "  default:\n    /charset = none\n  {\n    format-filter: testcount\n  }\n");
  // Two documents of one type without a block of its own share one chain.
  EXPECT_EQ(Joined(Document({"a b", "text"})),
            "Field\tMIME-Type\t\ta/b\nMime\ta/b\t\t\nBuffer\t\t\ttext\n");
  Document({"a b", "more"});
  EXPECT_EQ(g_count_made, 1);
  // A second type gets a chain of its own, from the same default block.
  Document({"c d", "other"});
  EXPECT_EQ(g_count_made, 2);
  Document({"A B", "again"});  // types compare ignoring case
  EXPECT_EQ(g_count_made, 2);
}

TEST_F(UniversalTest, AFilterThatReadsFilesGetsTheFileAdapter) {
  Style(
      "  autorec: \"testrec application x-test\"\n"
      "  default:\n    /charset = none\n  {\n    format-filter: testfiles\n  }\n");
  int end = 0;
  auto rows = Document({"first ", "second"}, &end);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(Joined(rows),
            "Field\tMIME-Type\t\tapplication/x-test\nMime\tapplication/x-test\t\t\n"
            "Buffer\t\t\tfile:first second\n");
}

TEST_F(UniversalTest, AFileReferenceReachesABufferFilterThroughTheBufferAdapter) {
  Style(
      "  autorec: \"testrec text html\"\n"
      "  default:\n    /charset = none\n  {\n    format-filter: \"zone -html -nocharmap\"\n"
      "  }\n");
  const std::string file = dir.Write("page.html", "<html><b>bold</b></html>");
  // flt_mime passes the file named by the init record on as a reference; flt_tobf reads it.
  int end = 0;
  Style(
      "  autorec: flt_mime\n"
      "  default:\n    /charset = none\n  {\n    format-filter: \"zone -html -nocharmap\"\n"
      "  }\n");
  auto rows = Document({}, &end, file.c_str());
  EXPECT_EQ(end, -1);
  EXPECT_EQ(Joined(rows),
            "Field\tMIME-Type\t\ttext/html ; charset=us-ascii\n"
            "Mime\ttext/html\t\tcharset=us-ascii\n"
            "Zone\tHTML\tstart\t\nMarkup\t\t\t<html>\nMarkup\t\t\t<b>\nBuffer\t\t\tbold\n"
            "Markup\t\t\t</b>\nZone\tHTML\tend\t\nMarkup\t\t\t</html>\n");
}

TEST_F(UniversalTest, ADocumentLeftHalfReadLeavesNothingOfItsSourceBehind) {
  // The chains stay with the filter in the pool; what they held of the document goes before its
  // source does. The source's tokens are its own (a buffer stream's), freed through it.
  Style(
      "  autorec: flt_mime\n  default:\n    /charset = none\n  {\n"
      "    format-filter: \"zone -nocharmap\"\n  }\n");
  std::string text = "<doc>" + std::string(60000, 'x') + "</doc>";
  for (int document = 0; document < 3; ++document) {
    Tstr* filter = nullptr;
    ASSERT_EQ(TstrFltNew(gsv, &filter, "universal", nullptr), 0);
    Tstr* source = nullptr;
    ASSERT_EQ(
        TstrBufNew(gsv, &source, text.data(), static_cast<int32_t>(text.size()), TSTR_BUF_COPY), 0);
    TstrLink(filter, source);
    TstrInitArgs args = InitArgs();
    args.style_dir = dir.path().c_str();
    ASSERT_EQ(TstrCallInit(filter, &args), 0);
    ZynToken* t = nullptr;
    // Past the sample the recognizer took: the zone filter now reads the source's own tokens.
    for (int i = 0; i < 8 && TstrCallGet(filter, &t) == 0; ++i) TokenFree(t);
    TstrCallDest(filter);
  }
}

TEST_F(UniversalTest, Messages) {
  struct Case {
    const char* body;
    int code;
    int cls;
  };
  const Case cases[] = {
      {"  default:\n", FLT_E_UNI_AUTOREC, MCLASS_ERROR},
      {"  autorec: testrec\n", FLT_E_UNI_DEFAULT, MCLASS_ERROR},
      {"  autorec: testrec\n  default:\n  type: a/b\n  type: A/B\n", FLT_E_UNI_TWICE,
       MCLASS_WARNING},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    recorder.Clear();
    spec = "universal" + std::string(static_cast<size_t>(++n), ' ');
    Style(c.body);
    int end = 0;
    auto rows = Document({"x"}, &end);
    EXPECT_EQ(end, -2);
    EXPECT_TRUE(rows.empty());
    const Message* m = recorder.Find(c.code);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cls, c.cls);
  }
  // A type without its argument is a warning; the load goes on.
  recorder.Clear();
  spec = "universal" + std::string(10, ' ');
  Style("  autorec: \"testrec a b\"\n  default:\n    /charset = none\n  type:\n");
  int end = 0;
  auto rows = Document({"x"}, &end);
  EXPECT_EQ(end, -1);
  const Message* m = recorder.Find(FLT_E_UNI_TYPEARG);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_WARNING);
  EXPECT_NE(m->text.find("style.uni"), std::string::npos);
}

TEST_F(UniversalTest, ChainFailures) {
  // A recognizer whose first token is no type: the document is skipped.
  Style("  autorec: nop\n  default:\n");
  auto rows = Document({"x"});
  EXPECT_EQ(Joined(rows), "SkipDoc\t\t\t\n");
  EXPECT_TRUE(recorder.Has(FLT_E_UNI_NOTYPE));

  // A filter that reads neither files nor buffers.
  spec = "universal ";
  Style(
      "  autorec: \"testrec a b\"\n  default:\n    /charset = none\n  {\n"
      "    format-filter: testnone\n  }\n");
  int end = 0;
  rows = Document({"x"}, &end);
  EXPECT_EQ(end, -2);
  ASSERT_NE(recorder.Find(FLT_E_UNI_CAPS), nullptr);
  EXPECT_NE(recorder.Find(FLT_E_UNI_CAPS)->text.find("testnone"), std::string::npos);

  // A type's filter that cannot be made: the default block serves the document.
  spec = "universal  ";
  recorder.Clear();
  Style(
      "  autorec: \"testrec a b\"\n  default:\n    /charset = none\n"
      "  type: a/b\n  {\n    format-filter: nosuchfilter\n  }\n");
  rows = Document({"x"}, &end);
  EXPECT_EQ(end, -1);
  EXPECT_EQ(Joined(rows), "Field\tMIME-Type\t\ta/b\nMime\ta/b\t\t\nBuffer\t\t\tx\n");
  ASSERT_NE(recorder.Find(FLT_E_UNI_SPEC), nullptr);
  EXPECT_NE(recorder.Find(FLT_E_UNI_SPEC)->text.find("nosuchfilter"), std::string::npos);
}

TEST_F(UniversalTest, TheTypeIsTraced) {
  Style("  autorec: \"testrec text html charset=x\"\n  default:\n    /charset = none\n");
  int mask = MsgClassPushMask(gsv, MCLASS_MASK_START | MCLASS_BIT(MCLASS_NOTICE));
  auto rows = Document({"x"});
  MsgClassPushMask(gsv, mask);
  const Message* m = recorder.Find(FLT_M_TYPE_TRACE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, "Content-Type: text/html ; charset=x");
  EXPECT_EQ(rows.front(), "Field\tMIME-Type\t\ttext/html ; charset=x");
}

TEST_F(UniversalTest, TheCharacterSetOfTheTypeReachesTheMap) {
  Style("  autorec: \"testrec text plain\"\n  default:\n    /charset = 8859\n");
  auto rows = Document({"caf\xE9"});
  // The map hands out the set it was told first, then the rest of the document converted.
  EXPECT_EQ(Joined(rows),
            "Field\tcharset\t\t8859\nField\tMIME-Type\t\ttext/plain\n"
            "Mime\ttext/plain\t\t\nBuffer\t\t\tcaf\\x82\n");
}

// ---- The recognizer ----

class MimeTest : public UniversalTest {};

TEST_F(MimeTest, RecognisesFixturesFromBuffersAndFromFiles) {
  struct Case {
    const char* fixture;
    const char* row;
  };
  const Case cases[] = {{"html.html", "Mime\ttext/html\t\tcharset=us-ascii"},
                        {"message.eml", "Mime\tmessage/rfc822\t\tcharset=us-ascii"},
                        {"plain.txt", "Mime\ttext/plain\t\tcharset=us-ascii"},
                        {"binary.bin", "Mime\tapplication/octet-stream\t\tcharset=binary"}};
  Style("  autorec: flt_mime\n  default:\n    /charset = none\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string path = FixturePath(std::string("docpipe/filters/fixtures/") + c.fixture);
    const std::string text = ReadFile(path);
    // From Buffer tokens, cut small: the sample spans them, and all of them pass on.
    int end = 0;
    auto rows = Document(Chunks(text, 100), &end);
    EXPECT_EQ(end, -1);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], c.row);
    std::string passed;
    for (size_t i = 2; i < rows.size(); ++i) passed += rows[i].substr(rows[i].rfind('\t') + 1);
    EXPECT_EQ(passed, Escape(text));
    // From the file the init record names.
    rows = Document({}, &end, path.c_str());
    EXPECT_EQ(end, -1);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], c.row);
  }
}

TEST_F(MimeTest, AFileThatIsNoRegularFileFails) {
  Style("  autorec: flt_mime\n  default:\n    /charset = none\n");
  int end = 0;
  auto rows = Document({}, &end, dir.path().c_str());
  EXPECT_EQ(end, -2);
  EXPECT_TRUE(recorder.Has(DRVR_E_DRIVER));
}

TEST_F(UniversalTest, TheFileAdapterLeavesNoFileBehind) {
  Style(
      "  autorec: \"testrec application x-test\"\n"
      "  default:\n    /charset = none\n  {\n    format-filter: testfiles\n  }\n");
  ScratchDir tmp;
  const char* old = getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  Document({"text"});
  if (old != nullptr)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
}  // namespace zyn_test
