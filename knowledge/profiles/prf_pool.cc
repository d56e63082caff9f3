// Page pools: fixed-size entries cut from pages, a free list, a stable index for every entry and
// a compaction that closes the holes freed entries leave.
//
// Indexes are what a saved set stores in place of pointers, so the pool numbers its entries by
// its page geometry alone (page index x per_page + slot), whatever the size of an entry in
// memory, and a pool grown page by page while it is empty hands its entries out in index order.
// The free list therefore links entries by index (index + 1 in an entry's first four bytes, 0
// ending the list): it works for 4-byte entries and holds no pointer a saved set could not
// rebuild.
//
// Address and index conversions walk the page chain, newest first, until the pool has more
// than its threshold of pages; from then on a page hash answers both: every page is entered
// under the bucket of each 64 KB region it covers (address to page) and under the bucket of its
// inverted index (index to page).
#include <string.h>

#include <zyn/heap.h>

#include "knowledge/profiles/prf_internal.h"

namespace {

constexpr uint32_t kHashPoolPerPage = 340;
constexpr uint32_t kNoThreshold = 2147483646u;
constexpr uint32_t kMaxPageBytes = 16u << 20;  // a page spans at most 256 regions of the hash

Gsv* GsvOf(const PrfPool* pool) {
  return pool->owner != nullptr ? pool->owner->gsv : nullptr;
}

char** NextPage(char* page) {
  return reinterpret_cast<char**>(page);
}

uint32_t LinkOf(const void* entry) {
  uint32_t link;
  memcpy(&link, entry, sizeof link);
  return link;
}

void SetLink(void* entry, uint32_t link) {
  memcpy(entry, &link, sizeof link);
}

uint64_t Capacity(const PrfPool* pool) {
  return uint64_t{pool->pages} * pool->per_page;
}

uint32_t RegionBucket(uintptr_t address) {
  return static_cast<uint32_t>(address >> 16) & (PRF_POOL_BUCKETS - 1);
}

uint32_t IndexBucket(uint32_t index) {
  return ~index & (PRF_POOL_BUCKETS - 1);
}

char* EntryIn(const PrfPool* pool, char* page, uint32_t slot) {
  return page + pool->page_header + size_t{slot} * pool->entry_size;
}

bool HashEnter(PrfPool* pool, char* page, uint32_t index) {
  auto add = [&](uint32_t bucket) {
    auto* e = static_cast<PrfPoolPageHash*>(PrfPoolAlloc(pool->hash_pool));
    if (e == nullptr) return false;
    e->page = page;
    e->index = index;
    e->next = pool->hash[bucket];
    pool->hash[bucket] = e;
    return true;
  };
  const auto start = reinterpret_cast<uintptr_t>(page);
  const uintptr_t last = start + pool->page_size - 1;
  uint32_t previous = PRF_POOL_BUCKETS;
  for (uintptr_t region = start >> 16; region <= last >> 16; ++region) {
    const uint32_t bucket = static_cast<uint32_t>(region) & (PRF_POOL_BUCKETS - 1);
    if (bucket == previous) continue;
    if (!add(bucket)) return false;
    previous = bucket;
  }
  return add(IndexBucket(index));
}

void HashDrop(PrfPool* pool) {
  if (pool->hash != nullptr) HEAP_free_huge(GsvOf(pool), pool->heap, pool->hash);
  pool->hash = nullptr;
  PrfPoolFree(pool->hash_pool);
  pool->hash_pool = nullptr;
}

// Builds the page hash; without memory the pool goes on without one.
void HashBuild(PrfPool* pool) {
  HashDrop(pool);
  Gsv* gsv = GsvOf(pool);
  pool->hash = static_cast<PrfPoolPageHash**>(
      HEAP_alloc_huge(gsv, pool->heap, PRF_POOL_BUCKETS * sizeof(PrfPoolPageHash*), 0));
  if (pool->hash == nullptr ||
      PrfPoolNew(pool->owner, &pool->hash_pool, pool->heap, "_PrfPoolPageHash",
                 sizeof(PrfPoolPageHash), kHashPoolPerPage) != 0) {
    HashDrop(pool);
    return;
  }
  pool->hash_pool->hash_threshold = kNoThreshold;
  uint32_t index = pool->pages;
  for (char* page = pool->newest; page != nullptr; page = *NextPage(page))
    if (!HashEnter(pool, page, --index)) {
      HashDrop(pool);
      return;
    }
}

// The page holding address and its index, or null.
char* PageOf(const PrfPool* pool, uintptr_t address, uint32_t* index) {
  if (pool->hash != nullptr) {
    for (PrfPoolPageHash* e = pool->hash[RegionBucket(address)]; e != nullptr; e = e->next) {
      const auto start = reinterpret_cast<uintptr_t>(e->page);
      if (address >= start && address < start + pool->page_size) {
        *index = e->index;
        return e->page;
      }
    }
  }
  uint32_t i = pool->pages;
  for (char* page = pool->newest; page != nullptr; page = *NextPage(page)) {
    --i;
    const auto start = reinterpret_cast<uintptr_t>(page);
    if (address >= start && address < start + pool->page_size) {
      *index = i;
      return page;
    }
  }
  return nullptr;
}

char* PageAt(const PrfPool* pool, uint32_t index) {
  if (index >= pool->pages) return nullptr;
  if (pool->hash != nullptr)
    for (PrfPoolPageHash* e = pool->hash[IndexBucket(index)]; e != nullptr; e = e->next)
      if (e->index == index) return e->page;
  char* page = pool->newest;
  for (uint32_t steps = pool->pages - 1 - index; steps > 0 && page != nullptr; --steps)
    page = *NextPage(page);
  return page;
}

char* EntryAt(const PrfPool* pool, uint32_t index) {
  char* page = PageAt(pool, index / pool->per_page);
  return page != nullptr ? EntryIn(pool, page, index % pool->per_page) : nullptr;
}

// Frees the newest pages until keep remain.
void FreePagesDownTo(PrfPool* pool, uint32_t keep) {
  Gsv* gsv = GsvOf(pool);
  while (pool->pages > keep && pool->newest != nullptr) {
    char* page = pool->newest;
    pool->newest = *NextPage(page);
    HEAP_free_huge(gsv, pool->heap, page);
    --pool->pages;
  }
}

}  // namespace

extern "C" {

ZYN_API int PrfPoolNew(PrfSet* set, PrfPool** out, HEAP* heap, const char* name,
                       uint32_t entry_size, uint32_t per_page) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (set == nullptr || entry_size < 4 || entry_size > 0xFFFF || per_page > 0xFFFF) return -2;
  if (per_page == 0)
    per_page = entry_size < PRF_POOL_PAGE_BYTES ? PRF_POOL_PAGE_BYTES / entry_size : 1;
  const uint64_t page_size = uint64_t{entry_size} * per_page + sizeof(char*);
  if (page_size > kMaxPageBytes) return -2;
  auto* pool = static_cast<PrfPool*>(HEAP_alloc(set->gsv, heap, sizeof(PrfPool), 0));
  if (pool == nullptr) return -2;
  pool->owner = set;
  pool->heap = heap;
  pool->entry_size = static_cast<uint16_t>(entry_size);
  pool->per_page = static_cast<uint16_t>(per_page);
  pool->page_header = sizeof(char*);
  pool->page_size = static_cast<uint32_t>(page_size);
  pool->hash_threshold = PRF_POOL_HASH_PAGES;
  pool->name = name != nullptr ? name : "";
  *out = pool;
  return 0;
}

ZYN_API void PrfPoolFree(PrfPool* pool) {
  if (pool == nullptr) return;
  HashDrop(pool);
  FreePagesDownTo(pool, 0);
  HEAP_free(GsvOf(pool), pool->heap, pool);
}

ZYN_API void* PrfPoolAlloc(PrfPool* pool) {
  if (pool == nullptr) return nullptr;
  if (pool->free_head == 0 && PrfPoolGrow(pool, pool->pages + 1) != 0) return nullptr;
  char* entry = EntryAt(pool, pool->free_head - 1);
  if (entry == nullptr) return nullptr;
  pool->free_head = LinkOf(entry);
  SetLink(entry, 0);
  ++pool->used;
  if (pool->free_head == 0) pool->holes = 0;
  return entry;
}

ZYN_API void PrfPoolRelease(PrfPool* pool, void* entry) {
  if (pool == nullptr || entry == nullptr) return;
  const int32_t index = PrfPoolIndexOf(pool, entry);
  if (index < 0) return;
  memset(entry, 0, pool->entry_size);
  SetLink(entry, pool->free_head);
  pool->free_head = static_cast<uint32_t>(index) + 1;
  pool->holes = 1;
  if (pool->used > 0) --pool->used;
}

ZYN_API uint32_t PrfPoolCount(const PrfPool* pool) {
  return pool != nullptr ? pool->used : 0;
}

ZYN_API uint32_t PrfPoolPages(const PrfPool* pool) {
  return pool != nullptr ? pool->pages : 0;
}

ZYN_API int PrfPoolGrow(PrfPool* pool, uint32_t pages) {
  if (pool == nullptr) return -2;
  if (pages <= pool->pages) return 0;
  if (uint64_t{pages} * pool->per_page > uint64_t{PRF_POOL_MAX_INDEX} + 1) return -2;
  Gsv* gsv = GsvOf(pool);
  const uint32_t first = static_cast<uint32_t>(Capacity(pool));
  const uint32_t old_head = pool->free_head;
  bool short_of_memory = false;
  while (pool->pages < pages) {
    auto* page = static_cast<char*>(HEAP_alloc_huge(gsv, pool->heap, pool->page_size, 0));
    if (page == nullptr) {
      short_of_memory = true;
      break;
    }
    const uint32_t index = pool->pages;
    *NextPage(page) = pool->newest;
    pool->newest = page;
    ++pool->pages;
    if (pool->hash != nullptr && !HashEnter(pool, page, index)) HashDrop(pool);
    // The page's entries in slot order; the last one links to the next page's first.
    const uint32_t base = index * pool->per_page;
    for (uint32_t slot = 0; slot < pool->per_page; ++slot)
      SetLink(EntryIn(pool, page, slot), base + slot + 2);
  }
  // The last new entry ends the new entries; entries already free follow them, so none is lost.
  if (Capacity(pool) > first) {
    SetLink(EntryAt(pool, static_cast<uint32_t>(Capacity(pool)) - 1), old_head);
    pool->free_head = first + 1;
  }
  if (pool->pages > pool->hash_threshold && pool->hash == nullptr) HashBuild(pool);
  return short_of_memory ? -2 : 0;
}

ZYN_API int32_t PrfPoolIndexOf(PrfPool* pool, const void* entry) {
  if (pool == nullptr || entry == nullptr) return -1;
  const auto address = reinterpret_cast<uintptr_t>(entry);
  uint32_t page_index = 0;
  char* page = PageOf(pool, address, &page_index);
  if (page == nullptr) return -1;
  const uintptr_t offset = address - reinterpret_cast<uintptr_t>(page);
  if (offset < pool->page_header || (offset - pool->page_header) % pool->entry_size != 0) return -1;
  return static_cast<int32_t>(page_index * pool->per_page +
                              (offset - pool->page_header) / pool->entry_size);
}

ZYN_API void* PrfPoolAt(PrfPool* pool, int32_t index) {
  if (pool == nullptr || index < 0) return nullptr;
  return EntryAt(pool, static_cast<uint32_t>(index));
}

ZYN_API int PrfPoolPack(PrfPool* pool, void* owner, PrfRelocateFn relocate) {
  if (pool == nullptr || !pool->holes || pool->pages == 0) return 0;
  Gsv* gsv = GsvOf(pool);
  if (pool->used == 0) {
    HashDrop(pool);
    FreePagesDownTo(pool, 0);
    pool->free_head = 0;
    pool->holes = 0;
    return 0;
  }
  // Free entries as a bit map, from the free list.
  const uint32_t total = static_cast<uint32_t>(Capacity(pool));
  auto* free_map = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, pool->heap, total / 8 + 1, 0));
  if (free_map == nullptr) return -2;
  uint32_t steps = 0;
  for (uint32_t link = pool->free_head; link != 0 && steps < total; ++steps) {
    const uint32_t index = link - 1;
    char* entry = index < total ? EntryAt(pool, index) : nullptr;
    if (entry == nullptr) break;
    free_map[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
    link = LinkOf(entry);
  }
  auto is_free = [&](uint32_t i) { return (free_map[i / 8] >> (i % 8)) & 1; };
  auto set_free = [&](uint32_t i, bool on) {
    if (on)
      free_map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    else
      free_map[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  };

  // The lowest free entry takes the highest used one while it lies below it.
  bool failed = false;
  uint32_t f = 0;
  int64_t u = int64_t{total} - 1;
  for (;;) {
    while (f < total && !is_free(f)) ++f;
    while (u >= 0 && is_free(static_cast<uint32_t>(u))) --u;
    if (u < 0 || f >= static_cast<uint64_t>(u)) break;
    char* to = EntryAt(pool, f);
    char* from = EntryAt(pool, static_cast<uint32_t>(u));
    memcpy(to, from, pool->entry_size);
    if (relocate == nullptr || relocate(owner, to, from) == 0) {
      set_free(f, false);
      set_free(static_cast<uint32_t>(u), true);
      memset(from, 0, pool->entry_size);
    } else {
      // The entry stays where it was; the copy is cleared as the free entry it remains.
      memset(to, 0, pool->entry_size);
      failed = true;
    }
    --u;
  }

  uint32_t keep = pool->pages;
  if (!failed) {
    keep = (pool->used + pool->per_page - 1) / pool->per_page;
    if (keep < pool->pages) {
      HashDrop(pool);
      FreePagesDownTo(pool, keep);
    }
  }
  if (pool->pages > pool->hash_threshold && pool->hash == nullptr) HashBuild(pool);

  // The free list again, in ascending index order, over the pages kept.
  const uint32_t kept = static_cast<uint32_t>(Capacity(pool));
  uint32_t head = 0;
  for (uint32_t i = kept; i-- > 0;) {
    if (!is_free(i)) continue;
    char* entry = EntryAt(pool, i);
    memset(entry, 0, pool->entry_size);
    SetLink(entry, head);
    head = i + 1;
  }
  pool->free_head = head;
  pool->holes = failed ? 1 : 0;
  HEAP_free_huge(gsv, pool->heap, free_map);
  return 0;
}

}  // extern "C"
