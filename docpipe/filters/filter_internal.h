// The filter object and the pool, shared by the filter kinds of this folder.
#ifndef ZYN_DOCPIPE_FILTERS_FILTER_INTERNAL_H
#define ZYN_DOCPIPE_FILTERS_FILTER_INTERNAL_H

#include <zyn/drvr.h>
#include <zyn/filters.h>
#include <zyn/tstr.h>

struct DrvrRecord;

// A filter: a stream named "Filter" with a queue. Its kind keeps its state in state and frees
// it in its Dest only when reusable is 0 (the filter goes for good), then calls
// TstrFltDefaultDest.
struct TstrFilter {
  Tstr head;
  TstrFilter* next;     // in the session's pool
  uint8_t reusable;     // built whole: goes back into the pool when destroyed
  char* specification;  // the current specification (session heap)
  uint16_t hash;        // of the specification (TstrFltHash)
  char* alias;          // the specification as first given, when it was rewritten
  uint16_t alias_hash;
  char* word_buffer;  // the specification split in place into words
  int word_count;
  char** words;                 // word_count + 1 entries, the last null
  void* state;                  // the filter kind's
  uint8_t flags;                // TSTR_FLT_READS_FILES, TSTR_FLT_DRIVER
  TstrFltDriverRecord* driver;  // driver filters only
  DrvrRecord* connection;       // driver filters only
};

inline TstrFilter* TstrFilterOf(Tstr* s) {
  return reinterpret_cast<TstrFilter*>(s);
}

// True for a stream TstrFltNew made.
bool TstrFltIs(const Tstr* s);

// A filter kind's configuration function (a row of the built-in table).
typedef int (*TstrFltConfigFn)(Tstr* filter);

// True when the filter goes for good when it is destroyed now: it was not built whole, or the
// pool is being emptied. A filter kind frees its own state in its Dest only then.
bool TstrFltForGood(const TstrFilter* filter);

#endif
