// Highlight by document id: the hits of a query in one indexed document, found from the
// positions its partition's word index stores rather than from the document's text.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/index.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/pool.h>
#include <zyn/tpop.h>

#include "docpipe/highlight/hl_internal.h"

namespace {

// Finds a query's hits in one indexed document and returns them as a linked list of HlInst
// records. HlDidHighlight runs the whole path: it resolves the list entry, builds an engine, has
// Collect fill the table's chains from stored positions, has the engine mark the matches, and has
// Take copy the marked ones out before they are sorted and, on request, given their texts.
// HlDidCollect and HlDidTake offer two of these steps to callers that evaluate in between. The
// chains in the engine's table are the shared state: evaluation needs them filled, and Take
// empties them.
template <typename Fn>
void ForEachEntry(HlTab* t, Fn fn) {
  // fn may free an entry's instances but not the entry itself, since next is read after the call.
  for (HlTabEntry* b : t->buckets)
    for (HlTabEntry* e = b; e != nullptr; e = e->next) fn(e);
  for (HlTabEntry* e = t->patterns; e != nullptr; e = e->next) fn(e);
  for (HlTabEntry* e = t->soundex; e != nullptr; e = e->next) fn(e);
}

// The operator an entry was added with (a case word is stored under its own code).
uint32_t Operator(const HlTabEntry* e) {
  return e->code == HLTAB_CODE_CASE ? static_cast<uint32_t>(TPOP_WORD | TPOP_MOD_CASE)
                                    : static_cast<uint32_t>(e->code);
}

// Results that mean a term yields no occurrences here rather than that the read failed: Collect
// sends a notice and goes on with the next term.
bool Quiet(int rc) {
  return rc == FW_E_WITHHELD || rc == FW_E_TOO_LARGE;
}

void NotIndexed(Gsv* gsv, HlTabEntry* e) {
  e->flags |= HLENT_NOT_INDEXED;
  MSG_message(gsv, MCLASS_NOTICE, HL_M_NOT_INDEXED,
              TpOp_name_withoparg(gsv, static_cast<int>(Operator(e)), e->id), e->text);
}

// On success the caller owns the handle and must close it with FwHandleClose.
int OpenIndex(Gsv* gsv, PartDbs* part, FwHandle** out) {
  FwHandleOpenArgs open{};
  open.database = part->view.words;
  open.partition = &part->words;
  return FwHandleOpen(gsv, out, &open, part->view.words) == 0 ? 0 : -2;
}

// Reads the stored occurrences of every term of the table in the document into the entries'
// instance chains.
int Collect(Gsv* gsv, HlEng* eng, PartDbs* part, uint16_t doc, int mode, uint8_t* wct) {
  HlTab* t = eng->table;
  FwHandle* handle = nullptr;
  if (OpenIndex(gsv, part, &handle) != 0) return -2;
  *wct = (handle->schema->codec_flags & FW_CODEC_COUNTS) != 0;
  // Modes 1 and 2 of HlDidHighlight later pass an instance's value to FwDidEntryRead as an entry
  // number, so the read is asked for entries here.
  if (mode != 0) handle->want_entry = 1;
  // Holds the occurrence lists of all terms; they are copied into pool instances, so one destroy
  // at the end releases them together.
  HEAP* heap = HEAP_create(gsv, 0, 0, "HlDid");
  // A missing heap is kept in r rather than returned at once, so that the handle is still closed
  // below.
  int r = heap != nullptr ? 0 : HlNoMemory(gsv);
  ForEachEntry(t, [&](HlTabEntry* e) {
    // ForEachEntry cannot stop early, so after a failure the remaining entries are passed over
    // here.
    if (r != 0 || (e->flags & HLENT_SKIP)) return;
    FwLookupCursor cursor{};
    cursor.text = e->text;
    cursor.qualifier = static_cast<uint32_t>(e->id);
    cursor.op = Operator(e);
    cursor.kind = FW_KIND_PACKED;
    FwLookupResult* found = nullptr;
    int rc = FwLookup(gsv, &found, nullptr, handle, &cursor);
    FwInst* list = nullptr;
    if (rc == 0 && found != nullptr) {
      // A TYPO entry's id goes to the lookup alone; the word read gets 0 in its place.
      bool typo = (e->code & TPOP_OP_MASK) == TPOP_TYPO;
      rc = FwDocWordRead(gsv, handle, found, typo ? 0 : static_cast<uint32_t>(e->id), doc, heap,
                         &list, 0);
    }
    // From here on found may only be compared with null, not read through.
    FwLookupFree(gsv, found);
    if (rc == 0 && found == nullptr) {
      NotIndexed(gsv, e);  // a term the partition does not hold
      return;
    }
    if (Quiet(rc)) {
      NotIndexed(gsv, e);
      return;
    }
    if (rc != 0) {
      r = -2;
      return;
    }
    bool zone = e->text[0] == '<';
    for (FwInst* f = list; f != nullptr && r == 0; f = f->next) {
      // next is not set here, nor is text for a plain word, so the chain walk and Take's text test
      // depend on the pool handing out zeroed cells.
      auto* i = static_cast<HlInst*>(MPOOL_alloc(gsv, t->instance_pool, nullptr));
      if (i == nullptr) {
        r = HlNoMemory(gsv);
        break;
      }
      ++t->live;
      i->position = f->value;
      i->value = f->extra;  // a zone's last word, or the word-entry number
      // Clamped so that a long match cannot spill into the mark and generation bits of the same
      // field.
      i->flags_length = f->length > HLINST_LENGTH_MASK ? HLINST_LENGTH_MASK : f->length;
      i->ordinal = f->ordinal;
      // The text tells Take to leave this instance out: a zone serves the evaluation but is not
      // returned as a hit.
      if (zone) i->text = e->text;
      if (e->last != nullptr)
        e->last->next = i;
      else
        e->first = i;
      e->last = i;
    }
  });
  if (heap != nullptr) HEAP_destroy(gsv, heap);
  FwHandleClose(gsv, handle);
  return r;
}

// Every instance leaves its chain; the marked ones are copied, in chain order, into records on
// the session heap (their text borrowing the entry's: the caller clears it).
int Take(Gsv* gsv, HlTab* t, std::vector<HlInst*>& out) {
  int r = 0;
  // After an allocation failure the walk still goes on, so that the chains end up empty and their
  // instances return to the pool.
  ForEachEntry(t, [&](HlTabEntry* e) {
    for (HlInst* i = e->first; i != nullptr;) {
      HlInst* next = i->next;
      if (r == 0 && (i->flags_length & HLINST_MARKED) && i->text == nullptr) {
        auto* c = static_cast<HlInst*>(HEAP_alloc(gsv, nullptr, sizeof(HlInst), HEAP_NO_COLOR));
        if (c == nullptr) {
          r = HlNoMemory(gsv);
        } else {
          *c = *i;
          c->next = nullptr;
          c->flags_length &= static_cast<uint16_t>(~HLINST_MARKED);
          c->text = e->text;
          out.push_back(c);
        }
      }
      MPOOL_free(gsv, t->instance_pool, i, 0);
      if (t->live > 0) --t->live;
      i = next;
    }
    // With both ends cleared the table can be filled by another Collect.
    e->first = e->last = nullptr;
  });
  return r;
}

// Replaces the entry number in each record's value with the text it stands for. It stops at the
// first failure and leaves the records, with the texts made so far, for the caller to free.
int ReadTexts(Gsv* gsv, PartDbs* part, std::vector<HlInst*>& records, const std::vector<int>& kinds,
              HlDidTextFn text_fn, uintptr_t text_arg) {
  FwHandle* handle = nullptr;
  if (OpenIndex(gsv, part, &handle) != 0) return -2;
  int r = 0;
  for (size_t k = 0; k < records.size() && r == 0; ++k) {
    HlInst* i = records[k];
    char buffer[257];
    // The text may lie in buffer, which the next round reuses, so it is copied below before the
    // loop moves on.
    const char* text =
        FwDidEntryRead(gsv, handle, kinds[k], static_cast<int32_t>(i->value), buffer, 256);
    if (text == nullptr) {
      r = -2;
      break;
    }
    // The entry number has served its purpose; from here value holds the occurrence's ordinal.
    i->value = i->ordinal;
    if (text_fn != nullptr) {
      if (text_fn(gsv, text_arg, text, &i->text) != 0 || i->text == nullptr) r = -2;
    } else {
      i->text = HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
      if (i->text == nullptr) r = HlNoMemory(gsv);
    }
  }
  FwHandleClose(gsv, handle);
  return r;
}

// For records still held in a vector, whose next links may not be set. Pass texts as false when
// the texts are not the records' own.
void FreeRecords(Gsv* gsv, std::vector<HlInst*>& records, bool texts, HlDidFreeFn free_fn) {
  for (HlInst* i : records) {
    if (texts && i->text != nullptr) {
      if (free_fn != nullptr)
        free_fn(gsv, i->text);
      else
        HEAP_free(gsv, nullptr, i->text);
    }
    HEAP_free(gsv, nullptr, i);
  }
  records.clear();
}

}  // namespace

extern "C" {

// Frees a list from HlDidTake or HlDidHighlight. free_fn must match the text_fn that made the
// texts; without one they are taken to be on the session heap. It is ignored when free_texts is 0.
ZYN_API void HlDidListFree(Gsv* gsv, HlInst* list, int free_texts, HlDidFreeFn free_fn) {
  while (list != nullptr) {
    HlInst* next = list->next;
    if (free_texts && list->text != nullptr) {
      if (free_fn != nullptr)
        free_fn(gsv, list->text);
      else
        HEAP_free(gsv, nullptr, list->text);
    }
    HEAP_free(gsv, nullptr, list);
    list = next;
  }
}

// The partition's word index must already be open, as nothing here opens it. Occurrences are
// appended to the chains, so empty them with HlDidTake before collecting another document.
ZYN_API int HlDidCollect(Gsv* gsv, HlEng* engine, PartDbs* part, uint16_t document, int mode,
                         uint8_t* word_count_mode) {
  uint8_t wct = 0;
  int r = engine != nullptr && engine->table != nullptr && part != nullptr
              ? Collect(gsv, engine, part, document, mode, &wct)
              : -2;
  if (word_count_mode != nullptr) *word_count_mode = wct;
  return r;
}

// Returns the instances marked since HlDidCollect, in table order rather than by position. Their
// text is null, because what Take lends them belongs to the table's entries. The caller owns the
// list.
ZYN_API int HlDidTake(Gsv* gsv, HlEng* engine, HlInst** out) {
  if (out != nullptr) *out = nullptr;
  if (engine == nullptr || engine->table == nullptr || out == nullptr) return -2;
  std::vector<HlInst*> records;
  int r = Take(gsv, engine->table, records);
  for (HlInst* i : records) i->text = nullptr;
  if (r != 0) {
    FreeRecords(gsv, records, false, nullptr);
    return -2;
  }
  // Written as k + 1 < size() because size() - 1 would wrap on an empty vector.
  for (size_t k = 0; k + 1 < records.size(); ++k) records[k]->next = records[k + 1];
  *out = records.empty() ? nullptr : records.front();
  return 0;
}

// Mode 1 adds each hit's text, mode 2 returns one record with text for each distinct entry number,
// and other modes give positions without text. An entry that cannot be resolved, or a query
// without terms, gives 0 and an empty list. The caller frees the result with HlDidListFree.
ZYN_API int HlDidHighlight(Gsv* gsv, DlstObj* list, uint32_t key, const char* field, TopicId tree,
                           int mode, HlInst** out, uint8_t* word_count_mode, HlDidTextFn text_fn,
                           uintptr_t text_arg, HlDidFreeFn free_fn) {
  if (out != nullptr) *out = nullptr;
  if (word_count_mode != nullptr) *word_count_mode = 0;
  if (out == nullptr || list == nullptr) return -2;
  PartDbs* part = nullptr;
  uint16_t doc = 0;
  if (HlResolve(gsv, list, key, &part, &doc) != 0) return 0;
  if (PartDbsOpen(gsv, part, 8) < 0 || part->view.words == nullptr) return -2;
  HlEng* eng = nullptr;
  if (HlEngNew(gsv, &eng, field, tree, 0) != 0) return -2;
  if (eng->table == nullptr) {
    HlEngFree(gsv, eng);
    return 0;
  }
  uint8_t wct = 0;
  std::vector<HlInst*> records;
  int r = Collect(gsv, eng, part, doc, mode, &wct);
  if (r == 0) {
    // The marks set here are what Take selects by, so the count returned is not needed.
    HlEngEvaluate(gsv, eng, wct);
    r = Take(gsv, eng->table, records);
  }
  // The records' borrowed texts tell the kind of the entry each came from.
  std::vector<int> kinds;
  // This runs even when Take failed: the texts still belong to the table, and FreeRecords below
  // would otherwise free them.
  for (HlInst* i : records) {
    kinds.push_back(i->text[0] == '<'   ? FW_KIND_ZONE
                    : i->text[0] == '=' ? FW_KIND_ATTR
                                        : FW_KIND_WORD);
    i->text = nullptr;
  }
  if (r == 0 && !records.empty()) {
    if (mode == 2) {
      // Indexes are sorted instead of records so that records and kinds can be reordered alike.
      std::vector<size_t> order(records.size());
      for (size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return records[a]->value < records[b]->value; });
      std::vector<HlInst*> sorted;
      std::vector<int> sorted_kinds;
      for (size_t k : order) {
        // Equal entry numbers are now neighbours and the first collected is kept. Values 7, 3, 7
        // give the order 1, 0, 2: records 1 and 0 stay and record 2 is freed.
        if (!sorted.empty() && records[k]->value == sorted.back()->value) {
          HEAP_free(gsv, nullptr, records[k]);
          continue;
        }
        sorted.push_back(records[k]);
        sorted_kinds.push_back(kinds[k]);
      }
      records.swap(sorted);
      kinds.swap(sorted_kinds);
    } else {
      std::stable_sort(records.begin(), records.end(),
                       [](const HlInst* a, const HlInst* b) { return a->position < b->position; });
    }
    if (mode == 1 || mode == 2) r = ReadTexts(gsv, part, records, kinds, text_fn, text_arg);
  }
  // The records no longer point into the table, so the engine can go before they are linked.
  HlEngFree(gsv, eng);
  if (r != 0) {
    FreeRecords(gsv, records, true, free_fn);
    return -2;
  }
  for (size_t k = 0; k + 1 < records.size(); ++k) records[k]->next = records[k + 1];
  *out = records.empty() ? nullptr : records.front();
  if (word_count_mode != nullptr) *word_count_mode = wct;
  return 0;
}

}  // extern "C"
