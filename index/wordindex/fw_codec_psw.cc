// The word-position codec: for one word of a partition, the documents it occurs in and every
// occurrence as a packed (paragraph, sentence, word) position.
//
// Stored list (encoding byte 10), in order:
//   per document, ascending:   u16 LE document number (0 to 65534, below the partition's count)
//                              per instance: paragraph byte (paragraph - base, below 254),
//                                sentence, word; escape bytes FE before an instance each add 254
//                                to the base, which is 0 at the start of every document
//                              end byte FF
//   end of the list:           u16 FFFF
// An empty list is FF FF (written in place of one too large to keep: it holds no data) or, after
// a purge that kept nothing, FF FF FF FF.
//
// Boundary rule: a writer about to put an end byte at an offset whose low 16 bits are FFFE puts
// an escape byte first, so that no document number starts at an offset ending in FFFF; an escape
// before an end byte means nothing to readers, which accept lists with or without it.
//
// Side entries: one qualify (location) value per instance in list order, each of the handle's
// qualify (location) width, little-endian.
//
// A list read from a database is checked whole when it is opened (every read stays inside it,
// the end marker is there, documents ascend below the partition's count and 0xFFFF, paragraphs
// stay below 65536, side entries hold a value per instance): a damaged list is reported and reads
// as not loaded, so the decoders below never meet one. Lists this code writes (loads, builds,
// merges, purges) are well formed by construction.
#include <algorithm>
#include <cstring>

#include <zyn/format.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "index/wordindex/fw_internal.h"

namespace {

constexpr uint8_t kEscape = 0xFE;
constexpr uint8_t kEnd = 0xFF;
constexpr uint16_t kListEnd = 0xFFFF;
constexpr uint32_t kNoPosition = 0xFFFFFFFFu;

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool Bit(const uint8_t* bits, uint32_t i) {
  return bits != nullptr && (bits[i >> 3] >> (i & 7)) & 1;
}

// ---- Checking a stored list. ----

// Walks the whole list; 0 with the number of instances, else why it is damaged.
const char* Check(const uint8_t* data, uint32_t size, uint32_t doc_count, uint32_t* instances) {
  *instances = 0;
  uint32_t o = 0;
  int32_t previous = -1;
  for (;;) {
    if (o + 2 > size) return "no end marker";
    const uint16_t doc = Le16(data + o);
    o += 2;
    if (doc == kListEnd) return nullptr;
    if (static_cast<int32_t>(doc) <= previous) return "documents out of order";
    if (doc >= doc_count) return "a document beyond the partition";
    previous = doc;
    uint32_t base = 0;
    for (;;) {
      if (o >= size) return "a document without its end byte";
      const uint8_t b = data[o];
      if (b == kEnd) {
        ++o;
        break;
      }
      if (b == kEscape) {
        base += 254;
        if (base > 65535) return "a paragraph beyond 65535";
        ++o;
        continue;
      }
      if (o + 3 > size) return "an instance cut short";
      if (base + b > 65535) return "a paragraph beyond 65535";
      ++*instances;
      o += 3;
    }
  }
}

// ---- Writing lists. ----

// Appends to a growing buffer of the handle's heap; a failed growth is remembered (reported by
// the allocation) and every later write is dropped.
class Writer {
 public:
  Writer(Gsv* gsv, HEAP* heap) : gsv_(gsv), heap_(heap) {}
  ~Writer() { fw::Free(gsv_, heap_, data_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool Reserve(uint64_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity >= 0x7FFFFFF0u) return Fail();
    void* p = data_ == nullptr ? fw::Alloc(gsv_, heap_, capacity)
                               : fw::Realloc(gsv_, heap_, data_, capacity);
    if (p == nullptr) return Fail();
    data_ = static_cast<uint8_t*>(p);
    capacity_ = static_cast<uint32_t>(capacity);
    return true;
  }
  void Put(const uint8_t* bytes, uint32_t n) {
    if (failed_) return;
    if (uint64_t{used_} + n > capacity_) {
      // Grows by half of what is used, at least 1024 and at most 65536 bytes.
      const uint64_t more = std::clamp<uint64_t>(used_ / 2, 1024, 65536);
      if (!Reserve(std::max<uint64_t>(uint64_t{used_} + n, uint64_t{used_} + more))) return;
    }
    memcpy(data_ + used_, bytes, n);
    used_ += n;
  }
  void Byte(uint8_t b) { Put(&b, 1); }
  void Le(uint32_t v, int width) {
    uint8_t b[4];
    fw::StoreLe(b, v, width);
    Put(b, static_cast<uint32_t>(width));
  }
  // Hands the buffer over (null after a failure).
  uint8_t* Take() {
    if (failed_) return nullptr;
    uint8_t* p = data_;
    data_ = nullptr;
    capacity_ = 0;
    return p;
  }
  uint32_t used() const { return used_; }
  bool failed() const { return failed_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  Gsv* gsv_;
  HEAP* heap_;
  uint8_t* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  bool failed_ = false;
};

// Encodes document blocks of positions.
class ListWriter {
 public:
  ListWriter(Gsv* gsv, HEAP* heap) : out(gsv, heap) {}
  void Document(uint16_t doc) {
    if (open_) EndBlock();
    out.Le(doc, 2);
    base_ = 0;
    open_ = true;
    ++documents;
  }
  // false when the position's paragraph lies below the block's base (positions must ascend).
  bool Instance(uint32_t value) {
    uint32_t para = value >> 16;
    if (para < base_) return false;
    uint32_t delta = para - base_;
    while (delta >= 254) {
      out.Byte(kEscape);
      base_ += 254;
      delta -= 254;
    }
    const uint8_t b[3] = {static_cast<uint8_t>(delta), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value)};
    out.Put(b, 3);
    return true;
  }
  void EndBlock() {
    if ((out.used() & 0xFFFF) == 0xFFFE) out.Byte(kEscape);
    out.Byte(kEnd);
    open_ = false;
  }
  // Ends the list; a list without a document gets the four-byte empty form.
  void End() {
    if (open_) EndBlock();
    out.Le(kListEnd, 2);
    if (documents == 0) out.Le(kListEnd, 2);
  }
  Writer out;
  uint32_t documents = 0;

 private:
  uint32_t base_ = 0;
  bool open_ = false;
};

// Hands a writer's list and side buffers to the list record (its old buffers released).
int Install(Gsv* gsv, FwHandle* h, FwList* list, ListWriter& w, Writer* qualify, Writer* location) {
  if (w.out.failed() || (qualify != nullptr && qualify->failed()) ||
      (location != nullptr && location->failed()))
    return -2;
  FwListRelease(gsv, h, list);
  list->size = w.out.used();
  list->data = w.out.Take();
  list->flags |= FW_LIST_DATA_OWNED;
  list->flags &= static_cast<uint8_t>(~(FW_LIST_EMPTY | FW_LIST_NOT_LOADED));
  list->qualify_size = list->location_size = 0;
  if (qualify != nullptr && qualify->used() > 0) {
    list->qualify_size = qualify->used();
    list->qualify = qualify->Take();
    list->flags |= FW_LIST_QUALIFY_OWNED;
  }
  if (location != nullptr && location->used() > 0) {
    list->location_size = location->used();
    list->location = location->Take();
    list->flags |= FW_LIST_LOCATION_OWNED;
  }
  list->encoding = FW_ENC_WORDS | FW_ENC_POSITIONS;
  return 0;
}

// ---- Reading lists. ----

void Rewind(FwList* list) {
  list->ordinal = -1;
  list->value = 0;
  list->para_base = 0;
  list->cursor = 0;
  if ((list->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || list->data == nullptr ||
      list->size < 2) {
    list->doc = FW_DOC_END;
    return;
  }
  list->doc = Le16(list->data);
  list->cursor = 2;
}

void Exhausted(FwList* list) {
  list->doc = FW_DOC_END;
  list->value = kNoPosition;
}

// Reads the next document number into the list (after an end byte).
void NextDocument(FwList* list) {
  list->para_base = 0;
  if (list->cursor + 2 > list->size) return Exhausted(list);
  list->doc = Le16(list->data + list->cursor);
  list->cursor += 2;
  if (list->doc == kListEnd) Exhausted(list);
}

// Steps the list's cursor to the next instance of the current document: true with it decoded
// into value (the ordinal counted), false at the document's end byte (consumed).
bool BlockNext(FwList* list) {
  for (;;) {
    if (list->cursor >= list->size) {
      Exhausted(list);
      return false;
    }
    const uint8_t b = list->data[list->cursor];
    if (b == kEnd) {
      ++list->cursor;
      return false;
    }
    if (b == kEscape) {
      list->para_base = static_cast<uint16_t>(list->para_base + 254);
      ++list->cursor;
      continue;
    }
    if (list->cursor + 3 > list->size) {
      Exhausted(list);
      return false;
    }
    const uint8_t* p = list->data + list->cursor;
    list->value =
        uint32_t{static_cast<uint32_t>(list->para_base) + p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    list->cursor += 3;
    ++list->ordinal;
    return true;
  }
}

// Skips the rest of the current document and reads the next document number.
void SkipBlock(FwList* list) {
  while (list->doc != FW_DOC_END && BlockNext(list)) {
  }
  if (list->doc != FW_DOC_END) NextDocument(list);
}

int psw_open(Gsv* gsv, FwHandle* h, FwList* list, int want_qualify, int want_location) {
  list->doc = FW_DOC_END;
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  bool fresh = false;
  if (list->data == nullptr) {
    const int rc = FwListRead(gsv, h, list, want_qualify, want_location, 0);
    if (rc != 0) return rc;
    if (list->flags & FW_LIST_NOT_LOADED) return 0;
    fresh = true;
  }
  if (list->size < 4) {
    list->flags |= FW_LIST_NOT_LOADED;
    Rewind(list);
    return 0;
  }
  if (fresh) {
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
  }
  if (Le16(list->data) == kListEnd) list->flags |= FW_LIST_EMPTY;
  Rewind(list);
  return 0;
}

int psw_seek(Gsv* gsv, FwHandle* h, FwList* list, uint16_t doc) {
  (void)gsv;
  (void)h;
  if (list->doc == FW_DOC_END) return -2;
  if (list->doc >= doc) return list->doc == doc ? 0 : -2;
  while (list->doc != FW_DOC_END && list->doc < doc) SkipBlock(list);
  return list->doc == doc ? 0 : -2;
}

int psw_next(Gsv* gsv, FwHandle* h, FwList* list) {
  const bool test = fw::QualifierActive(h, list);
  while (list->doc != FW_DOC_END) {
    if (!BlockNext(list)) {
      if (list->doc != FW_DOC_END) NextDocument(list);
      continue;
    }
    if (test && !fw::Qualifies(gsv, h, list, list->value, list->doc, true)) continue;
    return 0;
  }
  list->value = kNoPosition;
  return 1;
}

int psw_gather(Gsv* gsv, FwHandle* h, FwList* head, EvWordGather* g) {
  g->hits = 0;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) {
      fw::GatherWithheld(h, g);
      continue;
    }
    const bool test = fw::QualifierActive(h, c);
    const int rc = psw_open(gsv, h, c, test ? 1 : 0, 0);
    if (rc < 0) return rc;
    if (c->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) continue;
    while (c->doc != FW_DOC_END) {
      const uint16_t doc = c->doc;
      uint32_t count = 0;
      bool ended = false;  // the block's end byte was read
      if (g->filter == nullptr || Bit(g->filter, doc)) {
        for (;;) {
          if (!BlockNext(c)) {
            ended = true;
            break;
          }
          if (test && !fw::Qualifies(gsv, h, c, c->value, doc, true)) continue;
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

int psw_load(Gsv* gsv, FwHandle* h, FwList* head) {
  head->encoding = FW_ENC_WORDS;
  if (head->next == nullptr && !fw::QualifierActive(h, head)) {
    const int rc = psw_open(gsv, h, head, 0, 0);
    if (rc != 0) return rc;
    if (head->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    return head->flags & FW_LIST_NOT_LOADED ? FW_E_TOO_LARGE : 0;
  }
  uint64_t total = 0;
  uint32_t chunks = 0;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    const int rc = psw_open(gsv, h, c, h->qualify_width != 0 ? 1 : 0, 0);
    if (rc < 0) return rc;
    if (c->flags & FW_LIST_NOT_LOADED) return FW_E_TOO_LARGE;
    if (c->flags & FW_LIST_EMPTY) continue;
    total += c->size;
    if (h->max_list_bytes != 0 && total > h->max_list_bytes) return FW_E_TOO_LARGE;
    ++chunks;
    psw_next(gsv, h, c);
  }
  ListWriter w(gsv, h->heap);
  FwList** set = nullptr;
  if (chunks > 0) {
    set = static_cast<FwList**>(fw::Alloc(gsv, nullptr, sizeof(FwList*) * uint64_t{chunks}));
    if (set == nullptr || !w.out.Reserve(total + (total >> 16) + 8)) {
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
      uint32_t value = kNoPosition;
      for (uint32_t i = 0; i < n; ++i) value = std::min(value, set[i]->value);
      w.Instance(value);
      // Every chunk standing on the position steps: a position several chunks hold is written
      // once; a chunk that moved on to another document leaves the set.
      for (uint32_t i = 0; i < n;) {
        if (set[i]->value == value) psw_next(gsv, h, set[i]);
        if (set[i]->doc != doc)
          set[i] = set[--n];
        else
          ++i;
      }
    }
  }
  w.End();
  fw::Free(gsv, nullptr, set);
  if (w.out.failed()) return FW_E_TOO_LARGE;
  const uint32_t documents = w.documents;
  FwListClear(gsv, h, head);
  if (Install(gsv, h, head, w, nullptr, nullptr) != 0) return FW_E_TOO_LARGE;
  head->codec_state |= 1;  // its instances passed the qualifier test already
  if (documents == 0) head->flags |= FW_LIST_EMPTY;
  Rewind(head);
  return 0;
}

int psw_probe(Gsv* gsv, FwHandle* h, FwList* list, FwRange* out, const FwRange* in, int flags) {
  if (list->doc == FW_DOC_END || list->doc > in->doc || psw_seek(gsv, h, list, in->doc) != 0) {
    *out = FwRange{0, 0, list->doc};
    return 0;
  }
  // A scan of its own from the document's first instance: the list stays where seek left it.
  uint32_t o = list->cursor, base = list->para_base;
  fw::ProbeScan scan{list, in, flags, out};
  int result = 0;
  while (o < list->size) {
    const uint8_t b = list->data[o];
    if (b == kEnd) {
      ++o;
      break;
    }
    if (b == kEscape) {
      base += 254;
      ++o;
      continue;
    }
    if (o + 3 > list->size) break;
    const uint32_t v =
        (base + list->data[o]) << 16 | uint32_t{list->data[o + 1]} << 8 | list->data[o + 2];
    o += 3;
    if (scan.Add(v, &result)) return result;
  }
  if (scan.Found(&result)) return result;
  const uint16_t next = o + 2 <= list->size ? Le16(list->data + o) : kListEnd;
  *out = FwRange{0, 0, next};
  return 0;
}

int psw_empty(Gsv* gsv, FwHandle* h, FwList* list) {
  FwListRelease(gsv, h, list);
  list->data = static_cast<uint8_t*>(fw::Alloc(gsv, h->heap, 2));
  if (list->data == nullptr) return -2;
  list->data[0] = list->data[1] = 0xFF;
  list->size = 2;
  list->flags |= FW_LIST_DATA_OWNED;
  list->qualify_size = list->location_size = 0;
  list->encoding = FW_ENC_WORDS;
  list->cursor = 0;
  return 0;
}

int psw_build(Gsv* gsv, FwHandle* h, FwList* list, FwBuilder* builder, uint32_t chain,
              uint32_t documents, uint32_t instances) {
  const uint64_t limit = h->max_list_bytes;
  const uint64_t estimate = (uint64_t{documents} + instances) * 3 + 2;
  if (limit != 0 && estimate > limit) {
    if (psw_empty(gsv, h, list) != 0) return -2;
    return 2;
  }
  uint64_t room = estimate + 2 * uint64_t{instances} + 100;
  room += room >> 16;
  FwListRelease(gsv, h, list);
  ListWriter w(gsv, h->heap);
  if (!w.out.Reserve(room)) return -2;
  int32_t current = -1;
  bool stopped = false;
  for (uint32_t ref = chain; ref != 0 && !stopped;) {
    const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
    if (page == 0 || page > builder->page_count || slot >= FW_PAGE_SLOTS) return -2;
    const FwInstNode& n = builder->pages[page][slot];
    for (int k = 0; k < 2 && !stopped; ++k) {
      if (k == 1 && n.second == FW_NO_SECOND) break;
      const uint16_t doc = k == 0 ? n.first_doc : n.second_doc;
      const uint32_t value = k == 0 ? n.first : n.second;
      if (doc != current) {
        if (static_cast<int32_t>(doc) < current) {
          UTL_internal_error(gsv, 1, "FwListBuild: document %d after %d", doc, current);
          return -2;
        }
        w.Document(doc);
        current = doc;
        if (limit != 0 && w.out.used() > limit) stopped = true;
      }
      if (!stopped && !w.Instance(value)) {
        UTL_internal_error(gsv, 1, "FwListBuild: positions out of order in document %d", doc);
        return -2;
      }
    }
    ref = n.next;
  }
  w.End();
  if (w.out.failed()) return -2;
  if (limit != 0 && w.out.used() >= limit) {
    if (psw_empty(gsv, h, list) != 0) return -2;
    return 2;
  }
  if (Install(gsv, h, list, w, nullptr, nullptr) != 0) return -2;
  // The side buffers take one value per instance; FwListBuild fills them.
  const int q = FwSchemaHasAux(gsv, h->schema, list->kind, 1) ? h->qualify_width : 0;
  const int l = FwSchemaHasAux(gsv, h->schema, list->kind, 0) ? h->location_width : 0;
  list->qualify_size = instances * static_cast<uint32_t>(q);
  list->location_size = instances * static_cast<uint32_t>(l);
  if (FwListAlloc(gsv, h, list) != 0) return -2;
  list->cursor = 0;
  return 0;
}

// Copies the blocks of a checked list (data, its side values at the source's widths) into w,
// renumbering documents: renumber(doc) gives the new number or -1 to drop the block. false after
// FW_E_MERGE_ORDER when the new numbers do not ascend.
template <typename Renumber>
bool CopyBlocks(Gsv* gsv, FwHandle* target, FwList* src, int q_width, int l_width, ListWriter& w,
                Writer* qualify, Writer* location, int32_t* previous, Renumber renumber,
                uint32_t* kept) {
  Rewind(src);
  while (src->doc != FW_DOC_END) {
    const int32_t nd = renumber(src->doc);
    if (nd < 0) {
      SkipBlock(src);
      continue;
    }
    if (nd <= *previous || nd >= kListEnd) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_MERGE_ORDER, fw::DbName(gsv, target),
                  static_cast<unsigned>(nd), static_cast<unsigned>(std::max(*previous, 0)));
      return false;
    }
    *previous = nd;
    w.Document(static_cast<uint16_t>(nd));
    ++*kept;
    while (BlockNext(src)) {
      w.Instance(src->value);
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

int psw_merge(Gsv* gsv, FwHandle* h, FwList* list, FwHandle* const* sources, FwList* lists,
              int count, const uint8_t* deleted) {
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += lists[i].size;
  const uint64_t room = total + (total >> 16) + 2;
  if (h->max_list_bytes != 0 && room > h->max_list_bytes) {
    if (psw_empty(gsv, h, list) != 0) return -2;
    return static_cast<int>(std::min<uint64_t>(room, 0x7FFFFFFF));
  }
  const bool sides[2] = {h->location_width != 0 && FwSchemaHasAux(gsv, h->schema, list->kind, 0),
                         h->qualify_width != 0 && FwSchemaHasAux(gsv, h->schema, list->kind, 1)};
  ListWriter w(gsv, h->heap);
  Writer qualify(gsv, h->heap), location(gsv, h->heap);
  if (!w.out.Reserve(room)) return -2;
  int32_t previous = -1;
  uint32_t kept = 0;
  for (int i = 0; i < count; ++i) {
    FwHandle* src = sources[i];
    FwList* sl = &lists[i];
    if (psw_open(gsv, src, sl, sides[1] ? 1 : 0, sides[0] ? 1 : 0) != 0) return -2;
    if (sl->flags & FW_LIST_NOT_LOADED) {
      // Damaged (reported) or beyond the source's own limit: the term cannot be merged whole.
      FwListRelease(gsv, src, sl);
      if (psw_empty(gsv, h, list) != 0) return -2;
      return static_cast<int>(std::min<uint64_t>(room, 0x7FFFFFFF));
    }
    const uint32_t base = src->doc_base;
    const bool ok = CopyBlocks(
        gsv, h, sl, src->qualify_width, src->location_width, w, sides[1] ? &qualify : nullptr,
        sides[0] ? &location : nullptr, &previous,
        [base, deleted](uint16_t doc) -> int32_t {
          const uint32_t nd = doc + base;
          if (nd >= kListEnd) return static_cast<int32_t>(nd);  // refused by CopyBlocks
          return Bit(deleted, nd) ? -1 : static_cast<int32_t>(nd);
        },
        &kept);
    FwListRelease(gsv, src, sl);
    if (!ok) return -2;
  }
  (void)kept;
  w.End();
  return Install(gsv, h, list, w, sides[1] ? &qualify : nullptr, sides[0] ? &location : nullptr);
}

int psw_purge(Gsv* gsv, FwHandle* h, FwList* list, const uint8_t* deleted,
              const uint16_t* renumber) {
  if (psw_open(gsv, h, list, 1, 1) != 0) return -2;
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  ListWriter w(gsv, h->heap);
  Writer qualify(gsv, h->heap), location(gsv, h->heap);
  if (!w.out.Reserve(uint64_t{list->size} + (list->size >> 16) + 8)) return -2;
  int32_t previous = -1;
  uint32_t kept = 0;
  const bool ok = CopyBlocks(
      gsv, h, list, h->qualify_width, h->location_width, w,
      list->qualify != nullptr ? &qualify : nullptr,
      list->location != nullptr ? &location : nullptr, &previous,
      [deleted, renumber](uint16_t doc) -> int32_t {
        if (Bit(deleted, doc)) return -1;
        const uint16_t nd = renumber != nullptr ? renumber[doc] : doc;
        return nd == 0xFFFF ? -1 : nd;
      },
      &kept);
  if (!ok) return -2;
  w.End();
  const bool q = list->qualify != nullptr, l = list->location != nullptr;
  if (Install(gsv, h, list, w, q ? &qualify : nullptr, l ? &location : nullptr) != 0) return -2;
  if (kept == 0) list->flags |= FW_LIST_EMPTY;
  Rewind(list);
  return static_cast<int>(kept);
}

// Counts one document block from the list's cursor (which stands on its first instance).
void CountBlock(FwList* list, uint32_t* paragraphs, uint32_t* sentences, uint32_t* instances) {
  int32_t para = -1, sent = -1;
  while (list->cursor < list->size) {
    const uint8_t b = list->data[list->cursor];
    if (b == kEnd) {
      ++list->cursor;
      break;
    }
    if (b == kEscape) {
      para = -1;  // an escape starts a new run whatever byte follows
      ++list->cursor;
      continue;
    }
    if (list->cursor + 3 > list->size) break;
    const uint8_t* p = list->data + list->cursor;
    if (p[0] != para) {
      ++*paragraphs;
      para = p[0];
      sent = -1;
    }
    if (p[1] != sent) {
      ++*sentences;
      sent = p[1];
    }
    ++*instances;
    ++list->ordinal;
    list->cursor += 3;
  }
}

int psw_stats(Gsv* gsv, FwHandle* h, FwList* list, uint16_t doc, uint32_t* documents,
              uint32_t* paragraphs, uint32_t* sentences, uint32_t* instances) {
  *documents = *paragraphs = *sentences = *instances = 0;
  if (list->data == nullptr && psw_open(gsv, h, list, 0, 0) != 0) return -2;
  if (list->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  if (doc == FW_DOC_END) {
    Rewind(list);
    while (list->doc != FW_DOC_END) {
      ++*documents;
      CountBlock(list, paragraphs, sentences, instances);
      NextDocument(list);
    }
    return 0;
  }
  Rewind(list);  // a count of one document does not depend on where the list stood
  if (psw_seek(gsv, h, list, doc) != 0) return 0;
  *documents = 1;
  CountBlock(list, paragraphs, sentences, instances);
  NextDocument(list);
  return 0;
}

int psw_dump(Gsv* gsv, FwHandle* h, FwList* list, const char* text, int verbose) {
  if (list == nullptr) return IO_printf(gsv, "%-28s\t%s\n", "Text", "Size\tDoc\tPara\tSent\tWord");
  const char* item = text != nullptr ? text : "";
  if (h->schema->level == 2 && item[0] != '\0') ++item;
  uint32_t d = 0, p = 0, s = 0, n = 0;
  if (psw_stats(gsv, h, list, FW_DOC_END, &d, &p, &s, &n) != 0) return -2;
  IO_printf(gsv, "%-28s\t%ld\t%ld\t%ld\t%ld\t%ld\n", item, static_cast<long>(list->size),
            static_cast<long>(d), static_cast<long>(p), static_cast<long>(s), static_cast<long>(n));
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
        used += STR_sprintf(
            gsv, line + used, room, "<%d %d %d> %s", static_cast<int>(list->value >> 16),
            static_cast<int>((list->value >> 8) & 0xFF), static_cast<int>(list->value & 0xFF), tag);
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

const FwCodec kPositionCodec = {
    .header = 0x20A,
    .open = psw_open,
    .seek = psw_seek,
    .next = psw_next,
    .gather = psw_gather,
    .load = psw_load,
    .docread = nullptr,
    .probe = psw_probe,
    .build = psw_build,
    .merge = psw_merge,
    .stats = psw_stats,
    .dump = psw_dump,
    .empty = psw_empty,
    .purge = psw_purge,
};

}  // namespace fw
