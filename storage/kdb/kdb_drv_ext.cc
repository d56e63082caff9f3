// External fields: the value is served by a field driver of kind "KDBFIELD", connected by its
// specification text (a linked driver, or a library that must be a bare name in the
// installation's platform folder: the driver package refuses anything else). Every call first
// expands the field's argument text into 256 bytes, with $FIELDNAME, $RECNO and, for any other
// name, the printed value of the database's field of that name at the record.
//
// Entry points, in the order they are connected (the driver's data word first):
//   SIZE(data, text, int32_t* size)                      0, or non-zero for a failure
//   READ(data, text, void* buffer, uintptr_t size)       0, or non-zero
//   WRITE(data, text, const void* value, uintptr_t length)
//   FILTER(data, text, const KdbExtFilter* request)      0, or non-zero
// Values of other types than text pass as their printed form (length 0 on WRITE).
#include <cstring>

#include <zyn/atol.h>
#include <zyn/callback.h>
#include <zyn/drvr.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/strutil.h>
#include <zyn/template.h>
#include "storage/kdb/kdb_ext.h"

namespace {

constexpr int kSize = 0, kRead = 1, kWrite = 2;
constexpr int kTextSize = 256;
constexpr int kValueText = 64;
constexpr char kDatePattern[] = "${yyyy}${mm}${dd}${hh24}${mi}${ss}";

struct Expansion {
  Gsv* gsv;
  KdbHandle* h;
  KdbField* f;
  int32_t record;
};

int Provide(Gsv* gsv, uintptr_t context, const char* name, char* out, int room) {
  const Expansion* e = reinterpret_cast<const Expansion*>(context);
  if (strcmp(name, "FIELDNAME") == 0) return STR_0ncpy(gsv, out, e->f->name, room) >= 0 ? 0 : -1;
  if (strcmp(name, "RECNO") == 0)
    return STR_sprintf(gsv, out, room, "%ld", static_cast<long>(e->record)) >= 0 ? 0 : -1;
  out[0] = '\0';
  if (e->record < 0) return 0;
  int field = KDBN_id_quiet(gsv, e->h, name);
  if (field < 0 || field == e->f->number) return 0;
  KdbQuiet quiet(gsv);
  KDBF_read_printed(gsv, e->h, field, e->record, out, room, 0);
  return 0;
}

}  // namespace

int KdbExtExpand(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, char* out) {
  Expansion e{gsv, h, f, record};
  out[0] = '\0';
  int rc = UTL_SYSCALL_construct(gsv, f->args != nullptr ? f->args : "", out, kTextSize, nullptr,
                                 nullptr, Provide, reinterpret_cast<uintptr_t>(&e));
  if (rc == -2)
    return KdbFail(gsv, "%s: field %s: the driver's argument text passes %d bytes", h->display,
                   f->name, kTextSize - 1);
  return 0;
}

int KdbExtCall(Gsv* gsv, KdbHandle* h, KdbField* f, int entry, int kind, uintptr_t c, uintptr_t d,
               const char* text) {
  DrvrRecord* driver = f->driver;
  if (driver == nullptr || entry >= driver->entry_count || driver->entries == nullptr ||
      driver->entries[entry] == nullptr)
    return KdbFail(gsv, "%s: field %s: the field driver has no entry %d", h->display, f->name,
                   entry);
  DrvrInstance* instance = nullptr;
  if (DrvrCreateInstance(driver, &instance, 1) < 0) return -2;
  int rc = DrvrMakeCallBackX(instance, kind, entry, driver->data, reinterpret_cast<uintptr_t>(text),
                             c, d, 0, 0);
  DrvrDestroyInstance(instance);
  if (rc != 0)
    return KdbFail(gsv, "%s: field %s: the field driver failed (%d)", h->display, f->name, rc);
  return 0;
}

int KdbExtPrint(Gsv* gsv, KdbField* f, const void* data, int32_t length, char* out) {
  const int vt = KdbValueType(f);
  unsigned char b[8] = {};
  memcpy(b, data, static_cast<size_t>(length < 0 ? 0 : length > 8 ? 8 : length));
  int32_t v = KdbDecode(b, f->width < 4 ? f->width : 4, vt == KDB_SIGNED);
  switch (vt) {
    case KDB_SIGNED:
      return STR_sprintf(gsv, out, kValueText, "%ld", static_cast<long>(v)) < 0 ? -2 : 0;
    case KDB_UNSIGNED:
      return STR_sprintf(gsv, out, kValueText, "%lu",
                         static_cast<unsigned long>(static_cast<uint32_t>(v))) < 0
                 ? -2
                 : 0;
    case KDB_DATE:
      return KDATE_export(gsv, kDatePattern, static_cast<uint32_t>(v), out, kValueText) < 0 ? -2
                                                                                            : 0;
    case KDB_XDATE:
      return XDATE_export(gsv, kDatePattern, static_cast<uint32_t>(v), out, kValueText) < 0 ? -2
                                                                                            : 0;
    case KDB_FLOAT:
      return KFLOAT_export(gsv, b, out, kValueText) < 0 ? -2 : 0;
    default:
      out[0] = '\0';
      return 0;
  }
}

namespace {

int ext_size(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, int32_t* size) {
  char text[kTextSize];
  if (KdbExtExpand(gsv, h, f, record, text) < 0) return -2;
  int32_t n = 0;
  if (KdbExtCall(gsv, h, f, kSize, CALLBACK_KIND_A1A2A3, reinterpret_cast<uintptr_t>(&n), 0, text) <
      0)
    return -2;
  *size = n < 0 ? 0 : n;
  return 0;
}

int ext_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size) {
  char text[kTextSize];
  if (KdbExtExpand(gsv, h, f, record, text) < 0) return -2;
  const int vt = KdbValueType(f);
  if (vt == KDB_TEXT)
    return KdbExtCall(gsv, h, f, kRead, CALLBACK_KIND_A1A2A3A4, reinterpret_cast<uintptr_t>(buffer),
                      static_cast<uintptr_t>(size), text);
  char value[kValueText] = {};
  if (KdbExtCall(gsv, h, f, kRead, CALLBACK_KIND_A1A2A3A4, reinterpret_cast<uintptr_t>(value),
                 kValueText, text) < 0)
    return -2;
  value[kValueText - 1] = '\0';
  unsigned char b[8] = {};
  int width = 4;
  if (vt == KDB_SIGNED || vt == KDB_UNSIGNED) {
    uint32_t v = static_cast<uint32_t>(STR_atol(value));
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  } else if (vt == KDB_DATE || vt == KDB_XDATE) {
    uint32_t v = 0;
    if (vt == KDB_DATE)
      locDateInput(gsv, value, &v);
    else
      XDATE_import(gsv, value, &v);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  } else if (vt == KDB_FLOAT) {
    KFLOAT_import(gsv, value, b);
    width = 8;
  }
  if (size > 0) memcpy(buffer, b, static_cast<size_t>(size < width ? size : width));
  return 0;
}

int ext_write(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const void* data,
              int32_t length) {
  char text[kTextSize];
  if (KdbExtExpand(gsv, h, f, record, text) < 0) return -2;
  if (KdbValueType(f) == KDB_TEXT)
    return KdbExtCall(gsv, h, f, kWrite, CALLBACK_KIND_A1A2A3A4, reinterpret_cast<uintptr_t>(data),
                      static_cast<uintptr_t>(length), text);
  char value[kValueText];
  if (KdbExtPrint(gsv, f, data, length, value) < 0) return -2;
  return KdbExtCall(gsv, h, f, kWrite, CALLBACK_KIND_A1A2A3A4, reinterpret_cast<uintptr_t>(value),
                    0, text);
}

// The printed value (at most 32752 bytes, as the driver sizes it) in a memory stream.
int ext_read_stream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int) {
  int32_t size = 0;
  if (ext_size(gsv, h, f, record, &size) < 0) return -2;
  if (size > 32752) size = 32752;
  char* block = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size + 1), HEAP_NO_COLOR));
  if (block == nullptr) return KdbNoMemory(gsv);
  block[0] = '\0';
  if (size > 0 && KDBF_read_printed(gsv, h, f->number, record, block, size + 1, 0) < 0) {
    HEAP_free_huge(gsv, nullptr, block);
    return -2;
  }
  return KdbTextStream(gsv, out, block);
}

}  // namespace

const KdbFieldDriver kKdbExtDriver = {
    .entry_size = ext_size,
    .read_entry = ext_read,
    .write_entry = ext_write,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = ext_read_stream,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = KdbFilterExt,
};
