// Database files in containers: the packed header, the instance descriptor file, opening the
// areas of a handle, record counts from file sizes, and the byte transfer every field driver
// goes through.
//
// Packed header entry "$$$" (256 bytes):
//   offset  size  content
//   0       5     "3.00\n"
//   5       251   the style path (the class to load), zero-terminated; "./" stands for the
//                 database's own folder
//   ...           zero bytes to the end
//
// Area files: a packed area is the pack's entry of the area's name; any other area is the file
// named by the database path with the area's name as its extension. A table area holds offset
// reserved bytes and then one row per record; a heap area offset reserved bytes, 32 more and
// then the values (kdb_drv_var.cc).
#include <cstring>

#include <zyn/charset.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kdir.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr char kHeaderEntry[] = "$$$";
constexpr char kHeaderMagic[] = "3.00\n";
constexpr int kMagicLength = 5;
constexpr int kHeaderSize = 256;
constexpr int kKindFile = KCT_KIND_CACHED | KCT_DEV_KDEV;    // 65
constexpr int kKindEntry = KCT_KIND_CACHED | KCT_KIND_KDIR;  // 80
constexpr KctOption kFileOptions[] = {{KCT_OPT_OSDEV, KCT_DEV_UIO}, {0, 0}};
constexpr const char* kInstanceNotice =
    "# This file names the class descriptor of a record database; do not edit.";

int ModeOf(const KdbHandle* h) {
  return static_cast<int>((h->flags >> 4) & 15);
}

int OpenFlags(const KdbHandle* h, int priority, int mode) {
  int flags = priority & 3;
  if (h->flags & KDB_CACHE_AGE) flags |= 0x40;
  if ((mode & KCT_ACCESS_MASK) == 0) flags |= KCT_FLAG_READONLY;
  return flags;
}

// The database path with the area name as its extension; false when it does not fit.
bool AreaPath(const KdbHandle* h, const char* area, char out[IO_NAME_SIZE]) {
  size_t n = strlen(h->path);
  if (n >= IO_NAME_SIZE) return false;
  memcpy(out, h->path, n + 1);
  return IO_add_extension(nullptr, out, area, 1) != nullptr;
}

// The database file and its area files are files of the database's folder: a link among them
// is never followed (a folder that came with data must not make a write land elsewhere).
int OpenFile(Gsv* gsv, const KdbHandle* h, const char* name, int mode, int priority,
             uint32_t* out) {
  *out = 0;
  return KCT_open(gsv, kKindFile, out, name, mode | KCT_MODE_CONFINED, OpenFlags(h, priority, mode),
                  kFileOptions);
}

int OpenEntry(Gsv* gsv, const KdbHandle* h, const char* name, int mode, int priority,
              uint32_t* out) {
  *out = 0;
  const KctOption options[] = {{KCT_OPT_KDIR, h->pack}, {0, 0}};
  return KCT_open(gsv, kKindEntry, out, name, mode, OpenFlags(h, priority, mode), options);
}

// The entries of the pack, read once per KDB_open_fields.
struct PackNames {
  KDirInfo* info = nullptr;
  Gsv* gsv;
  explicit PackNames(Gsv* g) : gsv(g) {}
  ~PackNames() { KDirGetInfoFree(gsv, info); }
  int Load(uint32_t pack) { return info != nullptr ? 0 : KDirGetInfo(gsv, pack, &info); }
  bool Has(const char* name) const {
    char cut[4] = {};
    for (int i = 0; i < 3 && name[i] != '\0'; ++i) cut[i] = name[i];
    for (int i = 0; i < info->count; ++i)
      if (memcmp(info->names[i], cut, 4) == 0) return true;
    return false;
  }
};

// Opens one area. A packed area is the pack's entry; a missing entry is made only where the
// pack can hold it and the handle may write, unless the area exists as a separate file (a
// database written with large files, or an entry that an optimised copy could not hold). No
// other failure ever falls back to a separate file.
int OpenArea(Gsv* gsv, KdbHandle* h, const KdbArea& area, PackNames& names, uint32_t* out) {
  *out = 0;
  const int mode = ModeOf(h);
  const bool in_pack = (area.name[0] == '$' || !(h->flags & KDB_LARGE_FILES)) && h->pack != 0 &&
                       (area.flags & kAreaPacked);
  char path[IO_NAME_SIZE];
  if (!AreaPath(h, area.name, path))
    return KdbFail(gsv, "%s: the file name of area %s is too long", h->display, area.name);
  if (strcmp(path, h->path) == 0)
    return KdbFail(gsv, "%s: area %s would be the database file itself", h->display, area.name);
  if (in_pack) {
    if (names.Load(h->pack) < 0) return -2;
    if (names.Has(area.name)) return OpenEntry(gsv, h, area.name, mode, area.priority, out);
    if (IO_isfile(gsv, path) == 1) return OpenFile(gsv, h, path, mode, area.priority, out);
    if (names.info->version != 3 && (mode & KCT_ACCESS_MASK) != 0) {
      if (OpenEntry(gsv, h, area.name, mode, area.priority, out) == 0) return 0;
      return KdbFail(gsv, "%s: the packed file has no room for area %s", h->display, area.name);
    }
    return KdbFail(gsv, "%s: the packed file holds no area %s", h->display, area.name);
  }
  return OpenFile(gsv, h, path, mode, area.priority, out);
}

bool InFolder(Gsv* gsv, const char* style, const char* folder) {
  size_t n = strlen(folder);
  return n > 0 && strlen(style) >= n && locStrneq(CSetCurrent(gsv), style, folder, n);
}

}  // namespace

bool KdbAreaPath(const KdbHandle* h, const char* area, char out[IO_NAME_SIZE]) {
  return AreaPath(h, area, out);
}

void KdbFolderOf(const char* path, char* out, int size) {
  out[0] = '\0';
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return;
  size_t n = static_cast<size_t>(slash - path) + 1;
  if (n >= static_cast<size_t>(size)) return;
  memcpy(out, path, n);
  out[n] = '\0';
}

int32_t KdbFileSize(Gsv* gsv, uint32_t file) {
  int32_t n = KCT_getsize(gsv, file);
  if (n < 0)
    return KdbFail(gsv, "%s: the size of the file cannot be read", KCT_nameguess(gsv, file));
  return n;
}

int KdbExtendTo(Gsv* gsv, uint32_t file, int64_t size) {
  if (size > kKdbMaxPos)
    return KdbFail(gsv, "%s: a file of %ld bytes passes the 2 GB limit", KCT_nameguess(gsv, file),
                   static_cast<long>(size));
  int32_t want = static_cast<int32_t>(size);
  int32_t now = KCT_getsize(gsv, file);
  if (now >= want) return 0;
  return KCT_extend(gsv, file, want, 2) >= want ? 0 : -2;
}

int KdbRead(Gsv* gsv, KdbHandle* h, uint32_t file, int64_t offset, int32_t length, void* buffer) {
  if (length <= 0) return 0;
  if (offset < 0 || offset + length > kKdbMaxPos)
    return KdbFail(gsv, "%s: a read of %d bytes at offset %ld passes the 2 GB limit", h->display,
                   length, static_cast<long>(offset));
  const int32_t at = static_cast<int32_t>(offset);
  int32_t n = KCT_read(gsv, file, at, length, buffer);
  if (n < length && !(file & KCT_HANDLE_KDIR)) {
    // Another handle may have written the file since its size was read: look again once.
    int32_t size = KCT_getsize(gsv, file);
    if (size >= 0 && offset + length > size) {
      {
        KdbQuiet quiet(gsv);
        KCT_sync(gsv, file, KCT_SYNC_REFRESH | KCT_SYNC_WRITE | KCT_SYNC_CLOSING);
      }
      size = KCT_getsize(gsv, file);
      if (size >= 0 && offset + length <= size) n = KCT_read(gsv, file, at, length, buffer);
    }
  }
  if (n < length) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_SHORT_READ, n < 0 ? 0 : n, length);
    return -2;
  }
  if (h->descriptor != nullptr && (h->descriptor->flags & KDB_DESC_SWAP)) {
    unsigned char* b = static_cast<unsigned char*>(buffer);
    for (int32_t i = 0; i < length; ++i)
      b[i] = static_cast<unsigned char>((b[i] >> 4) | (b[i] << 4));
  }
  return 0;
}

int KdbWrite(Gsv* gsv, KdbHandle* h, uint32_t file, int64_t offset, int32_t length,
             const void* data) {
  if (length <= 0) return 0;
  if (offset < 0 || offset + length > kKdbMaxPos)
    return KdbFail(gsv, "%s: a write of %d bytes at offset %ld passes the 2 GB limit", h->display,
                   length, static_cast<long>(offset));
  const void* bytes = data;
  unsigned char* copy = nullptr;
  if (h->descriptor != nullptr && (h->descriptor->flags & KDB_DESC_SWAP)) {
    copy = static_cast<unsigned char*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(length), HEAP_NO_COLOR | HEAP_NO_ZERO));
    if (copy == nullptr) return KdbNoMemory(gsv);
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (int32_t i = 0; i < length; ++i)
      copy[i] = static_cast<unsigned char>((b[i] >> 4) | (b[i] << 4));
    bytes = copy;
  }
  int32_t n = KCT_write(gsv, file, static_cast<int32_t>(offset), length, bytes);
  if (copy != nullptr) HEAP_free_huge(gsv, nullptr, copy);
  if (n < length) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_SHORT_WRITE, n < 0 ? 0 : n, length);
    return -2;
  }
  return 0;
}

int KdbToWriting(Gsv* gsv, KdbHandle* h) {
  if (!(h->flags & KDB_LAZY_WRITE) || h->writable) return 0;
  bool ok = true;
  auto to_writing = [&](uint32_t file) {
    if (file != 0 && KCT_setflags(gsv, file, 1, 65535, 1) < 0) ok = false;
  };
  if (h->heaps != nullptr)
    for (int i = 0; i < h->descriptor->var_count; ++i) to_writing(h->heaps[i]);
  if (h->tables != nullptr)
    for (int t = 0; t < h->descriptor->table_count; ++t) to_writing(h->tables[t].file);
  to_writing(h->pack);
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_TO_WRITING);
    return -2;
  }
  h->writable = true;
  return 0;
}

int KdbRecount(Gsv* gsv, KdbHandle* h, int t, bool recounting) {
  KdbDescriptor* d = h->descriptor;
  KdbTable* table = d->tables;
  while (table != nullptr && table->number != t) table = table->next;
  KdbTableState& s = h->tables[t];
  if (table == nullptr || s.file == 0) return -2;
  int32_t size = KdbFileSize(gsv, s.file);
  if (size < 0) return -2;
  const int64_t offset = table->area.offset;
  const int64_t row = table->row_width;
  int64_t count = s.count > 0 ? s.count : table->num_records;
  if (count > 0) {
    const int64_t need = offset + row * count;
    if (need > kKdbMaxPos)
      return KdbFail(gsv, "%s: table %s of %ld records passes the 2 GB limit", h->display,
                     table->area.name, static_cast<long>(count));
    if (need > size) {
      if (!recounting && KdbAccess(h) != 2) {
        MSG_message(gsv, MCLASS_ERROR, KDB_E_SHORT_FILE, h->display, table->area.name);
        return -2;
      }
      if (KdbExtendTo(gsv, s.file, need) < 0) return -2;
    }
    s.count = static_cast<int32_t>(count);
    return 0;
  }
  s.count = size > offset ? static_cast<int32_t>((size - offset) / row) : 0;
  return 0;
}

// Without a maximum file size the limit follows the width of the _OF companion, so no position
// is placed that _OF cannot hold; it is taken when the handle uses the field, so a descriptor
// shared through its class serves handles with and without large files alike.
int64_t KdbHeapLimit(const KdbHandle* h, const KdbField* f) {
  if (f->area.max_size != 0) return f->area.max_size;
  const KdbField* of = KdbFieldQuiet(const_cast<KdbHandle*>(h), f->of);
  switch (of != nullptr ? of->width : 4) {
    case 1:
      return 111;
    case 2:
      return 24575;
    case 3:
      return 0x7FDFFF;
    default:
      return (h->flags & KDB_LARGE_FILES) ? 0x7FFFDFFF : 0x3FFDFFF;
  }
}

extern "C" {

ZYN_API int KDB_read_packed_header(Gsv* gsv, KdbHandle* h, char* style) {
  if (style != nullptr) style[0] = '\0';
  if (h == nullptr || style == nullptr) return -2;
  if (h->pack == 0) {
    int mode = ModeOf(h);
    if ((mode & KCT_ACCESS_MASK) == 2) mode = (mode & ~KCT_ACCESS_MASK) | 1;
    if (OpenFile(gsv, h, h->path, mode, 0, &h->pack) < 0) {
      h->pack = 0;
      return -2;
    }
  }
  if (KDIR_is_packed(gsv, h->pack) != 1) {
    KCT_close(gsv, h->pack, 0);
    h->pack = 0;
    return 2;
  }
  if (h->flags & KDB_STYLE_PATH) {
    const char* ext = IO_get_extension(gsv, h->display);
    if (STR_sprintf(gsv, style, IO_NAME_SIZE, "../%s/%s%s", "style", "style", ext) < 0) return -2;
    return 1;
  }
  unsigned char header[kHeaderSize] = {};
  uint32_t entry = 0;
  int32_t n = -1;
  {
    KdbQuiet quiet(gsv);
    if (OpenEntry(gsv, h, kHeaderEntry, 0, 0, &entry) == 0) {
      n = KCT_read(gsv, entry, 0, kHeaderSize, header);
      KCT_close(gsv, entry, 0);
    }
  }
  if (n >= kMagicLength && memcmp(header, kHeaderMagic, kMagicLength) == 0) {
    size_t len =
        strnlen(reinterpret_cast<char*>(header) + kMagicLength, kHeaderSize - kMagicLength - 1);
    memcpy(style, header + kMagicLength, len);
    style[len] = '\0';
    return 1;
  }
  MSG_message(gsv, MCLASS_ERROR, KDB_E_HEADER, h->path);
  return -2;
}

ZYN_API int KDB_write_packed_header(Gsv* gsv, KdbHandle* h, const char* style) {
  if (h == nullptr || h->descriptor == nullptr || style == nullptr) return -2;
  if (!(h->descriptor->flags & KDB_DESC_PACKED)) {
    if (KDB_wrap_instance(gsv, h->path, style, 0) == 0) return 0;
    MSG_message(gsv, MCLASS_ERROR, KDB_E_HEADER_WRITE, h->path);
    return -2;
  }
  char folder[IO_NAME_SIZE];
  KdbFolderOf(h->path, folder, sizeof folder);
  const bool relative = InFolder(gsv, style, folder);
  const char* text = relative ? style + strlen(folder) : style;
  // A style path that does not fit the header would name another class when read back.
  if (strlen(text) + (relative ? 2 : 0) >= kHeaderSize - kMagicLength) {
    KdbFail(gsv, "%s: the class path %s is too long for the packed header", h->display, style);
    MSG_message(gsv, MCLASS_ERROR, KDB_E_HEADER_WRITE, h->path);
    return -2;
  }
  char header[kHeaderSize] = {};
  STR_sprintf(gsv, header, kHeaderSize, relative ? "%s./%s" : "%s%s", kHeaderMagic, text);
  bool ok =
      h->pack != 0 || OpenFile(gsv, h, h->path, ModeOf(h), h->descriptor->priority, &h->pack) == 0;
  uint32_t entry = 0;
  if (ok) ok = OpenEntry(gsv, h, kHeaderEntry, ModeOf(h), h->descriptor->priority, &entry) == 0;
  if (ok) {
    ok = KCT_write(gsv, entry, 0, kHeaderSize, header) == kHeaderSize;
    if (KCT_close(gsv, entry, KCT_SYNC_WRITE | KCT_SYNC_CLOSING) < 0) ok = false;
    if (KCT_sync(gsv, h->pack, KCT_SYNC_WRITE | KCT_SYNC_CLOSING) < 0) ok = false;
  }
  if (ok) return 0;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_HEADER_WRITE, h->path);
  return -2;
}

ZYN_API int KDB_wrap_instance(Gsv* gsv, const char* path, const char* cls, int version_tag) {
  if (path == nullptr || cls == nullptr) return -2;
  char name[16];
  if (version_tag) {
    if (STR_sprintf(gsv, name, sizeof name, "%s.%s", "zyn20", cls) < 0 ||
        strlen(cls) + 6 >= sizeof name)
      return KdbFail(gsv, "%s: the class name %s is too long", path, cls);
    cls = name;
  }
  const char* program = IO_get_progname(gsv);
  char text[2 * IO_NAME_SIZE + 256];
  int n = STR_sprintf(gsv, text, sizeof text,
                      "# %s - created by %s - %s\n%s\n$control: 1\ndescriptor:\n{\n  instance-of: "
                      "%s\n}\n$$\n",
                      IO_getfname(gsv, path), program != nullptr ? program : "", KDATE_asctime(gsv),
                      kInstanceNotice, cls);
  if (n < 0 || n >= static_cast<int>(sizeof text) - 1)
    return KdbFail(gsv, "%s: the instance descriptor does not fit", path);
  // Created with the session's modes (never writable for others) on the OS-file device, never
  // through a link.
  uint32_t file = 0;
  bool ok = KCT_open(gsv, KCT_DEV_UIO, &file, path, 2 | KCT_MODE_CONFINED, 0, nullptr) == 0;
  if (ok) {
    ok = KCT_write(gsv, file, 0, n, text) == n;
    if (KCT_close(gsv, file, KCT_SYNC_WRITE) < 0) ok = false;
  }
  if (ok) return 0;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_INSTANCE_FILE, path);
  return KDB_E_INSTANCE_FILE;
}

ZYN_API int KDB_open_fields(Gsv* gsv, KdbHandle* h) {
  if (h == nullptr || h->descriptor == nullptr) return -2;
  KdbDescriptor* d = h->descriptor;
  if (h->tables == nullptr) {
    h->tables = static_cast<KdbTableState*>(
        HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(sizeof(KdbTableState) * d->table_count),
                   HEAP_NO_COLOR));
    if (h->tables == nullptr) return KdbNoMemory(gsv);
    for (int t = 0; t < d->table_count; ++t) h->tables[t] = {0, 0, 0};
  }
  if (d->var_count > 0 && h->heaps == nullptr) {
    h->heaps = static_cast<uint32_t*>(HEAP_alloc(
        gsv, nullptr, static_cast<uint32_t>(sizeof(uint32_t) * d->var_count), HEAP_NO_COLOR));
    if (h->heaps == nullptr) return KdbNoMemory(gsv);
  }
  PackNames names(gsv);
  bool ok = true;
  for (KdbTable* t = d->tables; t != nullptr && ok; t = t->next) {
    KdbTableState& s = h->tables[t->number];
    s.max = t->max_records;
    ok =
        OpenArea(gsv, h, t->area, names, &s.file) == 0 && KdbRecount(gsv, h, t->number, false) == 0;
    for (KdbField* f = t->fields; f != nullptr && ok; f = f->next)
      if (KdbKind(f) == KDB_VAR && h->heaps[f->heap] == 0)
        ok = OpenArea(gsv, h, f->area, names, &h->heaps[f->heap]) == 0;
  }
  if (ok) return 0;
  MSG_message(gsv, MCLASS_ERROR, KDB_E_AREA_OPEN, h->display);
  return -2;
}

}  // extern "C"
