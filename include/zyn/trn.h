/* The transaction log of a collection, its records, the planner and the work pass.
 *
 * Every change to a collection passes through its log: a submitter writes one work file
 * ("work/tXXXXXXX.wrk") per submission and wakes the collection's index task; a work pass, under
 * the collection write lock, reads "trans/data.trn" and the work files into a parsed log
 * (TrnList), plans at most one transaction (TrnTrans), writes the complete next log into
 * "trans/temp.trn" and makes it current by rename. The work itself runs without the write lock,
 * holding only the transaction's lock file ("trans/NNNNNNNN.lck"); the commit takes the write lock
 * again, removes the transaction from the log and makes the new descriptor revision and the new
 * log current together.
 *
 * Records are allocated zeroed from the session-global heap and own every string and array they
 * point to (trnRecFree, trnRecSubmitFree, trnListFree).
 *
 * Threads: everything runs inside a work pass or a submission, under the API semaphore of its
 * caller; the log files are written only under the collection write lock, work files by any
 * process at any time (each under a fresh, exclusively created name). */
#ifndef ZYN_TRN_H
#define ZYN_TRN_H

#include <zyn/base.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

struct DocPrepWork;

/* ---- Command codes (TrnCommand). 13 to 19 name no command and read as "UNKNOWN". ---- */

enum TrnCommand {
  TRN_CMD_UNKNOWN = 0,
  TRN_CMD_ADD = 1,
  TRN_CMD_BULKADD = 2,
  TRN_CMD_UPDATE = 3,
  TRN_CMD_BULKUPDATE = 4,
  TRN_CMD_DEL = 5,
  TRN_CMD_DELBYID = 6,
  TRN_CMD_BULKDELETE = 7,
  TRN_CMD_ABOUT = 8,
  TRN_CMD_PURGE = 9,
  TRN_CMD_BACKUP = 10,
  TRN_CMD_WORDS = 11,
  TRN_CMD_NGRAMS = 12,
  TRN_CMD_OPT = 20,
  TRN_CMD_CLEAN = 21,
  TRN_CMD_LOGCLEAN = 22,
  TRN_CMD_MRG = 23,
  TRN_CMD_SQUEEZE = 24,
  TRN_CMD_DEFRAG = 25
};
#define TRN_CMD_COUNT 32 /* size of the per-command count arrays */

/* Service levels: the kinds of work the planner may start (the collection's service level). */
#define TRN_SERVE_ADD 0x002      /* ADD, BULKADD, UPDATE, BULKUPDATE; ABOUT */
#define TRN_SERVE_OPTIMIZE 0x004 /* SQUEEZE, MRG, DEFRAG and due WORDS, NGRAMS */
#define TRN_SERVE_ASSIST 0x008   /* requested WORDS and NGRAMS */
#define TRN_SERVE_HOUSE 0x010    /* CLEAN and LOGCLEAN */
#define TRN_SERVE_DELETE 0x020   /* DEL, DELBYID, BULKDELETE; ABOUT */
#define TRN_SERVE_BACKUP 0x100   /* BACKUP */
#define TRN_SERVE_GOON 0x200     /* go on when loading the descriptor reports a condition */
#define TRN_SERVE_PURGE 0x400    /* PURGE (also goes on like 0x200) */

/* ---- Records. ---- */

/* One pending submission (an entry of the queue). */
typedef struct TrnSubmit {
  struct TrnSubmit* next;
  int32_t command;
  char* key;     /* document key, file name or date text */
  char* root;    /* root of the work file it came from, or null */
  uint32_t date; /* file date of that work file; 0 for none */
  int32_t bulk_start;
  int32_t bulk_count;
  uint8_t bulk_delete; /* delete the bulk file when done */
  uint8_t taken;       /* put into the transaction being planned: not written into the next log */
  uint16_t retry;      /* how often the entry has been put back */
  uint8_t skipped;     /* parser: the line was rejected */
  uint8_t eos;         /* parser: the end-of-submission line */
} TrnSubmit;

/* One transaction. The bulk arrays start at the inline first_bulk_* slots (capacity 1) and grow
 * in steps of 1024; bulk_total is the sum of the entries' bulk counts. */
typedef struct TrnTrans {
  ZynCollection* collection; /* set when planning succeeded */
  struct TrnTrans* next;
  int32_t command;
  uint32_t number;       /* unique within the collection */
  uint32_t start;        /* planning time (collection date) */
  uint32_t expected_end; /* start plus est_work_length */
  int32_t part;          /* the part it builds; -1 for none */
  int32_t count;         /* entries */
  int32_t key_capacity;
  int32_t retry_capacity;
  char** keys;
  uint32_t merge_figure; /* MRG: documents of the merged parts; adds: documents prepared */
  int32_t first_bulk_start;
  int32_t first_bulk_count;
  uint8_t first_bulk_flag;
  uint8_t failed;           /* the work failed (set by the work pass) */
  uint8_t new_revision;     /* the commit produced a new descriptor revision */
  uint16_t* retries;        /* each entry's retry count */
  int16_t retry;            /* transaction retry count (WORDS, NGRAMS, CLEAN) */
  struct DocPrepWork* work; /* the document work list of the pass, or null */
  int32_t* bulk_starts;
  int32_t* bulk_counts;
  uint8_t* bulk_flags;
  int32_t bulk_capacity;
  int32_t bulk_total;
} TrnTrans;

/* A parsed log. */
typedef struct TrnList {
  Gsv* gsv;         /* the session-global state whose heap holds the records */
  TrnSubmit* head;  /* first pending submission */
  TrnTrans* trans;  /* open transactions, the most recently linked first */
  uint32_t highest; /* highest transaction number */
  uint32_t changed; /* a record was linked or unlinked since the parse ended */
  uint32_t now;     /* time of this planning */
  uint32_t last_clean;
  uint32_t last_optimize;
  uint32_t last_logcheck;
  int32_t pending; /* submissions linked since the parse began */
  uint32_t last_maintenance;
  TrnSubmit* tail;
  int32_t pending_by[TRN_CMD_COUNT]; /* queued submissions by command */
  int32_t open_by[TRN_CMD_COUNT];    /* open transactions by command */
  /* Where a failed parse of the log stopped (0 after a parse that read the log to its end): the
   * line it stopped at (1 the first line of the file), the START line of the transaction open
   * there (0 outside one), and whether the stop line was reported (-26495). Lines from the open
   * START (or else the stop line) on are what a salvage of the log loses. */
  int32_t stop_line;
  int32_t open_line;
  int32_t stop_reported;
} TrnList;

/* ---- Commands (trn_rec.cc). ---- */

/* The keyword of a command code ("UNKNOWN" for 0 and 13 to 19), or null outside 0 to 25. */
ZYN_API const char* trnCommandKeyword(int command);
/* The code of a keyword (exact match, table order: "UNKNOWN" gives 0), or -1. */
ZYN_API int trnCommandLookup(const char* keyword);
/* The report kind of a command (0 to 9), or -1 when it has none. */
ZYN_API int trnCommandKind(int command);

/* ---- Records (trn_rec.cc). ---- */

/* A new empty list, or null after -26496. */
ZYN_API TrnList* trnListNew(Gsv* gsv);
/* A fresh zeroed submission record, or null after -26496. */
ZYN_API TrnSubmit* trnRecSubmitNew(Gsv* gsv);
/* A fresh zeroed transaction record (part -1, bulk arrays at the inline slots), or null after
 * -26496. */
ZYN_API TrnTrans* trnRecTransNew(Gsv* gsv);
/* Appends an entry (a heap copy of key, its retry count and, for the bulk commands, its bulk
 * numbers) to a transaction, growing its arrays by 1024. 0, or -2 after -26496. */
ZYN_API int trnRecEntryAdd(Gsv* gsv, TrnTrans* trans, const char* key, uint16_t retry,
                           int32_t bulk_start, int32_t bulk_count, uint8_t bulk_flag);
/* Links *record into the queue (at the tail: then *record becomes a fresh zeroed record; at the
 * head: *record is left as it was), raising the pending counts and setting changed. 0, or -2
 * after -26496 (no fresh record; the given one is linked). */
ZYN_API int trnListAddSubmit(TrnList* list, TrnSubmit** record, int at_tail);
/* Links a transaction at the head of the list and raises its open count. 0. */
ZYN_API int trnListAddTrans(TrnList* list, TrnTrans* record);
/* Unlinks the transaction whose number is number (lowering its open count, setting changed);
 * the record, or null when the list has none. */
ZYN_API TrnTrans* trnListUnlinkTrans(TrnList* list, uint32_t number);
/* Frees a transaction with everything it owns (not its document work list); null is ignored. */
ZYN_API void trnRecFree(Gsv* gsv, TrnTrans* trans);
ZYN_API void trnRecSubmitFree(Gsv* gsv, TrnSubmit* record);
/* Frees a list, its queue and its transactions; null is ignored. */
ZYN_API void trnListFree(TrnList* list);

/* ---- Work files and the log writer (trn_write.cc). ---- */

/* Queues one submission: its work file, then the index task woken. 0, or -2. */
ZYN_API int zynWorkQueue(ZynCore* core, ZynCollection* collection, int command,
                         const char* const* keys, uint16_t count, int32_t bulk_start,
                         int32_t bulk_count, int delete_request);
/* Writes one work file. 0, or -2. */
ZYN_API int trnLogWorkWrite(ZynCollection* collection, int command, const char* const* keys,
                            int count, int32_t bulk_start, int32_t bulk_count, int delete_flag);
/* Writes a work file with one entry keyed by the date text of the collection's pass time. */
ZYN_API int trnLogDateWrite(ZynCollection* collection, int command);
/* Creates the initial log when "data.trn" does not exist. 0, or -2. */
ZYN_API int trnLogCreate(ZynCollection* collection);
/* Writes a whole log into an open file. 0, or -2. */
ZYN_API int trnWriteLog(Gsv* gsv, TrnList* list, uint32_t file);
/* Writes one transaction (START, body, END) into an open file, or as error (-1) or debug (-2)
 * messages -26487. 0, or -2. */
ZYN_API int trnWriteStart(Gsv* gsv, const TrnTrans* trans, int32_t destination);
/* Reports a transaction or one of its entries given up. 0. */
ZYN_API int trnReportTransDropped(Gsv* gsv, const TrnTrans* trans);
ZYN_API int trnReportEntryDropped(Gsv* gsv, const TrnTrans* trans, const char* key);
/* Traces a transaction as debug messages when class 7 is enabled. 0. */
ZYN_API int zynWorkTransWrite(Gsv* gsv, const TrnTrans* trans, int starting);

/* ---- The log parser and the commit renames (trn_parse.cc). ---- */

/* The next line of an open file into buffer (size bytes), without its line feed. 0, or -2 at end
 * of file or for a line too long. */
ZYN_API int trnLogReadLine(Gsv* gsv, char* buffer, int size, uint32_t file);
/* Opens "data.trn" with mode (creating it empty when missing) into *file. 0, or -2. */
ZYN_API int trnLogOpen(ZynCollection* collection, int mode, uint32_t* file);
ZYN_API int trnLogClose(Gsv* gsv, uint32_t file);
/* Fills list from an open log and, with read_work, from the work files. 0, or -2. */
ZYN_API int trnLogParse(ZynCollection* collection, uint32_t file, TrnList* list, int read_work);
/* Parses an open log into list (without work files); *found is 1 when a transaction numbered
 * as trans is open in it. 0, or -2. */
ZYN_API int trnLogFindTrans(ZynCollection* collection, const TrnTrans* trans, TrnList* list,
                            int* found, uint32_t file);
/* Make "temp.trn" the log; the second also consumes the list's work files; the third makes
 * temp.pdd the next descriptor revision too. 0, or -2. */
ZYN_API int trnLogSwap(ZynCollection* collection);
ZYN_API int trnLogSwapConsume(ZynCollection* collection, TrnList* list);
ZYN_API int trnLogSwapWithPdd(ZynCollection* collection);
/* Finishes an interrupted commit ("temp.trn" without "data.trn"). 0, or -2. */
ZYN_API int trnLogCommit(Gsv* gsv, ZynCollection* collection);
/* Parses "temp.trn" and deletes the work files it consumed. 0, or -2. */
ZYN_API int trnLogReplay(Gsv* gsv, ZynCollection* collection);
/* The collection's marked part numbers (parts named in the log). Marking also raises the
 * collection's highest part number. 0, or -2 after -26496. */
ZYN_API int trnPartMark(ZynCollection* collection, uint32_t number);
ZYN_API int trnPartMarked(ZynCollection* collection, uint32_t number);
ZYN_API void trnPartMarksClear(ZynCollection* collection);

/* ---- The planner and the transaction locks (trn_plan.cc, trn_lock.cc). ---- */

/* Plans the next transaction: opens "data.trn", runs trnWorkPlan, closes it. *out is the
 * transaction (its collection set) or null; *more_work is set when work was held back behind an
 * open transaction. 0, or -2. */
ZYN_API int trnLogPlan(ZynCore* core, ZynCollection* collection, TrnTrans** out, TrnList* list,
                       uint32_t service_level, int* more_work);
ZYN_API int trnWorkPlan(ZynCore* core, ZynCollection* collection, TrnTrans** out, uint32_t file,
                        TrnList* list, uint32_t service_level, int* more_work);
/* The lock file of a running transaction: set (create, lock), release (release, delete). 0 or
 * -2. Test: 0 when some process holds it, -2 when nobody does (a stale file is deleted). */
ZYN_API int trnLockSet(ZynCore* core, ZynCollection* collection, uint32_t number);
ZYN_API int trnLockRelease(ZynCore* core, ZynCollection* collection, uint32_t number);
ZYN_API int trnLockTest(ZynCore* core, ZynCollection* collection, uint32_t number);
/* Unlinks the transaction numbered as trans from list and writes the whole log into file. */
ZYN_API int trnLogDropTrans(Gsv* gsv, TrnList* list, const TrnTrans* trans, uint32_t file);

/* ---- The work pass (work.cc). ---- */

/* Pass results. */
#define ZYN_WORK_NONE 0
#define ZYN_WORK_DONE 1
#define ZYN_WORK_MORE 2
#define ZYN_WORK_FAILED (-2)

/* One pass: plans, does and commits at most one transaction. 0, 1, 2 or -2. */
ZYN_API int16_t zynMultWorkPass(ZynCollection* collection);
/* Phase results of StartWork and CommitWork: 0 done, 1 DOWN, 2 recovery needed, 3 damaged, 4 no
 * memory, 5 failed. DoWork: 0, 5 failed, 6 failed because the task was asked to stop. */
ZYN_API int zynWorkStart(ZynCore* core, ZynCollection* collection, TrnTrans** out, int* more_work);
ZYN_API int zynWorkDo(ZynCore* core, ZynCollection* collection, TrnTrans* trans);
ZYN_API int zynWorkCommit(ZynCore* core, ZynCollection* collection, TrnTrans* trans);
/* The end-of-transaction reports to the collection's status callback. 0. */
ZYN_API int zynWorkReport(Gsv* gsv, ZynCollection* collection, TrnTrans* trans, int new_revision);
/* Progress callback of a transaction's document work list: event 1024 reports. 0. */
ZYN_API int zynWorkProgress(struct DocPrepWork* list, uintptr_t percent, uint32_t index);

ZYN_END_DECLS

#endif
