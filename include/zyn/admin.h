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

/* ZynAdminOptimize: run a collection's maintenance now under a temporary policy. */
typedef struct ZynAdminOptimizeArg {
  uint16_t size; /* sizeof(ZynAdminOptimizeArg) exactly */
  uint16_t version;
  ZynCollection* collection; /* required */
  uint16_t options; /* ZYN_OPTIMIZE_* bits; 0 is replaced by ZYN_OPTIMIZE_DEFRAG in the record */
} ZynAdminOptimizeArg;
#define ZYN_OPTIMIZE_MERGE 1      /* merge every part into as few as possible */
#define ZYN_OPTIMIZE_SQUEEZE 2    /* rewrite parts without their deleted documents */
#define ZYN_OPTIMIZE_DEFRAG 4     /* defragment the parts' databases */
#define ZYN_OPTIMIZE_SPANNING 8   /* build the spanning word data */
#define ZYN_OPTIMIZE_REAP 16      /* afterwards remove every obsolete file at once */
#define ZYN_OPTIMIZE_READ_ONLY 32 /* afterwards make the collection read-only on disk */
#define ZYN_OPTIMIZE_NGRAMS 64    /* build the n-gram data (word index of level 2 or more) */

ZYN_API int16_t ZynAdminOptimize(ZynSession* session, ZynAdminOptimizeArg* record);

/* ZynAdminPurge: remove every document of a collection, now or queued for the index service. */
typedef struct ZynAdminPurgeArg {
  uint16_t size; /* sizeof(ZynAdminPurgeArg) exactly */
  uint16_t version;
  ZynCollection* collection; /* required */
  uint32_t wait_ms;          /* the wait before the removal; 0: twenty times the work interval */
  uint32_t queue;            /* 11: queue the purge as a log command; any other value purges now */
} ZynAdminPurgeArg;

ZYN_API int16_t ZynAdminPurge(ZynSession* session, const ZynAdminPurgeArg* record);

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

/* The workers of ZynAdminOptimize and ZynAdminPurge (collection/maint.cc); record: a checked
 * copy. The optimize writes the options it ran with into options. */
ZYN_API int zynAdminOptimize(Gsv* gsv, ZynSession* session, ZynAdminOptimizeArg* record,
                             uint16_t* options);
ZYN_API int zynAdminPurge(Gsv* gsv, ZynSession* session, const ZynAdminPurgeArg* record);
/* The purge itself: DOWN mark, wait, every data directory emptied, a new empty log. 0, -14 (the
 * collection never works), -38 (a directory could not be emptied) or -2. */
ZYN_API int zynPurgeRun(ZynCollection* collection, const ZynAdminPurgeArg* record);
/* The work pass's PURGE: reads the waiting time from the argument file, purges and sets the
 * purge date. 0 or -2 (after a message naming the file when it cannot be read). */
ZYN_API int zynPrgArgsRead(ZynCore* core, ZynCollection* collection, const char* file);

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
