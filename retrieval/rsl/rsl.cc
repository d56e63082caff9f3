// Result lists: the common head (creation, choice of kind, adding a partition's hits, the update
// step with its field compression, freeing), the ten tree methods every kind takes by default
// (a tree of one level: the root -3 and its children, the positions), and the array kind.
#include <string.h>

#include <zyn/dfld.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/sort.h>
#include <zyn/tdim.h>
#include "retrieval/rsl/rsl_internal.h"

namespace {

constexpr uint32_t kRoot = DLST_ENTRY_ROOT;
constexpr uint32_t kSortTies = 2;  // SortSpecEntry.flags: ties ordered by the keys after it
constexpr uint32_t kSortDesc = 1;  // falling order
// Candidates that must gather in compress_candidates since the last compression before Compress
// does any work. Without this gate each small partition's update would sort and hand over the
// whole key list.
constexpr uint32_t kCompressEvery = 10000;
constexpr uint32_t kCompressLimit = 32768;

// Tells names that stand for document fields, which are acquired, released and cleared, from other
// names. An empty name gives false, since its first byte is the terminator.
bool FieldName(const char* name) {
  return name[0] == '$' || name[0] == '#';
}

// Copies a key field name; a name longer than its room is refused.
int CopyName(Gsv* gsv, char* room, const char* name) {
  if (name == nullptr) name = "";
  size_t n = strlen(name);
  if (n > RSL_NAME_MAX) {
    MSG_message(gsv, MCLASS_ERROR, RSL_E_NAME_LONG, name, RSL_NAME_MAX);
    return -2;
  }
  // Copies the terminator too, so the room needs at least RSL_NAME_MAX + 1 bytes.
  memcpy(room, name, n + 1);
  return 0;
}

// ---- The array kind. ----

Arsl* A(Rsl* list) {
  return reinterpret_cast<Arsl*>(list);
}

int ArslDestroy(Gsv* gsv, Rsl* list) {
  Arsl* a = A(list);
  if (a->keys != nullptr) HEAP_free_huge(gsv, nullptr, a->keys);
  a->keys = nullptr;
  a->length = 0;
  return 0;
}

// Refuses hits that arrive through RslAddPartition; an array list takes its keys as a whole.
int ArslAddPartition(Gsv*, Rsl*, const uint16_t*, uint32_t, uint16_t, uint16_t, const void*) {
  return -2;  // filled by ArslLoad only
}

// Nothing is pending here: ArslLoad already sets listed and finished_candidates along with the
// keys.
int ArslFinish(Gsv*, Rsl*) {
  return 0;
}

// Drops the removed entries (all bits set), keeping the order of the others.
void ArslPack(Arsl* a, uint32_t removed_mark) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < a->length; ++i)
    if (a->keys[i] != removed_mark) a->keys[kept++] = a->keys[i];
  // Hits and listed become the kept count, while the candidate counts only fall by the number
  // removed, stopping at 0. With 3 keys, 10 candidates and one key removed, 2 hits and 9
  // candidates remain.
  const uint32_t removed = a->length - kept;
  a->length = kept;
  a->head.listed = kept;
  a->head.hits = kept;
  a->head.candidates = a->head.candidates > removed ? a->head.candidates - removed : 0;
  a->head.finished_candidates =
      a->head.finished_candidates > removed ? a->head.finished_candidates - removed : 0;
}

// Marks the deleted keys first and packs once at the end, so the array is shifted a single time
// however many documents go. Deleting 9 from 7, 9, 4 gives 7, mark, 4 and then 7, 4.
int ArslDeleteDocs(Gsv* gsv, Rsl* list, DocPrepWork* work) {
  Arsl* a = A(list);
  if (work == nullptr) return -2;
  constexpr uint32_t kRemoved = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < work->count; ++i) {
    const DocPrepEntry& e = work->entries[i];
    if (!(e.flags & DOC_PREP_VALUE)) continue;
    // The fields are cleared even when the key is not in this list. The array is searched by key
    // alone, so clearing before the search cannot hide an entry, unlike in the tree kind.
    RslEntFieldsClear(gsv, list, e.value);
    for (uint32_t j = 0; j < a->length; ++j) {
      if (a->keys[j] == e.value) {
        a->keys[j] = kRemoved;
        break;
      }
    }
  }
  ArslPack(a, kRemoved);
  return 0;
}

// Packs in place: kept never passes i, so a key is read before its slot can be overwritten. Order
// is preserved, and the documents' fields are left as they are, unlike in ArslDeleteDocs.
int ArslDeleteRange(Gsv*, Rsl* list, uint32_t first, uint32_t length) {
  Arsl* a = A(list);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < a->length; ++i) {
    const uint32_t k = a->keys[i];
    if (!zyn_rsl::InRange(k, first, length)) a->keys[kept++] = k;
  }
  const uint32_t removed = a->length - kept;
  a->length = kept;
  list->listed = kept;
  list->hits = kept;
  list->candidates = list->candidates > removed ? list->candidates - removed : 0;
  list->finished_candidates =
      list->finished_candidates > removed ? list->finished_candidates - removed : 0;
  return 0;
}

// Writes 1 into the field of each listed document and stops at the first failed write; documents
// marked before that stay marked.
int ArslMarkAll(Gsv* gsv, Rsl* list, const char* field) {
  Arsl* a = A(list);
  for (uint32_t i = 0; i < a->length; ++i)
    if (DlstEntWrInt(gsv, list->owner, a->keys[i], field, 1) < 0) return -2;
  return 0;
}

// Hands out a copy that the caller owns and releases with HEAP_free_huge. Compress depends on
// this: it sorts the block and gives it away, which must not disturb the list's own order. An
// empty list succeeds with null keys and a count of 0.
int ArslGetKeys(Gsv* gsv, Rsl* list, uint32_t** keys, int32_t* count) {
  Arsl* a = A(list);
  *keys = nullptr;
  *count = 0;
  if (a->length == 0) return 0;
  auto* copy = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, a->length * uint32_t{sizeof(uint32_t)}, HEAP_NO_COLOR));
  if (copy == nullptr) return zyn_rsl::NoMemory(gsv);
  memcpy(copy, a->keys, a->length * sizeof(uint32_t));
  *keys = copy;
  *count = static_cast<int32_t>(a->length);
  return 0;
}

int ArslReadEntry(Gsv*, Rsl* list, int32_t position, uint32_t* key) {
  Arsl* a = A(list);
  *key = 0;
  // The sign is tested before the cast, as a negative position would turn into a large unsigned
  // one.
  if (position < 0 || static_cast<uint32_t>(position) >= a->length) return -2;
  *key = a->keys[position];
  return 0;
}

// A linear search that returns the first position of the key, or -2 with position 0 when it is
// absent.
int ArslFindEntry(Gsv*, Rsl* list, uint32_t key, uint32_t* position) {
  Arsl* a = A(list);
  *position = 0;
  for (uint32_t i = 0; i < a->length; ++i) {
    if (a->keys[i] == key) {
      *position = i;
      return 0;
    }
  }
  return -2;
}

constexpr RslKind ArrayKind() {
  // No init is set here: RslNew clears the whole object, and null keys with length 0 already form
  // an empty array.
  RslKind k = zyn_rsl::DefaultTree(sizeof(Arsl), RSL_KIND_ARRAY);
  k.destroy = ArslDestroy;
  k.add_partition = ArslAddPartition;
  k.finish = ArslFinish;
  k.delete_docs = ArslDeleteDocs;
  k.delete_range = ArslDeleteRange;
  k.mark_all = ArslMarkAll;
  k.get_keys = ArslGetKeys;
  k.read_entry = ArslReadEntry;
  k.find_entry = ArslFindEntry;
  return k;
}

const RslKind kArrayKind = ArrayKind();

// ---- Field compression (the update step). ----

int Compress(Gsv* gsv, Rsl* list) {
  // Compression needs a query field, listed documents and a limit of at most 32768. Returning 0
  // here leaves the candidate count standing, so a later update tries again.
  if (list->compress_candidates < kCompressEvery || list->limit > kCompressLimit ||
      list->owner == nullptr || list->primary[0] == '\0' || list->listed == 0)
    return 0;
  uintptr_t storage = 0, width = 0;
  // The field's storage is used below as a Tdim table; a field without one, or one 32 wide, is
  // left uncompressed.
  if (DfldGetInfo(gsv, list->primary, 1, &storage) != 0 || storage == 0) return 0;
  if (DfldGetInfo(gsv, list->primary, 5, &width) != 0 || width == 32) return 0;
  uint32_t* keys = nullptr;
  // The count goes in as 0, which the tree kind reads as a request for every listed key; the array
  // kind ignores the incoming value.
  int32_t count = 0;
  if (list->kind->get_keys == nullptr || list->kind->get_keys(gsv, list, &keys, &count) < 0)
    return -2;
  if (count > 0) {
    // The keys arrive in list order, by score or field value, and are put into ascending key order
    // for the table. The cast constant selects a built-in order and is not a function to call.
    SortQsort4(gsv, keys, static_cast<uint32_t>(count),
               reinterpret_cast<SortCompare4Fn>(static_cast<uintptr_t>(SORT_UNSIGNED_ASCENDING)));
    // The key block passes to the table in every case.
    if (TdimCompress(gsv, reinterpret_cast<Tdim*>(storage), keys, static_cast<uint32_t>(count)) !=
        0)
      return -2;
  } else if (keys != nullptr) {
    // A kind may return a block even for no keys, as the tree kind does by allocating one spare
    // entry, so it is freed here.
    HEAP_free_huge(gsv, nullptr, keys);
  }
  // Reached only when no step failed, so after an error the gathered candidates still count
  // towards the next attempt.
  list->compress_candidates = 0;
  return 0;
}

}  // namespace

namespace zyn_rsl {

int NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, RSL_E_MEMORY);
  return -2;
}

// ---- The default tree methods. ----

int IndexToNode(Gsv*, Rsl*, uint32_t position, uint32_t* node) {
  *node = position | DLST_CHILD;
  return 0;
}

// Inverse of IndexToNode: a node is its position with the DLST_CHILD bit set. Position 5 becomes 5
// | DLST_CHILD, and clearing the bit gives 5 again.
int NodeToIndex(Gsv*, Rsl*, uint32_t node, uint32_t* position) {
  *position = node & ~DLST_CHILD;
  return 0;
}

int NodeRead(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* key) {
  *key = 0;
  if (list->kind->read_entry == nullptr) return -2;
  return list->kind->read_entry(gsv, list, static_cast<int32_t>(node & ~DLST_CHILD), key);
}

// Turns the kind's key lookup into a node; a failed lookup passes its code on and leaves node 0.
int NodeFind(Gsv* gsv, Rsl* list, uint32_t key, uint32_t* node) {
  *node = 0;
  if (list->kind->find_entry == nullptr) return -2;
  uint32_t position = 0;
  int r = list->kind->find_entry(gsv, list, key, &position);
  if (r < 0) return r;
  *node = position | DLST_CHILD;
  return 0;
}

uint32_t Root(Gsv*, Rsl*) {
  return kRoot;
}

int Parent(Gsv*, Rsl*, uint32_t node, uint32_t* parent) {
  *parent = node == kRoot ? 0 : kRoot;
  return 0;
}

// Positions have no children, so only the root reports any. The count is capped because the return
// type is signed.
int32_t ChildCount(Gsv*, Rsl* list, uint32_t node) {
  if (node != kRoot) return 0;
  return list->listed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(list->listed);
}

int NthChild(Gsv*, Rsl* list, uint32_t node, int32_t n, uint32_t* child) {
  *child = 0;
  if (node != kRoot || n < 0 || static_cast<uint32_t>(n) >= list->listed) return -2;
  *child = static_cast<uint32_t>(n) | DLST_CHILD;
  return 0;
}

int IsRoot(Gsv*, Rsl*, uint32_t node) {
  return node == kRoot ? 1 : 0;
}

// Ordinals of positions start at 1, leaving 0 for the root: the node of position 5 has ordinal 6.
int32_t Ordinal(Gsv*, Rsl*, uint32_t node) {
  if (node == kRoot) return 0;
  return static_cast<int32_t>((node & ~DLST_CHILD) + 1);
}

int Update(Gsv* gsv, Rsl* list) {
  return RslUpdate(gsv, list);
}

}  // namespace zyn_rsl

extern "C" {

ZYN_API const RslKind* RslKindArray(void) {
  return &kArrayKind;
}

// True for a specification of exactly one entry with an empty name, the score, and without the
// ties flag. The entry after it must be the null-named terminator; a null or empty specification
// gives false.
ZYN_API int RslSortByScoreOnly(const SortSpecEntry* spec) {
  return spec != nullptr && spec[0].name != nullptr && spec[0].name[0] == '\0' &&
         spec[1].name == nullptr && (spec[0].flags & kSortTies) == 0;
}

ZYN_API int RslChoose(Gsv* gsv, Rsl** out, DlstObj* owner, const char* query_field,
                      const char* filter_field, const SortSpecEntry* spec, uint16_t rising_ties,
                      int32_t limit, uint8_t stored_type, uint8_t reported_type) {
  if (out != nullptr) *out = nullptr;
  const bool query = query_field != nullptr && query_field[0] != '\0';
  // A score-only sort takes the sorted kind, unless 32-bit scores are kept in a query field. An
  // entry with flags 1 falls, so RSL_RISING stays unset; flags 0 sets it.
  if (RslSortByScoreOnly(spec) && !(stored_type == 32 && query)) {
    uint16_t flags = 0;
    if ((spec[0].flags & kSortDesc) == 0) flags |= RSL_RISING;
    if (rising_ties != 0) flags |= RSL_TIES_RISING;
    return RslNew(gsv, RslKindSorted(), out, owner, query_field, filter_field, spec, flags, limit,
                  stored_type, reported_type);
  }
  // Field sorts, and 32-bit scores kept in a query field, list through the tree kind.
  return RslNew(gsv, RslKindTree(), out, owner, query_field, filter_field, spec, 0, limit,
                stored_type, reported_type);
}

ZYN_API int RslNew(Gsv* gsv, const RslKind* kind, Rsl** out, DlstObj* owner, const char* primary,
                   const char* secondary, const SortSpecEntry* spec, uint16_t flags, int32_t limit,
                   uint8_t stored_type, uint8_t reported_type) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || kind == nullptr || kind->object_size < sizeof(Rsl)) return -2;
  char names[2][32];
  // Both names are checked before anything is allocated or acquired, so a refused name leaves
  // nothing to undo.
  if (CopyName(gsv, names[0], primary) < 0 || CopyName(gsv, names[1], secondary) < 0) return -2;
  // The sorted kind's 10001 buckets (240 KB) are not cleared for every search: its Init clears
  // the rest of its fields and a bucket is set up when it first takes keys.
  const bool lazy = kind == RslKindSorted();
  auto* list = static_cast<Rsl*>(
      HEAP_alloc_huge(gsv, nullptr, kind->object_size, HEAP_NO_COLOR | (lazy ? HEAP_NO_ZERO : 0)));
  if (list == nullptr) return zyn_rsl::NoMemory(gsv);
  // The head is cleared in both cases, because its counters are not all set below and the adding
  // steps build on them.
  memset(static_cast<void*>(list), 0, lazy ? sizeof(Rsl) : kind->object_size);
  list->kind = kind;
  for (int i = 0; i < 2; ++i) {
    char* room = i == 0 ? list->primary : list->secondary;
    memcpy(room, names[i], sizeof names[i]);
    if (FieldName(room)) DfldAcquire(gsv, room);  // a missing field shows when it is read
  }
  list->owner = owner;
  // Only the pointer is kept, so the specification must stay valid for as long as the kind reads
  // it.
  list->sort = spec;
  list->flags = flags;
  list->partitions = 0;
  list->limit = limit <= 0 ? RSL_LIMIT_DEFAULT : static_cast<uint32_t>(limit);
  list->stored_type = stored_type;
  list->reported_type = reported_type;
  if (kind->init != nullptr && kind->init(gsv, list) < 0) {
    // RslFree also runs the kind's destroy, which therefore has to cope with a partly initialised
    // object, and it releases the fields acquired above.
    RslFree(gsv, list);
    return -2;
  }
  *out = list;
  return 0;
}

// Undoes RslNew. The field names live inside the list, so they are released before its memory is
// freed.
ZYN_API void RslFree(Gsv* gsv, Rsl* list) {
  if (list == nullptr) return;
  if (list->kind != nullptr && list->kind->destroy != nullptr) list->kind->destroy(gsv, list);
  if (FieldName(list->primary)) DfldRelease(gsv, list->primary);
  if (FieldName(list->secondary)) DfldRelease(gsv, list->secondary);
  HEAP_free_huge(gsv, nullptr, list);
}

ZYN_API int RslAddPartition(Gsv* gsv, Rsl* list, const uint16_t* documents, uint32_t key_base,
                            uint16_t hits, uint16_t candidates, const void* scores) {
  if (list == nullptr || list->kind == nullptr) return -2;
  if (list->primary[0] != '\0') list->compress_candidates += candidates;
  // The totals are raised before the kind runs: the tree kind's finish compares candidates with
  // finished_candidates and would otherwise see nothing new.
  list->hits += hits;
  list->candidates += candidates;
  list->partitions += 1;
  if (hits == 0) return 0;
  if (documents == nullptr || list->kind->add_partition == nullptr) return -2;
  int r = list->kind->add_partition(gsv, list, documents, key_base, hits, candidates, scores);
  if (r < 0) return r;
  // The first partition is listed at once, so results show before any update. If it had no hits,
  // the return above skips this, and listing waits for RslUpdate.
  if (list->partitions == 1 && list->kind->finish != nullptr) return list->kind->finish(gsv, list);
  return 0;
}

ZYN_API int RslUpdate(Gsv* gsv, Rsl* list) {
  if (list == nullptr || list->kind == nullptr) return -2;
  // Finishing comes first because Compress works on the listed keys, which the tree kind refreshes
  // only here.
  if (list->kind->finish != nullptr && list->kind->finish(gsv, list) < 0) return -2;
  return Compress(gsv, list) < 0 ? -2 : 0;
}

ZYN_API void RslEntFieldsClear(Gsv* gsv, Rsl* list, uint32_t key) {
  if (list == nullptr) return;
  if (FieldName(list->primary)) DlstEntWrInt(gsv, list->owner, key, list->primary, 0);
  if (FieldName(list->secondary)) DlstEntWrInt(gsv, list->owner, key, list->secondary, 0);
}

// Replaces the array's contents rather than appending. Loading no keys counts the partition but
// keeps the earlier keys.
ZYN_API int ArslLoad(Gsv* gsv, Rsl* list, const uint32_t* keys, uint16_t n, uint16_t candidates) {
  if (list == nullptr || list->kind != &kArrayKind) return -2;
  Arsl* a = A(list);
  list->partitions += 1;
  if (n == 0) return 0;
  if (keys == nullptr) return -2;
  // The new block is filled before the old one is freed, so running out of memory leaves the
  // previous keys in place.
  auto* copy = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, n * uint32_t{sizeof(uint32_t)}, HEAP_NO_COLOR));
  if (copy == nullptr) return zyn_rsl::NoMemory(gsv);
  memcpy(copy, keys, n * sizeof(uint32_t));
  if (a->keys != nullptr) HEAP_free_huge(gsv, nullptr, a->keys);
  a->keys = copy;
  a->length = n;
  list->listed = n;
  list->hits = n;
  list->candidates = candidates;
  list->finished_candidates = candidates;
  return 0;
}

ZYN_API int DlstRslNew(Gsv* gsv, DlstObj** out, Rsl* list, void* retrieval) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || list == nullptr) return -2;
  DlstObj* dl = nullptr;
  if (DlstObjNew(gsv, &dl, DLST_TYPE_RESULT_KEY, 0) < 0) return -2;
  // The document list refers to the result list by pointer in word3 and reads nothing from it here
  // except its owner, which becomes the base.
  dl->base = list->owner;
  dl->word3 = reinterpret_cast<uintptr_t>(list);
  dl->owner = reinterpret_cast<uintptr_t>(retrieval);
  *out = dl;
  return 0;
}

}  // extern "C"
