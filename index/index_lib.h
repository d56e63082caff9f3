// The index package's records shared by its folders (partitions, word index, word lists): the
// package record of a session and the steps of the partition services that the word index and
// the word lists need.
#ifndef ZYN_INDEX_INDEX_LIB_H
#define ZYN_INDEX_INDEX_LIB_H

#include <zyn/fw.h>
#include <zyn/index.h>

#include "runtime/gsv.h"

struct PartArea;

// The index package's record of a session, made on first use and freed by its tear-down step
// (which closes the partition area first).
struct IndexPkg {
  FwIndexObj defaults;    // the index object of handles opened without an owner
  PartArea* area;         // the open partitions, or null
  XidTable* topic_table;  // the session's own table of indexed topics, or null
};

namespace zyn_index {

// The package record (null after FW_E_NO_MEMORY).
IndexPkg* Pkg(Gsv* gsv);
inline IndexPkg* PkgIf(Gsv* gsv) {
  return gsv != nullptr ? gsv->index : nullptr;
}
// The hooks of the packages above (null when absent).
inline const GsvPartTopics* Topics(Gsv* gsv) {
  return gsv->hooks.part_topics;
}
// Closes the partition area when there is one (the package's tear-down).
void AreaTeardown(Gsv* gsv);
// Hides the document of a session key from the key map (ZynMapKey) at once, before its deleted
// mark is written by the delete work: an immediate delete. 0, or -2 for a key no open partition
// holds or no memory.
int PartDocHide(Gsv* gsv, uint32_t key);
// Whether an immediate delete hid the document of a session key (its deleted mark may not be
// written yet).
bool PartDocHidden(Gsv* gsv, uint32_t key);
// Clears in mask (one bit per document of the partition, count documents) the bits of the
// documents an immediate delete hid.
void PartDocsHiddenClear(Gsv* gsv, const PartDbs* part, uint8_t* mask, uint32_t count);

// The KDB flags of the record-database modes the builders use.
inline constexpr uint32_t kModeCacheAge = KDB_CACHE_AGE;                     // 0x800
inline constexpr uint32_t kModeTemporary = KDB_LARGE_FILES | KDB_CACHE_AGE;  // 0x1800
inline constexpr uint32_t kModeLazy = KDB_LAZY_WRITE;                        // 0x200

}  // namespace zyn_index

#endif
