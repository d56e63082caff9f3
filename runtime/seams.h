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

struct ZynCore;
struct ZynSession;
struct ZynCollection;
struct ZynKB;
struct ZynQHistory;
struct ZynDocSource;

// ---- query ----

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

// The query-parser objects (the search family, in query/). The stand-ins make plain
// objects: a record of the object's fields, the settings kept as bytes (the settings record,
// QParserSettings of <zyn/query.h>, lies in a layer above this header; the query package checks
// that it fits), and the method record of the base parser's new-instance entry.
struct QParserMethods;
inline constexpr int kQParserSettingsSpace = 160;
// The API's record of a new query parser (the fields the query parsers' builders fill).
struct ZynQParserNewArg {
  uint16_t size;  // sizeof
  uint16_t version;
  intptr_t base;           // the parser to derive from: a built-in number (0: -1) or a handle
  const char* op_defleaf;  // operator names (null or empty: as derived)
  const char* op_defphrs;
  const char* op_defcomb;
  const char* deffield;
  const char* zone;
  uint32_t automatch;  // switches: 11 on, other non-zero off, 0 as derived
  uint32_t autowild;
  uint32_t autohyphen;
  uint32_t autoop;
  uint32_t autophrase;
  uint32_t weight_by_count;
  uint32_t force_case;
  uint32_t force_many;
  uint32_t force_order;
  uint32_t free_text_lexing;
  const char* stop_list;  // a file name or the markers -1 and -2
  uint32_t autoboolop;
  uint32_t autocase;
  uint32_t localetok;
  uint32_t presmods;
  const char* config;       // configuration for the driver
  const char* name;         // null: as derived
  const char* description;  // null: as derived
};
// A query-parser object (type 25) as the stand-ins make it.
struct ZynQParser {
  uint32_t type;
  ZynQParser* next;
  ZynCore* core;
  ZynSession* session;
  alignas(8) unsigned char settings[kQParserSettingsSpace];
  QParserMethods* methods;  // the method record, or null
  char* name;
  char* description;
};
// Makes a parser object from a descriptor record. 0, -11 for a base that names no parser, -2.
// Stand-in: an object on the session heap holding a copy of the base's settings (texts shared,
// the switches not applied), no method record (the builders of the query parsers attach
// theirs), and copies of the name and description (or the base's). It is linked nowhere: its
// owner frees the method record (its destroy entry), the two texts and the object.
int zynQParserCreate(Gsv* gsv, ZynSession* session, ZynQParser** out,
                     const ZynQParserNewArg* record);
// The parser of a built-in number (0: -1) or a handle. Stand-in: every built-in number gives one
// plain default parser ("Simple", all settings zero, no method record) that is never written;
// any other value is taken as a handle.
ZynQParser* zynQParserFind(ZynCore* core, intptr_t parser, int create);

// The query-parse callbacks (temporary record): topic expansion, history references, free
// text and query by example, each a function and its context; the parse sets the last word when
// it noted a condition the caller reports as a warning.
struct ZynQueryCallbacks {
  void* expand;
  void* expand_context;
  void* history;
  void* history_closure;
  void* free_text;
  void* free_text_context;
  void* example;
  void* example_context;
  uintptr_t noted;
};
struct KbExpNode;
// Fills the callbacks of a parse: expansion over the node (null: none), references to the
// history (null: none), free text and query by example under the session. 0 or -2. Stand-in:
// 0, every callback empty.
int zynQueryCallbacksSet(Gsv* gsv, ZynQueryCallbacks* callbacks, KbExpNode* expansion,
                         uint16_t kb_count, ZynKB* const* kbs, ZynQHistory* history,
                         ZynSession* session);

// ---- collection ----

// Appends an entry to the log of the current collection. Stand-in: 0.
int zynLogLine(Gsv* gsv, int number, const char* source, const char* text);

// ---- collection (maintenance: collection maps, style generation) ----

// 1 when path names a collection-map file. Stand-in: 0 (no maps).
int zynCollMapIs(Gsv* gsv, const char* path);
// Generates the style files of a collection from a style file into folder. 0 or -2. Stand-in:
// reports API_E_UNBUILT naming itself, -2.
int zynCcfGenerate(Gsv* gsv, ZynCollection* collection, const char* file, const char* folder);

// ---- collection (maintenance: optimize planners and steps, reaper, log trim, backup, purge) ----

// The merge planner (names: a null-terminated array of part paths, freed with zynUtlNamesFree;
// found 2 when the full mode found the window) and the squeeze or defragmentation planner.
// Stand-ins: 0, nothing found.
int zynOptMergePlan(ZynCollection* collection, char*** names, int* count, uint32_t* figure,
                    int full, int* found);
int zynOptPartsPlan(ZynCollection* collection, char*** names, int* count, int squeeze);
// The work of MRG, SQUEEZE and DEFRAG, BACKUP and PURGE (never started by the planner's
// stand-ins, or started only from a submission). Stand-ins: -2 (without a message: the
// stand-ins have no session-global state to report through).
int zynMrgWork(ZynCore* core, ZynCollection* collection, char** names, int count, int32_t part,
               uint32_t figure);
int zynOptWork(ZynCore* core, ZynCollection* collection, struct TrnTrans* trans, int squeeze);
int zynBkupArgsRead(ZynCore* core, ZynCollection* collection, const char* file,
                    uint32_t transaction);
int zynPrgArgsRead(ZynCore* core, ZynCollection* collection, const char* file);
// The reaper and the log clean-up (the planner starts them). Stand-ins: 0.
int zynReapParts(ZynCollection* collection);
int zynLogTrim(ZynCore* core, ZynCollection* collection);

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
// The expansion node of one parse over knowledge bases (count 0: the session's; negative: none),
// keeping topic identifiers when keep_ids is set; its release. Stand-ins: 0 with no node (no
// topic expands), and nothing.
int KbExpNodeNew(ZynSession* session, KbExpNode** out, int count, ZynKB* const* kbs, int keep_ids);
void KbExpNodeFree(Gsv* gsv, KbExpNode* node);

// ---- api (document sources) ----

// The style directory of a document source. 0 with *dir, or -2. Stand-in: reports
// API_E_UNBUILT, -2.
int zynDocSourceStyleDir(Gsv* gsv, ZynDocSource* source, const char** dir);

// ---- retrieval (the engine task) ----

struct ZynSearch;
// Advances a search whose start is pending by one run of the retrieval and clears its start
// time: 0; 1 when the search has no pending start. Stand-in: 1 (no search is ever pending).
int RetEngAcalc(Gsv* gsv, ZynSearch* search);

// ---- api (searches) ----

struct DlstObj;
struct ZynSearch;
// The document list of a search's results, or null without one. Stand-in: null.
DlstObj* zynSearchDocList(ZynSearch* search);

#endif
