// The zone codec: the regions (first word, last word) of one zone in the documents of a
// partition. Region values are word numbers, or packed positions in schemas whose only layout
// flag is "PSW". Two stored formats, chosen per list by size:
//
// Region format (encoding byte 17), varints (fw_codec_internal.h):
//   varint   the first document number
//   per region of the document, ascending by first word:
//            varint  first word - the previous region's first word (0 at each document) + 4
//            varint  last word - first word + 1
//   00       the end of the document
//   per further document: varint of its number minus the previous one, its regions, 00
// A document difference of 65535 (FF FF 03) ends the list; FF FF 03 alone is a list without
// documents. First-word values 1 to 3 are never written; readers skip such a value and take the
// first-word value from the varint that follows. In memory FF FF 03 stands behind the stored
// bytes; readers stop at the stored size as well.
//
// Array format (encoding byte 19), at most one region per document:
//   offset  size  field
//   0       1     start width (bits, 1 to 31)
//   1       1     length width (bits, 1 to 31)
//   2       4     start base: the smallest first word - 1
//   6       4     length base: the smallest length
//   10      6     zero
//   16      ...   entries, one per document d at bit d x (start width + length width), most
//                 significant bit of each byte first: start value (first word - start base; 0:
//                 no region), then length value (last word - first word + 1 - length base)
// An entry whose first bit lies within the data counts (trailing zero bytes may be cut off:
// missing bits read as 0), at most the partition's document count of them.
//
// Regions whose first-word value would reach 2^29 cannot be written as a varint: the region
// format leaves them out (with a warning), and longer lengths are written as 2^29 - 1. A region
// that ends before it starts holds no word and is left out as well (its length would read as the
// end of its document).
//
// A list read from a database is checked when it is opened (varints inside the data, documents
// ascending below the partition's count, every document ended, values within 32 bits; array
// headers of 16 bytes with widths of 1 to 31): a damaged list is reported and reads as not
// loaded.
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
using fw::GetVarint;
using fw::kVarintEnd;
using fw::kVarintMax;
using fw::kZoneEntries;
using fw::kZoneLast;
using fw::kZoneLengthBase;
using fw::kZonePrevious;
using fw::kZoneStartBase;
using fw::kZoneWidths;
using fw::LoadLe;
using fw::StoreLe;
using fw::ZoneArray;

constexpr uint8_t kMarker[4] = {0xFF, 0xFF, 0x03, 0x00};
constexpr uint32_t kHeader = 16;
constexpr uint8_t kRegionEncoding = 17;
constexpr uint8_t kArrayEncoding = 19;
constexpr uint16_t kNoArray = 0x02;  // a node flag: the region may not be stored in an array

struct Region {
  uint16_t doc;
  uint32_t first;
  uint32_t last;
};

// The width of a value range: 1 for 0 and 1, else its significant bits (32 when it needs them
// all, which no array can hold).
int RangeWidth(uint32_t v) {
  int w = 1;
  while (w < 32 && (v >> w) != 0) ++w;
  return w;
}

uint32_t DocCount(Gsv* gsv, FwHandle* h) {
  if (h->doc_count != 0 && h->doc_count != 0xFFFF) return h->doc_count;
  const uint16_t n = FwDocCountRead(gsv, h, nullptr);
  return n != 0 ? n : 0xFFFF;
}

// ---- The array format's bits. ----

uint32_t ReadBits(const uint8_t* data, uint32_t size, uint64_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const uint64_t bit = at + static_cast<uint64_t>(i);
    const uint64_t byte = bit >> 3;
    const uint32_t b = byte < size ? (data[byte] >> (7 - (bit & 7))) & 1 : 0;
    v = v << 1 | b;
  }
  return v;
}

void WriteBits(uint8_t* data, uint64_t at, int width, uint32_t v) {
  for (int i = 0; i < width; ++i) {
    const uint64_t bit = at + static_cast<uint64_t>(i);
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
    if ((v >> (width - 1 - i)) & 1)
      data[bit >> 3] |= mask;
    else
      data[bit >> 3] &= static_cast<uint8_t>(~mask);
  }
}

int StartWidth(const FwList* l) {
  return static_cast<int>(l->layout[kZoneWidths] & 0xFF);
}
int LengthWidth(const FwList* l) {
  return static_cast<int>((l->layout[kZoneWidths] >> 8) & 0xFF);
}

// Reads document d's entry into the list: true when it has a region.
bool ArrayEntry(FwList* l, uint32_t d) {
  const int sw = StartWidth(l), lw = LengthWidth(l);
  const uint64_t at = uint64_t{kHeader} * 8 + uint64_t{d} * static_cast<uint32_t>(sw + lw);
  const uint32_t start = ReadBits(l->data, l->size, at, sw);
  if (start == 0) return false;
  const uint32_t length = ReadBits(l->data, l->size, at + static_cast<uint64_t>(sw), lw);
  l->value = l->layout[kZoneStartBase] + start;
  l->layout[kZoneLast] = l->value + l->layout[kZoneLengthBase] + length - 1;
  return true;
}

// ---- Checking and reading the region format. ----

// Reads a region's first-word value (skipping the values 1 to 3): false past the data.
bool FirstValue(const uint8_t* d, uint32_t size, uint32_t* at, uint32_t* v) {
  for (;;) {
    if (!GetVarint(d, size, at, v)) return false;
    if (*v == 0 || *v > 3) return true;
  }
}

const char* CheckRegions(const uint8_t* d, uint32_t size, uint32_t doc_count) {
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
    uint64_t previous = 0;
    for (;;) {
      if (!FirstValue(d, size, &o, &v)) return "a document without its end";
      if (v == 0) break;
      const uint64_t start = previous + v - 4;
      uint32_t length = 0;
      if (!GetVarint(d, size, &o, &length)) return "a region cut short";
      if (length == 0) return "a region of no length";
      if (start + length - 1 > 0xFFFFFFFFu) return "a region beyond 32 bits";
      previous = start;
    }
  }
}

void Exhausted(FwList* l) {
  l->doc = FW_DOC_END;
  l->value = 0;
  l->layout[kZoneLast] = 0;
}

void RegionRewind(FwList* l) {
  l->cursor = 0;
  l->layout[kZonePrevious] = 0;
  uint32_t v = 0;
  if (!GetVarint(l->data, l->size, &l->cursor, &v) || v == kVarintEnd) return Exhausted(l);
  l->doc = static_cast<uint16_t>(v);
}

void NextDocument(FwList* l) {
  l->layout[kZonePrevious] = 0;
  uint32_t v = 0;
  if (l->cursor >= l->size || !GetVarint(l->data, l->size, &l->cursor, &v) || v == kVarintEnd ||
      uint32_t{l->doc} + v >= FW_DOC_END)
    return Exhausted(l);
  l->doc = static_cast<uint16_t>(l->doc + v);
}

// The next region of the current document: true with it in the list, false at the document's
// end byte (consumed).
bool RegionNext(FwList* l) {
  uint32_t v = 0;
  if (!FirstValue(l->data, l->size, &l->cursor, &v)) {
    Exhausted(l);
    return false;
  }
  if (v == 0) return false;
  uint32_t length = 0;
  if (!GetVarint(l->data, l->size, &l->cursor, &length)) {
    Exhausted(l);
    return false;
  }
  l->value = l->layout[kZonePrevious] + v - 4;
  l->layout[kZonePrevious] = l->value;
  l->layout[kZoneLast] = l->value + length - 1;
  ++l->ordinal;
  return true;
}

void SkipDocument(FwList* l) {
  while (l->doc != FW_DOC_END && RegionNext(l)) {
  }
  if (l->doc != FW_DOC_END) NextDocument(l);
}

void Rewind(FwList* l) {
  l->ordinal = -1;
  l->value = 0;
  l->layout[kZoneLast] = 0;
  l->flags &= static_cast<uint8_t>(~FW_LIST_ARRAY);
  if ((l->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) || l->data == nullptr) {
    l->doc = FW_DOC_END;
    return;
  }
  if (ZoneArray(l->encoding)) {
    l->doc = l->layout[kZoneEntries] > 0 ? 0 : FW_DOC_END;
    return;
  }
  RegionRewind(l);
}

// Reads an array header into the layout words: false (why) when it is damaged.
const char* ArrayLayout(FwList* l, uint32_t doc_count) {
  if (l->size < kHeader) return "an array header cut short";
  const int sw = l->data[0], lw = l->data[1];
  if (sw < 1 || sw > 31 || lw < 1 || lw > 31) return "array widths outside 1 to 31";
  l->layout[kZoneWidths] = static_cast<uint32_t>(sw) | static_cast<uint32_t>(lw) << 8;
  l->layout[kZoneStartBase] = LoadLe(l->data + 2, 4);
  l->layout[kZoneLengthBase] = LoadLe(l->data + 6, 4);
  const uint64_t bits = (uint64_t{l->size} - kHeader) * 8;
  const uint64_t entries =
      (bits + static_cast<uint32_t>(sw + lw) - 1) / static_cast<uint32_t>(sw + lw);
  l->layout[kZoneEntries] = static_cast<uint32_t>(std::min<uint64_t>(entries, doc_count));
  return nullptr;
}

int zone_open(Gsv* gsv, FwHandle* h, FwList* l, int, int) {
  l->doc = FW_DOC_END;
  l->value = 0;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  if (l->data == nullptr) {
    if (l->entry < 0) return 0;
    const int rc = FwListRead(gsv, h, l, 0, 0, 4);
    if (rc != 0) return rc;
    if (l->data == nullptr) return 0;
    const uint32_t docs = DocCount(gsv, h);
    const char* why =
        ZoneArray(l->encoding) ? ArrayLayout(l, docs) : CheckRegions(l->data, l->size, docs);
    if (why != nullptr) {
      fw::ListDamaged(gsv, h, l, why);
      return 0;
    }
    if (!ZoneArray(l->encoding)) memcpy(l->data + l->size, kMarker, 4);
  } else if (ZoneArray(l->encoding)) {
    const char* why = ArrayLayout(l, DocCount(gsv, h));
    if (why != nullptr) {
      fw::ListDamaged(gsv, h, l, why);
      return 0;
    }
  }
  Rewind(l);
  return 0;
}

int zone_seek(Gsv* gsv, FwHandle* h, FwList* l, uint16_t doc) {
  (void)gsv;
  (void)h;
  if (l->doc == FW_DOC_END || l->data == nullptr) return -2;
  if (l->doc >= doc) return l->doc == doc ? 0 : -2;
  if (ZoneArray(l->encoding)) {
    // The next call of next reads the entry seek lands on.
    l->flags &= static_cast<uint8_t>(~FW_LIST_ARRAY);
    for (uint32_t d = doc; d < l->layout[kZoneEntries]; ++d)
      if (ArrayEntry(l, d)) {
        l->doc = static_cast<uint16_t>(d);
        return d == doc ? 0 : -2;
      }
    Exhausted(l);
    return -2;
  }
  SkipDocument(l);
  while (l->doc != FW_DOC_END && l->doc < doc) SkipDocument(l);
  return l->doc == doc ? 0 : -2;
}

// The next region (across documents): 0, or 1 at the end of the list.
int Next(FwList* l) {
  if (l->doc == FW_DOC_END) return 1;
  if (ZoneArray(l->encoding)) {
    uint32_t d = l->doc;
    if (!(l->flags & FW_LIST_ARRAY)) {
      l->flags |= FW_LIST_ARRAY;
      if (ArrayEntry(l, d)) {
        ++l->ordinal;
        return 0;
      }
    }
    for (++d; d < l->layout[kZoneEntries]; ++d)
      if (ArrayEntry(l, d)) {
        l->doc = static_cast<uint16_t>(d);
        ++l->ordinal;
        return 0;
      }
    Exhausted(l);
    return 1;
  }
  while (l->doc != FW_DOC_END) {
    if (RegionNext(l)) return 0;
    if (l->doc != FW_DOC_END) NextDocument(l);
  }
  return 1;
}

int zone_next(Gsv* gsv, FwHandle* h, FwList* l) {
  (void)h;
  if (l->doc == FW_DOC_END) return 1;
  UTL_yield(gsv, l->doc + 4000);
  return Next(l);
}

// ---- Writing lists. ----

// The region format of regions (ascending by document, then first word): bytes of w, the
// stored size returned (the end marker behind it); *dropped counts the regions left out.
uint32_t EncodeRegions(const std::vector<Region>& regions, ByteWriter& w, uint32_t* dropped) {
  int32_t doc = -1;
  uint32_t previous = 0;
  bool any = false;
  for (const Region& r : regions) {
    if (static_cast<int32_t>(r.doc) != doc) {
      if (doc >= 0) w.Byte(0);
      w.Varint(doc < 0 ? r.doc : static_cast<uint32_t>(r.doc - doc));
      doc = r.doc;
      previous = 0;
      any = true;
    }
    const uint64_t value = uint64_t{r.first} - previous + 4;
    if (value > kVarintMax) {
      ++*dropped;
      continue;
    }
    const uint64_t length = uint64_t{r.last} - r.first + 1;
    w.Varint(static_cast<uint32_t>(value));
    w.Varint(static_cast<uint32_t>(std::min<uint64_t>(length, kVarintMax)));
    previous = r.first;
  }
  if (any) w.Byte(0);
  const uint32_t size = any ? w.used() : 3;
  w.Put(kMarker, 4);
  return size;
}

uint64_t RegionSize(const std::vector<Region>& regions) {
  uint64_t size = 0;
  int32_t doc = -1;
  uint32_t previous = 0;
  for (const Region& r : regions) {
    if (static_cast<int32_t>(r.doc) != doc) {
      size += (doc >= 0 ? 1 : 0) + fw::VarintSize(doc < 0 ? r.doc : r.doc - doc);
      doc = r.doc;
      previous = 0;
    }
    const uint64_t value = uint64_t{r.first} - previous + 4;
    if (value > kVarintMax) continue;
    const uint64_t length = std::min<uint64_t>(uint64_t{r.last} - r.first + 1, kVarintMax);
    size += fw::VarintSize(static_cast<uint32_t>(value)) +
            fw::VarintSize(static_cast<uint32_t>(length));
    previous = r.first;
  }
  return doc >= 0 ? size + 1 : 3;
}

struct ArrayShape {
  int start_width = 0;
  int length_width = 0;
  uint32_t start_base = 0;
  uint32_t length_base = 0;
  bool usable = false;  // every value fits the widths
};

ArrayShape ShapeOf(const std::vector<Region>& regions) {
  ArrayShape a;
  if (regions.empty()) return a;
  uint32_t min_first = 0xFFFFFFFFu, max_first = 0;
  uint64_t min_length = ~uint64_t{0}, max_length = 0;
  for (const Region& r : regions) {
    const uint64_t length = uint64_t{r.last} - r.first + 1;
    min_first = std::min(min_first, r.first);
    max_first = std::max(max_first, r.first);
    min_length = std::min(min_length, length);
    max_length = std::max(max_length, length);
  }
  // The start base is the smallest first word - 1 (modulo 2^32: a first word of 0 has base
  // 0xFFFFFFFF and start value 1).
  a.start_base = min_first - 1;
  a.length_base = static_cast<uint32_t>(min_length);
  const uint64_t start_range = uint64_t{max_first} + 1 - min_first;
  const uint64_t length_range = max_length - min_length;
  if (start_range >= (1u << 31) || length_range >= (1u << 31) || max_length > 0xFFFFFFFFu) return a;
  a.start_width = RangeWidth(static_cast<uint32_t>(start_range));
  a.length_width = RangeWidth(static_cast<uint32_t>(length_range));
  a.usable = true;
  return a;
}

uint64_t ArraySize(const ArrayShape& a, uint64_t entries) {
  return (static_cast<uint64_t>(a.start_width + a.length_width) * entries + 7) / 8 + kHeader;
}

// The array format of regions (one a document) with the shape: bytes of w, its stored size.
uint32_t EncodeArray(const std::vector<Region>& regions, const ArrayShape& a, ByteWriter& w) {
  const uint32_t entries = regions.empty() ? 0 : uint32_t{regions.back().doc} + 1;
  const uint32_t size = static_cast<uint32_t>(ArraySize(a, entries));
  w.ZeroTo(size + 4);
  if (w.failed()) return 0;
  uint8_t* b = w.data();
  b[0] = static_cast<uint8_t>(a.start_width);
  b[1] = static_cast<uint8_t>(a.length_width);
  StoreLe(b + 2, a.start_base, 4);
  StoreLe(b + 6, a.length_base, 4);
  const int ew = a.start_width + a.length_width;
  for (const Region& r : regions) {
    const uint64_t at = uint64_t{kHeader} * 8 + uint64_t{r.doc} * static_cast<uint32_t>(ew);
    WriteBits(b, at, a.start_width, r.first - a.start_base);
    WriteBits(b, at + static_cast<uint64_t>(a.start_width), a.length_width,
              r.last - r.first + 1 - a.length_base);
  }
  w.SetUsed(size);
  return size;
}

// The choice between the formats: an array below 1000 bytes when it is at most three times the
// region format, a larger one when it is at most one eighth larger.
bool ArrayWins(uint64_t array, uint64_t region) {
  return array < 1000 ? array <= 3 * region : array <= region + region / 8;
}

// Puts the regions into the list in the format chosen: 0, 2 when too large (the list empty).
int Encode(Gsv* gsv, FwHandle* h, FwList* l, const std::vector<Region>& regions, bool array,
           const ArrayShape& shape) {
  ByteWriter w(gsv, h->heap);
  uint32_t size = 0, dropped = 0;
  if (array && !regions.empty()) {
    size = EncodeArray(regions, shape, w);
  } else {
    array = false;
    size = EncodeRegions(regions, w, &dropped);
  }
  if (w.failed()) return -2;
  if (h->max_zone_bytes != 0 && size >= h->max_zone_bytes) return 2;
  if (dropped > 0)
    MSG_message(gsv, MCLASS_WARNING, FW_E_ZONE_DROPPED, fw::DbName(gsv, h),
                static_cast<int>(dropped), l->entry);
  if (!fw::InstallData(gsv, h, l, w, size)) return -2;
  l->encoding = array ? kArrayEncoding : kRegionEncoding;
  l->layout[kZoneEntries] = 0;
  if (array) ArrayLayout(l, 0xFFFF);
  Rewind(l);
  return 0;
}

int zone_empty(Gsv* gsv, FwHandle* h, FwList* l) {
  FwListRelease(gsv, h, l);
  l->size = 0;
  l->cursor = 0;
  l->layout[kZoneEntries] = 0;
  l->encoding = kRegionEncoding;
  l->doc = FW_DOC_END;
  return 0;
}

// Sorts the regions of each document by first word (equal first words: the longer first) and
// drops the regions that end before they start.
void Normalise(std::vector<Region>& regions) {
  regions.erase(std::remove_if(regions.begin(), regions.end(),
                               [](const Region& r) { return r.last < r.first; }),
                regions.end());
  std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
    if (a.doc != b.doc) return a.doc < b.doc;
    if (a.first != b.first) return a.first < b.first;
    return a.last > b.last;
  });
}

bool OnePerDocument(const std::vector<Region>& regions) {
  for (size_t i = 1; i < regions.size(); ++i)
    if (regions[i].doc == regions[i - 1].doc) return false;
  return true;
}

// Reads every region of a list (opened) into out, documents renumbered: renumber(doc) gives the
// new number or -1 to drop the document.
template <typename Renumber>
void Collect(FwList* l, std::vector<Region>& out, Renumber renumber) {
  Rewind(l);
  while (Next(l) == 0) {
    const int32_t nd = renumber(l->doc);
    if (nd >= 0) out.push_back(Region{static_cast<uint16_t>(nd), l->value, l->layout[kZoneLast]});
  }
}

int zone_build(Gsv* gsv, FwHandle* h, FwList* l, FwBuilder* builder, uint32_t chain,
               uint32_t documents, uint32_t instances) {
  (void)instances;
  std::vector<Region> regions;
  bool array = h->schema->level == 2;
  for (uint32_t ref = chain; ref != 0;) {
    const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
    if (page == 0 || page > builder->page_count || slot >= FW_PAGE_SLOTS) return -2;
    const FwInstNode& n = builder->pages[page][slot];
    if (!regions.empty() && n.first_doc < regions.back().doc) {
      UTL_internal_error(gsv, 1, "FwListBuild: zone document %d after %d", n.first_doc,
                         regions.back().doc);
      return -2;
    }
    if (n.second_doc & kNoArray) array = false;
    regions.push_back(Region{n.first_doc, n.first, n.second});
    ref = n.next;
  }
  Normalise(regions);
  if (!OnePerDocument(regions)) array = false;
  const uint64_t region = RegionSize(regions);
  const ArrayShape shape = ShapeOf(regions);
  const uint64_t entries = regions.empty() ? 0 : uint64_t{regions.back().doc} + 1;
  const uint64_t array_size = shape.usable ? ArraySize(shape, entries) : 0;
  MSG_message(gsv, MCLASS_DEBUG, MSG_S_FORMAT,
              "zslSize = %d arraySize = %d no of Documents = %d docc = %d\n",
              static_cast<int>(region), static_cast<int>(array_size), int{h->doc_count},
              static_cast<int>(documents));
  array = array && shape.usable && ArrayWins(array_size, region);
  const uint64_t size = array ? array_size : region;
  if (h->max_zone_bytes != 0 && size >= h->max_zone_bytes) {
    zone_empty(gsv, h, l);
    return 2;
  }
  const int rc = Encode(gsv, h, l, regions, array, shape);
  if (rc == 2) zone_empty(gsv, h, l);
  return rc;
}

int zone_merge(Gsv* gsv, FwHandle* h, FwList* l, FwHandle* const* sources, FwList* lists, int count,
               const uint8_t* deleted) {
  std::vector<Region> regions;
  bool array = h->schema->level == 2;
  uint64_t region_estimate = 4 * uint64_t(count) + 4, docs = 0;
  for (int s = 0; s < count; ++s) {
    FwHandle* src = sources[s];
    FwList* sl = &lists[s];
    if (zone_open(gsv, src, sl, 0, 0) != 0) return -2;
    if (sl->flags & FW_LIST_NOT_LOADED) {
      FwListRelease(gsv, src, sl);
      zone_empty(gsv, h, l);
      return static_cast<int>(std::max<uint64_t>(region_estimate, 1));
    }
    const uint32_t src_docs = DocCount(gsv, src);
    docs += src_docs;
    if (ZoneArray(sl->encoding))
      region_estimate += 10 * uint64_t{src_docs};
    else
      region_estimate += sl->size;
    const size_t before = regions.size();
    const uint32_t base = src->doc_base == 0xFFFF ? 0 : src->doc_base;
    Collect(sl, regions, [base, deleted](uint16_t doc) -> int32_t {
      const uint32_t nd = doc + base;
      if (nd >= FW_DOC_END || Bit(deleted, nd)) return -1;
      return static_cast<int32_t>(nd);
    });
    if (!ZoneArray(sl->encoding)) {
      std::vector<Region> mine(regions.begin() + static_cast<long>(before), regions.end());
      if (!OnePerDocument(mine)) array = false;
    }
    FwListRelease(gsv, src, sl);
    if (!regions.empty() && before > 0 && before < regions.size() &&
        regions[before].doc <= regions[before - 1].doc) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_MERGE_ORDER, fw::DbName(gsv, h),
                  unsigned{regions[before].doc}, unsigned{regions[before - 1].doc});
      return -2;
    }
  }
  Normalise(regions);
  const ArrayShape shape = ShapeOf(regions);
  const uint64_t array_estimate =
      static_cast<uint64_t>(shape.start_width + shape.length_width) * docs / 8 + 20;
  array = array && shape.usable && !regions.empty() && ArrayWins(array_estimate, region_estimate);
  const uint64_t estimate = array ? array_estimate : region_estimate;
  if (h->max_zone_bytes != 0 && estimate > h->max_zone_bytes) {
    zone_empty(gsv, h, l);
    return static_cast<int>(std::min<uint64_t>(estimate, 0x7FFFFFFF));
  }
  const int rc = Encode(gsv, h, l, regions, array, shape);
  if (rc == 2) {
    zone_empty(gsv, h, l);
    return static_cast<int>(std::min<uint64_t>(estimate, 0x7FFFFFFF));
  }
  return rc;
}

int zone_load(Gsv* gsv, FwHandle* h, FwList* head) {
  if (head->next == nullptr) {
    const int rc = zone_open(gsv, h, head, 0, 0);
    if (rc != 0) return rc;
    if (head->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    return head->flags & FW_LIST_NOT_LOADED ? FW_E_TOO_LARGE : 0;
  }
  uint64_t total = 4;
  std::vector<FwList*> chunks;
  for (FwList* c = head; c != nullptr; c = c->next) {
    if (c->flags & FW_LIST_WITHHELD) return FW_E_WITHHELD;
    const int rc = zone_open(gsv, h, c, 0, 0);
    if (rc < 0) return rc;
    if (c->flags & FW_LIST_NOT_LOADED) return FW_E_TOO_LARGE;
    total += (ZoneArray(c->encoding) ? 10 * uint64_t{c->layout[kZoneEntries]} : c->size) + 4;
    if (h->max_zone_bytes != 0 && total > h->max_zone_bytes) return FW_E_TOO_LARGE;
    if (zone_next(gsv, h, c) == 0) chunks.push_back(c);
  }
  ByteWriter w(gsv, h->heap);
  int32_t last_doc = -1;
  bool any = false;
  for (;;) {
    uint32_t doc = FW_DOC_END;
    for (FwList* c : chunks) doc = std::min<uint32_t>(doc, c->doc);
    if (doc == FW_DOC_END) break;
    if (any) w.Byte(0);
    w.Varint(last_doc < 0 ? doc : doc - static_cast<uint32_t>(last_doc));
    last_doc = static_cast<int32_t>(doc);
    any = true;
    uint32_t previous = 0;
    for (;;) {
      FwList* best = nullptr;
      for (FwList* c : chunks) {
        if (c->doc != doc) continue;
        if (best == nullptr || c->value < best->value ||
            (c->value == best->value && c->layout[kZoneLast] > best->layout[kZoneLast]))
          best = c;
      }
      if (best == nullptr) break;
      const uint32_t first = best->value, last = best->layout[kZoneLast];
      w.Varint(std::min<uint32_t>(first - previous + 4, kVarintMax));
      w.Varint(std::min<uint32_t>(last - first + 1, kVarintMax));
      previous = first;
      // Every chunk steps past the regions the written one holds.
      for (FwList* c : chunks)
        while (c->doc == doc && c->value >= first && c->layout[kZoneLast] <= last)
          if (zone_next(gsv, h, c) != 0) break;
    }
  }
  if (any) w.Byte(0);
  const uint32_t size = any ? w.used() : 3;
  w.Put(kMarker, 4);
  if (w.failed()) return FW_E_TOO_LARGE;
  FwListClear(gsv, h, head);
  if (!fw::InstallData(gsv, h, head, w, size)) return FW_E_TOO_LARGE;
  head->encoding = kRegionEncoding;
  if (!any) head->flags |= FW_LIST_EMPTY;
  Rewind(head);
  return 0;
}

int zone_probe(Gsv* gsv, FwHandle* h, FwList* l, FwRange* out, const FwRange* in, int flags) {
  (void)flags;
  if (l->doc == FW_DOC_END || l->doc > in->doc || zone_seek(gsv, h, l, in->doc) != 0) {
    *out = FwRange{0, 0, l->doc};
    return 0;
  }
  auto matches = [in](uint32_t first, uint32_t last) {
    if (in->low > in->high) return first == in->low && last == in->high;
    return first <= in->high && last >= in->low;
  };
  if (ZoneArray(l->encoding)) {
    if (ArrayEntry(l, l->doc) && matches(l->value, l->layout[kZoneLast])) {
      *out = FwRange{l->value, l->layout[kZoneLast], l->doc};
      return 1;
    }
    l->flags |= FW_LIST_ARRAY;
    zone_next(gsv, h, l);
    *out = FwRange{0, 0, l->doc};
    return 0;
  }
  // A scan of its own from the document's first region: the list stays where it stood.
  uint32_t o = l->cursor, previous = l->layout[kZonePrevious], v = 0, length = 0;
  while (FirstValue(l->data, l->size, &o, &v) && v != 0 &&
         GetVarint(l->data, l->size, &o, &length)) {
    const uint32_t first = previous + v - 4, last = first + length - 1;
    previous = first;
    if (matches(first, last)) {
      *out = FwRange{first, last, l->doc};
      return 1;
    }
    if (first > in->high) {
      *out = FwRange{first, last, l->doc};
      return 0;
    }
  }
  uint16_t next = FW_DOC_END;
  if (o < l->size && GetVarint(l->data, l->size, &o, &v) && v != kVarintEnd &&
      uint32_t{l->doc} + v < FW_DOC_END)
    next = static_cast<uint16_t>(l->doc + v);
  *out = FwRange{0, 0, next};
  return 0;
}

int zone_purge(Gsv* gsv, FwHandle* h, FwList* l, const uint8_t* deleted, const uint16_t* renumber) {
  if (zone_open(gsv, h, l, 0, 0) != 0) return -2;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  if (l->data == nullptr) return 0;
  auto map = [deleted, renumber](uint16_t doc) -> int32_t {
    if (renumber == nullptr) return Bit(deleted, doc) ? -1 : doc;
    return renumber[doc] == FW_DOC_END ? -1 : renumber[doc];
  };
  std::vector<Region> regions;
  Collect(l, regions, map);
  for (size_t i = 1; i < regions.size(); ++i)
    if (regions[i].doc < regions[i - 1].doc) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_MERGE_ORDER, fw::DbName(gsv, h), unsigned{regions[i].doc},
                  unsigned{regions[i - 1].doc});
      return -2;
    }
  uint32_t kept = 0;
  for (size_t i = 0; i < regions.size(); ++i)
    if (i == 0 || regions[i].doc != regions[i - 1].doc) ++kept;
  ByteWriter w(gsv, h->heap);
  if (!ZoneArray(l->encoding)) {
    uint32_t dropped = 0;
    const uint32_t size = EncodeRegions(regions, w, &dropped);
    if (!fw::InstallData(gsv, h, l, w, size)) return -2;
    l->encoding = kRegionEncoding;
    Rewind(l);
    return static_cast<int>(kept);
  }
  // The array keeps its bases and widths; its entries end at the last document kept.
  ArrayShape a;
  a.start_width = StartWidth(l);
  a.length_width = LengthWidth(l);
  a.start_base = l->layout[kZoneStartBase];
  a.length_base = l->layout[kZoneLengthBase];
  uint32_t size = EncodeArray(regions, a, w);
  if (regions.empty()) {
    w.ZeroTo(kHeader + 4);
    uint8_t* b = w.data();
    if (b != nullptr) {
      b[0] = static_cast<uint8_t>(a.start_width);
      b[1] = static_cast<uint8_t>(a.length_width);
      StoreLe(b + 2, a.start_base, 4);
      StoreLe(b + 6, a.length_base, 4);
    }
    size = kHeader;
  }
  while (size > kHeader && w.data() != nullptr && w.data()[size - 1] == 0) --size;
  if (!fw::InstallData(gsv, h, l, w, size)) return -2;
  l->encoding = kArrayEncoding;
  ArrayLayout(l, DocCount(gsv, h));
  Rewind(l);
  return static_cast<int>(kept);
}

int zone_stats(Gsv* gsv, FwHandle* h, FwList* l, uint16_t doc, uint32_t* documents,
               uint32_t* paragraphs, uint32_t* sentences, uint32_t* instances) {
  *documents = *paragraphs = *sentences = *instances = 0;
  if (l->data == nullptr && zone_open(gsv, h, l, 0, 0) != 0) return -2;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED) || l->data == nullptr)
    return 0;
  Rewind(l);
  if (doc != FW_DOC_END) {
    if (zone_seek(gsv, h, l, doc) != 0) return 0;
    while (l->doc == doc && zone_next(gsv, h, l) == 0 && l->doc == doc) ++*instances;
    *documents = *instances > 0 ? 1 : 0;
    return 0;
  }
  int32_t last = -1;
  while (zone_next(gsv, h, l) == 0) {
    ++*instances;
    if (static_cast<int32_t>(l->doc) != last) ++*documents;
    last = l->doc;
  }
  return 0;
}

int zone_dump(Gsv* gsv, FwHandle* h, FwList* l, const char* text, int verbose) {
  if (l == nullptr) return IO_printf(gsv, "%-28s\t%s\n", "ZoneName", "Fmt\tSize\tDoc\tRegions");
  const char* item = text != nullptr ? text : "";
  if (h->schema->level == 2 && item[0] != '\0') ++item;
  uint32_t d = 0, p = 0, s = 0, n = 0;
  if (zone_stats(gsv, h, l, FW_DOC_END, &d, &p, &s, &n) != 0) return -2;
  const bool array = ZoneArray(l->encoding);
  IO_printf(gsv, "%-28s\t%s\t%ld\t%ld\t%ld\n", item, array ? "Array" : "Wct",
            static_cast<long>(l->data != nullptr ? l->size : 0), static_cast<long>(d),
            static_cast<long>(n));
  if (!verbose || l->data == nullptr || (l->flags & (FW_LIST_EMPTY | FW_LIST_NOT_LOADED))) return 0;
  Rewind(l);
  char line[512];
  int used = -1;
  int32_t current = -1;
  while (zone_next(gsv, h, l) == 0) {
    if (static_cast<int32_t>(l->doc) != current) {
      if (used >= 0) IO_printf(gsv, "%s\n", line);
      used = STR_sprintf(gsv, line, sizeof line, " %3d: ", l->doc);
      current = l->doc;
    }
    const int room = static_cast<int>(sizeof line) - std::max(used, 0);
    if (room > 1)
      used += STR_sprintf(gsv, line + used, room, "%ld-%ld ", static_cast<long>(l->value),
                          static_cast<long>(l->layout[kZoneLast]));
    used = std::min(used, static_cast<int>(sizeof line) - 1);
  }
  if (used >= 0) IO_printf(gsv, "%s\n", line);
  return 0;
}

}  // namespace

namespace fw {

const FwCodec kZoneCodec = {
    .header = 0x10,
    .open = zone_open,
    .seek = zone_seek,
    .next = zone_next,
    .gather = nullptr,
    .load = zone_load,
    .docread = nullptr,
    .probe = zone_probe,
    .build = zone_build,
    .merge = zone_merge,
    .stats = zone_stats,
    .dump = zone_dump,
    .empty = zone_empty,
    .purge = zone_purge,
};

}  // namespace fw
