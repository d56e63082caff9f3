// The optimize steps of a collection: the merge planner, the squeeze and defragmentation planner,
// and the work and commit of MRG, SQUEEZE and DEFRAG over the partition merge driver.
//
// Every new part is written under a part number of its own (the planner's, one per merge and one
// per rewritten part), which no descriptor lists until the work pass commits the new descriptor
// revision together with the new log; a crash before leaves the old parts listed and the new files
// to the reaper. Squeezed parts are written without their deleted documents; a part whose
// documents are all deleted leaves no new part and goes from the list.
#include <cstring>
#include <vector>

#include <zyn/bitvec.h>
#include <zyn/collection.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/kdir.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/optimize.h>
#include <zyn/task.h>
#include <zyn/trn.h>

#include "collection/admin.h"
#include "collection/collection_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

constexpr uint32_t kMaxPartDocs = 65520;

// The position of the highest set bit (0 below 2).
int Log2(uint64_t x) {
  int n = 0;
  while (x > 1) {
    x >>= 1;
    ++n;
  }
  return n;
}

struct Window {
  size_t first = 0;
  int parts = 0;
  uint32_t total = 0;
  int64_t score = 0;
  bool found = false;
};

// Scores the window of the parts from first, at most n of them, and keeps it when it beats best.
// full: mode A (many parts of similar size), else mode B (the goal mode).
void Score(const std::vector<const ZynPddPart*>& parts, size_t first, int n, uint32_t limit,
           int min_parts, uint32_t min_docs, bool full, Window* best) {
  int k = 0;
  uint64_t total = 0;
  uint32_t hi = parts[first]->docs;
  uint32_t lo = hi;
  for (size_t i = first; i < parts.size() && k < n; ++i) {
    const ZynPddPart* p = parts[i];
    if (p->being_merged || total + p->docs > limit) break;
    total += p->docs;
    if (p->docs > hi) hi = p->docs;
    if (p->docs < lo) lo = p->docs;
    ++k;
  }
  if (k < min_parts || total <= min_docs) return;
  uint32_t hi_class, lo_class;
  if (hi < 17) {
    hi_class = lo_class = 1;
  } else if (hi < 65) {
    hi_class = 2;
    lo_class = 1;
  } else if (hi < 2049) {
    hi_class = hi / 4;
    lo_class = lo / 4;
  } else {
    hi_class = hi;
    lo_class = lo;
  }
  const int64_t spread = Log2(hi_class) - Log2(lo_class) + 1;
  const int64_t kk = static_cast<int64_t>(k) * k;
  int64_t score;
  if (full) {
    // 64 bits: 32 x 65520 x k x k passes 2^31 for windows of a few parts.
    score = (32 * static_cast<int64_t>(limit) - spread * static_cast<int64_t>(total)) * kk;
  } else {
    if (hi > 100 && hi > (3 * total) / 4) return;
    if (hi_class > 64 && (Log2(total) + 1) - (Log2(hi_class) + 1) < 2) return;
    const int64_t h = Log2(hi_class) + 1;
    score = (kk * 1024) / (h * h * spread);
  }
  if (best->found && score <= best->score) return;
  best->found = true;
  best->first = first;
  best->parts = k;
  best->total = static_cast<uint32_t>(total);
  best->score = score;
}

struct Run {
  size_t first;
  size_t length;
};

// Every window of a run, starts from the run's head, lengths from 2 up.
void ScoreRun(const std::vector<const ZynPddPart*>& parts, const Run& r, uint32_t limit,
              int min_parts, int max_parts, uint32_t min_docs, bool full, Window* best) {
  for (size_t s = r.first; s < r.first + r.length; ++s) {
    const int left = static_cast<int>(r.first + r.length - s);
    const int most = left < max_parts ? left : max_parts;
    for (int n = 2; n <= most; ++n) Score(parts, s, n, limit, min_parts, min_docs, full, best);
  }
}

// A null-terminated heap array of the paths of the part numbers. 0, or -2 after -26624.
int PathsOf(ZynCollection* c, const std::vector<uint32_t>& numbers, char*** names) {
  Gsv* gsv = GsvOf(c);
  const size_t n = numbers.size();
  auto** a = static_cast<char**>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>((n + 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  for (size_t i = 0; i < n; ++i) {
    a[i] = zynPddPartPathFormat(c, numbers[i], nullptr);
    if (a[i] == nullptr) {
      zynUtlNamesFree(gsv, a, static_cast<int>(i));
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -2;
    }
  }
  a[n] = nullptr;
  *names = a;
  return 0;
}

ZynPddPart* EntryOf(ZynCollection* c, uint32_t number) {
  for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
    if (e->number == number) return e;
  return nullptr;
}

// The number of deleted documents of an entry's part (opening it when needed); -1 when it cannot
// be read.
int32_t DeletedCount(ZynCollection* c, ZynPddPart* e) {
  Gsv* gsv = GsvOf(c);
  if (e->part == nullptr && zynPddPartOpen(c, e) != 0) return -1;
  KdbHandle* ddd = e->part != nullptr ? e->part->view.documents : nullptr;
  if (ddd == nullptr) return -1;
  uint16_t docs = e->part->doc_count;
  if (docs == 0) return 0;
  uint8_t* map = nullptr;
  if (DddDeletedMap(gsv, ddd, docs, &map) != 0) return -1;
  if (map == nullptr) return 0;
  const uint32_t n = BIT_count(gsv, map, docs);
  HEAP_free_huge(gsv, nullptr, map);
  return static_cast<int32_t>(n);
}

// Whether a packed database file is in the compact layout: 1 compact, 0 not, -1 unknown.
int Compact(Gsv* gsv, const char* path) {
  uint32_t h = 0;
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  int result = -1;
  if (KCT_attach(gsv, 2, 0, &h, path, KCT_ACCESS_READ | KCT_MODE_CONFINED, 0, nullptr) >= 0) {
    KDirInfo* info = nullptr;
    if (KDirGetInfo(gsv, h, &info) >= 0 && info != nullptr) {
      if (info->version == 3)
        result = 1;
      else if (info->version == 1 || info->version == 2)
        result = 0;
    }
    KDirGetInfoFree(gsv, info);
    KCT_close(gsv, h, 0);
  }
  MsgClassPushMask(gsv, mask);
  return result;
}

// Removes the files a failed or repeated rewrite may have left under a new part number (never
// a listed part's).
void RemoveNew(ZynCollection* c, uint32_t number) {
  if (EntryOf(c, number) != nullptr) return;
  char base[IO_NAME_SIZE];
  if (zynPddPartPathFormat(c, number, base) == nullptr) return;
  for (const char* ext : {"ddd", "did", "sid"}) {
    char p[IO_NAME_SIZE];
    if (Fmt(p, sizeof p, "%s.%s", base, ext)) kos_unlink(p);
  }
}

uint32_t Elapsed(uint32_t since) {
  return kos_ticks() - since;
}

}  // namespace

extern "C" {

ZYN_API int zynOptMergePlan(ZynCollection* c, char*** names, int* count, uint32_t* figure, int full,
                            int* found) {
  *names = nullptr;
  *count = 0;
  *figure = 0;
  *found = 0;
  const ZynMode* m = c->policy;
  if (m == nullptr) return 0;
  uint32_t limit = m->max_docs != 0 ? m->max_docs : m->goal_docs;
  if (limit > kMaxPartDocs) limit = kMaxPartDocs;
  std::vector<const ZynPddPart*> parts;
  for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) parts.push_back(e);
  // Runs, greedily from the head: neighbouring parts whose documents fit into one part.
  std::vector<Run> runs;
  runs.reserve(256);
  for (size_t i = 0; i < parts.size();) {
    if (parts[i]->docs > limit) {
      ++i;
      continue;
    }
    const size_t first = i;
    uint64_t total = 0;
    while (i < parts.size() && total + parts[i]->docs <= limit) total += parts[i++]->docs;
    if (i - first >= 2) runs.push_back({first, i - first});
  }
  if (runs.empty()) return 0;
  const int max_parts = m->max_parts;
  Window best;
  bool full_found = false;
  if (full) {
    for (const Run& r : runs) {
      ScoreRun(parts, r, limit, m->min_parts, max_parts, m->merge_min_docs, true, &best);
      if (best.found) {
        full_found = true;
        break;
      }
    }
  }
  if (!best.found)
    ScoreRun(parts, runs.back(), limit, m->goal_parts, max_parts, m->merge_min_docs, false, &best);
  if (!best.found) return 0;
  std::vector<uint32_t> numbers;
  for (int i = 0; i < best.parts; ++i) numbers.push_back(parts[best.first + i]->number);
  if (PathsOf(c, numbers, names) != 0) return -2;
  *count = best.parts;
  *figure = best.total;
  *found = full_found ? 2 : 1;
  return 0;
}

ZYN_API int zynOptPartsPlan(ZynCollection* c, char*** names, int* count, int squeeze) {
  *names = nullptr;
  *count = 0;
  const ZynMode* m = c->policy;
  if (m == nullptr) return 0;
  Gsv* gsv = GsvOf(c);
  std::vector<uint32_t> chosen;
  for (ZynPddPart* e = c->parts; e != nullptr && chosen.size() < m->max_parts; e = e->next) {
    if (squeeze) {
      // The deletion maps are read here and again by the merge driver: none is kept on the entry,
      // which a descriptor load between planning and work may free.
      if (DeletedCount(c, e) <= 0) continue;
      chosen.push_back(e->number);
      if (m->incremental_squeeze) break;
    } else {
      char base[IO_NAME_SIZE];
      if (zynPddPartPathFormat(c, e->number, base) == nullptr) continue;
      bool loose = false;
      for (const char* ext : {"ddd", "did"}) {
        char p[IO_NAME_SIZE];
        if (Fmt(p, sizeof p, "%s.%s", base, ext) && Compact(gsv, p) == 0) loose = true;
      }
      if (loose) chosen.push_back(e->number);
    }
  }
  if (chosen.empty()) return 0;
  if (PathsOf(c, chosen, names) != 0) return -2;
  *count = static_cast<int>(chosen.size());
  return 0;
}

ZYN_API int zynMrgDriverRun(ZynCollection* c, char* output, char** names, int count, int squeeze) {
  Gsv* gsv = GsvOf(c);
  if (output == nullptr || names == nullptr || count < 1 || count > 0xFFFF) return -2;
  // A squeeze finds its part's deletions through the index object: a bit for the part alone.
  std::vector<uint8_t> marks;
  const uint8_t* saved = c->index.deleted_parts;
  if (squeeze) {
    const uint32_t number = zynPddPartNumber(names[0]);
    marks.assign(number / 8 + 1, 0);
    marks[number / 8] = static_cast<uint8_t>(1u << (number % 8));
    c->index.deleted_parts = marks.data();
  }
  PmrgReq q{};
  q.target = output;
  q.template_base = c->paths[kPathStyleBase];
  q.temp_dir = c->paths[kPathTemp];
  q.trace = -1;
  q.compact = c->policy != nullptr ? c->policy->defragment_parts : 0;
  q.squeeze = squeeze;
  q.sources = names;
  q.source_count = static_cast<uint16_t>(count);
  q.owner = &c->index;
  q.collection = c;
  int rc = PmrgDrvInit(gsv, &q);
  if (rc == 0) rc = PmrgDrvRun(gsv, &q);
  if (rc == 0) rc = PmrgDrvTerm(gsv, &q);
  c->index.deleted_parts = saved;
  return rc == 0 ? 0 : -2;
}

ZYN_API int zynMrgWork(ZynCore*, ZynCollection* c, char** names, int count, int32_t part,
                       uint32_t figure) {
  Gsv* gsv = GsvOf(c);
  if (names == nullptr || count < 1 || part < 0) return -2;
  char target[IO_NAME_SIZE];
  if (zynPddPartPathFormat(c, static_cast<uint32_t>(part), target) == nullptr) return -2;
  RemoveNew(c, static_cast<uint32_t>(part));
  MSG_message(gsv, MCLASS_INFO, OPT_I_MERGE_START, static_cast<int>(figure), count, target);
  const uint32_t start = kos_ticks();
  zynAdminStatusReport(c, 3, 1, 0, 1, nullptr);
  if (zynMrgDriverRun(c, target, names, count, 0) != 0) {
    RemoveNew(c, static_cast<uint32_t>(part));
    return -2;
  }
  MSG_message(gsv, MCLASS_INFO, OPT_I_MERGE_END, static_cast<int>(Elapsed(start)),
              static_cast<int>(figure), count, target);
  zynAdminStatusReport(c, 3, 1, 0, 99, nullptr);
  return 0;
}

ZYN_API int zynMrgCommit(ZynCore*, ZynCollection* c, TrnTrans* t) {
  Gsv* gsv = GsvOf(c);
  if (t == nullptr || t->count < 1 || t->part < 0) return -2;
  std::vector<uint32_t> old;
  for (int32_t i = 0; i < t->count; ++i) {
    old.push_back(zynPddPartNumber(t->keys[i]));
    // Every merged part must still be listed, in order: a list that changed meanwhile is not
    // rewritten over.
    if (EntryOf(c, old.back()) == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
      return -2;
    }
  }
  if (zynPddPartsReplace(c, static_cast<uint32_t>(t->part), old.data(), t->count) != 0) return -2;
  if (zynPddRewriteOpen(c, -1, 1) != 0) {
    zynPddPartsClose(c);
    return -2;
  }
  return 0;
}

ZYN_API int zynOptWork(ZynCore*, ZynCollection* c, TrnTrans* t, int squeeze) {
  Gsv* gsv = GsvOf(c);
  if (t == nullptr || t->count < 1 || t->part < t->count - 1) return -2;
  zynAdminStatusReport(c, 3, 1, 0, 1, nullptr);
  const uint32_t first = static_cast<uint32_t>(t->part - t->count + 1);
  for (int32_t i = 0; i < t->count; ++i) {
    const uint32_t number = first + static_cast<uint32_t>(i);
    char target[IO_NAME_SIZE];
    if (zynPddPartPathFormat(c, number, target) == nullptr) return -2;
    RemoveNew(c, number);
    MSG_message(gsv, MCLASS_INFO, OPT_I_PART_START, t->keys[i]);
    const uint32_t start = kos_ticks();
    int rc = 0;
    if (squeeze) {
      rc = zynMrgDriverRun(c, target, &t->keys[i], 1, 1);
      if (rc == 0) zynAboutSqueezeDateSet(c, KDATE_now(gsv));
    } else {
      for (const char* ext : {"ddd", "did"}) {
        char from[IO_NAME_SIZE], to[IO_NAME_SIZE];
        if (!Fmt(from, sizeof from, "%s.%s", t->keys[i], ext) ||
            !Fmt(to, sizeof to, "%s.%s", target, ext) || KdbOptimize(gsv, from, to) != 0) {
          rc = -2;
          break;
        }
        // A copy of a database already compact is not made: the copy is then a plain one.
        char probe[IO_NAME_SIZE];
        if (Fmt(probe, sizeof probe, "%s", to) && IO_fileexists(gsv, probe) != 1 &&
            KCT_copy(gsv, to, from) != 0) {
          rc = -2;
          break;
        }
        if (TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0 ||
            (SvcFlags(c) & kServiceStop) != 0) {
          rc = -2;
          break;
        }
      }
    }
    if (rc != 0) {
      RemoveNew(c, number);
      return -2;
    }
    MSG_message(gsv, MCLASS_INFO, OPT_I_PART_END, static_cast<int>(Elapsed(start)), t->keys[i]);
    zynAdminStatusReport(c, 3, 1, 0, static_cast<int>((i + 1) * 99 / t->count), nullptr);
  }
  return 0;
}

ZYN_API int zynOptCommit(ZynCollection* c, TrnList*, TrnTrans* t, int squeeze) {
  Gsv* gsv = GsvOf(c);
  if (t == nullptr || t->count < 1 || t->part < t->count - 1) return -2;
  const uint32_t first = static_cast<uint32_t>(t->part - t->count + 1);
  std::vector<uint32_t> old;
  std::vector<bool> made;
  for (int32_t i = 0; i < t->count; ++i) {
    old.push_back(zynPddPartNumber(t->keys[i]));
    if (EntryOf(c, old.back()) == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
      return -2;
    }
    char base[IO_NAME_SIZE], ddd[IO_NAME_SIZE];
    made.push_back(zynPddPartPathFormat(c, first + static_cast<uint32_t>(i), base) != nullptr &&
                   Fmt(ddd, sizeof ddd, "%s.ddd", base) && IO_fileexists(gsv, ddd) == 1);
    if (!squeeze && !made.back()) return -2;
  }
  if (!squeeze) {
    for (int32_t i = 0; i < t->count; ++i)
      if (zynPddPartsReplace(c, first + static_cast<uint32_t>(i), &old[static_cast<size_t>(i)],
                             1) != 0)
        return -2;
  } else {
    // The list is rebuilt: squeezed parts by their new parts (or nothing), the others as they
    // are. The collection's keys change, so searches let go of it first.
    std::vector<uint32_t> numbers;
    std::vector<uint16_t> live;
    for (const ZynPddPart* e = c->parts; e != nullptr; e = e->next) {
      size_t i = 0;
      while (i < old.size() && old[i] != e->number) ++i;
      if (i == old.size()) {
        numbers.push_back(e->number);
        live.push_back(e->live);
      } else if (made[i]) {
        numbers.push_back(first + static_cast<uint32_t>(i));
        live.push_back(e->live);
      }
    }
    std::vector<char*> names;
    bool ok = true;
    for (uint32_t n : numbers) {
      char* p = zynPddPartPathFormat(c, n, nullptr);
      if (p == nullptr) ok = false;
      names.push_back(p);
    }
    if (ok) {
      zynObjCollectionDrop(c, 0);
      zynRvyPartsDrop(c, 0);
      ok = zynPddPartsAppend(c, names.data(), live.data(), static_cast<int>(names.size())) == 0;
      // The new parts' live counts are their document counts: read again when they open.
      for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
        for (size_t i = 0; i < old.size(); ++i)
          if (made[i] && e->number == first + i) e->live = 0, e->docs = 0;
    }
    for (char* p : names) zyn_coll::Free(gsv, p);
    if (!ok) {
      zynPddPartsClose(c);
      return -2;
    }
  }
  if (zynPddRewriteOpen(c, -1, 1) != 0) {
    zynPddPartsClose(c);
    return -2;
  }
  if (squeeze) {
    for (ZynPddPart* e = c->parts; e != nullptr; e = e->next)
      for (size_t i = 0; i < old.size(); ++i)
        if (made[i] && e->number == first + i && e->part != nullptr) {
          e->docs = e->part->doc_count;
          e->live = e->docs;
          e->flags = ZYN_PART_LIVE_KNOWN | ZYN_PART_LIVE_CHANGED;
        }
  }
  return 0;
}

}  // extern "C"
