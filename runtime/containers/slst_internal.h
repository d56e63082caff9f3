// What the key-value tables need of a sorted key list beyond its exported calls; not exported.
#ifndef ZYN_RUNTIME_CONTAINERS_SLST_INTERNAL_H
#define ZYN_RUNTIME_CONTAINERS_SLST_INTERNAL_H

#include <cstdint>

#include <zyn/slst.h>

namespace zyn_cont {

// The array keys of a list that lie in a range: positions first to end - 1 of keys, whose values
// are the units of width at the same positions of values (runtime/containers/units_internal.h).
struct SlstSpan {
  const uint32_t* keys;
  const void* values;
  int width;
  uint32_t first;
  uint32_t end;
};

// The keys of list in start..start + count - 1 (an empty span for a null list).
// Requires: start + count does not pass 2^32.
SlstSpan SlstKeysIn(const Slst* list, uint32_t start, uint32_t count);

}  // namespace zyn_cont

#endif
