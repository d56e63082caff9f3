// Profile sets and queries through the exported calls: record checks, info blocks, settings,
// key ranges, queries without terms, the export of native text, the style cache's failure.
#include <string.h>

#include <set>
#include <string>

#include "support/profile_session.h"

namespace zyn_test {
namespace {

// Exercises the exported profile-set calls by filling an argument record, making the call, and
// reading the result from an info block or from the fields of the set and query. The set and
// session come from the ProfileTest base; the helpers here build records with the right size and
// version, so that a test can spoil one field at a time. Info blocks go back through the free call
// that matches the one that made them, and the query form also needs the set. Tests that provoke
// errors on purpose empty recorder.messages afterwards.
class SetTest : public ProfileTest {
 protected:
  // Each argument switches on one list in the block, and the defaults leave all three out. A
  // non-void function cannot use ASSERT, so a failed call is recorded and may return null, which
  // callers check before reading. The caller frees the block with ZynPrfGetInfoFree.
  ZynPrfInfo* Info(int notices = 0, int fields = 0, int queries = 0) {
    ZynPrfInfoArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.notices = notices;
    r.field_names = fields;
    r.queries = queries;
    ZynPrfInfo* info = nullptr;
    EXPECT_EQ(ZynPrfGetInfo(set, &r, &info), 0);
    return info;
  }
  // A bare header is the whole argument record here. The caller returns the block with
  // ZynPrfQryGetInfoFree, passing the same set.
  ZynPrfQryInfo* QryInfo(PrfQry* q) {
    ZynArgHeader h{};
    h.size = sizeof h;
    h.version = ZYN_VERSION;
    ZynPrfQryInfo* info = nullptr;
    EXPECT_EQ(ZynPrfQryGetInfo(set, q, &h, &info), 0);
    return info;
  }
  // Value, scale and threshold are fixed so that KeyRangesScalesAndQueryInfo can read them back as
  // 77, 8 and 5; just the text and the key range vary.
  PrfQry* AddRange(const char* text, uint32_t low, uint32_t high) {
    ZynPrfQryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.text = text;
    r.parser = PRF_PARSER_NATIVE;
    r.low = low;
    r.high = high;
    r.value = 77;
    // 0x108 is 256 + 8, so the query must report a scale of 8.
    r.scale = 0x108;  // only the low byte counts
    r.threshold = 5;
    PrfQry* q = nullptr;
    EXPECT_EQ(ZynPrfQryNew(set, &q, &r), 0);
    return q;
  }
};

TEST_F(SetTest, CreationRecordsAreChecked) {
  ZynPrfNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = session;
  // Starts as a non-null dummy that is never dereferenced, so the null seen after a refused call
  // shows that the call itself wrote the out pointer.
  PrfSet* other = reinterpret_cast<PrfSet*>(1);
  EXPECT_EQ(ZynPrfNew(nullptr, &r), ZYN_E_VALUE);
  // One record too short and one too long: both sizes are refused with the same status.
  for (uint16_t size : {static_cast<uint16_t>(sizeof r - 8), static_cast<uint16_t>(sizeof r + 8)}) {
    ZynPrfNewArg bad = r;
    bad.size = size;
    EXPECT_EQ(ZynPrfNew(&other, &bad), ZYN_E_RECORD) << size;
    EXPECT_EQ(other, nullptr);
  }
  ZynPrfNewArg late = r;
  late.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynPrfNew(&other, &late), ZYN_E_VERSION);
  EXPECT_EQ(ZynPrfFree(nullptr), 0);

  // A parser id of 0 reads back as the session's default, -1.
  ASSERT_EQ(ZynPrfNew(&other, &r), 0);
  // The version stays 0 in this record and the call still succeeds, whereas ZYN_VERSION + 1 is
  // refused above.
  ZynPrfInfoArg a{};
  a.size = sizeof a;
  ZynPrfInfo* info = nullptr;
  ASSERT_EQ(ZynPrfGetInfo(other, &a, &info), 0);
  EXPECT_EQ(info->parser, -1);
  EXPECT_EQ(info->set, other);
  EXPECT_EQ(info->session, session);
  EXPECT_EQ(ZynPrfGetInfoFree(info), 0);
  EXPECT_EQ(ZynPrfFree(other), 0);
}

// The first query supplies two field names, the second has a plain term and the third has no
// terms, yet all three count as queries.
TEST_F(SetTest, InfoListsOnlyWhatIsAskedFor) {
  Add("AND(\"alpha\", [TITLE = \"x\"], [AUTHOR > \"m\"])");
  Add("\"beta\"");
  Add("");
  ZynPrfInfo* none = Info();
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->size, sizeof(ZynPrfInfo));
  EXPECT_EQ(none->version, ZYN_VERSION);
  EXPECT_EQ(none->interface_version, ZYN_VERSION);
  EXPECT_EQ(none->notice_count, 0);
  EXPECT_EQ(none->notices, nullptr);
  EXPECT_EQ(none->field_count, 0u);
  EXPECT_EQ(none->field_names, nullptr);
  EXPECT_EQ(none->query_count, 0u);
  EXPECT_EQ(none->query_list, nullptr);
  // The total is filled in even though the list was not asked for: query_count is 0 while queries
  // is 3.
  EXPECT_EQ(none->queries, 3u);
  EXPECT_EQ(none->parser, PRF_PARSER_NATIVE);
  EXPECT_EQ(none->zero, 0u);
  EXPECT_EQ(ZynPrfGetInfoFree(none), 0);

  ZynPrfInfo* all = Info(1, 1, 1);
  ASSERT_NE(all, nullptr);
  EXPECT_GT(all->notice_count, 0);
  for (int i = 0; i < all->notice_count; ++i) EXPECT_NE(all->notices[i], nullptr);
  ASSERT_EQ(all->field_count, 2u);
  // Collected into a set because the order of the field names is not part of the check.
  std::set<std::string> names;
  for (uint32_t i = 0; i < all->field_count; ++i) names.insert(all->field_names[i]);
  // The name array has one slot more than field_count, and that slot holds a null terminator.
  EXPECT_EQ(all->field_names[all->field_count], nullptr);
  EXPECT_EQ(names, (std::set<std::string>{"AUTHOR", "TITLE"}));
  ASSERT_EQ(all->query_count, 3u);
  for (uint32_t i = 0; i < all->query_count; ++i)
    EXPECT_EQ(all->query_list[i]->node.kind, PRF_KIND_QUERY);
  EXPECT_EQ(ZynPrfGetInfoFree(all), 0);
  // A null block is an error here, unlike ZynPrfFree, which returns 0 for a null set.
  EXPECT_EQ(ZynPrfGetInfoFree(nullptr), ZYN_E_HANDLE);
}

TEST_F(SetTest, SettingsAndCounters) {
  ZynPrfSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  ZynPrfSetInfoArg bad = r;
  bad.size = sizeof r - 4;
  EXPECT_EQ(ZynPrfSetInfo(set, &bad), ZYN_E_RECORD);
  bad = r;
  bad.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynPrfSetInfo(set, &bad), ZYN_E_VERSION);

  // Every word gets a different value, so a setting stored in the wrong field would show.
  r.parser = 3;
  r.value = 11;
  r.counter = 12;
  r.documents = 13;
  r.results = 14;
  r.below = 15;
  ASSERT_EQ(ZynPrfSetInfo(set, &r), 0);
  ZynPrfSetInfoArg zero{};
  zero.size = sizeof zero;
  ASSERT_EQ(ZynPrfSetInfo(set, &zero), 0);  // all words 0: nothing changes
  ZynPrfInfo* info = Info();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->parser, 3);
  EXPECT_EQ(info->value, 11u);
  EXPECT_EQ(info->counter, 12u);
  EXPECT_EQ(info->documents, 13u);
  EXPECT_EQ(info->results, 14u);
  // Read from the set directly, as are the later checks of the four counters.
  EXPECT_EQ(set->below, 15u);
  EXPECT_EQ(ZynPrfGetInfoFree(info), 0);

  // -1 clears the application counter only; the other counters take it as a value.
  ZynPrfSetInfoArg minus_one = zero;
  minus_one.counter = minus_one.documents = minus_one.results = minus_one.below = 0xFFFFFFFFu;
  ASSERT_EQ(ZynPrfSetInfo(set, &minus_one), 0);
  EXPECT_EQ(set->counter, 0u);
  EXPECT_EQ(set->documents, 0xFFFFFFFFu);
  EXPECT_EQ(set->results, 0xFFFFFFFFu);
  EXPECT_EQ(set->below, 0xFFFFFFFFu);
  ZynPrfSetInfoArg minus_two = zero;
  // The previous step left three counters at 0xFFFFFFFF, so this shows -2 taking them to 0 instead
  // of being stored as a value. The application counter was already 0 and must stay so.
  minus_two.counter = minus_two.documents = minus_two.results = minus_two.below = 0xFFFFFFFEu;
  ASSERT_EQ(ZynPrfSetInfo(set, &minus_two), 0);
  EXPECT_EQ(set->counter, 0u);
  EXPECT_EQ(set->documents, 0u);
  EXPECT_EQ(set->results, 0u);
  EXPECT_EQ(set->below, 0u);
}

TEST_F(SetTest, AStyleThatCannotBeOpenedLeavesTheCacheAlone) {
  // A pointer that is no live document source gives no style folder: the entry cannot be made.
  PrfStyleEntry* entry = reinterpret_cast<PrfStyleEntry*>(1);
  EXPECT_EQ(ZynPrfStyleCache(set, reinterpret_cast<ZynDocSource*>(0x1000), &entry), PRF_E_STYLE);
  EXPECT_EQ(entry, nullptr);
  // The failed attempt must not leave a half-made entry in any slot of the cache.
  for (PrfStyleEntry* e : set->styles) EXPECT_EQ(e, nullptr);
  EXPECT_GT(recorder.messages.size(), 0u);
  recorder.messages.clear();
}

TEST_F(SetTest, KeyRangesScalesAndQueryInfo) {
  struct Case {
    uint32_t low, high, want_low, want_high;
  };
  // Columns are the low and high passed in, then the low and high expected back. A high of 0
  // becomes 0xFFFFFFFF, but a high of -2 becomes a real 0.
  const Case cases[] = {
      {0, 0, 0, 0xFFFFFFFFu},            // 0 accepts every key
      {0xFFFFFFFEu, 0xFFFFFFFEu, 0, 0},  // -2: 0, an empty range
      {10, 20, 10, 20},
  };
  for (const Case& c : cases) {
    PrfQry* q = AddRange("\"word\"", c.low, c.high);
    ASSERT_NE(q, nullptr);
    ZynPrfQryInfo* info = QryInfo(q);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->low, c.want_low);
    EXPECT_EQ(info->high, c.want_high);
    EXPECT_EQ(info->scale, 8u);
    EXPECT_EQ(info->threshold, 5u);
    EXPECT_EQ(info->value, 77u);
    EXPECT_EQ(info->hits, 0u);
    EXPECT_EQ(ZynPrfQryGetInfoFree(set, info), 0);
  }
  // A scale of 0 means 16.
  ZynPrfQryInfo* info = QryInfo(Add("\"other\""));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->scale, 16u);
  EXPECT_EQ(ZynPrfQryGetInfoFree(set, info), 0);
  EXPECT_EQ(ZynPrfQryGetInfoFree(set, nullptr), -2);

  ZynArgHeader h{};
  // A header that claims 8 bytes is refused as a bad record; with the size put right below, the
  // missing out pointer is what fails.
  h.size = 8;
  ZynPrfQryInfo* out = nullptr;
  EXPECT_EQ(ZynPrfQryGetInfo(set, Add("\"x\""), &h, &out), ZYN_E_RECORD);
  h.size = sizeof h;
  EXPECT_EQ(ZynPrfQryGetInfo(set, Add("\"y\""), &h, nullptr), ZYN_E_VALUE);
}

TEST_F(SetTest, QuerySettings) {
  PrfQry* q = AddRange("\"word\"", 10, 20);
  ZynPrfQrySetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  ZynPrfQrySetInfoArg bad = r;
  bad.size = sizeof r + 4;
  EXPECT_EQ(ZynPrfQrySetInfo(set, q, &bad), ZYN_E_RECORD);
  bad = r;
  bad.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynPrfQrySetInfo(set, q, &bad), ZYN_E_VERSION);
  EXPECT_EQ(ZynPrfQrySetInfo(set, nullptr, &r), ZYN_E_VALUE);

  // Zero means "leave alone" in this record, so the range 10 to 20 set at creation must survive.
  EXPECT_EQ(ZynPrfQrySetInfo(set, q, &r), 0);  // all 0: nothing changes
  EXPECT_EQ(q->low, 10u);
  EXPECT_EQ(q->high, 20u);
  r.threshold = 9;
  r.value = 3;
  r.hits = 4;
  r.below = 6;
  // High -2 stores 0, while the low word of 0 leaves low at 10.
  r.high = 0xFFFFFFFEu;
  ASSERT_EQ(ZynPrfQrySetInfo(set, q, &r), 0);
  EXPECT_EQ(q->threshold, 9u);
  EXPECT_EQ(q->value, 3u);
  EXPECT_EQ(q->hits, 4u);
  EXPECT_EQ(q->below, 6u);
  EXPECT_EQ(q->high, 0u);
  // Low -2 restores the whole range; -2 clears the counts.
  ZynPrfQrySetInfoArg reset{};
  reset.size = sizeof reset;
  // Low -2 resets both ends: low goes from 10 to 0 and high from 0 to 0xFFFFFFFF, although the
  // high word in this record is 0. Hits 4 and below 6 return to 0.
  reset.low = reset.hits = reset.below = 0xFFFFFFFEu;
  ASSERT_EQ(ZynPrfQrySetInfo(set, q, &reset), 0);
  EXPECT_EQ(q->low, 0u);
  EXPECT_EQ(q->high, 0xFFFFFFFFu);
  EXPECT_EQ(q->hits, 0u);
  EXPECT_EQ(q->below, 0u);
}

TEST_F(SetTest, QueriesWithoutTermsAndFailedCreations) {
  PrfQry* empty = Add("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->node.children, nullptr);
  EXPECT_NE(empty->node.flags & PRF_NODE_EMPTY, 0);
  // The set keeps its own pointer to a query without terms, beside the count of them; both must
  // follow creation and removal.
  EXPECT_EQ(set->empty, empty);
  EXPECT_EQ(set->empty_count, 1u);
  ZynPrfQryNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.parser = PRF_PARSER_NATIVE;  // null text: also none
  PrfQry* none = nullptr;
  ASSERT_EQ(ZynPrfQryNew(set, &none, &r), 0);
  EXPECT_EQ(set->empty_count, 2u);
  EXPECT_EQ(set->queries, 2u);

  // A syntax error makes no query and leaves the count alone; so does an oversized record.
  int status = 0;
  EXPECT_EQ(Add("AND(\"a\",", &status), nullptr);
  EXPECT_EQ(status, -2);
  // Two records are reserved so that the size claimed, 4 bytes more than one record, still lies
  // within real storage.
  ZynPrfQryNewArg big[2]{};
  big[0].size = sizeof(ZynPrfQryNewArg) + 4;
  PrfQry* q = reinterpret_cast<PrfQry*>(1);
  EXPECT_EQ(ZynPrfQryNew(set, &q, big), ZYN_E_RECORD);
  EXPECT_EQ(q, nullptr);
  // A record shorter than today's reads as zeros beyond its size: a query without terms.
  ZynPrfQryNewArg shorter{};
  // The size ends just before text, so text counts as null and the query becomes the third without
  // terms.
  shorter.size = offsetof(ZynPrfQryNewArg, text);
  shorter.version = ZYN_VERSION;
  ASSERT_EQ(ZynPrfQryNew(set, &q, &shorter), 0);
  EXPECT_EQ(set->queries, 3u);
  recorder.messages.clear();

  // Three queries without terms exist at this point, so removing one leaves 2.
  Remove(empty);
  EXPECT_EQ(set->empty_count, 2u);
  EXPECT_EQ(ZynPrfQryFree(set, nullptr), -2);
  // A pointer the set does not hold as a query is refused.
  EXPECT_EQ(ZynPrfQryFree(set, empty), ZYN_E_HANDLE);
  Remove(none);
  Remove(q);
  EXPECT_EQ(set->queries, 0u);
  EXPECT_EQ(set->empty, nullptr);
  // Besides the counters, the query pool itself must hold no entry once the last query is gone.
  EXPECT_EQ(PrfPoolCount(set->pools[kPoolQry]), 0u);
  recorder.messages.clear();
}

TEST_F(SetTest, ExportOfNativeTextGivesItBack) {
  // The two bytes c3 a9 are one UTF-8 letter; the text is 27 bytes long and must come back byte
  // for byte.
  const std::string text = "AND(\"caf\xc3\xa9\", [TITLE = \"x\"])";
  char buffer[128];
  ZynPrfQryExportArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.parser = PRF_PARSER_NATIVE;
  r.text = text.c_str();
  r.buffer = buffer;
  // Length works both ways: the buffer's capacity goes in and the text length, without the
  // terminating zero, comes out. That is why it is set again before later calls.
  r.length = sizeof buffer;
  ASSERT_EQ(ZynPrfQryExport(set, &r), 0);
  EXPECT_EQ(std::string(buffer), text);
  EXPECT_EQ(r.length, text.size());

  // Too small a buffer: an error, and the buffer holds an empty text.
  r.length = 8;
  EXPECT_EQ(ZynPrfQryExport(set, &r), -2);
  EXPECT_EQ(buffer[0], '\0');
  r.length = sizeof buffer;
  r.text = nullptr;
  EXPECT_EQ(ZynPrfQryExport(set, &r), -2);
  r.size = sizeof r - 4;
  EXPECT_EQ(ZynPrfQryExport(set, &r), ZYN_E_RECORD);
  EXPECT_TRUE(HasMessage("does not fit"));
  recorder.messages.clear();
}

TEST_F(SetTest, ASearchParserThatCannotParseMakesNoQuery) {
  // The text of another parser goes through the query parse; when that fails (here a text the
  // grammar cannot read) the call fails with -417 and leaves nothing behind.
  int status = 0;
  EXPECT_EQ(Add("((alpha <And>", &status, -1), nullptr);
  EXPECT_EQ(status, PRF_E_PARSE);
  // The failed call must leave no trace in the query count, the query pool or the network.
  EXPECT_EQ(set->queries, 0u);
  EXPECT_EQ(Used(kPoolQry), 0u);
  EXPECT_EQ(NetworkEntries(), 0u);
  char buffer[64];
  ZynPrfQryExportArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  // Export with the same parser id and text meets the same parse failure, and must still leave an
  // empty text in the buffer.
  r.parser = -1;
  r.text = "((alpha <And>";
  r.buffer = buffer;
  r.length = sizeof buffer;
  EXPECT_EQ(ZynPrfQryExport(set, &r), PRF_E_PARSE);
  EXPECT_EQ(buffer[0], '\0');
  recorder.messages.clear();
}

}  // namespace
}  // namespace zyn_test
