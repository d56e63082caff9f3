/* A collection's optimize steps and its reaper: the merge planner and the squeeze and
 * defragmentation planner, the work and commit of MRG, SQUEEZE and DEFRAG over the partition
 * merge driver, and the reaper of obsolete revisions, orphan parts and temporary files.
 *
 * Durability: the new part of a merge, squeeze or defragmentation is written under a part number
 * of its own that no descriptor lists until the commit makes the new descriptor revision and the
 * new log current together; the old parts get their merge markers only after that commit and stay
 * until the reaper finds the markers old. A crash at any point leaves every committed document in
 * a part the current revision lists.
 *
 * Threads: the planners and the commits run under the collection's write lock (inside a work
 * pass); the work runs without it, under the transaction's lock. The reaper takes the write lock
 * itself and must be called without it. */
#ifndef ZYN_OPTIMIZE_H
#define ZYN_OPTIMIZE_H

#include <zyn/base.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

struct TrnTrans;
struct TrnList;

/* The merge planner: names is a null-terminated heap array of the chosen parts' paths (free with
 * zynUtlNamesFree), count their number, figure their document total; found is 0 (nothing), 1, or
 * 2 when the full mode found the window. 0, or -2 after -26624. */
ZYN_API int zynOptMergePlan(ZynCollection* collection, char*** names, int* count, uint32_t* figure,
                            int full, int* found);
/* The squeeze (squeeze set) or defragmentation planner: the parts to rewrite, as above. 0 or -2. */
ZYN_API int zynOptPartsPlan(ZynCollection* collection, char*** names, int* count, int squeeze);
/* The work of SQUEEZE and DEFRAG: each entry's part rewritten into its new part number (the
 * transaction's part is the last of count consecutive numbers). 0 or -2. */
ZYN_API int zynOptWork(ZynCore* core, ZynCollection* collection, struct TrnTrans* trans,
                       int squeeze);
/* The commit of SQUEEZE and DEFRAG: the new parts replace the old ones in the part list (a
 * squeezed part without documents left goes) and pdd/temp.pdd lists the result. list may be null.
 * 0 or -2. */
ZYN_API int zynOptCommit(ZynCollection* collection, struct TrnList* list, struct TrnTrans* trans,
                         int squeeze);
/* The work of MRG: the parts names (count of them) merged into the new part number part. */
ZYN_API int zynMrgWork(ZynCore* core, ZynCollection* collection, char** names, int count,
                       int32_t part, uint32_t figure);
/* The commit of MRG: the new part replaces the merged ones; pdd/temp.pdd lists the result. */
ZYN_API int zynMrgCommit(ZynCore* core, ZynCollection* collection, struct TrnTrans* trans);
/* Runs the partition merge driver over the parts into output (a buffer of IO_NAME_SIZE bytes,
 * emptied when a squeeze leaves no document). 0 or -2. */
ZYN_API int zynMrgDriverRun(ZynCollection* collection, char* output, char** names, int count,
                            int squeeze);
/* The reaper: under the write lock, over a freshly loaded descriptor and parsed log, deletes what
 * no current revision uses once it is old. 0, or -2 when the write lock, the scratch or the
 * descriptor folder cannot be had. */
ZYN_API int zynReapParts(ZynCollection* collection);

ZYN_END_DECLS

#endif
