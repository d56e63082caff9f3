// The tree result list: a search sorted by document fields (or by a 32-bit score kept in a
// field) keeps its documents in a leaf tree ordered by their sort-key values. Partitions are
// inserted into a live tree, which may hold more than the limit until the next Finish; Finish
// trims the live tree to the limit and lists a deep copy of it, so that positions and lookups
// see only what was listed. Equal values keep the order in which documents arrived.
#include <string.h>

#include <algorithm>

#include <zyn/dfld.h>
#include <zyn/heap.h>
#include <zyn/ltree.h>
#include <zyn/msg.h>
#include "retrieval/rsl/rsl_internal.h"

namespace {

Lrsl* L(Rsl* list) {
  return reinterpret_cast<Lrsl*>(list);
}

// The values of a document key, key by key: the field's value read through the owner list, or
// for a document-key key the key itself as a document-field integer.
int ReadValues(Gsv* gsv, LtreeCtx* tree, uint32_t key, DlstValue* values) {
  DlstObj* owner = tree->source_count > 0 ? reinterpret_cast<DlstObj*>(tree->sources[0]) : nullptr;
  for (uint8_t k = 0; k < tree->key_count; ++k) {
    DlstValue& v = values[k];
    if (tree->keys[k].flags & LTREE_KEY_DOCKEY) {
      memset(&v, 0, sizeof v);
      v.type = DLST_VT_FIELD;
      memcpy(v.data, &key, sizeof key);
      continue;
    }
    if (owner == nullptr || DlstEntRdVal(gsv, owner, key, tree->keys[k].name, &v) < 0) return -2;
  }
  return 0;
}

// Values the document lists' comparison cannot order (a type code of no class) sort after every
// other value, among themselves by type code and then by their bytes, so that the order stays
// total and a listed document is always found again.
int CompareUnordered(Gsv* gsv, const DlstValue& a, const DlstValue& b) {
  const bool xa = DlstValueCompare(gsv, &a, &a) == -2, xb = DlstValueCompare(gsv, &b, &b) == -2;
  if (xa != xb) return xa ? 1 : -1;
  if ((a.type & 0xFF) != (b.type & 0xFF)) return (a.type & 0xFF) < (b.type & 0xFF) ? -1 : 1;
  const int c = memcmp(a.data, b.data, sizeof a.data);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Key by key with the document lists' value comparison, in each key's mode.
int CompareValues(Gsv* gsv, LtreeCtx* tree, const DlstValue* a, const DlstValue* b) {
  for (uint8_t k = 0; k < tree->key_count; ++k) {
    // Integers of one class compare as the value comparison does (signed for the signed class,
    // unsigned otherwise), without the call.
    const uint32_t ca = a[k].type & 0xF0, cb = b[k].type & 0xF0;
    if (ca == cb && (ca == DLST_VT_SIGNED || ca == DLST_VT_UNSIGNED || ca == DLST_VT_DATE ||
                     ca == DLST_VT_XDATE)) {
      uint32_t x = 0, y = 0;
      memcpy(&x, a[k].data, sizeof x);
      memcpy(&y, b[k].data, sizeof y);
      int c = 0;
      if (ca == DLST_VT_SIGNED)
        c = static_cast<int32_t>(x) < static_cast<int32_t>(y)   ? -1
            : static_cast<int32_t>(x) > static_cast<int32_t>(y) ? 1
                                                                : 0;
      else
        c = x < y ? -1 : (x > y ? 1 : 0);
      if (c == 0) continue;
      return tree->keys[k].mode == LTREE_MODE_FALLING ? -c : c;
    }
    int c = DlstValueCompare(gsv, &a[k], &b[k]);
    if (c == -2) c = CompareUnordered(gsv, a[k], b[k]);
    if (c == 0) continue;
    return tree->keys[k].mode == LTREE_MODE_FALLING ? -c : c;
  }
  return 0;
}

int Init(Gsv* gsv, Rsl* list) {
  Lrsl* l = L(list);
  uint32_t entries = 0;
  if (list->sort != nullptr)
    while (list->sort[entries].name != nullptr) ++entries;
  if (entries > UINT8_MAX) entries = UINT8_MAX;
  LtreeKeyDesc* keys = nullptr;
  if (entries > 0) {
    keys = static_cast<LtreeKeyDesc*>(HEAP_alloc(
        gsv, nullptr, static_cast<uint32_t>(entries * sizeof(LtreeKeyDesc)), HEAP_NO_COLOR));
    if (keys == nullptr) return zyn_rsl::NoMemory(gsv);
  }
  uint8_t n = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const SortSpecEntry& e = list->sort[i];
    const char* name = e.name;
    // An empty name is the score: the query field, or nothing when the search has none.
    if (name[0] == '\0') {
      if (list->primary[0] == '\0') continue;
      name = list->primary;
    }
    keys[n].name = const_cast<char*>(name);
    keys[n].flags = static_cast<uint16_t>(e.flags & 0xFFFF);
    keys[n].mode = 0;
    ++n;
  }
  const uintptr_t source = reinterpret_cast<uintptr_t>(list->owner);
  LtreeDesc d{};
  d.source_count = 1;
  d.sources = &source;
  d.limit = list->limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(list->limit);
  d.key_count = n;
  d.keys = keys;
  d.read = ReadValues;
  d.compare = CompareValues;
  d.user = reinterpret_cast<uintptr_t>(list);
  const int r = LtreeNew(gsv, &d, &l->live);
  if (keys != nullptr) HEAP_free(gsv, nullptr, keys);
  l->key_count = n;
  return r < 0 ? -2 : 0;
}

int Destroy(Gsv* gsv, Rsl* list) {
  Lrsl* l = L(list);
  LtreeFree(gsv, l->listed);
  LtreeFree(gsv, l->live);
  l->listed = nullptr;
  l->live = nullptr;
  return 0;
}

int AddPartition(Gsv* gsv, Rsl* list, const uint16_t* d, uint32_t base, uint16_t n, uint16_t,
                 const void*) {
  Lrsl* l = L(list);
  if (n == 0) return 0;
  if (l->live == nullptr) return -2;
  if (l->live->limit > 0 && static_cast<uint32_t>(l->live->limit) > list->limit)
    l->live->limit = static_cast<int32_t>(list->limit);
  for (uint16_t i = 0; i < n; ++i)
    if (LtreeInsert(gsv, l->live, base + d[i]) < 0) return -2;  // 1: turned away, not kept
  const int32_t changed = LtreeFirstChanged(gsv, l->live);
  if (changed < 0)
    list->first_changed = -1;
  else if (list->first_changed < 0 || list->first_changed > changed)
    list->first_changed = changed;
  return 0;
}

int Finish(Gsv* gsv, Rsl* list) {
  Lrsl* l = L(list);
  if (list->candidates == list->finished_candidates) return 0;
  if (list->hits == 0) {
    list->finished_candidates = list->candidates;
    return 0;
  }
  if (l->live == nullptr) return -2;
  const int32_t limit = list->limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(list->limit);
  if (LtreeTrim(gsv, l->live, 0, limit - 1) < 0) return -2;
  if (LtreeSnapshot(gsv, &l->listed, l->live) < 0) return -2;
  list->listed = static_cast<uint32_t>(std::min(LtreeSize(gsv, l->live), limit));
  list->finished_candidates = list->candidates;
  return 0;
}

int32_t ListedSize(Gsv* gsv, Lrsl* l) {
  const int32_t limit = l->head.limit > INT32_MAX ? INT32_MAX : static_cast<int32_t>(l->head.limit);
  return std::min(LtreeSize(gsv, l->listed), limit);
}

int ReadEntry(Gsv* gsv, Rsl* list, int32_t position, uint32_t* key) {
  Lrsl* l = L(list);
  *key = 0;
  if (l->listed == nullptr || position < 0 || position >= ListedSize(gsv, l)) return -2;
  return LtreeAt(gsv, l->listed, position, key) < 0 ? -2 : 0;
}

int FindEntry(Gsv* gsv, Rsl* list, uint32_t key, uint32_t* position) {
  Lrsl* l = L(list);
  *position = 0;
  int32_t p = 0;
  if (l->listed == nullptr || LtreeFind(gsv, l->listed, key, &p) < 0) return -2;
  *position = static_cast<uint32_t>(p);
  return 0;
}

int GetKeys(Gsv* gsv, Rsl* list, uint32_t** keys, int32_t* count) {
  Lrsl* l = L(list);
  *keys = nullptr;
  int32_t c = *count;
  *count = 0;
  // A count of 0 asks for every listed key, as of the other kinds (the update step's field
  // compression asks so).
  if (c < 1) c = LtreeSize(gsv, l->listed);
  c = std::min(c, ListedSize(gsv, l));
  auto* out = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, (static_cast<uint32_t>(c) + 1) * uint32_t{4}, HEAP_NO_COLOR));
  if (out == nullptr) return zyn_rsl::NoMemory(gsv);
  const int32_t copied = c > 0 ? LtreeGetKeys(gsv, l->listed, out, c) : 0;
  if (copied < 0) {
    HEAP_free_huge(gsv, nullptr, out);
    return -2;
  }
  *keys = out;
  *count = copied;
  return 0;
}

int MarkAll(Gsv* gsv, Rsl* list, const char* field) {
  uint32_t* keys = nullptr;
  int32_t count = -1;
  if (GetKeys(gsv, list, &keys, &count) < 0) return -2;
  int result = 0;
  for (int32_t i = 0; i < count && result == 0; ++i)
    if (DlstEntWrInt(gsv, list->owner, keys[i], field, 1) < 0) result = -2;
  if (keys != nullptr) HEAP_free_huge(gsv, nullptr, keys);
  return result;
}

void Lower(uint32_t& v, uint32_t by) {
  v = v > by ? v - by : 0;
}

int DeleteDocs(Gsv* gsv, Rsl* list, DocPrepWork* work) {
  Lrsl* l = L(list);
  if (work == nullptr) return -2;
  for (uint32_t i = 0; i < work->count; ++i) {
    const DocPrepEntry& e = work->entries[i];
    if ((e.flags & work->mask) != work->value) continue;
    const uint32_t key = e.value;
    // Removed before its fields are cleared: the trees find a key by its values, and the score
    // field may be one of its sort keys.
    if (l->listed != nullptr && LtreeRemoveKey(gsv, l->listed, key) == 0) {
      Lower(list->listed, 1);
      Lower(list->finished_candidates, 1);
    }
    if (l->live != nullptr && LtreeRemoveKey(gsv, l->live, key) == 0) {
      Lower(list->hits, 1);
      Lower(list->candidates, 1);
    }
    RslEntFieldsClear(gsv, list, key);
  }
  list->first_changed = -1;
  return 0;
}

int DeleteRange(Gsv* gsv, Rsl* list, uint32_t first, uint32_t length) {
  Lrsl* l = L(list);
  const int32_t listed = l->listed != nullptr ? LtreeRemoveRange(gsv, l->listed, first, length) : 0;
  const int32_t live = l->live != nullptr ? LtreeRemoveRange(gsv, l->live, first, length) : 0;
  if (listed > 0) {
    Lower(list->listed, static_cast<uint32_t>(listed));
    Lower(list->finished_candidates, static_cast<uint32_t>(listed));
  }
  if (live > 0) {
    Lower(list->hits, static_cast<uint32_t>(live));
    Lower(list->candidates, static_cast<uint32_t>(live));
  }
  list->first_changed = -1;
  return 0;
}

constexpr RslKind TreeKind() {
  RslKind k = zyn_rsl::DefaultTree(sizeof(Lrsl), RSL_KIND_TREE);
  k.init = Init;
  k.destroy = Destroy;
  k.add_partition = AddPartition;
  k.finish = Finish;
  k.delete_docs = DeleteDocs;
  k.delete_range = DeleteRange;
  k.mark_all = MarkAll;
  k.get_keys = GetKeys;
  k.read_entry = ReadEntry;
  k.find_entry = FindEntry;
  return k;
}

const RslKind kTreeKind = TreeKind();

}  // namespace

extern "C" {

ZYN_API const RslKind* RslKindTree(void) {
  return &kTreeKind;
}

}  // extern "C"
