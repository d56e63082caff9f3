// The query package's interface to the rest of the library (not exported): the query-parser
// object (API type 25) and its workers, the workers of query parse and the query history object
// (API type 29) with its workers.
//
// Everything here runs under the API semaphore (or the one thread of a session without
// threads): the parser lists of sessions and the core, the core's slots and the histories have
// no lock of their own.
#ifndef ZYN_QUERY_QPARSE_QPARSE_LIB_H
#define ZYN_QUERY_QPARSE_QPARSE_LIB_H

#include <zyn/frame.h>
#include <zyn/heap.h>
#include <zyn/qparse.h>
#include <zyn/qparser.h>
#include <zyn/query.h>

#include "api/frame/frame_lib.h"

// ---- Query parsers ----

inline constexpr int kQParserSettingsSpace = 160;
static_assert(sizeof(QParserSettings) <= kQParserSettingsSpace && alignof(QParserSettings) <= 8,
              "a parser object keeps its settings in its settings space");

// The marker of a core slot whose parser could not be made (counts as absent).
inline void* const kQParserSlotFailed = reinterpret_cast<void*>(static_cast<intptr_t>(-100));

// A query-parser object (type 25). Its settings own their default field, zone topic and stop
// list text; the stop-word set is the session's cache and is not owned.
struct ZynQParser {
  ZynObject object;  // parent: the core
  ZynQParser* next;  // the next parser of the owning session
  ZynCore* core;
  ZynSession* session;  // the owner; null for the core's parsers
  alignas(8) unsigned char settings[kQParserSettingsSpace];
  QParserMethods* methods;  // the driver instance, or null
  char* name;
  char* description;
};

// Makes a parser object from a descriptor record: derived from the record's base (its settings
// copied without what the base owns, its driver instance cloned), the record's operators and
// switches applied. A parser of a session is linked at the head of the session's list; with a
// null session the parser belongs to the core (the built-in ones). 0; -11 for a base that names
// no parser; -22 without memory; -2 after a report. *out null on failure.
int zynQParserCreate(Gsv* gsv, ZynSession* session, ZynQParser** out,
                     const ZynQParserNewArg* record);
// Releases a parser object and what it owns (not unlinked from any list).
void zynQParserDestroy(Gsv* gsv, ZynQParser* parser);
// Unlinks a parser from its session's list (if it has one) and destroys it: the failure path of
// the builders that attach their method records after zynQParserCreate.
void zynQParserDiscard(Gsv* gsv, ZynQParser* parser);
// The parser a session names (0: the session's default, else the core's "Simple"), or null.
ZynQParser* zynQParserOfSession(ZynSession* session, intptr_t parser);
// Frees a session's parser (unlinking it; a session default falls back to the core's): 0, -12
// when the session does not list it, -14 for a parser of the core.
int zynQParserFree(Gsv* gsv, ZynQParser* parser);

// ---- Query parse ----

// The session whose callbacks (zynQueryCallbacksSet) a parse runs with: the argument of its
// example or free-text hook when that hook is the one zynQueryCallbacksSet installs; else null.
ZynSession* zynQueryHookSession(const PqParser* state);
// Releases the history closure that zynQueryCallbacksSet made for a history (nothing else).
void zynQueryCallbacksRelease(Gsv* gsv, ZynQueryCallbacks* callbacks);

// The tokens a parser's lexer finds in text (internal set), into a new analysis block of the
// session (its text still internal). 0; -2 for a parser that does not exist or no memory; -40
// when the text does not lex.
int zynQueryAnalyzeRun(Gsv* gsv, ZynSession* session, const char* text, intptr_t parser,
                       ZynQueryAnalysis** out);
// Frees an analysis block and what it holds (its text with CSetStrFree when exported).
void zynQueryAnalysisFree(Gsv* gsv, ZynQueryAnalysis* analysis);

// ---- The query history ----

struct ZynQHistory {
  ZynObject object;   // parent: the session
  ZynQHistory* next;  // the next history of the session
  ZynSession* session;
  uintptr_t value;  // kept for the application
  HEAP* heap;       // "QHistory": the object and every entry
  uint16_t capacity;
  uint16_t base;        // the number before the oldest entry kept (modulo 65536)
  ZynObjArray entries;  // ZynQHistoryEntry*, oldest first
};

int zynQHistoryNew(Gsv* gsv, ZynSession* session, ZynQHistory** out,
                   const ZynQHistoryNewArg* record);
int zynQHistorySetInfo(Gsv* gsv, ZynQHistory* history, const ZynQHistorySetInfoArg* record);
// Unlinks the history from its session and destroys it: 0, -12 when the session does not list
// it.
int zynQHistoryFree(Gsv* gsv, ZynQHistory* history);
void zynQHistoryEntryFree(Gsv* gsv, HEAP* heap, ZynQHistoryEntry* entry);
// Copies of entries with their texts imported through the session's map (session heap).
int zynQHistoryEntriesImport(Gsv* gsv, ZynSession* session, uint16_t count,
                             const ZynQHistoryEntry* const* entries, ZynQHistoryEntry*** out);
void zynQHistoryEntriesFree(Gsv* gsv, HEAP* heap, uint16_t count, ZynQHistoryEntry** entries);
// Copies of the entries for the application (texts exported to the session's map, session heap;
// zynQHistoryEntriesFree with a null heap frees them): 0 or -2.
int zynQHistoryInfoEntries(Gsv* gsv, ZynQHistory* history, ZynQHistoryEntry*** out,
                           uint16_t* count);
// The entry numbered number (modulo 65536) and its position, or null with *code the message of
// the failure: QRY_E_HIST_RANGE (not given yet) or QRY_E_HIST_GONE (dropped already).
ZynQHistoryEntry* zynQHistoryAt(ZynQHistory* history, uint16_t number, int* position, int* code);
// The number the next query will receive.
uint16_t zynQHistoryNext(ZynQHistory* history);

#endif
