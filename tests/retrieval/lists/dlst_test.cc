// The document-list kernel (defaults, the single report of an unsupported operation, chains of
// objects, display names), the entry accessors' rules for flat lists, document sources of the
// generic kinds, and the session topic context's close steps.
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/gsv.h"
#include "support/scratch_session.h"

namespace {

// Adds a tally of recorded messages to the scratch session, so that a test can tell a report that
// was suppressed from one that was made again.
class DlstTest : public zyn_test::ScratchSessionTest {
 protected:
  // Sums the 0 or 1 of each comparison. These tests never clear the recorder, so the expected
  // counts are running totals since the start of the test.
  int Count(int code) {
    int n = 0;
    for (const auto& m : recorder.messages) n += m.code == code;
    return n;
  }
};

// A type that answers only Access: it records the entries it was asked for.
std::vector<uint32_t> g_entries;
// The entry is recorded before the operation is looked at, so an unchanged g_entries proves that
// an accessor refused without calling the type. The fixed answers (42 for a size, -2 for an
// integer write) let a test recognise that a result came from here.
int OnlyAccess(Gsv*, DlstObj*, uint32_t entry, const char*, uint16_t op, DlstAccessDesc* d) {
  g_entries.push_back(entry);
  if (op == DLST_OP_SIZE) d->value = 42;
  if (op == DLST_OP_RD_PRN && d->buffer != nullptr) memset(d->buffer, 'x', d->size);  // no NUL
  return op == DLST_OP_WR_INT ? -2 : 0;
}

// Zero initialisation leaves the other methods null, so calls to them land on the kernel's
// defaults, which is what these tests examine.
DlstType Type(uint32_t code, uint32_t base, uint32_t flags) {
  DlstType t{};
  t.code = code;
  t.base = base;
  t.flags = flags;
  t.access = OnlyAccess;
  return t;
}

// Reports are suppressed by remembering the last list and entry, and a failing call still clears
// its output value.
TEST_F(DlstTest, DefaultsReportOncePerListAndEntry) {
  DlstType flat = Type(6, 0, DLST_FLAT);
  DlstType keyed = Type(1, 0, DLST_KEYED);
  const DlstType* types[] = {&flat, &keyed, nullptr};
  ASSERT_EQ(DlstKernelInit(gsv, types), 0);
  DlstObj* list = nullptr;
  ASSERT_EQ(DlstObjNew(gsv, &list, 6, 0), 0);
  uintptr_t value = 1;
  EXPECT_EQ(list->methods->get_info(gsv, list, 19, &value), -2);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(Count(DLST_E_UNSUPPORTED), 1);
  EXPECT_EQ(Count(DLST_E_LIST_ENTRY), 1);
  // The same list and entry again: no message; another entry in between: a message again.
  void* part = nullptr;
  uint16_t doc = 9;
  // Running total: get_info made 1 report, the first call for entry 5 makes it 2 and the repeat
  // adds none. Entry 6 and then 5 again add one each, giving 4, because only the latest entry is
  // remembered.
  EXPECT_EQ(list->methods->get_part(gsv, list, 5, &part, &doc), -2);
  EXPECT_EQ(list->methods->get_part(gsv, list, 5, &part, &doc), -2);
  EXPECT_EQ(Count(DLST_E_UNSUPPORTED), 2);
  EXPECT_EQ(list->methods->get_part(gsv, list, 6, &part, &doc), -2);
  EXPECT_EQ(list->methods->get_part(gsv, list, 5, &part, &doc), -2);
  EXPECT_EQ(Count(DLST_E_UNSUPPORTED), 4);
  // The first report with this code came from get_info, so finding "GetPart" here relies on Find
  // returning a later message than the first.
  const zyn_test::Message* m = recorder.Find(DLST_E_UNSUPPORTED);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("GetPart"), std::string::npos);
  // A keyed list names the entry as a document key.
  DlstObj* k = nullptr;
  ASSERT_EQ(DlstObjNew(gsv, &k, 1, 0), 0);
  uint32_t entry = 7;
  // The type is keyed, so the second message is DLST_E_KEYED_ENTRY where the flat list gave
  // DLST_E_LIST_ENTRY. The 7 put in entry beforehand shows that the failure resets it to 0.
  EXPECT_EQ(k->methods->find(gsv, k, 3, &entry), -2);
  EXPECT_EQ(entry, 0u);
  EXPECT_EQ(Count(DLST_E_KEYED_ENTRY), 1);
  // The primary-key type fails with its own code.
  DlstObj* primary = DlstKernelSlot(gsv, DLST_TYPE_PRIMARY_KEY);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->methods->find(gsv, primary, 3, &entry), DLST_E_PRIMARY_KEY);
  // Lists made with DlstObjNew are freed by their maker; the primary-key object came from a kernel
  // slot and is left to the kernel.
  EXPECT_EQ(DlstObjFree(gsv, list), 0);
  EXPECT_EQ(DlstObjFree(gsv, k), 0);
}

TEST_F(DlstTest, PassThroughDefaultsNeedABaseList) {
  // Type 7 has base 5: an entry goes on only through the type's own GetBase; with the default
  // GetBase the pass-through reports "GetPart" itself.
  DlstType seven = Type(7, 5, DLST_FLAT);
  DlstType five = Type(5, 3, DLST_KEYED);
  const DlstType* types[] = {&seven, &five, nullptr};
  ASSERT_EQ(DlstKernelInit(gsv, types), 0);
  DlstObj* slot = DlstKernelSlot(gsv, 7);
  ASSERT_NE(slot, nullptr);
  // Type 7 stands before its base 5 in the array, so linking slots to their bases must not depend
  // on the array's order.
  EXPECT_EQ(slot->base, DlstKernelSlot(gsv, 5));
  void* part = nullptr;
  uint16_t doc = 0;
  EXPECT_EQ(slot->methods->get_part(gsv, slot, 4, &part, &doc), -2);
  const zyn_test::Message* m = recorder.Find(DLST_E_UNSUPPORTED);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("GetPart"), std::string::npos);
  // Access goes to the type's own method; a list without a base reports Delete.
  EXPECT_EQ(DlstEntSize(gsv, slot, 4 | DLST_CHILD, "F"), 42);
  // Type 7 is flat, so DLST_CHILD is taken off before Access sees the entry. Only the last record
  // is compared, since this test does not clear what earlier ones left in the global vector.
  EXPECT_EQ(g_entries.back(), 4u);
  // Code 2 is absent from the types array but still has a slot, with no base to pass a call on to.
  DlstObj* none = DlstKernelSlot(gsv, 2);
  EXPECT_EQ(none->base, nullptr);
  EXPECT_EQ(none->methods->remove(gsv, none, nullptr), -2);
  m = recorder.Find(DLST_E_UNSUPPORTED);
  EXPECT_NE(m->text.find("Delete"), std::string::npos);
  // Delete of a list with a base goes to the base.
  EXPECT_EQ(slot->methods->remove(gsv, slot, nullptr), -2);
}

TEST_F(DlstTest, TheFlatListRuleAndTheAccessors) {
  DlstType flat = Type(6, 0, DLST_FLAT);
  DlstType keyed = Type(1, 0, DLST_KEYED);
  const DlstType* types[] = {&flat, &keyed, nullptr};
  ASSERT_EQ(DlstKernelInit(gsv, types), 0);
  DlstObj* f = nullptr;
  DlstObj* k = nullptr;
  ASSERT_EQ(DlstObjNew(gsv, &f, 6, 0), 0);
  ASSERT_EQ(DlstObjNew(gsv, &k, 1, 0), 0);
  // The vector is global and outlives a test, so it must be emptied before the exact comparison
  // below.
  g_entries.clear();
  EXPECT_EQ(DlstEntSize(gsv, f, DLST_ENTRY_LIST, "F"), -2);  // refused, no call
  EXPECT_TRUE(g_entries.empty());
  EXPECT_EQ(DlstEntSize(gsv, f, 5 | DLST_CHILD, "F"), 42);
  EXPECT_EQ(DlstEntSize(gsv, k, 5 | DLST_CHILD, "F"), 42);  // a keyed list keeps the bit
  EXPECT_EQ(g_entries, (std::vector<uint32_t>{5, 5 | DLST_CHILD}));
  char buffer[8];
  EXPECT_EQ(DlstEntRdPrn(gsv, f, 1, "F", buffer, sizeof buffer, 0), 0);
  EXPECT_EQ(strnlen(buffer, sizeof buffer), sizeof buffer - 1);  // always terminated
  // Refilled so that the NUL expected at the front can come only from the refused read, not from
  // the buffer's earlier contents.
  memset(buffer, 'y', sizeof buffer);
  EXPECT_EQ(DlstEntRdPrn(gsv, f, DLST_ENTRY_LIST, "F", buffer, sizeof buffer, 0), -2);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(DlstEntWrInt(gsv, f, 1, "F", 3), -2);
  DlstObj* out = nullptr;
  uint32_t entry = 0;
  // The type supplies no GetBase, so the entry resolves to the same list and number.
  EXPECT_EQ(DlstEntResolve(gsv, f, 9, &out, &entry), 0);
  EXPECT_EQ(out, f);
  EXPECT_EQ(entry, 9u);
  // Names are made once.
  const char* name = DlstObjName(gsv, f);
  EXPECT_EQ(std::string(name).rfind("DLST: ", 0), 0u);
  // Compares the two pointers, not their text: the second call must return the string already
  // made.
  EXPECT_EQ(DlstObjName(gsv, f), name);
  // A second build keeps the live objects; the kernel's destruction frees them.
  ASSERT_EQ(DlstKernelInit(gsv, types), 0);
  EXPECT_EQ(DlstEntSize(gsv, f, 2 | DLST_CHILD, "F"), 42);
  // The list pointers f and k are dead after this call, so the test must neither use nor free
  // them.
  DlstKernelDestroy(gsv);
  EXPECT_EQ(DlstKernelSlot(gsv, 0), nullptr);
  // Here out still holds f from the resolve above, so the null checked next shows that a failed
  // creation clears its output.
  EXPECT_EQ(DlstObjNew(gsv, &out, 6, 0), -2);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(recorder.Has(DLST_E_NO_KERNEL));
}

// ---- Document sources of the generic kinds. ----

class DocSrcTest : public DlstTest {
 protected:
  // The base set-up comes first because it provides gsv. A fatal failure here makes gtest skip the
  // test body.
  void SetUp() override {
    DlstTest::SetUp();
    ASSERT_EQ(DlstSrvInit(gsv), 0);
  }
  // The path is often a temporary string that is gone once the calling statement ends, so
  // style_path, read later by the tests, cannot point into it. On failure the result may be null,
  // which callers check.
  DlstDocSrc* Open(uint32_t kind, const std::string& path) {
    DlstDocSrcOpenArgs args = {kind, path.c_str(), {0, 0, 0}};
    DlstDocSrc* s = nullptr;
    EXPECT_EQ(DlstDocSrcOpen(gsv, &s, &args), 0);
    return s;
  }
  // Gives the document's number, or -100 plus the failing status, so a -2 shows as -102 and cannot
  // be taken for a number. A kind of 0 means the source's own kind.
  int32_t Doc(DlstDocSrc* s, uint32_t form, const void* data, uint32_t length = 0,
              uint32_t second = 0, uint32_t kind = 0) {
    // A null value makes the field numeric: "Count" reads as 12. The array ends with this call
    // although tests read the fields later, so the source must not depend on it.
    const DlstDocSrcField fields[] = {{"Title", "A title", 0}, {"Count", nullptr, 12}};
    DlstDocSrcDocArgs args = {2,      fields, kind != 0 ? kind : s->kind, nullptr, form, data,
                              length, second};
    int32_t n = -5;
    int r = DlstDocSrcDocNew(gsv, s, &n, &args);
    return r < 0 ? -100 + r : n;
  }
  // A failed read gives a marker, because an empty string is a valid value, as for "DOC" of a text
  // document.
  std::string Text(DlstDocSrc* s, int32_t n, const char* field) {
    char b[256];
    if (DlstEntRdPrn(gsv, &s->list, static_cast<uint32_t>(n), field, b, sizeof b, 0) < 0)
      return "<error>";
    return b;
  }
  // Reads a document's stream to its end. Status -1 is the normal end and anything else but 0 is
  // an error; the caller frees each token and then the stream.
  std::string Stream(DlstDocSrc* s, int32_t n, int* count = nullptr) {
    Tstr* t = nullptr;
    if (DlstEntRdTstr(gsv, &s->list, static_cast<uint32_t>(n), "DOC", &t, 0, 0) < 0)
      return "<no stream>";
    std::string bytes;
    ZynToken* token = nullptr;
    int k = 0, r;
    while ((r = TstrCallGet(t, &token)) == 0) {
      // Text is taken by its length, not up to a NUL. A token without text adds no bytes but still
      // counts.
      if (token->text != nullptr) bytes.append(token->text, static_cast<size_t>(token->length));
      ++k;
      TokenFree(token);
    }
    TstrCallDest(t);
    if (count != nullptr) *count = k;
    return r == -1 ? bytes : "<error>";
  }
};

TEST_F(DocSrcTest, NumbersAreSlotsThatGrowAndAreReused) {
  DlstDocSrc* s = Open(DLST_SRC_TEXT, dir / "style.ddd");
  ASSERT_NE(s, nullptr);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 17; ++i) numbers.push_back(Doc(s, DLST_SRC_TEXT, "text"));
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 16);
  // Seventeen documents take numbers 0 to 16 and leave room for 32, so 31 is the highest number in
  // range.
  EXPECT_EQ(s->capacity, 32);
  EXPECT_EQ(DlstDocSrcDocFree(gsv, s, 3), 0);
  EXPECT_EQ(Doc(s, DLST_SRC_TEXT, "again"), 3);
  EXPECT_EQ(DlstDocSrcDocFree(gsv, s, 32), -2);  // the capacity itself
  EXPECT_TRUE(recorder.Has(DLST_E_SRC_NUMBER));
  EXPECT_EQ(Doc(s, DLST_SRC_FILE, "x", 0, 0, DLST_SRC_FILE), -102);
  EXPECT_TRUE(recorder.Has(DLST_E_SRC_OTHER_KIND));
  EXPECT_EQ(DlstObjFree(gsv, &s->list), 0);
}

TEST_F(DocSrcTest, FieldsOfEveryDocument) {
  DlstDocSrc* s = Open(DLST_SRC_TEXT, dir.path());
  ASSERT_NE(s, nullptr);
  // Given a directory, the source adds "style.ddd" to it; a path that already names the file is
  // kept as it is.
  EXPECT_EQ(std::string(s->style_path), dir / "style.ddd");
  DlstDocSrc* f = Open(DLST_SRC_TEXT, "/some/style.ddd");
  EXPECT_STREQ(f->style_path, "/some/style.ddd");
  int32_t n = Doc(s, DLST_SRC_TEXT, "hello there");
  ASSERT_EQ(n, 0);
  EXPECT_EQ(Text(s, n, "docformat"), "style.dft");
  EXPECT_EQ(Text(s, n, "_STYLE"), dir / "style.ddd");
  EXPECT_EQ(Text(s, n, "Title"), "A title");
  EXPECT_EQ(Text(s, n, "Count"), "12");
  EXPECT_EQ(Text(s, n, "DOC"), "");
  // A text document's content is reached through its stream, so as a printed field "DOC" is empty
  // and its type says so.
  EXPECT_EQ(DlstEntType(gsv, &s->list, 0, "DOC", 0), DLST_VT_EMPTY);
  uint32_t v = 0;
  EXPECT_EQ(DlstEntRdInt(gsv, &s->list, 0, "Count", &v), 0);
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(Text(s, n, "Missing"), "<error>");
  EXPECT_EQ(DlstEntSize(gsv, &s->list, 0, "Title"), -2);  // not an operation of a source
  EXPECT_EQ(Stream(s, n), "hello there");
  DlstDocSrcField got = {};
  EXPECT_EQ(DlstDocSrcFieldGet(&got, s, s->documents[0], "TITLE"), 0);
  EXPECT_STREQ(got.value, "A title");
  EXPECT_EQ(DlstDocSrcFieldGet(&got, s, s->documents[0], "nope"), -2);
  DlstDocSrcOpenArgs bad = {9, "", {0, 0, 0}};
  // A non-null dummy, never followed, that shows the failed open sets the pointer to null.
  DlstDocSrc* none = reinterpret_cast<DlstDocSrc*>(1);
  EXPECT_EQ(DlstDocSrcOpen(gsv, &none, &bad), -2);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(recorder.Has(DLST_E_SRC_KIND));
}

TEST_F(DocSrcTest, FilesStreamTheirRange) {
  DlstDocSrc* s = Open(DLST_SRC_FILE, "");
  ASSERT_NE(s, nullptr);
  std::string path = File("doc.txt", "0123456789");
  int32_t n = Doc(s, DLST_SRC_FILE, path.c_str());
  ASSERT_GE(n, 0);
  EXPECT_EQ(Text(s, n, "DOC"), path);
  EXPECT_EQ(Stream(s, n), "0123456789");
  // Start 2 and length 3 select bytes 2 to 4, "234". The document above has 0 for both and streams
  // the whole file.
  int32_t part = Doc(s, DLST_SRC_FILE, path.c_str(), 2, 3);
  EXPECT_EQ(Stream(s, part), "234");
  // A missing file is refused when the document is made, not later when it is read.
  EXPECT_EQ(Doc(s, DLST_SRC_FILE, (dir / "missing").c_str()), -102);
  EXPECT_TRUE(recorder.Has(DLST_E_SRC_FILE));
}

TEST_F(DocSrcTest, TokenDocumentsFedInPiecesEndOnce) {
  DlstDocSrc* s = Open(DLST_SRC_TOKENS, "");
  ASSERT_NE(s, nullptr);
  ZynToken a{}, b{};
  a.type = TOKEN_WORD;
  a.text = const_cast<char*>("one");
  a.length = 3;
  a.payload1 = reinterpret_cast<uintptr_t>(a.text);
  b = a;
  b.text = const_cast<char*>("two");
  // The copy of a carries its payload1 as well, so both pointers must be moved to the new text.
  b.payload1 = reinterpret_cast<uintptr_t>(b.text);
  ZynToken* first[] = {&a};
  int32_t n = Doc(s, DLST_SRC_TOKENS, first, 1);
  ASSERT_GE(n, 0);
  int count = 0;
  EXPECT_EQ(Stream(s, n, &count), "one");
  EXPECT_EQ(count, 1);
  ZynToken* second[] = {&a, &b};
  ASSERT_EQ(DlstDocSrcDocAccess(gsv, s, n, 2, second), 0);
  // The new array begins with a again, and "onetwo" rather than "oneonetwo" shows that it replaces
  // the earlier tokens.
  EXPECT_EQ(Stream(s, n, &count), "onetwo");
  EXPECT_EQ(count, 2);
  DlstDocSrc* text = Open(DLST_SRC_TEXT, "");
  int32_t t = Doc(text, DLST_SRC_TEXT, "x");
  EXPECT_EQ(DlstDocSrcDocAccess(gsv, text, t, 1, first), -2);
}

// ---- The session topic context. ----

std::string g_order;
// The steps are plain functions with no state of their own, so they leave their order in a global
// string.
void StepA(Gsv*) {
  g_order += "A";
}
void StepB(Gsv*) {
  g_order += "B";
}
void StepC(Gsv*) {
  g_order += "C";
}

TEST_F(DlstTest, CloseStepsRunOnceLastFirstAndNoneIsDropped) {
  g_order.clear();
  ASSERT_EQ(TopSesInit(gsv, nullptr), 0);
  ASSERT_EQ(TopSesInit(gsv, nullptr), 0);  // a second start changes nothing
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(TopSesOnClose(gsv, StepA), 0);
    ASSERT_EQ(TopSesOnClose(gsv, StepB), 0);
  }
  ASSERT_EQ(TopSesOnClose(gsv, StepC), 0);  // the ninth
  TopSesClose(gsv);
  // Registered as A B four times and then C, the steps run backwards: C, then B A four times. A
  // function registered repeatedly runs once for each registration.
  EXPECT_EQ(g_order, "CBABABABA");
  TopSesClose(gsv);
  EXPECT_EQ(g_order, "CBABABABA");
}

// A topic-set package behind the hook.
std::string g_sets;
// Like the engine's preference tables, it knows the keyword "sys_topics".
const CdbKwDesc kSysTopics = {"sys_topics", 1, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc* const kSchema[] = {&kSysTopics, nullptr};
int PrefsLoad(Gsv* gsv) {
  g_sets += "prefs;";
  return PREF_parse(gsv, kSchema);
}
int SetsOpen(Gsv*, const char* name) {
  // A null name is written as "-", since appending a null pointer to a string is undefined.
  g_sets += std::string("open:") + (name != nullptr ? name : "-") + ";";
  return 0;
}
int SetsClose(Gsv*) {
  g_sets += "close;";
  return 0;
}
const GsvTopicSets kSets = {PrefsLoad, SetsOpen, SetsClose};

TEST_F(DlstTest, TheTopicSetsOpenThroughTheHookAndCloseWithTheContext) {
  g_sets.clear();
  // The hook must be in place before TopSesInit, which calls through it.
  gsv->hooks.topic_sets = &kSets;
  std::string prefs = File("prefs.txt", "$control: 1\nsys_topics: mine\n$$\n");
  ASSERT_EQ(TopSesInit(gsv, prefs.c_str()), 0);
  // Preferences load before the sets open, because the name "mine" comes from the file just
  // parsed.
  EXPECT_EQ(g_sets, "prefs;open:mine;");
  TopSesClose(gsv);
  EXPECT_EQ(g_sets, "prefs;open:mine;close;");
  // Cleared only after the close has run, so the session's own tear-down does not find the test's
  // package.
  gsv->hooks.topic_sets = nullptr;
}

}  // namespace
