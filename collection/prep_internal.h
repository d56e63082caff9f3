// Helpers shared by preparation, the add commit and delete work (collection/prep*.cc, del.cc).
#ifndef ZYN_COLLECTION_PREP_INTERNAL_H
#define ZYN_COLLECTION_PREP_INTERNAL_H

#include <zyn/prep.h>
#include <zyn/txtfile.h>

#include "collection/collection_lib.h"

struct TrnTrans;

namespace zyn_prep {

// The "_DOCID" of a new part's document: 0, so that the descriptor writer gives the part's
// documents their ids when the part is listed (ids of a part are all 0 or all set).
inline constexpr int32_t kNewDocId = 0;
// The session-global flag that asks for the large-database flags on every new part (when the
// policy defragments parts), whatever the number of documents.
inline constexpr uint16_t kSessionLargeDatabases = 0x100;

// True when the current task was cancelled or the collection's service was asked to stop (the
// check yields first).
bool Stopped(ZynCollection* c);
// The work list's progress callback: a percent of the current phase, or (percent 0) an index.
void Progress(DocPrepWork* w, uint32_t percent, uint32_t index);
// Deletes an open database (its files) / ends its handle; the handle becomes null.
void DeleteDatabase(Gsv* gsv, KdbHandle** db);
void CloseDatabase(Gsv* gsv, KdbHandle** db);
// Deletes the database at path (with extension) when there is one; quiet.
void DeleteByPath(Gsv* gsv, const char* path);
// The state's part path with another extension (ZYN_PREP_PATH_SIZE bytes).
bool WithExtension(const ZynPrepState* st, const char* extension, char* out);
// Ends a preparation: keep closes the databases, otherwise every file it made is deleted.
void StateEnd(Gsv* gsv, ZynPrepState* st, bool keep);
// Reports PREP_E_PART for the state's part; -2.
int PartFailed(Gsv* gsv, const ZynPrepState* st);
// Narrows a work list's progress phase to its first tenth / moves on to the rest of it.
void PhaseNarrow(DocPrepWork* w, uint16_t saved[2]);
void PhaseRest(DocPrepWork* w, const uint16_t saved[2]);
// The transaction's work list, made when it has none (filled with its keys when fill is set).
int EnsureWork(Gsv* gsv, TrnTrans* trans, bool fill);
// Skips lines of a text reader until its position reaches start.
int SkipTo(TxtFile* file, int32_t start);

}  // namespace zyn_prep

#endif
