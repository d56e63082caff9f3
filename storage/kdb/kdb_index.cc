// Field state, and the hook through which writes keep indexes and bounds in step.
//
// The state of field n is record n of "_DDFLAG" (field 0, one unsigned byte) of the "$$f" table:
// 0x01 index and bounds are stale, 0x02 the index carries cluster marks, 0x04 the values of a
// variable-width field are not stored contiguously. A database without "$$f" reads every state
// as 0x05 (stale and scattered), so nothing ever trusts an index or a contiguous run there.
//
// Until index maintenance is built, a write to a field with an index or bounds marks them
// stale: the stored index is then never used, finds scan and filters read every record, and a
// rebuild makes it usable again. The index is never left describing values it does not hold.
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kDdFlag = 0;  // "_DDFLAG"
constexpr int kNoDdfState = kStateStale | kStateScattered;

bool HasDdf(const KdbHandle* h) {
  return (h->descriptor->flags & KDB_DESC_DDF) && h->tables != nullptr;
}

}  // namespace

int KdbStateGet(Gsv* gsv, KdbHandle* h, int field) {
  if (!HasDdf(h)) return kNoDdfState;
  unsigned char b[1] = {0};
  if (KDBF_read_entry(gsv, h, kDdFlag, field, b, 1) != 0) return -2;
  return b[0];
}

int KdbStateSet(Gsv* gsv, KdbHandle* h, int field, uint8_t bits, bool on) {
  if (!HasDdf(h)) return 0;
  int state = KdbStateGet(gsv, h, field);
  if (state < 0) return -2;
  const unsigned char now = static_cast<unsigned char>(on ? (state | bits) : (state & ~bits));
  if (now == state) return 0;
  return KDBF_write_entry(gsv, h, kDdFlag, field, &now, 1) == 0 ? 0 : -2;
}

int KdbIndexRoom(Gsv* gsv, KdbHandle* h, const KdbField* f, int64_t end) {
  const KdbField* ix = KdbFieldQuiet(h, f->ix);
  if (ix == nullptr || ix->width < 1 || ix->width > 4) return 0;
  const int64_t capacity = int64_t{1} << (8 * ix->width - 1);
  if (end <= capacity) return 0;
  return KdbFail(gsv, "%s: field %s: record %ld is beyond the %ld records its index can number",
                 h->display, f->name, static_cast<long>(end - 1), static_cast<long>(capacity));
}

int KdbIndexedWrite(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
                    int32_t length, KdbWriteSlot slot) {
  if (KdbStateSet(gsv, h, f->number, kStateStale, true) < 0) return -2;
  return slot(gsv, h, f, record, data, length);
}
