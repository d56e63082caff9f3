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

struct KbExpNode;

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

// The query text of one query-map item expanded through an assist object over the knowledge
// bases (*out a session-heap text, or null). 0 or -2. Stand-in: reports API_E_UNBUILT naming
// itself, -2 (the assist kind of the query map fails until assist objects come).
int KastExpandBuild(Gsv* gsv, ZynSession* session, uint16_t kb_count, ZynKB* const* kbs,
                    const char* text, char** out);

// ---- api (searches) ----

struct DlstObj;
struct ZynSearch;
// Advances a search whose start is pending by one run of its retrieval (RetEngAcalc on the
// search's retrieval object) and clears its start time: 0; 1 when the search has no pending
// start. Stand-in: 1 (no search is ever pending).
int zynSearchAdvance(Gsv* gsv, ZynSearch* search);
// The document list of a search's results, or null without one. Stand-in: null.
DlstObj* zynSearchDocList(ZynSearch* search);

#endif
