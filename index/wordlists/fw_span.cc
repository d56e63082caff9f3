// The span word list of a collection and its term cache. A term is looked up once in the span
// word list (with its expansion by stem or soundex); the word numbers it has in each partition
// of the span are kept as a cached term and handed to each partition's lists, so that the
// partitions' own dictionaries are not searched again.
//
// A cached term's data: groups by descending span index, each (span index << 24 | n) and the n
// word numbers of that partition, ended by a 0 word. The cache holds terms up to a byte limit
// that grows while memory is plentiful; eviction drops the terms not used since a threshold that
// moves towards the clock.
#include <algorithm>
#include <cstring>

#include <zyn/atol.h>
#include <zyn/format.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/mem.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include <zyn/wordlists.h>
#include "runtime/locale/loc_lib.h"

namespace {

constexpr uint32_t kClockStart = 50;
constexpr uint32_t kStale = 50;  // a hit older than this gets a new stamp
constexpr uint32_t kLimitStart = 100000;
// Bounds what one cached term may hold: at most 1000 matching words from the lookup, and at most
// 1024 numbers of data (4096 bytes) counting the group heads and the closing 0. A term beyond
// either is cached without data and flagged too large.
constexpr int32_t kMaxWords = 1000;
constexpr uint32_t kMaxData = 1024;
// A mask of the count less one reaches each bucket only while SPAN_BUCKETS is a power of two.
constexpr uint32_t kBucketMask = SPAN_BUCKETS - 1;
// A term with any of these bits has no data to hand out: FwSpanTermGet returns -2 for it, and
// TermCost charges it without an array.
constexpr uint8_t kFlagged = SPAN_TERM_WITHHELD | SPAN_TERM_TOO_LARGE | SPAN_TERM_EMPTY | 0x80;

// Lets FwSpanOpen leave with one statement from any stage. It closes the half-built span, which
// works because the span was zeroed at the start: members not yet set are null when FwSpanClose
// looks at them.
SpanWL* Fail(Gsv* gsv, SpanWL* span, const char* directory, const char* why) {
  MSG_message(gsv, MCLASS_ERROR, SPAN_E_OPEN, directory != nullptr ? directory : "", why);
  if (span != nullptr) FwSpanClose(gsv, span);
  return nullptr;
}

// Cuts the operator to what tells cached terms apart. Terms that differ only in other modifier
// bits share one entry, so Find, Load and Bucket must all be given this reduced value.
uint16_t ReducedOp(uint32_t op) {
  return static_cast<uint16_t>((op & TPOP_OP_MASK) | (op & TPOP_MOD_CASE));
}

// The hash must be equal for texts that locStricmp finds equal, since Find compares most terms
// without case and searches just this one bucket.
uint32_t Bucket(Gsv* gsv, const FwLookupCursor* term, uint16_t op) {
  const uint16_t hash = UTL_strihash(gsv, term->text != nullptr ? term->text : "");
  return (hash ^ (static_cast<uint32_t>(term->kind) << 8) ^ (op & 0xFF)) & kBucketMask;
}

// Approximates a term's memory in bytes. For "abc" the text part is 3 + 9 = 12, so a flagged term
// costs 44 and one with 5 numbers of data costs 20 + 52 + 12 = 84. Flags and size must be final
// before the call, because the result is stored and later subtracted by DropTerm.
uint32_t TermCost(const SpanTerm* t) {
  const uint32_t text = static_cast<uint32_t>(strlen(t->text)) + 9;
  return (t->flags & kFlagged) ? 32 + text : t->size * 4 + 52 + text;
}

// The caller must have unlinked the term from its bucket first. Pointers to the term handed out by
// FwSpanTermGet are invalid afterwards.
void DropTerm(Gsv* gsv, SpanWL* span, SpanTerm* t) {
  if (t->data != nullptr) HEAP_free_huge(gsv, span->heap, t->data);
  HEAP_free(gsv, span->heap, t->text);
  span->used = span->used > t->cost ? span->used - t->cost : 0;
  --span->cached;
  HEAP_free(gsv, span->heap, t);
}

// Walks the buckets from where the last eviction stopped and drops terms whose stamp is at or
// below the threshold, until the use is within the limit. When a walk ends with too much still in
// use, the threshold rises and another begins.
void Evict(Gsv* gsv, SpanWL* span) {
  while (span->used > span->limit) {
    if (span->sweep >= SPAN_BUCKETS) {
      // A new walk: the threshold moves up by a quarter of its distance to the clock.
      const uint32_t distance = span->clock - span->threshold;
      // With a distance of 4 the step is 1, so the threshold stays at least 3 behind the clock.
      // The holders of the three latest stamps therefore survive, even if the cache remains over
      // its limit.
      if (distance < 4) return;
      span->threshold += distance / 4;
      span->sweep = 0;
    }
    for (; span->sweep < SPAN_BUCKETS && span->used > span->limit; ++span->sweep) {
      SpanTerm** p = &span->buckets[span->sweep];
      while (*p != nullptr) {
        SpanTerm* t = *p;
        if (t->stamp > span->threshold) {
          p = &t->next;
          continue;
        }
        // The excess and the cost are read before DropTerm changes the use and frees the term.
        // Both returns below leave the sweep on this bucket, so the next eviction resumes here.
        const uint32_t still = span->used - span->limit;
        *p = t->next;
        const uint32_t cost = t->cost;
        DropTerm(gsv, span, t);
        if (cost > still) return;
        if (span->used <= span->limit) return;
      }
    }
  }
}

// Decides between growing and evicting once the use exceeds the limit. With no memory available
// the limit shrinks by a sixteenth, for example from 160000 to 150000, but not below its start
// value. Between the two cases it stays as it is and terms are evicted.
void Budget(Gsv* gsv, SpanWL* span) {
  if (span->used <= span->limit) return;
  const int32_t available = MemStatsAvailKbytes(gsv);
  if (available < 0) {
    span->limit = std::max(kLimitStart, span->limit - span->limit / 16);
  } else if (static_cast<uint32_t>(available) > span->limit / 2048) {
    // At the start limit of 100000 the test needs more than 48 Kbytes available. The limit then
    // grows by 32 bytes for each of them, so 100 Kbytes add 3200, and nothing is evicted in this
    // call.
    span->limit += 32 * static_cast<uint32_t>(available);
    return;
  }
  Evict(gsv, span);
}

SpanTerm* Find(Gsv* gsv, SpanWL* span, const FwLookupCursor* term) {
  const uint16_t op = ReducedOp(term->op);
  const bool exact = (op & TPOP_MOD_CASE) != 0;
  const char* text = term->text != nullptr ? term->text : "";
  for (SpanTerm* t = span->buckets[Bucket(gsv, term, op)]; t != nullptr; t = t->next) {
    if (t->op != op || t->kind != term->kind) continue;
    // With the case modifier the texts must match byte for byte, otherwise they are compared under
    // the session's locale. The operator was matched above, so an exact term and a caseless one do
    // not answer for each other.
    const bool same =
        exact ? strcmp(t->text, text) == 0 : locStricmp(LocSessionLocale(gsv), t->text, text) == 0;
    if (!same) continue;
    // The clock moves on loads and on these renewals, not on each hit. A term stamped 60 keeps its
    // stamp while the clock is at most 110; a hit at 111 stamps it 112.
    if (span->clock - t->stamp > kStale) t->stamp = ++span->clock;
    return t;
  }
  return nullptr;
}

// Looks the term up in the span word list and caches its word numbers per partition; null after
// a failure.
SpanTerm* Load(Gsv* gsv, SpanWL* span, const FwLookupCursor* term) {
  auto* t = static_cast<SpanTerm*>(HEAP_alloc(gsv, span->heap, sizeof(SpanTerm), HEAP_NO_COLOR));
  char* text = HEAP_strcpy(gsv, span->heap, term->text != nullptr ? term->text : "", HEAP_NO_COLOR);
  if (t == nullptr || text == nullptr) {
    if (t != nullptr) HEAP_free(gsv, span->heap, t);
    if (text != nullptr) HEAP_free(gsv, span->heap, text);
    MSG_message(gsv, MCLASS_ERROR, SPAN_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->text = text;
  t->op = ReducedOp(term->op);
  t->kind = static_cast<uint8_t>(term->kind);
  t->encoding = FW_SPAN_ENCODING;
  FwLookupResult* result = nullptr;
  const int rc = FwLookup(gsv, &result, span->heap, span->handle, term);
  const FwSchema* s = span->handle->schema;
  if (rc == FW_E_WITHHELD) {
    t->flags = SPAN_TERM_WITHHELD;
  } else if (rc != 0) {
    HEAP_free(gsv, span->heap, text);
    HEAP_free(gsv, span->heap, t);
    return nullptr;
  } else if (result == nullptr || result->count == 0) {
    t->flags = SPAN_TERM_EMPTY;
  } else if (result->count > kMaxWords) {
    t->flags = SPAN_TERM_TOO_LARGE;
  } else {
    // Each word's directory: (span index << 24 | word number) per partition holding it.
    uint32_t per[FW_SPAN_MAX + 1] = {};
    uint32_t entries = 0, partitions = 0;
    uint32_t** dirs = static_cast<uint32_t**>(HEAP_alloc_huge(
        gsv, span->heap, result->count * uint32_t{sizeof(uint32_t*)}, HEAP_NO_COLOR));
    uint32_t* sizes = static_cast<uint32_t*>(HEAP_alloc_huge(
        gsv, span->heap, result->count * uint32_t{sizeof(uint32_t)}, HEAP_NO_COLOR));
    bool ok = dirs != nullptr && sizes != nullptr;
    if (ok) {
      // The zeroes matter later: the cleanup frees each directory that is not null, and a size of
      // 0 keeps a skipped word out of the fill loop.
      memset(dirs, 0, result->count * sizeof(uint32_t*));
      memset(sizes, 0, result->count * sizeof(uint32_t));
    }
    for (int32_t i = 0; ok && i < result->count; ++i) {
      const int32_t e = result->entries[i];
      // An entry beyond the end of the encoding field keeps this default and is accepted, as is a
      // stored 0. Words with another encoding are passed over without failing the load.
      int32_t encoding = FW_SPAN_ENCODING;
      if (s->encode_field >= 0 && KDBF_num_entries(gsv, span->database, s->encode_field) > e &&
          KDBF_read_integer(gsv, span->database, s->encode_field, e, &encoding) != 0)
        ok = false;
      if (!ok || (encoding != FW_SPAN_ENCODING && encoding != 0)) continue;
      const int32_t bytes = KDBF_entry_size(gsv, span->database, s->data_field, e);
      if (bytes < 0) {
        ok = false;
        break;
      }
      const uint32_t n = static_cast<uint32_t>(bytes) / 4;
      if (n == 0) continue;
      dirs[i] = static_cast<uint32_t*>(HEAP_alloc_huge(gsv, span->heap, n * 4, HEAP_NO_COLOR));
      if (dirs[i] == nullptr || KDBF_read_huge(gsv, span->database, s->data_field, e, dirs[i],
                                               static_cast<int32_t>(n * 4)) != 0) {
        ok = false;
        break;
      }
      sizes[i] = n;
      for (uint32_t k = 0; k < n; ++k) {
        const uint32_t v = MEM_longp(reinterpret_cast<const uint8_t*>(dirs[i] + k));
        // The number is converted in place, because the fill loop further down reads the same
        // array again.
        dirs[i][k] = v;
        const uint32_t index = v >> 24;
        // The fill loop repeats this test and the two must agree: the counts made here fix the
        // size of each group, and an index accepted only there would write outside its group.
        if (index == 0 || index > span->count) continue;
        if (per[index]++ == 0) ++partitions;
        ++entries;
      }
    }
    // One number per entry, one head per partition and the closing 0. Four entries over two
    // partitions take 4 + 2 + 1 = 7.
    if (ok && entries + partitions + 1 > kMaxData) {
      t->flags = SPAN_TERM_TOO_LARGE;
    } else if (ok) {
      t->size = entries + partitions + 1;
      t->data =
          static_cast<uint32_t*>(HEAP_alloc_huge(gsv, span->heap, t->size * 4, HEAP_NO_COLOR));
      ok = t->data != nullptr;
      if (ok) {
        // Groups from the highest span index down, each filled in word order.
        uint32_t start[FW_SPAN_MAX + 1] = {};
        uint32_t at = 0;
        // Lays out the heads and remembers where each group's words begin. With 2 words in span
        // index 3 and 1 in index 1, the heads land at 0 and 3, the words start at 1 and 4, and the
        // closing 0 goes to 5.
        for (uint32_t index = span->count; index >= 1; --index) {
          if (per[index] == 0) continue;
          t->data[at] = index << 24 | per[index];
          start[index] = at + 1;
          at += per[index] + 1;
        }
        t->data[at] = 0;
        for (int32_t i = 0; i < result->count; ++i)
          for (uint32_t k = 0; k < sizes[i]; ++k) {
            const uint32_t index = dirs[i][k] >> 24;
            if (index == 0 || index > span->count) continue;
            // The start position doubles as the group's write position. The index is stripped here
            // since the group's head already carries it.
            t->data[start[index]++] = dirs[i][k] & 0xFFFFFFu;
          }
        if (per[0] == 0 && entries == 0) t->flags = SPAN_TERM_EMPTY;
      }
    }
    if (dirs != nullptr) {
      for (int32_t i = 0; i < result->count; ++i)
        if (dirs[i] != nullptr) HEAP_free_huge(gsv, span->heap, dirs[i]);
      HEAP_free_huge(gsv, span->heap, dirs);
    }
    if (sizes != nullptr) HEAP_free_huge(gsv, span->heap, sizes);
    // The term is not linked into a bucket yet, so freeing its parts is enough to undo the load.
    if (!ok) {
      FwLookupFree(gsv, result);
      if (t->data != nullptr) HEAP_free_huge(gsv, span->heap, t->data);
      HEAP_free(gsv, span->heap, text);
      HEAP_free(gsv, span->heap, t);
      MSG_message(gsv, MCLASS_ERROR, SPAN_E_MEMORY);
      return nullptr;
    }
  }
  FwLookupFree(gsv, result);
  // The term is linked, stamped and counted before Budget runs, because eviction walks the buckets
  // and compares the use with the limit.
  const uint32_t b = Bucket(gsv, term, t->op);
  t->next = span->buckets[b];
  span->buckets[b] = t;
  t->stamp = ++span->clock;
  t->cost = TermCost(t);
  ++span->cached;
  span->used += t->cost;
  Budget(gsv, span);
  // The new term may have been evicted by a budget that could not grow: find it again.
  for (SpanTerm* c = span->buckets[b]; c != nullptr; c = c->next)
    if (c == t) return t;
  return nullptr;
}

}  // namespace

extern "C" {

// Opens the latest word list revision found in the folder's "assists" subfolder and reads which
// partitions it covers. The caller receives one reference; any failure gives null with a message
// already issued.
ZYN_API SpanWL* FwSpanOpen(Gsv* gsv, FwIndexObj* owner, const char* directory) {
  if (directory == nullptr) return Fail(gsv, nullptr, directory, "no folder");
  HEAP* heap = HEAP_create(gsv, 0, 0, "SpanWL");
  if (heap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, SPAN_E_MEMORY);
    return nullptr;
  }
  // The span lives in the heap it owns, as do its names, numbers and cached terms, so destroying
  // that heap releases them together.
  auto* span = static_cast<SpanWL*>(HEAP_alloc_huge(gsv, heap, sizeof(SpanWL), HEAP_NO_COLOR));
  if (span == nullptr) {
    HEAP_destroy(gsv, heap);
    MSG_message(gsv, MCLASS_ERROR, SPAN_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(span), 0, sizeof *span);
  span->heap = heap;
  span->clock = kClockStart;
  // Standing past the last bucket makes the first eviction begin a new walk, which raises the
  // threshold from 0 before anything is examined.
  span->sweep = SPAN_BUCKETS;
  span->limit = kLimitStart;
  span->refs = 1;
  // 1.
  char assists[IO_NAME_SIZE], path[IO_NAME_SIZE] = "";
  if (STR_sprintf(gsv, assists, sizeof assists, "%s/%s", directory, "assists") <= 0 ||
      strlen(directory) + 16 + 15 >= IO_NAME_SIZE)
    return Fail(gsv, span, directory, "the folder name is too long");
  if (UtlRevLastName(gsv, assists, path, "????????.wld", "wld") != 0 || path[0] == '\0')
    return Fail(gsv, span, directory, "no word list");
  if (UtlRevNone(gsv, path)) return Fail(gsv, span, directory, "a word list without a revision");
  span->directory = HEAP_strcpy(gsv, heap, assists, HEAP_NO_COLOR);
  span->path = HEAP_strcpy(gsv, heap, path, HEAP_NO_COLOR);
  if (span->directory == nullptr || span->path == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, SPAN_E_MEMORY);
    return Fail(gsv, span, directory, "no memory");
  }
  const char* root = IO_getroot(gsv, path);
  span->revision = root != nullptr ? STR_atol(root) : 0;
  // 2.
  if (KDB_open(gsv, &span->database, path, 0) != 0) {
    // Nulled so that FwSpanClose, called through Fail, does not destroy a database that was not
    // opened.
    span->database = nullptr;
    return Fail(gsv, span, directory, path);
  }
  char ngram[IO_NAME_SIZE] = "";
  // A missing n-gram file is accepted, but one that exists and cannot be opened fails the whole
  // span.
  if (UtlRevLastName(gsv, assists, ngram, "????????.ngm", "ngm") == 0 && ngram[0] != '\0') {
    KdbHandle* n = nullptr;
    if (KDB_open(gsv, &n, ngram, 0) != 0) {
      MSG_message(gsv, MCLASS_ERROR, SPAN_E_NGRAM, ngram);
      return Fail(gsv, span, directory, ngram);
    }
    // The n-gram information is not read by this build: the span has no n-gram data.
    KDB_destroy(gsv, n);
  }
  // 3.
  FwHandleOpenArgs args{};
  args.database = span->database;
  args.owner = owner;
  args.schema = FW_SCHEMA_OWN;
  if (FwHandleOpen(gsv, &span->handle, &args, span->database) != 0) {
    span->handle = nullptr;
    return Fail(gsv, span, directory, path);
  }
  const FwSchema* s = span->handle->schema;
  // 4.
  const int32_t parts =
      s->partnum_field >= 0 ? KDBF_num_entries(gsv, span->database, s->partnum_field) : 0;
  if (parts <= 0) return Fail(gsv, span, directory, "a word list without partitions");
  // The clamp keeps every span index within the per-partition arrays of Load, which have
  // FW_SPAN_MAX + 1 places.
  span->count = static_cast<uint16_t>(std::min<int32_t>(parts, FW_SPAN_MAX));
  span->numbers = static_cast<int32_t*>(
      HEAP_alloc(gsv, heap, span->count * uint32_t{sizeof(int32_t)}, HEAP_NO_COLOR));
  if (span->numbers == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, SPAN_E_MEMORY);
    return Fail(gsv, span, directory, "no memory");
  }
  // Position i describes span index i + 1; FwSpanPartFind relies on this order, and index 0 stays
  // free to mean none.
  for (uint16_t i = 0; i < span->count; ++i)
    if (KDBF_read_integer(gsv, span->database, s->partnum_field, i, &span->numbers[i]) != 0)
      return Fail(gsv, span, directory, path);
  // 5.
  span->words = KDBF_num_entries(gsv, span->database, s->text_field);
  if (span->words <= 0) return Fail(gsv, span, directory, "an empty word list");
  if (FwStampRead(gsv, span->handle, span->database, &span->stamp, FW_STAMP_DDD) != 0)
    return Fail(gsv, span, directory, path);
  return span;
}

// Closes regardless of the reference count; holders of a reference go through FwSpanRelease. The
// handle was opened on the database and so is closed first, and the heap goes last because the
// span itself is in it.
ZYN_API int FwSpanClose(Gsv* gsv, SpanWL* span) {
  if (span == nullptr) return 0;
  FwHandleClose(gsv, span->handle);
  if (span->database != nullptr) KDB_destroy(gsv, span->database);
  HEAP_destroy(gsv, span->heap);
  return 0;
}

ZYN_API int FwSpanAddRef(Gsv*, SpanWL* span) {
  if (span == nullptr) return -2;
  if (span->refs < 0xFFFF) ++span->refs;
  return 0;
}

ZYN_API int FwSpanRelease(Gsv* gsv, SpanWL* span) {
  if (span == nullptr) return 0;
  if (span->refs > 1) {
    --span->refs;
    return 0;
  }
  return FwSpanClose(gsv, span);
}

// Returns 0 when the span still matches the folder and -2 otherwise. A folder without a word list
// counts as current, even with a null span. Otherwise the path of the latest revision must equal
// the one the span was opened from.
ZYN_API int FwSpanIsCurrent(Gsv* gsv, SpanWL* span, const char* directory) {
  char assists[IO_NAME_SIZE], path[IO_NAME_SIZE] = "";
  if (directory == nullptr ||
      STR_sprintf(gsv, assists, sizeof assists, "%s/%s", directory, "assists") <= 0)
    return -2;
  if (UtlRevLastName(gsv, assists, path, "????????.wld", "wld") != 0) return -2;
  if (path[0] == '\0') return 0;
  if (span == nullptr || span->path == nullptr) return -2;
  return strcmp(span->path, path) == 0 ? 0 : -2;
}

// Takes the partition's number from the root of its file name and finds it among the span's
// numbers. With numbers 120 and 340, partition 340 gets index 2. On -2 the outputs are null and 0.
ZYN_API int FwSpanPartFind(Gsv* gsv, PartDbs* part, SpanWL** out, uint8_t* index) {
  if (out != nullptr) *out = nullptr;
  if (index != nullptr) *index = 0;
  if (part == nullptr || part->owner == nullptr || part->owner->span == nullptr) return -2;
  SpanWL* span = part->owner->span;
  const char* root = IO_getroot(gsv, part->path != nullptr ? part->path : "");
  const int32_t number = root != nullptr ? STR_atol(root) : 0;
  for (uint16_t i = 0; i < span->count; ++i)
    if (span->numbers[i] == number) {
      if (out != nullptr) *out = span;
      if (index != nullptr) *index = static_cast<uint8_t>(i + 1);
      return 0;
    }
  return -2;
}

// Three outcomes need telling apart. 0 with a null result means the term has no words in this
// partition; -2 with a cached term means its flags say why; -2 without one means the load failed.
// A result other than the caller's small one must be freed by the caller.
ZYN_API int FwSpanTermGet(Gsv* gsv, SpanWL* span, uint8_t index, const FwLookupCursor* term,
                          FwLookupResult* small, int32_t capacity, FwLookupResult** out,
                          SpanTerm** cached) {
  if (out != nullptr) *out = nullptr;
  if (cached != nullptr) *cached = nullptr;
  if (span == nullptr || term == nullptr || out == nullptr) return -2;
  SpanTerm* t = Find(gsv, span, term);
  if (t == nullptr) t = Load(gsv, span, term);
  if (cached != nullptr) *cached = t;
  if (t == nullptr) return -2;
  if (t->flags & kFlagged) return -2;
  // The groups descend by span index: restart when the cursor has passed the partition.
  uint32_t at = t->cursor;
  if (at >= t->size || t->data[at] == 0 || (t->data[at] >> 24) < index) at = 0;
  // Each step skips a head and its words. With heads at 0 (index 3, 2 words) and 3 (index 1),
  // asking for index 1 moves from 0 to 3. Asking for 3 next finds the lower index 1 there and
  // restarts at 0, so visiting partitions in descending order avoids rescans.
  while (at < t->size && t->data[at] != 0 && (t->data[at] >> 24) > index)
    at += (t->data[at] & 0xFFFFFFu) + 1;
  t->cursor = at;
  if (at >= t->size || t->data[at] == 0 || (t->data[at] >> 24) != index) return 0;
  const int32_t n = static_cast<int32_t>(t->data[at] & 0xFFFFFFu);
  // Guards the copy below against a group whose count would run past the end of the data.
  if (at + 1 + static_cast<uint32_t>(n) > t->size) return 0;
  FwLookupResult* r = small;
  if (r == nullptr || n > capacity) {
    r = FwLookupResultNew(gsv, nullptr, n);
    if (r == nullptr) return -2;
  }
  r->kind = term->kind;
  r->count = n;
  for (int32_t k = 0; k < n; ++k) r->entries[k] = static_cast<int32_t>(t->data[at + 1 + k]);
  *out = r;
  return 0;
}

// Turns a term's cached word numbers into an opened list for one partition. A return of 0 does not
// promise an open list: it may be flagged as empty or withheld, or left untouched.
ZYN_API int FwSpanResolve(Gsv* gsv, FwHandle* handle, SpanWL* span, uint8_t index,
                          const FwLookupCursor* term, FwList* list) {
  if (list == nullptr || list->flags > 15 || span == nullptr || handle == nullptr) return -2;
  if (span->handle->schema->level == 1 && term->kind != FW_KIND_WORD) return 0;
  if (list->entry >= 0 || term->text == nullptr || term->text[0] == '\0') {
    list->flags |= FW_LIST_ARRAY;  // read directly by its entry
    return 0;
  }
  struct {
    FwLookupResult head;
    int32_t entries[16];
  } small{};
  // Room for 16 word numbers on the stack spares an allocation for short results. The head must
  // point at it before the call, since FwSpanTermGet writes through that pointer.
  small.head.entries = small.entries;
  FwLookupResult* result = nullptr;
  SpanTerm* cached = nullptr;
  const int rc = FwSpanTermGet(gsv, span, index, term, &small.head, 16, &result, &cached);
  if (rc != 0 && cached == nullptr) return -2;
  // This and the withheld case must be tested before the empty one: flagged terms also come back
  // without a result and would otherwise be marked as having no documents.
  if (cached != nullptr && (cached->flags & SPAN_TERM_TOO_LARGE)) return 0;
  if (cached != nullptr && (cached->flags & SPAN_TERM_WITHHELD)) {
    list->flags |= FW_LIST_WITHHELD | FW_LIST_NO_CACHE;
    list->doc = FW_DOC_END;
    return 0;
  }
  if (cached == nullptr || result == nullptr || result->count == 0) {
    list->flags |= FW_LIST_EMPTY | FW_LIST_NO_CACHE;
    list->doc = FW_DOC_END;
    if (result != nullptr && result != &small.head) FwLookupFree(gsv, result);
    return 0;
  }
  if (cached->flags & (SPAN_TERM_EMPTY | 0x80)) {
    list->flags |= static_cast<uint8_t>(cached->flags & (SPAN_TERM_EMPTY | 0x80));
    if (result != &small.head) FwLookupFree(gsv, result);
    return 0;
  }
  const uint32_t qualifier = term->op == TPOP_TYPO ? 0 : term->qualifier;
  const int open = FwListOpen(gsv, handle, list, result, qualifier, 0);
  // Freed before the return code is examined, so that each of the exits below is covered.
  if (result != &small.head) FwLookupFree(gsv, result);
  if (open == FW_E_WITHHELD) {
    list->flags |= FW_LIST_WITHHELD;
    return 0;
  }
  if (open != 0) return -2;
  // The flag goes on each list of the chain, not just on its head.
  for (FwList* c = list; c != nullptr; c = c->next) c->flags |= FW_LIST_ARRAY;
  return 0;
}

ZYN_API int FwSpanStore(Gsv*, FwHandle*, SpanWL*, const FwLookupCursor*, FwList*) {
  return 0;
}

}  // extern "C"
