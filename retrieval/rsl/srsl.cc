// The sorted result list: a bucket per stored score value, each a growable key array whose
// entries are, in order, those put at the front since the last Finish (not listed yet), the
// listed ones, and those appended at the back since the last Finish (not listed yet). Adding a
// partition is one pass over its hits (which arrive sorted in the list's order, so the walk stops
// at the first run that cannot fit); Finish makes the waiting entries visible and cuts the list
// at its limit; a position is found by a walk over the buckets, with a one-entry cache.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <zyn/arrx.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "retrieval/rsl/rsl_internal.h"

namespace {

Srsl* S(Rsl* list) {
  return reinterpret_cast<Srsl*>(list);
}

// Every bucket of the listing order that may hold keys, first to last (the others hold none).
template <typename F>
void ForEachBucket(Srsl* s, F f) {
  for (uint32_t b = s->range_first; b != s->range_end; b += static_cast<uint32_t>(s->step))
    f(b, s->buckets[b]);
}

// Bucket k's place in the listing order.
uint32_t Order(const Srsl* s, uint32_t k) {
  return s->step > 0 ? k - s->first_bucket : s->first_bucket - k;
}

// Whether bucket k lies in the range (the buckets outside it are not set up).
bool InRange(const Srsl* s, uint32_t k) {
  return Order(s, k) >= Order(s, s->range_first) && Order(s, k) < Order(s, s->range_end);
}

// Takes bucket k (1..maximum) into the range; the buckets that join it are set up empty, with
// the start the listing order gives an empty bucket there. The bucket array is not cleared when
// the list is made, so a bucket is written whole when it joins.
void Touch(Srsl* s, uint32_t k) {
  const auto step = static_cast<uint32_t>(s->step);
  if (s->range_first == s->range_end) {
    s->range_first = k;
    s->range_end = k + step;
    s->buckets[k] = SrslBucket{nullptr, s->tail_start, 0, 0};
    return;
  }
  if (Order(s, k) < Order(s, s->range_first)) {
    // Before every bucket with keys: nothing precedes them.
    for (uint32_t b = k; b != s->range_first; b += step) s->buckets[b] = SrslBucket{};
    s->range_first = k;
  } else if (Order(s, k) >= Order(s, s->range_end)) {
    for (uint32_t b = s->range_end; b != k + step; b += step)
      s->buckets[b] = SrslBucket{nullptr, s->tail_start, 0, 0};
    s->range_end = k + step;
  }
}

uint32_t Size(Gsv* gsv, const SrslBucket& b) {
  return b.keys != nullptr ? ArrxSize(gsv, b.keys) : 0;
}

void Restart(Srsl* s) {
  uint32_t t = 0;
  ForEachBucket(s, [&](uint32_t, SrslBucket& b) {
    b.start = t;
    t += b.listed;
  });
  s->tail_start = t;
  s->cache_position = -1;
}

int Reported(const Rsl* list, uint32_t bucket) {
  if (list->reported_type == 8 && list->stored_type == 16)
    return static_cast<int>((bucket + 50) / 100);
  return static_cast<int>(bucket);
}

int Init(Gsv*, Rsl* list) {
  Srsl* s = S(list);
  // The list is made with its head cleared only: the fields after the buckets are cleared here,
  // the buckets as they join the range (Touch).
  memset(static_cast<void*>(&s->last_base), 0, sizeof(Srsl) - offsetof(Srsl, last_base));
  switch (list->stored_type) {
    case 1:
      s->max_score = 1;
      break;
    case 16:
    case 32:
      s->max_score = EV_SCORE_MAX;
      break;
    default:
      s->max_score = EV_BYTE_MAX;
      break;
  }
  s->last_base = 0;
  s->cache_position = -1;
  if (list->flags & RSL_RISING) {
    s->first_bucket = 1;
    s->step = 1;
    s->end_bucket = s->max_score + 1;
  } else {
    s->first_bucket = s->max_score;
    s->step = -1;
    s->end_bucket = 0;
  }
  s->range_first = s->range_end = s->first_bucket;
  s->tail_start = 0;
  return 0;
}

int Destroy(Gsv* gsv, Rsl* list) {
  Srsl* s = S(list);
  ForEachBucket(s, [&](uint32_t, SrslBucket& b) {
    if (b.keys != nullptr) ArrxFree(gsv, b.keys);
    b = SrslBucket{};
  });
  s->range_first = s->range_end = s->first_bucket;
  s->tail_start = 0;
  return 0;
}

// The stored score of hit i as a bucket number, 0 for none (score 0, or outside 1..maximum).
uint32_t BucketOf(const Srsl* s, int64_t score) {
  return score >= 1 && score <= s->max_score ? static_cast<uint32_t>(score) : 0;
}

int64_t Element(const void* vector, uint32_t index, uint8_t width) {
  switch (width) {
    case 1:
      return (static_cast<const uint8_t*>(vector)[index >> 3] >> (index & 7)) & 1;
    case 8:
      return static_cast<const uint8_t*>(vector)[index];
    case 16:
      return static_cast<const uint16_t*>(vector)[index];
    default:
      return static_cast<const int32_t*>(vector)[index];
  }
}

// Where the scores of a partition's hits come from: its score array, the values of the primary
// key field read in one range, or none (every hit has the maximum score).
struct Scores {
  const void* vector = nullptr;  // indexed by document number - low
  void* own = nullptr;           // the range read (freed with the walk)
  uint32_t low = 0;
  uint8_t width = 8;
};

// Sets up the scores of the hits. 0, or -2 (the range read failed or memory ran out).
int ScoresOf(Gsv* gsv, Srsl* s, const uint16_t* d, uint32_t base, uint32_t n, const void* scores,
             Scores* out) {
  Rsl* list = &s->head;
  const uint8_t t = list->stored_type;
  out->width = t == 1 || t == 16 || t == 32 ? t : 8;
  if (scores != nullptr) {
    out->vector = scores;
    return 0;
  }
  if (list->primary[0] == '\0') return 0;
  uint32_t low = d[0], high = d[0];
  for (uint32_t i = 1; i < n; ++i) {
    low = std::min<uint32_t>(low, d[i]);
    high = std::max<uint32_t>(high, d[i]);
  }
  if (out->width == 1) low &= ~7u;
  const uint32_t count = high - low + 1;
  const uint32_t bytes = out->width == 1 ? (count + 7) / 8 : count * (out->width / 8);
  void* values = HEAP_alloc_huge(gsv, nullptr, bytes, HEAP_NO_COLOR);
  if (values == nullptr) return zyn_rsl::NoMemory(gsv);
  memset(values, 0, bytes);
  if (DlstRngRdInt(gsv, list->owner, base + low, count, list->primary, values, bytes) < 0) {
    HEAP_free_huge(gsv, nullptr, values);
    return -2;
  }
  out->vector = out->own = values;
  out->low = low;
  return 0;
}

// The bucket of document number document: its score's, 0 for none.
uint32_t BucketAt(const Srsl* s, const Scores& sc, uint16_t document) {
  if (sc.vector == nullptr) return s->max_score;
  return BucketOf(s, Element(sc.vector, document - sc.low, sc.width));
}

int AddPartition(Gsv* gsv, Rsl* list, const uint16_t* d, uint32_t base, uint16_t n, uint16_t,
                 const void* scores) {
  Srsl* s = S(list);
  const bool in_order = (list->flags & RSL_TIES_RISING) ? base < s->last_base : base > s->last_base;
  Scores sc;
  if (ScoresOf(gsv, s, d, base, n, scores, &sc) < 0) {
    s->last_base = base;
    return -2;
  }
  int result = 0;
  const int64_t limit = list->limit;
  uint32_t end = n;  // hits to enter in all
  uint32_t p = 0;
  // The hits arrive in the list's order: the walk stops at the first run that cannot fit, so
  // a small limit looks at few of them.
  uint32_t k = p < end ? BucketAt(s, sc, d[p]) : 0;
  while (p < end && result == 0) {
    if (k == 0) {  // a hit of no bucket is never entered
      ++p;
      if (p < end) k = BucketAt(s, sc, d[p]);
      continue;
    }
    Touch(s, k);
    SrslBucket& b = s->buckets[k];
    // Signed: a bucket already past the limit leaves no room (never a huge unsigned one).
    const int64_t room = limit - int64_t{b.start} - (in_order ? 0 : int64_t{Size(gsv, b)});
    if (room < 1) break;
    if (room < int64_t{end} - p) end = p + static_cast<uint32_t>(room);
    uint32_t run = 1;
    uint32_t next = 0;
    while (p + run < end && (next = BucketAt(s, sc, d[p + run])) == k) ++run;
    int64_t places = in_order ? std::min<int64_t>(run, limit)
                              : std::min<int64_t>(run, limit - b.front - b.listed);
    if (places >= 1) {
      if (b.keys == nullptr && ArrxCreate(gsv, &b.keys) != 0) {
        result = zyn_rsl::NoMemory(gsv);
        break;
      }
      if (ArrxExtend(gsv, b.keys, static_cast<uint32_t>(places), in_order ? 1 : 0) != 0) {
        result = zyn_rsl::NoMemory(gsv);
        break;
      }
      for (int64_t i = 0; i < places; ++i) ArrxAdd(gsv, b.keys, base + d[p + i]);
      if (in_order) {
        b.front += static_cast<uint32_t>(places);
        // The listed entries of this bucket moved back: a cached index would be stale.
        s->cache_position = -1;
      }
    }
    p += run;
    k = next;
  }
  if (sc.own != nullptr) HEAP_free_huge(gsv, nullptr, sc.own);
  s->last_base = base;
  return result;
}

int Finish(Gsv* gsv, Rsl* list) {
  Srsl* s = S(list);
  if (list->candidates == list->finished_candidates) return 0;
  uint32_t t = 0;
  int32_t changed = -1;
  uint32_t cut = 0;
  bool has_cut = false;
  ForEachBucket(s, [&](uint32_t k, SrslBucket& b) {
    b.start = t;
    const uint32_t size = Size(gsv, b);
    if (changed < 0) {
      if (b.front > 0)
        changed = static_cast<int32_t>(t);
      else if (b.listed != size)
        changed = static_cast<int32_t>(t + b.listed);
    }
    b.listed = size;
    b.front = 0;
    t += size;
    if (!has_cut && t > list->limit) {
      has_cut = true;
      cut = k;
    }
  });
  s->tail_start = t;
  list->first_changed = changed;
  list->listed = t;
  list->finished_candidates = list->candidates;
  if (has_cut) {
    bool after = false;
    ForEachBucket(s, [&](uint32_t k, SrslBucket& b) {
      if (k == cut) {
        b.listed = list->limit - b.start;
        ArrxTruncate(gsv, b.keys, b.listed);
        after = true;
      } else if (after) {
        if (b.keys != nullptr) ArrxTruncate(gsv, b.keys, 0);
        b.listed = 0;
        b.start = list->limit;
      }
    });
    list->listed = list->limit;
    s->tail_start = list->limit;
  }
  s->cache_position = -1;
  return 0;
}

int FindEntryKey(Gsv* gsv, Srsl* s, uint32_t key, uint32_t* bucket, uint32_t* index,
                 uint32_t* position) {
  return SrslFindKey(gsv, s, key, bucket, index, position);
}

int DeleteDocs(Gsv* gsv, Rsl* list, DocPrepWork* work) {
  Srsl* s = S(list);
  if (work == nullptr) return -2;
  for (uint32_t i = 0; i < work->count; ++i) {
    const DocPrepEntry& e = work->entries[i];
    if ((e.flags & work->mask) != work->value) continue;
    const uint32_t key = e.value;
    // Found before its fields are cleared: the lookup reads the key's score field, which the
    // clearing sets to 0.
    uint32_t k = 0, index = 0, position = 0;
    const bool found = FindEntryKey(gsv, s, key, &k, &index, &position) == 0;
    RslEntFieldsClear(gsv, list, key);
    if (!found) continue;
    SrslBucket& b = s->buckets[k];
    ArrxDelete(gsv, b.keys, b.front + index);
    b.listed -= 1;
    list->listed -= list->listed > 0 ? 1 : 0;
    list->hits -= list->hits > 0 ? 1 : 0;
    list->candidates -= list->candidates > 0 ? 1 : 0;
    list->finished_candidates -= list->finished_candidates > 0 ? 1 : 0;
    s->cache_position = -1;
  }
  Restart(s);
  return 0;
}

int DeleteRange(Gsv* gsv, Rsl* list, uint32_t first, uint32_t length) {
  Srsl* s = S(list);
  uint32_t listed_removed = 0, all_removed = 0;
  ForEachBucket(s, [&](uint32_t, SrslBucket& b) {
    if (b.keys == nullptr) return;
    uint32_t front_gone = 0, listed_gone = 0;
    uint32_t size = ArrxSize(gsv, b.keys);
    for (uint32_t i = 0, seen = 0; i < size; ++seen) {
      if (zyn_rsl::InRange(ArrxRead(gsv, b.keys, i), first, length)) {
        ArrxDelete(gsv, b.keys, i);
        --size;
        ++all_removed;
        if (seen < b.front)
          ++front_gone;
        else if (seen < b.front + b.listed)
          ++listed_gone;
      } else {
        ++i;
      }
    }
    b.front -= front_gone;
    b.listed -= listed_gone;
    listed_removed += listed_gone;
  });
  auto lower = [](uint32_t& v, uint32_t by) { v = v > by ? v - by : 0; };
  lower(list->listed, listed_removed);
  lower(list->finished_candidates, listed_removed);
  lower(list->hits, all_removed);
  lower(list->candidates, all_removed);
  if (listed_removed > 0) Restart(s);
  s->cache_position = -1;
  return 0;
}

int MarkAll(Gsv* gsv, Rsl* list, const char* field) {
  Srsl* s = S(list);
  int result = 0;
  ForEachBucket(s, [&](uint32_t, SrslBucket& b) {
    for (uint32_t i = 0; i < b.listed && result == 0; ++i)
      if (DlstEntWrInt(gsv, list->owner, ArrxRead(gsv, b.keys, b.front + i), field, 1) < 0)
        result = -2;
  });
  return result;
}

int GetKeys(Gsv* gsv, Rsl* list, uint32_t** keys, int32_t* count) {
  Srsl* s = S(list);
  *keys = nullptr;
  int32_t c = *count;
  *count = 0;
  if (c < 1) c = static_cast<int32_t>(std::min<uint32_t>(list->listed, INT32_MAX - 1));
  auto* out = static_cast<uint32_t*>(
      HEAP_alloc_huge(gsv, nullptr, (static_cast<uint32_t>(c) + 1) * uint32_t{4}, HEAP_NO_COLOR));
  if (out == nullptr) return zyn_rsl::NoMemory(gsv);
  int32_t copied = 0;
  ForEachBucket(s, [&](uint32_t, SrslBucket& b) {
    for (uint32_t i = 0; i < b.listed && copied < c; ++i)
      out[copied++] = ArrxRead(gsv, b.keys, b.front + i);
  });
  *keys = out;
  *count = copied;
  return 0;
}

int ReadEntry(Gsv* gsv, Rsl* list, int32_t position, uint32_t* key) {
  Srsl* s = S(list);
  *key = 0;
  uint32_t k = 0, score = 0, index = 0;
  if (SrslLocate(gsv, s, position, &k, &score, &index) < 0) return -2;
  *key = ArrxRead(gsv, s->buckets[k].keys, index);
  return 0;
}

int FindEntry(Gsv* gsv, Rsl* list, uint32_t key, uint32_t* position) {
  uint32_t k = 0, index = 0;
  return SrslFindKey(gsv, S(list), key, &k, &index, position);
}

constexpr RslKind SortedKind() {
  RslKind k = zyn_rsl::DefaultTree(sizeof(Srsl), RSL_KIND_SORTED);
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

const RslKind kSortedKind = SortedKind();

}  // namespace

extern "C" {

ZYN_API const RslKind* RslKindSorted(void) {
  return &kSortedKind;
}

ZYN_API int SrslLocate(Gsv*, Srsl* s, int32_t position, uint32_t* bucket, uint32_t* score,
                       uint32_t* index) {
  *bucket = 0;
  *score = 0;
  *index = 0;
  if (s == nullptr || position < 0) return -2;
  if (position != s->cache_position) {
    uint32_t p = static_cast<uint32_t>(position);
    bool found = false;
    for (uint32_t k = s->range_first; k != s->range_end && !found;
         k += static_cast<uint32_t>(s->step)) {
      const SrslBucket& b = s->buckets[k];
      if (b.listed == 0) continue;
      if (p < b.listed) {
        s->cache_bucket = k;
        s->cache_index = b.front + p;
        found = true;
      } else {
        p -= b.listed;
      }
    }
    if (!found) return -2;
    s->cache_position = position;
  }
  *bucket = s->cache_bucket;
  *index = s->cache_index;
  *score = static_cast<uint32_t>(Reported(&s->head, s->cache_bucket));
  return 0;
}

ZYN_API int SrslFindKey(Gsv* gsv, Srsl* s, uint32_t key, uint32_t* bucket, uint32_t* index,
                        uint32_t* position) {
  *bucket = 0;
  *index = 0;
  *position = 0;
  if (s == nullptr) return -2;
  Rsl* list = &s->head;
  uint32_t low = s->max_score, high = s->max_score;
  if (list->primary[0] != '\0') {
    uint32_t v = 0;
    if (DlstEntRdInt(gsv, list->owner, key, list->primary, &v) < 0) return -2;
    if (list->reported_type == 8 && list->stored_type == 16) {
      const int64_t c = int64_t{static_cast<int32_t>(v)} * 100;
      low = static_cast<uint32_t>(std::clamp<int64_t>(c - 50, 0, EV_SCORE_MAX));
      high = static_cast<uint32_t>(std::clamp<int64_t>(c + 49, 0, EV_SCORE_MAX));
      if (c + 49 < 0) return -2;
    } else {
      low = high = v;
    }
  }
  for (uint32_t k = low; k <= high && k <= s->max_score; ++k) {
    if (!InRange(s, k)) continue;  // no keys
    const SrslBucket& b = s->buckets[k];
    for (uint32_t i = 0; i < b.listed; ++i) {
      if (ArrxRead(gsv, b.keys, b.front + i) == key) {
        *bucket = k;
        *index = i;
        *position = b.start + i;
        return 0;
      }
    }
  }
  return -2;
}

ZYN_API int SrslEntryScore(Gsv* gsv, Rsl* list, uint32_t node, uint32_t* score) {
  *score = 0;
  if (list == nullptr || list->kind != &kSortedKind) return -2;
  uint32_t bucket = 0, index = 0;
  return SrslLocate(gsv, S(list), static_cast<int32_t>(node & ~DLST_CHILD), &bucket, score, &index);
}

}  // extern "C"
