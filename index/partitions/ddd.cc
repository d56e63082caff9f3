// The reserved fields of a partition's document database: the key field whose entries count the
// documents, the database's stamp, its description and the bitmap of deleted documents.
#include <algorithm>
#include <cstring>

#include <zyn/bitvec.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>
#include "index/partitions/part_internal.h"

namespace {

// Looks up reserved fields by name in an already open document database and reads or writes them,
// answering 0 or -2. The functions share no state beyond the database handle; the deleted map
// relies on the document count when its caller passes none. Stamp and description each live in
// record 0 of their field.
constexpr int kDescSize = 257;  // _PARTDESC: at most 256 bytes

}  // namespace

extern "C" {

// The first of the four fields that exists decides: if its entry count can't be read, the search
// stops with the no-key message instead of trying the next name. On every failure count stays 0.
ZYN_API int DddDocCountGet(Gsv* gsv, KdbHandle* ddd, uint16_t* count) {
  if (count != nullptr) *count = 0;
  const char* name = ddd != nullptr ? KDB_descriptor(gsv, ddd) : "";
  if (ddd != nullptr) {
    for (const char* key : {KGW_KEY_FIELD, "_DOCID", "DOCFORMAT", "DOC"}) {
      const int field = KDBN_id_quiet(gsv, ddd, key);
      if (field < 0) continue;
      const int32_t n = KDBF_num_entries(gsv, ddd, field);
      if (n < 0) break;
      if (n > 0xFFFF) {
        MSG_message(gsv, MCLASS_ERROR, DDD_E_TOO_MANY, name, static_cast<int>(n));
        return -2;
      }
      if (count != nullptr) *count = static_cast<uint16_t>(n);
      return 0;
    }
  }
  MSG_message(gsv, MCLASS_ERROR, DDD_E_NO_KEY, name != nullptr ? name : "");
  return -2;
}

ZYN_API int DddStampRead(Gsv* gsv, KdbHandle* ddd, uint32_t* stamp) {
  if (stamp != nullptr) *stamp = 0;
  const int field = ddd != nullptr ? KDBN_id_quiet(gsv, ddd, "_DDDSTAMP") : -1;
  if (field < 0) return -2;
  const int32_t n = KDBF_num_entries(gsv, ddd, field);
  if (n < 0) return -2;
  // A field that exists but was never written is no error: the stamp reads as 0. Only a missing or
  // unreadable field gives -2.
  if (n == 0) return 0;
  int32_t v = 0;
  if (KDBF_read_integer(gsv, ddd, field, 0, &v) != 0) return -2;
  if (stamp != nullptr) *stamp = static_cast<uint32_t>(v);
  return 0;
}

// The stamp is stored as a signed integer and cast back on reading, so 0xFFFFFFFF is held as -1
// and returns unchanged.
ZYN_API int DddStampWrite(Gsv* gsv, KdbHandle* ddd, uint32_t stamp) {
  if (ddd == nullptr) return -2;
  return KDBN_write_integer(gsv, ddd, "_DDDSTAMP", 0, static_cast<int32_t>(stamp)) == 0 ? 0 : -2;
}

ZYN_API int DddPartDescWrite(Gsv* gsv, KdbHandle* ddd) {
  if (ddd == nullptr) return -2;
  char text[kDescSize];
  const char* program = IO_get_progname(gsv);
  const char* date = KDATE_asctime(gsv);
  STR_sprintf(gsv, text, sizeof text, "%s (%s) - %s", program != nullptr ? program : "", "Zyn 2.0",
              date != nullptr ? date : "");
  return KDBN_write_string(gsv, ddd, "_PARTDESC", 0, text) == 0 ? 0 : -2;
}

// On success the caller owns *out and frees it with HEAP_free_huge. A 0 result may still leave
// *out null, so test the pointer before using the bits.
ZYN_API int DddDeletedMap(Gsv* gsv, KdbHandle* ddd, uint32_t count, uint8_t** out) {
  if (out != nullptr) *out = nullptr;
  if (ddd == nullptr || out == nullptr) return -2;
  if (count == 0) {
    uint16_t n = 0;
    if (DddDocCountGet(gsv, ddd, &n) != 0) return -2;
    count = n;
  }
  // _SECURITY takes precedence; _DELETE is consulted only without it, and there the negated
  // equality selects values other than 0.
  int field = KDBN_id_quiet(gsv, ddd, "_SECURITY");
  int op = TPOP_SEC | TPOP_MOD_NOT;
  const char* text = "0x00FFFFFF";
  uint32_t work_size = std::min<uint32_t>(4 * count, 8192);
  if (field < 0) {
    field = KDBN_id_quiet(gsv, ddd, "_DELETE");
    if (field < 0) return 0;  // no document is deleted
    op = TPOP_EQ | TPOP_MOD_NOT;
    text = "0";
    work_size = std::min<uint32_t>(count, 8192);
  }
  // Rounds up with a spare: 16 documents take 3 bytes, and a count of 0 still gets one.
  const uint32_t bytes = (count >> 3) + 1;
  auto* bits = static_cast<uint8_t*>(HEAP_alloc_huge(gsv, nullptr, bytes, HEAP_NO_COLOR));
  // The floor of 16 bytes must match the size passed to KDBF_filter below.
  void* work = HEAP_alloc_huge(gsv, nullptr, std::max<uint32_t>(work_size, 16), HEAP_NO_COLOR);
  if (bits == nullptr || work == nullptr) {
    if (bits != nullptr) HEAP_free_huge(gsv, nullptr, bits);
    if (work != nullptr) HEAP_free_huge(gsv, nullptr, work);
    MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
    return -2;
  }
  memset(bits, 0, bytes);
  const int rc = KDBF_filter(gsv, ddd, field, 0, static_cast<int32_t>(count), op, text, bits, work,
                             static_cast<int32_t>(std::max<uint32_t>(work_size, 16)), BIT_B, 0);
  HEAP_free_huge(gsv, nullptr, work);
  if (rc != 0) {
    HEAP_free_huge(gsv, nullptr, bits);
    return -2;
  }
  *out = bits;
  return 0;
}

}  // extern "C"
