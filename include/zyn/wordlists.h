/* Word lists: word-index databases that unite the dictionaries of several partitions, their
 * merge build, and the span word list with its term cache.
 *
 * FwWordListBuild merges the word indexes of its sources into one destination: a merged word
 * index (each word's list is the merge of the sources' lists, documents renumbered by each
 * source's document base) or, when the destination's schema has PARTNUM, a span word list whose
 * words hold a word-list directory: (span index << 24 | the word's number in that source) for
 * each source that has it. Stem and soundex columns are merged, frequencies summed, the
 * per-document word counts appended and the zone dictionary merged.
 *
 * A span word list is a collection's assist word list, "assists/%08ld.wld" (the newest revision),
 * over at most 255 partitions. FwSpanOpen opens it; a word-index handle whose span is set asks
 * the span first (FwSpanResolve): a term is looked up once in the span word list, and the word
 * numbers it has in each partition are kept in a term cache (SpanTerm) and reused for every
 * partition, which then need no lookup of their own.
 *
 * Threads: no lock of its own; a span and its cache are used under the calling task. */
#ifndef ZYN_WORDLISTS_H
#define ZYN_WORDLISTS_H

#include <zyn/base.h>
#include <zyn/fw.h>
#include <zyn/index.h>
#include <zyn/kdb.h>

ZYN_BEGIN_DECLS

/* ---- The merge build. ---- */

typedef struct FwWldBuildReq {
  FwHandle* handle;      /* the destination's handle, or null */
  KdbHandle* database;   /* the destination (a handle is opened over it without one) */
  int32_t part_number;   /* of the handle opened for the destination */
  const void* sources;   /* the source list: IO_flist_init arguments (count texts) */
  uint16_t source_count; /* of the argument texts, at least 1 */
  uint16_t same_schema;  /* open the sources with the destination's schema */
  const char* extension; /* the sources' default extension ("did") */
  const char* temp_dir;  /* where the mapping file is made (null: the temporary folder) */
  uint16_t verbose;      /* status messages */
  uint16_t unused;
  uint16_t truncate;       /* empty the destination first */
  uint16_t delete_sources; /* after success */
  uint32_t list_limit;     /* of the handle opened for the destination */
  uint32_t zone_limit;
  uint32_t stamp_ddd; /* the destination's kind-1 index stamp */
  uint32_t stamp_did; /* and kind-2 */
} FwWldBuildReq;

#define FW_SPAN_MAX 255     /* partitions of a span at most */
#define FW_SPAN_ENCODING 24 /* the encoding byte of a word-list directory */

/* Builds the destination: 0 or a negative status. The destination is committed in every case
 * (its stamps only after success); a failed build leaves it for the caller to delete. */
ZYN_API int FwWordListBuild(Gsv* gsv, const FwWldBuildReq* request);

/* ---- The span word list and its term cache. ---- */

#define SPAN_TERM_WITHHELD 1   /* the lookup matched more words than allowed */
#define SPAN_TERM_TOO_LARGE 32 /* more than 1000 words: the partitions look it up themselves */
#define SPAN_TERM_EMPTY 64     /* nothing found */

#define SPAN_BUCKETS 16384

typedef struct SpanTerm {
  struct SpanTerm* next;
  char* text;
  uint32_t stamp; /* clock of the last use */
  uint16_t op;    /* the operator's low byte, plus the Case modifier */
  uint8_t kind;
  uint8_t flags; /* SPAN_TERM_* */
  uint8_t encoding;
  uint32_t* data;  /* groups by descending span index: (index << 24 | n) and n word numbers;
                      ended by a 0 */
  uint32_t size;   /* words of data */
  uint32_t cursor; /* the group cursor (a word offset into data) */
  uint32_t cost;
} SpanTerm;

typedef struct SpanWL {
  uint32_t stamp; /* the word list's kind-1 index stamp */
  uint16_t refs;
  uint16_t count;   /* partitions of the span */
  int32_t* numbers; /* their numbers, from PARTNUM */
  char* directory;  /* the assists folder */
  char* path;       /* the open word list */
  int32_t words;
  int32_t revision; /* the word list's revision number */
  KdbHandle* database;
  FwHandle* handle;
  HEAP* heap;         /* "SpanWL" */
  uint32_t clock;     /* starts at 50 */
  uint32_t threshold; /* of eviction */
  uint32_t sweep;     /* bucket of the sweep in progress; SPAN_BUCKETS: none */
  uint32_t used;      /* bytes the cached terms cost */
  uint32_t limit;     /* starts at 100000 */
  uint32_t cached;
  SpanTerm* buckets[SPAN_BUCKETS];
} SpanWL;

/* The newest span word list of the collection folder directory (its "assists" folder) with one
 * reference; null on failure (reported). The handle takes the collection's index object. */
ZYN_API SpanWL* FwSpanOpen(Gsv* gsv, FwIndexObj* owner, const char* directory);
ZYN_API int FwSpanClose(Gsv* gsv, SpanWL* span);
ZYN_API int FwSpanAddRef(Gsv* gsv, SpanWL* span);
/* Drops a reference; the release that brings the count to 0 closes the span. */
ZYN_API int FwSpanRelease(Gsv* gsv, SpanWL* span);
/* 0 when the folder has no word list or the span is its newest revision; -2 when the span is
 * missing or older. */
ZYN_API int FwSpanIsCurrent(Gsv* gsv, SpanWL* span, const char* directory);
/* The span of the partition's collection (its index object's) and the partition's place in it
 * (1 to 255, by the number of its file name); -2 when there is none. */
ZYN_API int FwSpanPartFind(Gsv* gsv, PartDbs* part, SpanWL** span, uint8_t* index);
/* Resolves a term for the partition of span index through the span before the partition's own
 * lookup: fills list (flags 0x20 with its entry; a chain for several words; 0x50 for none here;
 * 0x11 withheld), or leaves it alone for a term the partition must look up itself. -2 for a
 * missing or resolved list. */
ZYN_API int FwSpanResolve(Gsv* gsv, FwHandle* handle, SpanWL* span, uint8_t index,
                          const FwLookupCursor* term, FwList* list);
/* The store hook after a list is loaded: keeps nothing. */
ZYN_API int FwSpanStore(Gsv* gsv, FwHandle* handle, SpanWL* span, const FwLookupCursor* term,
                        FwList* list);
/* The partition's word numbers of a term: 0 with *out the result (small when it fits its
 * capacity, else a new one on the session heap, FwLookupFree; null when the partition has none);
 * -2 with *cached a flagged term (its flags tell why) or null after a failure. */
ZYN_API int FwSpanTermGet(Gsv* gsv, SpanWL* span, uint8_t index, const FwLookupCursor* term,
                          FwLookupResult* small, int32_t capacity, FwLookupResult** out,
                          SpanTerm** cached);

ZYN_END_DECLS

#endif
