// The storage kinds whose value does not depend on the record: constants (kept in the
// descriptor), automatic values (derived from the database's and its class's names) and
// write-once values (record n of "_DDVALUE" in the "$$f" table holds the value of field n).
// Their filters test the one value and set every bit of the range or none (kdb_filter.cc).
#include <algorithm>
#include <cstring>

#include <zyn/io.h>
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kDdValue = 1;  // "_DDVALUE"

int con_size(Gsv*, KdbHandle*, KdbField* f, int32_t, int32_t* size) {
  *size = f->width;
  return 0;
}

int con_read(Gsv*, KdbHandle*, KdbField* f, int32_t, void* buffer, int32_t size) {
  const int32_t n = std::min<int32_t>(size, f->width);
  if (n > 0) memcpy(buffer, f->value, n);
  return 0;
}

// The text of an automatic value into out (IO_NAME_SIZE bytes).
void AutoText(Gsv* gsv, KdbHandle* h, const KdbField* f, char* out) {
  out[0] = '\0';
  const KdbHandle* cls = h->sire;
  const char* text = nullptr;
  switch (f->source) {
    case 0:
      text = h->display;
      break;
    case 1:
      text = h->path;
      break;
    case 2:
      text = cls != nullptr ? cls->display : nullptr;
      break;
    case 3:
      text = cls != nullptr ? cls->path : nullptr;
      break;
    case 4:
      text = IO_getroot(gsv, h->path);
      break;
    case 5:
      text = cls != nullptr ? IO_getroot(gsv, cls->path) : nullptr;
      break;
    default:
      break;
  }
  if (text == nullptr) return;
  size_t n = strnlen(text, IO_NAME_SIZE - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

int aut_size(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t, int32_t* size) {
  char text[IO_NAME_SIZE];
  AutoText(gsv, h, f, text);
  *size = static_cast<int32_t>(strlen(text) + 1);
  return 0;
}

int aut_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t, void* buffer, int32_t size) {
  char text[IO_NAME_SIZE];
  AutoText(gsv, h, f, text);
  const int32_t n = std::min<int32_t>(size, static_cast<int32_t>(strlen(text) + 1));
  if (n > 0) memcpy(buffer, text, n);
  return 0;
}

int wrm_size(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t, int32_t* size) {
  int32_t n = KDBF_entry_size(gsv, h, kDdValue, f->number);
  if (n < 0) return -2;
  *size = n;
  return 0;
}

int wrm_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t, void* buffer, int32_t size) {
  return KDBF_read_entry(gsv, h, kDdValue, f->number, buffer, size) == 0 ? 0 : -2;
}

int wrm_write(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t, const void* data, int32_t length) {
  return KDBF_write_entry(gsv, h, kDdValue, f->number, data, length) == 0 ? 0 : -2;
}

}  // namespace

const KdbFieldDriver kKdbConDriver = {
    .entry_size = con_size,
    .read_entry = con_read,
    .write_entry = nullptr,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = nullptr,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = KdbFilterOnce,
};

const KdbFieldDriver kKdbAutDriver = {
    .entry_size = aut_size,
    .read_entry = aut_read,
    .write_entry = nullptr,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = nullptr,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = KdbFilterOnce,
};

const KdbFieldDriver kKdbWrmDriver = {
    .entry_size = wrm_size,
    .read_entry = wrm_read,
    .write_entry = wrm_write,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = nullptr,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = KdbFilterOnce,
};

const KdbFieldDriver kKdbDefaultDriver = {
    .entry_size = nullptr,  // size 0
    .read_entry = nullptr,
    .write_entry = nullptr,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = nullptr,  // the printed value
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = nullptr,
};
