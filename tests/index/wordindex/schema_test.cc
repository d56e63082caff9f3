// The schema and the handle: levels, level-2 configuration texts and their warnings, side-value
// widths, the cluster mask, the default owner and limits; the document count, the stamps, browse
// batches, the codec choice and the kinds' display names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Pos;

// These tests build small databases from descriptor texts, open a schema or a handle on them and
// check which fields, flags, widths and limits were read. Db creates the database and writes the
// configuration texts and integers before any schema is opened, because the expected values depend
// on them. Later tests use NewIndex, Build and Open to get a working index, then write and read
// back counts and stamps, browse its words and choose codecs. Message codes gather in recorder,
// which is cleared where a code left from an earlier step could satisfy a check. Schemas are
// counted by reference, so each one taken is matched by a free or by closing its handle.
class SchemaTest : public FwTest {
 protected:
  // A database of the given tables; each entry of texts is (field, entry 0 text).
  KdbHandle* Db(const std::string& tables,
                const std::vector<std::pair<std::string, std::string>>& texts = {},
                const std::vector<std::pair<std::string, int32_t>>& integers = {}) {
    // The counter gives each database of a test its own descriptor and file name: s1, s2 and so
    // on. It starts again with each test, since gtest builds a new fixture object for every one.
    const std::string name = "s" + std::to_string(++made_);
    const std::string cls = Descriptor(name + ".ddd", tables);
    KdbHandle* db = Create(dir / (name + ".did"), cls);
    if (db == nullptr) return nullptr;
    // A failed write ends in a null handle just as a failed create does, so callers assert on the
    // handle before they use it.
    for (const auto& [field, text] : texts)
      if (KDBN_write_string(gsv, db, field.c_str(), 0, text.c_str()) != 0) return nullptr;
    for (const auto& [field, value] : integers)
      if (KDBN_write_integer(gsv, db, field.c_str(), 0, value) != 0) return nullptr;
    return db;
  }
  int made_ = 0;
};

// The gaps matter as much as the fields: there is a STEMDEX field but no SOUNDEX, and a Zone text
// but no Attr. Adding either missing field would change what the tests below expect.
const char kLevel2[] =
    "data-table: w\n{\nvarwidth: FwText ht\nvarwidth: FwData hd\n"
    "fixwidth: FwEncode 1 UNSIGNED-INTEGER\nvarwidth: Location hl\nvarwidth: Qualify hq\n}\n"
    "data-table: b\n{\nfixwidth: FwBTree 3 TEXT\n}\n"
    "data-table: s\n{\nfixwidth: STEMDEX 4 UNSIGNED-INTEGER\n}\n"
    "data-table: n\n{\nfixwidth: NUMWORDS 2 UNSIGNED-INTEGER\n}\n"
    "data-table: g\n{\nvarwidth: Types ha\nvarwidth: Config hb\nvarwidth: Word hc\n"
    "varwidth: Zone he\n}\n";

// FWWORD decides for level 1 even when FwText is present too, FwText alone gives level 2, and a
// database with neither is no index and yields 0.
TEST_F(SchemaTest, Levels) {
  KdbHandle* both = Db("data-table: w\n{\nvarwidth: FWWORD ht\nvarwidth: FwText hu\n}");
  KdbHandle* two = Db("data-table: w\n{\nvarwidth: FwText ht\n}");
  KdbHandle* none = Db("data-table: w\n{\nvarwidth: TEXT ht\n}");
  ASSERT_NE(both, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(FwSchemaKind(gsv, both), 1);
  EXPECT_EQ(FwSchemaKind(gsv, two), 2);
  EXPECT_EQ(FwSchemaKind(gsv, none), 0);
  FwSchema* s = nullptr;
  ASSERT_EQ(FwSchemaNew(gsv, &s, both), 0);
  EXPECT_EQ(s->level, 1);
  EXPECT_EQ(s->text_field, KDBN_id_quiet(gsv, both, "FWWORD"));
  EXPECT_EQ(s->cluster_mask, 1u << 23);        // without STEMDEX and SOUNDEX
  EXPECT_EQ(s->codec_flags, FW_CODEC_COUNTS);  // neither FWDATA nor FWCOUNT
  // FwSchemaNew hands out the schema with one reference and this adds a second, which is why two
  // frees follow.
  FwSchemaAddRef(gsv, s);
  EXPECT_EQ(s->refs, 2);
  FwSchemaFree(gsv, s);
  FwSchemaFree(gsv, s);
  // The variable still holds the address of the schema just freed, so the null check after this
  // call shows that a failing FwSchemaNew overwrites its output.
  EXPECT_EQ(FwSchemaNew(gsv, &s, none), -2);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(recorder.Has(FW_E_NOT_INDEX));
}

TEST_F(SchemaTest, LevelOneDirectoryAndSideValues) {
  // One text serves both databases. The PARTNUM table must stay last, because the first database
  // is made by cutting the text where that table begins.
  const char tables[] =
      "data-table: w\n{\nvarwidth: FWWORD ht\nvarwidth: FWDATA hd\nvarwidth: FWSPAN hs\n"
      "varwidth: FWAUX0 ha\n}\n"
      "data-table: z\n{\nvarwidth: FWZONE hz\nvarwidth: FWZONEDATA hy\n}\n"
      "data-table: g\n{\nfixwidth: FWAUX0SIZE 1 UNSIGNED-INTEGER\n}\n"
      "data-table: p\n{\nfixwidth: PARTNUM 1 UNSIGNED-INTEGER\n}";
  // Without PARTNUM: FWDATA, zones, and the older location field with its width.
  KdbHandle* plain = Db(std::string(tables).substr(0, std::string(tables).find("data-table: p")),
                        {}, {{"FWAUX0SIZE", 2}});
  ASSERT_NE(plain, nullptr);
  FwSchema* s = nullptr;
  ASSERT_EQ(FwSchemaNew(gsv, &s, plain), 0);
  EXPECT_EQ(s->data_field, KDBN_id_quiet(gsv, plain, "FWDATA"));
  EXPECT_EQ(s->codec_flags, FW_CODEC_POSITIONS);
  EXPECT_GE(s->zone_field, 0);
  EXPECT_EQ(s->location_field, KDBN_id_quiet(gsv, plain, "FWAUX0"));
  EXPECT_EQ(s->location_width, 2);
  EXPECT_TRUE(s->kinds[FW_KIND_ZONE].present);
  EXPECT_EQ(FwSchemaListFields(gsv, s, FW_KIND_ZONE, nullptr), s->zone_field);
  EXPECT_EQ(FwSchemaDataField(gsv, s, FW_KIND_ZONE), s->zonedata_field);
  // With FWAUX0 as the one side-value field, words and attributes have side value 0 and zones do
  // not; side value 1 has no field here, so it is refused even for words.
  EXPECT_EQ(FwSchemaHasAux(gsv, s, FW_KIND_WORD, 0), 1);
  EXPECT_EQ(FwSchemaHasAux(gsv, s, FW_KIND_ATTR, 0), 1);
  EXPECT_EQ(FwSchemaHasAux(gsv, s, FW_KIND_ZONE, 0), 0);
  EXPECT_EQ(FwSchemaHasAux(gsv, s, FW_KIND_WORD, 1), 0);
  FwSchemaFree(gsv, s);
  // With PARTNUM: a word-list directory of FWSPAN, no zones, no side values.
  KdbHandle* directory = Db(tables, {}, {{"FWAUX0SIZE", 2}});
  ASSERT_NE(directory, nullptr);
  ASSERT_EQ(FwSchemaNew(gsv, &s, directory), 0);
  // The FWDATA, zone and FWAUX0 fields are all still in this database, so the changed data field
  // and the two -1 values below come from the PARTNUM field alone.
  EXPECT_EQ(s->directory, 1);
  EXPECT_EQ(s->data_field, KDBN_id_quiet(gsv, directory, "FWSPAN"));
  EXPECT_EQ(s->zone_field, -1);
  EXPECT_EQ(s->location_field, -1);
  FwSchemaFree(gsv, s);
}

TEST_F(SchemaTest, LevelTwoConfiguration) {
  // Types names the kinds, and each kind's own text lists its options, with a width after Location
  // and Qualify. The Config words mix upper and lower case to show that case does not matter.
  KdbHandle* db = Db(kLevel2, {{"Types", "Word Zone Shape"},
                               {"Word", "Casedex Stemdex Soundex Location 2 Qualify 0 Bogus"},
                               {"Zone", "Location 3"},
                               {"Config", "psw WCT fast Many"}});
  ASSERT_NE(db, nullptr);
  FwSchema* s = nullptr;
  ASSERT_EQ(FwSchemaNew(gsv, &s, db), 0);
  EXPECT_EQ(s->level, 2);
  // This refers into the schema itself, so it must not be used after the free at the end of the
  // test.
  const FwKindEntry& word = s->kinds[FW_KIND_WORD];
  EXPECT_TRUE(word.present);
  EXPECT_EQ(word.mark, '.');
  // Soundex: no SOUNDEX field; Qualify 0: none.
  EXPECT_EQ(word.type_flags, FW_TYPE_CASE | FW_TYPE_STEM | FW_TYPE_LOCATION);
  // The text is kept whole, including the unknown word and the options that set no flag.
  EXPECT_STREQ(word.config, "Casedex Stemdex Soundex Location 2 Qualify 0 Bogus");
  EXPECT_EQ(s->location_width, 2);  // the first width read stands
  EXPECT_EQ(s->kinds[FW_KIND_ZONE].type_flags, FW_TYPE_LOCATION);
  EXPECT_EQ(s->kinds[FW_KIND_ZONE].mark, '<');
  EXPECT_FALSE(s->kinds[FW_KIND_ATTR].present);
  // The descriptor does have a Qualify field; the width of 0 in the Word text is what leaves it
  // unused.
  EXPECT_EQ(s->qualify_field, -1);
  EXPECT_EQ(s->codec_flags, FW_CODEC_POSITIONS | FW_CODEC_COUNTS | FW_CODEC_VECTOR);
  EXPECT_EQ(s->numwords_field, KDBN_id_quiet(gsv, db, "NUMWORDS"));
  // The mask is the top bit of the value: four bytes give bit 4 * 8 - 1 = 31, while the Levels
  // test, without the field, gets bit 23, the top of three bytes.
  EXPECT_EQ(s->cluster_mask, 1u << 31);  // STEMDEX is 4 bytes wide
  EXPECT_EQ(s->index_width, 3);
  // Unknown words are warnings and not failures: both messages are recorded although FwSchemaNew
  // returned 0.
  EXPECT_TRUE(recorder.Has(FW_M_TYPES_WORD));   // "Shape"
  EXPECT_TRUE(recorder.Has(FW_M_CONFIG_WORD));  // "Bogus"
  EXPECT_EQ(FwSchemaHasAux(gsv, s, FW_KIND_WORD, 0), 1);
  // The answer is no although the zone entry's type flags include FW_TYPE_LOCATION, so callers
  // cannot work it out from the flags alone.
  EXPECT_EQ(FwSchemaHasAux(gsv, s, FW_KIND_ZONE, 0), 0);  // level 2: words only
  FwSchemaFree(gsv, s);
}

TEST_F(SchemaTest, ConfigurationFailures) {
  const std::string qualify5 =
      "data-table: w\n{\nvarwidth: FwText ht\nvarwidth: Qualify hq\n}\n"
      "data-table: g\n{\nvarwidth: Types ha\nvarwidth: Config hb\nvarwidth: Word hc\n"
      "fixwidth: Qualify_Bytes 1 UNSIGNED-INTEGER\n}";
  const struct {
    const char* what;
    std::string tables;
    std::vector<std::pair<std::string, std::string>> texts;
    int code;
  } cases[] = {
      {"a kind without its field",
       kLevel2,
       {{"Types", "Word Attr"}, {"Word", ""}, {"Config", ""}},
       FW_E_SCHEMA},
      {"no Types field",
       "data-table: w\n{\nvarwidth: FwText ht\n}\ndata-table: g\n{\nvarwidth: Config hb\n"
       "varwidth: Word hc\n}",
       {{"Word", ""}, {"Config", ""}},
       FW_E_SCHEMA},
      {"no Config field",
       "data-table: w\n{\nvarwidth: FwText ht\n}\ndata-table: g\n{\nvarwidth: Types ha\n"
       "varwidth: Word hc\n}",
       {{"Types", "Word"}, {"Word", ""}},
       FW_E_SCHEMA},
      {"a qualify width of 5",
       qualify5,
       {{"Types", "Word"}, {"Word", "Qualify 5"}, {"Config", ""}},
       FW_E_SIDE_WIDTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KdbHandle* db = Db(c.tables, c.texts);
    ASSERT_NE(db, nullptr);
    // Three of the cases expect the same code, so a message left from the case before would let a
    // silent failure pass.
    recorder.Clear();
    // A non-null start value, never dereferenced, so that the null check proves the failing call
    // set the pointer.
    FwSchema* s = reinterpret_cast<FwSchema*>(1);
    EXPECT_EQ(FwSchemaNew(gsv, &s, db), -2);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(recorder.Has(c.code));
  }
  // A width of 5 read from the width field fails level 1 too.
  KdbHandle* one =
      Db("data-table: w\n{\nvarwidth: FWWORD ht\nvarwidth: Qualify hq\n}\n"
         "data-table: g\n{\nfixwidth: Qualify_Bytes 1 UNSIGNED-INTEGER\n}",
         {}, {{"Qualify_Bytes", 5}});
  ASSERT_NE(one, nullptr);
  FwSchema* s = nullptr;
  EXPECT_EQ(FwSchemaNew(gsv, &s, one), -2);
  // "Location 3" without any location field sets no flag.
  KdbHandle* bare = Db(kLevel2, {{"Types", "Word"}, {"Word", "Location 0"}, {"Config", ""}});
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(FwSchemaNew(gsv, &s, bare), 0);
  // The Location field exists in this database; the width of 0 is what keeps the flag off.
  EXPECT_EQ(s->kinds[FW_KIND_WORD].type_flags, 0);
  FwSchemaFree(gsv, s);
  // The reverse of the case before: a width is given but there is no Location field. The flag
  // needs both, and without the field the 3 is not kept as the location width either.
  KdbHandle* nofield =
      Db("data-table: w\n{\nvarwidth: FwText ht\n}\n"
         "data-table: g\n{\nvarwidth: Types ha\nvarwidth: Config hb\nvarwidth: Word hc\n}",
         {{"Types", "Word"}, {"Word", "Location 3"}, {"Config", "PSW"}});
  ASSERT_NE(nofield, nullptr);
  ASSERT_EQ(FwSchemaNew(gsv, &s, nofield), 0);
  EXPECT_EQ(s->kinds[FW_KIND_WORD].type_flags, 0);
  EXPECT_EQ(s->location_width, 0);
  FwSchemaFree(gsv, s);
}

TEST_F(SchemaTest, HandleDefaults) {
  KdbHandle* db = NewIndex(FwIndexShape{});
  ASSERT_NE(db, nullptr);
  FwHandle* h = nullptr;
  // Null arguments ask for the defaults, and the database is then passed directly as the last
  // parameter.
  ASSERT_EQ(FwHandleOpen(gsv, &h, nullptr, db), 0);
  EXPECT_EQ(h->owner, FwIndexObjDefault(gsv));
  EXPECT_EQ(h->max_list_bytes, 4u << 20);
  EXPECT_EQ(h->max_zone_bytes, 16u << 20);
  EXPECT_EQ(h->max_terms, 16384u);
  // Without a partition the document base and count stay at 0xFFFF and the part number at -1, so
  // 0xFFFF here must not be taken for a real count.
  EXPECT_EQ(h->doc_base, 0xFFFF);
  EXPECT_EQ(h->doc_count, 0xFFFF);
  EXPECT_EQ(h->part_number, -1);
  EXPECT_EQ(h->qualifier_mode, FW_QUALIFY_NONE);
  // A second handle shares the owner's schema when it has one.
  FwIndexObj owner{};
  // A plain pointer copy that takes no reference. The count rises to 2 only when the second handle
  // opens, and falls back to 1 when that handle closes.
  owner.schema = h->schema;
  owner.max_bytes_before_autostop = 100;
  owner.max_terms_expansion = 7;
  // The view carries first document 500, part number 3, document base 40 and document count 12,
  // each checked on the handle below.
  FwPartView part{db, &owner, 500, 3, 40, 12};
  FwHandleOpenArgs args{};
  args.partition = &part;
  // The zone limit comes from the arguments, while the list limit of 100 and the term limit of 7
  // come from the partition's owner.
  args.max_zone_bytes = 99;
  FwHandle* p = nullptr;
  ASSERT_EQ(FwHandleOpen(gsv, &p, &args, nullptr), 0);
  EXPECT_EQ(p->schema, h->schema);
  EXPECT_EQ(h->schema->refs, 2);
  EXPECT_EQ(p->database, db);
  EXPECT_EQ(p->owner, &owner);
  EXPECT_EQ(p->max_list_bytes, 100u);
  EXPECT_EQ(p->max_zone_bytes, 99u);
  EXPECT_EQ(p->max_terms, 7u);
  EXPECT_EQ(p->part_number, 3);
  EXPECT_EQ(p->doc_base, 40);
  EXPECT_EQ(p->doc_count, 12);
  EXPECT_EQ(p->first_doc, 500u);
  FwHandleClose(gsv, p);
  EXPECT_EQ(h->schema->refs, 1);
  // FW_SCHEMA_OWN reads the database's own.
  args.schema = FW_SCHEMA_OWN;
  ASSERT_EQ(FwHandleOpen(gsv, &p, &args, nullptr), 0);
  EXPECT_NE(p->schema, h->schema);
  FwHandleClose(gsv, p);
  FwHandleClose(gsv, h);
  // No database at all; an n-gram database this build cannot read.
  FwHandleOpenArgs empty{};
  EXPECT_EQ(FwHandleOpen(gsv, &p, &empty, nullptr), -2);
  // With a usable database supplied, the n-gram database is left as the cause of the failure.
  empty.database = db;
  empty.ngram = db;
  EXPECT_EQ(FwHandleOpen(gsv, &p, &empty, nullptr), -2);
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(recorder.Has(FW_E_UNAVAILABLE));
  FwHandle* n = nullptr;
  // This makes a handle from bare numbers with no database: part number 6, level 2 and text field
  // 4. Fields that are not given, such as the data field, are -1.
  ASSERT_EQ(FwHandleNew(gsv, 6, 2, 4, &n), 0);
  EXPECT_EQ(n->schema->level, 2);
  EXPECT_EQ(n->schema->text_field, 4);
  EXPECT_EQ(n->schema->data_field, -1);
  EXPECT_EQ(n->part_number, 6);
  FwHandleClose(gsv, n);
}

TEST_F(SchemaTest, DocumentCountAndStamps) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    FwIndexShape shape;
    shape.level = level;
    KdbHandle* db = NewIndex(shape, "c" + std::to_string(level));
    ASSERT_NE(db, nullptr);
    FwHandle* h = Open(db);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 0);
    // The largest count that fits 16 bits. It is read back with the database passed explicitly,
    // while a null database stands for the handle's own.
    EXPECT_EQ(FwDocCountWrite(gsv, h, nullptr, 65535), 0);
    EXPECT_EQ(FwDocCountRead(gsv, h, db), 65535);
    // A smaller count replaces a larger one, so a write stores the value given and does not keep
    // the maximum.
    EXPECT_EQ(FwDocCountWrite(gsv, h, nullptr, 300), 0);
    EXPECT_EQ(h->doc_count, 300);
    EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 300);
    EXPECT_EQ(FwDocCountWrite(gsv, h, nullptr, 65536), -2);  // never cut to 16 bits
    EXPECT_TRUE(recorder.Has(FW_E_DOC_COUNT));
    // Cut to 16 bits, 65536 would have become 0. The refused write leaves the stored 300 as it
    // was.
    EXPECT_EQ(FwDocCountRead(gsv, h, nullptr), 300);
    // Starts at 1 so that the 0 expected below must have been stored by the read.
    uint32_t v = 1;
    if (level == 1) {
      EXPECT_EQ(FwStampRead(gsv, h, nullptr, &v, FW_STAMP_VERSION), 0);  // no stamp entries yet
      EXPECT_EQ(v, 0u);
    }
    // The upper and lower 16 bits differ in each value, so a lost or swapped half would show. All
    // three are written before any is read, which also shows that the stamps do not overwrite one
    // another.
    const uint32_t values[3] = {0x12345678, 0xFFFF0001, 7};
    for (int sel = 0; sel < 3; ++sel) EXPECT_EQ(FwStampWrite(gsv, h, nullptr, values[sel], sel), 0);
    for (int sel = 0; sel < 3; ++sel) {
      EXPECT_EQ(FwStampRead(gsv, h, db, &v, sel), 0);
      EXPECT_EQ(v, values[sel]);
    }
    if (level == 1) {  // the version stamp's second entry is entry 10
      EXPECT_EQ(KDBF_num_entries(gsv, db, h->schema->index_field), 11);
    }
    // Selectors run from 0 to 2, and both the write and the read refuse 3.
    EXPECT_EQ(FwStampWrite(gsv, h, nullptr, 1, 3), -2);
    EXPECT_EQ(FwStampRead(gsv, h, nullptr, &v, 3), -2);
  }
}

TEST_F(SchemaTest, BrowseBatches) {
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    FwIndexShape shape;
    shape.level = level;
    FwWriter w(gsv);
    for (int i = 0; i < 5000; ++i) {
      char t[16];
      // Padding to five digits makes text order equal number order, which the checks on the first
      // and last text rely on.
      snprintf(t, sizeof t, "b%05d", i);
      w.Add(FW_KIND_WORD, t, 0, Pos(0, 0, 0));
    }
    FwHandle* h = Build(shape, w, "br" + std::to_string(level));
    ASSERT_NE(h, nullptr);
    FwBrowse b{};
    ASSERT_EQ(FwDidBrowseStart(gsv, &b, h, FW_KIND_WORD), 0);
    EXPECT_EQ(b.first, 0);
    EXPECT_EQ(b.count, 5000);
    b.wanted = 5000;
    std::vector<int32_t> batches;
    std::vector<std::string> all;
    for (;;) {
      ASSERT_EQ(FwDidBrowse(gsv, &b), 0);
      // The end is a successful call that reads nothing. The loop leaves before the frees, which
      // are for batches that hold texts.
      if (b.read == 0) break;
      batches.push_back(b.read);
      for (int32_t i = 0; i < b.read; ++i) all.push_back(b.texts[i]);
      // All texts of a batch lie in one block that starts at the first text. It is freed before
      // the pointer array, because its address is read from that array.
      HEAP_free_huge(gsv, nullptr, b.texts[0]);
      HEAP_free_huge(gsv, nullptr, b.texts);
    }
    // A batch holds at most 2048 texts, so 5000 words come as 2048 + 2048 + 904.
    EXPECT_EQ(batches, (std::vector<int32_t>{2048, 2048, 904}));
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all[0], "b00000");  // no class character
    EXPECT_EQ(all[4999], "b04999");
    if (level == 1) {
      EXPECT_EQ(FwDidBrowseStart(gsv, &b, h, FW_KIND_ZONE), -2);
    }
  }
}

TEST_F(SchemaTest, BrowseOfLongTextsFillsTheBlock) {
  FwWriter w(gsv);
  for (int i = 0; i < 3000; ++i) {
    char t[80];
    snprintf(t, sizeof t, "%05d-%s", i, std::string(60, 'x').c_str());
    w.Add(FW_KIND_WORD, t, 0, Pos(0, 0, 0));
  }
  FwHandle* h = Build(FwIndexShape{}, w);
  ASSERT_NE(h, nullptr);
  FwBrowse b{};
  ASSERT_EQ(FwDidBrowseStart(gsv, &b, h, FW_KIND_WORD), 0);
  b.wanted = 3000;
  ASSERT_EQ(FwDidBrowse(gsv, &b), 0);
  // 66 bytes a text in a block of 65536 bytes.
  EXPECT_GT(b.read, 900);
  EXPECT_LT(b.read, 1000);
  EXPECT_EQ(b.position, b.read);
  EXPECT_EQ(std::string(b.texts[b.read - 1]).size(), 66u);
  HEAP_free_huge(gsv, nullptr, b.texts[0]);
  HEAP_free_huge(gsv, nullptr, b.texts);
  // A lookup result's entries are browsed instead of the class.
  FwLookupResult* r = FwLookupResultNew(gsv, nullptr, 2);
  r->kind = FW_KIND_WORD;
  r->entries[r->count++] = 7;
  r->entries[r->count++] = 2999;
  FwBrowse rb{};
  ASSERT_EQ(FwDidBrowseStart(gsv, &rb, h, FW_KIND_WORD), 0);
  // Set after the start, this turns the browse from the 3000 words of the class to the two listed
  // entries. Although 100 are wanted, reading stops at the end of the result.
  rb.result = r;
  rb.wanted = 100;
  ASSERT_EQ(FwDidBrowse(gsv, &rb), 0);
  ASSERT_EQ(rb.read, 2);
  // Entries are numbered from 0 in text order, so entry 2999 is the text beginning 02999.
  EXPECT_EQ(std::string(rb.texts[1]).substr(0, 5), "02999");
  HEAP_free_huge(gsv, nullptr, rb.texts[0]);
  HEAP_free_huge(gsv, nullptr, rb.texts);
  FwLookupFree(gsv, r);
}

TEST_F(SchemaTest, CodecChoiceAndKindNames) {
  FwIndexShape sides;
  sides.qualify_width = 1;
  KdbHandle* db = NewIndex(sides, "q");
  ASSERT_NE(db, nullptr);
  // Ask for the vector layout: side values make the schema give it up.
  ASSERT_EQ(KDBN_write_string(gsv, db, "Config", 0, "PSW Fast"), 0);
  FwHandle* h = Open(db);
  ASSERT_NE(h, nullptr);
  FwList list{};
  list.kind = FW_KIND_WORD;
  // Equal choices give the same pointer, so a codec can be compared by address.
  EXPECT_EQ(FwCodecSelect(gsv, h, &list), FwCodecSelect(gsv, h, &list));
  ASSERT_NE(FwCodecSelect(gsv, h, &list), nullptr);
  EXPECT_EQ(FwCodecSelect(gsv, h, &list)->header, 0x20Au);
  EXPECT_EQ(h->schema->codec_flags & FW_CODEC_VECTOR, 0);
  KdbHandle* fast = NewIndex(FwIndexShape{}, "v");
  ASSERT_NE(fast, nullptr);
  ASSERT_EQ(KDBN_write_string(gsv, fast, "Config", 0, "Fast"), 0);
  FwHandle* hv = Open(fast);
  ASSERT_NE(hv, nullptr);
  recorder.Clear();
  // This index has no side values, so the schema keeps the vector flag and the choice fails here
  // instead of falling back to another layout.
  EXPECT_EQ(FwCodecSelect(gsv, hv, &list), nullptr);  // not in this build: reported
  EXPECT_TRUE(recorder.Has(FW_E_UNAVAILABLE));
  list.kind = FW_KIND_ZONE;
  EXPECT_EQ(FwCodecSelect(gsv, h, &list), nullptr);
  const struct {
    int kind;
    const char* name;
  } names[] = {{FW_KIND_WORD, "word"},
               {FW_KIND_ZONE, "zone"},
               {FW_KIND_ATTR, "attribute"},
               {FW_KIND_NUMBER, "number"},
               {9, "word"}};
  // The last entry is a kind with no name of its own, which is shown as "word".
  for (const auto& n : names) {
    FwList l{};
    l.kind = n.kind;
    char buffer[48];
    EXPECT_STREQ(FwListKindText(gsv, &l, buffer, sizeof buffer), n.name);
  }
  FwInst a{}, b{};
  a.value = 5;
  // The high bit is set so that a signed comparison would put this value below 5 and turn the
  // expected order round.
  b.value = 0x80000000u;
  a.extra = 9;
  b.extra = 9;
  EXPECT_EQ(FwInstCompare(gsv, &a, &b), -1);
  EXPECT_EQ(FwInstValueCompare(gsv, &b, &a), 1);
  // Only the extra values count in this comparison: they are equal, so the result is 0 although
  // the values differ.
  EXPECT_EQ(FwInstExtraCompare(gsv, &a, &b), 0);
}

}  // namespace
