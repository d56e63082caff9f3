// The vector codec: a word's list as fixed-width tables, so that a document is found by table
// index (and a skip table) and a term is scored from the document and end-offset tables alone.
//
// Stored list (encoding byte: the schema's codec flags | 8), little-endian throughout:
//   offset          size   field
//   0               3      header: bits 0-21 N, the documents of the list; bits 22-23 the width
//                          code of the end-offset table (1, 2, 3 bytes; 0 for 4 bytes)
//   3               3 S    skip table: S = P >> 12 when N >= 8193, else 0 (P: the partition's
//                          document count); entry k (1..S) the index of the first document whose
//                          number + 1 is at least 4096 k, or 0 (not filled)
//   3 (S + 1)       D N    document table, ascending: D = 1 when P < 256, else 2
//   + D N           W N    end-offset table: entry i holds in its two top bits the instance-size
//                          code of document i (1, 2, 3 bytes; 0 for 4 bytes), in its other
//                          8 W - 2 bits the end of document i's instances in the instance area
//   + W N           T      instance area: per document its values (positions or word numbers,
//                          ascending), each of the smallest size that holds the largest
// W is the smallest width for T: 1 below 64, 2 below 16384, 3 below 0x400000, else 4. Every width
// keeps the size code in the top two bits, 4-byte entries too (a stored 4-byte table needs an
// instance area of 4 MiB or more, so only lists allowed past the default limit have one). The
// empty list is the header 00 00 00.
//
// A loaded list (the merge of a term's chunks) lives in memory only: 4-byte end entries, no skip
// table whatever its count.
//
// A list read from a database is checked when it is opened (tables inside the entry, documents
// ascending below the partition's count, end offsets ascending within the instance area and
// whole multiples of their instance size, skip entries within the list): a damaged list is
// reported and reads as not loaded.
#include <algorithm>
#include <cstring>
#include <vector>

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
using fw::kVecCount;
using fw::kVecCountGiven;
using fw::kVecDocs;
using fw::kVecEnds;
using fw::kVecGiven;
using fw::kVecIndex;
using fw::kVecInsts;
using fw::kVecLaidOut;
using fw::kVecNoSkip;
using fw::kVecStored;
using fw::kVecTablesOk;
using fw::kVecTablesOnly;
using fw::kVecWidths;
using fw::LoadLe;
using fw::StoreLe;

constexpr uint32_t kTablesOnlyFrom = 4097;  // entries this large are scored from their tables
constexpr uint32_t kSlack = 16;             // bytes kept behind a list's buffer

int WidthOfCode(uint32_t code) {
  return code == 0 ? 4 : static_cast<int>(code);
}
uint32_t CodeOfWidth(int width) {
  return width == 4 ? 0 : static_cast<uint32_t>(width);
}
int ValueSize(uint32_t v) {
  return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4;
}
int EndWidth(uint64_t t) {
  return t < 64 ? 1 : t < 16384 ? 2 : t < 0x400000 ? 3 : 4;
}

// The partition's document count P, read from the word index when the handle has none (and then
// kept in the handle); 0 when it cannot be known.
uint32_t PartitionCount(Gsv* gsv, FwHandle* h) {
  if (h->doc_count != 0 && h->doc_count != 0xFFFF) return h->doc_count;
  const uint16_t n = FwDocCountRead(gsv, h, nullptr);
  if (n != 0) h->doc_count = n;
  return n;
}

// ---- The layout words of a list record. ----

uint32_t N(const FwList* l) {
  return l->layout[kVecCount];
}
int D(const FwList* l) {
  return static_cast<int>(l->layout[kVecWidths] & 0xFF);
}
int W(const FwList* l) {
  return static_cast<int>((l->layout[kVecWidths] >> 8) & 0xFF);
}
uint32_t S(const FwList* l) {
  return l->layout[kVecWidths] >> 16;
}

// Lays the list out for a partition of p documents: from its header when it has data, else for
// the given count. false when p is 0.
bool Layout(FwList* l, uint32_t p) {
  if (p == 0) return false;
  uint32_t n = l->layout[kVecGiven];
  int w = 4;
  if (l->data != nullptr && l->size >= 3) {
    const uint32_t header = LoadLe(l->data, 3);
    n = header & 0x3FFFFF;
    w = WidthOfCode(header >> 22);
  }
  const uint32_t s = (l->codec_state & kVecNoSkip) || n < 8193 ? 0 : p >> 12;
  const int d = p < 256 ? 1 : 2;
  const uint32_t rows = (l->codec_state & kVecCountGiven) ? l->layout[kVecGiven] : n;
  l->layout[kVecCount] = n;
  l->layout[kVecDocs] = 3 * (s + 1);
  l->layout[kVecEnds] = l->layout[kVecDocs] + rows * static_cast<uint32_t>(d);
  l->layout[kVecInsts] = l->layout[kVecEnds] + rows * static_cast<uint32_t>(w);
  l->layout[kVecWidths] = static_cast<uint32_t>(d) | static_cast<uint32_t>(w) << 8 | s << 16;
  l->codec_state |= kVecLaidOut;
  return true;
}

uint16_t DocAt(const FwList* l, uint32_t i) {
  return static_cast<uint16_t>(LoadLe(l->data + l->layout[kVecDocs] + i * D(l), D(l)));
}

// The end offset of document i, and in *size its instance size.
uint32_t EndAt(const FwList* l, uint32_t i, int* size) {
  const int w = W(l);
  const uint32_t e = LoadLe(l->data + l->layout[kVecEnds] + i * static_cast<uint32_t>(w), w);
  const int shift = 8 * w - 2;
  if (size != nullptr) *size = WidthOfCode(e >> shift);
  return e & ((1u << shift) - 1);
}

uint32_t StartAt(const FwList* l, uint32_t i) {
  return i == 0 ? 0 : EndAt(l, i - 1, nullptr);
}

uint32_t CountAt(const FwList* l, uint32_t i) {
  int size = 1;
  const uint32_t end = EndAt(l, i, &size);
  const uint32_t start = StartAt(l, i);
  return end > start ? (end - start) / static_cast<uint32_t>(size) : 0;
}

uint32_t ValueAt(const FwList* l, uint32_t i, uint32_t k) {
  int size = 1;
  EndAt(l, i, &size);
  return LoadLe(l->data + l->layout[kVecInsts] + StartAt(l, i) + k * static_cast<uint32_t>(size),
                size);
}

// Checks a list just read (stored is the entry's size; the buffer may hold only its tables).
const char* Check(const FwList* l, uint32_t stored, uint32_t p) {
  const uint32_t n = N(l);
  if (l->layout[kVecInsts] > stored) return "tables beyond the entry";
  const uint64_t t = stored - l->layout[kVecInsts];
  for (uint32_t k = 1; k <= S(l); ++k)
    if (LoadLe(l->data + 3 * k, 3) > n) return "a skip entry beyond the list";
  uint32_t previous = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t doc = DocAt(l, i);
    if (doc >= p) return "a document beyond the partition";
    if (i > 0 && doc <= DocAt(l, i - 1)) return "documents out of order";
    int size = 1;
    const uint32_t end = EndAt(l, i, &size);
    if (end < previous || end > t) return "an end offset outside the instances";
    if ((end - previous) % static_cast<uint32_t>(size) != 0) return "an end offset between values";
    previous = end;
  }
  return nullptr;
}

void Rewind(FwList* l) {
  l->layout[kVecIndex] = 0;
  l->ordinal = 0;
  l->value = 0;
  if ((l->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || l->data == nullptr || N(l) == 0) {
    l->doc = FW_DOC_END;
    return;
  }
  l->doc = DocAt(l, 0);
}

void Exhausted(FwList* l) {
  l->layout[kVecIndex] = N(l);
  l->doc = FW_DOC_END;
  l->value = 0xFFFFFFFFu;
}

// Reads the entry: whole, or only the bytes before the instance area when tables are enough.
int ReadEntry(Gsv* gsv, FwHandle* h, FwList* l, uint32_t p) {
  const int field = FwSchemaDataField(gsv, h->schema, l->kind);
  if (field < 0) return -2;
  const int32_t size = KDBF_entry_size(gsv, h->database, field, l->entry);
  if (size < 0) return -2;
  const uint32_t e = static_cast<uint32_t>(size);
  if (e <= 3 || (h->max_list_bytes != 0 && e > h->max_list_bytes)) {
    l->flags |= FW_LIST_NOT_LOADED;
    l->size = 0;
    return 0;
  }
  uint32_t want = e;
  if ((l->codec_state & kVecTablesOk) && e >= kTablesOnlyFrom) {
    uint8_t head[4] = {};
    if (KDBF_read_huge(gsv, h->database, field, l->entry, head, 4) != 0) return -2;
    FwList probe{};
    probe.data = head;
    probe.size = 4;
    Layout(&probe, p);
    want = std::min(e, probe.layout[kVecInsts]);
  }
  l->data = static_cast<uint8_t*>(fw::Alloc(gsv, h->heap, uint64_t{want} + kSlack));
  if (l->data == nullptr) return -2;
  l->flags |= FW_LIST_DATA_OWNED;
  l->size = want;
  l->cursor = 0;
  if (KDBF_read_huge(gsv, h->database, field, l->entry, l->data, static_cast<int32_t>(want)) != 0) {
    FwListRelease(gsv, h, l);
    l->size = 0;
    return -2;
  }
  if (want < e) l->codec_state |= kVecTablesOnly;
  l->layout[kVecStored] = e;
  return 1;
}

uint8_t Encoding(const FwHandle* h) {
  return static_cast<uint8_t>((h->schema->codec_flags & 0x07) | FW_ENC_WORDS);
}

int vec_open(Gsv* gsv, FwHandle* h, FwList* l, int, int) {
  l->doc = FW_DOC_END;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  // A list read for its tables only is read again whole when more is wanted.
  if (l->data != nullptr && (l->codec_state & kVecTablesOnly) && !(l->codec_state & kVecTablesOk)) {
    FwListRelease(gsv, h, l);
    l->codec_state &= static_cast<uint16_t>(~(kVecTablesOnly | kVecLaidOut));
  }
  if (l->data == nullptr && l->entry < 0) return 0;
  const uint32_t p = PartitionCount(gsv, h);
  if (!(l->encoding & FW_ENC_VECTOR)) l->encoding = Encoding(h);
  if (l->data == nullptr) {
    l->codec_state &=
        static_cast<uint16_t>(~(kVecTablesOnly | kVecLaidOut | kVecCountGiven | kVecNoSkip));
    const int rc = ReadEntry(gsv, h, l, p);
    if (rc < 0) return rc;
    if (rc == 0) return 0;  // not loaded
    if (!Layout(l, p)) {
      fw::ListDamaged(gsv, h, l, "the word index has no document count");
      return 0;
    }
    if (l->layout[kVecInsts] > l->size && !(l->codec_state & kVecTablesOnly)) {
      fw::ListDamaged(gsv, h, l, "tables beyond the entry");
      return 0;
    }
    const char* why = Check(l, l->layout[kVecStored], p);
    if (why != nullptr) {
      fw::ListDamaged(gsv, h, l, why);
      return 0;
    }
  } else if (!(l->codec_state & kVecLaidOut) && !Layout(l, p)) {
    fw::ListDamaged(gsv, h, l, "the word index has no document count");
    return 0;
  }
  if (N(l) == 0) {
    l->flags |= FW_LIST_NOT_LOADED;
    return 0;
  }
  Rewind(l);
  return 0;
}

int vec_seek(Gsv* gsv, FwHandle* h, FwList* l, uint16_t doc) {
  (void)gsv;
  (void)h;
  if (l->doc == FW_DOC_END || l->data == nullptr) return -2;
  if (l->doc >= doc) return l->doc == doc ? 0 : -2;
  uint32_t i = l->layout[kVecIndex];
  const uint32_t n = N(l);
  const uint32_t k = doc >> 12;
  if (S(l) > 0 && doc > uint32_t{l->doc} + 1024 && k >= 1 && k <= S(l)) {
    const uint32_t jump = LoadLe(l->data + 3 * k, 3);
    if (jump > i && jump < n) i = jump;
  }
  while (i < n && DocAt(l, i) < doc) ++i;
  if (i >= n) {
    Exhausted(l);
    return -2;
  }
  l->layout[kVecIndex] = i;
  l->doc = DocAt(l, i);
  l->ordinal = 0;
  l->value = 0;
  return l->doc == doc ? 0 : -2;
}

int vec_next(Gsv* gsv, FwHandle* h, FwList* l) {
  (void)gsv;
  (void)h;
  if (l->codec_state & kVecTablesOnly) {
    Exhausted(l);
    return 1;
  }
  while (l->doc != FW_DOC_END) {
    const uint32_t i = l->layout[kVecIndex];
    if (static_cast<uint32_t>(l->ordinal) < CountAt(l, i)) {
      l->value = ValueAt(l, i, static_cast<uint32_t>(l->ordinal));
      ++l->ordinal;
      return 0;
    }
    if (i + 1 >= N(l)) break;
    l->layout[kVecIndex] = i + 1;
    l->doc = DocAt(l, i + 1);
    l->ordinal = 0;
    l->value = 0;
  }
  Exhausted(l);
  return 1;
}

int vec_gather(Gsv* gsv, FwHandle* h, FwList* head, EvWordGather* g) {
  g->hits = 0;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) {
      fw::GatherWithheld(h, g);
      continue;
    }
    c->codec_state |= kVecTablesOk;
    const int rc = vec_open(gsv, h, c, 0, 0);
    c->codec_state &= static_cast<uint16_t>(~kVecTablesOk);
    if (rc < 0) return rc;
    if (c->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED) || c->doc == FW_DOC_END) continue;
    for (uint32_t i = c->layout[kVecIndex]; i < N(c); ++i) {
      const uint16_t doc = DocAt(c, i);
      if (g->filter != nullptr && !Bit(g->filter, doc)) continue;
      const uint32_t count = CountAt(c, i);
      if (count > 0) fw::GatherScore(h, g, doc, count);
    }
  }
  return 0;
}

// ---- Writing lists. ----

// Collects documents (their numbers, end entries and instance bytes) and lays them out.
class VectorWriter {
 public:
  VectorWriter(Gsv* gsv, HEAP* heap) : insts_(gsv, heap), gsv_(gsv), heap_(heap) {}

  // Appends a document of values of the given size (already encoded in bytes).
  void Document(uint16_t doc, const uint8_t* bytes, uint32_t length, int size) {
    docs_.push_back(doc);
    insts_.Put(bytes, length);
    ends_.push_back(insts_.used() | CodeOfWidth(size) << 30);
  }
  // Appends a document of values, each of the smallest size that holds the largest.
  void Values(uint16_t doc, const uint32_t* values, uint32_t n) {
    uint32_t largest = 0;
    for (uint32_t i = 0; i < n; ++i) largest = std::max(largest, values[i]);
    const int size = ValueSize(largest);
    if (!insts_.Room(n * static_cast<uint32_t>(size))) return;
    for (uint32_t i = 0; i < n; ++i) insts_.Le(values[i], size);
    docs_.push_back(doc);
    ends_.push_back(insts_.used() | CodeOfWidth(size) << 30);
  }
  uint32_t documents() const { return static_cast<uint32_t>(docs_.size()); }
  uint64_t Size(uint32_t p, bool no_skip, bool four) const {
    const uint32_t n = documents();
    const uint64_t s = no_skip || n < 8193 ? 0 : p >> 12;
    const int w = four ? 4 : EndWidth(insts_.used());
    return 3 * (s + 1) + uint64_t{n} * (p < 256 ? 1 : 2) + uint64_t{n} * w + insts_.used();
  }
  // Lays the documents out for a partition of p documents into out (a new buffer of the heap,
  // kSlack bytes more): 0, or -2 after a failed allocation (reported) or a document beyond p.
  int Assemble(uint32_t p, bool no_skip, bool four, bool fill_skip, uint8_t** out, uint32_t* size) {
    if (insts_.failed()) return -2;
    const uint32_t n = documents();
    if (n > 0x3FFFFF) return -2;
    const uint32_t s = no_skip || n < 8193 ? 0 : p >> 12;
    const int d = p < 256 ? 1 : 2;
    const uint32_t t = insts_.used();
    const int w = four ? 4 : EndWidth(t);
    const uint64_t total = 3 * (uint64_t{s} + 1) + uint64_t{n} * d + uint64_t{n} * w + t;
    if (total >= 0x7FFFFFF0u - kSlack) return -2;
    auto* b = static_cast<uint8_t*>(fw::Alloc(gsv_, heap_, total + kSlack));
    if (b == nullptr) return -2;
    StoreLe(b, CodeOfWidth(w) << 22 | n, 3);
    for (uint32_t k = 1; k <= s; ++k) {
      uint32_t index = 0;
      if (fill_skip) {
        // The first document whose number + 1 is at least 4096 k.
        const auto at = std::lower_bound(docs_.begin(), docs_.end(), 4096 * k - 1,
                                         [](uint16_t doc, uint32_t v) { return doc < v; });
        index = at != docs_.end() ? static_cast<uint32_t>(at - docs_.begin()) : 0;
      }
      StoreLe(b + 3 * k, index, 3);
    }
    uint8_t* doc_table = b + 3 * (s + 1);
    uint8_t* end_table = doc_table + uint64_t{n} * d;
    const int shift = 8 * w - 2;
    for (uint32_t i = 0; i < n; ++i) {
      if (docs_[i] >= p) {
        UTL_internal_error(gsv_, 1, "a vector list's document %d is beyond its partition of %u",
                           docs_[i], p);
        fw::Free(gsv_, heap_, b);
        return -2;
      }
      StoreLe(doc_table + uint64_t{i} * d, docs_[i], d);
      const uint32_t code = ends_[i] >> 30, end = ends_[i] & 0x3FFFFFFFu;
      StoreLe(end_table + uint64_t{i} * w, code << shift | end, w);
    }
    if (t > 0) memcpy(end_table + uint64_t{n} * w, insts_.data(), t);
    *out = b;
    *size = static_cast<uint32_t>(total);
    return 0;
  }
  bool failed() const { return insts_.failed(); }

 private:
  std::vector<uint16_t> docs_;
  std::vector<uint32_t> ends_;  // end offset | size code << 30
  ByteWriter insts_;
  Gsv* gsv_;
  HEAP* heap_;
};

// Gives the list a laid-out buffer (its old one released).
void Take(Gsv* gsv, FwHandle* h, FwList* l, uint8_t* data, uint32_t size, uint32_t p,
          uint16_t flags) {
  FwListRelease(gsv, h, l);
  l->data = data;
  l->size = size;
  l->cursor = 0;
  l->flags |= FW_LIST_DATA_OWNED;
  l->flags &= static_cast<uint8_t>(~(FW_LIST_EMPTY | FW_LIST_NOT_LOADED));
  l->codec_state = flags;
  l->layout[kVecGiven] = 0;
  l->layout[kVecStored] = size;
  l->encoding = Encoding(h);
  Layout(l, p);
  Rewind(l);
}

int vec_empty(Gsv* gsv, FwHandle* h, FwList* l) {
  FwListRelease(gsv, h, l);
  l->data = static_cast<uint8_t*>(fw::Alloc(gsv, h->heap, 3 + kSlack));
  if (l->data == nullptr) return -2;
  memset(l->data, 0, 3);
  l->size = 3;
  l->cursor = 0;
  l->flags |= FW_LIST_DATA_OWNED;
  l->codec_state = 0;
  l->encoding = Encoding(h);
  memset(l->layout, 0, sizeof l->layout);
  l->doc = FW_DOC_END;
  return 0;
}

// The list made empty for being too large: positive (the size it would have had).
int TooLarge(Gsv* gsv, FwHandle* h, FwList* l, uint64_t size) {
  if (vec_empty(gsv, h, l) != 0) return -2;
  return static_cast<int>(std::clamp<uint64_t>(size, 2, 0x7FFFFFFF));
}

int vec_load(Gsv* gsv, FwHandle* h, FwList* head) {
  if (head->next == nullptr) {
    const int rc = vec_open(gsv, h, head, 0, 0);
    if (rc != 0) return rc;
    if (head->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    return head->flags & FW_LIST_NOT_LOADED ? FW_E_TOO_LARGE : 0;
  }
  uint64_t total = 0;
  std::vector<FwList*> chunks;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    const int rc = vec_open(gsv, h, c, 0, 0);
    if (rc < 0) return rc;
    if (c->flags & FW_LIST_NOT_LOADED) {
      // A chunk stored empty holds no document; a chunk that could not be read spoils the term.
      if (c->data != nullptr) {
        if (N(c) == 0) continue;
        return FW_E_TOO_LARGE;
      }
      const int field = FwSchemaDataField(gsv, h->schema, c->kind);
      const int32_t stored = KDBF_entry_size(gsv, h->database, field, c->entry);
      if (stored < 0 || stored > 3) return FW_E_TOO_LARGE;
      continue;
    }
    total += c->size;
    if (h->max_list_bytes != 0 && total > h->max_list_bytes) return FW_E_TOO_LARGE;
    chunks.push_back(c);
  }
  const uint32_t p = PartitionCount(gsv, h);
  VectorWriter w(gsv, h->heap);
  std::vector<FwList*> set;
  std::vector<uint32_t> values, cursor;
  for (;;) {
    uint32_t doc = FW_DOC_END;
    for (FwList* c : chunks) doc = std::min<uint32_t>(doc, c->doc);
    if (doc == FW_DOC_END) break;
    set.clear();
    int size = 1;
    for (FwList* c : chunks)
      if (c->doc == doc) {
        set.push_back(c);
        int s = 1;
        EndAt(c, c->layout[kVecIndex], &s);
        size = std::max(size, s);
      }
    // The values of the set merged by value; equal values of several chunks are all kept.
    values.clear();
    cursor.assign(set.size(), 0);
    for (;;) {
      int best = -1;
      uint32_t v = 0;
      for (size_t k = 0; k < set.size(); ++k) {
        const uint32_t i = set[k]->layout[kVecIndex];
        if (cursor[k] >= CountAt(set[k], i)) continue;
        const uint32_t x = ValueAt(set[k], i, cursor[k]);
        if (best < 0 || x < v) {
          best = static_cast<int>(k);
          v = x;
        }
      }
      if (best < 0) break;
      values.push_back(v);
      ++cursor[static_cast<size_t>(best)];
    }
    std::vector<uint8_t> bytes(values.size() * static_cast<size_t>(size));
    for (size_t k = 0; k < values.size(); ++k) StoreLe(bytes.data() + k * size, values[k], size);
    w.Document(static_cast<uint16_t>(doc), bytes.data(), static_cast<uint32_t>(bytes.size()), size);
    for (FwList* c : set) {
      const uint32_t next = c->layout[kVecIndex] + 1;
      if (next >= N(c)) {
        Exhausted(c);
      } else {
        c->layout[kVecIndex] = next;
        c->doc = DocAt(c, next);
      }
    }
  }
  if (h->max_list_bytes != 0 && w.Size(p, true, true) + kSlack > h->max_list_bytes)
    return FW_E_TOO_LARGE;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (w.Assemble(p, true, true, false, &data, &size) != 0) return FW_E_TOO_LARGE;
  const uint32_t documents = w.documents();
  FwListClear(gsv, h, head);
  Take(gsv, h, head, data, size, p, kVecNoSkip | kVecLaidOut);
  if (documents == 0) head->flags |= FW_LIST_EMPTY;
  return 0;
}

int vec_probe(Gsv* gsv, FwHandle* h, FwList* l, FwRange* out, const FwRange* in, int flags) {
  if (l->doc == FW_DOC_END || l->doc > in->doc || vec_seek(gsv, h, l, in->doc) != 0 ||
      (l->codec_state & kVecTablesOnly)) {
    *out = FwRange{0, 0, l->doc};
    return 0;
  }
  const uint32_t i = l->layout[kVecIndex];
  const uint32_t n = CountAt(l, i);
  fw::ProbeScan scan{l, in, flags, out};
  int result = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t v = ValueAt(l, i, k);
    if (scan.Add(v, &result)) return result;
  }
  if (scan.Found(&result)) return result;
  *out = FwRange{0, 0, i + 1 < N(l) ? DocAt(l, i + 1) : static_cast<uint16_t>(FW_DOC_END)};
  return 0;
}

int vec_build(Gsv* gsv, FwHandle* h, FwList* l, FwBuilder* builder, uint32_t chain,
              uint32_t documents, uint32_t instances) {
  const uint64_t limit = h->max_list_bytes;
  const uint32_t p = PartitionCount(gsv, h);
  if (p == 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_VECTOR_COUNT, fw::DbName(gsv, h));
    return -2;
  }
  const uint64_t s = documents < 8193 ? 0 : p >> 12;
  const uint64_t tables = 3 * (s + 1) + uint64_t{documents} * ((p < 256 ? 1 : 2) + 4);
  if (limit != 0 && tables + 3 * uint64_t{instances} + kSlack > limit)
    return TooLarge(gsv, h, l, tables + 3 * uint64_t{instances});
  VectorWriter w(gsv, h->heap);
  std::vector<uint32_t> values;
  int32_t current = -1;
  for (uint32_t ref = chain; ref != 0;) {
    const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
    if (page == 0 || page > builder->page_count || slot >= FW_PAGE_SLOTS) return -2;
    const FwInstNode& node = builder->pages[page][slot];
    for (int k = 0; k < 2; ++k) {
      if (k == 1 && node.second == FW_NO_SECOND) break;
      const uint16_t doc = k == 0 ? node.first_doc : node.second_doc;
      const uint32_t value = k == 0 ? node.first : node.second;
      if (doc != current) {
        if (static_cast<int32_t>(doc) < current || doc >= p) {
          UTL_internal_error(gsv, 1, "FwListBuild: document %d after %d (of %u)", doc, current, p);
          return -2;
        }
        if (current >= 0)
          w.Values(static_cast<uint16_t>(current), values.data(),
                   static_cast<uint32_t>(values.size()));
        values.clear();
        current = doc;
      }
      values.push_back(value);
    }
    ref = node.next;
  }
  if (current >= 0)
    w.Values(static_cast<uint16_t>(current), values.data(), static_cast<uint32_t>(values.size()));
  if (w.failed()) return -2;
  const uint64_t size = w.Size(p, false, false);
  if (limit != 0 && size >= limit) return TooLarge(gsv, h, l, size);
  uint8_t* data = nullptr;
  uint32_t stored = 0;
  if (w.Assemble(p, false, false, false, &data, &stored) != 0) return -2;
  Take(gsv, h, l, data, stored, p, kVecLaidOut);
  return 0;
}

int vec_merge(Gsv* gsv, FwHandle* h, FwList* l, FwHandle* const* sources, FwList* lists, int count,
              const uint8_t* deleted) {
  const uint64_t limit = h->max_list_bytes;
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += lists[i].size;
  if (limit != 0 && total > limit) return TooLarge(gsv, h, l, total);
  const uint32_t p = PartitionCount(gsv, h);
  if (p == 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_VECTOR_COUNT, fw::DbName(gsv, h));
    return -2;
  }
  VectorWriter w(gsv, h->heap);
  int32_t previous = -1;
  for (int s = 0; s < count; ++s) {
    FwHandle* src = sources[s];
    FwList* sl = &lists[s];
    if (vec_open(gsv, src, sl, 0, 0) != 0) return -2;
    if (sl->flags & FW_LIST_NOT_LOADED) {
      // Damaged (reported), beyond the source's limit, or stored empty: not merged whole.
      FwListRelease(gsv, src, sl);
      return TooLarge(gsv, h, l, total);
    }
    const uint32_t base = src->doc_base == 0xFFFF ? 0 : src->doc_base;
    for (uint32_t i = 0; i < N(sl); ++i) {
      const uint32_t nd = DocAt(sl, i) + base;
      if (nd < FW_DOC_END && Bit(deleted, nd)) continue;  // merges may drop deleted documents
      if (static_cast<int32_t>(nd) <= previous || nd >= FW_DOC_END) {
        MSG_message(gsv, MCLASS_ERROR, FW_E_MERGE_ORDER, fw::DbName(gsv, h),
                    static_cast<unsigned>(nd), static_cast<unsigned>(std::max(previous, 0)));
        FwListRelease(gsv, src, sl);
        return -2;
      }
      previous = static_cast<int32_t>(nd);
      int size = 1;
      const uint32_t end = EndAt(sl, i, &size);
      const uint32_t start = StartAt(sl, i);
      w.Document(static_cast<uint16_t>(nd), sl->data + sl->layout[kVecInsts] + start, end - start,
                 size);
    }
    FwListRelease(gsv, src, sl);
  }
  if (w.failed()) return -2;
  const uint64_t size = w.Size(p, false, false);
  if (limit != 0 && size >= limit) return TooLarge(gsv, h, l, size);
  uint8_t* data = nullptr;
  uint32_t stored = 0;
  if (w.Assemble(p, false, false, false, &data, &stored) != 0) return -2;
  Take(gsv, h, l, data, stored, p, kVecLaidOut);
  return 0;
}

// Purges with the target's handle: a list opened through its own (source) handle keeps that
// layout for reading and is laid out again for the target's document count.
int vec_purge(Gsv* gsv, FwHandle* h, FwList* l, const uint8_t* deleted, const uint16_t* renumber) {
  if (vec_open(gsv, h, l, 0, 0) != 0) return -2;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  const uint32_t n = N(l);
  uint32_t gone = 0;
  for (uint32_t i = 0; i < n; ++i) gone += Bit(deleted, DocAt(l, i)) ? 1 : 0;
  if (gone == n) {
    if (vec_empty(gsv, h, l) != 0) return -2;
    return 0;
  }
  const uint32_t source_count = PartitionCount(gsv, h);
  if (source_count == 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_VECTOR_COUNT, fw::DbName(gsv, h));
    return -2;
  }
  // Renumbered documents belong to a partition without the deleted ones: the purged list is laid
  // out for that partition's count (its document width and skip count follow it).
  uint32_t p = source_count;
  if (renumber != nullptr)
    for (uint32_t d = 0; d < source_count; ++d) p -= Bit(deleted, static_cast<uint16_t>(d)) ? 1 : 0;
  if (p == 0) p = 1;
  const uint32_t s = n < 8193 ? 0 : p >> 12;
  const bool same = static_cast<uint32_t>(D(l)) == (p < 256 ? 1u : 2u) && S(l) == s &&
                    !(l->codec_state & (kVecNoSkip | kVecCountGiven));
  // Nothing deleted and no document renumbered: the list stands as it is.
  bool identity = true;
  for (uint32_t i = 0; i < n && identity && renumber != nullptr; ++i)
    identity = renumber[DocAt(l, i)] == DocAt(l, i);
  if (gone == 0 && same && identity) return static_cast<int>(n);
  VectorWriter w(gsv, h->heap);
  int32_t previous = -1;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t doc = DocAt(l, i);
    if (Bit(deleted, doc)) continue;
    const uint32_t nd = renumber != nullptr ? renumber[doc] : doc;
    if (nd == FW_DOC_END) continue;
    if (static_cast<int32_t>(nd) <= previous) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_MERGE_ORDER, fw::DbName(gsv, h),
                  static_cast<unsigned>(nd), static_cast<unsigned>(std::max(previous, 0)));
      return -2;
    }
    previous = static_cast<int32_t>(nd);
    int size = 1;
    const uint32_t end = EndAt(l, i, &size);
    const uint32_t start = StartAt(l, i);
    w.Document(static_cast<uint16_t>(nd), l->data + l->layout[kVecInsts] + start, end - start,
               size);
  }
  const uint32_t kept = w.documents();
  if (kept == 0) {
    if (vec_empty(gsv, h, l) != 0) return -2;
    return 0;
  }
  uint8_t* data = nullptr;
  uint32_t stored = 0;
  if (w.Assemble(p, false, false, true, &data, &stored) != 0) return -2;
  Take(gsv, h, l, data, stored, p, kVecLaidOut);
  return static_cast<int>(kept);
}

// Counts document i's instances, paragraphs and sentences (position values).
void CountDocument(const FwList* l, uint32_t i, bool positions, uint32_t* paragraphs,
                   uint32_t* sentences, uint32_t* instances) {
  const uint32_t n = CountAt(l, i);
  *instances += n;
  if (!positions) return;
  uint32_t previous = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t v = ValueAt(l, i, k);
    if (k == 0 || (v >> 16) != (previous >> 16)) {
      ++*paragraphs;
      ++*sentences;
    } else if (((v >> 8) & 0xFF) != ((previous >> 8) & 0xFF)) {
      ++*sentences;
    }
    previous = v;
  }
}

int vec_stats(Gsv* gsv, FwHandle* h, FwList* l, uint16_t doc, uint32_t* documents,
              uint32_t* paragraphs, uint32_t* sentences, uint32_t* instances) {
  *documents = *paragraphs = *sentences = *instances = 0;
  if (vec_open(gsv, h, l, 0, 0) != 0) return -2;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED) || l->doc == FW_DOC_END)
    return 0;
  const bool positions = (l->encoding & FW_ENC_POSITIONS) != 0;
  if (doc == FW_DOC_END) {
    *documents = N(l);
    for (uint32_t i = 0; i < N(l); ++i)
      CountDocument(l, i, positions, paragraphs, sentences, instances);
    return 0;
  }
  // One document: its own counts (the seek must land on it).
  if (vec_seek(gsv, h, l, doc) != 0) return 0;
  *documents = 1;
  CountDocument(l, l->layout[kVecIndex], positions, paragraphs, sentences, instances);
  return 0;
}

int vec_dump(Gsv* gsv, FwHandle* h, FwList* l, const char* text, int verbose) {
  if (l == nullptr) return IO_printf(gsv, "%-28s\t%s\n", "Text", "Size\tDoc\tPara\tSent\tWord");
  const char* item = text != nullptr ? text : "";
  if (h->schema->level == 2 && item[0] != '\0') ++item;
  uint32_t d = 0, p = 0, s = 0, n = 0;
  if (vec_stats(gsv, h, l, FW_DOC_END, &d, &p, &s, &n) != 0) return -2;
  const long size = l->data != nullptr ? static_cast<long>(l->size) : 0;
  if (l->encoding & FW_ENC_POSITIONS)
    IO_printf(gsv, "%-28s\t%ld\t%ld\t%ld\t%ld\t%ld\n", item, size, static_cast<long>(d),
              static_cast<long>(p), static_cast<long>(s), static_cast<long>(n));
  else
    IO_printf(gsv, "%-28s\t%ld\t%ld\t\t\t%ld\n", item, size, static_cast<long>(d),
              static_cast<long>(n));
  if (!verbose || (l->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || l->data == nullptr) return 0;
  IO_printf(gsv, "\n <COUNT> %d ", static_cast<int>(N(l)));
  IO_printf(gsv, "(%d %d %d)\n", static_cast<int>(3 * S(l)), D(l), W(l));
  for (uint32_t i = 0; i < N(l); ++i) {
    int isize = 1;
    const uint32_t end = EndAt(l, i, &isize);
    char line[256];
    STR_sprintf(gsv, line, sizeof line, " <RID %ld> <OFF %ld> ", static_cast<long>(DocAt(l, i)),
                static_cast<long>(end));
    IO_printf(gsv, "%s", line);
    STR_sprintf(gsv, line, sizeof line,
                " <NUMINSTS %ld> <INSTSZ %d> : ", static_cast<long>(CountAt(l, i)), isize);
    IO_printf(gsv, "%s", line);
    const uint32_t count = CountAt(l, i);
    char values[512];
    int used = 0;
    values[0] = '\0';
    for (uint32_t k = 0; k < count; ++k) {
      used += STR_sprintf(gsv, values + used, static_cast<int>(sizeof values) - used, "%x ",
                          static_cast<unsigned>(ValueAt(l, i, k)));
      used = std::min(used, static_cast<int>(sizeof values) - 1);
      if ((k + 1) % 32 == 0) {
        IO_printf(gsv, "%s", values);
        used = 0;
        values[0] = '\0';
      }
    }
    IO_printf(gsv, "%s\n\n", values);
  }
  return 0;
}

}  // namespace

namespace fw {

const FwCodec kVectorCodec = {
    .header = 0x30C,
    .open = vec_open,
    .seek = vec_seek,
    .next = vec_next,
    .gather = vec_gather,
    .load = vec_load,
    .docread = nullptr,
    .probe = vec_probe,
    .build = vec_build,
    .merge = vec_merge,
    .stats = vec_stats,
    .dump = vec_dump,
    .empty = vec_empty,
    .purge = vec_purge,
};

}  // namespace fw
