// The n-gram build: the trigram columns and the occurrence lists of an n-gram file from the words
// of a word list (<zyn/ngram.h>).
//
// A first scan of the words counts each distinct upper-cased trigram; the trigrams are written in
// their collation order (NGRAMTEXT, then every 256th and every 65536th into NGRAMLEV2 and
// NGRAMLEV1). The occurrences are then gathered in passes: each pass holds the lists of a run of
// trigrams in 4-byte slots (word number | header byte << 24), as many as the memory budget allows
// (at most 32 passes), scans the words again and writes the run's NGRAMRECS and NGRAMINFO
// entries. _WLDREV and _WLDSTAMP come last, so an n-gram file cut short by a failure names no word
// list (and the span opens without it).
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>
#include "index/wordlists/ngm_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kMaxPasses = 32;

uint32_t Key(const char* t) {
  return uint32_t{static_cast<uint8_t>(t[0])} | uint32_t{static_cast<uint8_t>(t[1])} << 8 |
         uint32_t{static_cast<uint8_t>(t[2])} << 16;
}

struct Trigram {
  uint32_t key;
  uint32_t count;
};

// The build's tables: trigram numbers by their bytes (trigrams that collate equal share one), the
// texts in order, and each trigram's occurrence count and start in the array of all occurrences.
struct Table {
  std::unordered_map<uint32_t, uint32_t> number;
  std::vector<uint32_t> keys;
  std::vector<uint32_t> count;
  std::vector<uint64_t> start;
  uint64_t total = 0;
  uint32_t largest = 0;
};

// Writes every step-th trigram from from: 3 bytes into a fixed-width column, the text with its
// NUL into a variable-width one.
int WriteColumn(Gsv* gsv, KdbHandle* db, int field, const std::vector<uint32_t>& keys, size_t from,
                size_t step) {
  const int32_t length = (KDBF_type(gsv, db, field) & KDB_KIND_MASK) == KDB_FIX ? 3 : 4;
  int32_t entry = 0;
  for (size_t i = from; i < keys.size(); i += step) {
    const char text[4] = {static_cast<char>(keys[i]), static_cast<char>(keys[i] >> 8),
                          static_cast<char>(keys[i] >> 16), 0};
    if (KDBF_write_entry(gsv, db, field, entry++, text, length) != 0) return -2;
  }
  return 0;
}

int Run(Gsv* gsv, NgmBuildReq* req, NgmInfo* info, HEAP* heap) {
  FwHandle* h = req->source;
  if (h == nullptr || h->database == nullptr || h->schema == nullptr || h->schema->text_field < 0) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_NO_SOURCE);
    return -2;
  }
  ngm::Range range;
  if (ngm::WordRange(gsv, h, &range) != 0) return -2;
  if (static_cast<uint32_t>(range.count) > ngm::kMaxWords) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_WORDS, KDB_descriptor(gsv, h->database), range.count,
                static_cast<int>(ngm::kMaxWords));
    return -2;
  }
  KdbHandle* db = info->database;
  MSG_message(gsv, MCLASS_INFO, NGM_M_BUILD);
  KduLocale* locale = LocSessionLocale(gsv);

  // Pass 0: the distinct trigrams and their counts.
  std::unordered_map<uint32_t, uint32_t> counts;
  int rc =
      ngm::WordScan(gsv, h, range, true, [&](const char* upper, int length, uint32_t, uint32_t) {
        for (int o = 0; o + 3 <= length; ++o) ++counts[Key(upper + o)];
        return 0;
      });
  if (rc != 0) return rc;
  std::vector<Trigram> sorted;
  sorted.reserve(counts.size());
  for (const auto& [key, n] : counts) sorted.push_back({key, n});
  auto text = [](uint32_t key, char* out) {
    out[0] = static_cast<char>(key);
    out[1] = static_cast<char>(key >> 8);
    out[2] = static_cast<char>(key >> 16);
    out[3] = 0;
  };
  std::sort(sorted.begin(), sorted.end(), [&](const Trigram& a, const Trigram& b) {
    char x[4], y[4];
    text(a.key, x);
    text(b.key, y);
    const int c = locStrncmp(locale, x, y, 3);
    return c != 0 ? c < 0 : a.key < b.key;
  });
  Table t;
  for (const Trigram& g : sorted) {
    // Trigrams that collate equal are one trigram (the search of the columns cannot tell them
    // apart): the first one's text stands for them.
    bool same = false;
    if (!t.keys.empty()) {
      char x[4], y[4];
      text(t.keys.back(), x);
      text(g.key, y);
      same = locStrncmp(locale, x, y, 3) == 0;
    }
    if (!same) {
      t.keys.push_back(g.key);
      t.count.push_back(0);
    }
    t.count.back() += g.count;
    t.number[g.key] = static_cast<uint32_t>(t.keys.size() - 1);
  }
  const size_t n = t.keys.size();
  if (WriteColumn(gsv, db, info->fields[NGM_F_TEXT], t.keys, 0, 1) != 0 ||
      WriteColumn(gsv, db, info->fields[NGM_F_LEV2], t.keys, 256, 256) != 0 ||
      WriteColumn(gsv, db, info->fields[NGM_F_LEV1], t.keys, 65536, 65536) != 0)
    return -2;
  t.start.resize(n + 1);
  for (size_t i = 0; i < n; ++i) {
    t.start[i] = t.total;
    t.total += t.count[i];
    t.largest = std::max(t.largest, t.count[i]);
  }
  t.start[n] = t.total;

  // The passes: 4-byte slots as many as the memory allows.
  int32_t avail = MemStatsAvailKbytes(gsv);
  if (avail < 1) MSG_message(gsv, MCLASS_ERROR, NGM_E_MEMORY);
  const uint64_t bytes = 4 * t.total;
  uint64_t slots = t.total;
  if (avail < 1) {
    // Still one trigram's occurrences a pass, at the least.
    slots = std::max<uint64_t>(t.largest, 1);
  } else if (bytes > uint64_t{static_cast<uint32_t>(avail)} * 1024) {
    slots = uint64_t{static_cast<uint32_t>(avail)} * 1024 / 4 / 4;
    if (t.total > slots * kMaxPasses) {
      MSG_message(gsv, MCLASS_ERROR, NGM_E_PASSES, static_cast<int>(bytes / 32768 + 1), avail + 1);
      return -2;
    }
  }
  slots = std::max<uint64_t>(slots, 1);
  if (t.largest > slots) {
    char trigram[4];
    const auto it = std::max_element(t.count.begin(), t.count.end());
    text(t.keys[static_cast<size_t>(it - t.count.begin())], trigram);
    MSG_message(gsv, MCLASS_ERROR, NGM_E_PASS_SIZE, trigram, static_cast<int>(t.largest),
                static_cast<int>(slots));
    return -2;
  }
  // Passes start at trigram boundaries.
  std::vector<size_t> cuts{0};
  for (size_t i = 0; i < n; ++i)
    if (t.start[i + 1] - t.start[cuts.back()] > slots) cuts.push_back(i);
  cuts.push_back(n);
  const int passes = static_cast<int>(cuts.size() - 1);
  if (passes > kMaxPasses) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_PASSES, static_cast<int>(bytes / 32768 + 1), avail + 1);
    return -2;
  }
  const uint64_t pass_slots = n == 0 ? 0 : std::min<uint64_t>(slots, t.total);
  if (4 * pass_slots >= 0x7FFFFFF0u || 4 * uint64_t{t.largest} + 2 >= 0x7FFFFFF0u) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_MEMORY);
    return -2;
  }
  auto* slot = static_cast<uint32_t*>(
      pass_slots > 0
          ? HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(4 * pass_slots), HEAP_NO_COLOR)
          : nullptr);
  auto* pack = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, heap, 4 * t.largest + 2, HEAP_NO_COLOR));
  auto* headers = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, heap, t.largest + 1, HEAP_NO_COLOR));
  if ((pass_slots > 0 && slot == nullptr) || pack == nullptr || headers == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_MEMORY);
    return -2;
  }
  const int k = passes <= 1 ? static_cast<int>(bytes / 1024 + 1) : avail;
  MSG_message(gsv, MCLASS_INFO, NGM_M_PASSES, k + 1, passes);
  std::vector<uint32_t> fill(n, 0);
  for (int p = 0; p < passes && rc == 0; ++p) {
    MSG_message(gsv, MCLASS_INFO, NGM_M_PASS, p + 2, passes + 1);
    const size_t lo = cuts[static_cast<size_t>(p)], hi = cuts[static_cast<size_t>(p) + 1];
    const uint64_t base = t.start[lo];
    rc = ngm::WordScan(
        gsv, h, range, false, [&](const char* upper, int length, uint32_t word, uint32_t variants) {
          for (int o = 0; o + 3 <= length; ++o) {
            const auto it = t.number.find(Key(upper + o));
            if (it == t.number.end()) return -2;  // the words changed meanwhile
            const uint32_t g = it->second;
            if (g < lo || g >= hi) continue;
            const uint8_t header =
                NgmHeaderPut(static_cast<uint32_t>(o), static_cast<uint32_t>(length), variants);
            slot[t.start[g] - base + fill[g]++] = (word & 0xFFFFFF) | uint32_t{header} << 24;
          }
          return 0;
        });
    if (rc != 0) break;
    for (size_t g = lo; g < hi && rc == 0; ++g) {
      uint8_t* at = pack;
      uint32_t previous = 0;
      const uint32_t* occ = slot + (t.start[g] - base);
      for (uint32_t i = 0; i < fill[g]; ++i) {
        const uint32_t word = occ[i] & 0xFFFFFF;
        at = NgmPackPut(at, i == 0 ? word : word - previous);
        headers[i] = static_cast<uint8_t>(occ[i] >> 24);
        previous = word;
      }
      *at++ = NGM_PACK_END;
      if (KDBF_write_huge(gsv, db, info->fields[NGM_F_RECS], static_cast<int32_t>(g), pack,
                          static_cast<int32_t>(at - pack)) != 0 ||
          KDBF_write_huge(gsv, db, info->fields[NGM_F_INFO], static_cast<int32_t>(g), headers,
                          static_cast<int32_t>(fill[g])) != 0)
        rc = -2;
    }
  }
  if (rc != 0) return -2;
  if (NgmWldRevWrite(gsv, db, req->revision, 1) != 0 ||
      NgmWldRevWrite(gsv, db, static_cast<int32_t>(req->stamp), 0) != 0)
    return -2;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int NgmDrvInit(Gsv*, NgmBuildReq*) {
  return 0;
}

ZYN_API int NgmDrvTerm(Gsv*, NgmBuildReq*) {
  return 0;
}

ZYN_API int NgmDrvRun(Gsv* gsv, NgmBuildReq* request) {
  if (request == nullptr || request->database == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_NO_SOURCE);
    return -2;
  }
  HEAP* heap = HEAP_create(gsv, 64, 256, "NGRAM");
  if (heap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_MEMORY);
    return -2;
  }
  NgmInfo* info = nullptr;
  int rc = NgmInfoRead(gsv, heap, &info, request->database);
  if (rc == 0) rc = Run(gsv, request, info, heap);
  NgmInfoFree(gsv, info);
  HEAP_destroy(gsv, heap);
  return rc == 0 ? 0 : -2;
}

}  // extern "C"
