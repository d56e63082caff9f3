// Term and document access: terms that match nothing, withheld terms scored over every document
// at each width, lists too large to read, the qualifier modes and an application's test, scores
// gathered per document, one term's and every word's instances in a document, and the limit on
// the entries a term may match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fw_session.h"

namespace {

using zyn_test::FwIndexShape;
using zyn_test::FwTest;
using zyn_test::FwWriter;
using zyn_test::Pos;

// These tests write a small known index, open it again as a partition and check what term and
// document access return. Fixture supplies that index; a term then goes through FwListOpenTerm to
// a list of instances, or through FwListOpenTermDocs to a score for each document in a caller's
// vector. Some tests fill a lookup result or a list by hand to reach one case directly. The owner
// passed to Fixture sets the limits and the qualifier test, so it must be filled in before the
// handle is opened. Lists that opened are cleared, and lookup results are freed separately.
class TermTest : public FwTest {
 protected:
  // Three words over documents 0 to 9 of a partition whose first document is 1000; with qualify
  // values 1, 2, 3 on the instances of "q".
  FwHandle* Fixture(FwIndexObj* owner = nullptr, int qualify_width = 1) {
    FwIndexShape shape;
    shape.qualify_width = qualify_width;
    FwWriter w(gsv);
    // "every" occurs once in each document; "q" occurs three times and "even" twice in each of the
    // five even documents. The sizes, scores and call counts expected below follow from these
    // numbers.
    for (uint16_t d = 0; d < 10; ++d) {
      w.Add(FW_KIND_WORD, "every", d, Pos(0, 0, 0));
      if (d % 2 == 0) {
        // Instance i lies in paragraph 1, sentence i, word i and carries qualify value i + 1, so a
        // position tells which value was kept.
        for (uint32_t i = 0; i < 3; ++i) w.Add(FW_KIND_WORD, "q", d, Pos(1, i, i), i + 1);
        w.Add(FW_KIND_WORD, "even", d, Pos(2, 0, 4));
        w.Add(FW_KIND_WORD, "even", d, Pos(2, 0, 5));
      }
    }
    w.SetDocuments(10);
    // A new name for each call, because some tests call Fixture several times in a loop.
    KdbHandle* db = NewIndex(shape, "t" + std::to_string(++made_));
    if (db == nullptr) return nullptr;
    // The index is written through a handle without a partition, then opened again through the
    // view that the tests use.
    FwHandle* writer = Open(db);
    if (writer == nullptr || w.Write(writer) != 0) return nullptr;
    // The view is first document 1000, part number 4, document base 0 and 10 documents. It is a
    // member, so it outlives this call.
    part_ = FwPartView{db, owner, 1000, 4, 0, 10, nullptr};
    return Open(db, &part_, owner);
  }
  FwPartView part_{};
  int made_ = 0;
};

TEST_F(TermTest, NoMatchOpensEmptyAndScoresNothing) {
  FwHandle* h = Fixture();
  ASSERT_NE(h, nullptr);
  FwLookupCursor c{"absent", 0, TPOP_WORD, FW_KIND_WORD};
  FwList list{};
  // A term that matches nothing is no error: the call succeeds with an empty list already at its
  // end, and nothing is reported even though reporting is on.
  EXPECT_EQ(FwListOpenTerm(gsv, h, &list, &c, 1), 0);
  EXPECT_TRUE(list.flags & FW_LIST_EMPTY);
  EXPECT_EQ(list.doc, FW_DOC_END);
  FwListClear(gsv, h, &list);
  uint16_t vector[10] = {};
  EvWordGather g{};
  g.width = 16;
  g.vector = vector;
  // An arbitrary start value, to show that the count is left alone and not set to 0.
  g.hits = 77;
  EXPECT_EQ(FwListOpenTermDocs(gsv, h, &c, &g, 1), 0);
  EXPECT_EQ(g.hits, 77);  // untouched
  for (uint16_t v : vector) EXPECT_EQ(v, 0);
  EXPECT_TRUE(recorder.messages.empty());
}

// A withheld chunk counts as occurring in every document of the partition: exactly its ten
// documents are marked, at every width, and the documents seen become all of them.
TEST_F(TermTest, WithheldMarksEveryDocumentAtEveryWidth) {
  FwHandle* h = Fixture();
  ASSERT_NE(h, nullptr);
  for (uint8_t width : {1, 8, 16, 32}) {
    SCOPED_TRACE(width);
    // Ten scores of 32 bits take 40 bytes, so bytes remain behind the last document at every width
    // to show a write that goes too far.
    uint8_t vector[64];
    memset(vector, 0, sizeof vector);
    uint8_t seen[4] = {0, 0, 0, 0};
    uint16_t list_of_seen[16] = {};
    EvWordGather g{};
    g.width = width;
    g.vector = vector;
    // The count of seen documents starts at 3 to show that it is reset: once every document is
    // seen, the flag replaces the list.
    g.seen = EvSeenDocs{seen, list_of_seen, 3, 0};
    FwLookupResult* r = FwLookupResultNew(gsv, nullptr, 1);
    ASSERT_NE(r, nullptr);
    r->count = 1;
    r->kind = FW_KIND_WORD;
    r->entries[0] = 0;
    FwList list{};
    ASSERT_EQ(FwListOpen(gsv, h, &list, r, 0, 0), 0);
    // The list was opened normally from a real entry; setting the flag by hand makes gather mark
    // all ten documents whatever the entry holds.
    list.flags |= FW_LIST_WITHHELD;
    const FwCodec* c = FwCodecSelect(gsv, h, &list);
    ASSERT_EQ(c->gather(gsv, h, &list, &g), 0);
    EXPECT_EQ(g.hits, 10);
    EXPECT_EQ(g.seen.every_doc, 1);
    EXPECT_EQ(g.seen.count, 0);
    EXPECT_EQ(seen[0], 0xFF);
    // Ten documents take the eight bits of the first byte and the low two of the second, hence
    // 0x03.
    EXPECT_EQ(seen[1], 0x03);
    EXPECT_EQ(seen[2], 0);
    switch (width) {
      case 1:
        EXPECT_EQ(vector[0], 0xFF);
        EXPECT_EQ(vector[1], 0x03);
        EXPECT_EQ(vector[2], 0);
        break;
      case 8:
        // A full score depends on the width: one bit, 100 in a byte, or 10000 in 16 and 32 bits.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(vector[i], 100);
        EXPECT_EQ(vector[10], 0);
        break;
      case 16:
        // The score is put together from bytes, low byte first: 10000 is 0x2710, stored as 0x10
        // and then 0x27.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(vector[2 * i] | vector[2 * i + 1] << 8, 10000);
        EXPECT_EQ(vector[20], 0);
        break;
      case 32:
        for (int i = 0; i < 10; ++i) EXPECT_EQ(vector[4 * i] | vector[4 * i + 1] << 8, 10000);
        EXPECT_EQ(vector[40], 0);
        break;
    }
    FwListClear(gsv, h, &list);
    FwLookupFree(gsv, r);
  }
}

TEST_F(TermTest, GatherScoresEachDocument) {
  FwHandle* h = Fixture(nullptr, 0);
  ASSERT_NE(h, nullptr);
  uint16_t vector[10] = {};
  uint8_t seen[2] = {};
  uint16_t order[10] = {};
  // Document d is bit d % 8 of byte d / 8. The five even documents all pass this filter.
  const uint8_t filter[2] = {0xFF, 0x01};  // documents 0 to 8
  EvWordGather g{};
  g.width = 16;
  g.vector = vector;
  g.filter = filter;
  g.seen = EvSeenDocs{seen, order, 0, 0};
  FwLookupCursor c{"even", 0, TPOP_WORD, FW_KIND_WORD};
  ASSERT_EQ(FwListOpenTermDocs(gsv, h, &c, &g, 0), 0);
  EXPECT_EQ(g.hits, 5);  // 0, 2, 4, 6, 8
  for (int d = 0; d < 10; ++d)
    EXPECT_EQ(vector[d], d % 2 == 0 ? EvTermScore(2, EV_WEIGHTS_DEFAULT, 0) : 0) << d;
  EXPECT_EQ(g.seen.count, 5);
  EXPECT_EQ(std::vector<uint16_t>(order, order + 5), (std::vector<uint16_t>{0, 2, 4, 6, 8}));
  // Bits 0, 2, 4 and 6 make 0x55, and document 8 is the lowest bit of the second byte.
  EXPECT_EQ(seen[0], 0x55);
  EXPECT_EQ(seen[1], 0x01);
  // The maximum mode on bytes, and a weight table.
  uint8_t bytes[10] = {};
  // No filter and no seen documents are set here, so both are optional for a gather.
  EvWordGather m{};
  m.width = 8;
  m.vector = bytes;
  m.flags = EV_GATHER_MAX;
  ASSERT_EQ(FwListOpenTermDocs(gsv, h, &c, &m, 0), 0);
  // In maximum mode a document gets the full byte score of 100, although the term occurs just
  // twice in it.
  EXPECT_EQ(bytes[4], 100);
  EXPECT_EQ(bytes[5], 0);
}

TEST_F(TermTest, TooLargeIsQuietUnlessReported) {
  FwIndexObj owner{};
  // The limit lies between the two sizes: 62 bytes for "every" is too much, while 47 for "even"
  // still opens.
  owner.max_bytes_before_autostop = 50;  // "every" takes 10 * 6 + 2 bytes, "even" 5 * 9 + 2
  FwHandle* h = Fixture(&owner);
  ASSERT_NE(h, nullptr);
  FwLookupCursor c{"every", 0, TPOP_WORD, FW_KIND_WORD};
  for (int report : {0, 1}) {
    SCOPED_TRACE(report);
    recorder.Clear();
    FwList list{};
    // The return code is the same with and without reporting; the last argument decides only
    // whether a message is recorded. The failed list comes back cleared, so the loop need not
    // clear it.
    EXPECT_EQ(FwListOpenTerm(gsv, h, &list, &c, report), FW_E_TOO_LARGE);
    EXPECT_EQ(recorder.Has(FW_E_TERM_OPEN), report == 1);
    EXPECT_EQ(list.entry, -1);  // cleared
    EXPECT_EQ(list.data, nullptr);
  }
  FwLookupCursor e{"even", 0, TPOP_WORD, FW_KIND_WORD};
  FwList list{};
  EXPECT_EQ(FwListOpenTerm(gsv, h, &list, &e, 0), 0);
  EXPECT_EQ(list.size, 47u);
  FwListClear(gsv, h, &list);
}

// The application's test gets the owner's qualifier_value as user and the address of a record for
// one instance. It stores a copy of the record, and a nonzero return keeps the instance.
int EvenWords(uintptr_t user, uintptr_t record) {
  auto* seen = reinterpret_cast<std::vector<FwQualifyRec>*>(user);
  const auto* r = reinterpret_cast<const FwQualifyRec*>(record);
  seen->push_back(*r);
  return r->word % 2 == 0;
}

TEST_F(TermTest, QualifierModes) {
  std::vector<FwQualifyRec> calls;
  // The instances carry 1, 2 and 3. Mask 2 keeps 2 and 3, since 1 & 2 is 0, and mask 1 keeps 1 and
  // 3. A qualifier of 0 keeps all three.
  const struct {
    intptr_t mode;
    uint32_t qualifier;
    uint32_t op;
    std::vector<uint32_t> want;  // positions of "q" in document 0
  } cases[] = {
      // A handle with qualify values tests for equality when its owner names no test.
      {FW_QUALIFY_NONE, 2, TPOP_WORD, {Pos(1, 1, 1)}},
      {FW_QUALIFY_EQUAL, 2, TPOP_WORD, {Pos(1, 1, 1)}},
      {FW_QUALIFY_MASK, 2, TPOP_WORD, {Pos(1, 1, 1), Pos(1, 2, 2)}},  // qualify 2 and 3
      {FW_QUALIFY_MASK, 1, TPOP_WORD, {Pos(1, 0, 0), Pos(1, 2, 2)}},
      {FW_QUALIFY_EQUAL, 0, TPOP_WORD, {Pos(1, 0, 0), Pos(1, 1, 1), Pos(1, 2, 2)}},  // no test
      {reinterpret_cast<intptr_t>(EvenWords), 9, TPOP_WORD, {Pos(1, 0, 0), Pos(1, 2, 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    FwIndexObj owner{};
    // One field holds either a small mode constant or the address of a test function, so the mode
    // is an integer as wide as a pointer.
    owner.qualifier_mode = c.mode;
    owner.qualifier_value = reinterpret_cast<uintptr_t>(&calls);
    owner.owner_value = 0xABCD;
    FwHandle* h = Fixture(&owner);
    ASSERT_NE(h, nullptr);
    // Emptied before the term is opened, so that the count of calls below belongs to this one
    // opening.
    calls.clear();
    FwLookupCursor cursor{"q", c.qualifier, c.op, FW_KIND_WORD};
    FwList list{};
    ASSERT_EQ(FwListOpenTerm(gsv, h, &list, &cursor, 1), 0);
    std::vector<uint32_t> got;
    const FwCodec* codec = FwCodecSelect(gsv, h, &list);
    while (codec->next(gsv, h, &list) == 0 && list.doc == 0) got.push_back(list.value);
    EXPECT_EQ(got, c.want);
    FwListClear(gsv, h, &list);
    if (c.mode == reinterpret_cast<intptr_t>(EvenWords)) {
      ASSERT_FALSE(calls.empty());
      const FwQualifyRec& r = calls.front();
      EXPECT_EQ(r.size, sizeof(FwQualifyRec));
      EXPECT_EQ(r.version, 577);
      EXPECT_EQ(r.owner, &owner);
      EXPECT_EQ(r.owner_value, 0xABCDu);
      EXPECT_EQ(r.qualifier, 9u);
      EXPECT_EQ(r.qualify, 1u);
      // Document 0 of the partition plus its first document 1000: the test sees global document
      // numbers.
      EXPECT_EQ(r.document, 1000u);
      EXPECT_EQ(r.paragraph, 1);
      EXPECT_EQ(r.sentence, 0);
      EXPECT_EQ(r.word, 0);
      // The walk above stopped on leaving document 0, yet there are 15 calls, so by then the test
      // has run over the whole list.
      EXPECT_EQ(calls.size(), 15u);  // three instances in each of five documents
    }
    // The scores count only the instances the test keeps.
    uint16_t vector[10] = {};
    EvWordGather g{};
    g.width = 16;
    g.vector = vector;
    g.weights = EV_WEIGHTS_DEFAULT;
    ASSERT_EQ(FwListOpenTermDocs(gsv, h, &cursor, &g, 0), 0);
    // If two of three instances are kept, document 0 scores as if the word occurred twice.
    EXPECT_EQ(vector[0], EvTermScore(static_cast<uint16_t>(c.want.size()), EV_WEIGHTS_DEFAULT, 0));
  }
}

TEST_F(TermTest, DocumentWords) {
  FwHandle* h = Fixture(nullptr, 0);
  ASSERT_NE(h, nullptr);
  FwInst* chain = nullptr;
  ASSERT_EQ(FwDocWordsRead(gsv, h, 2, nullptr, &chain), 0);
  std::vector<std::pair<std::string, uint32_t>> got;
  for (FwInst* i = chain; i != nullptr; i = i->next) {
    got.push_back({i->text, i->value});
    EXPECT_EQ(i->length, strlen(i->text));
  }
  // The chain runs in the order of positions in the document, which puts "q" before "even".
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"every", Pos(0, 0, 0)},
                                                                {"q", Pos(1, 0, 0)},
                                                                {"q", Pos(1, 1, 1)},
                                                                {"q", Pos(1, 2, 2)},
                                                                {"even", Pos(2, 0, 4)},
                                                                {"even", Pos(2, 0, 5)}}));
  // A looked-up term in one document, with entry numbers as extra values.
  FwLookupCursor c{"even", 0, TPOP_WORD, FW_KIND_WORD};
  FwLookupResult* r = nullptr;
  ASSERT_EQ(FwLookup(gsv, &r, nullptr, h, &c), 0);
  ASSERT_NE(r, nullptr);
  // This makes the extra value of each instance read below carry the number of the index entry it
  // came from.
  h->want_entry = 1;
  FwInst* one = nullptr;
  ASSERT_EQ(FwDocWordRead(gsv, h, r, 0, 4, nullptr, &one, 1), 0);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(one->next, nullptr);
  EXPECT_EQ(one->value, Pos(2, 0, 4));
  EXPECT_EQ(one->extra, static_cast<uint32_t>(r->entries[0]));
  EXPECT_EQ(one->ordinal, 0);
  EXPECT_EQ(one->next->ordinal, 1);
  EXPECT_EQ(one->next->next, nullptr);
  FwInst* none = nullptr;
  // "even" does not occur in document 5. The call succeeds with a null chain, as it does for a
  // null lookup result further down.
  ASSERT_EQ(FwDocWordRead(gsv, h, r, 0, 5, nullptr, &none, 1), 0);
  EXPECT_EQ(none, nullptr);
  FwLookupFree(gsv, r);
  EXPECT_EQ(FwDocWordRead(gsv, h, nullptr, 0, 5, nullptr, &none, 1), 0);
}

// A result of exactly the maximum number of entries opens; one more is withheld, reported only
// when asked.
TEST_F(TermTest, EntriesPerTermLimit) {
  FwIndexObj owner{};
  owner.max_terms_expansion = 3;
  FwHandle* h = Fixture(&owner);
  ASSERT_NE(h, nullptr);
  for (int32_t n : {3, 4}) {
    for (int report : {0, 1}) {
      SCOPED_TRACE(n * 10 + report);
      FwLookupResult* r = FwLookupResultNew(gsv, nullptr, n);
      ASSERT_NE(r, nullptr);
      r->kind = FW_KIND_WORD;
      // With four entries the numbers are 0, 1, 2, 0. The limit therefore counts the entries of
      // the result, repeats included, and not the different ones.
      for (int32_t i = 0; i < n; ++i) r->entries[r->count++] = i % 3;
      recorder.Clear();
      FwList list{};
      EXPECT_EQ(FwListOpen(gsv, h, &list, r, 0, report), n == 3 ? 0 : FW_E_WITHHELD);
      EXPECT_EQ(recorder.Has(FW_E_TOO_MANY), n == 4 && report == 1);
      if (n == 3) {
        int chunks = 0;
        // The chain has one list for each entry of the result.
        for (FwList* c = &list; c != nullptr; c = c->next) ++chunks;
        EXPECT_EQ(chunks, 3);
        // The largest stored sizes of the chain: "every" (10 * 6 + 2), "even" (5 * 9 + 2) and
        // "q" (5 * 12 + 2) with 15 qualify values.
        uint32_t data = 0, qualify = 0, location = 0;
        // Each output is the largest value in the chain and not a sum: "every" and "q" both take
        // 62 bytes. The location size is 0 because this index stores no locations.
        ASSERT_EQ(FwListEntrySizes(gsv, h, &list, &data, &qualify, &location), 0);
        EXPECT_EQ(data, 62u);
        EXPECT_EQ(qualify, 15u);
        EXPECT_EQ(location, 0u);
      }
      FwListClear(gsv, h, &list);
      FwLookupFree(gsv, r);
    }
  }
  FwLookupResult empty{};
  FwList list{};
  // An empty result is an error, unlike a term that matches nothing, and its message is recorded
  // even though reporting is off.
  EXPECT_EQ(FwListOpen(gsv, h, &list, &empty, 0, 0), FW_E_EMPTY_RESULT);
  EXPECT_TRUE(recorder.Has(FW_E_EMPTY_RESULT));
}

TEST_F(TermTest, TagTexts) {
  FwIndexShape shape;
  shape.qualify_width = 1;
  shape.location_width = 2;
  FwWriter w(gsv);
  // The last two arguments are the qualify value and the location. The four instances cover both,
  // location alone, qualify alone and neither; 700 needs the two-byte location width set above.
  w.Add(FW_KIND_WORD, "x", 0, Pos(0, 0, 0), 3, 700);
  w.Add(FW_KIND_WORD, "x", 0, Pos(0, 0, 1), 0, 9);
  w.Add(FW_KIND_WORD, "x", 0, Pos(0, 0, 2), 4, 0);
  w.Add(FW_KIND_WORD, "x", 0, Pos(0, 0, 3), 0, 0);
  FwHandle* h = Build(shape, w);
  ASSERT_NE(h, nullptr);
  FwList list{};
  // Entry and kind are filled in by hand in place of a lookup, which works because "x" is the one
  // word and so entry 0.
  list.entry = 0;
  list.kind = FW_KIND_WORD;
  const FwCodec* c = FwCodecSelect(gsv, h, &list);
  ASSERT_EQ(c->open(gsv, h, &list, 1, 1), 0);
  const char* want[] = {"[TL:3,700] ", "[L:9] ", "[T:4] ", ""};
  for (int i = 0; i < 4; ++i) {
    char tag[32];
    // A side value of 0 is left out of the tag. With both at 0 the call returns 0 and leaves an
    // empty string, so the buffer can be used either way.
    EXPECT_EQ(FwListTagText(gsv, h, &list, i, tag), i < 3 ? 1 : 0);
    EXPECT_STREQ(tag, want[i]);
  }
  FwListClear(gsv, h, &list);
}

}  // namespace
