// Tree walks over topics: counting and picking children and parents, subtree tests, pruning,
// the walk over a whole set, and the backup of a set.
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"
#include "runtime/seams.h"

namespace {

// Follows the child or the parent links to the closing 0 and returns how many came before it. -2
// means that the set or the chain could not be read.
int Count(Gsv* gsv, TopicId topic, bool children) {
  TopicSetDriver* set = TpcSetOfId(gsv, topic);
  if (set == nullptr) return -2;
  TpcChain chain(gsv, set, topic, children);
  for (int n = 0;; ++n) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return n;
  }
}

}  // namespace

extern "C" {

ZYN_API int TpcChildCount(Gsv* gsv, TopicId topic) {
  return Count(gsv, topic, true);
}

ZYN_API int TpcParentCount(Gsv* gsv, TopicId topic) {
  return Count(gsv, topic, false);
}

// Returns the link, not the child topic behind it. n counts from 0, and a negative n never equals
// k, so the walk runs to the end and gives the last link. 0 stands for both a missing position and
// a failure.
ZYN_API TopicId TpcChildNth(Gsv* gsv, TopicId topic, int n) {
  TopicSetDriver* set = TpcSetOfId(gsv, topic);
  if (set == nullptr) return 0;
  TpcChain chain(gsv, set, topic, true);
  TopicId last = 0;
  for (int k = 0;; ++k) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return 0;
    if (link == 0) return n < 0 ? last : 0;
    if (k == n) return link;
    last = link;
  }
}

ZYN_API int TpcSubtreeTest(Gsv* gsv, TopicId topic, TopicId root) {
  return TpcSubtreeFind(gsv, topic, root) == 0 ? 0 : -2;
}

ZYN_API int TpcTopicPrune(Gsv* gsv, TopicId topic) {
  TopicSetDriver* set = TpcSetOfId(gsv, topic);
  if (set == nullptr) return -2;
  // Parents are checked first: a topic still in use is left alone, with result 0, before its name
  // is looked at. Deletion needs no parents and no name.
  const int parents = TpcParentCount(gsv, topic);
  if (parents < 0) return -2;
  if (parents > 0) return 0;
  const int unnamed = TdrvCmnUnnamed(gsv, set, topic);
  if (unnamed < 0) return -2;
  return unnamed == 1 ? TpcTopicDelete(gsv, topic, 1) : 0;
}

ZYN_API int TpcEmptyGroupTest(Gsv* gsv, TopicId topic) {
  const int32_t op = TpcOpOf(gsv, topic);
  if (!TpOp_isevaccrue(gsv, op) && !TpOp_isposition(gsv, op)) return 0;
  // A failed count is -2, so it reads as not empty.
  return TpcChildCount(gsv, topic) == 0;
}

// Calls function for the topics under one index of the set. The count is read once before the
// loop.
ZYN_API int TpcSetForEach(Gsv* gsv, TopicSetDriver* set, int index, TpcForEachFn function,
                          uintptr_t argument) {
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || function == nullptr) return -2;
  intptr_t count = 0;
  if (set->methods.header_get(gsv, set, index, &count) < 0) return -2;
  for (intptr_t i = 0; i < count; ++i) {
    TopicId topic = 0;
    if (index == TPC_HDR_NAMES) {
      int32_t found = 0;
      // In the name index i is a position. A positive result means no topic there and is skipped.
      const int rc = set->methods.find(gsv, set, TPC_FIND_AT, static_cast<uintptr_t>(i), &found);
      if (rc < 0) return -2;
      if (rc != 0) continue;
      topic = static_cast<TopicId>(found);
    } else {
      if (i == 0) continue;
      // Otherwise i is the topic's number within the set, joined with the set's base to form its
      // id. Number 0 and deleted topics are passed over.
      topic = set->base | static_cast<uint32_t>(i);
      int32_t flags = 0;
      if (TpcGet(gsv, set, topic, TPC_ATTR_FLAGS, &flags) < 0) return -2;
      if (flags & TPC_FLAG_DELETED) continue;
    }
    const int r = function(gsv, argument, topic);
    // Just the low 16 bits stop the walk, and the full value is then returned: 0x10000 goes on, 1
    // stops.
    if ((r & 0xFFFF) != 0) return r;
  }
  return 0;
}

// A null set means the session's current one. Without a backup path there is nothing to write to,
// which is -2.
ZYN_API int TpcSetBackupWrite(Gsv* gsv, TopicSetDriver* set) {
  if (set == nullptr) {
    TpcSessionTab* tab = TpcTab(gsv);
    set = tab != nullptr ? tab->current : nullptr;
  }
  if (set == nullptr) return -2;
  intptr_t path = 0;
  if (set->methods.header_get(gsv, set, TPC_HDR_BACKUP, &path) < 0 || path == 0 ||
      reinterpret_cast<const char*>(path)[0] == '\0')
    return -2;
  return OtlWrite(gsv, set, 0, nullptr, static_cast<uintptr_t>(path), 1);
}

}  // extern "C"
