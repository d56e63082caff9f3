/* Collection administration: the collection write lock, rebuilds of the assist word list and the
 * n-gram file, progress reports to a collection's status callback, and recovery of a damaged
 * collection.
 *
 * The write lock brackets every change of a collection's transaction log and descriptor: it is
 * taken through the collection's lock callback, and a commit that another writer left half done
 * (its new log written, "data.trn" not yet in place) is finished before the lock is given, never
 * thrown away.
 *
 * Recovery repairs only when the collection's service level has the bit 0x200; otherwise it only
 * checks. It moves a revision, the log or a part to the morgue only when that file is damaged; a
 * move is a rename (or a flushed copy made before the source goes), so nothing is lost when the
 * process dies in between. A resource or passing I/O failure fails recovery and moves nothing.
 *
 * Threads: every call runs under the API semaphore of its caller. */
#ifndef ZYN_ADMIN_H
#define ZYN_ADMIN_H

#include <zyn/base.h>
#include <zyn/collection.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

/* ZynAdminAssist: rebuild a collection's assist word list and n-gram file. */
typedef struct ZynAdminAssistArg {
  uint16_t size; /* sizeof(ZynAdminAssistArg), at least ZYN_ADMIN_ASSIST_MIN */
  uint16_t version;
  ZynCollection* collection; /* required */
  uint32_t queue;            /* 11: queue the work for the index service instead of doing it now */
  uint32_t words;            /* 10: keep the word list (any other value rebuilds it) */
  uint32_t ngrams;           /* 11: rebuild the n-gram file */
} ZynAdminAssistArg;
#define ZYN_ADMIN_ASSIST_MIN offsetof(ZynAdminAssistArg, words)

ZYN_API int16_t ZynAdminAssist(ZynSession* session, const ZynAdminAssistArg* record);

/* ---- Workers (collection/admin.cc, collection/recovery.cc). ---- */

/* Takes the collection's write lock: 0 held, -2 not (after a message). */
ZYN_API int zynCollWriteLock(ZynCore* core, ZynCollection* collection);
/* Settles what a pass left (rolls back a pass that did not commit, finishes one that did) and
 * releases the write lock: 0, or -2 when the release fails. */
ZYN_API int zynCollWriteUnlock(ZynCore* core, ZynCollection* collection);
/* The worker of ZynAdminAssist (record: a checked copy of the newest size). 0 or -2. */
ZYN_API int zynAdminAssist(Gsv* gsv, ZynSession* session, const ZynAdminAssistArg* record);
ZYN_API int zynAssistWordsBuild(ZynCore* core, ZynCollection* collection);
ZYN_API int zynAssistNgramsBuild(ZynCore* core, ZynCollection* collection);
/* A progress report (event 1024; percent 0 to 100, sent as tenths) to the status callback.
 * phase is always 1; spare is not read. -2 when the callback returned -2, else 0. */
ZYN_API int zynAdminStatusReport(ZynCollection* collection, int activity, int phase, int spare,
                                 int percent, const char* message);
/* An event-512 report carrying count names; the callback's result. */
ZYN_API int zynAdminStatusNames(ZynCollection* collection, int count, const char* const* names);

/* Recovery: 0 consistent (after any repair), -2 failed. */
ZYN_API int zynRvyRun(ZynCore* core, ZynCollection* collection);
ZYN_API int zynRvyCollection(ZynCore* core, ZynCollection* collection);
/* Moves source to target (replacing it); a missing source is success. 0 or -2. */
ZYN_API int zynRvyMove(Gsv* gsv, const char* source, const char* target);
/* Checks (update 0) or repairs the value indexes of (update 1) one part: 0 healthy, -3, -4 or -5
 * (an open failure of that group), -2 otherwise damaged. */
ZYN_API int zynRvyPartCheck(ZynCollection* collection, uint32_t number, int update);
/* Makes pdd/temp.pdd the next descriptor revision. 0 or -2. */
ZYN_API int zynRvyPddCommit(ZynCollection* collection);

ZYN_END_DECLS

#endif
