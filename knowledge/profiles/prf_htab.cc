// The leaf table's hash tables: chained buckets of leaves, threaded through the leaves' own next
// and hash fields, so the table owns nothing but its bucket array. The stored 16-bit hash is
// what a saved set keeps, so rebuilds and reloads never hash a key again: items move by their
// stored hash.
#include <zyn/heap.h>

#include "knowledge/profiles/prf_internal.h"

namespace {

constexpr uint32_t kChainAverage = 8;

// The largest power of two not above n, within 128 (or n itself below 4) and 65536.
uint32_t BucketsFor(uint32_t n) {
  if (n < 4) return PRF_HTAB_MIN;
  uint32_t b = 1;
  while (b <= n / 2 && b < PRF_HTAB_MAX) b *= 2;
  return b;
}

PrfLeaf** NewBuckets(Gsv* gsv, HEAP* heap, uint32_t n) {
  return static_cast<PrfLeaf**>(
      HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(n * sizeof(PrfLeaf*)), 0));
}

void Push(PrfHtab* table, PrfLeaf* item) {
  PrfLeaf** head = &table->buckets[item->hash & table->mask];
  item->next = *head;
  *head = item;
  ++table->count;
}

}  // namespace

extern "C" {

ZYN_API int PrfHtabNew(Gsv* gsv, PrfHtab** out, HEAP* heap, uint32_t size, PrfHashFn hash,
                       PrfEqualFn equal) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* table = static_cast<PrfHtab*>(HEAP_alloc(gsv, heap, sizeof(PrfHtab), 0));
  const uint32_t n = BucketsFor(size);
  PrfLeaf** buckets = table != nullptr ? NewBuckets(gsv, heap, n) : nullptr;
  if (buckets == nullptr) {
    HEAP_free(gsv, heap, table);
    return PrfNoMemory(gsv, "PrfHtabNew");
  }
  table->heap = heap;
  table->buckets = buckets;
  table->size = n;
  table->mask = static_cast<uint16_t>(n - 1);
  table->hash = hash;
  table->equal = equal;
  *out = table;
  return 0;
}

ZYN_API void PrfHtabFree(Gsv* gsv, PrfHtab* table) {
  if (table == nullptr) return;
  HEAP_free_huge(gsv, table->heap, table->buckets);
  HEAP_free(gsv, table->heap, table);
}

ZYN_API int PrfHtabInsert(Gsv* gsv, PrfHtab* table, PrfLeaf* item) {
  item->hash = static_cast<uint16_t>(table->hash(gsv, item->key));
  return PrfHtabReinsert(gsv, table, item);
}

ZYN_API int PrfHtabReinsert(Gsv* gsv, PrfHtab* table, PrfLeaf* item) {
  // A failed rebuild only leaves the chains longer.
  if (table->count > kChainAverage * table->size && table->size < PRF_HTAB_MAX)
    PrfHtabResize(gsv, table, kChainAverage * table->size);
  Push(table, item);
  return 0;
}

ZYN_API int PrfHtabResize(Gsv* gsv, PrfHtab* table, uint32_t buckets) {
  if (buckets == 0 || buckets <= table->size || table->size >= PRF_HTAB_MAX) return 0;
  const uint32_t n = BucketsFor(buckets);
  if (n <= table->size) return 0;
  PrfLeaf** fresh = NewBuckets(gsv, table->heap, n);
  if (fresh == nullptr) return -2;
  PrfLeaf** old = table->buckets;
  const uint32_t old_size = table->size;
  table->buckets = fresh;
  table->size = n;
  table->mask = static_cast<uint16_t>(n - 1);
  table->count = 0;
  for (uint32_t b = 0; b < old_size; ++b)
    for (PrfLeaf* item = old[b]; item != nullptr;) {
      PrfLeaf* next = item->next;
      Push(table, item);
      item = next;
    }
  HEAP_free_huge(gsv, table->heap, old);
  return 0;
}

ZYN_API PrfLeaf* PrfHtabFind(Gsv* gsv, PrfHtab* table, const void* key) {
  const auto hash = static_cast<uint16_t>(table->hash(gsv, key));
  for (PrfLeaf* item = table->buckets[hash & table->mask]; item != nullptr; item = item->next)
    if (item->hash == hash && table->equal(gsv, key, item->key)) return item;
  return nullptr;
}

ZYN_API PrfLeaf* PrfHtabFindOp(Gsv* gsv, PrfHtab* table, const void* key, uint16_t op) {
  const auto hash = static_cast<uint16_t>(table->hash(gsv, key));
  for (PrfLeaf* item = table->buckets[hash & table->mask]; item != nullptr; item = item->next)
    if (item->hash == hash && item->node.op == op && table->equal(gsv, key, item->key)) return item;
  return nullptr;
}

ZYN_API int PrfHtabRemove(Gsv*, PrfHtab* table, PrfLeaf* item) {
  for (PrfLeaf** at = &table->buckets[item->hash & table->mask]; *at != nullptr; at = &(*at)->next)
    if (*at == item) {
      *at = item->next;
      item->next = nullptr;
      item->hash = 0;
      --table->count;
      return 0;
    }
  return -2;
}

ZYN_API uint32_t PrfHtabCount(Gsv*, PrfHtab* table) {
  return table != nullptr ? table->count : 0;
}

ZYN_API PrfLeaf* PrfHtabNext(PrfHtab* table, intptr_t* cursor) {
  if (table == nullptr || cursor == nullptr || *cursor == -1) return nullptr;
  PrfLeaf* item = reinterpret_cast<PrfLeaf*>(*cursor);
  uint32_t bucket = 0;
  if (item == nullptr) {
    while (bucket < table->size && table->buckets[bucket] == nullptr) ++bucket;
    if (bucket == table->size) {
      *cursor = -1;
      return nullptr;
    }
    item = table->buckets[bucket];
  }
  // The cursor moves to the rest of the chain, then to the next non-empty bucket.
  PrfLeaf* next = item->next;
  if (next == nullptr) {
    for (bucket = (item->hash & table->mask) + 1; bucket < table->size; ++bucket)
      if (table->buckets[bucket] != nullptr) {
        next = table->buckets[bucket];
        break;
      }
  }
  *cursor = next != nullptr ? reinterpret_cast<intptr_t>(next) : -1;
  return item;
}

}  // extern "C"
