// Sorted map.
#include <zyn/smap.h>

#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"

namespace {

constexpr uint32_t kColour = 30;
// The item array is one huge block, whose size is a 32-bit byte count.
constexpr uint32_t kMaxItems = UINT32_MAX / sizeof(void*);

}  // namespace

struct Smap {
  void** item;  // sorted by key, ascending
  int key_offset;
  uint32_t count;
  uint32_t capacity;
};

namespace {

int32_t KeyOf(const Smap* m, const void* record) {
  int32_t key;
  memcpy(&key, static_cast<const char*>(record) + m->key_offset, sizeof key);
  return key;
}

// Keys compare by the sign of their 32-bit difference.
int Compare(int32_t a, int32_t b) {
  int32_t d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Binary search: true with *pos the key's index when present; otherwise *pos is the index of
// the last probe that lies below the key, or -1 when the key is below the first one.
bool Search(const Smap* m, int32_t key, int64_t* pos) {
  uint32_t lo = 0, hi = m->count;
  int64_t probe = -1;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    int c = Compare(key, KeyOf(m, m->item[mid]));
    if (c == 0) {
      *pos = mid;
      return true;
    }
    if (c > 0) {
      probe = mid;
      if (mid == lo) break;
      lo = mid;
    } else {
      if (mid == lo) break;
      hi = mid;
    }
  }
  *pos = probe;
  return false;
}

}  // namespace

extern "C" {

ZYN_API int SmapCreate(Gsv* gsv, Smap** out, int key_offset) {
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* m = key_offset < 0 ? nullptr
                           : static_cast<Smap*>(HEAP_alloc(gsv, nullptr, sizeof(Smap), kColour));
  if (m == nullptr) return MSG_message(gsv, MCLASS_ERROR, SMAP_E_NOMEM);
  memset(m, 0, sizeof *m);
  m->key_offset = key_offset;
  *out = m;
  return 0;
}

ZYN_API int SmapInsert(Gsv* gsv, Smap* m, void* record) {
  if (m == nullptr || record == nullptr) return -2;
  int32_t key = KeyOf(m, record);
  int64_t pos;
  if (Search(m, key, &pos))
    return MSG_message(gsv, MCLASS_ERROR, SMAP_E_DUPLICATE, static_cast<int>(key));
  if (m->count == m->capacity) {
    uint32_t more = m->count / 2;
    if (more < SMAP_GROW_MIN) more = SMAP_GROW_MIN;
    if (more > SMAP_GROW_MAX) more = SMAP_GROW_MAX;
    if (m->capacity > kMaxItems - more) return MSG_message(gsv, MCLASS_ERROR, SMAP_E_NOMEM);
    uint32_t capacity = m->capacity + more;
    void* array = HEAP_realloc_huge(gsv, nullptr, m->item,
                                    capacity * static_cast<uint32_t>(sizeof(void*)), kColour);
    if (array == nullptr) return MSG_message(gsv, MCLASS_ERROR, SMAP_E_NOMEM);
    m->item = static_cast<void**>(array);
    m->capacity = capacity;
  }
  uint32_t at = static_cast<uint32_t>(pos + 1);  // right after the last probe below the key
  memmove(&m->item[at + 1], &m->item[at], (m->count - at) * sizeof(void*));
  m->item[at] = record;
  ++m->count;
  return 0;
}

ZYN_API int SmapDelete(Gsv* gsv, Smap* m, void* record, int report) {
  if (m == nullptr || record == nullptr) return -2;
  int32_t key = KeyOf(m, record);
  int64_t pos;
  if (!Search(m, key, &pos)) {
    if (report) MSG_message(gsv, MCLASS_ERROR, SMAP_E_NOT_FOUND, static_cast<int>(key));
    return -2;
  }
  uint32_t at = static_cast<uint32_t>(pos);
  memmove(&m->item[at], &m->item[at + 1], (m->count - at - 1) * sizeof(void*));
  --m->count;
  return 0;
}

ZYN_API int SmapFind(Gsv*, Smap* m, int32_t key, void** out) {
  if (m == nullptr || out == nullptr) return -2;
  int64_t pos;
  if (Search(m, key, &pos)) {
    *out = m->item[pos];
    return 0;
  }
  *out = pos < 0 ? SMAP_NOT_FOUND : m->item[pos];
  return 1;
}

ZYN_API void* SmapLoop(Gsv*, Smap* m, uint32_t* cursor) {
  if (m == nullptr || cursor == nullptr || *cursor >= m->count) return nullptr;
  return m->item[(*cursor)++];
}

ZYN_API uint32_t SmapSize(Gsv*, Smap* m) {
  return m != nullptr ? m->count : 0;
}

ZYN_API int SmapDestroy(Gsv* gsv, Smap* m) {
  if (m == nullptr) return -2;
  if (m->item != nullptr) HEAP_free_huge(gsv, nullptr, m->item);
  HEAP_free(gsv, nullptr, m);
  return 0;
}

}  // extern "C"
