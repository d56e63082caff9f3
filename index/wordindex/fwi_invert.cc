// Document inversion, the in-memory heart of the word-index build: the documents of a chunk are
// read through the pipeline one token at a time; every word, zone and attribute becomes a term of
// the chunk's hash table and every occurrence an instance record chained to its term, newest
// first, two instances to a record, with optional location and qualify side values. Field tokens
// write the document's fields; the per-document word counts and index dates are kept; documents
// that are not indexed are marked in _SECURITY.
//
// Memory: terms and texts come from blocks of the chunk heap "FWI_ENTRY", instance records from
// 1 MiB pages of "FWI_PAGES" (at most FWI_MAX_PAGES); nothing is allocated per instance. When a
// page is needed and the chunk already holds documents but has used its memory budget (or the
// page cannot be had), the chunk is full: the document's instances are rolled back and it is
// inverted again in the next chunk. An empty chunk keeps a document as far as it fits.
//
// Per-document problems never fail the walk: the document is skipped or cut short. Only a fatal
// token, a failed field write, a failed FwiFieldsBlank and cancellation fail it.
#include <algorithm>
#include <cstring>

#include <zyn/doclists.h>
#include <zyn/format.h>
#include <zyn/fwbuild.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/kgw.h>
#include <zyn/locale.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/task.h>
#include <zyn/tstr.h>
#include "index/wordindex/fw_internal.h"
#include "index/wordindex/fwi_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// A token of this type ends the whole call with -2, not just the document.
constexpr uint16_t kTokenFatal = 298;
constexpr uint32_t kCheckpoint = 5000;
// A flagged word is still indexed, but it is not counted and the position does not step, so the
// next word shares its position. Flagged sentence and paragraph tokens have no effect on the
// counts or the position.
constexpr uint8_t kNotCounted = 0x80;
constexpr uint8_t kFieldIfEmpty = 4;
constexpr uint8_t kFieldRaw = 8;
constexpr uint32_t kWordInfoPending = 16;
constexpr uint32_t kWordInfoSkipNext = 2;
// The cap for the 16-bit per-document word count: 70000 words are stored as 65520 instead of
// wrapping to 4464.
constexpr uint16_t kMaxWordCount = 65520;
constexpr int kFetchSize = 1024;

// What one token means for the document loop in FwiDocsInvert. The same shortage of room gives
// kChunkFull when the chunk has earlier documents and kTooLarge when it has none. The first
// repeats the document in the next chunk, the second keeps what was already added, so a call
// cannot end without moving past its first document.
enum class Answer {
  kContinue,
  kOverflow,
  kTooLarge,
  kBadToken,
  kSkipDoc,
  kFatal,
  kChunkFull,
  kEndDoc,
  kFail
};

// The state of one FwiDocsInvert call. The modes, field ids and totals last for the call; the
// counts, date_set, step, entry and name are set anew for each document.
struct Ctx {
  Gsv* gsv;
  FwiState* s;
  KdbHandle* ddd;
  FwIndexObj* owner;
  uint32_t chunk_start;
  uint32_t n;
  // The document's number within the chunk, n minus chunk_start, as stored in the instance
  // records. Skipped documents take a number too, so a value above 0 does not prove that earlier
  // documents left any instances.
  uint16_t ordinal;
  EvPosCur counter;
  int step;  // the last counter step that was not 0
  uint32_t words, sentences, paragraphs;
  uint64_t total_words, total_sentences, total_paragraphs;
  uint32_t inverted;
  int date_field, security_field;
  bool date_set;
  // 0 leaves the kind out of the index, 1 folds its texts, 2 keeps their case. Words are 1 or 2,
  // zones 0 or 1.
  uint8_t word_mode, zone_mode, attr_mode;
  bool lower;  // the index object folds to lower case
  DocPrepEntry* entry;
  const char* name;
  int refused[10];  // field ids a field token may not write
  int refused_count;
  KduLocale* locale;
};

// ---- Blocks, pages and terms. ----

void* BlockAlloc(Ctx& c, FwiBlock** list, uint32_t bytes) {
  // Takes bytes from the front block of the list. Pieces are not freed singly, and what remains in
  // an older block is not used again once a new one goes in front. The entry and text lists are
  // kept apart, so term records follow each other at their own size and texts need no padding.
  FwiBlock* b = *list;
  if (b != nullptr && b->size - b->used >= bytes) {
    void* p = reinterpret_cast<uint8_t*>(b + 1) + b->used;
    b->used += bytes;
    return p;
  }
  // A request above the usual block size gets a block of just that size. The size leaves out the
  // header, which is added to the allocation below.
  const uint32_t size =
      std::max(bytes, list == &c.s->entries ? fwi::kEntriesPerBlock * uint32_t{sizeof(FwBuildTerm)}
                                            : fwi::kTextBlock);
  b = static_cast<FwiBlock*>(
      HEAP_alloc_huge(c.gsv, c.s->entry_heap, uint32_t{sizeof(FwiBlock)} + size, HEAP_NO_COLOR));
  if (b == nullptr) return nullptr;
  b->next = *list;
  b->used = bytes;
  b->size = size;
  *list = b;
  return b + 1;
}

// A new instance slot, or 0 when there is no room.
uint32_t NewSlot(Ctx& c) {
  // A reference is the page number in the high 16 bits and the slot in the low 16. Pages count
  // from 1, so the first slot is 1 << 16 | 0 = 65536 and 0 stays free to mean no instance.
  FwiState* s = c.s;
  // This also holds for a chunk without a page, whose slot is set to a value past the last one, so
  // the first instance makes page 1.
  if (s->page_slot >= FW_PAGE_SLOTS) {
    if (s->builder.page_count >= FWI_MAX_PAGES) return 0;
    // The chunk's budget binds once it holds other documents; an empty chunk takes what it can.
    if (c.ordinal > 0 &&
        MemStatsUsedKbytes(c.gsv) - s->chunk_start_kb >= static_cast<int32_t>(s->budget_kb))
      return 0;
    // The page counts only when its side arrays are there too. If one of them fails, page_count
    // stays as it was and no reference to the half-made page can arise.
    const uint32_t p = s->builder.page_count + 1;
    auto* page = static_cast<FwInstNode*>(HEAP_alloc_huge(
        c.gsv, s->page_heap, FW_PAGE_SLOTS * uint32_t{sizeof(FwInstNode)}, HEAP_NO_COLOR));
    if (page == nullptr) return 0;
    s->builder.pages[p] = page;
    const uint8_t widths[2] = {s->handle->location_width, s->handle->qualify_width};
    uint8_t** sides[2] = {s->builder.location, s->builder.qualify};
    for (int k = 0; k < 2; ++k) {
      if (widths[k] == 0 || sides[k] == nullptr) continue;
      // Two values for each of 65536 slots: a width of 2 bytes takes 262144 bytes.
      const uint32_t bytes = uint32_t{widths[k]} * 2 * 65536;
      sides[k][p] =
          static_cast<uint8_t*>(HEAP_alloc_huge(c.gsv, s->page_heap, bytes, HEAP_NO_COLOR));
      if (sides[k][p] == nullptr) return 0;
      // Zone records store no side values, so their places must already read as 0.
      memset(sides[k][p], 0, bytes);
    }
    s->builder.page_count = p;
    s->page_slot = 0;
  }
  return s->builder.page_count << 16 | s->page_slot++;
}

// Writes the side values of instance k (0 first, 1 second) of a record. Widths of 0 and absent
// arrays are passed over, so callers need not ask which side values the index has.
void StoreSide(Ctx& c, uint32_t ref, int k, uint32_t location, uint32_t qualify) {
  FwiState* s = c.s;
  const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
  auto put = [&](uint8_t** sides, int width, uint32_t v) {
    if (sides == nullptr || width == 0 || sides[page] == nullptr) return;
    // The offset is (slot * 2 + k) * width: slot 5, second instance, width 2 gives (10 + 1) * 2 =
    // 22.
    fw::StoreLe(sides[page] + (uint64_t{slot} * 2 + k) * static_cast<uint32_t>(width), v, width);
  };
  put(s->builder.location, s->handle->location_width, location);
  put(s->builder.qualify, s->handle->qualify_width, qualify);
}

// Finds or makes the term; null when no memory is left (the caller answers as for no room).
FwBuildTerm* TermFind(Ctx& c, int kind, const char* text, uint32_t length) {
  // Words, zones and attributes share the buckets, so the kind belongs to the comparison: a word
  // and a zone with the same text are two terms. The caller must have folded the text, since the
  // comparison is by bytes.
  FwiState* s = c.s;
  const uint16_t hash = UTL_strhash(c.gsv, text);
  // The bucket number keeps only the low bits of the hash. The check value keeps all 16, mixed
  // with the first byte, and so rejects most other terms of the bucket before their texts are
  // compared.
  const uint16_t check = static_cast<uint16_t>(static_cast<uint8_t>(text[0]) ^ hash);
  FwBuildTerm** head = &s->buckets[hash & fwi::kBucketMask];
  for (FwBuildTerm* t = *head; t != nullptr; t = reinterpret_cast<FwBuildTerm*>(t->next))
    if (t->check == check && t->length == length + 1 && t->kind == kind &&
        memcmp(t->text, text, length) == 0)
      return t;
  auto* copy = static_cast<char*>(BlockAlloc(c, &s->texts, length + 1));
  auto* t = static_cast<FwBuildTerm*>(BlockAlloc(c, &s->entries, sizeof(FwBuildTerm)));
  // When only one of the two was had, it stays unused in its block. Nothing has been linked yet,
  // so the bucket is unchanged.
  if (copy == nullptr || t == nullptr) {
    MSG_message(c.gsv, MCLASS_ERROR, FWI_E_MEMORY);
    return nullptr;
  }
  memcpy(copy, text, length);
  copy[length] = '\0';
  *t = FwBuildTerm{};
  t->text = copy;
  // The stored length counts the terminator: "cat" has 4. The search above adds 1 for the same
  // reason.
  t->length = static_cast<uint8_t>(length + 1);
  t->kind = static_cast<uint8_t>(kind);
  t->check = check;
  t->next = reinterpret_cast<uintptr_t>(*head);
  *head = t;
  return t;
}

// Folds text into out (fwi::kFoldSize bytes) as the index object folds: to upper case, or to
// lower case for an object of case mode 2.
const char* Fold(Ctx& c, const char* text, char* out) {
  if (c.lower)
    locLowercpy(c.locale, out, text, fwi::kFoldSize);
  else
    locUppercpy(c.locale, out, text, fwi::kFoldSize);
  // Ends the text even where the copy filled the whole buffer.
  out[fwi::kFoldSize - 1] = '\0';
  return out;
}

// ---- Adding words, attributes and zones. ----

// 0, or the answer for no room.
Answer TermAdd(Ctx& c, int kind, const char* text, uint32_t qualify, uint32_t location) {
  // Adds one occurrence at the counter's present position without stepping it; TokenAdd steps
  // afterwards. A text left out by a NoIndex zone, the skip flag, the stop list or its length
  // gives kContinue, so the word still takes up a position and distances between words are kept.
  FwiState* s = c.s;
  if (s->noindex > 0 || s->skip_next) return Answer::kContinue;
  if (s->stop != nullptr && fwi::Stopped(c.gsv, s, text)) return Answer::kContinue;
  const size_t length = strlen(text);
  if (length > FWI_MAX_TEXT) {
    MSG_message(c.gsv, MCLASS_INFO, FWI_E_LONG_TEXT, static_cast<int>(c.n + 1), c.name, text,
                FWI_MAX_TEXT);
    return Answer::kContinue;
  }
  FwBuildTerm* t = TermFind(c, kind, text, static_cast<uint32_t>(length));
  if (t == nullptr) return c.ordinal > 0 ? Answer::kChunkFull : Answer::kTooLarge;
  const uint32_t position = static_cast<uint32_t>(EvPosCurGet(&c.counter));
  if (t->newest != 0) {
    FwInstNode* node = fwi::Node(s, t->newest);
    // A half-filled record is completed before a new slot is taken. The two halves may belong to
    // different documents, which is why each has its own document number.
    if (node->second == FW_NO_SECOND) {
      // The same term twice at one position is kept once, as when a pending text equals the word
      // that follows it. The side values of the first one stay.
      if (node->first == position && node->first_doc == c.ordinal) return Answer::kContinue;
      node->second = position;
      node->second_doc = c.ordinal;
      StoreSide(c, t->newest, 1, location, qualify);
      return Answer::kContinue;
    }
    if (node->second == position && node->second_doc == c.ordinal) return Answer::kContinue;
  }
  const uint32_t ref = NewSlot(c);
  if (ref == 0) return c.ordinal > 0 ? Answer::kChunkFull : Answer::kTooLarge;
  // A term counts from its first instance on. Entries without one do occur: when no slot was left,
  // after a rollback, or after a zone end without a start.
  if (t->newest == 0) ++s->terms;
  *fwi::Node(s, ref) = FwInstNode{t->newest, position, FW_NO_SECOND, c.ordinal, 0};
  StoreSide(c, ref, 0, location, qualify);
  t->newest = ref;
  return Answer::kContinue;
}

bool SameNoCase(Ctx& c, const char* a, const char* b) {
  return locStricmp(c.locale, a, b) == 0;
}

// Adds a zone start or end; bit 0 of the mode marks an end. A zone record differs from a word
// record: first and second are the two ends of one zone, and second_doc holds the mode bits, not a
// document.
Answer ZoneAdd(Ctx& c, const char* name, uintptr_t mode) {
  FwiState* s = c.s;
  const bool end = (mode & 1) != 0;
  const uint32_t position = static_cast<uint32_t>(EvPosCurGet(&c.counter));
  // An end without a name closes the zone started last. Only one name is remembered, not a stack:
  // after starts of A and B it means B.
  if (name == nullptr || name[0] == '\0') {
    if (!end || s->last_zone[0] == '\0') {
      MSG_message(c.gsv, MCLASS_ERROR, FWI_E_ZONE_NAME, static_cast<int>(c.n + 1), c.name,
                  position);
      return Answer::kContinue;
    }
    name = s->last_zone;
  } else if (!end) {
    // Kept before the NoIndex test below, so that an end without a name can close NoIndex too.
    STR_0ncpy(c.gsv, s->last_zone, name, FWI_ZONE_NAME);
  }
  // NoIndex is a depth, not a term: two starts need two ends before TermAdd takes texts again.
  // Ends beyond the starts are ignored, so the depth cannot fall below 0. Other zones are still
  // recorded inside it.
  if (SameNoCase(c, name, "NoIndex")) {
    if (!end)
      ++s->noindex;
    else if (s->noindex > 0)
      --s->noindex;
    return Answer::kContinue;
  }
  if (SameNoCase(c, name, "NOEXTRACT")) return Answer::kContinue;
  if (strlen(name) > FWI_MAX_TEXT) {
    MSG_message(c.gsv, MCLASS_INFO, FWI_E_LONG_TEXT, static_cast<int>(c.n + 1), c.name, name,
                FWI_MAX_TEXT);
    return Answer::kContinue;
  }
  char folded[fwi::kFoldSize];
  const char* text = c.zone_mode == 1 ? Fold(c, name, folded) : name;
  const uint32_t length = static_cast<uint32_t>(strlen(text));
  FwBuildTerm* t = TermFind(c, FW_KIND_ZONE, text, length);
  if (t == nullptr) return c.ordinal > 0 ? Answer::kChunkFull : Answer::kTooLarge;
  if (!end) {
    // A start takes a new record each time; sharing one as words do would lose the place for its
    // end.
    const uint32_t ref = NewSlot(c);
    if (ref == 0) return c.ordinal > 0 ? Answer::kChunkFull : Answer::kTooLarge;
    if (t->newest == 0) ++s->terms;
    *fwi::Node(s, ref) =
        FwInstNode{t->newest, position, FW_NO_SECOND, c.ordinal, static_cast<uint16_t>(mode)};
    t->newest = ref;
    return Answer::kContinue;
  }
  // Walks from the newest record to the first one still open, so nested zones of the same name
  // close from the inside out. Records are chained newest first, so the walk can stop at the first
  // one of another document.
  for (uint32_t ref = t->newest; ref != 0;) {
    FwInstNode* node = fwi::Node(s, ref);
    if (node == nullptr || node->first_doc != c.ordinal) break;
    if (node->second == FW_NO_SECOND) {
      // The counter holds the position of the next word, so the last word inside is one before it:
      // a start at 10 and a counter at 13 give the range 10 to 12.
      node->second = position - 1;
      return Answer::kContinue;
    }
    ref = node->next;
  }
  MSG_message(c.gsv, MCLASS_WARNING, FWI_E_ZONE_END, static_cast<int>(c.n + 1), c.name, name);
  return Answer::kContinue;
}

// ---- Fields. ----

bool Refused(Ctx& c, int field) {
  for (int i = 0; i < c.refused_count; ++i)
    if (c.refused[i] == field) return true;
  return false;
}

// The fields a token may not write: the security value, the key fields, the stamp, the paths.
void RefusedFields(Ctx& c) {
  // Collects the ids once per call, so that Refused compares numbers, not names. A name the source
  // does not have is left out.
  c.refused_count = 0;
  auto add = [&](const char* name) {
    const int id = KDBN_id_quiet(c.gsv, c.ddd, name);
    if (id >= 0 && c.refused_count < 10) c.refused[c.refused_count++] = id;
  };
  for (const char* name :
       {"_SECURITY", KGW_KEY_FIELD, "_DOCID", "_DOCIDX", "_DDDSTAMP", "DOC_FN", "_STYLE"})
    add(name);
  // DOCFORMAT and DOC where one of them is the key field.
  const bool key =
      KDBN_id_quiet(c.gsv, c.ddd, KGW_KEY_FIELD) >= 0 || KDBN_id_quiet(c.gsv, c.ddd, "_DOCID") >= 0;
  if (!key) {
    if (KDBN_id_quiet(c.gsv, c.ddd, "DOCFORMAT") >= 0)
      add("DOCFORMAT");
    else
      add("DOC");
  }
}

// Writes one field of the current document. Unknown fields are ignored and refused ones bring a
// warning, but a failed write gives kFail, which ends the whole call.
Answer FieldAdd(Ctx& c, const ZynToken* t) {
  const char* name = reinterpret_cast<const char*>(t->payload1);
  if (name == nullptr) return Answer::kContinue;
  const int field = KDBN_id_quiet(c.gsv, c.ddd, name);
  if (field < 0) return Answer::kContinue;
  const auto record = static_cast<int32_t>(c.n);
  if ((KDBF_type(c.gsv, c.ddd, field) & KDB_KIND_MASK) == KDB_DSP || Refused(c, field)) {
    MSG_message(c.gsv, MCLASS_WARNING, FWI_E_FIELD_REFUSED, static_cast<int>(c.n + 1), c.name,
                name);
    return Answer::kContinue;
  }
  // With this flag a value already in the record wins. An emptiness test that answers anything but
  // 1 also leaves the field alone.
  if ((t->flags & kFieldIfEmpty) && KDBF_num_entries(c.gsv, c.ddd, field) > record &&
      KDBF_entry_is_empty(c.gsv, c.ddd, field, record) != 1)
    return Answer::kContinue;
  // The field is brought to this record before the value is written, as before the other writes to
  // a document's fields here.
  if (KDBF_blank_to_record(c.gsv, c.ddd, field, record) != 0) return Answer::kFail;
  const char* value = reinterpret_cast<const char*>(t->payload4);
  const auto length = static_cast<int32_t>(t->payload3);
  int rc;
  // The payload decides the form: no value pointer means the integer in payload2, a length of 0
  // means printed text, any other length means bytes.
  if (value == nullptr) {
    rc = KDBF_write_integer(c.gsv, c.ddd, field, record, static_cast<int32_t>(t->payload2));
  } else if (length == 0) {
    rc = KDBF_write_printed(c.gsv, c.ddd, field, record, value) < 0 ? -2 : 0;
  } else if (value[length - 1] == '\0' || (t->flags & kFieldRaw)) {
    rc = KDBF_write_huge(c.gsv, c.ddd, field, record, value, length);
  } else {
    // Text without a terminator is copied to add one: "abc" of length 3 is written as 4 bytes. The
    // raw flag avoids this and writes the bytes as they are.
    auto* copy = static_cast<char*>(
        HEAP_alloc_huge(c.gsv, nullptr, static_cast<uint32_t>(length) + 1, HEAP_NO_COLOR));
    if (copy == nullptr) return Answer::kFail;
    memcpy(copy, value, static_cast<size_t>(length));
    copy[length] = '\0';
    rc = KDBF_write_huge(c.gsv, c.ddd, field, record, copy, length + 1);
    HEAP_free_huge(c.gsv, nullptr, copy);
  }
  if (rc != 0) return Answer::kFail;
  // Tells Finish that the document brought its own index date, so that it does not put the present
  // time there.
  if (field == c.date_field) c.date_set = true;
  return Answer::kContinue;
}

// ---- Tokens. ----

void DropPending(FwiState* s) {
  // Only the count is reset. The array is used again, and the texts stay in the chunk's text
  // blocks.
  s->pending_count = 0;
}

// Keeps a further text for the next word, folded now as words are. false when memory is short; a
// failed growth leaves the old array valid.
bool AddPending(Ctx& c, const char* text) {
  FwiState* s = c.s;
  if (s->pending_count == s->pending_capacity) {
    const uint32_t n = s->pending_capacity + 16;
    auto* grown = static_cast<char**>(HEAP_alloc(c.gsv, s->heap, n * sizeof(char*), HEAP_NO_COLOR));
    if (grown == nullptr) return false;
    if (s->pending != nullptr) {
      memcpy(grown, s->pending, s->pending_count * sizeof(char*));
      HEAP_free(c.gsv, s->heap, s->pending);
    }
    s->pending = grown;
    s->pending_capacity = n;
  }
  char folded[fwi::kFoldSize];
  const char* t = c.word_mode == 1 ? Fold(c, text, folded) : text;
  auto* copy = static_cast<char*>(BlockAlloc(c, &s->texts, static_cast<uint32_t>(strlen(t)) + 1));
  if (copy == nullptr) return false;
  strcpy(copy, t);
  s->pending[s->pending_count++] = copy;
  return true;
}

// Steps the position and turns a limit into kOverflow, leaving the kind of limit in c.step for
// Overflow and the document loop.
Answer StepCounter(Ctx& c, int16_t cls) {
  const int r = EvPosCurStep(&c.counter, cls);
  if (r == 0) return Answer::kContinue;
  c.step = r;
  return Answer::kOverflow;
}

// Handles one token. The order within a word matters: pending texts first, then the word, all at
// one position, and only then the counter step.
Answer TokenAdd(Ctx& c, const ZynToken* t) {
  FwiState* s = c.s;
  const uint16_t type = t->type;
  // Pending texts and the skip flag hold only for a word that follows directly, with nothing but
  // word-info tokens between.
  if (type != TOKEN_WORD && type != TOKEN_WORDINFO) {
    DropPending(s);
    s->skip_next = 0;
  }
  switch (type) {
    case TOKEN_WORD: {
      const char* text = t->payload1 != 0 ? reinterpret_cast<const char*>(t->payload1) : t->text;
      const auto qualify = static_cast<uint32_t>(t->payload2);
      const auto location = static_cast<uint32_t>(t->payload3);
      Answer a = Answer::kContinue;
      // The pending texts take the qualify and location values of the word itself, since their own
      // token brought none.
      for (uint32_t i = 0; i < s->pending_count && a == Answer::kContinue; ++i)
        a = TermAdd(c, FW_KIND_WORD, s->pending[i], qualify, location);
      DropPending(s);
      if (a == Answer::kContinue && text != nullptr && text[0] != '\0') {
        char folded[fwi::kFoldSize];
        a = TermAdd(c, FW_KIND_WORD, c.word_mode == 1 ? Fold(c, text, folded) : text, qualify,
                    location);
      }
      // Cleared only after TermAdd has seen it, so the flag leaves out the word and its pending
      // texts. The word is still counted below.
      s->skip_next = 0;
      if (a != Answer::kContinue) return a;
      if (t->flags & kNotCounted) return Answer::kContinue;
      ++c.words;
      return StepCounter(c, EV_POS_WORD);
    }
    case TOKEN_PARA:
    case TOKEN_SENT:
      if (t->flags & kNotCounted) return Answer::kContinue;
      if (type == TOKEN_PARA)
        ++c.paragraphs;
      else
        ++c.sentences;
      return StepCounter(c, type == TOKEN_PARA ? EV_POS_PARAGRAPH : EV_POS_SENTENCE);
    case TOKEN_SKIPDOC:
      return Answer::kSkipDoc;
    case kTokenFatal:
      return Answer::kFatal;
    case TOKEN_FIELD:
      return FieldAdd(c, t);
    case TOKEN_ZONE:
      if (c.zone_mode == 0) return Answer::kContinue;
      return ZoneAdd(c, reinterpret_cast<const char*>(t->payload1), t->payload2);
    case TOKEN_ATTR: {
      if (c.attr_mode == 0 || t->payload1 == 0) return Answer::kContinue;
      char text[fwi::kFoldSize];
      const char* value = reinterpret_cast<const char*>(t->payload4);
      char number[16];
      // An attribute without text takes its low 32 bits as a signed number: the name COLOR with 42
      // becomes the term "COLOR 42", and 0xFFFFFFFF becomes "COLOR -1".
      if (value == nullptr) {
        STR_sprintf(c.gsv, number, sizeof number, "%ld",
                    static_cast<long>(static_cast<int32_t>(t->payload2)));
        value = number;
      }
      STR_sprintf(c.gsv, text, sizeof text, "%s %s", reinterpret_cast<const char*>(t->payload1),
                  value);
      char folded[fwi::kFoldSize];
      return TermAdd(c, FW_KIND_ATTR, c.attr_mode == 1 ? Fold(c, text, folded) : text, 0, 0);
    }
    case TOKEN_WORDINFO: {
      // payload2 holds two 16-bit flag sets. 0x00020010 gives 16 in the low half, which keeps the
      // text as pending, and 2 in the high half, which leaves out the next word.
      const auto flags = static_cast<uint32_t>(t->payload2 & 0xFFFF);
      const auto second = static_cast<uint32_t>((t->payload2 >> 16) & 0xFFFF);
      const char* text = reinterpret_cast<const char*>(t->payload1);
      if ((flags & kWordInfoPending) && text != nullptr && text[0] != '\0' &&
          strlen(text) < fwi::kFoldSize && !AddPending(c, text)) {
        MSG_message(c.gsv, MCLASS_ERROR, FWI_E_MEMORY);
        return c.ordinal > 0 ? Answer::kChunkFull : Answer::kTooLarge;
      }
      if (second & kWordInfoSkipNext) s->skip_next = 1;
      return Answer::kContinue;
    }
    default:
      // Types with the top bit set, such as 0x8001, are bad and cost the document its place in the
      // index. Other unknown types are ignored.
      if (static_cast<int16_t>(type) < 0) return Answer::kBadToken;
      return Answer::kContinue;
  }
}

// ---- Documents. ----

// Removes the document's instances from every term: the newest records of the document go, and
// a record that took its second instance from it gets that value back as free.
void Rollback(Ctx& c) {
  // Works because records are chained newest first: those of the current document are at the head
  // of each chain. It must run before the next document adds anything. The slots are not given
  // back, so a rollback frees no page room.
  FwiState* s = c.s;
  for (uint32_t b = 0; b < FWI_HASH_BUCKETS; ++b) {
    for (FwBuildTerm* t = s->buckets[b]; t != nullptr;
         t = reinterpret_cast<FwBuildTerm*>(t->next)) {
      if (t->newest == 0) continue;
      while (t->newest != 0) {
        FwInstNode* node = fwi::Node(s, t->newest);
        if (node == nullptr || node->first_doc != c.ordinal) break;
        t->newest = node->next;
      }
      // The entry stays in its bucket without instances and is found again if the text returns;
      // only the count of live terms drops.
      if (t->newest == 0) {
        --s->terms;
        continue;
      }
      FwInstNode* node = fwi::Node(s, t->newest);
      // Such a record began in an earlier document: with a first instance from document 3 and a
      // second from 4, rolling back 4 frees the second half and keeps the first. Zones are left
      // out because their second_doc is the mode, which could happen to equal the ordinal.
      if (t->kind != FW_KIND_ZONE && node->second != FW_NO_SECOND &&
          node->second_doc == c.ordinal) {
        node->second = FW_NO_SECOND;
        node->second_doc = 0;
      }
    }
  }
  DropPending(s);
  s->skip_next = 0;
  s->noindex = 0;
}

// Closes the document's record for indexed and skipped documents alike. A skipped one has 0 words
// but still gets an index date.
void Finish(Ctx& c, bool skipped) {
  FwiState* s = c.s;
  if (s->numwords != nullptr && c.n < s->doc_count)
    s->numwords[c.n] =
        skipped ? 0 : static_cast<uint16_t>(std::min<uint32_t>(c.words, kMaxWordCount));
  if (c.date_field >= 0 && !c.date_set) {
    int32_t current = 0;
    const auto record = static_cast<int32_t>(c.n);
    // The present time is written only where the record has no date: no entry, a failed read or 0.
    // A failure here does not fail the document.
    if (KDBF_num_entries(c.gsv, c.ddd, c.date_field) <= record ||
        KDBF_read_integer(c.gsv, c.ddd, c.date_field, record, &current) != 0 || current == 0) {
      if (KDBF_blank_to_record(c.gsv, c.ddd, c.date_field, record) == 0)
        KDBF_write_integer(c.gsv, c.ddd, c.date_field, record,
                           static_cast<int32_t>(KDATE_now(c.gsv)));
    }
  }
}

// Leaves a document out: its instances are taken back and its record is marked. It is used both
// before and after tokens were read; for a document without instances the rollback changes no
// chain. Only a failed _SECURITY write makes it fail.
int Skip(Ctx& c) {
  if (c.entry != nullptr) c.entry->flags |= FWI_WORK_SKIPPED;
  Finish(c, true);
  Rollback(c);
  if (c.security_field >= 0) {
    const auto record = static_cast<int32_t>(c.n);
    if (KDBF_blank_to_record(c.gsv, c.ddd, c.security_field, record) != 0 ||
        KDBF_write_integer(c.gsv, c.ddd, c.security_field, record,
                           static_cast<int32_t>(FWI_SKIPPED)) != 0)
      return -2;
  }
  return 0;
}

// The work-list entry of document n, searched forward from the last one found.
DocPrepEntry* WorkEntry(FwiState* s, uint32_t n, uint32_t* last) {
  DocPrepWork* w = s->work;
  if (w == nullptr || w->count == 0) return nullptr;
  for (uint32_t pass = 0; pass < 2; ++pass) {
    // With the last hit at 7 of 10 entries, 7 to 9 are tried first and then 0 to 6. For a list in
    // document order each search therefore starts next to its goal. A miss leaves the start where
    // it was.
    const uint32_t from = pass == 0 ? *last : 0, to = pass == 0 ? w->count : *last;
    for (uint32_t i = from; i < to; ++i)
      if (w->entries[i].value == n) {
        *last = i;
        return &w->entries[i];
      }
  }
  return nullptr;
}

// Step 2: whether the chunk should end before document n.
bool ChunkEnds(Ctx& c, uint32_t count) {
  FwiState* s = c.s;
  // The first document of a chunk is taken whatever the memory says; otherwise the same document
  // could start chunk after chunk without being read.
  if (c.ordinal == 0) return false;
  if (s->builder.page_count >= FWI_MAX_PAGES) return true;
  // A full last page and a chunk without pages both count as 65536 here, so zero pages give 0 used
  // slots below and not a negative number.
  const int64_t slot = s->page_slot >= FW_PAGE_SLOTS ? 65536 : s->page_slot;
  // Slots used so far per document. Three pages with the last at slot 16384 after 10 documents
  // give (196608 + 16384 - 65536) / 10 = 14745.
  const int64_t avg =
      ((int64_t{s->builder.page_count} << 16) + slot - 65536) / static_cast<int64_t>(c.ordinal);
  const int64_t need = static_cast<int64_t>(count - c.n - 1) * avg;
  // If the documents after this one fit into the rest of this page and one more, the chunk goes on
  // without asking about memory. With the numbers above and 20 documents to come, 294900 exceeds
  // 131072 - 16384 = 114688, so the memory tests follow.
  if (need <= 131072 - slot) return false;
  const int32_t available = MemStatsAvailKbytes(c.gsv);
  if (MemStatsUsedKbytes(c.gsv) - s->chunk_start_kb >= static_cast<int32_t>(s->budget_kb) ||
      available <= 0)
    return true;
  // Ends early when a document half as large again as the average would need a new page while less
  // than 3 MiB is available. 14745 gives 22117, which fits the 49152 slots left, so the chunk goes
  // on.
  return avg * 3 / 2 > 65536 - slot && available < 3072;
}

// Step 5: the document's gateway fields, written as printed text into the fields of the same
// names. false when the read fails.
bool Fetch(Ctx& c) {
  // Without fetch fields or a bound table there is nothing to read, and that counts as success.
  FwIndexObj* o = c.owner;
  if (o == nullptr || o->fetch_count == 0 || o->fetch_fields == nullptr || o->binding == nullptr ||
      o->binding->table == nullptr || c.name == nullptr)
    return true;
  const char* keys[1] = {c.name};
  KgwReadRequest request{};
  request.size = sizeof request;
  request.version = KGW_VERSION;
  request.key_count = 1;
  request.keys = keys;
  request.field_count = o->fetch_count;
  request.fields = o->fetch_fields;
  KgwReadResult* result = nullptr;
  if (KgwTableRead(c.gsv, o->binding->table, &request, &result) < 0 || result == nullptr)
    return false;
  bool ok = true;
  if (result->record_count > 0) {
    // Values are matched to the requested names by their order. Fields the source lacks and null
    // values are passed over, and the first failed write ends the loop but still lets the result
    // be freed.
    for (uint16_t f = 0; f < result->field_count && f < o->fetch_count && ok; ++f) {
      const int field = KDBN_id_quiet(c.gsv, c.ddd, o->fetch_fields[f]);
      const char* value = result->values != nullptr ? result->values[f] : nullptr;
      if (field < 0 || value == nullptr) continue;
      ok = KDBF_blank_to_record(c.gsv, c.ddd, field, static_cast<int32_t>(c.n)) == 0 &&
           KDBF_write_printed(c.gsv, c.ddd, field, static_cast<int32_t>(c.n), value) >= 0;
    }
  }
  KgwTableReadFree(c.gsv, o->binding->table, result);
  return ok;
}

bool Cancelled(Gsv* gsv) {
  // The wait has no condition and no time, so it only asks for the task's state; an answer other
  // than 0 counts as cancellation.
  return TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0;
}

void Overflow(Ctx& c) {
  // Full words or sentences are a warning because the document is read on; full paragraphs are an
  // error because reading stops there.
  const int code = c.step == EV_POS_WORDS_FULL       ? FWI_E_WORDS
                   : c.step == EV_POS_SENTENCES_FULL ? FWI_E_SENTENCES
                                                     : FWI_E_PARAGRAPHS;
  MSG_message(c.gsv, code == FWI_E_PARAGRAPHS ? MCLASS_ERROR : MCLASS_WARNING, code,
              code == FWI_E_PARAGRAPHS ? 65535 : 255, static_cast<int>(c.n + 1), c.name,
              int{c.counter.paragraph}, int{c.counter.sentence}, int{c.counter.word});
}

uint32_t HeapKb(Gsv* gsv, HEAP* heap) {
  // Rounds up, so 1025 bytes count as 2 KB; a heap that was not made counts as 0.
  return heap != nullptr ? (HEAP_size(gsv, heap) + 1023) / 1024 : 0;
}

}  // namespace

extern "C" {

// Brings the fields of the source to the given record and resets _DOCIDX. Fields that the nomerge
// mask marks, the id fields, fields of kind KDB_WRM and fields with room for a single entry are
// left alone. The first failure stops the work with -2.
ZYN_API int FwiFieldsBlank(Gsv* gsv, KdbHandle* db, int32_t record) {
  if (db == nullptr) return -2;
  const int n = KDB_num_fields(gsv, db);
  if (n < 0) return -2;
  // One byte more than there are fields keeps the request above 0 for a source without fields.
  uint8_t* mask =
      static_cast<uint8_t*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(n) + 1, HEAP_NO_COLOR));
  if (mask == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FWI_E_MEMORY);
    return -2;
  }
  memset(mask, 0, static_cast<size_t>(n) + 1);
  int rc = KDB_nomerge_mask(gsv, db, mask) < 0 ? -2 : 0;
  const int docid = KDBN_id_quiet(gsv, db, "_DOCID");
  const int docidx = KDBN_id_quiet(gsv, db, "_DOCIDX");
  for (int f = 0; f < n && rc == 0; ++f) {
    if (mask[f] || f == docid || f == docidx) continue;
    const int kind = KDBF_type(gsv, db, f) & KDB_KIND_MASK;
    if (kind == KDB_WRM || KDBF_max_entries(gsv, db, f) == 1) continue;
    if (KDBF_blank_to_record(gsv, db, f, record) != 0) rc = -2;
  }
  HEAP_free(gsv, nullptr, mask);
  static const uint8_t kReset[12] = {};
  if (rc == 0 && docidx >= 0 && KDBF_write_entry(gsv, db, docidx, 0, kReset, sizeof kReset) != 0)
    rc = -2;
  return rc;
}

// Inverts documents from *document on until the chunk is full or count is reached, and then sets
// *document to the first one not inverted, so the caller can go on from there. On failure the
// answer is -2, *document is unchanged and the instances added so far stay in the chunk.
ZYN_API int FwiDocsInvert(Gsv* gsv, FwiState* s, KdbHandle* source, uint32_t* document,
                          uint32_t count) {
  if (s == nullptr || source == nullptr || document == nullptr || s->handle == nullptr) return -2;
  Ctx c{};
  c.gsv = gsv;
  c.s = s;
  c.ddd = source;
  c.owner = s->handle->owner;
  c.locale = LocSessionLocale(gsv);
  c.lower = c.owner != nullptr && c.owner->case_mode == 2;
  c.chunk_start = *document;
  c.date_field = KDBN_id_quiet(gsv, source, "_INDEX_DATE");
  c.security_field = KDBN_id_quiet(gsv, source, "_SECURITY");
  const FwSchema* schema = s->handle->schema;
  c.word_mode = (schema->kinds[FW_KIND_WORD].type_flags & FW_TYPE_CASE) ? 2 : 1;
  c.zone_mode = schema->kinds[FW_KIND_ZONE].present ? 1 : 0;
  c.attr_mode = !schema->kinds[FW_KIND_ATTR].present                      ? 0
                : (schema->kinds[FW_KIND_ATTR].type_flags & FW_TYPE_CASE) ? 2
                                                                          : 1;
  RefusedFields(c);
  const uint16_t mode = (schema->codec_flags & FW_CODEC_COUNTS) ? 1 : EV_POS_PACKED;
  uint32_t last = 0;
  uint32_t n = *document;
  int rc = 0;
  bool chunk_end = false;
  for (; n < count && rc == 0 && !chunk_end; ++n) {
    c.n = n;
    c.ordinal = static_cast<uint16_t>(n - c.chunk_start);
    c.words = c.sentences = c.paragraphs = 0;
    c.date_set = false;
    c.step = 0;
    // A NoIndex zone left open, or a pending text, must not reach into the next document.
    s->noindex = 0;
    s->skip_next = 0;
    DropPending(s);
    // 1.
    c.entry = WorkEntry(s, n, &last);
    c.name = c.entry != nullptr && (c.entry->flags & DOC_PREP_NAME)
                 ? reinterpret_cast<const char*>(c.entry->key)
                 : "";
    // A document missing from the work list is skipped before the chunk test, since it needs no
    // page room.
    if (c.entry == nullptr) {
      rc = Skip(c);
      continue;
    }
    // 2.
    if (ChunkEnds(c, count)) break;
    // 3.
    EvPosCurInit(&c.counter, mode);
    if (s->work->progress != nullptr) s->work->progress(s->work, 0, n);
    // 4.
    if (c.entry->flags & FWI_WORK_SKIP_QUIET) {
      rc = Skip(c);
      continue;
    }
    if (c.entry->flags & FWI_WORK_SKIP) {
      MSG_message(gsv, MCLASS_INFO, FWI_M_SKIPPED, static_cast<int>(n + 1), c.name);
      rc = Skip(c);
      continue;
    }
    // 5.
    if (!Fetch(c)) {
      MSG_message(gsv, MCLASS_ERROR, FWI_E_READ, static_cast<int>(n + 1), c.name);
      rc = Skip(c);
      continue;
    }
    // 6.
    TstrInitArgs init{};
    init.size = sizeof init;
    init.version = TSTR_INIT_VERSION;
    init.session = gsv;
    init.field_source = s->list;
    // The record number itself travels in the pointer-sized field; it is not an address.
    init.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
    if (s->pipeline == nullptr || TstrCallInit(s->pipeline, &init) < 0) {
      c.entry->flags |= FWI_WORK_NO_STREAM;
      MSG_message(gsv, MCLASS_ERROR, FWI_E_READ, static_cast<int>(n + 1), c.name);
      rc = Skip(c);
      continue;
    }
    // 7.
    uint32_t checkpoint = kCheckpoint;
    bool skip = false, finished = false;
    while (!skip && !finished && rc == 0) {
      // Cancellation is asked about while a long document is read, first at 5001 words and then at
      // 10001, and once more after each indexed document.
      if (c.words > checkpoint) {
        checkpoint += kCheckpoint;
        if (Cancelled(gsv)) {
          rc = -2;
          break;
        }
      }
      ZynToken* token = nullptr;
      const int16_t got = TstrCallGet(s->pipeline, &token);
      ZynToken synthetic{};
      const ZynToken* t = token;
      // The end of the stream and a missing token become an end-of-document token, and a read
      // error becomes a skip token, so the code below handles these cases like real tokens.
      if (got == TSTR_END || (got >= 0 && token == nullptr)) {
        synthetic.type = TOKEN_EOF;
        t = &synthetic;
      } else if (got < 0) {
        synthetic.type = TOKEN_SKIPDOC;
        t = &synthetic;
      }
      Answer a;
      if (t->type == TOKEN_EOF) {
        EvPosCurStep(&c.counter, EV_POS_END);
        c.total_words += c.words;
        c.total_sentences += c.sentences;
        c.total_paragraphs += c.paragraphs;
        a = Answer::kEndDoc;
      } else {
        a = TokenAdd(c, t);
      }
      if (token != nullptr) TokenFree(token);
      switch (a) {
        case Answer::kContinue:
          break;
        case Answer::kOverflow:
          Overflow(c);
          // Only full paragraphs end the document, which is then indexed as far as it was read.
          // After full words or sentences the loop goes on with the next token.
          if (c.step == EV_POS_PARAGRAPHS_FULL) finished = true;
          break;
        case Answer::kTooLarge:
          MSG_message(gsv, MCLASS_WARNING, FWI_E_TOO_LARGE, static_cast<int>(n + 1), c.name);
          // The document stays in the index with what fitted and counts as indexed.
          finished = true;
          break;
        case Answer::kBadToken:
          MSG_message(gsv, MCLASS_WARNING, FWI_E_BAD_TOKEN, static_cast<int>(n + 1), c.name,
                      int{t->type});
          skip = true;
          break;
        case Answer::kSkipDoc:
          MSG_message(gsv, MCLASS_INFO, FWI_E_SKIPDOC, static_cast<int>(n + 1), c.name);
          skip = true;
          break;
        case Answer::kFatal:
          MSG_message(gsv, MCLASS_WARNING, FWI_E_FATAL_TOKEN, static_cast<int>(n + 1),
                      static_cast<int>(count), c.name);
          rc = -2;
          break;
        case Answer::kChunkFull:
          // The instances must go before the chunk is written, or the document would be in two
          // chunks, since n stays on it and the next call reads it from its start.
          Rollback(c);
          chunk_end = true;
          finished = true;
          break;
        case Answer::kEndDoc:
          MSG_message(gsv, MCLASS_NOTICE, FWI_M_DOCUMENT, static_cast<int>(n + 1), c.name,
                      static_cast<int>(c.paragraphs), static_cast<int>(c.sentences),
                      static_cast<int>(c.words));
          finished = true;
          break;
        case Answer::kFail:
          rc = -2;
          break;
      }
    }
    if (rc != 0) break;
    // Leaving by break keeps n on this document; a continue would step past it.
    if (chunk_end) break;  // the document starts the next chunk, whole
    if (skip) {
      // Tokens before the one that caused the skip may have added instances; the rollback in Skip
      // removes them.
      rc = Skip(c);
      continue;
    }
    // 10.
    Finish(c, false);
    c.entry->flags |= FWI_WORK_INDEXED;
    ++c.inverted;
    if (Cancelled(gsv)) rc = -2;
  }
  if (rc != 0) return -2;
  // 9. n is the first document not inverted.
  MSG_message(gsv, MCLASS_INFO, FWI_M_CHUNK, static_cast<int>(c.inverted),
              static_cast<int>(c.total_paragraphs), static_cast<int>(c.total_sentences),
              static_cast<int>(c.total_words),
              static_cast<int>(HeapKb(gsv, s->heap) + HeapKb(gsv, s->entry_heap) +
                               HeapKb(gsv, s->page_heap)));
  // Runs after each successful chunk, also when n has reached count. *document moves only once
  // this has succeeded.
  if (FwiFieldsBlank(gsv, source, static_cast<int32_t>(n)) != 0) return -2;
  *document = n;
  return 0;
}

}  // extern "C"
