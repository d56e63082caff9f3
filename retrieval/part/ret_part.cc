// The per-partition state of an evaluation (its databases opened on demand, its arrays, the
// stored-evaluation field sets) and the collector of loaded documents.
#include <string.h>

#include <algorithm>

#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>
#include <zyn/wordlists.h>

#include "index/index_lib.h"
#include "retrieval/retrieval_lib.h"

namespace {

// Builds, serves and dismantles the working state of one partition during an evaluation.
// RetPartNew sizes the arrays from the document count, narrows a mask of allowed documents by
// sub-range, visible limit and deletions, and borrows the accumulator's arrays where they are
// free. While the state lives, RetPartDbsOpen opens databases on request and RetCollectorAdd
// records documents with non-zero values. RetPartFree ends the state: it closes, commits, hands
// borrowed arrays back and frees the rest. In the exclusion mask a set bit means the document
// stays in.
constexpr uint32_t kDeletedWork = 0x10000;  // the work buffer of the deleted-documents filter
constexpr int kDeletedMerge = 5;            // the filter writes the output bits themselves

// The range is half-open, and an empty or reversed one changes nothing. Clearing 3 to 5 turns off
// bits 3 and 4, mask 0x18 of byte 0.
void ClearBitRange(uint8_t* bits, uint32_t from, uint32_t to) {
  for (uint32_t d = from; d < to; ++d) bits[d >> 3] &= static_cast<uint8_t>(~(1u << (d & 7)));
}

// Documents a delete pass marked (the top bit of their "_SECURITY" word), and those an immediate
// delete of this process hid before its pass, are no candidates of any search, whether or not
// the session has a security field: clears their bits in the mask. The security test with the
// widest user word passes every document but a deleted one. 0, or -2.
int MaskDeleted(Gsv* gsv, RetPart* s, uint8_t* mask) {
  // Runs before the database is needed, so these documents leave the mask even when an early
  // return below is taken.
  zyn_index::PartDocsHiddenClear(gsv, s->part, mask, s->doc_count);
  if (RetPartDbsOpen(gsv, s, RET_LEVEL_DDD) != 0) return 0;
  KdbHandle* db = s->part->view.documents;
  if (db == nullptr) return 0;
  const int field = KDBN_id_quiet(gsv, db, "_SECURITY");
  if (field < 0) return 0;
  constexpr const char* kEveryUser = "4294967295";
  int all = 0;
  // When the fast test reports that all documents pass, both allocations and the full filter run
  // are skipped.
  if (KDBF_filter_fast(gsv, db, field, TPOP_SEC, kEveryUser, &all) == 0 && all == 1) return 0;
  auto* bits = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size, EV_BLOCK_ZERO));
  void* work = EvBlockAlloc(gsv, kDeletedWork, 0);
  int rc = bits != nullptr && work != nullptr ? 0 : EvNoMemory(gsv);
  if (rc == 0 && KDBF_filter(gsv, db, field, 0, s->doc_count, TPOP_SEC, kEveryUser, bits, work,
                             static_cast<int32_t>(kDeletedWork), kDeletedMerge, 0) != 0)
    rc = -2;
  // ANDing can only take bits away, so documents already removed by the sub-range or the visible
  // limit stay out.
  if (rc == 0)
    for (uint16_t i = 0; i < s->bitset_size; ++i) mask[i] &= bits[i];
  EvBlockFree(gsv, work);
  EvBlockFree(gsv, bits);
  return rc;
}

// Succeeds with s->words still null when the partition has no word index, so a caller must test
// the handle as well as the result.
int OpenWords(Gsv* gsv, RetPart* s) {
  PartDbs* p = s->part;
  if (p->view.words == nullptr && PartDbsOpen(gsv, p, PART_LEVEL_ALL) < 0) return -2;
  if (p->view.words == nullptr) return 0;  // no word index: nothing to open
  FwHandleOpenArgs args{};
  args.database = p->view.words;
  args.partition = &p->words;
  args.owner = p->owner;
  if (FwHandleOpen(gsv, &s->words, &args, p->view.words) != 0) return -2;
  SpanWL* span = nullptr;
  uint8_t index = 0;
  // The span is optional, and a failed lookup still ends in success. s->span is set only once the
  // reference is held, because RetPartFree releases what it finds there.
  if (FwSpanPartFind(gsv, p, &span, &index) == 0 && span != nullptr &&
      FwSpanAddRef(gsv, span) == 0) {
    s->span = span;
    s->words->span = span;
    s->words->span_index = index;
  }
  return 0;
}

int BindSet(Gsv* gsv, RetPart* s, int which) {
  uint8_t& tried = which == 0 ? s->set_a_tried : s->set_b_tried;
  if (tried) return 0;
  PartDbs* p = s->part;
  if (p->view.topics[which] == nullptr && PartDbsOpen(gsv, p, RET_LEVEL_WORDS) < 0) return -2;
  // Set only after the open succeeded: a failed open is tried again by the next call, while a
  // database without the fields is not probed twice.
  tried = 1;
  if (p->view.topics[which] != nullptr) {
    // A database without the fields keeps the set unbound: its nodes are evaluated.
    RetPartTinvBind(gsv, which == 0 ? &s->set_a : &s->set_b, p->view.topics[which]);
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int RetCollectorNew(Gsv* gsv, RetCollector* c, uint32_t n) {
  if (c == nullptr) return -2;
  *c = RetCollector{};
  // One entry is reserved even for n = 0. The list needs no zeroing because only its first count
  // entries have meaning.
  c->list = static_cast<uint16_t*>(EvBlockAlloc(gsv, 2 * std::max<uint32_t>(n, 1), 0));
  c->bitmap = static_cast<uint8_t*>(EvBlockAlloc(gsv, n / 8 + 1, EV_BLOCK_ZERO));
  if (c->list == nullptr || c->bitmap == nullptr) {
    RetCollectorFree(gsv, c);
    return EvNoMemory(gsv);
  }
  return 0;
}

// Frees the two arrays but not the record itself, which may be embedded, as RetPart's own
// collector is. The reset leaves null pointers for a second call.
ZYN_API int RetCollectorFree(Gsv* gsv, RetCollector* c) {
  if (c == nullptr) return 0;
  EvBlockFree(gsv, c->list);
  EvBlockFree(gsv, c->bitmap);
  *c = RetCollector{};
  return 0;
}

// width is the element size in bits, 1 meaning a packed bit vector; values other than 1, 8, 16 and
// 32 add nothing. count must not exceed the n given to RetCollectorNew, which sized both arrays.
ZYN_API void RetCollectorAdd(Gsv*, RetCollector* c, const void* vector, uint8_t width,
                             uint16_t count) {
  if (c == nullptr || vector == nullptr || count == 0 || c->off) return;
  if (c->list == nullptr || c->bitmap == nullptr) return;
  // The bitmap admits a document once even across calls, which also keeps the list within its n
  // entries. Document 10 is bit 2 of byte 1, mask 0x04.
  auto take = [c](uint32_t d) {
    if (c->bitmap[d >> 3] & (1u << (d & 7))) return;
    c->bitmap[d >> 3] |= static_cast<uint8_t>(1u << (d & 7));
    c->list[c->count++] = static_cast<uint16_t>(d);
  };
  switch (width) {
    case 1: {
      const auto* bits = static_cast<const uint8_t*>(vector);
      for (uint32_t d = 0; d < count; ++d)
        if (bits[d >> 3] & (1u << (d & 7))) take(d);
      break;
    }
    case 8:
      for (uint32_t d = 0; d < count; ++d)
        if (static_cast<const uint8_t*>(vector)[d] != 0) take(d);
      break;
    case 16:
      for (uint32_t d = 0; d < count; ++d)
        if (static_cast<const uint16_t*>(vector)[d] != 0) take(d);
      break;
    case 32:
      for (uint32_t d = 0; d < count; ++d)
        if (static_cast<const int32_t*>(vector)[d] != 0) take(d);
      break;
    default:
      break;
  }
}

// covered is the first document of the sub-range and remaining its length, 0 standing for the
// whole partition. A failure does not report the partition as done; RetPartEval does that itself.
ZYN_API int RetPartNew(Gsv* gsv, RetPart** out, struct RetEngAcc* acc, PartDbs* part,
                       uint16_t covered, uint16_t remaining) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (part == nullptr || (acc != nullptr && acc->pret == nullptr)) {
    programming_error(gsv, -2);
    return -2;
  }
  if (part->doc_count == 0 && PartDbsOpen(gsv, part, PART_LEVEL_COUNT) < 0) return -2;
  if (part->doc_count == 0) return -2;
  // A partition whose visible limit is 0 has nothing to offer a search: it is skipped before
  // anything is allocated.
  if (acc != nullptr && part->visible == 0) return -2;
  // The record is reset right after allocation so that RetPartFree can dismantle it from any later
  // failure point.
  auto* s = static_cast<RetPart*>(HEAP_alloc(gsv, nullptr, sizeof(RetPart), HEAP_NO_COLOR));
  if (s == nullptr) return EvNoMemory(gsv);
  *s = RetPart{};
  s->acc = acc;
  s->part = part;
  s->slot = part->map_key;
  s->doc_count = part->doc_count;
  // Rounds up to whole bytes: 13 documents give (13 + 7) / 8 = 2.
  s->bitset_size = static_cast<uint16_t>((s->doc_count + 7u) / 8u);
  s->first = covered;
  s->todo = remaining != 0 ? remaining : s->doc_count;
  // 65535 means not counted yet; the passes put the real number here once the filter has run.
  s->candidates = 65535;
  bool filter = true;
  bool scores = true;
  bool ok = true;
  // Without an accumulator both arrays are made. With one, an empty field name means that pass
  // does not run, so its array is left out.
  if (acc != nullptr) {
    filter = acc->pret->filter_field[0] != '\0';
    scores = acc->pret->query_field[0] != '\0';
    s->collector = &acc->collector;
  } else {
    s->collector = &s->own;
    ok = RetCollectorNew(gsv, &s->own, s->doc_count) == 0;
    // With the bits already set, RetCollectorAdd takes every document for a duplicate.
    if (ok) memset(s->own.bitmap, 0xFF, s->doc_count / 8u + 1u);  // collects nothing
  }
  auto make_exclusion = [&]() {
    s->exclusion = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size, 0));
    if (s->exclusion == nullptr) return false;
    memset(s->exclusion, 0xFF, s->bitset_size);
    return true;
  };
  // With 100 documents, covered 60 and remaining 40, the mask keeps bits 60 to 99.
  if (ok && s->todo != s->doc_count) {
    ok = make_exclusion();
    if (ok) RetPartRangeMask(gsv, s, s->exclusion, 1);
  }
  // A negative limit means none, and one at or above the count would remove nothing, so neither
  // costs a mask.
  if (ok && acc != nullptr && part->visible >= 0 && part->visible < s->doc_count) {
    // The sub-range mask stays: the limit narrows it further.
    if (s->exclusion == nullptr) ok = make_exclusion();
    if (ok) RetPartLimitMask(gsv, s);
  }
  if (ok && acc != nullptr) {
    // Deleted documents leave the candidates (the mask is made only when the partition has one).
    uint8_t* mask = s->exclusion;
    // A scratch mask stands in when no earlier step made one. It is kept only if a document's bit
    // was cleared, and freed otherwise.
    if (mask == nullptr) {
      mask = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size, 0));
      ok = mask != nullptr;
      if (ok) memset(mask, 0xFF, s->bitset_size);
    }
    if (ok) ok = MaskDeleted(gsv, s, mask) == 0;
    if (mask != s->exclusion) {
      bool any = false;
      for (uint32_t d = 0; ok && d < s->doc_count && !any; ++d)
        any = !(mask[d >> 3] & (1u << (d & 7)));
      if (ok && any) {
        // The fill with 0xFF also set the spare bits of the last byte. For 13 documents in 2
        // bytes, bits 13 to 15 are cleared so that they never count as candidates.
        ClearBitRange(mask, s->doc_count, s->bitset_size * 8u);
        s->exclusion = mask;
      } else {
        EvBlockFree(gsv, mask);
      }
    }
  }
  if (ok && filter) {
    // Clearing the flag marks the shared array as lent, so another state allocates its own until
    // RetPartFree sets the flag again.
    if (acc != nullptr && acc->candidates_free) {
      s->candidate_set = acc->candidates;
      acc->candidates_free = 0;
    } else {
      s->candidate_set = static_cast<uint8_t*>(EvBlockAlloc(gsv, s->bitset_size, 0));
      ok = s->candidate_set != nullptr;
    }
  }
  if (ok && scores) {
    const uint32_t n = s->doc_count;
    if (acc == nullptr) {
      s->scores = EvBlockAlloc(gsv, 2u * n, EV_BLOCK_ZERO | EV_BLOCK_LARGE);
      s->score_type = 16;
    } else {
      const uint8_t type = acc->pret->stored_type;
      s->score_type = type;
      // For 1000 documents a fresh array takes 125 bytes at type 1, 1000 at 8, 2000 at 16 and 4000
      // for any other type.
      switch (type) {
        case 1:
          if (acc->bits_free) {
            s->scores = acc->bits;
            acc->bits_free = 0;
          } else {
            s->scores = EvBlockAlloc(gsv, s->bitset_size, 0);
          }
          break;
        case 8:
          if (acc->bytes_free) {
            s->scores = acc->bytes;
            acc->bytes_free = 0;
          } else {
            s->scores = EvBlockAlloc(gsv, n, 0);
          }
          break;
        case 16:
          if (acc->scores16_free) {
            s->scores = acc->scores16;
            acc->scores16_free = 0;
          } else {
            s->scores = EvBlockAlloc(gsv, 2u * n, EV_BLOCK_LARGE);
          }
          break;
        default:
          if (acc->scores32_free) {
            s->scores = acc->scores32;
            acc->scores32_free = 0;
          } else {
            s->scores = EvBlockAlloc(gsv, 4u * n, EV_BLOCK_LARGE);
          }
          break;
      }
    }
    ok = s->scores != nullptr;
  }
  // The -2 keeps RetPartFree from reporting the partition done, while borrowed arrays still go
  // back.
  if (!ok) {
    EvNoMemory(gsv);
    RetPartFree(gsv, s, -2);
    return -2;
  }
  *out = s;
  return 0;
}

// result tells how the evaluation ended, and only 0 reports the partition to the accumulator. The
// return value instead tells whether the commits succeeded; s is freed either way.
ZYN_API int RetPartFree(Gsv* gsv, RetPart* s, int result) {
  if (s == nullptr) return 0;
  if (s->words != nullptr) {
    // The reference taken in OpenWords is given back before closing the handle that points to the
    // span.
    if (s->span != nullptr) FwSpanRelease(gsv, s->span);
    FwHandleClose(gsv, s->words);
  }
  RetEngAcc* acc = s->acc;
  if (acc != nullptr && result == 0) RetEngPartDone(gsv, acc, s->part);
  // Both sets are committed when both were written, so that neither loses its evaluations.
  int rc = 0;
  if (s->set_b.writes != 0 && KDB_commit(gsv, s->set_b.database, 0) != 0) rc = -2;
  if (s->set_a.writes != 0 && s->set_a.database != s->set_b.database &&
      KDB_commit(gsv, s->set_a.database, 0) != 0) {
    rc = -2;
  }
  // The passes ignore this function's return value, so the status is how a failed commit reaches
  // the search.
  if (rc != 0 && acc != nullptr) acc->pret->status = static_cast<int16_t>(rc);
  // EV_WEIGHTS_DEFAULT is a marker in place of an own array, so it must not be freed.
  if (s->doc_lengths != EV_WEIGHTS_DEFAULT) EvBlockFree(gsv, s->doc_lengths);
  EvBlockFree(gsv, s->exclusion);
  EvBlockFree(gsv, s->hits);
  // The accumulator's arrays go back to it; the state's own are freed.
  if (acc != nullptr && s->candidate_set == acc->candidates) {
    acc->candidates_free = 1;
  } else {
    EvBlockFree(gsv, s->candidate_set);
  }
  // Borrowed arrays are recognised by pointer, not by score type. The null test keeps a state
  // without scores from matching an accumulator array that is itself null.
  if (acc != nullptr && s->scores != nullptr && s->scores == acc->bits) {
    acc->bits_free = 1;
  } else if (acc != nullptr && s->scores != nullptr && s->scores == acc->bytes) {
    acc->bytes_free = 1;
  } else if (acc != nullptr && s->scores != nullptr && s->scores == acc->scores16) {
    acc->scores16_free = 1;
  } else if (acc != nullptr && s->scores != nullptr && s->scores == acc->scores32) {
    acc->scores32_free = 1;
  } else {
    EvBlockFree(gsv, s->scores);
  }
  for (void* w : s->work) EvBlockFree(gsv, w);
  // Empty when an accumulator was given; the accumulator's collector outlives this state and is
  // left alone.
  RetCollectorFree(gsv, &s->own);
  HEAP_free(gsv, nullptr, s);
  return rc;
}

ZYN_API int RetPartDbsOpen(Gsv* gsv, RetPart* s, int level) {
  if (s == nullptr || s->part == nullptr) return -2;
  if (s->part->state == PART_STATE_FAILED) return -2;
  switch (level) {
    case RET_LEVEL_DDD:
      if (s->part->view.documents != nullptr) return 0;
      return PartDbsOpen(gsv, s->part, PART_LEVEL_DDD) < 0 ? -2 : 0;
    case RET_LEVEL_WORDS:
      if (s->words != nullptr) return 0;
      return OpenWords(gsv, s);
    case RET_LEVEL_SET_A:
      return BindSet(gsv, s, 0);
    case RET_LEVEL_SET_B:
      return BindSet(gsv, s, 1);
    default:
      programming_error(gsv, -2);
      return -2;
  }
}

// All or nothing: the database is stored only after the three fields are found, so a failed bind
// leaves it null with no writes to commit.
ZYN_API int RetPartTinvBind(Gsv* gsv, RetTinvSet* set, KdbHandle* database) {
  if (set == nullptr) return -2;
  *set = RetTinvSet{};
  if (database == nullptr) return -2;
  int tinv = KDBN_id_quiet(gsv, database, "TINV");
  int stamp = KDBN_id_quiet(gsv, database, "STAMP");
  int flag = KDBN_id_quiet(gsv, database, "FLAG");
  if (tinv < 0 || stamp < 0 || flag < 0) return -2;
  int32_t entries = KDBF_num_entries(gsv, database, tinv);
  set->database = database;
  set->tinv = tinv;
  set->stamp = stamp;
  set->flag = flag;
  // A negative count becomes 0 instead of wrapping to a huge unsigned number.
  set->entries = entries > 0 ? static_cast<uint32_t>(entries) : 0;
  set->writes = 0;
  return 0;
}

ZYN_API void RetPartRangeMask(Gsv*, RetPart* s, void* vector, uint8_t width) {
  if (s == nullptr || vector == nullptr) return;
  const uint32_t n = s->doc_count;
  const uint32_t first = std::min<uint32_t>(s->first, n);
  const uint32_t end = std::min<uint32_t>(first + s->todo, n);
  switch (width) {
    case 1: {
      auto* bits = static_cast<uint8_t*>(vector);
      ClearBitRange(bits, 0, first);
      // Runs to the end of the last byte, so the spare bits go too.
      ClearBitRange(bits, end, s->bitset_size * 8u);
      break;
    }
    case 8:
    case 16:
    case 32: {
      const uint32_t size = width / 8u;
      auto* bytes = static_cast<uint8_t*>(vector);
      memset(bytes, 0, first * size);
      memset(bytes + end * size, 0, (n - end) * size);
      break;
    }
    default:
      break;
  }
}

// Documents are numbered from 0, so a limit of 10 keeps 0 to 9. Bits are only cleared, which
// preserves an earlier sub-range mask.
ZYN_API void RetPartLimitMask(Gsv*, RetPart* s) {
  if (s == nullptr || s->exclusion == nullptr || s->part == nullptr) return;
  const int32_t limit = s->part->visible;
  if (limit < 0 || static_cast<uint32_t>(limit) >= s->doc_count) return;
  ClearBitRange(s->exclusion, static_cast<uint32_t>(limit), s->bitset_size * 8u);
}

}  // extern "C"
