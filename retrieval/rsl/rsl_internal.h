// The result lists' own: the kind record with the default tree methods, shared by every kind.
#ifndef ZYN_RETRIEVAL_RSL_RSL_INTERNAL_H
#define ZYN_RETRIEVAL_RSL_RSL_INTERNAL_H

#include <zyn/retrieval.h>

#include "runtime/gsv.h"

namespace zyn_rsl {

// Reports out of memory for a result list (RSL_E_MEMORY, class 2); -2.
int NoMemory(Gsv* gsv);

// Whether first <= key < first + length (the end may lie beyond 32 bits).
inline bool InRange(uint32_t key, uint32_t first, uint32_t length) {
  return key >= first && uint64_t{key} < uint64_t{first} + length;
}

int IndexToNode(Gsv* gsv, Rsl* list, uint32_t position, uint32_t* node);
int NodeToIndex(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* position);
int NodeRead(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* key);
int NodeFind(Gsv* gsv, Rsl* list, uint32_t key, uint32_t* node);
uint32_t Root(Gsv* gsv, Rsl* list);
int Parent(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* parent);
int32_t ChildCount(Gsv* gsv, Rsl* list, uint32_t node);
int NthChild(Gsv* gsv, Rsl* list, uint32_t node, int32_t n, uint32_t* child);
int IsRoot(Gsv* gsv, Rsl* list, uint32_t node);
int32_t Ordinal(Gsv* gsv, Rsl* list, uint32_t node);
int Update(Gsv* gsv, Rsl* list);

// A kind record with its size and code, the ten default tree methods and the update step; the
// kind fills slots 0 to 9.
constexpr RslKind DefaultTree(uint32_t size, uint32_t kind) {
  RslKind k{};
  k.object_size = size;
  k.version = 1;
  k.kind = kind;
  k.index_to_node = IndexToNode;
  k.node_to_index = NodeToIndex;
  k.node_read = NodeRead;
  k.node_find = NodeFind;
  k.root = Root;
  k.parent = Parent;
  k.child_count = ChildCount;
  k.nth_child = NthChild;
  k.is_root = IsRoot;
  k.ordinal = Ordinal;
  k.update = Update;
  return k;
}

}  // namespace zyn_rsl

#endif
