// Term and document access: a query term's merged list, the scores of every document of a term,
// the instances of a term (or of every word) in one document, and the qualifier test that the
// codecs apply to instances.
//
// The two quiet outcomes, FW_E_WITHHELD (more matching entries than allowed) and FW_E_TOO_LARGE (a
// list too large to read, or not loaded), are reported only when the caller asks; every other
// failure is reported once here with the database and the first matched entry.
#include <algorithm>
#include <cstring>

#include <zyn/callback.h>
#include <zyn/format.h>
#include <zyn/fw.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/sort.h>
#include <zyn/tpop.h>
#include <zyn/wordlists.h>
#include "index/wordindex/fw_internal.h"

namespace {

// A list record the span word list resolved: it names its entry.
constexpr uint8_t kResolved = FW_LIST_ARRAY;

// Falls back to none for a null or empty result, so each caller picks the entry its message shows:
// FwListOpenTerm passes 0, FwListOpenTermDocs passes -1.
int32_t FirstEntry(const FwLookupResult* r, int32_t none) {
  return r != nullptr && r->count > 0 ? r->entries[0] : none;
}

// A typo operator drops the cursor's qualifier: 0 makes QualifierActive false, so its lists are
// opened without a qualifier test. The other operators pass the qualifier on as it stands.
uint32_t Qualifier(const FwLookupCursor* c) {
  return (c->op & TPOP_OP_MASK) == TPOP_TYPO ? 0 : c->qualifier;
}

bool Quiet(int code) {
  return code == FW_E_WITHHELD || code == FW_E_TOO_LARGE;
}

int LinkCompare(Gsv* gsv, void* a, void* b) {
  return FwInstCompare(gsv, static_cast<const FwInst*>(a), static_cast<const FwInst*>(b));
}

// SortQsortPtr hands over the array's elements themselves, not their addresses, so the arguments
// are cast straight to instances, just as SortLink's are in LinkCompare.
int PtrCompare(Gsv* gsv, void* a, void* b) {
  return FwInstCompare(gsv, static_cast<const FwInst*>(a), static_cast<const FwInst*>(b));
}

// Reads next before the record is freed, and leaves the instances' text alone because several
// records can share one copy. FwDocWordsRead therefore frees the texts first.
void FreeChain(Gsv* gsv, HEAP* heap, FwInst* chain) {
  while (chain != nullptr) {
    FwInst* next = chain->next;
    HEAP_free(gsv, heap, chain);
    chain = next;
  }
}

}  // namespace

extern "C" {

// The mode is either one of the named constants or the address of a caller's function, which is
// why the default branch casts it to a callback. Any nonzero callback result is turned into
// FW_QUALIFY_ACCEPT. The equal and mask tests compare the instance's own value (qualify) with the
// one the query asks for (qualifier): under the mask test, 6 against 2 is accepted and 4 against 2
// is not.
ZYN_API int FwQualifierTest(Gsv* gsv, FwHandle* handle, FwQualifyRec* record) {
  switch (handle->qualifier_mode) {
    case FW_QUALIFY_NONE:
      return FW_QUALIFY_ACCEPT;
    case FW_QUALIFY_EQUAL:
      return record->qualify == record->qualifier ? FW_QUALIFY_ACCEPT : 0;
    case FW_QUALIFY_MASK:
      return (record->qualify & record->qualifier) != 0 ? FW_QUALIFY_ACCEPT : 0;
    case FW_QUALIFY_NOTES:
      return FwNotesTest(gsv, handle, record);
    default: {
      auto fn = reinterpret_cast<MakeCallBackFn>(handle->qualifier_mode);
      const int r = MakeCallBackX(gsv, CALLBACK_KIND_A1A2, fn, handle->qualifier_value,
                                  reinterpret_cast<uintptr_t>(record), 0, 0, 0, 0);
      return r != 0 ? FW_QUALIFY_ACCEPT : 0;
    }
  }
}

// Tries the span word list, then the lookup, and ends both ways in the codec's load. A term that
// matches nothing is a success: the list comes back flagged empty and standing at FW_DOC_END. On
// failure the list is cleared before the code is returned, so the caller gets no half-loaded list.
ZYN_API int FwListOpenTerm(Gsv* gsv, FwHandle* handle, FwList* list, const FwLookupCursor* cursor,
                           int report) {
  FwLookupResult* result = nullptr;
  int rc = 0;
  // 1. The span word list resolves the term first; a list it filled is not looked up again.
  bool filled = false;
  if (handle->span != nullptr) {
    // Entry 0 is a valid entry, so a blank list is set to -1 first; otherwise the entry >= 0 test
    // below could take an untouched list for a resolved one.
    if (list->flags == 0 && list->next == nullptr) list->entry = -1;
    if (FwSpanResolve(gsv, handle, handle->span, handle->span_index, cursor, list) == 0) {
      // These outcomes are final only when a single record came back. With a chain, one empty or
      // withheld record says nothing about the others, so the codec has to go through them.
      if (list->next == nullptr && (list->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED))) return 0;
      if (list->next == nullptr && (list->flags & FW_LIST_WITHHELD)) return FW_E_WITHHELD;
      filled = (list->flags & kResolved) != 0 && list->entry >= 0;
    }
  }
  if (!filled) {
    rc = FwLookup(gsv, &result, nullptr, handle, cursor);
    if (rc == 0 && result == nullptr) {
      list->flags |= FW_LIST_EMPTY;
      list->doc = FW_DOC_END;
      return 0;
    }
    if (rc == 0) rc = FwListOpen(gsv, handle, list, result, Qualifier(cursor), report);
  }
  if (rc == 0) {
    // The codec is chosen after the list is opened or resolved, because the choice depends on the
    // list. One without a load function gives -2, which is reported below like any other failure.
    const FwCodec* codec = FwCodecSelect(gsv, handle, list);
    rc = codec == nullptr || codec->load == nullptr ? -2 : codec->load(gsv, handle, list);
  }
  if (rc == 0) {
    if (handle->span != nullptr && !(list->flags & FW_LIST_NO_CACHE))
      FwSpanStore(gsv, handle, handle->span, cursor, list);
    FwLookupFree(gsv, result);
    return 0;
  }
  if (report || !Quiet(rc))
    MSG_message(gsv, MCLASS_ERROR, FW_E_TERM_OPEN, fw::DbName(gsv, handle),
                result != nullptr ? FirstEntry(result, 0) : (list->entry >= 0 ? list->entry : 0));
  FwListClear(gsv, handle, list);
  FwLookupFree(gsv, result);
  return rc;
}

// Scores a term's documents into gather without keeping its list: the list is a local, filled by
// the span or the lookup, and cleared at the end. A withheld term is not an error here. It scores
// every document of the partition and still returns FW_E_WITHHELD, so the caller can tell the
// broad answer from an exact one.
ZYN_API int FwListOpenTermDocs(Gsv* gsv, FwHandle* handle, const FwLookupCursor* cursor,
                               EvWordGather* gather, int report) {
  (void)report;
  FwList list{};
  list.entry = -1;
  list.doc = FW_DOC_END;
  int pending = 0;
  FwLookupResult* result = nullptr;
  int rc = 0;
  bool filled = false;
  if (handle->span != nullptr &&
      FwSpanResolve(gsv, handle, handle->span, handle->span_index, cursor, &list) == 0) {
    if (list.next == nullptr && (list.flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED))) return 0;
    // The withheld code is parked in pending while rc stays 0, so that the gathering below still
    // runs; it becomes the return value at the end.
    if (list.next == nullptr && (list.flags & FW_LIST_WITHHELD)) pending = FW_E_WITHHELD;
    filled = (list.flags & (kResolved | FW_LIST_WITHHELD)) != 0;
  }
  if (filled) {
    // The span resolved the term: its records are the term's lists.
  } else if ((rc = FwLookup(gsv, &result, nullptr, handle, cursor)) == FW_E_WITHHELD) {
    list.flags |= FW_LIST_WITHHELD;
    pending = FW_E_WITHHELD;
    rc = 0;
  } else if (rc == 0 && result == nullptr) {
    return 0;
  } else if (rc == 0) {
    rc = FwListOpen(gsv, handle, &list, result, Qualifier(cursor), 0);
    if (rc == FW_E_WITHHELD) {  // more entries than a term may match: treated as withheld too
      list.flags |= FW_LIST_WITHHELD;
      pending = FW_E_WITHHELD;
      rc = 0;
    }
  }
  if (rc == 0) {
    if (list.next == nullptr && (list.flags & FW_LIST_WITHHELD)) {
      // GatherWithheld adds the document count to hits, so the count is cleared first and the
      // result is the partition's size, capped at 65535.
      gather->hits = 0;
      fw::GatherWithheld(handle, gather);
    } else {
      const FwCodec* codec = FwCodecSelect(gsv, handle, &list);
      rc = codec == nullptr || codec->gather == nullptr ? -2
                                                        : codec->gather(gsv, handle, &list, gather);
    }
  }
  // Each record of the chain is offered to the span word list separately, since FW_LIST_NO_CACHE
  // can be set on some records and not on others. This has to come before FwListClear takes the
  // chain apart.
  if (rc == 0 && handle->span != nullptr)
    for (FwList* c = &list; c != nullptr; c = c->next)
      if (!(c->flags & FW_LIST_NO_CACHE)) FwSpanStore(gsv, handle, handle->span, cursor, c);
  if (pending != 0) rc = pending;
  if (rc != 0 && rc != FW_E_WITHHELD)
    MSG_message(gsv, MCLASS_ERROR, FW_E_TERM_DOCS, fw::DbName(gsv, handle), FirstEntry(result, -1));
  FwLookupFree(gsv, result);
  FwListClear(gsv, handle, &list);
  return rc;
}

// Collects the instances of one document from every record of the list into a chain allocated on
// heap. A codec with its own docread does the whole job; otherwise each record is opened, moved to
// the document by seek, stepped by next and released. The list is cleared on the shared path, so
// it can't be read again afterwards, and a failure frees the instances gathered so far and leaves
// *out null.
ZYN_API int FwListDocRead(Gsv* gsv, FwHandle* handle, FwList* list, uint16_t doc, HEAP* heap,
                          FwInst** out) {
  *out = nullptr;
  const FwCodec* codec = FwCodecSelect(gsv, handle, list);
  if (codec == nullptr) {
    FwListClear(gsv, handle, list);
    return -2;
  }
  if (codec->docread != nullptr) return codec->docread(gsv, handle, list, doc, heap, out);
  // A list already marked withheld or not loaded yields no instances and no error. The same flags
  // turning up when a record is opened below give FW_E_TOO_LARGE instead.
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_NOT_LOADED)) {
    FwListClear(gsv, handle, list);
    return 0;
  }
  FwInst* chain = nullptr;
  FwInst** tail = &chain;
  int rc = 0, chunks = 0;
  for (FwList* c = list; c != nullptr && rc == 0; c = c->next) {
    ++chunks;
    rc = codec->open(gsv, handle, c, handle->qualify_width != 0, handle->location_width != 0);
    if (rc != 0) break;
    if (c->flags & (FW_LIST_WITHHELD | FW_LIST_NOT_LOADED)) {
      list->flags |= c->flags & (FW_LIST_WITHHELD | FW_LIST_NOT_LOADED);
      rc = FW_E_TOO_LARGE;
      break;
    }
    if (!(c->flags & FW_LIST_EMPTY) && codec->seek(gsv, handle, c, doc) == 0) {
      const uint16_t length = fw::TextLength(gsv, handle, c->kind, c->entry);
      uint16_t ordinal = 0;
      // The document is tested twice. The first test stops when seek landed on a later document;
      // the second drops the instance when next has moved past the wanted one.
      while (c->doc == doc && codec->next(gsv, handle, c) == 0 && c->doc == doc) {
        auto* inst = static_cast<FwInst*>(HEAP_alloc(gsv, heap, sizeof(FwInst), HEAP_NO_COLOR));
        if (inst == nullptr) {
          MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
          rc = -2;
          break;
        }
        inst->value = c->value;
        inst->length = length;
        // The location and the entry number share the extra field, and the location wins when the
        // index stores one. The ordinal, the instance's place among those read from this record,
        // is kept whenever want_entry is set.
        if (handle->location_width != 0)
          inst->extra =
              fw::SideValue(c->location, c->location_size, handle->location_width, c->ordinal);
        else if (handle->want_entry)
          inst->extra = static_cast<uint32_t>(c->entry);
        if (handle->want_entry) inst->ordinal = ordinal;
        ++ordinal;
        *tail = inst;
        tail = &inst->next;
      }
    }
    FwListRelease(gsv, handle, c);
  }
  // The records' instances were appended one record after another, so the chain is out of order
  // only when there was more than one record; a single record skips the sort.
  if (rc == 0 && chunks > 1 && chain != nullptr)
    SortLink(gsv, reinterpret_cast<void**>(&chain), LinkCompare, 0);
  FwListClear(gsv, handle, list);
  if (rc != 0) {
    FreeChain(gsv, heap, chain);
    return rc;
  }
  *out = chain;
  return 0;
}

// Opens a list over entries that were already looked up and reads one document from it, so a
// caller can look a term up once and read several documents. A missing or empty result is a
// success with a null chain. The final FwListClear also runs after FwListDocRead has cleared the
// same list.
ZYN_API int FwDocWordRead(Gsv* gsv, FwHandle* handle, const FwLookupResult* result,
                          uint32_t qualifier, uint16_t doc, HEAP* heap, FwInst** out, int report) {
  *out = nullptr;
  if (result == nullptr || result->count < 1) return 0;
  FwList list{};
  int rc = FwListOpen(gsv, handle, &list, result, qualifier, report);
  if (rc == 0) rc = FwListDocRead(gsv, handle, &list, doc, heap, out);
  if (rc < 0) {
    if (report || !Quiet(rc))
      MSG_message(gsv, MCLASS_ERROR, FW_E_TERM_DOC, fw::DbName(gsv, handle), result->entries[0]);
  }
  FwListClear(gsv, handle, &list);
  return rc;
}

// Rebuilds a document's words by reading the document from the list of every word entry in turn,
// so the cost grows with the vocabulary, not with the document's length. The instances come out
// grouped by word and are then sorted into one chain. All instances of a word share a single copy
// of its text, which matters when the chain is freed.
ZYN_API int FwDocWordsRead(Gsv* gsv, FwHandle* handle, uint16_t doc, HEAP* heap, FwInst** out) {
  *out = nullptr;
  FwBrowse browse{};
  if (FwDidBrowseStart(gsv, &browse, handle, FW_KIND_WORD) != 0) return -2;
  FwInst* all = nullptr;
  FwInst** tail = &all;
  uint32_t total = 0;
  int rc = 0;
  for (int32_t e = browse.first; e < browse.first + browse.count && rc == 0; ++e) {
    // The list is set up by hand, without a lookup, because the entry number is already known. The
    // document and ordinal are given their values for a list not yet positioned.
    FwList list{};
    list.entry = e;
    list.kind = FW_KIND_WORD;
    list.doc = FW_DOC_END;
    list.ordinal = -1;
    FwInst* chain = nullptr;
    rc = FwListDocRead(gsv, handle, &list, doc, heap, &chain);
    if (rc == FW_E_TOO_LARGE) rc = 0;  // a list too large to read holds nothing to show
    if (rc != 0 || chain == nullptr) continue;
    char buffer[257];
    const char* text = FwDidEntryRead(gsv, handle, FW_KIND_WORD, e, buffer, sizeof buffer);
    // The text is read and copied only once the entry is known to occur in the document, so words
    // that don't occur cost no allocation.
    char* copy = HEAP_strcpy(gsv, heap, text != nullptr ? text : "", HEAP_NO_COLOR);
    if (copy == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
      FreeChain(gsv, heap, chain);
      rc = -2;
      break;
    }
    *tail = chain;
    for (FwInst* i = chain; i != nullptr; i = i->next) {
      i->text = copy;
      ++total;
      tail = &i->next;
    }
  }
  if (rc == 0 && total > 0) {
    // The chain is sorted through an array of pointers and then relinked. The size is computed in
    // 64 bits, so fw::Alloc sees the true value and can refuse one that is too large.
    auto** array =
        static_cast<FwInst**>(fw::Alloc(gsv, nullptr, sizeof(FwInst*) * (uint64_t{total} + 1)));
    if (array == nullptr) {
      rc = -2;
    } else {
      uint32_t n = 0;
      for (FwInst* i = all; i != nullptr; i = i->next) array[n++] = i;
      SortQsortPtr(gsv, reinterpret_cast<void**>(array), n, PtrCompare);
      for (uint32_t i = 0; i < n; ++i) array[i]->next = i + 1 < n ? array[i + 1] : nullptr;
      all = array[0];
      fw::Free(gsv, nullptr, array);
    }
  }
  if (rc != 0) {
    // The texts are shared per word: free each once, then the records.
    for (FwInst* i = all; i != nullptr; i = i->next)
      if (i->text != nullptr && (i->next == nullptr || i->next->text != i->text))
        HEAP_free(gsv, heap, i->text);
    FreeChain(gsv, heap, all);
    return -2;
  }
  *out = all;
  return 0;
}

// Builds the tag shown before an instance and returns 1, or returns 0 with an empty buffer when
// both side values are 0 or absent. The buffer must hold 32 bytes. Side values have at most four
// bytes, so the longest form fits: two ten-digit numbers plus the seven fixed characters make 27,
// and the NUL makes 28.
ZYN_API int FwListTagText(Gsv* gsv, FwHandle* handle, const FwList* list, int32_t ordinal,
                          char* buffer) {
  buffer[0] = '\0';
  const uint32_t q =
      fw::SideValue(list->qualify, list->qualify_size, handle->qualify_width, ordinal);
  const uint32_t l =
      fw::SideValue(list->location, list->location_size, handle->location_width, ordinal);
  if (q != 0 && l != 0)
    STR_sprintf(gsv, buffer, 32, "[TL:%ld,%ld] ", static_cast<long>(q), static_cast<long>(l));
  else if (q != 0)
    STR_sprintf(gsv, buffer, 32, "[T:%ld] ", static_cast<long>(q));
  else if (l != 0)
    STR_sprintf(gsv, buffer, 32, "[L:%ld] ", static_cast<long>(l));
  else
    return 0;
  return 1;
}

}  // extern "C"
