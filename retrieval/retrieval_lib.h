// The retrieval package's interface to the rest of the library (not exported): its start, its
// record in the state block and the evaluators' dispatch table.
#ifndef ZYN_RETRIEVAL_RETRIEVAL_LIB_H
#define ZYN_RETRIEVAL_RETRIEVAL_LIB_H

#include <zyn/retrieval.h>

#include "runtime/gsv.h"

// The session's retrieval objects: an ordered map of them, the generation counter of their ids,
// the number alive and whether the session had the security field when the registry was made.
struct Omap;
struct PretRegistry {
  Omap* map;
  uint32_t generation;
  uint32_t live;
  uint32_t security;
};

// The package's record (gsv->retrieval).
struct DfldRegistry;
struct RetPkg {
  EvProgType types[5];     // by evaluation type; row 0 empty
  uint16_t compile_depth;  // accrue compilations running inside one another
  DfldRegistry* fields;    // the document fields, made on first use
  // The running sort's context when the session has no tasks (with tasks it is the task's
  // environment word kSortEnvWord).
  uintptr_t sort_context;
  PretRegistry* prets;  // the retrieval objects, made with the first
  // The accumulator of an ended run, its arrays cleared again, kept for the next run of the same
  // stored score type (a search then allocates and clears no 300 KB of arrays), or null.
  RetEngAcc* spare_acc;
  uint8_t spare_type;
};

// Frees the kept accumulator (the package's tear-down).
void RetEngSpareFree(Gsv* gsv);

// The task environment word that holds the context of the sort running in the task.
inline constexpr int kSortEnvWord = 10;

// Starts retrieval for the session: makes its record, fills the dispatch rows of the evaluators
// built and installs the part_topics hook. The engine start calls it before the partition
// services; a second call does nothing. 0, or -2 (reported).
int RetPkgInit(Gsv* gsv);

// The package record, or null when retrieval has not started.
RetPkg* RetPkgGet(Gsv* gsv);

// Sets the row of evaluation type 1 to 4 (each evaluator at the start); 0 or -2.
int EvProgTypeSet(Gsv* gsv, int type, const EvProgType* row);
// The row of an evaluation type, or null.
const EvProgType* EvProgTypeGet(Gsv* gsv, int type);

// The byte size of an output of the width for the state's partition: the bit-set size for
// width 1, else document count * width / 8.
uint32_t EvOutputSize(const RetPart* state, uint8_t width);
// Zeroes that many bytes of output.
void EvOutputClear(const RetPart* state, void* output, uint8_t width);

// Reports out of memory for evaluation (-30592, class 2); -2.
int EvNoMemory(Gsv* gsv);

// Fill the rows of the word evaluator and the accrue compiler (their starts).
int EvWrdStart(Gsv* gsv);
int EvAccStart(Gsv* gsv);
// Registers the methods of the document-list views ResultKey, PartitionKey, PrimaryKey and
// FlatList with the document-list kernel. 0 or -2.
int RetViewsRegister(Gsv* gsv);
// Fills the row of the proximity and expression evaluator.
int EvPxeStart(Gsv* gsv);
// Fills the row of the field filter evaluator.
int EvFldStart(Gsv* gsv);
// Installs the part_topics hook (retrieval's entries of it).
int RetTopicsInstall(Gsv* gsv);
// Installs the field_access hook (the session-key list's "$" and "#" fields).
int DfldHooksInstall(Gsv* gsv);

// Closes every retrieval object and frees the registry (the package's tear-down); a registry
// whose objects an engine task still holds is kept.
void PretRegistryFree(Gsv* gsv);
// The topics_changed hook: marks every registered retrieval object.
void PretTopicsChanged(Gsv* gsv);

#endif
