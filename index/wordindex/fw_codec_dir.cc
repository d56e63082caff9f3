// The word-list directory codec: the list of a word in a word-list directory (a word index with
// PARTNUM, such as a span word list) names the partitions whose word indexes hold the word and
// the word's entry in each.
//
// Stored list (encoding byte 24): 32-bit little-endian entries, one per partition holding the
// word, no terminator:
//   bits 24-31  the span index: the partition's position in PARTNUM + 1 (1 to 255)
//   bits 0-23   the word's entry number in that partition's word index
// The list is read with 4 zero bytes behind it, so a 0 entry always follows the stored ones.
//
// A list read from a database is checked when it is opened (whole entries, span indexes within
// PARTNUM): a damaged list is reported and reads as not loaded.
#include <algorithm>
#include <cstring>

#include <zyn/doclists.h>
#include <zyn/format.h>
#include <zyn/fw.h>
#include <zyn/fwbuild.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include "index/wordindex/fw_codec_internal.h"

namespace {

using fw::LoadLe;

constexpr uint8_t kEncoding = 24;
constexpr int kMaxSpan = 255;

// The partitions of the directory (PARTNUM entries, at most 255); -1 when it cannot be read.
int32_t SpanSize(Gsv* gsv, FwHandle* h) {
  if (h->schema->partnum_field < 0) return 0;
  const int32_t n = KDBF_num_entries(gsv, h->database, h->schema->partnum_field);
  return n < 0 ? -1 : std::min(n, kMaxSpan);
}

int dir_open(Gsv* gsv, FwHandle* h, FwList* l, int, int) {
  l->doc = FW_DOC_END;
  if (l->flags & (FW_LIST_WITHHELD | FW_LIST_EMPTY | FW_LIST_NOT_LOADED)) return 0;
  if (l->data != nullptr || l->entry < 0) return 0;
  const int rc = FwListRead(gsv, h, l, 0, 0, 4);
  if (rc != 0) return rc;
  if (l->data == nullptr) return 0;
  memset(l->data + l->size, 0, 4);
  const int32_t span = SpanSize(gsv, h);
  if (span < 0) {
    FwListRelease(gsv, h, l);
    return -2;
  }
  const char* why = l->size % 4 != 0 ? "a partial entry" : nullptr;
  for (uint32_t o = 0; why == nullptr && o + 4 <= l->size; o += 4) {
    const uint32_t index = LoadLe(l->data + o, 4) >> 24;
    if (index == 0 || static_cast<int32_t>(index) > span) why = "a span index outside PARTNUM";
  }
  if (why != nullptr) fw::ListDamaged(gsv, h, l, why);
  l->cursor = 0;
  return 0;
}

int dir_build(Gsv* gsv, FwHandle* h, FwList* l, FwBuilder*, uint32_t, uint32_t, uint32_t) {
  // Directory lists come from the word-list merge build, never from instance chains.
  FwListRelease(gsv, h, l);
  return -2;
}

int dir_empty(Gsv* gsv, FwHandle* h, FwList* l) {
  FwListRelease(gsv, h, l);
  l->flags |= FW_LIST_NOT_LOADED;
  l->size = 0;
  l->qualify_size = l->location_size = 0;
  l->encoding = kEncoding;
  return 0;
}

const char* TypeOf(const FwHandle* h, const char* text) {
  if (h->schema->level != 2) return "Word";
  switch (text[0]) {
    case '.':
      return "Word";
    case '<':
      return "Zone";
    case '=':
      return "Attr";
    case '#':
      return "Num ";
    default:
      return "????";
  }
}

int dir_dump(Gsv* gsv, FwHandle* h, FwList* l, const char* text, int verbose) {
  if (l == nullptr) return IO_printf(gsv, "%-28s\t%s\n", "Text", "Type\t~Doc\t~Inst");
  const char* item = text != nullptr ? text : "";
  const char* type = TypeOf(h, item);
  if (h->schema->level == 2 && item[0] != '\0') ++item;
  uint32_t documents = 0, instances = 0;
  if (l->entry >= 0 && h->schema->freq_field >= 0)
    FwFreqRead(gsv, h, l->entry, &documents, &instances);
  IO_printf(gsv, "%-28s\t%s\t%ld\t%ld\n", item, type, static_cast<long>(documents),
            static_cast<long>(instances));
  if (!verbose) return 0;
  if (l->data == nullptr && dir_open(gsv, h, l, 0, 0) != 0) return -2;
  if (l->data == nullptr) return 0;
  int32_t parts[kMaxSpan] = {};
  const int32_t span = SpanSize(gsv, h);
  for (int32_t i = 0; i < span; ++i)
    KDBF_read_integer(gsv, h->database, h->schema->partnum_field, i, &parts[i]);
  char line[320];
  int used = 0;
  line[0] = '\0';
  // The entries up to the first 0: the stored ones, then the zero bytes the read appended.
  for (uint32_t o = 0; o + 4 <= l->size + 4; o += 4) {
    const uint32_t e = LoadLe(l->data + o, 4);
    if (e == 0) break;
    const uint32_t index = e >> 24;
    const long part = index >= 1 && static_cast<int32_t>(index) <= span ? parts[index - 1] : 0;
    used += STR_sprintf(gsv, line + used, static_cast<int>(sizeof line) - used, " %8.8ld:%ld ",
                        part, static_cast<long>(e & 0xFFFFFF));
    used = std::min(used, static_cast<int>(sizeof line) - 1);
    if (used > 230) {
      IO_printf(gsv, "%s", line);
      used = 0;
      line[0] = '\0';
    }
  }
  IO_printf(gsv, "%s\n", line);
  return 0;
}

}  // namespace

namespace fw {

const FwCodec kDirectoryCodec = {
    .header = 0x18,
    .open = dir_open,
    .seek = nullptr,
    .next = nullptr,
    .gather = nullptr,
    .load = nullptr,
    .docread = nullptr,
    .probe = nullptr,
    .build = dir_build,
    .merge = nullptr,
    .stats = nullptr,
    .dump = dir_dump,
    .empty = dir_empty,
    .purge = nullptr,
};

}  // namespace fw
