// Meta files of bulk submissions: field lines, documents, key collection, and storing a
// document's fields and file names into a part database.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"

namespace {

// A database with text fields, the key, a gateway-number field DOC and a reserved field.
const char kDescriptor[] =
    "$control: 1\ndescriptor:\n{\n  data-table: doc\n  {\n"
    "    fixwidth: _DOCID 4 SIGNED-INTEGER\n"
    "    fixwidth: DOC 4 SIGNED-INTEGER\n"
    "    varwidth: TITLE ht\n"
    "    varwidth: AUTHOR ha\n"
    "    varwidth: ZynKgwKey hk\n"
    "  }\n}\n$$\n";

// Holds at most one meta file, one reader and one part database for a test. Every test calls Start
// for the first two, and only tests that store or look up fields call Database, so the pointers
// begin as null and TearDown releases just what was made.
class MetaTest : public zyn_test::CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    c = Make();
    ASSERT_NE(c, nullptr);
    std::filesystem::create_directories(dir / "bulk");
  }
  void TearDown() override {
    // The file, reader and database were all made with the session's gsv, so they are released
    // before the base class takes its turn. The null checks also cover a SetUp that failed, after
    // which TearDown still runs.
    if (file != nullptr) TxtFileFree(file);
    if (reader != nullptr) ZynMetaFree(gsv, reader, 1);
    if (db != nullptr) KDB_destroy(gsv, db);
    CollectionTest::TearDown();
  }
  // Opens a meta file with the text and a fresh reader over it.
  void Start(const std::string& text) {
    // The path is kept in a member because reader->file_name only borrows its characters. The
    // string must stay unchanged for as long as the reader is in use.
    meta = dir.Write("bulk/list.meta", text);
    ASSERT_EQ(TxtFileNew(gsv, &file, meta.c_str()), 0);
    reader = static_cast<ZynMetaReader*>(HEAP_alloc(gsv, nullptr, sizeof(ZynMetaReader), 0));
    ASSERT_NE(reader, nullptr);
    reader->file_name = meta.c_str();
  }
  void Database() {
    const std::string cls = dir.Write("doc.ddd", kDescriptor);
    ASSERT_EQ(KDB_open_create(gsv, &db, (dir / "part.ddd").c_str(), 0, 0, cls.c_str()), 0);
  }
  // The entries of the current list in file order, as "name=value".
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    // The reader links each new entry at the head, so the list runs from the last line to the
    // first. Inserting at the front of the vector turns it round: the lines "ZynKgwKey: a",
    // "TITLE: one" are linked as TITLE, ZynKgwKey and come out as ZynKgwKey, TITLE.
    for (ZynMetaEntry* e = reader->entries; e != nullptr; e = e->next)
      out.insert(out.begin(), std::string(e->name) + "=" + e->value);
    return out;
  }
  std::string Text(const char* field, int32_t record) {
    // The buffer starts as an empty string, so a read that writes nothing gives "", which differs
    // from the texts the tests expect.
    char buffer[256] = "";
    KDBF_read_printed(gsv, db, KDBN_id(gsv, db, field), record, buffer, sizeof buffer, 0);
    return buffer;
  }
  // The messages of a code, told by their texts.
  int Code(int code) const {
    // Messages are counted by a piece of their text, so rewording a message means changing this
    // table too. A code that is not listed gives -1, which can never equal an expected count.
    static const std::pair<int, const char*> kTexts[] = {
        {-26409, "no field name followed by a colon"},   {-26376, "bytes and was cut"},
        {-26346, "of a meta file was not found"},        {-26347, "must be shorter than 256"},
        {-26591, "is not in the collection's database"}, {-26377, "is kept by the collection"},
    };
    for (const auto& t : kTexts)
      if (t.first == code) return recorder.Count(t.second);
    return -1;
  }

  ZynCollection* c = nullptr;
  std::string meta;
  TxtFile* file = nullptr;
  ZynMetaReader* reader = nullptr;
  KdbHandle* db = nullptr;
};

TEST_F(MetaTest, FieldLinesReadAsEntries) {
  // One character over the 64 that an entry name keeps: the case below expects 64 letters N and
  // the value still read correctly after the cut.
  const std::string name65(65, 'N');
  struct Case {
    std::string line;
    std::string entry;  // "" : no entry
  } cases[] = {
      {"TITLE: 'abc'", "TITLE=abc"},
      {"TITLE: '", "TITLE='"},
      {"TITLE:    \"quoted value\"   ", "TITLE=quoted value"},
      {"TITLE:\tplain  ", "TITLE=plain"},
      {"TITLE: a\\tb", "TITLE=a\tb"},
      {"my_field-2: x", "my_field-2=x"},
      {"TITLE:", "TITLE="},
      {name65 + ": v", std::string(64, 'N') + "=v"},
      {"no colon here", ""},
      {"TI TLE: x", ""},
      {": value", ""},
  };
  std::string text;
  // Every case is followed by a comment line and a blank line. The loop below makes one call per
  // case, so it stays in step only if the reader skips both.
  for (const Case& k : cases) text += k.line + "\n# a comment\n\n";
  Start(text);
  for (const Case& k : cases) {
    ZynMetaEntry* e = nullptr;
    // A malformed line still returns 0, but leaves the entry null and the reader on the next line.
    // Only the end of the file gives -1, so callers have to check both the status and the pointer.
    ASSERT_EQ(zynMetaEntryRead(gsv, file, reader, &e), 0) << k.line;
    if (k.entry.empty()) {
      EXPECT_EQ(e, nullptr) << k.line;
    } else {
      ASSERT_NE(e, nullptr) << k.line;
      EXPECT_EQ(std::string(e->name) + "=" + e->value, k.entry);
      // An entry read on its own belongs to the caller, so it is freed here and not through
      // ZynMetaFree.
      HEAP_free(gsv, nullptr, e);
    }
  }
  ZynMetaEntry* e = nullptr;
  EXPECT_EQ(zynMetaEntryRead(gsv, file, reader, &e), -1);
  // The three are the line without a colon, the name with a space in it and the empty name.
  // "TITLE:" is not among them, as an empty value is valid.
  EXPECT_EQ(Code(-26409), 3);  // the three malformed lines
}

TEST_F(MetaTest, DocumentsEndAtMarkerOrFileEnd) {
  // The markers are written in both cases, since <<eod>> and <<EOD>> must both end a document.
  Start("ZynKgwKey: a\nTITLE: one\n<<eod>>\nZynKgwKey: b\nZynKgwKey: c\n<<EOD>>\nTITLE: last\n");
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ZynKgwKey=a", "TITLE=one"}));
  EXPECT_EQ(reader->key_count, 1);
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  EXPECT_EQ(reader->key_count, 2);
  ASSERT_NE(reader->key, nullptr);
  // With two keys in one document both are counted, and key points to the later one.
  EXPECT_STREQ(reader->key->value, "c");
  // The last document has no marker: it is still read, then the file ends.
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"TITLE=last"}));
  EXPECT_EQ(reader->key, nullptr);
  EXPECT_EQ(zynMetaListRead(gsv, file, reader), -1);
  // Each read starts a new list, so the failed read at the end of the file must not leave
  // TITLE=last behind.
  EXPECT_TRUE(Entries().empty());
}

TEST_F(MetaTest, KeysOfTheNextDocuments) {
  Start(
      "ZynKgwKey: k1\nTITLE: t\n<<EOD>>\nZynKgwKey: k2\n<<EOD>>\nZynKgwKey: k3\nA: b\n<<EOD>>\n"
      "ZynKgwKey: k4\n<<EOD>>\n");
  // A count of 0 is refused with -2 before anything is consumed: the next call still begins at k1.
  EXPECT_EQ(zynMetaListReadN(gsv, file, reader, 0), -2);
  ASSERT_EQ(zynMetaListReadN(gsv, file, reader, 3), 0);
  // Only the keys are kept when several documents are read at once, so TITLE of the first and A of
  // the third are missing.
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ZynKgwKey=k1", "ZynKgwKey=k2", "ZynKgwKey=k3"}));
  EXPECT_EQ(reader->key_count, 3);
  // The reader stands at the start of the fourth document.
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ZynKgwKey=k4"}));
  // All four documents have been read by now, so asking for two more gives the end status -1.
  EXPECT_EQ(zynMetaListReadN(gsv, file, reader, 2), -1);
}

TEST_F(MetaTest, LongLinesNeverSpillIntoFields) {
  // A value of 20000 bytes whose tail looks like a field line: one entry, cut and reported.
  std::string value(8000, 'v');
  // These 16 bytes begin at offset 8000, inside the 8192 that are kept. The whole value has 8000 +
  // 16 + 12000 = 20016 bytes, so the cut falls among the letters w and the rest of the line has to
  // be skipped.
  value += "AUTHOR: injected";
  value += std::string(12000, 'w');
  Start("TITLE: " + value + "\nZynKgwKey: k\n<<EOD>>\n");
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  // The key stands on the line after the long one, so counting it shows that reading resumed at
  // the right line.
  ASSERT_EQ(reader->key_count, 1);
  ASSERT_NE(reader->entries->next, nullptr);
  ZynMetaEntry* title = reader->entries->next;
  EXPECT_STREQ(title->name, "TITLE");
  EXPECT_EQ(strlen(title->value), 8192u);
  EXPECT_EQ(std::string(title->value, 16), std::string(16, 'v'));
  // The key is the head of the list and TITLE its only follower. A null here proves that no AUTHOR
  // entry was made from the long line.
  EXPECT_EQ(title->next, nullptr);
  EXPECT_EQ(Code(-26376), 1);
}

TEST_F(MetaTest, KeyTakenAsFileNameMustResolve) {
  Database();
  Start("ZynKgwKey: no-such-file.txt\nTITLE: 'first'\n<<EOD>>\n");
  ZynMetaPrep prep{c, db};
  DocPrepEntry status{};
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  // The document has no DOC_FN entry, so its key is tried as a file name. It names no file, and
  // the call returns 1, marks the status entry and reports the name once.
  EXPECT_EQ(zynMetaDocFields(gsv, &prep, reader, 0, &status), 1);
  EXPECT_EQ(status.flags, 0x0800);
  EXPECT_EQ(status.value, 0xFFFFFFFFu);
  EXPECT_EQ(Code(-26346), 1);
}

TEST_F(MetaTest, DocFileNameEntryWinsOverTheKey) {
  Database();
  dir.Write("bulk/doc1.txt", "text");
  Start(
      "ZynKgwKey: missing-file\nDOC_FN: doc1.txt\nTITLE: 'first'\nUNKNOWN: x\n_DOCID: 99\n"
      "<<EOD>>\nZynKgwKey: k2\nAUTHOR: someone\nUNKNOWN: y\nDOC_FN: doc1.txt\n<<EOD>>\n");
  // One prep serves both documents, which is what lets UNKNOWN be reported once and not once per
  // document.
  ZynMetaPrep prep{c, db};
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  DocPrepEntry status{};
  ASSERT_EQ(zynMetaDocFields(gsv, &prep, reader, 0, &status), 0) << Messages();
  EXPECT_EQ(status.flags, 0x0008);  // the file was resolved; the key was never tried
  EXPECT_EQ(status.value, 0u);
  EXPECT_EQ(Text("TITLE", 0), "first");
  int32_t doc = 0;
  ASSERT_EQ(KDBN_read_integer(gsv, db, "DOC", 0, &doc), 0);
  EXPECT_EQ(doc, -1);
  int32_t id = 0;
  // The result is not checked, because the test only needs to know that the 99 from the meta file
  // was not stored.
  KDBN_read_integer(gsv, db, "_DOCID", 0, &id);
  EXPECT_NE(id, 99);  // kept by the build
  ASSERT_EQ(zynMetaListRead(gsv, file, reader), 0);
  // Cleared so that nothing from the first document's status is carried into the second.
  status = DocPrepEntry{};
  ASSERT_EQ(zynMetaDocFields(gsv, &prep, reader, 1, &status), 0) << Messages();
  EXPECT_EQ(Text("AUTHOR", 1), "someone");
  EXPECT_EQ(Code(-26591), 1);  // UNKNOWN, reported once over both documents
  EXPECT_EQ(Code(-26377), 1);  // _DOCID
}

TEST_F(MetaTest, FileNamesResolved) {
  dir.Write("beside.txt", "x");     // beside the collection's folder
  dir.Write("bulk/near.txt", "x");  // beside the meta file
  // The text is empty because only the reader's file_name matters here: it tells the resolver
  // which folder the meta file is in. The prep has no database, as resolving a name needs none.
  Start("");
  ZynMetaPrep prep{c, nullptr};
  char out[IO_NAME_SIZE];
  ASSERT_NE(zynMetaFileResolve(gsv, &prep, reader, "beside.txt", out), nullptr);
  EXPECT_STREQ(out, "beside.txt");
  ASSERT_NE(zynMetaFileResolve(gsv, &prep, reader, "near.txt", out), nullptr);
  EXPECT_STREQ(out, "bulk/near.txt");
  const std::string absolute = dir / "bulk/near.txt";
  ASSERT_NE(zynMetaFileResolve(gsv, &prep, reader, absolute.c_str(), out), nullptr);
  // An absolute path to the same file gives the same short form, relative to the folder that holds
  // the collection.
  EXPECT_STREQ(out, "bulk/near.txt");
  EXPECT_EQ(zynMetaFileResolve(gsv, &prep, reader, "nowhere.txt", out), nullptr);
  EXPECT_EQ(Code(-26346), 1);
  // 256 characters is the first length refused, since a name must be shorter than 256.
  const std::string long_name(256, 'a');
  EXPECT_EQ(zynMetaFileResolve(gsv, &prep, reader, long_name.c_str(), out), nullptr);
  EXPECT_EQ(Code(-26347), 1);
}

TEST_F(MetaTest, KeyFieldsFound) {
  Database();
  int field = 0, gateway = 0;
  struct Case {
    const char* name;
    int file_name_entry;
    int found;
  } cases[] = {
      {"DOC", 0, 1}, {"DOC_FN", 1, 1}, {"doc_fn", 1, 1},  {"_FN", 1, 0},
      {"DOC", 1, 0}, {"NONE", 0, 0},   {"NONE_FN", 1, 0},
  };
  // With file_name_entry set, the name must end in _FN, in either case, and the part before it
  // must be a field. So DOC_FN finds DOC, while _FN alone, DOC without the ending and NONE_FN find
  // nothing.
  for (const Case& k : cases) {
    EXPECT_EQ(zynMetaKeyFieldFind(gsv, db, k.file_name_entry, k.name, &field, &gateway), k.found)
        << k.name;
    if (k.found) {
      EXPECT_EQ(field, KDBN_id(gsv, db, "DOC"));
      EXPECT_EQ(gateway, -1);
    }
  }
}

}  // namespace
