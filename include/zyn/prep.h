/* Preparation of new parts, the add commit and delete work of a collection's work pass.
 *
 * An ADD, UPDATE, BULKADD or BULKUPDATE transaction builds one new part: preparation creates the
 * part's document database from the collection's style, gives each document its number (from 0,
 * consecutive) and writes its key, then the partition build fetches, filters and indexes every
 * document of the transaction's work list. The part becomes visible only when the add commit
 * lists it in the descriptor; for updates the commit first deletes the old versions of the keys.
 * A failed or cancelled preparation deletes every file it made.
 *
 * Delete work runs in two forms over a document work list (DocPrepWork): the immediate form
 * (pass 0), inside the submission of a DEL, hides the documents from every open search of the
 * process at once; the pass form deletes them in the collection's parts for good.
 *
 * Work-list entry flags used here (DocPrepEntry.flags, beside those of <zyn/doclists.h>):
 * ZYN_PREP_INDEXED (set by the partition build), ZYN_PREP_SLOT_DELETED (a bulk slot kept but
 * marked deleted), ZYN_PREP_RESOLVED (the key was resolved to a file), ZYN_PREP_NOT_ADDED (the
 * file was not found or the record was rejected; the entry's value is -1), ZYN_PREP_LATER_SAME
 * (a later entry has the same key), ZYN_PREP_FROM_BULK (read from a bulk file).
 *
 * Results: 0, or -2 after the failure was reported. Everything runs inside a work pass or a
 * submission, under the API semaphore of its caller. */
#ifndef ZYN_PREP_H
#define ZYN_PREP_H

#include <zyn/base.h>
#include <zyn/doclists.h>
#include <zyn/frame.h>
#include <zyn/index.h>
#include <zyn/kdb.h>

ZYN_BEGIN_DECLS

struct TrnTrans;

#define ZYN_PREP_INDEXED 0x0002
#define ZYN_PREP_SLOT_DELETED 0x0004
#define ZYN_PREP_RESOLVED 0x0008
#define ZYN_PREP_NOT_ADDED 0x0800
#define ZYN_PREP_LATER_SAME 0x4000
#define ZYN_PREP_FROM_BULK 0x8000

/* The deleted mark of a document: the top bit of its "_SECURITY" value. */
#define ZYN_PREP_DELETED_MARK 0x80000000u

#define ZYN_PREP_PATH_SIZE 256

/* The state of one preparation (zeroed by its caller). */
typedef struct ZynPrepState {
  uint32_t start_ms;                   /* monotonic milliseconds at the open */
  int32_t part;                        /* the new part's number */
  char part_path[ZYN_PREP_PATH_SIZE];  /* the part's file path, extension "ddd" after the open */
  char style_base[ZYN_PREP_PATH_SIZE]; /* the style's ddd template */
  PartDbs dbs;                         /* the partition databases record of the new part */
  KdbHandle* ddd;                      /* the document-data database */
  KdbHandle* did;                      /* the word index */
  KdbHandle* sid;                      /* the sorted-id database, or null */
  ZynCollection* collection;
  uint8_t path_set; /* the part path was set: a failure names it */
} ZynPrepState;

/* ADD and UPDATE: builds the transaction's new part from its work list (keys as names). With no
 * document prepared the work succeeds without a part. */
ZYN_API int zynPrepDocs(ZynCore* core, ZynCollection* collection, struct TrnTrans* trans);
/* BULKADD and BULKUPDATE: reads the documents of the transaction's bulk files (from each entry's
 * start position, up to the document limit) into a new part, and leaves in the first entry's
 * bulk numbers where the file goes on (start -1 and count 0 when it is finished). */
ZYN_API int zynPrepBulk(ZynCore* core, ZynCollection* collection, struct TrnTrans* trans);
/* Creates (create non-zero) or opens the new part's ddd. On failure the ddd is deleted. */
ZYN_API int zynPrepPartOpen(ZynCollection* collection, int32_t part, ZynPrepState* state,
                            int create, uint32_t expected);
/* Indexes the prepared documents into the part and commits its databases; with none prepared
 * the databases are deleted. */
ZYN_API int zynPrepPartBuild(ZynCore* core, ZynCollection* collection, ZynPrepState* state,
                             struct TrnTrans* trans);
/* The number of prepared documents of the transaction's work list (indexed, not marked deleted). */
ZYN_API uint32_t zynPrepCount(const struct TrnTrans* trans);
/* CommitWork of ADD, BULKADD, UPDATE and BULKUPDATE: deletes the old versions of updated keys
 * (found in DoWork), then lists the new part in the collection's part list and writes the
 * descriptor's next content. */
ZYN_API int zynPrepCommit(ZynCollection* collection, struct TrnTrans* trans);

/* Deletes the old versions that update commits recorded beside their new parts ("<part>.old":
 * part number and record of each superseded document). An update commit only records them, so
 * that an old version goes only once the revision listing its replacement is current: the work
 * pass calls this after making that revision current, and at the start of every pass so that a
 * commit a crash interrupted rolls forward. Parts not in the current list are left alone (their
 * revision never became current). 0, or -2 (the records stay for the next call). */
ZYN_API int zynPrepOldWork(ZynCore* core, ZynCollection* collection);

/* Deletes the selected documents of a work list: pass 0 is the immediate form (hidden from the
 * searches at once), any other the pass form (marked deleted in the parts). Unless by_number or
 * the list is resolved already, the entries' keys are looked up first. */
ZYN_API int zynDelWork(ZynCore* core, ZynCollection* collection, DocPrepWork* work, int pass,
                       int by_number);
/* BULKDELETE: reads the keys of the transaction's bulk files and deletes them in the pass form. */
ZYN_API int zynDelBulk(ZynCore* core, ZynCollection* collection, struct TrnTrans* trans);
/* Takes deleted documents out of every open search (through the searches hook) and then, with
 * flag 0, hides them by a "$SECURITY" of 0 (where that field exists), otherwise deletes them
 * through the core's session-key list. */
ZYN_API int zynDocDeletePropagate(ZynCore* core, DocPrepWork* deleted, uint8_t flag);

ZYN_END_DECLS

#endif
