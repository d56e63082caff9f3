// Document sources through the public calls and their workers: kinds and their refusals, the
// style directory, document arguments imported (null-named fields dropped, tokens copied),
// documents presented to a source of their kind only, and references that keep a freed source
// usable until its last user lets it go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/api_session.h"

namespace zyn_test {
namespace {

class DocSourceTest : public ApiSessionTest {
 protected:
  void SetUp() override {
    ApiSessionTest::SetUp();
    char name[] = "/tmp/zyn-docsource-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override {
    ApiSessionTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  int16_t New(uint32_t kind, const char* style, ZynDocSource** out) {
    ZynDocSourceNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.kind = kind;
    r.style = style;
    return ZynDocSourceNew(session, out, &r);
  }
  ZynDocSource* Source(uint32_t kind) {
    ZynDocSource* s = nullptr;
    EXPECT_EQ(New(kind, dir.c_str(), &s), 0);
    return s;
  }
  static ZynDocArg Arg(uint32_t kind, const void* value, uint32_t count = 0) {
    ZynDocArg a{};
    a.size = sizeof a;
    a.version = ZYN_VERSION;
    a.kind = kind;
    a.value = value;
    a.count = count;
    return a;
  }
  std::string Field(DlstObj* list, uint32_t entry, const char* name) {
    char b[256] = {};
    if (DlstEntRdPrn(gsv, list, entry, name, b, sizeof b, 0) < 0) return "<none>";
    return b;
  }
  std::string dir;
};

TEST_F(DocSourceTest, KindsAndRefusals) {
  struct Case {
    uint32_t kind;
    const char* style;  // "@": the scratch folder
    int16_t want;
  };
  const Case cases[] = {
      {ZYN_DOC_TEXT, "@", 0},
      {ZYN_DOC_STRING, "@", 0},
      {ZYN_DOC_TOKENS, "@", 0},
      {0, "@", ZYN_E_VALUE},
      {6, "@", ZYN_E_VALUE},
      {ZYN_DOC_COLLECTION, "@", ZYN_E_MISSING},  // no collection
      {ZYN_DOC_COLLECTION, nullptr, ZYN_E_MISSING},
      {ZYN_DOC_TEXT, "/no/such/style/dir", ZYN_E_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ZynDocSource* s = reinterpret_cast<ZynDocSource*>(0x1);
    recorder.messages.clear();
    const std::string style = c.style != nullptr && c.style[0] == '@' ? dir : "";
    EXPECT_EQ(New(c.kind,
                  c.style == nullptr  ? nullptr
                  : c.style[0] == '@' ? style.c_str()
                                      : c.style,
                  &s),
              c.want);
    if (c.want == 0) {
      ASSERT_NE(s, nullptr);
      const char* got = nullptr;
      EXPECT_EQ(zynDocSourceStyleDir(gsv, s, &got), 0);
      EXPECT_EQ(std::string(got != nullptr ? got : ""), dir);
      EXPECT_EQ(ZynDocSourceFree(s), 0);
    } else {
      EXPECT_EQ(s, nullptr);
    }
  }
  EXPECT_EQ(recorder.Count("/no/such/style/dir"), 1);
  // Record and handle checks.
  ZynDocSourceNewArg r{};
  r.size = sizeof r + 1;
  r.version = ZYN_VERSION;
  r.kind = ZYN_DOC_TEXT;
  ZynDocSource* s = nullptr;
  EXPECT_EQ(ZynDocSourceNew(session, &s, &r), ZYN_E_RECORD);
  EXPECT_EQ(ZynDocSourceNew(session, nullptr, &r), ZYN_E_VALUE);
  r.size = sizeof r;
  r.collection = reinterpret_cast<ZynCollection*>(session);  // not a collection
  EXPECT_EQ(ZynDocSourceNew(session, &s, &r), ZYN_E_HANDLE);
  EXPECT_EQ(ZynDocSourceFree(nullptr), ZYN_E_HANDLE);
}

// Imported arguments: texts copied, a field entry without a name dropped (and not counted), a
// token array copied token by token; missing values refused.
TEST_F(DocSourceTest, ArgumentsImported) {
  const ZynDocField fields[] = {
      {"Title", "A title", 0}, {nullptr, "dropped", 1}, {"Count", nullptr, 12}};
  ZynDocArg a = Arg(ZYN_DOC_TEXT, "hello there", 11);
  a.fields = fields;
  a.field_count = 3;
  ZynDocArg copy{};
  ASSERT_EQ(zynDocArgImport(session, nullptr, &copy, &a), 0);
  EXPECT_EQ(copy.field_count, 2);
  EXPECT_STREQ(copy.fields[0].name, "Title");
  EXPECT_STREQ(copy.fields[0].text, "A title");
  EXPECT_STREQ(copy.fields[1].name, "Count");
  EXPECT_EQ(copy.fields[1].text, nullptr);
  EXPECT_EQ(copy.fields[1].value, 12);
  EXPECT_NE(copy.value, a.value);
  EXPECT_STREQ(static_cast<const char*>(copy.value), "hello there");
  zynDocArgFree(gsv, nullptr, &copy);

  struct Case {
    uint32_t kind;
    const void* value;
    uint32_t count;
    int want;
  };
  const Case cases[] = {
      {ZYN_DOC_TEXT, nullptr, 0, ZYN_E_MISSING},
      {ZYN_DOC_STRING, nullptr, 0, ZYN_E_MISSING},
      {ZYN_DOC_TOKENS, nullptr, 3, ZYN_E_VALUE},
      {ZYN_DOC_TOKENS, nullptr, 0x10000, 0},  // the low 16 bits count
      {ZYN_DOC_REGISTRY, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ZynDocArg x = Arg(c.kind, c.value, c.count);
    ZynDocArg y{};
    EXPECT_EQ(zynDocArgImport(session, nullptr, &y, &x), c.want);
    if (c.want == 0) zynDocArgFree(gsv, nullptr, &y);
  }
  // Tokens are copied: the copies own their texts.
  char word[] = "word";
  ZynToken given{};
  given.text = word;
  given.length = 4;
  given.type = TOKEN_WORD;
  ZynToken* token = &given;
  ZynToken* tokens[] = {token};
  ZynDocArg t = Arg(ZYN_DOC_TOKENS, tokens, 1);
  ZynDocArg tc{};
  ASSERT_EQ(zynDocArgImport(session, nullptr, &tc, &t), 0);
  auto* const* copied = static_cast<ZynToken* const*>(tc.value);
  ASSERT_NE(copied[0], nullptr);
  EXPECT_NE(copied[0], token);
  EXPECT_EQ(std::string(copied[0]->text, static_cast<size_t>(copied[0]->length)), "word");
  zynDocArgFree(gsv, nullptr, &tc);
}

// A document is presented to a source of its own kind only; its fields go with it.
TEST_F(DocSourceTest, DocumentsOfTheSourcesKind) {
  ZynDocSource* text = Source(ZYN_DOC_TEXT);
  ZynDocSource* named = Source(ZYN_DOC_STRING);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(named, nullptr);
  const ZynDocField fields[] = {{"Title", "A title", 0}};
  ZynDocArg a = Arg(ZYN_DOC_TEXT, "the text", 8);
  a.fields = fields;
  a.field_count = 1;
  DlstObj* list = nullptr;
  uint32_t entry = 99;
  EXPECT_EQ(zynDocSourceDocOpen(gsv, named, &a, &list, &entry), ZYN_E_VALUE);
  EXPECT_EQ(list, nullptr);
  a.target = 1;
  EXPECT_EQ(zynDocSourceDocOpen(gsv, text, &a, &list, &entry), ZYN_E_VALUE);
  a.target = 0;
  ASSERT_EQ(zynDocSourceDocOpen(gsv, text, &a, &list, &entry), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Field(list, entry, "Title"), "A title");
  EXPECT_EQ(zynDocSourceDocClose(gsv, text, entry), 0);
  ZynDocArg none = Arg(ZYN_DOC_STRING, nullptr);
  EXPECT_EQ(zynDocSourceDocOpen(gsv, named, &none, &list, &entry), ZYN_E_MISSING);
  EXPECT_EQ(ZynDocSourceFree(text), 0);
  EXPECT_EQ(ZynDocSourceFree(named), 0);
}

// A source freed while a user still holds it stays usable until the user lets it go; a second
// free of the creator's handle is refused.
TEST_F(DocSourceTest, ReferencesKeepAFreedSource) {
  ZynDocSource* s = Source(ZYN_DOC_TEXT);
  ASSERT_NE(s, nullptr);
  zynDocSourceRef(s);
  EXPECT_EQ(ZynDocSourceFree(s), 0);
  ZynDocArg a = Arg(ZYN_DOC_TEXT, "still here", 10);
  DlstObj* list = nullptr;
  uint32_t entry = 0;
  ASSERT_EQ(zynDocSourceDocOpen(gsv, s, &a, &list, &entry), 0);
  EXPECT_EQ(zynDocSourceDocClose(gsv, s, entry), 0);
  EXPECT_EQ(ZynDocSourceFree(s), ZYN_E_HANDLE);
  zynDocSourceUnref(gsv, s);
  EXPECT_EQ(ZynDocSourceFree(s), ZYN_E_HANDLE);  // gone from the registry
  // A source left to the session's teardown goes with it (the leak check).
  EXPECT_NE(Source(ZYN_DOC_STRING), nullptr);
}

}  // namespace
}  // namespace zyn_test
