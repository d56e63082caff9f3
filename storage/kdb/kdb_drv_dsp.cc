// Dispatch fields: the value lies in another file. Per record, _FN holds the file's name, _OF
// the value's offset (relative to the area offset) and _SZ its size.
//
// The name comes from record data, so it is confined: an absolute name or one with a ".."
// segment is refused, and the name is resolved inside the database's own folder (in a
// collection database, inside the collection's folder two levels up). A name that is a link, or
// passes through one, must still lead to a file inside that folder; the file is then opened by
// the name it resolves to, never through a link.
#include <algorithm>
#include <cstring>

#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr int kNameSize = 257;

constexpr int kRealSize = 4096;

struct Located {
  bool has = false;
  int64_t position = 0;
  int64_t size = 0;
  char name[IO_NAME_SIZE] = {};
  char real[kRealSize] = {};  // what name resolves to, or "" when it does not (yet) exist
};

// Resolves the located name and requires it to lie inside base; false when it leads outside.
bool Inside(const char* base, Located* l) {
  if (kos_realpath(l->name, l->real, sizeof l->real) == nullptr) {
    l->real[0] = '\0';  // nothing there to lead anywhere: the open fails by itself
    return true;
  }
  char folder[kRealSize];
  if (kos_realpath(base[0] != '\0' ? base : ".", folder, sizeof folder) == nullptr) return false;
  const size_t n = strlen(folder);
  const bool root = n == 1 && folder[0] == '/';
  return strncmp(l->real, folder, n) == 0 && (root || l->real[n] == '/');
}

bool Confined(const char* name) {
  if (name[0] == '/') return false;
  for (const char* p = name; *p != '\0';) {
    const char* end = strchr(p, '/');
    size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return false;
    p += n;
    while (*p == '/') ++p;
  }
  return true;
}

// The folder names are resolved in: the database's own, or in a collection database the
// database path cut at its last separator and once more.
void BaseOf(const KdbHandle* h, char* out, int size) {
  KdbFolderOf(h->path, out, size);
  if (!(h->descriptor->flags & KDB_DESC_COLLECTION)) return;
  size_t n = strlen(out);
  if (n == 0) {
    STR_0ncpy(nullptr, out, "../../", size);
    return;
  }
  out[n - 1] = '\0';  // drop the separator, then cut once more
  const char* slash = strrchr(out, '/');
  if (slash == nullptr)
    STR_0ncpy(nullptr, out, "../", size);
  else
    out[slash - out + 1] = '\0';
}

int Locate(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, Located* l) {
  *l = Located{};
  int32_t of = 0, sz = 0;
  if (KDBF_read_integer(gsv, h, f->of, record, &of) != 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_OF);
    return -2;
  }
  if (KDBF_read_integer(gsv, h, f->sz, record, &sz) != 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_SZ);
    return -2;
  }
  char name[kNameSize] = {};
  if (KDBF_read_entry(gsv, h, f->fn, record, name, kNameSize - 1) != 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_FN);
    return -2;
  }
  name[kNameSize - 1] = '\0';
  if (name[0] == '\0') return 0;
  if (!Confined(name)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_OUTSIDE, h->display, f->name, record, name);
    return -2;
  }
  char base[IO_NAME_SIZE];
  BaseOf(h, base, sizeof base);
  if (strlen(base) + strlen(name) >= sizeof l->name)
    return KdbFail(gsv, "%s: field %s, record %d: the file name is too long", h->display, f->name,
                   record);
  STR_sprintf(gsv, l->name, sizeof l->name, "%s%s", base, name);
  if (!Inside(base, l)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_OUTSIDE, h->display, f->name, record, l->name);
    return -2;
  }
  l->has = true;
  l->position = int64_t{f->area.offset} + static_cast<uint32_t>(of);
  l->size = static_cast<uint32_t>(sz);
  return 0;
}

int dsp_size(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, int32_t* size) {
  int32_t sz = 0;
  if (KDBF_read_integer(gsv, h, f->sz, record, &sz) != 0) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_SZ);
    return -2;
  }
  *size = sz < 0 ? 0 : sz;
  return 0;
}

// Opens the located file for reading when the range up to end lies within the 2 GB limit.
int OpenDispatched(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, const Located& l,
                   int64_t end, uint32_t* file) {
  *file = 0;
  if (end > kKdbMaxPos)
    return KdbFail(gsv, "%s: field %s, record %d: the value passes the 2 GB limit", h->display,
                   f->name, record);
  const char* name = l.real[0] != '\0' ? l.real : l.name;
  if (KCT_open(gsv, KCT_DEV_KDEV, file, name, 16 | KCT_MODE_CONFINED, 0, nullptr) == 0) return 0;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_DSP_OPEN);
  return -2;
}

int dsp_read(Gsv* gsv, KdbHandle* h, KdbField* f, int32_t record, void* buffer, int32_t size) {
  Located l;
  if (Locate(gsv, h, f, record, &l) < 0) return -2;
  if (!l.has || size <= 0) return 0;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const bool whole = l.size == 0 || l.size >= size;
  const int32_t want = whole ? size : static_cast<int32_t>(l.size);
  if (!whole) out[l.size] = 0;
  uint32_t file = 0;
  if (OpenDispatched(gsv, h, f, record, l, l.position + want, &file) < 0) return -2;
  int32_t n = KCT_read(gsv, file, static_cast<int32_t>(l.position), want, out);
  KCT_close(gsv, file, 0);
  if (n < 0 || (!whole && n < want)) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_SHORT_READ, n < 0 ? 0 : n, want);
    return -2;
  }
  if (n < want) memset(out + n, 0, static_cast<size_t>(want - n));
  return 0;
}

// A file stream over the dispatched range, which closes the file it opened; a record without a
// file or a size gives an empty stream. The caller's mode gives the kind of stream only: a
// dispatched file is never deleted by the stream.
int dsp_read_stream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int mode) {
  Located l;
  if (Locate(gsv, h, f, record, &l) < 0) return -2;
  if (!l.has || l.size == 0) {
    static char kEmpty[1] = {0};
    return TstrBufNew(gsv, out, kEmpty, 0, 0) == TSTR_OK ? 0 : -2;
  }
  uint32_t file = 0;
  if (OpenDispatched(gsv, h, f, record, l, l.position, &file) < 0) return -2;
  if (TstrKctNew(gsv, out, file, KdbStreamKind(mode) | TSTR_FILE_CLOSE,
                 static_cast<uint32_t>(l.position), static_cast<uint32_t>(l.size),
                 l.name) == TSTR_OK)
    return 0;
  KCT_close(gsv, file, 0);
  return -2;
}

}  // namespace

extern "C" ZYN_API int KDBF_dispatch_fname(Gsv* gsv, KdbHandle* h, int field, int32_t record,
                                           char* buffer, int size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f == nullptr || KdbKind(f) != KDB_DSP || buffer == nullptr) return -2;
  Located l;
  if (Locate(gsv, h, f, record, &l) < 0) return -2;
  if (l.has && STR_0ncpy(gsv, buffer, l.name, size) < 0) return -2;
  return 0;
}

const KdbFieldDriver kKdbDspDriver = {
    .entry_size = dsp_size,
    .read_entry = dsp_read,
    .write_entry = nullptr,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = dsp_read_stream,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = nullptr,
};
