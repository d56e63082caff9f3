// Stand-ins for packages that are not built yet.
//
// A caller of a package that does not exist yet calls the stand-in under the missing package's
// own name and signature, so the caller needs no change when the package lands: the package's
// real definition replaces the one in seams.cc, its header takes the declaration over, and the
// callers include that header instead of this one. The stand-ins are grouped under the package
// that will replace them; each does the least its callers need. A stand-in is called only from
// the layers at or above the package it stands for (ARCHITECTURE.md); the lower ones reach that
// package through a hook. None of these is exported.
//
// Today the callers are the public API's core set-up and sessions (api/), and the document
// pipeline's builder and lexer stages (docpipe/): what they do with a stand-in's result is what
// they will do with the real package's.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include <zyn/base.h>

struct Tstr;
struct LexStd;
struct ZynCore;
struct ZynSession;
struct ZynCollection;
struct ZynKB;
struct ZynQHistory;

// ---- docpipe (summaries): the summarizer stage. ----

// The "Summarizer" stage with its settings record (or null); the stand-in has none to make:
// -2 with *stream null after DOCPIPE_E_NO_STAGE naming it.
int16_t TstrSumNew(Gsv* gsv, struct Tstr** stream, const void* settings);

// ---- query ----

// The lexer object of free-text queries for the rule stage; the stand-in gives the standard
// lexer object over the built-in lexer. 0, or -2 when no memory.
int LexFtqNew(Gsv* gsv, struct LexStd** out);
// Opens the topic directory of the process for the core (create: make what is missing).
// 0 or -2. Stand-in: -2 (its caller reports API_E_UNBUILT: the stand-in has no state).
int TopicDirOpen(ZynCore* core, const char* directory, int create);
// Closes it. Stand-in: 0.
int TopicDirClose(ZynCore* core);
// The core's built-in query parsers. Stand-ins: 0, none made or freed.
int zynQParsersInit(ZynCore* core);
int zynQParsersFree(ZynCore* core);

// The records of the query-history workers, in the order of their fields.
struct ZynQHistoryNewArg {
  uint16_t size;  // sizeof
  uint16_t version;
  uintptr_t value;    // kept for the application
  uint16_t capacity;  // 0: 256
  uint16_t base;      // the base number
  uint16_t count;     // entries given
  const void* const* entries;
};
struct ZynQHistorySetInfoArg {
  uint16_t size;  // sizeof
  uint16_t version;
  uint16_t capacity;  // 0: 256; 0xFFFF: unchanged; above 8192: -27
  uintptr_t value;
  uint16_t base;
  uint16_t count;
  const void* const* entries;
};
// A new history of the session (none for capacity 0 without entries: 0 and *out null). 0 or a
// status. Stand-in: 0, no history.
int zynQHistoryNew(Gsv* gsv, ZynSession* session, ZynQHistory** out,
                   const ZynQHistoryNewArg* record);
// Changes a history's capacity, kept value and base number. 0 or a status. Stand-in: 0.
int zynQHistorySetInfo(Gsv* gsv, ZynQHistory* history, const ZynQHistorySetInfoArg* record);
// Parses query text (or items) with a parser (a built-in number or a parser handle) into a
// query tree. 0 or a status. Stand-in: -2 and *tree null (its caller reports API_E_UNBUILT).
int16_t ZynQueryParse(ZynSession* session, intptr_t parser, const char* text, uint16_t item_count,
                      const void* items, void** tree, uint16_t kb_count, ZynKB* const* kbs,
                      ZynQHistory* history, const void* callbacks, void* context);

// ---- retrieval ----

// Builds a security filter field under name (null: "$SECURITY") for user (0xFFFFFFFF: none)
// and the query tree (null: none). 0 or -2. Stand-in: 0.
int DfldSecNew(Gsv* gsv, const char* name, uint32_t user, void* query);
// One use of the named field less. 0 or -2. Stand-in: 0.
int DfldRelease(Gsv* gsv, const char* name);

// ---- collection ----

// The fields of the collection open record that the session start fills.
struct ZynCollectionOpenArg {
  uint16_t size;  // sizeof
  uint16_t version;
  const char* path;
  uint32_t open_existing;  // 11: open an existing collection
};
// Opens a collection for a session. 0 or a status. Stand-in: reports API_E_UNBUILT, -2.
int zynCollectionOpen(Gsv* gsv, ZynSession* session, ZynCollection** out,
                      const ZynCollectionOpenArg* record);
// Refreshes the partition lists of the core's open collections (force: now). The seconds until
// the next refresh is due. Stand-in: 30.
int zynMultPartsRefresh(ZynCore* core, int force);
// Sets a collection's service level, starting or stopping its index task. Stand-in: 0.
int zynIdxServiceSet(ZynCollection* collection, int level);
// Appends an entry to the log of the current collection. Stand-in: 0.
int zynLogLine(Gsv* gsv, int number, const char* source, const char* text);

// ---- knowledge ----

// The fields of the knowledge-base open record that the session start fills.
struct ZynKBOpenArg {
  uint16_t size;  // sizeof
  uint16_t version;
  const char* path;
};
// Opens a knowledge base for a session. 0 or a status. Stand-in: reports API_E_UNBUILT, -2.
int KbObjOpen(Gsv* gsv, ZynSession* session, ZynKB** out, const ZynKBOpenArg* record);
// The core's qualified-name work buffer. Stand-ins: 0 and nothing (no buffer).
int KbExpandBufAlloc(Gsv* gsv, ZynCore* core);
void KbExpandBufFree(Gsv* gsv, ZynCore* core);

// ---- api (the service) ----

// Starts and stops the core's service (quick: without waiting). Stand-ins: 0.
int zynServiceStart(ZynCore* core);
int zynServiceStop(ZynCore* core, int quick);
// ---- query/topics (outline files) ----

struct TopicSetDriver;
// Receives one line of an outline (without its line end); 0 or a failure.
typedef int (*OtlLineSinkFn)(Gsv* gsv, uintptr_t argument, const char* line);
// Writes a topic set (null: the default set), or the tree of root (0: the whole set), as an
// outline: to sink with argument, or without a sink to the file named by argument (a text).
// options bit 0: the stamp and id lines; bit 1: named topics with parents once at top level.
// The stand-in writes nothing: it reports TPC_E_NO_OUTLINE and fails.
int OtlWrite(Gsv* gsv, struct TopicSetDriver* set, uint32_t root, OtlLineSinkFn sink,
             uintptr_t argument, int options);

#endif
