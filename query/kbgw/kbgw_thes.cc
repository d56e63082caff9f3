// The thesaurus knowledge-base gateway "OstrelKBThesGateway": a thesaurus database (a record
// database with a WORD field and the expansion records of the assist databases) seen as a
// read-only knowledge base. Its table "KB" has one record per thesaurus word and one field,
// "EXPANSION": the word's expansion written as query text. It reads, tests existence, browses
// (also by pattern) and answers every find empty; it has no update, delete or stream.
//
// A thesaurus comes with data: record numbers and sizes read from it are checked (the assist
// package's expansion text), and words are read into bounded buffers.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/assist.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kbgwrec.h>
#include <zyn/kdb.h>
#include <zyn/kgw.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/pq.h>
#include <zyn/tpop.h>
#include "query/kbgw/kbgw_thes_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// The size announced for "EXPANSION" in the field descriptor and also the limit TableRead gives
// TPCbplus_print, so the description and the values read stay in step.
constexpr uint16_t kFieldSize = 4096;
constexpr int kTableKB = 13;  // "TableNew": the table is read-only
// Room for a word of 256 bytes and its terminator. The lookup cache and the word buffers of
// browsing share it.
constexpr size_t kWordCache = 257;

// One open thesaurus. The session owns the database handle, the path copy and the default field
// inside the settings, and its tables borrow all of it, so a session must outlive them. TableRead
// parses expansion text with these settings.
struct ThesSession {
  KdbHandle* db;
  char* path;
  int kind;
  QParserSettings settings;
};

// One open "KB" table. The session pointer is borrowed, while the word-index handle belongs to the
// table and is closed with it. The cached pair is valid only while cached_record is 0 or more.
struct ThesTable {
  ThesSession* session;
  int word_field;
  int32_t cached_record;  // -1: none
  char cached[kWordCache];
  FwHandle* words;  // made on the first pattern browse
};

const KgwFieldDesc kExpansion = {"EXPANSION", kFieldSize, 0, KGW_KIND_TEXT};
const KgwFieldDesc* const kFields[] = {&kExpansion};

Gsv* G(uintptr_t data) {
  return reinterpret_cast<Gsv*>(data);
}

// A null text gives an allocated empty string, so a null result can only mean that the allocation
// failed. The copies are released with HEAP_free_huge, not HEAP_free.
char* Copy(Gsv* gsv, const char* text) {
  return HEAP_strcpy_big(gsv, nullptr, text != nullptr ? text : "", HEAP_NO_COLOR);
}

// Also takes a half-built session: SessionNew clears the record before filling it, so a member
// that was not reached is null and is skipped.
void FreeSession(Gsv* gsv, ThesSession* s) {
  if (s == nullptr) return;
  if (s->db != nullptr) KDB_destroy(gsv, s->db);
  if (s->path != nullptr) HEAP_free_huge(gsv, nullptr, s->path);
  if (s->settings.deffield != nullptr) HEAP_free(gsv, nullptr, s->settings.deffield);
  HEAP_free(gsv, nullptr, s);
}

int SessionNew(uintptr_t data, uintptr_t session_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  auto* session = reinterpret_cast<KgwSession*>(session_arg);
  auto* args = reinterpret_cast<const KgwSessionArgs*>(args_arg);
  const auto* location =
      args != nullptr ? static_cast<const KbgwLocation*>(args->context) : nullptr;
  if (session == nullptr || location == nullptr || location->path == nullptr) return -2;
  auto* s = static_cast<ThesSession*>(HEAP_alloc(gsv, nullptr, sizeof(ThesSession), HEAP_NO_COLOR));
  if (s == nullptr) return -2;
  // FreeSession tests the members for null, so this must come before the first step that can fail.
  memset(s, 0, sizeof *s);
  s->path = Copy(gsv, location->path);
  uint32_t extra = 0;
  uint32_t flags = 0;
  // The order matters, as each test needs the one before it: the path copy, then the open
  // database, then its kind, then its parser settings. A database of the plain kind is refused
  // like one that does not open, and whatever was made so far is released in one place.
  if (s->path == nullptr || KDB_open(gsv, &s->db, s->path, 0) != 0 || s->db == nullptr ||
      AssistThdKindGet(gsv, s->db, &s->kind) < 0 || s->kind == ASSIST_THD_PLAIN ||
      AssistQparserRead(gsv, s->db, &s->settings, &extra, &flags) < 0) {
    FreeSession(gsv, s);
    return -2;
  }
  // Without the settings flag the database brings no operators of its own, so the three defaults
  // are filled in here. They decide how TableRead turns expansion text into a topic.
  if ((flags & ASSIST_QP_SETTINGS) == 0) {
    s->settings.op_defleaf = TPOP_STEM;
    s->settings.op_defphrs = TPOP_PHRASE;
    s->settings.op_defcomb = TPOP_ANY;
  }
  session->handle = reinterpret_cast<uintptr_t>(s);
  return 0;
}

int SessionFree(uintptr_t data, uintptr_t handle) {
  FreeSession(G(data), reinterpret_cast<ThesSession*>(handle));
  return 0;
}

// Accepts the one table name "KB", compared in the session's locale without regard to case, and
// refuses a request to create it. Success is the positive kTableKB, not 0.
int TableNew(uintptr_t data, uintptr_t handle, uintptr_t table_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  auto* s = reinterpret_cast<ThesSession*>(handle);
  auto* table = reinterpret_cast<KgwTable*>(table_arg);
  auto* args = reinterpret_cast<const KgwTableArgs*>(args_arg);
  if (s == nullptr || table == nullptr || args == nullptr || args->table == nullptr ||
      locStricmp(LocSessionLocale(gsv), args->table, "KB") != 0 ||
      (args->flags & KGW_TABLE_CREATE) != 0)
    return -2;
  // The field number is looked up once and kept in the table. A database without WORD cannot serve
  // as a thesaurus, so the table does not open.
  const int field = KDBN_id(gsv, s->db, "WORD");
  if (field < 0) return -2;
  auto* t = static_cast<ThesTable*>(HEAP_alloc(gsv, nullptr, sizeof(ThesTable), HEAP_NO_COLOR));
  if (t == nullptr) return -2;
  memset(t, 0, sizeof *t);
  t->session = s;
  t->word_field = field;
  // The cleared record would hold 0, which is a valid record number, so "nothing cached" has to be
  // set explicitly.
  t->cached_record = -1;
  table->handle = reinterpret_cast<uintptr_t>(t);
  return kTableKB;
}

int TableFree(uintptr_t data, uintptr_t handle) {
  Gsv* gsv = G(data);
  auto* t = reinterpret_cast<ThesTable*>(handle);
  if (t == nullptr) return 0;
  FwHandleClose(gsv, t->words);
  HEAP_free(gsv, nullptr, t);
  return 0;
}

// Answers only the request for the field list. The block points at the static kFields, which is
// why TableGetInfoFree releases the block alone.
int TableGetInfo(uintptr_t data, uintptr_t, uintptr_t request_arg, uintptr_t out) {
  auto* request = reinterpret_cast<const KgwInfoRequest*>(request_arg);
  auto** info = reinterpret_cast<KgwInfoBlock**>(out);
  if (info == nullptr || request == nullptr || request->item != KGW_INFO_FIELDS) return -2;
  auto* block =
      static_cast<KgwInfoBlock*>(HEAP_alloc(G(data), nullptr, sizeof(KgwInfoBlock), HEAP_NO_COLOR));
  if (block == nullptr) return -2;
  *block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, 1, kFields, 0};
  *info = block;
  return 0;
}

int TableGetInfoFree(uintptr_t data, uintptr_t, uintptr_t block) {
  HEAP_free(G(data), nullptr, reinterpret_cast<void*>(block));
  return 0;
}

// The record of a word (exact), through the one-entry cache; -1 when it is not there.
int32_t FindWord(Gsv* gsv, ThesTable* t, const char* word) {
  // An existence test followed by a read of the same word costs one search. Only words that were
  // found are kept, so a missing word is searched for again each time.
  if (t->cached_record >= 0 && strcmp(t->cached, word) == 0) return t->cached_record;
  int32_t position = 0;
  int32_t record = -1;
  if (KDB_find(gsv, t->session->db, -1, t->word_field, 0, -1, kdbfn_strcmp,
               reinterpret_cast<uintptr_t>(word), 0, &position, &record) != 0)
    return -1;
  // A word of 256 bytes still fits with its terminator. A longer one is found and returned but not
  // cached, and the earlier entry stays valid.
  if (strlen(word) < kWordCache) {
    t->cached_record = record;
    memcpy(t->cached, word, strlen(word) + 1);
  }
  return record;
}

// Works in three steps: the word's record is expanded to query text, the text is parsed to a topic
// with the session's settings, and the topic is printed back as the field value. Only the first
// key is used. An unknown word and an empty expansion both fail with -2, and record_out then stays
// null.
int TableRead(uintptr_t data, uintptr_t handle, uintptr_t request_arg, uintptr_t out) {
  Gsv* gsv = G(data);
  auto* t = reinterpret_cast<ThesTable*>(handle);
  auto* request = reinterpret_cast<const KgwReadRequest*>(request_arg);
  auto** record_out = reinterpret_cast<KgwReadRecord**>(out);
  if (t == nullptr || request == nullptr || record_out == nullptr || request->key_count < 1 ||
      request->keys == nullptr || request->keys[0] == nullptr)
    return -2;
  *record_out = nullptr;
  const char* word = request->keys[0];
  const int32_t r = FindWord(gsv, t, word);
  if (r < 0) return -2;
  char* text = nullptr;
  if (AssistExpandText(gsv, r, word, t->session->db, &text) < 0) return -2;
  TopicId topic = 0;
  const int status = TpcTextTopicNew(gsv, nullptr, &topic, text, 0, &t->session->settings);
  // The text is needed only for the parse, so it is released before the status is looked at and no
  // later return has to care for it. The topic is likewise deleted as soon as it is printed.
  AssistHugeFree(gsv, text);
  if (status < 0) return -2;
  char* value = TPCbplus_print(gsv, topic, nullptr, kFieldSize, 0);
  TPCbplus_delete(gsv, topic);
  if (value == nullptr || value[0] == '\0') {
    if (value != nullptr) HEAP_free_huge(gsv, nullptr, value);
    return -2;
  }
  auto* record =
      static_cast<KgwReadRecord*>(HEAP_alloc(gsv, nullptr, sizeof(KgwReadRecord), HEAP_NO_COLOR));
  auto** values = static_cast<char**>(HEAP_alloc(gsv, nullptr, sizeof(char*), HEAP_NO_COLOR));
  if (record == nullptr || values == nullptr) {
    HEAP_free(gsv, nullptr, record);
    HEAP_free(gsv, nullptr, values);
    HEAP_free_huge(gsv, nullptr, value);
    return -2;
  }
  // From here the record owns the printed text, and TableReadFree releases it together with the
  // array and the record.
  values[0] = value;
  *record = KgwReadRecord{sizeof(KgwReadRecord), KGW_VERSION, 1, 1, values};
  *record_out = record;
  return 0;
}

int TableReadFree(uintptr_t data, uintptr_t, uintptr_t record_arg) {
  Gsv* gsv = G(data);
  auto* record = reinterpret_cast<KgwReadRecord*>(record_arg);
  if (record == nullptr) return 0;
  // The values are one flat array of records times fields. TableRead makes it 1 by 1, but the loop
  // follows the counts in the record.
  for (uint32_t i = 0; i < static_cast<uint32_t>(record->record_count) * record->field_count; ++i)
    if (record->values[i] != nullptr) HEAP_free_huge(gsv, nullptr, record->values[i]);
  HEAP_free(gsv, nullptr, record->values);
  HEAP_free(gsv, nullptr, record);
  return 0;
}

// A missing word is not an error: the answer goes to flags[0] and the call returns 0, while -2 is
// kept for a malformed request. Only the first key is tested, first as spelled, then for example
// "well-known" as "well known".
int TableExist(uintptr_t data, uintptr_t handle, uintptr_t request_arg) {
  Gsv* gsv = G(data);
  auto* t = reinterpret_cast<ThesTable*>(handle);
  auto* request = reinterpret_cast<KgwExistRequest*>(request_arg);
  if (t == nullptr || request == nullptr || request->key_count < 1 || request->keys == nullptr ||
      request->flags == nullptr || request->keys[0] == nullptr)
    return -2;
  char* key = const_cast<char*>(request->keys[0]);
  uint8_t found = FindWord(gsv, t, key) >= 0 ? 1 : 0;
  if (!found && strchr(key, '-') != nullptr) {
    // A hyphenated key is looked up once more with blanks, which the caller's key keeps.
    for (char* p = key; *p != '\0'; ++p)
      if (*p == '-') *p = ' ';
    found = FindWord(gsv, t, key) >= 0 ? 1 : 0;
  }
  request->flags[0] = found;
  return 0;
}

// The query is checked for a text and for one of the two accepted modes, and then gets a result
// with no hits. The result has no inner allocations, so TableFindFree releases just one block.
int TableFind(uintptr_t data, uintptr_t, uintptr_t query, uintptr_t out) {
  auto* request = reinterpret_cast<const KbgwFindRequest*>(query);
  auto** result = reinterpret_cast<KbgwFindResult**>(out);
  if (request == nullptr || result == nullptr || request->text == nullptr) return -2;
  *result = nullptr;
  if (request->mode != KBGW_FIND_SUBSTRING && request->mode != KBGW_FIND_GROUP) return -2;
  auto* r = static_cast<KbgwFindResult*>(
      HEAP_alloc(G(data), nullptr, sizeof(KbgwFindResult), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  *r = KbgwFindResult{sizeof(KbgwFindResult), KGW_VERSION, 0, 0, nullptr};
  *result = r;
  return 0;
}

int TableFindFree(uintptr_t data, uintptr_t, uintptr_t result) {
  HEAP_free(G(data), nullptr, reinterpret_cast<void*>(result));
  return 0;
}

// ---- Browsing ----

// The words in the order of the WORD field's index when it has a usable one, else in record
// order.
struct Order {
  Gsv* gsv;
  KdbHandle* db;
  int field;
  int index = -1;
  int32_t total = 0;

  // Must run before the other methods, which rely on index and total. A negative entry count
  // becomes 0, so browsing sees an empty thesaurus instead of a negative range.
  void Start() {
    int minimum = -1;
    int maximum = -1;
    KDB_index_id(gsv, db, field, &index, &minimum, &maximum);
    total = KDBF_num_entries(gsv, db, field);
    if (total < 0) total = 0;
  }
  // Turns a browse position into a record number. Without an index the two are the same; a
  // position that the index cannot map gives -1.
  int32_t Record(int32_t position) const {
    if (index < 0) return position;
    int32_t record = -1;
    if (KDB_mapindex(gsv, db, index, field, nullptr, 3, static_cast<uintptr_t>(position),
                     &record) != 0)
      return -1;
    return record;
  }
  bool Text(int32_t position, std::string* out) const {
    const int32_t record = Record(position);
    if (record < 0) return false;
    // The buffer starts zeroed and the read is given one byte less than its size, so the last byte
    // stays zero and ends a word that fills the rest.
    char buffer[kWordCache] = {};
    if (KDBF_read_entry(gsv, db, field, record, buffer, sizeof buffer - 1) < 0) return false;
    *out = buffer;
    return true;
  }
  // The first position whose word is not below the key (ignoring case); exact when it equals it.
  int32_t Find(const char* key, bool* exact) const {
    // A binary search, which relies on the words ascending under this same comparison. With ant,
    // bee, cat, dog and the key "cow", mid 2 (cat) is below, so low becomes 3; mid 3 (dog) is not,
    // so 3 is returned with exact false. The key "eel" gives 4, one past the end, which the caller
    // must clamp. A word that cannot be read ends the search with -1.
    KduLocale* locale = LocSessionLocale(gsv);
    int32_t low = 0;
    int32_t high = total;
    std::string word;
    while (low < high) {
      const int32_t mid = low + (high - low) / 2;
      if (!Text(mid, &word)) return -1;
      if (locStricmp(locale, word.c_str(), key) < 0)
        low = mid + 1;
      else
        high = mid;
    }
    *exact = low < total && Text(low, &word) && locStricmp(locale, word.c_str(), key) == 0;
    return low;
  }
};

// A browse result holding names (a copy of start, when given).
KbgwBrowseResult* BrowseResult(Gsv* gsv, const char* start) {
  auto* r = static_cast<KbgwBrowseResult*>(
      HEAP_alloc(gsv, nullptr, sizeof(KbgwBrowseResult), HEAP_NO_COLOR));
  if (r == nullptr) return nullptr;
  // Count and names start as zero, so BrowseFree can take the result at any later point of its
  // making.
  memset(r, 0, sizeof *r);
  r->size = sizeof(KbgwBrowseResult);
  r->version = KGW_VERSION;
  r->anchor = -1;
  if (start != nullptr) {
    r->start = Copy(gsv, start);
    if (r->start == nullptr) {
      HEAP_free(gsv, nullptr, r);
      return nullptr;
    }
  }
  return r;
}

void BrowseFree(Gsv* gsv, KbgwBrowseResult* r) {
  if (r == nullptr) return;
  // Only the first count names are released. Names raises the count after a copy is stored, so a
  // list that broke off halfway is freed correctly.
  for (uint32_t i = 0; i < r->count; ++i) HEAP_free_huge(gsv, nullptr, r->names[i]);
  HEAP_free_huge(gsv, nullptr, r->names);
  if (r->start != nullptr) HEAP_free_huge(gsv, nullptr, r->start);
  HEAP_free(gsv, nullptr, r);
}

// Appends names while the browse buffer (16 bytes a wanted word, 1024 to 16384 bytes) holds
// them.
bool Names(Gsv* gsv, KbgwBrowseResult* r, const std::vector<std::string>& names, uint32_t wanted) {
  // For 20 wanted words 320 bytes are raised to 1024, 100 words give 1600, and 2000 words are cut
  // from 32000 to 16384.
  uint32_t room = wanted * 16;
  if (room < 1024) room = 1024;
  if (room > 16384) room = 16384;
  // The extra slot keeps the request above zero bytes when there are no names.
  r->names = static_cast<char**>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>((names.size() + 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (r->names == nullptr) return false;
  uint32_t used = 0;
  for (const std::string& n : names) {
    // Each name is charged with its terminator. The first one that does not fit ends the list,
    // which still counts as success: the caller gets fewer names than the window asked for.
    if (used + n.size() + 1 > room) break;
    char* copy = Copy(gsv, n.c_str());
    if (copy == nullptr) return false;
    r->names[r->count++] = copy;
    used += static_cast<uint32_t>(n.size() + 1);
  }
  return true;
}

// Returns 0 with names, 1 when the thesaurus is empty or no word matches the pattern, and -2 on
// failure. With 1 a result is handed out too, and it must be freed like the other; with -2 none
// is.
int Browse(Gsv* gsv, ThesTable* t, const KbgwBrowseRequest* request, KbgwBrowseResult** out) {
  ThesSession* s = t->session;
  const char* start =
      request->start != nullptr && request->start[0] != '\0' ? request->start : nullptr;
  // Of the kinds tested here, the wildcard kind makes the start a pattern outright, and the "any"
  // kind does so only when the text itself looks like one. An empty start was made null above and
  // so is never a pattern.
  const bool pattern =
      start != nullptr && (request->kind == KBGW_BROWSE_WILDCARD ||
                           (request->kind == KBGW_BROWSE_ANY && PqWildcardTest(gsv, start)));
  Order order{gsv, s->db, t->word_field};
  order.Start();
  uint32_t window = request->window != 0 ? request->window : KBGW_BROWSE_DEFAULT_WINDOW;
  KbgwBrowseResult* r = BrowseResult(gsv, start);
  if (r == nullptr) return -2;
  // The count of the whole thesaurus, also for a pattern browse, where it is not the number of
  // matches.
  r->total = static_cast<uint32_t>(order.total);
  std::vector<std::string> names;
  int status = 0;
  if (pattern) {
    // The words that match the pattern, through a word-index handle on the thesaurus.
    if (t->words == nullptr) {
      FwHandleOpenArgs args{};
      args.schema = FW_SCHEMA_OWN;
      args.database = s->db;
      // The handle stays in the table for later pattern browses. After a failed open it is set to
      // null, so the next browse tries again.
      if (FwHandleOpen(gsv, &t->words, &args, s->db) < 0) t->words = nullptr;
    }
    FwLookupResult* found = nullptr;
    const FwLookupCursor cursor = {start, 0, TPOP_WILDCARD, FW_KIND_WORD};
    if (t->words == nullptr || FwLookup(gsv, &found, nullptr, t->words, &cursor) < 0) {
      BrowseFree(gsv, r);
      return -2;
    }
    for (int32_t i = 0; found != nullptr && i < found->count && names.size() < window; ++i) {
      char buffer[kWordCache];
      const char* w =
          FwDidEntryRead(gsv, t->words, FW_KIND_WORD, found->entries[i], buffer, sizeof buffer);
      // The vector takes its own copy, because the buffer is used again for the next entry.
      if (w != nullptr) names.emplace_back(w);
    }
    if (found != nullptr) HEAP_free_huge(gsv, found->heap, found);
    r->kind = KBGW_BROWSE_WILDCARD;
    r->window_start = 0;
    // Window start and size are in thousandths of the thesaurus; a pattern browse reports the full
    // range.
    r->window_size = 1000;
    if (names.empty()) status = 1;
  } else {
    r->kind = KBGW_BROWSE_POSITION;
    if (order.total == 0) {
      status = 1;
    } else {
      // With the window no larger than the total, the shift near the end of the list cannot make
      // first negative.
      if (window > static_cast<uint32_t>(order.total)) window = static_cast<uint32_t>(order.total);
      int32_t anchor = 0;
      bool exact = false;
      if (start != nullptr) {
        anchor = order.Find(start, &exact);
        if (anchor < 0) {
          BrowseFree(gsv, r);
          return -2;
        }
      } else {
        // The position is in thousandths too. The product is taken in 64 bits, since 900 times
        // 3,000,000 entries no longer fits in 32.
        anchor = static_cast<int32_t>(static_cast<int64_t>(request->position) * order.total / 1000);
      }
      // Position 1000, or a key above the last word, lands one past the end and is moved back to
      // the last word.
      if (anchor >= order.total) anchor = order.total - 1;
      int32_t first = anchor > static_cast<int32_t>(request->before)
                          ? anchor - static_cast<int32_t>(request->before)
                          : 0;
      // Near the end the window slides back to stay full. With 200 words, a window of 30, position
      // 950 and 10 words before, the anchor is 190 and first is 180; since 210 is past 200, first
      // becomes 170. The result then reports start 850 and size 150.
      if (first + static_cast<int32_t>(window) > order.total)
        first = order.total - static_cast<int32_t>(window);
      // Counted from the window's first position, and set only when the start word itself is in
      // the thesaurus; otherwise it stays -1.
      if (exact) r->anchor = anchor - first;
      for (int32_t p = first; p < first + static_cast<int32_t>(window); ++p) {
        std::string w;
        if (order.Text(p, &w)) names.push_back(w);
      }
      r->window_start = static_cast<uint16_t>(static_cast<int64_t>(first) * 1000 / order.total);
      r->window_size = static_cast<uint16_t>(static_cast<int64_t>(window) * 1000 / order.total);
    }
  }
  if (!Names(gsv, r, names, window)) {
    BrowseFree(gsv, r);
    return -2;
  }
  *out = r;
  return status;
}

int TableBrowse(uintptr_t data, uintptr_t handle, uintptr_t arguments, uintptr_t out) {
  auto* t = reinterpret_cast<ThesTable*>(handle);
  auto* request = reinterpret_cast<const KbgwBrowseRequest*>(arguments);
  auto** result = reinterpret_cast<KbgwBrowseResult**>(out);
  if (t == nullptr || request == nullptr || result == nullptr) return -2;
  *result = nullptr;
  return Browse(G(data), t, request, result);
}

int TableBrowseFree(uintptr_t data, uintptr_t, uintptr_t result) {
  BrowseFree(G(data), reinterpret_cast<KbgwBrowseResult*>(result));
  return 0;
}

// Table entries are plain integers, so names and functions pass through the same cast. The
// compiler therefore does not check a function's signature against its entry.
template <typename F>
uintptr_t U(F f) {
  return reinterpret_cast<uintptr_t>(f);
}

// After the leading "Kgw", each name is followed directly by its function, and zeros end the list.
// An entry must be added or removed as a pair, or the later names and functions no longer line up.
const uintptr_t kInfo[] = {
    U("Kgw"),
    U("SessionNew"),
    U(SessionNew),
    U("SessionFree"),
    U(SessionFree),
    U("TableNew"),
    U(TableNew),
    U("TableFree"),
    U(TableFree),
    U("TableGetInfo"),
    U(TableGetInfo),
    U("TableGetInfoFree"),
    U(TableGetInfoFree),
    U("TableRead"),
    U(TableRead),
    U("TableReadFree"),
    U(TableReadFree),
    U("TableExist"),
    U(TableExist),
    U("TableFind"),
    U(TableFind),
    U("TableFindFree"),
    U(TableFindFree),
    U("TableBrowse"),
    U(TableBrowse),
    U("TableBrowseFree"),
    U(TableBrowseFree),
    0,
    0,
};

const DriverDescriptor kDescriptor = {KGW_THES_GATEWAY, kInfo, 0};

}  // namespace

// Any negative result of the driver layer is reported as -2, the one failure code used throughout
// the gateway. The descriptor and its table are static, so they outlast the call.
int KbgwThesRegister(Gsv* gsv) {
  return DriverRegister(gsv, &kDescriptor) < 0 ? -2 : 0;
}
