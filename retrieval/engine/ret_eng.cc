// The retrieval engine: one search over the session's open partitions, one partition at a time,
// as the task "RetEngAcalc" or directly in the caller's thread, with the score accumulator whose
// arrays every partition borrows in turn.
//
// The walk: the window [low, high] of partition sequence numbers visited starts empty above the
// newest partition (or at 0 with PRET_RISING_ORDER); each step takes the partition just above
// high, else the one just below low, and each finished or skipped partition widens the window to
// include it. A partition opened while the run goes on lies above high and is taken next.
// Partitions whose keys the object's map holds already are only counted; one that grew is
// evaluated for its new documents only.
#include <string.h>

#include <algorithm>

#include <zyn/heap.h>
#include <zyn/task.h>

#include "api/frame/frame_lib.h"
#include "retrieval/retrieval_lib.h"

namespace {

constexpr uint32_t kBitBytes = RET_ACC_DOCS / 8 + 2;  // 8194

bool Cancelled(Gsv* gsv) {
  return TaskGetInfo(gsv, TASK_SELF, 7) != 0;
}

// The error record names the search while its partitions are evaluated; the previous value comes
// back afterwards, so that nothing else that runs between two steps of a task run is taken for
// part of the search.
struct Owner {
  Owner(Gsv* gsv, Pret* p) : core(zynCoreOf(gsv)) {
    if (core == nullptr) return;
    saved = core->error.search;
    core->error.search = reinterpret_cast<ZynSearch*>(p->owner);
  }
  ~Owner() {
    if (core != nullptr) core->error.search = saved;
  }
  ZynCore* core;
  ZynSearch* saved = nullptr;
};

RetEngAcc* AccNew(Gsv* gsv, Pret* p) {
  auto* a = static_cast<RetEngAcc*>(HEAP_alloc(gsv, nullptr, sizeof(RetEngAcc), HEAP_NO_COLOR));
  if (a == nullptr) return nullptr;
  memset(static_cast<void*>(a), 0, sizeof *a);
  a->pret = p;
  return a;
}

// The arrays of the stored score type; false when one cannot be had (the allocator reported).
bool AccArrays(Gsv* gsv, RetEngAcc* a, uint8_t type) {
  a->candidates = static_cast<uint8_t*>(EvBlockAlloc(gsv, kBitBytes, EV_BLOCK_ZERO));
  if (a->candidates == nullptr) return false;
  a->candidates_free = 1;
  switch (type) {
    case 1:
      a->bits = static_cast<uint8_t*>(EvBlockAlloc(gsv, kBitBytes, EV_BLOCK_ZERO));
      a->bits_free = a->bits != nullptr;
      if (a->bits == nullptr) return false;
      break;
    case 8:
      a->bytes = static_cast<uint8_t*>(EvBlockAlloc(gsv, RET_ACC_DOCS, EV_BLOCK_ZERO));
      a->bytes_free = a->bytes != nullptr;
      if (a->bytes == nullptr) return false;
      break;
    case 16:
      a->scores16 = static_cast<uint16_t*>(
          EvBlockAlloc(gsv, 2 * RET_ACC_DOCS, EV_BLOCK_ZERO | EV_BLOCK_LARGE));
      a->scores16_free = a->scores16 != nullptr;
      if (a->scores16 == nullptr) return false;
      break;
    default:
      a->scores32 = static_cast<int32_t*>(
          EvBlockAlloc(gsv, 4 * RET_ACC_DOCS, EV_BLOCK_ZERO | EV_BLOCK_LARGE));
      a->scores32_free = a->scores32 != nullptr;
      if (a->scores32 == nullptr) return false;
      break;
  }
  return RetCollectorNew(gsv, &a->collector, RET_ACC_DOCS) == 0;
}

void AccFree(Gsv* gsv, RetEngAcc* a) {
  EvBlockFree(gsv, a->candidates);
  EvBlockFree(gsv, a->bits);
  EvBlockFree(gsv, a->bytes);
  EvBlockFree(gsv, a->scores16);
  EvBlockFree(gsv, a->scores32);
  RetCollectorFree(gsv, &a->collector);
  HEAP_free(gsv, nullptr, a);
}

// Takes the kept accumulator when its arrays are of the stored type: true with a ready (cleared
// and free) accumulator of p in *out.
bool AccReuse(Gsv* gsv, Pret* p, RetEngAcc** out) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr || pkg->spare_acc == nullptr || pkg->spare_type != p->stored_type)
    return false;
  RetEngAcc* a = pkg->spare_acc;
  pkg->spare_acc = nullptr;
  a->pret = p;
  a->low = a->high = 0;
  a->waiting = 0;
  *out = a;
  return true;
}

// At the end of a run: keeps the accumulator for the next run with its arrays cleared where the
// partitions of the run (at most used documents each) wrote, when every array came back and
// nothing is kept yet; true when kept (the caller then does not free it).
bool AccKeep(Gsv* gsv, RetEngAcc* a, uint32_t used) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr || pkg->spare_acc != nullptr || !a->candidates_free ||
      (a->bits != nullptr && !a->bits_free) || (a->bytes != nullptr && !a->bytes_free) ||
      (a->scores16 != nullptr && !a->scores16_free) ||
      (a->scores32 != nullptr && !a->scores32_free) || a->collector.bitmap == nullptr)
    return false;
  // Documents are numbered below a partition's count; a margin covers work rounded up to whole
  // bytes and words.
  const uint32_t docs = std::min<uint32_t>(used + 64, RET_ACC_DOCS);
  const uint32_t bit_bytes = std::min<uint32_t>(docs / 8 + 2, kBitBytes);
  memset(a->candidates, 0, bit_bytes);
  if (a->bits != nullptr) memset(a->bits, 0, bit_bytes);
  if (a->bytes != nullptr) memset(a->bytes, 0, docs);
  if (a->scores16 != nullptr) memset(a->scores16, 0, 2 * docs);
  if (a->scores32 != nullptr) memset(a->scores32, 0, 4 * docs);
  memset(a->collector.bitmap, 0, std::min<uint32_t>(docs / 8 + 1, RET_ACC_DOCS / 8 + 1));
  RetCollector c{};
  c.bitmap = a->collector.bitmap;
  c.list = a->collector.list;
  a->collector = c;
  a->pret = nullptr;
  pkg->spare_acc = a;
  pkg->spare_type = a->bits != nullptr       ? 1
                    : a->bytes != nullptr    ? 8
                    : a->scores16 != nullptr ? 16
                                             : 32;
  return true;
}

// The partition loop of a run; the status of the run. used: the largest partition evaluated.
int Walk(Gsv* gsv, Pret* p, RetEngAcc* a, bool task, uint32_t* used) {
  while (!p->stop) {
    PartDbs* part = PartMapNext(gsv, a->low, a->high);
    if (part != nullptr) {
      uint16_t covered = 0;
      uint16_t remaining = 0;
      const int cover =
          PretNmapCover(gsv, p->done, part->first_key, part->doc_count, &covered, &remaining);
      int rc = 0;
      if (cover < 0) {
        rc = -2;
      } else if (cover == 1) {
        RetEngPartDone(gsv, a, part);
      } else {
        Owner owner(gsv, p);
        *used = std::max<uint32_t>(*used, part->doc_count);
        rc = RetPartEval(gsv, a, part, covered, remaining);
      }
      if (rc != 0) return -2;
      if (task && !p->no_poll && TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0) return 0;
    } else {
      if (!task || !p->live) return 0;
      a->waiting = 1;
      if (p->progress != nullptr) p->progress(gsv, p->progress_arg, p, PRET_PROGRESS_WAIT);
      // Woken by RetEngWakeWaiting (a new partition) or by a cancellation.
      const int woken = TaskWaitCond(gsv, TASK_WAIT_APP, 0, 0, nullptr);
      a->waiting = 0;
      if (woken < 0) return 0;
    }
    if (Cancelled(gsv)) return -2;
  }
  return 0;
}

int TaskEntry(Gsv* gsv, uintptr_t argument, Thread*) {
  return RetEngAcalc(gsv, reinterpret_cast<Pret*>(argument));
}

}  // namespace

extern "C" {

ZYN_API int RetEngAcalcStart(Gsv* gsv, Task* parent, Pret* p) {
  if (p == nullptr) return -2;
  ++p->refs;
  if (TaskCreate(gsv, &p->task, parent, 0, TaskEntry, reinterpret_cast<uintptr_t>(p), 3,
                 "RetEngAcalc") != 0) {
    p->task = nullptr;
    --p->refs;
    return -2;
  }
  return 0;
}

ZYN_API int RetEngAcalc(Gsv* gsv, Pret* p) {
  if (p == nullptr) return -2;
  // The task entry and the direct call are this one function: a run is a task run when it runs
  // in the object's own task.
  const bool task = p->task != nullptr && TaskSelf(gsv) == p->task;
  int status = -2;
  RetEngAcc* a = nullptr;
  uint32_t used = 0;
  if (!Cancelled(gsv)) {
    bool ready = AccReuse(gsv, p, &a);
    if (!ready) {
      a = AccNew(gsv, p);
      ready = a != nullptr && AccArrays(gsv, a, p->stored_type);
    }
    if (ready) {
      if (p->progress == nullptr) p->progress = RetEngDefaultProgress;
      p->acc = a;
      uint32_t documents = 0;
      uint16_t partitions = 0;
      PartMapTotals(gsv, &a->low, &a->high, &documents, &partitions);
      p->docs_total = documents;
      p->parts_total = partitions;
      if ((p->flags & PRET_RISING_ORDER) != 0) a->low = a->high = 0;
      if (p->rsl != nullptr) p->rsl->searched_max = p->docs_total;
      if (!Cancelled(gsv)) status = Walk(gsv, p, a, task, &used);
    }
  }
  if (a != nullptr) {
    // PretFree clears the callback of a search it stops: the end is then told to no one.
    if (p->progress != nullptr) p->progress(gsv, p->progress_arg, p, PRET_PROGRESS_END);
    p->acc = nullptr;
    if (status != 0 || !AccKeep(gsv, a, used)) AccFree(gsv, a);
  }
  if (task) {
    p->task = nullptr;
    PretFree(gsv, p);
  }
  return status;
}

ZYN_API int RetEngDefaultProgress(Gsv* gsv, uintptr_t, Pret* p, RetPart* s) {
  if (s == PRET_PROGRESS_WAIT || s == PRET_PROGRESS_END)
    return PretProgress(gsv, p, 0, 0, 0, 0, nullptr, nullptr);
  return PretProgress(gsv, p, s->part->first_key, s->doc_count, s->candidates, s->hit_count,
                      s->hits, s->scores);
}

ZYN_API int RetEngMarkEmpty(Gsv*, uintptr_t, Pret*, RetPart* s) {
  if (s != PRET_PROGRESS_WAIT && s != PRET_PROGRESS_END && s->candidates == 0)
    s->part->retrieval_flags |= PART_SKIP_RETRIEVAL;
  return 0;
}

ZYN_API int RetEngPartDone(Gsv* gsv, RetEngAcc* a, PartDbs* part) {
  if (a == nullptr || a->pret == nullptr || part == nullptr) return -2;
  Pret* p = a->pret;
  const uint32_t sequence = part->sequence > 0 ? static_cast<uint32_t>(part->sequence) : 0;
  a->low = std::min(a->low, sequence);
  a->high = std::max(a->high, sequence);
  if (++p->parts_done > p->parts_total) p->parts_total = p->parts_done;
  p->docs_done += part->doc_count;
  if (p->docs_done > p->docs_total) p->docs_total = p->docs_done;
  return PretNmapInsert(gsv, p->done, part->first_key, part->doc_count);
}

}  // extern "C"

void RetEngSpareFree(Gsv* gsv) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr || pkg->spare_acc == nullptr) return;
  AccFree(gsv, pkg->spare_acc);
  pkg->spare_acc = nullptr;
}

extern "C" {

ZYN_API int RetEngWakeWaiting(Gsv* gsv) {
  uint16_t cursor = 0;
  while (Pret* p = PretLoop(gsv, &cursor))
    if (p->acc != nullptr && p->acc->waiting && p->task != nullptr) TaskSchedule(gsv, p->task, 0);
  return 0;
}

}  // extern "C"
