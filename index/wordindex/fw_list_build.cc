// The list frame's driver operations: a new list from the builder's instance chain, the merge of
// one term's lists from several partitions, and the purge of deleted documents. Each dispatches
// to the list's codec; lists too large to keep are written empty and warned about, never failed.
#include <algorithm>
#include <cstring>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "index/wordindex/fw_internal.h"

namespace {

// The node of a reference; null for a reference outside the builder's pages.
FwInstNode* Node(const FwBuilder* b, uint32_t ref) {
  // The high 16 bits are the page and the low 16 the slot: 0x00020005 is slot 5 of page 2. Page 0
  // is refused, which leaves the reference 0 free to end a chain.
  const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
  if (page == 0 || page > b->page_count || slot >= FW_PAGE_SLOTS || b->pages[page] == nullptr)
    return nullptr;
  return &b->pages[page][slot];
}

// Counts changes of document, not distinct numbers, so instances of one document must come next to
// each other. The caller starts last at -1, which no 16-bit number equals.
void CountDocument(uint16_t doc, int32_t* last, uint32_t* documents) {
  if (doc == *last) return;
  ++*documents;
  *last = doc;
}

}  // namespace

extern "C" {

// Copies the side values of one sort into the list's buffer in chain order. FwListBuild calls it
// after reversing the chain, so the values run from oldest to newest like the instances; called
// earlier, they would land in the wrong order.
ZYN_API int FwListBuildAux(Gsv* gsv, FwHandle* handle, FwList* list, FwBuilder* builder,
                           uint32_t chain, int which) {
  const int width = which == 0 ? handle->location_width : handle->qualify_width;
  uint8_t* out = which == 0 ? list->location : list->qualify;
  const uint32_t size = which == 0 ? list->location_size : list->qualify_size;
  uint8_t** pages = which == 0 ? builder->location : builder->qualify;
  if (width == 0 || out == nullptr || pages == nullptr) return 0;
  uint64_t at = 0;
  for (uint32_t ref = chain; ref != 0;) {
    const FwInstNode* n = Node(builder, ref);
    if (n == nullptr) {
      UTL_internal_error(gsv, 1, "FwListBuildAux: no instance %x", ref);
      return -2;
    }
    const uint8_t* side = pages[ref >> 16];
    const uint32_t slot = ref & 0xFFFF;
    for (int k = 0; k < 2; ++k) {
      // Only a node's second place can be vacant, and it then takes no room in the output.
      if (k == 1 && n->second == FW_NO_SECOND) break;
      // A full buffer ends the copy without an error; the buffer's size is the bound, not the
      // chain's length.
      if (at + static_cast<uint32_t>(width) > size) return 0;
      // Each slot holds two values side by side. With a width of 2, slot 3 has its values at bytes
      // 12 and 14 of the page.
      const uint8_t* v = side != nullptr ? side + (uint64_t{slot} * 2 + k) * width : nullptr;
      if (v != nullptr)
        memcpy(out + at, v, static_cast<size_t>(width));
      else
        memset(out + at, 0, static_cast<size_t>(width));
      // The position moves on even when the page has no side values and zeros were written;
      // otherwise later values would belong to the wrong instances.
      at += static_cast<uint32_t>(width);
    }
    ref = n->next;
  }
  return 0;
}

// Consumes the term's chain: the links are reversed in place, and term->newest changes its meaning
// on success. It therefore cannot be run twice on the same term.
ZYN_API int FwListBuild(Gsv* gsv, FwHandle* handle, FwList* list, FwBuilder* builder,
                        FwBuildTerm* term) {
  const FwCodec* codec = FwCodecSelect(gsv, handle, list);
  if (codec == nullptr) return -2;
  if (codec->build == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_UNAVAILABLE, fw::DbName(gsv, handle),
                "a codec that builds lists");
    return -2;
  }
  // The chain arrives newest first; a newest node without a second instance counts one less.
  uint32_t ref = term->newest;
  FwInstNode* head = ref != 0 ? Node(builder, ref) : nullptr;
  if (ref != 0 && head == nullptr) {
    UTL_internal_error(gsv, 1, "FwListBuild: no instance %x", ref);
    return -2;
  }
  int64_t instances = 0;
  if (head != nullptr && head->second == FW_NO_SECOND) {
    // Copying the first document into the vacant second place keeps the count of documents right.
    // The -1 makes up for the 2 instances added per node: three nodes with a half-filled newest
    // one give -1 + 6 = 5.
    head->second_doc = head->first_doc;
    instances = -1;
  }
  // Reverse the chain in place, counting documents (newest first: a node's second instance is
  // the newer one) and instances.
  const bool zones = list->kind == FW_KIND_ZONE;
  uint32_t reversed = 0, documents = 0;
  int32_t last = -1;
  while (ref != 0) {
    FwInstNode* n = Node(builder, ref);
    if (n == nullptr) {
      UTL_internal_error(gsv, 1, "FwListBuild: no instance %x", ref);
      return -2;
    }
    if (zones) {
      instances += 1;
      CountDocument(n->first_doc, &last, &documents);
    } else {
      instances += 2;
      CountDocument(n->second_doc, &last, &documents);
      CountDocument(n->first_doc, &last, &documents);
    }
    // The next reference must be saved before the link is turned round, or the rest of the chain
    // would be lost.
    const uint32_t next = n->next;
    n->next = reversed;
    reversed = ref;
    ref = next;
  }
  // The old head is now the tail, so the term has to point at the new head in case the build below
  // fails.
  term->newest = reversed;
  const uint32_t count = static_cast<uint32_t>(std::max<int64_t>(instances, 0));
  const int rc = codec->build(gsv, handle, list, builder, reversed, documents, count);
  if (rc < 0) return rc;
  // A result of 2 means the list was too large to keep. It is marked not loaded, a warning gives
  // the counts, the side values are skipped and the build still succeeds.
  if (rc == 2) {
    list->flags |= FW_LIST_NOT_LOADED;
    char name[48];
    FwListKindText(gsv, list, name, sizeof name);
    MSG_message(gsv, MCLASS_WARNING, FW_E_BUILD_LARGE, name,
                term->text != nullptr ? term->text : "", static_cast<int>(count),
                static_cast<int>(documents));
  } else {
    if (FwListBuildAux(gsv, handle, list, builder, reversed, 0) != 0 ||
        FwListBuildAux(gsv, handle, list, builder, reversed, 1) != 0)
      return -2;
  }
  // The field has 16 bits, so the count is capped and not allowed to wrap to a small number.
  term->documents = static_cast<uint16_t>(std::min<uint32_t>(documents, 65535));
  // From here on newest holds the number of instances and no longer a reference; following it as
  // one would lead to an arbitrary node.
  term->newest = count;
  return 0;
}

// First collects the sizes of the source lists, then lets the codec join them. A list that had to
// be emptied or was too large is warned about and still returns 0.
ZYN_API int FwListMerge(Gsv* gsv, FwHandle* handle, FwList* list, FwHandle* const* sources,
                        FwList* source_lists, int count, const char* text, const uint8_t* deleted) {
  const FwCodec* codec = FwCodecSelect(gsv, handle, list);
  if (codec == nullptr) return -2;
  if (codec->merge == nullptr || codec->empty == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_UNAVAILABLE, fw::DbName(gsv, handle),
                "a codec that merges lists");
    return -2;
  }
  // Bits 8 to 15 of the codec's header word give the size of a list without content: 0x0300 would
  // mean 3 bytes.
  const uint32_t empty_size = (codec->header >> 8) & 0xFF;
  // The kind's name is a message text: looked up only for a warning, not for every list.
  char name[48];
  auto kind_name = [&] { return FwListKindText(gsv, list, name, sizeof name); };
  // The sizes are filled in for the whole set before merging, since the codec is handed these
  // records. The widths come from the target handle, the field numbers from each source's own
  // schema.
  for (int i = 0; i < count; ++i) {
    FwHandle* src = sources[i];
    FwList* sl = &source_lists[i];
    const FwSchema* s = src->schema;
    const int field = FwSchemaDataField(gsv, s, sl->kind);
    // A source without a data field for this kind fails the merge, unlike in FwListEntrySizes,
    // where it counts as size 0.
    const int32_t size = field >= 0 ? KDBF_entry_size(gsv, src->database, field, sl->entry) : -2;
    if (size < 0) return -2;
    sl->size = static_cast<uint32_t>(size);
    for (int which = 0; which < 2; ++which) {
      const int width = which == 0 ? handle->location_width : handle->qualify_width;
      if (width == 0 || !FwSchemaHasAux(gsv, s, sl->kind, which)) continue;
      const int side = which == 0 ? s->location_field : s->qualify_field;
      const int32_t n = KDBF_entry_size(gsv, src->database, side, sl->entry);
      if (n < 0) return -2;
      (which == 0 ? sl->location_size : sl->qualify_size) = static_cast<uint32_t>(n);
    }
  }
  for (int i = 0; i < count; ++i) {
    // One source with no content empties the whole result: a list joined from the others would
    // silently lack that partition's documents.
    if (source_lists[i].size <= empty_size) {
      codec->empty(gsv, handle, list);
      MSG_message(gsv, MCLASS_WARNING, FW_E_MERGE_EMPTY, kind_name(), text != nullptr ? text : "",
                  0);
      return 0;
    }
  }
  const int rc = codec->merge(gsv, handle, list, sources, source_lists, count, deleted);
  if (rc < 0) return -2;
  // A positive result is only passed on as a number in the warning; the caller sees success.
  if (rc > 0)
    MSG_message(gsv, MCLASS_WARNING, FW_E_MERGE_LARGE, kind_name(), text != nullptr ? text : "",
                rc);
  return 0;
}

// Returns what the codec's purge reports, with any negative result turned into -2. Unlike the
// build and the merge, a nonnegative result here is a value to use and not just success.
ZYN_API int FwListPurge(Gsv* gsv, FwHandle* handle, FwList* list, const uint8_t* deleted,
                        const uint16_t* renumber) {
  const FwCodec* codec = FwCodecSelect(gsv, handle, list);
  if (codec == nullptr) return -2;
  if (codec->purge == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_UNAVAILABLE, fw::DbName(gsv, handle),
                "a codec that purges lists");
    return -2;
  }
  const int kept = codec->purge(gsv, handle, list, deleted, renumber);
  return kept < 0 ? -2 : kept;
}

}  // extern "C"
