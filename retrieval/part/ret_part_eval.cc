// One partition of a search: the filter pass (the candidates), the query pass (their scores),
// the partition's sort and the hand-over of its hits to the search's progress callback. Each pass
// ends with a yield, where other tasks and API calls run and a cancellation takes effect.
#include <string.h>

#include <zyn/bitvec.h>
#include <zyn/dfld.h>
#include <zyn/task.h>

#include "retrieval/retrieval_lib.h"

namespace {

// Gives way to other tasks; false when the task was cancelled.
bool Yield(Gsv* gsv) {
  return TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) == 0;
}

// Switches collecting on for a pass over a field whose program scores only where a term matches.
void CollectFor(Gsv* gsv, RetCollector* c, const char* field) {
  if (c == nullptr) return;
  c->collecting = static_cast<uint8_t>(DfldProgFlag(gsv, field));
  if (c->collecting) {
    c->clear = 1;
    c->count = 0;
    c->loads = 0;
  }
}

int Passes(Gsv* gsv, RetPart* s) {
  Pret* p = s->acc->pret;
  RetCollector* c = s->collector;
  s->candidates = 65535;
  if (c != nullptr) {
    c->off = 0;
    c->collecting = 0;
  }
  if (p->filter_field[0] != '\0') {
    EvRequest q{};
    q.state = s;
    q.input = s->exclusion;
    q.output = s->candidate_set;
    q.width = 1;
    q.mode = p->filter_mode;
    q.candidates = 0xFFFF;
    CollectFor(gsv, c, p->filter_field);
    int rc = DfldSrvEval(gsv, p->filter_field, &q);
    if (rc == 0 && !Yield(gsv)) rc = -2;
    if (rc != 0) {
      RetPartFree(gsv, s, rc);
      return rc;
    }
    s->candidates = q.candidates;
  } else if (s->exclusion != nullptr) {
    // Every document inside the sub-range and below the visible limit is a candidate.
    s->candidate_set = s->exclusion;
    s->exclusion = nullptr;
  }
  EvBlockFree(gsv, s->exclusion);
  s->exclusion = nullptr;
  if (s->candidates == 65535) {
    s->candidates = s->candidate_set != nullptr
                        ? static_cast<uint16_t>(BIT_count(gsv, s->candidate_set, s->doc_count))
                        : s->doc_count;
  }
  if (s->candidates != 0 && p->query_field[0] != '\0') {
    EvRequest q{};
    q.state = s;
    q.input = s->candidate_set;
    q.output = s->scores;
    q.width = s->score_type;
    q.mode = p->query_mode;
    CollectFor(gsv, c, p->query_field);
    int rc = DfldSrvEval(gsv, p->query_field, &q);
    if (rc == 0 && !Yield(gsv)) rc = -2;
    if (rc != 0) {
      RetPartFree(gsv, s, rc);
      return rc;
    }
  }
  int result = -2;
  // A search told to stop hands nothing over: its holder may have let its lists go.
  if (SortPart(gsv, p->sort, s) == 0 && Yield(gsv) && !p->stop) {
    const PretProgressFn progress = p->progress != nullptr ? p->progress : RetEngDefaultProgress;
    if (progress(gsv, p->progress_arg, p, s) == 0) result = 0;
  }
  RetPartFree(gsv, s, result);
  return result;
}

}  // namespace

extern "C" {

ZYN_API int RetPartEval(Gsv* gsv, RetEngAcc* acc, PartDbs* part, uint16_t covered,
                        uint16_t remaining) {
  if (acc == nullptr || acc->pret == nullptr || part == nullptr) return -2;
  if ((part->retrieval_flags & PART_SKIP_RETRIEVAL) != 0) {
    RetEngPartDone(gsv, acc, part);
    return 0;
  }
  if (part->doc_count == 0 &&
      (PartDbsOpen(gsv, part, PART_LEVEL_COUNT) < 0 || part->doc_count == 0)) {
    RetEngPartDone(gsv, acc, part);
    return 0;
  }
  RetPart* s = nullptr;
  if (RetPartNew(gsv, &s, acc, part, covered, remaining) != 0) {
    RetEngPartDone(gsv, acc, part);
    return 0;
  }
  return Passes(gsv, s);
}

}  // extern "C"
