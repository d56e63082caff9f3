// The packed integers and occurrence header bytes of n-gram files (<zyn/ngram.h>), and the
// n-gram information of an open file.
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/msg.h>
#include <zyn/ngram.h>

namespace {

// The order matches the NGM_F_* indexes: NgmInfoRead stores the id of name i in fields[i], and
// later reads pick fields by those constants, so a name moved here alone would redirect them.
const char* const kFieldNames[NGM_FIELDS] = {"_NGMSTAMP", "_WLDSTAMP", "_WLDREV",   "NGRAMLEV1",
                                             "NGRAMLEV2", "NGRAMTEXT", "NGRAMRECS", "NGRAMINFO"};

}  // namespace

extern "C" {

// The lead byte's high bits tell the length, and the remaining bytes follow high byte first.
// Values over NGM_PACK_MAX are stored as that maximum. The result is the place for the next value,
// and the caller must have left room for up to 4 bytes at b. For example, 300 (0x12C) becomes 0xC1
// 0x2C.
ZYN_API uint8_t* NgmPackPut(uint8_t* b, uint32_t v) {
  if (v > NGM_PACK_MAX) v = NGM_PACK_MAX;
  if (v < 192) {
    b[0] = static_cast<uint8_t>(v);
    return b + 1;
  }
  if (v < 0x2000) {
    b[0] = static_cast<uint8_t>(0xC0 | (v >> 8));
    b[1] = static_cast<uint8_t>(v);
    return b + 2;
  }
  if (v < 0x100000) {
    b[0] = static_cast<uint8_t>(0xE0 | (v >> 16));
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v);
    return b + 3;
  }
  b[0] = static_cast<uint8_t>(0xF0 | (v >> 24));
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
  return b + 4;
}

// The bounds are the same as in NgmPackPut and must change together with them, or sizes computed
// ahead would differ from the bytes written.
ZYN_API int NgmPackSize(uint32_t v) {
  return v < 192 ? 1 : v < 0x2000 ? 2 : v < 0x100000 ? 3 : 4;
}

// Only the lead byte decides how many further bytes are read, so a whole value must be present at
// p. 0xC1 0x2C gives 1 << 8 | 0x2C = 300.
ZYN_API uint32_t NgmPackPeek(const uint8_t* p) {
  const uint8_t b = p[0];
  if (b < 0xC0) return b;
  if (b < 0xE0) return uint32_t{b & 0x1Fu} << 8 | p[1];
  if (b < 0xF0) return uint32_t{b & 0x0Fu} << 16 | uint32_t{p[1]} << 8 | p[2];
  if (b < 0xF8)
    return uint32_t{b & 0x07u} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  // Lead bytes from 0xF8 up carry no value and are reported as the end mark.
  return NGM_PACK_ENDED;
}

// The step repeats the lead byte classes of NgmPackPeek; an end mark moves the cursor by one byte.
ZYN_API uint32_t NgmPackGet(const uint8_t** cursor) {
  const uint8_t b = (*cursor)[0];
  const uint32_t v = NgmPackPeek(*cursor);
  *cursor += b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
  return v;
}

// Bits 0 to 3 hold the offset, bit 4 marks the last trigram of the word, and bits 5 to 7 hold the
// variants. Offset 2 in a word of length 5 with 3 variants gives 0x02 | 0x10 | 0x60 = 0x72.
ZYN_API uint8_t NgmHeaderPut(uint32_t offset, uint32_t length, uint32_t variants) {
  uint8_t h = static_cast<uint8_t>(offset < 15 ? offset : 15);
  // The test for 3 keeps length - 3 from wrapping below zero. It uses the real offset, so the mark
  // is right even where the stored offset is capped at 15.
  if (length >= 3 && offset == length - 3) h |= 0x10;
  h |= static_cast<uint8_t>((variants < 7 ? variants : 7) << 5);
  return h;
}

ZYN_API int NgmHeaderGet(uint8_t header, uint32_t* offset, uint32_t* variants, uint32_t* last) {
  const uint32_t o = header & 0x0F, v = header >> 5;
  // 15 stands for 15 or more, so the exact offset is unknown and NGM_OPEN is returned; 7 variants
  // are treated the same way.
  if (offset != nullptr) *offset = o == 15 ? NGM_OPEN : o;
  if (variants != nullptr) *variants = v == 7 ? NGM_OPEN : v;
  if (last != nullptr) *last = (header >> 4) & 1;
  return 0;
}

ZYN_API int NgmInfoRead(Gsv* gsv, HEAP* heap, NgmInfo** out, KdbHandle* database) {
  *out = nullptr;
  if (database == nullptr) return -2;
  // The record is filled on the stack and copied to the heap only after every read has succeeded,
  // so a failure leaves *out null and nothing to free.
  NgmInfo info{};
  info.database = database;
  // NgmInfoFree takes the heap from the record itself.
  info.heap = heap;
  for (int i = 0; i < NGM_FIELDS; ++i) {
    info.fields[i] = KDBN_id_quiet(gsv, database, kFieldNames[i]);
    if (info.fields[i] < 0) {
      MSG_message(gsv, MCLASS_ERROR, SPAN_E_NGRAM, KDB_descriptor(gsv, database));
      return -2;
    }
  }
  info.lev1 = KDBF_num_entries(gsv, database, info.fields[NGM_F_LEV1]);
  info.lev2 = KDBF_num_entries(gsv, database, info.fields[NGM_F_LEV2]);
  info.trigrams = KDBF_num_entries(gsv, database, info.fields[NGM_F_TEXT]);
  if (info.lev1 < 0 || info.lev2 < 0 || info.trigrams < 0) return -2;
  if (NgmWldRevRead(gsv, database, &info.revision, 1) != 0) return -2;
  auto* record = static_cast<NgmInfo*>(HEAP_alloc(gsv, heap, sizeof(NgmInfo), HEAP_NO_COLOR));
  if (record == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, NGM_E_MEMORY);
    return -2;
  }
  *record = info;
  *out = record;
  return 0;
}

ZYN_API int NgmInfoFree(Gsv* gsv, NgmInfo* info) {
  if (info != nullptr) HEAP_free(gsv, info->heap, info);
  return 0;
}

ZYN_API int NgmWldRevRead(Gsv* gsv, KdbHandle* database, int32_t* value, int which) {
  *value = 0;
  const char* name = which != 0 ? "_WLDREV" : "_WLDSTAMP";
  const int field = KDBN_id(gsv, database, name);
  if (field < 0) return -2;
  // A field without entries counts as value 0 and is a success; only a missing field or a failed
  // read gives -2.
  if (KDBF_num_entries(gsv, database, field) < 1) return 0;
  return KDBF_read_integer(gsv, database, field, 0, value) == 0 ? 0 : -2;
}

ZYN_API int NgmWldRevWrite(Gsv* gsv, KdbHandle* database, int32_t value, int which) {
  // Entry 0 is the same one that NgmWldRevRead reads back.
  return KDBN_write_integer(gsv, database, which != 0 ? "_WLDREV" : "_WLDSTAMP", 0, value) == 0
             ? 0
             : -2;
}

}  // extern "C"
