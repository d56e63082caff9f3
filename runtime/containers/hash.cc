// String hashes and the chained hash table.
#include <zyn/hash.h>

#include <cstring>

#include <zyn/allocator.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/session/session_lib.h"

namespace {

// The permutation behind every string hash of the system. Stored hashes depend on each entry.
constexpr uint8_t kPermutation[256] = {
    166, 231, 148, 61,  50,  131, 0,   57,  126, 223, 44,  245, 138, 251, 24,  113,  //
    86,  215, 196, 173, 226, 115, 48,  169, 46,  207, 92,  101, 58,  235, 72,  225,  //
    6,   199, 244, 29,  146, 99,  96,  25,  222, 191, 140, 213, 234, 219, 120, 81,   //
    182, 183, 36,  141, 66,  83,  144, 137, 142, 175, 188, 69,  154, 203, 168, 193,  //
    102, 167, 84,  253, 242, 67,  192, 249, 62,  159, 236, 181, 74,  187, 216, 49,   //
    22,  151, 132, 109, 162, 51,  240, 105, 238, 143, 28,  37,  250, 171, 8,   161,  //
    198, 135, 180, 221, 82,  35,  32,  217, 158, 127, 76,  149, 170, 155, 56,  17,   //
    118, 119, 228, 77,  2,   19,  80,  73,  78,  111, 124, 5,   90,  139, 104, 129,  //
    38,  103, 20,  189, 178, 3,   128, 185, 254, 95,  172, 117, 10,  123, 152, 241,  //
    214, 87,  68,  45,  98,  243, 176, 41,  174, 79,  220, 229, 186, 107, 200, 97,   //
    134, 71,  116, 157, 18,  227, 224, 153, 94,  63,  12,  85,  106, 91,  248, 209,  //
    54,  55,  164, 13,  194, 211, 16,  9,   14,  47,  60,  197, 26,  75,  40,  65,   //
    230, 39,  212, 125, 114, 195, 64,  121, 190, 31,  108, 53,  202, 59,  88,  177,  //
    150, 23,  4,   237, 34,  179, 112, 233, 110, 15,  156, 165, 122, 43,  136, 33,   //
    70,  7,   52,  93,  210, 163, 160, 89,  30,  255, 204, 21,  42,  27,  184, 145,  //
    246, 247, 100, 205, 130, 147, 208, 201, 206, 239, 252, 133, 218, 11,  232, 1,    //
};

// The low lane starts at the first character plus 1, which is 256 for a first byte of 255: the
// index 255 XOR 256 = 511 lies outside the table and stands for 48.
constexpr uint8_t kLaneOverflow = 48;

// Two 8-bit lanes run over the same bytes from different starts and are joined into one 16-bit
// hash. Step needs c in 0..255; after the first step both lanes hold table values, so only that
// first step can index past the table.
struct Lanes {
  unsigned low;
  unsigned high = 0;
  explicit Lanes(unsigned first) : low(first + 1) {}
  void Step(unsigned c) {
    unsigned index = c ^ low;
    low = index > 255 ? kLaneOverflow : kPermutation[index];
    high = kPermutation[c ^ high];
  }
  uint16_t Value() const { return static_cast<uint16_t>(high * 256 + low); }
};

// The first byte both seeds the low lane and is hashed by the loop. An empty text takes no step
// and leaves the lanes at 1 and 0, giving 1, the same hash as null.
uint16_t HashText(const char* text) {
  if (text == nullptr) return 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  Lanes lanes(p[0]);
  for (; *p != 0; ++p) lanes.Step(*p);
  return lanes.Value();
}

// The hash of text upper-cased by locale (null: the session's current one when current).
uint16_t HashTextUpper(Gsv* gsv, KduLocale* locale, bool current, const char* text) {
  if (text == nullptr) return 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  auto upper = [gsv, locale, current](unsigned c) {
    uint32_t u = current ? CSetTextToUpper(gsv, c) : CSetLocaleToUpper(gsv, locale, c);
    // Upper-casing works byte by byte, and a wider result is cut to its low byte to stay within
    // the range Step needs.
    return static_cast<unsigned>(u) & 0xFF;
  };
  Lanes lanes(upper(p[0]));
  for (; *p != 0; ++p) lanes.Step(upper(*p));
  return lanes.Value();
}

// Hashes the pointer's own value, not what it points to: the low 32 bits, lowest byte first,
// always in four steps even when bytes are zero.
uint16_t HashWord(const void* key) {
  uint32_t w = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
  Lanes lanes(w & 0xFF);
  for (int i = 0; i < 4; ++i) lanes.Step((w >> (8 * i)) & 0xFF);
  return lanes.Value();
}

}  // namespace

// One entry of a table: 32 bytes on this platform (the key and the value are pointer-sized).
struct HashEntry {
  HashEntry* next;  // next in its slot's chain, or on the free list
  // The caller's pointer, which must then stay valid and unchanged while stored, or the table's
  // own copy under UTL_HASH_COPY_KEYS.
  const void* key;
  uintptr_t value;
  // Kept in full so that Grow can re-chain without calling the hash function and Lookup can skip
  // most comparisons.
  uint16_t hash;
  uint8_t mark;  // the checker's
};

// A block of entries; the entries follow the header.
struct HashBlock {
  HashBlock* next;
  uint32_t count;
  uint8_t mark;  // the checker's
  // Blocks are never moved or freed before the table is, so entry pointers stay valid across
  // growth.
  HashEntry* Entries() { return reinterpret_cast<HashEntry*>(this + 1); }
};
static_assert(sizeof(HashBlock) % alignof(HashEntry) == 0, "entries follow the block header");

// An entry belongs to a block for the table's whole life and is either in one slot's chain or on
// free_list. Its slot is hash & (slots - 1), which is why slots must be a power of two. Inserting
// takes an entry from free_list and deleting returns it there.
struct UtlHashTable {
  Gsv* gsv;
  KAllocator* allocator;
  uintptr_t user;
  uint16_t flags;
  // Zero means keys are NUL-terminated strings; otherwise it is the number of bytes copied for a
  // copied key.
  uint16_t key_size;
  UtlHashFn hash;
  UtlHashCmpFn compare;
  uint32_t slots;  // a power of two
  // Slots whose chain is empty. Every change of a chain head between null and non-null must adjust
  // it, as UtlHashTableFind divides by slots - empty.
  uint32_t empty;
  HashEntry** slot;
  uint32_t count;
  uint32_t lookups;  // since the last growth
  HashEntry* free_list;
  HashBlock* blocks;
  int walks;  // iterations in progress: the slot array must not move meanwhile
};

namespace {

constexpr uint32_t kGrowAbove = 65535;  // no growth from this many slots on
constexpr uint32_t kSmallTable = 200;   // below: blocks of UTL_HASH_BLOCK_ENTRIES

// The zero fill matters: a new slot array must start with null heads, and a new entry with a null
// key.
void* Allocate(UtlHashTable* t, size_t size) {
  void* block = t->allocator->allocate(t->allocator, size);
  if (block != nullptr) memset(block, 0, size);
  return block;
}

void Release(UtlHashTable* t, const void* block) {
  if (block != nullptr) t->allocator->free(t->allocator, const_cast<void*>(block));
}

// Lookups, insertions and the checker must all hash with the same user value and key size, or
// stored entries would not be found.
uint16_t HashOf(const UtlHashTable* t, const void* key) {
  return t->hash(t->gsv, t->user, t->key_size, key);
}

bool NewBlock(UtlHashTable* t) {
  // Larger tables get blocks of half their count, so allocations become rarer as they grow: 200
  // entries add a block of 100.
  uint32_t n = t->count < kSmallTable ? UTL_HASH_BLOCK_ENTRIES : t->count / 2;
  auto* block =
      static_cast<HashBlock*>(Allocate(t, sizeof(HashBlock) + size_t{n} * sizeof(HashEntry)));
  if (block == nullptr) return false;
  block->count = n;
  block->next = t->blocks;
  t->blocks = block;
  HashEntry* e = block->Entries();
  // Pushing from the last entry to the first makes the free list hand them out in address order.
  for (uint32_t i = n; i-- > 0;) {
    e[i].next = t->free_list;
    t->free_list = &e[i];
  }
  return true;
}

// The entry comes back with a null key and a stale next. The caller must either fill and chain it
// or return it through PutBack.
HashEntry* TakeEntry(UtlHashTable* t) {
  if (t->free_list == nullptr && !NewBlock(t)) return nullptr;
  HashEntry* e = t->free_list;
  t->free_list = e->next;
  return e;
}

// The entry must already be out of its chain. Its key copy is freed first and the entry then
// cleared, so an entry reused for an insertion that fails before storing a key has nothing to free
// a second time.
void PutBack(UtlHashTable* t, HashEntry* e) {
  if ((t->flags & UTL_HASH_COPY_KEYS) != 0) Release(t, e->key);
  *e = HashEntry{};
  e->next = t->free_list;
  t->free_list = e;
}

// Grows the slot array. Refused while a walk runs, because re-chaining would make the walk skip
// or repeat entries.
int Grow(UtlHashTable* t) {
  if (t->walks > 0) return -2;
  // Being at the limit counts as success, so insertions go on with longer chains.
  if (t->slots >= kGrowAbove) return 0;
  uint32_t n = UTL_HASH_FIRST_SLOTS;
  while (n <= t->count && n < 2 * UTL_HASH_MAX_SLOTS) n *= 2;
  // At least four times the slots, or more when the count is far ahead. With 256 slots and 3000
  // entries, n reaches 4096, and its half, 2048, beats 1024.
  uint32_t slots = t->slots * 4;
  if (n / 2 > slots) slots = n / 2;
  if (slots > UTL_HASH_MAX_SLOTS) slots = UTL_HASH_MAX_SLOTS;
  // Nothing in the table has changed yet, so a failed allocation leaves it fully usable.
  auto** array = static_cast<HashEntry**>(Allocate(t, size_t{slots} * sizeof(HashEntry*)));
  if (array == nullptr) return -2;
  HashEntry** old = t->slot;
  uint32_t old_slots = t->slots;
  t->slot = array;
  t->slots = slots;
  t->empty = slots;
  t->count = 0;
  // Part of the lookup history is carried over rather than cleared, so it still counts towards the
  // next growth.
  t->lookups /= 4;
  for (uint32_t s = 0; s < old_slots; ++s) {
    for (HashEntry* e = old[s]; e != nullptr;) {
      // Saved first because e->next is about to be overwritten. Entries are pushed at the head, so
      // the order within a chain is not kept.
      HashEntry* next = e->next;
      HashEntry** head = &array[e->hash & (slots - 1)];
      if (*head == nullptr) --t->empty;
      e->next = *head;
      *head = e;
      ++t->count;
      e = next;
    }
  }
  Release(t, old);
  return 0;
}

// On a match, link receives the address of the pointer that leads to the entry, either the slot
// head or the previous entry's next, so deletion needs no special case for the head. On a miss it
// is left untouched.
HashEntry* Lookup(UtlHashTable* t, const void* key, uint16_t h, HashEntry*** link) {
  HashEntry** p = &t->slot[h & (t->slots - 1)];
  for (; *p != nullptr; p = &(*p)->next) {
    // The cached hash is tested first, so keys that compare equal must also hash equal; otherwise
    // an entry is never found.
    if ((*p)->hash == h && t->compare(t->gsv, t->user, t->key_size, (*p)->key, key) == 0) {
      if (link != nullptr) *link = p;
      return *p;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

ZYN_API uint16_t UTL_strhash(Gsv*, const char* text) {
  return HashText(text);
}

ZYN_API uint16_t UTL_strihash(Gsv* gsv, const char* text) {
  return HashTextUpper(gsv, nullptr, true, text);
}

ZYN_API uint16_t UtlHashString(Gsv*, uintptr_t, int, const void* key) {
  return HashText(static_cast<const char*>(key));
}

ZYN_API int UtlHashCmpString(Gsv*, uintptr_t, int, const void* a, const void* b) {
  // Byte order, so that the pair also sorts; a null text comes first and equals nothing.
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  int c = strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Here user is taken as a KduLocale pointer. The comparison below reads it the same way, so a
// table using this pair must be created with its locale as user.
ZYN_API uint16_t UtlHashStringCase(Gsv* gsv, uintptr_t user, int, const void* key) {
  return HashTextUpper(gsv, reinterpret_cast<KduLocale*>(user), false,
                       static_cast<const char*>(key));
}

ZYN_API int UtlHashCmpStringCase(Gsv* gsv, uintptr_t user, int, const void* a, const void* b) {
  if (a == nullptr || b == nullptr) return a == nullptr ? -1 : 1;
  return CSetLocaleStricmp(gsv, reinterpret_cast<KduLocale*>(user), static_cast<const char*>(a),
                           static_cast<const char*>(b));
}

// The key is a number carried in the pointer. Such a table must not copy keys, because insertion
// would read memory at that number as an address.
ZYN_API uint16_t UtlHash4to2(Gsv*, uintptr_t, int, const void* key) {
  return HashWord(key);
}

ZYN_API int UtlHashCmp4(Gsv*, uintptr_t, int, const void* a, const void* b) {
  uint32_t wa = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
  uint32_t wb = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
  return wa == wb ? 0 : (wa < wb ? -1 : 1);
}

// Only the low 32 bits enter the hash, so keys that differ only above them share a chain and are
// told apart by UtlHashCmpCBIG, which compares the full width.
ZYN_API uint16_t UtlHashCBIGto2(Gsv*, uintptr_t, int, const void* key) {
  return HashWord(key);
}

ZYN_API int UtlHashCmpCBIG(Gsv*, uintptr_t, int, const void* a, const void* b) {
  uintptr_t wa = reinterpret_cast<uintptr_t>(a);
  uintptr_t wb = reinterpret_cast<uintptr_t>(b);
  return wa == wb ? 0 : (wa < wb ? -1 : 1);
}

// Fails with *out null, once out itself is known to be non-null. The table uses the given
// allocator, or makes its own heap allocator, which needs a gsv and is marked for destruction with
// the table.
ZYN_API int UtlHashTableNew(Gsv* gsv, uintptr_t user, unsigned flags, int key_size, UtlHashFn hash,
                            UtlHashCmpFn compare, UtlHashTable** out, KAllocator* allocator) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (key_size < 0 || key_size > 0xFFFF) return -2;
  // The default functions read keys as strings, so fixed-size keys must bring both of their own.
  if (key_size != 0 && (hash == nullptr || compare == nullptr)) return -2;
  if (hash == nullptr) hash = UtlHashString;
  if (compare == nullptr) compare = UtlHashCmpString;
  flags &= 0xFFFF;
  if (allocator == nullptr) {
    if (gsv == nullptr || (allocator = KHeapAllocatorNew(gsv, "HashTable")) == nullptr) return -2;
    flags |= UTL_HASH_OWN_ALLOC;
  }
  auto* t = static_cast<UtlHashTable*>(allocator->allocate(allocator, sizeof(UtlHashTable)));
  HashEntry** slot = t == nullptr ? nullptr
                                  : static_cast<HashEntry**>(allocator->allocate(
                                        allocator, UTL_HASH_FIRST_SLOTS * sizeof(HashEntry*)));
  // One branch covers both failures: slot is also null when the table itself could not be
  // allocated.
  if (slot == nullptr) {
    if (t != nullptr) allocator->free(allocator, t);
    if ((flags & UTL_HASH_OWN_ALLOC) != 0) allocator->destroy(allocator);
    return -2;
  }
  // Zeroing leaves no blocks and no free entries; the first insertion allocates them.
  memset(t, 0, sizeof *t);
  memset(slot, 0, UTL_HASH_FIRST_SLOTS * sizeof(HashEntry*));
  t->gsv = gsv;
  t->allocator = allocator;
  t->user = user;
  t->flags = static_cast<uint16_t>(flags);
  t->key_size = static_cast<uint16_t>(key_size);
  t->hash = hash;
  t->compare = compare;
  t->slots = UTL_HASH_FIRST_SLOTS;
  t->empty = UTL_HASH_FIRST_SLOTS;
  t->slot = slot;
  *out = t;
  return 0;
}

ZYN_API int UtlHashTableCreate(Gsv* gsv, uintptr_t user, unsigned flags, int key_size,
                               UtlHashFn hash, UtlHashCmpFn compare, UtlHashTable** out) {
  return UtlHashTableNew(gsv, user, flags, key_size, hash, compare, out, nullptr);
}

// Returns 0 when stored, -2 on failure and, in a checking table, 1 when the key is already there,
// keeping the old value. Without UTL_HASH_CHECK equal keys are all accepted, the newest at the
// head of its chain.
ZYN_API int UtlHashTableInsert(UtlHashTable* t, const void* key, uintptr_t value) {
  if (t == nullptr) return -2;
  // Only checking tables grow on insertion, and integer division puts the threshold at three
  // entries per slot: with 16 slots, 47 / 16 is 2 and does not grow, while 48 / 16 is 3 and does.
  const bool check = (t->flags & UTL_HASH_CHECK) != 0;
  // Growing first keeps a failed insertion from leaving anything behind; during a walk the
  // chains just get longer.
  if (check && t->walks == 0 && t->count / t->slots > 2 && Grow(t) < 0) return -2;
  uint16_t h = HashOf(t, key);
  if (check && Lookup(t, key, h, nullptr) != nullptr) return 1;
  HashEntry* e = TakeEntry(t);
  if (e == nullptr) return -2;
  if ((t->flags & UTL_HASH_COPY_KEYS) != 0) {
    if (key == nullptr) {
      PutBack(t, e);
      return -2;
    }
    // A string copy includes its terminating NUL.
    size_t size = t->key_size != 0 ? t->key_size : strlen(static_cast<const char*>(key)) + 1;
    void* copy = t->allocator->allocate(t->allocator, size);
    if (copy == nullptr) {
      PutBack(t, e);
      return -2;
    }
    memcpy(copy, key, size);
    key = copy;
  }
  e->key = key;
  e->value = value;
  e->hash = h;
  e->mark = 0;
  HashEntry** head = &t->slot[h & (t->slots - 1)];
  // This must come before head moves along the chain below, while it still points at the slot
  // itself.
  if (*head == nullptr) --t->empty;
  if (check) {
    while (*head != nullptr) head = &(*head)->next;  // checking tables append
  }
  e->next = *head;
  *head = e;
  ++t->count;
  return 0;
}

ZYN_API int UtlHashTableFind(UtlHashTable* t, const void* key, uintptr_t* value) {
  // Besides saving a search, this keeps the division below from dividing by zero when no slot is
  // in use.
  if (t == nullptr || t->empty == t->slots) return -2;
  if (t->walks == 0) {
    ++t->lookups;
    // Growth is driven by use: with 5 chains in use, the 15th counted lookup triggers it. It may
    // replace the slot array, so the search comes afterwards.
    if (t->lookups / (t->slots - t->empty) >= 3) Grow(t);  // a failed growth only costs speed
  }
  HashEntry* e = Lookup(t, key, HashOf(t, key), nullptr);
  if (e == nullptr) return -2;
  if (value != nullptr) *value = e->value;
  return 0;
}

// Never moves the slot array, so it may be called during a walk. The caller's key is last read
// before PutBack, which may free the stored copy.
ZYN_API int UtlHashTableDelete(UtlHashTable* t, const void* key) {
  if (t == nullptr || t->empty == t->slots) return -2;
  uint16_t h = HashOf(t, key);
  HashEntry** link = nullptr;
  HashEntry* e = Lookup(t, key, h, &link);
  if (e == nullptr) return -2;
  *link = e->next;
  // The chain was not empty before, so a null head now means the slot has just become empty.
  if (t->slot[h & (t->slots - 1)] == nullptr) ++t->empty;
  PutBack(t, e);
  --t->count;
  return 0;
}

// A negative result stops the walk and is returned; otherwise the first positive one is, so 0, 2,
// 5 gives 2 and 0, 2, -1 gives -1. An argument of 0 is replaced by the table's user value.
ZYN_API int UtlHashTableIterate(UtlHashTable* t, UtlHashIterFn function, uintptr_t argument) {
  if (t == nullptr || function == nullptr) return -2;
  if (argument == 0) argument = t->user;
  int result = 0;
  // A counter rather than a flag, so that a walk started inside another does not allow growth when
  // it ends.
  ++t->walks;
  for (uint32_t s = 0; s < t->slots && result >= 0; ++s) {
    for (HashEntry* e = t->slot[s]; e != nullptr;) {
      // It must not delete the entry after e, since next would then lead into the free list.
      // Entries it inserts may or may not be visited.
      HashEntry* next = e->next;  // the function may delete e
      int r = function(t->gsv, argument, e->key, e->value);
      if (r < 0) {
        result = r;
        break;
      }
      if (r > 0 && result == 0) result = r;
      e = next;
    }
  }
  --t->walks;
  return result;
}

ZYN_API uint32_t UtlHashTableCount(UtlHashTable* t) {
  return t != nullptr ? t->count : 0;
}

// Grows whatever the load, unless the array is at its limit; it fails during a walk.
ZYN_API int UtlHashTableOptimize(UtlHashTable* t) {
  if (t == nullptr) return -2;
  return Grow(t);
}

// Frees the table itself as well as its contents, so t must not be used afterwards; the allocator
// is left alive.
ZYN_API int UtlHashTableEmpty(UtlHashTable* t) {
  if (t == nullptr) return -2;
  // Key copies go first, because the entries that point to them live in the blocks freed next.
  // Free entries hold no key.
  if ((t->flags & UTL_HASH_COPY_KEYS) != 0) {
    for (uint32_t s = 0; s < t->slots; ++s)
      for (HashEntry* e = t->slot[s]; e != nullptr; e = e->next) Release(t, e->key);
  }
  for (HashBlock* b = t->blocks; b != nullptr;) {
    HashBlock* next = b->next;
    Release(t, b);
    b = next;
  }
  Release(t, t->slot);
  Release(t, t);
  return 0;
}

ZYN_API int UtlHashTableDestroy(UtlHashTable* t) {
  if (t == nullptr) return -2;
  // Both values are read now because t is gone after the next call.
  KAllocator* allocator = t->allocator;
  bool owned = (t->flags & UTL_HASH_OWN_ALLOC) != 0;
  // Everything is freed one by one even when the allocator's destroy would take it along, so
  // an allocator that frees nothing on destroy loses nothing.
  UtlHashTableEmpty(t);
  if (owned) allocator->destroy(allocator);
  return 0;
}

// Marks each entry as it is met, first in the chains and then on the free list, so one met twice,
// even through a cycle, is reported and ends the loop. The first failure stops the later stages.
ZYN_API int UtlHashTableCheck(UtlHashTable* t, int verbose) {
  if (t == nullptr) return -2;
  const char* failure = nullptr;
  for (HashBlock* b = t->blocks; b != nullptr && failure == nullptr; b = b->next) {
    if (b->mark != 0) {
      failure = "Dup bucket in arrayList";
      break;
    }
    b->mark = 1;
    HashEntry* e = b->Entries();
    // Entry marks are reset here, so those left by an earlier check do no harm.
    for (uint32_t i = 0; i < b->count; ++i) e[i].mark = 0;
  }
  uint32_t empties = 0, longest = 0;
  for (uint32_t s = 0; s < t->slots && failure == nullptr; ++s) {
    uint32_t length = 0;
    if (t->slot[s] == nullptr) ++empties;
    for (HashEntry* e = t->slot[s]; e != nullptr; e = e->next) {
      if (e->mark != 0) {
        failure = "Dup bucket in table";
        break;
      }
      e->mark = 1;
      ++length;
      // The entry sits in a slot its cached hash does not select, so Lookup would miss it.
      if ((e->hash & (t->slots - 1)) != s) {
        failure = "bad cached hash";
        break;
      }
      // Catches a key whose contents changed after it was inserted.
      if (HashOf(t, e->key) != e->hash) {
        failure = "Changed hash";
        break;
      }
    }
    if (length > longest) longest = length;
  }
  for (HashEntry* e = t->free_list; e != nullptr && failure == nullptr; e = e->next) {
    if (e->mark != 0) {
      failure = "Dup bucket in freeList";
      break;
    }
    e->mark = 1;
  }
  if (failure == nullptr && empties != t->empty) failure = "bad empties count";
  // Block marks must be zero for the next check. Stopping at the first unmarked block also ends
  // the loop on a cyclic list.
  for (HashBlock* b = t->blocks; b != nullptr && b->mark != 0; b = b->next) b->mark = 0;

  if (failure != nullptr) {
    if (verbose) UtlOutputf(t->gsv, 1, "Failed check: %s\n", failure);
    return -2;
  }
  if (verbose) {
    // The average covers used slots only and is rounded down: 12 entries in 5 chains print 2.
    unsigned long used = t->slots - t->empty;
    UtlOutputf(t->gsv, 1, "%lu slots (%lu empty), %lu longest chain, %lu avg chain\n",
               static_cast<unsigned long>(t->slots), static_cast<unsigned long>(t->empty),
               static_cast<unsigned long>(longest), used != 0 ? t->count / used : 0ul);
  }
  return 0;
}

}  // extern "C"
