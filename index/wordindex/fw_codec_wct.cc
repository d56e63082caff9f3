// The word-count codec: for one word of a partition, the documents it occurs in and, per
// document, the running word numbers of its occurrences (the n-th word of the document).
//
// Stored list (encoding byte 9), varints throughout (fw_codec_internal.h):
//   varint   the first document number (relative to the partition's first document)
//   varints  its word numbers, each the difference to the previous one of the document (the
//            first to 0); word numbers ascend strictly and are at least 1, so no difference is 0
//   00       the end of the document
//   per further document: varint of its number minus the previous one (1 to 65534), its word
//            number differences, 00
// The list ends after the last document's 00. A difference (or first number) of 65535, FF FF 03,
// also ends it: FF FF 03 alone is a list without documents (what a purge or merge that keeps
// nothing writes); a stored list of 0 bytes is the empty list written in place of one too large.
//
// In memory the end marker FF FF 03 stands behind the stored bytes (buffers keep 4 bytes for
// it); readers stop at the stored size as well, so a list's size is always its stored size.
//
// A list read from a database is checked whole when it is opened (no varint runs past the data,
// documents ascend below the partition's count, every document has its end, word numbers stay
// within 32 bits, side entries hold a value per instance): a damaged list is reported and reads
// as not loaded, so the decoders below only meet well-formed lists.
#include <algorithm>
#include <cstring>

#include <zyn/format.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "index/wordindex/fw_codec_internal.h"

namespace {

using fw::Bit;
using fw::ByteWriter;
using fw::GetVarint;
using fw::kVarintEnd;
using fw::kVarintMax;

constexpr uint32_t kNoValue = 0xFFFFFFFFu;
constexpr uint8_t kMarker[4] = {0xFF, 0xFF, 0x03, 0x00};

// ---- Checking a stored list. ----

const char* Check(const uint8_t* d, uint32_t size, uint32_t doc_count, uint32_t* instances) {
  *instances = 0;
  uint32_t o = 0, doc = 0;
  bool first = true;
  for (;;) {
    if (o == size) return first ? "no document" : nullptr;
    uint32_t v = 0;
    if (!GetVarint(d, size, &o, &v)) return "a document number cut short";
    if (v == kVarintEnd) return nullptr;
    if (!first && v == 0) return "documents out of order";
    doc = first ? v : doc + v;
    first = false;
    if (doc >= doc_count || doc >= FW_DOC_END) return "a document beyond the partition";
    uint64_t word = 0;
    for (;;) {
      if (!GetVarint(d, size, &o, &v)) return "a document without its end";
      if (v == 0) break;
      word += v;
      if (word > 0xFFFFFFFFu) return "a word number beyond 32 bits";
      ++*instances;
    }
  }
}

// ---- Reading lists. ----

void Exhausted(FwList* list) {
  list->doc = FW_DOC_END;
  list->value = kNoValue;
}

void Rewind(FwList* list) {
  list->cursor = 0;
  list->ordinal = -1;
  list->value = 0;
  if ((list->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || list->data == nullptr) {
    list->doc = FW_DOC_END;
    return;
  }
  uint32_t v = 0;
  if (!GetVarint(list->data, list->size, &list->cursor, &v) || v == kVarintEnd)
    return Exhausted(list);
  list->doc = static_cast<uint16_t>(v);
}

// Reads the next document's difference (after a document's end byte).
void NextDocument(FwList* list) {
  list->value = 0;
  uint32_t v = 0;
  if (list->cursor >= list->size || !GetVarint(list->data, list->size, &list->cursor, &v) ||
      v == kVarintEnd || uint32_t{list->doc} + v >= FW_DOC_END)
    return Exhausted(list);
  list->doc = static_cast<uint16_t>(list->doc + v);
}

// The next word number of the current document: true with it in value (the ordinal counted),
// false at the document's end byte (consumed).
bool BlockNext(FwList* list) {
  uint32_t v = 0;
  if (!GetVarint(list->data, list->size, &list->cursor, &v)) {
    Exhausted(list);
    return false;
  }
  if (v == 0) return false;
  list->value += v;
  ++list->ordinal;
  return true;
}

void SkipBlock(FwList* list) {
  while (list->doc != FW_DOC_END && BlockNext(list)) {
  }
  if (list->doc != FW_DOC_END) NextDocument(list);
}

int wct_open(Gsv* gsv, FwHandle* h, FwList* list, int want_qualify, int want_location) {
  list->doc = FW_DOC_END;
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  if (list->data == nullptr) {
    const int rc = FwListRead(gsv, h, list, want_qualify, want_location, 4);
    if (rc != 0) return rc;
    if (list->data == nullptr) return 0;
    uint32_t instances = 0;
    const char* why = Check(list->data, list->size, h->doc_count, &instances);
    if (why == nullptr && list->qualify != nullptr &&
        list->qualify_size != uint64_t{instances} * h->qualify_width)
      why = "qualify values that do not match its instances";
    if (why == nullptr && list->location != nullptr &&
        list->location_size != uint64_t{instances} * h->location_width)
      why = "location values that do not match its instances";
    if (why != nullptr) {
      fw::ListDamaged(gsv, h, list, why);
      return 0;
    }
    memcpy(list->data + list->size, kMarker, 4);
  }
  Rewind(list);
  return 0;
}

int wct_seek(Gsv* gsv, FwHandle* h, FwList* list, uint16_t doc) {
  (void)gsv;
  (void)h;
  if (list->doc == FW_DOC_END || list->data == nullptr) return -2;
  if (list->doc >= doc) return list->doc == doc ? 0 : -2;
  SkipBlock(list);
  while (list->doc != FW_DOC_END && list->doc < doc) SkipBlock(list);
  list->value = 0;
  return list->doc == doc ? 0 : -2;
}

int wct_next(Gsv* gsv, FwHandle* h, FwList* list) {
  const bool test = fw::QualifierActive(h, list);
  while (list->doc != FW_DOC_END) {
    if (!BlockNext(list)) {
      if (list->doc == FW_DOC_END) break;
      NextDocument(list);
      // Long scans stay cancellable: the application hears of every document passed.
      if (list->doc != FW_DOC_END) UTL_yield(gsv, list->doc + 4000);
      continue;
    }
    if (test && !fw::Qualifies(gsv, h, list, list->value, list->doc, false)) continue;
    return 0;
  }
  list->value = kNoValue;
  return 1;
}

int wct_gather(Gsv* gsv, FwHandle* h, FwList* head, EvWordGather* g) {
  g->hits = 0;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) {
      fw::GatherWithheld(h, g);
      continue;
    }
    const bool test = fw::QualifierActive(h, c);
    const int rc = wct_open(gsv, h, c, test ? 1 : 0, 0);
    if (rc < 0) return rc;
    if (c->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) continue;
    while (c->doc != FW_DOC_END) {
      const uint16_t doc = c->doc;
      uint32_t count = 0;
      bool ended = false;
      if (g->filter == nullptr || Bit(g->filter, doc)) {
        for (;;) {
          if (!BlockNext(c)) {
            ended = true;
            break;
          }
          if (test && !fw::Qualifies(gsv, h, c, c->value, doc, false)) continue;
          ++count;
          if (test && g->weights == nullptr) break;  // one accepted instance decides
        }
      }
      if (!ended)
        SkipBlock(c);
      else if (c->doc != FW_DOC_END)
        NextDocument(c);
      if (count > 0) fw::GatherScore(h, g, doc, count);
    }
  }
  return 0;
}

// ---- Writing lists. ----

// Encodes documents of word numbers; the end marker is put behind the list by Finish.
class CountWriter {
 public:
  CountWriter(Gsv* gsv, HEAP* heap) : out(gsv, heap) {}
  void Document(uint16_t doc) {
    if (open_) out.Byte(0);
    out.Varint(documents == 0 ? doc : static_cast<uint32_t>(doc - last_doc_));
    last_doc_ = doc;
    word_ = 0;
    open_ = true;
    ++documents;
  }
  // false when the word number does not follow the previous one of its document.
  bool Word(uint32_t value) {
    if (value <= word_ || value - word_ > kVarintMax) return false;
    out.Varint(value - word_);
    word_ = value;
    return true;
  }
  // Ends the list: its stored size (the marker alone for a list without documents).
  uint32_t Finish() {
    if (open_) out.Byte(0);
    open_ = false;
    const uint32_t size = documents == 0 ? 3 : out.used();
    out.Put(kMarker, 4);
    return size;
  }
  ByteWriter out;
  uint32_t documents = 0;

 private:
  uint16_t last_doc_ = 0;
  uint32_t word_ = 0;
  bool open_ = false;
};

int Install(Gsv* gsv, FwHandle* h, FwList* list, CountWriter& w, uint32_t size, ByteWriter* qualify,
            ByteWriter* location) {
  if ((qualify != nullptr && qualify->failed()) || (location != nullptr && location->failed()))
    return -2;
  if (!fw::InstallData(gsv, h, list, w.out, size)) return -2;
  list->qualify_size = list->location_size = 0;
  if (qualify != nullptr) fw::InstallSide(list, *qualify, 1);
  if (location != nullptr) fw::InstallSide(list, *location, 0);
  list->encoding = FW_ENC_WORDS | FW_ENC_COUNTS;
  return 0;
}

int wct_empty(Gsv* gsv, FwHandle* h, FwList* list) {
  FwListRelease(gsv, h, list);
  list->size = 0;
  list->cursor = 0;
  list->qualify_size = list->location_size = 0;
  list->encoding = FW_ENC_WORDS | FW_ENC_COUNTS;
  return 0;
}

int wct_load(Gsv* gsv, FwHandle* h, FwList* head) {
  if (head->next == nullptr && !fw::QualifierActive(h, head)) {
    const int rc = wct_open(gsv, h, head, 0, 0);
    if (rc != 0) return rc;
    if (head->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    return head->flags & FW_LIST_NOT_LOADED ? FW_E_TOO_LARGE : 0;
  }
  uint64_t total = 0;
  uint32_t chunks = 0;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    const int rc = wct_open(gsv, h, c, h->qualify_width != 0 ? 1 : 0, 0);
    if (rc < 0) return rc;
    if (c->flags & FW_LIST_NOT_LOADED) return FW_E_TOO_LARGE;
    if (c->flags & FW_LIST_EMPTY) continue;
    total += c->size;
    if (h->max_list_bytes != 0 && total > h->max_list_bytes) return FW_E_TOO_LARGE;
    ++chunks;
    wct_next(gsv, h, c);
  }
  CountWriter w(gsv, h->heap);
  FwList** set = nullptr;
  if (chunks > 0) {
    set = static_cast<FwList**>(fw::Alloc(gsv, nullptr, sizeof(FwList*) * uint64_t{chunks}));
    if (set == nullptr || !w.out.Reserve(total + 4 * uint64_t{chunks} + 8)) {
      fw::Free(gsv, nullptr, set);
      return FW_E_TOO_LARGE;
    }
  }
  for (;;) {
    uint32_t doc = FW_DOC_END;
    for (FwList* c = head; c != nullptr; c = c->next)
      if (!(c->flags & FW_LIST_EMPTY)) doc = std::min<uint32_t>(doc, c->doc);
    if (doc == FW_DOC_END) break;
    uint32_t n = 0;
    for (FwList* c = head; c != nullptr; c = c->next)
      if (!(c->flags & FW_LIST_EMPTY) && c->doc == doc) set[n++] = c;
    w.Document(static_cast<uint16_t>(doc));
    while (n > 0) {
      uint32_t value = kNoValue;
      for (uint32_t i = 0; i < n; ++i) value = std::min(value, set[i]->value);
      w.Word(value);
      // A word number several chunks hold is written once.
      for (uint32_t i = 0; i < n;) {
        while (set[i]->doc == doc && set[i]->value == value) wct_next(gsv, h, set[i]);
        if (set[i]->doc != doc)
          set[i] = set[--n];
        else
          ++i;
      }
    }
  }
  const uint32_t size = w.Finish();
  fw::Free(gsv, nullptr, set);
  if (w.out.failed()) return FW_E_TOO_LARGE;
  const uint32_t documents = w.documents;
  FwListClear(gsv, h, head);
  if (Install(gsv, h, head, w, size, nullptr, nullptr) != 0) return FW_E_TOO_LARGE;
  head->codec_state |= 1;  // its instances passed the qualifier test already
  if (documents == 0) head->flags |= FW_LIST_EMPTY;
  Rewind(head);
  return 0;
}

int wct_probe(Gsv* gsv, FwHandle* h, FwList* list, FwRange* out, const FwRange* in, int flags) {
  if (list->doc == FW_DOC_END || list->doc > in->doc || wct_seek(gsv, h, list, in->doc) != 0) {
    *out = FwRange{0, 0, list->doc};
    return 0;
  }
  // A scan of its own from the document's first word number: the list stays where it stood.
  uint32_t o = list->cursor, word = list->value, v = 0;
  fw::ProbeScan scan{list, in, flags, out};
  int result = 0;
  while (GetVarint(list->data, list->size, &o, &v) && v != 0) {
    word += v;
    if (scan.Add(word, &result)) return result;
  }
  if (scan.Found(&result)) return result;
  uint16_t next = FW_DOC_END;
  if (o < list->size && GetVarint(list->data, list->size, &o, &v) && v != kVarintEnd &&
      uint32_t{list->doc} + v < FW_DOC_END)
    next = static_cast<uint16_t>(list->doc + v);
  *out = FwRange{0, 0, next};
  return 0;
}

int wct_build(Gsv* gsv, FwHandle* h, FwList* list, FwBuilder* builder, uint32_t chain,
              uint32_t documents, uint32_t instances) {
  const uint64_t limit = h->max_list_bytes;
  if (limit != 0 && uint64_t{instances} + 2 * uint64_t{documents} >= limit) {
    wct_empty(gsv, h, list);
    return 2;
  }
  FwListRelease(gsv, h, list);
  CountWriter w(gsv, h->heap);
  if (!w.out.Reserve(4 * (uint64_t{documents} + instances) + 8)) return -2;
  int32_t current = -1;
  for (uint32_t ref = chain; ref != 0;) {
    const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
    if (page == 0 || page > builder->page_count || slot >= FW_PAGE_SLOTS) return -2;
    const FwInstNode& n = builder->pages[page][slot];
    for (int k = 0; k < 2; ++k) {
      if (k == 1 && n.second == FW_NO_SECOND) break;
      const uint16_t doc = k == 0 ? n.first_doc : n.second_doc;
      const uint32_t value = k == 0 ? n.first : n.second;
      if (doc != current) {
        if (static_cast<int32_t>(doc) < current || doc >= FW_DOC_END) {
          UTL_internal_error(gsv, 1, "FwListBuild: document %d after %d", doc, current);
          return -2;
        }
        w.Document(doc);
        current = doc;
      }
      if (!w.Word(value)) {
        UTL_internal_error(gsv, 1, "FwListBuild: word number %u out of order in document %d", value,
                           doc);
        return -2;
      }
    }
    ref = n.next;
  }
  const uint32_t size = w.Finish();
  if (w.out.failed()) return -2;
  if (limit != 0 && size >= limit) {
    wct_empty(gsv, h, list);
    return 2;
  }
  if (Install(gsv, h, list, w, size, nullptr, nullptr) != 0) return -2;
  const int q = FwSchemaHasAux(gsv, h->schema, list->kind, 1) ? h->qualify_width : 0;
  const int l = FwSchemaHasAux(gsv, h->schema, list->kind, 0) ? h->location_width : 0;
  list->qualify_size = instances * static_cast<uint32_t>(q);
  list->location_size = instances * static_cast<uint32_t>(l);
  if (FwListAlloc(gsv, h, list) != 0) return -2;
  list->cursor = 0;
  return 0;
}

// Copies the documents of a checked list into w, renumbering them: renumber(doc) gives the new
// number or -1 to drop the document with its side values. false after FW_E_MERGE_ORDER when the
// new numbers do not ascend.
template <typename Renumber>
bool CopyDocuments(Gsv* gsv, FwHandle* target, FwList* src, int q_width, int l_width,
                   CountWriter& w, ByteWriter* qualify, ByteWriter* location, int32_t* previous,
                   Renumber renumber, uint32_t* kept) {
  Rewind(src);
  while (src->doc != FW_DOC_END) {
    const int32_t nd = renumber(src->doc);
    if (nd < 0) {
      SkipBlock(src);
      continue;
    }
    if (nd <= *previous || nd >= static_cast<int32_t>(FW_DOC_END)) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_MERGE_ORDER, fw::DbName(gsv, target),
                  static_cast<unsigned>(nd), static_cast<unsigned>(std::max(*previous, 0)));
      return false;
    }
    *previous = nd;
    w.Document(static_cast<uint16_t>(nd));
    ++*kept;
    while (BlockNext(src)) {
      w.Word(src->value);
      if (qualify != nullptr)
        qualify->Le(fw::SideValue(src->qualify, src->qualify_size, q_width, src->ordinal),
                    target->qualify_width);
      if (location != nullptr)
        location->Le(fw::SideValue(src->location, src->location_size, l_width, src->ordinal),
                     target->location_width);
    }
    if (src->doc != FW_DOC_END) NextDocument(src);
  }
  return true;
}

int wct_merge(Gsv* gsv, FwHandle* h, FwList* list, FwHandle* const* sources, FwList* lists,
              int count, const uint8_t* deleted) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (lists[i].size == 0) {  // a source too large to keep: the term's list is empty
      wct_empty(gsv, h, list);
      return 0;
    }
    total += lists[i].size;
  }
  const uint64_t room = total + 4 * uint64_t(count) + 68;
  if (h->max_list_bytes != 0 && room > h->max_list_bytes) {
    wct_empty(gsv, h, list);
    return static_cast<int>(std::min<uint64_t>(room, 0x7FFFFFFF));
  }
  const bool sides[2] = {h->location_width != 0 && FwSchemaHasAux(gsv, h->schema, list->kind, 0),
                         h->qualify_width != 0 && FwSchemaHasAux(gsv, h->schema, list->kind, 1)};
  CountWriter w(gsv, h->heap);
  ByteWriter qualify(gsv, h->heap), location(gsv, h->heap);
  if (!w.out.Reserve(room)) return -2;
  int32_t previous = -1;
  uint32_t kept = 0;
  for (int i = 0; i < count; ++i) {
    FwHandle* src = sources[i];
    FwList* sl = &lists[i];
    if (wct_open(gsv, src, sl, sides[1] ? 1 : 0, sides[0] ? 1 : 0) != 0) return -2;
    if (sl->flags & FW_LIST_NOT_LOADED) {
      // Damaged (reported) or beyond the source's own limit: the term cannot be merged whole.
      FwListRelease(gsv, src, sl);
      wct_empty(gsv, h, list);
      return static_cast<int>(std::min<uint64_t>(room, 0x7FFFFFFF));
    }
    const uint32_t base = src->doc_base == 0xFFFF ? 0 : src->doc_base;
    const bool ok = CopyDocuments(
        gsv, h, sl, src->qualify_width, src->location_width, w, sides[1] ? &qualify : nullptr,
        sides[0] ? &location : nullptr, &previous,
        [base, deleted](uint16_t doc) -> int32_t {
          const uint32_t nd = doc + base;
          if (nd >= FW_DOC_END) return static_cast<int32_t>(nd);  // refused by CopyDocuments
          return Bit(deleted, nd) ? -1 : static_cast<int32_t>(nd);
        },
        &kept);
    FwListRelease(gsv, src, sl);
    if (!ok) return -2;
  }
  const uint32_t size = w.Finish();
  return Install(gsv, h, list, w, size, sides[1] ? &qualify : nullptr,
                 sides[0] ? &location : nullptr);
}

int wct_purge(Gsv* gsv, FwHandle* h, FwList* list, const uint8_t* deleted,
              const uint16_t* renumber) {
  if (wct_open(gsv, h, list, 1, 1) != 0) return -2;
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  if (list->data == nullptr) return 0;
  CountWriter w(gsv, h->heap);
  ByteWriter qualify(gsv, h->heap), location(gsv, h->heap);
  if (!w.out.Reserve(uint64_t{list->size} + 8)) return -2;
  int32_t previous = -1;
  uint32_t kept = 0;
  const bool q = list->qualify != nullptr, l = list->location != nullptr;
  // The renumbering table decides; without one, the deletion bitmap.
  const bool ok = CopyDocuments(
      gsv, h, list, h->qualify_width, h->location_width, w, q ? &qualify : nullptr,
      l ? &location : nullptr, &previous,
      [deleted, renumber](uint16_t doc) -> int32_t {
        if (renumber == nullptr) return Bit(deleted, doc) ? -1 : doc;
        return renumber[doc] == FW_DOC_END ? -1 : renumber[doc];
      },
      &kept);
  if (!ok) return -2;
  const uint32_t size = w.Finish();
  if (Install(gsv, h, list, w, size, q ? &qualify : nullptr, l ? &location : nullptr) != 0)
    return -2;
  Rewind(list);
  return static_cast<int>(kept);
}

int wct_stats(Gsv* gsv, FwHandle* h, FwList* list, uint16_t doc, uint32_t* documents,
              uint32_t* paragraphs, uint32_t* sentences, uint32_t* instances) {
  *documents = *paragraphs = *sentences = *instances = 0;
  if (list->data == nullptr && wct_open(gsv, h, list, 0, 0) != 0) return -2;
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  Rewind(list);
  if (doc != FW_DOC_END && wct_seek(gsv, h, list, doc) != 0) return 0;
  while (list->doc != FW_DOC_END) {
    ++*documents;
    while (BlockNext(list)) ++*instances;
    if (doc != FW_DOC_END || list->doc == FW_DOC_END) break;
    NextDocument(list);
  }
  return 0;
}

int wct_dump(Gsv* gsv, FwHandle* h, FwList* list, const char* text, int verbose) {
  if (list == nullptr) return IO_printf(gsv, "%-28s\t%s\n", "Text", "Size\tDoc\tWord");
  const char* item = text != nullptr ? text : "";
  if (h->schema->level == 2 && item[0] != '\0') ++item;
  uint32_t d = 0, p = 0, s = 0, n = 0;
  if (wct_stats(gsv, h, list, FW_DOC_END, &d, &p, &s, &n) != 0) return -2;
  IO_printf(gsv, "%-28s\t%ld\t%ld\t%ld\n", item,
            static_cast<long>(list->data != nullptr ? list->size : 0), static_cast<long>(d),
            static_cast<long>(n));
  if (!verbose || (list->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED))) return 0;
  const bool tags = list->qualify != nullptr || list->location != nullptr;
  Rewind(list);
  long before = 0;
  while (list->doc != FW_DOC_END) {
    char line[512];
    int used = STR_sprintf(gsv, line, sizeof line, " %3d: <%ld> ", list->doc, before);
    while (BlockNext(list)) {
      char tag[32] = "";
      if (tags) FwListTagText(gsv, h, list, list->ordinal, tag);
      const int room = static_cast<int>(sizeof line) - std::max(used, 0);
      if (room > 1)
        used += STR_sprintf(gsv, line + used, room, "%ld %s", static_cast<long>(list->value), tag);
      used = std::min(used, static_cast<int>(sizeof line) - 1);
      ++before;
    }
    IO_printf(gsv, "%s\n", line);
    if (list->doc != FW_DOC_END) NextDocument(list);
  }
  return 0;
}

}  // namespace

namespace fw {

const FwCodec kCountCodec = {
    .header = 0x9,
    .open = wct_open,
    .seek = wct_seek,
    .next = wct_next,
    .gather = wct_gather,
    .load = wct_load,
    .docread = nullptr,
    .probe = wct_probe,
    .build = wct_build,
    .merge = wct_merge,
    .stats = wct_stats,
    .dump = wct_dump,
    .empty = wct_empty,
    .purge = wct_purge,
};

}  // namespace fw
