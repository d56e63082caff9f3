// Small helpers of the collection package: bounded formatting, heap copies, names that ignore
// case, and whole files written and copied all or nothing.
//
// Durability: a file becomes visible under its name only by the rename of a complete, flushed
// temporary (kos_rename flushes the directory that holds the new entry). The temporary is made
// exclusively (O_CREAT|O_EXCL, a name no entry has), so two writers never share one.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include "collection/collection_lib.h"

namespace zyn_coll {

bool Fmt(char* out, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(out, size, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    if (size > 0) out[0] = '\0';
    return false;
  }
  return true;
}

char* Copy(Gsv* gsv, const char* text) {
  char* c = HEAP_strcpy(gsv, nullptr, text != nullptr ? text : "", HEAP_NO_COLOR);
  if (c == nullptr) MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
  return c;
}

void Free(Gsv* gsv, void* block) {
  if (block != nullptr) HEAP_free(gsv, nullptr, block);
}

bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

namespace {

// The folder part of path into out ("." without one).
bool FolderOf(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return Fmt(out, size, ".");
  const size_t n = static_cast<size_t>(slash - path);
  if (n + 1 > size) return false;
  memcpy(out, path, n);
  out[n] = '\0';
  if (n == 0) return Fmt(out, size, "/");
  return true;
}

}  // namespace

int WriteFileDurable(Gsv* gsv, const char* path, const char* dir, const void* data, size_t length) {
  char folder[IO_NAME_SIZE];
  if (dir == nullptr) {
    if (!FolderOf(path, folder, sizeof folder)) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_TEMP, path);
      return -2;
    }
    dir = folder;
  }
  // The generated name lies in the file layer's own buffer: copied at once, never freed.
  const char* temp = IO_gentmp_in(gsv, dir);
  if (temp == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_TEMP, dir);
    return -2;
  }
  char name[IO_NAME_SIZE];
  const bool fits = Fmt(name, sizeof name, "%s", temp);
  const int fd = fits ? kos_open(name, KOS_O_RDWR | KOS_O_CREAT | KOS_O_EXCL) : -1;
  if (fd < 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_TEMP, dir);
    return -2;
  }
  bool ok =
      length == 0 || kos_write(fd, data, static_cast<int>(length)) == static_cast<int>(length);
  ok = kos_fsync(fd) == 0 && ok;
  ok = kos_close(fd) == 0 && ok;
  ok = ok && kos_rename(name, path) == 0;
  if (!ok) {
    kos_unlink(name);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STATUS_WRITE, path);
    return -2;
  }
  return 0;
}

int RevLast(Gsv* gsv, const char* directory, char* out, const char* pattern,
            const char* extension) {
  char found[IO_NAME_SIZE];
  memcpy(found, out, strnlen(out, sizeof found - 1));
  found[strnlen(out, sizeof found - 1)] = '\0';
  if (UtlRevLastName(gsv, directory, found, pattern, extension) != 0) return -2;
  // The scan ignores letter case, so "00000004.PDD" matches "????????.pdd" and the name is made
  // with the lower-case extension; on a file system that tells case apart the file is then the
  // upper-case one.
  KosStat st{};
  if (UtlRevNone(gsv, found) == 0 && kos_stat(found, &st) != 0) {
    char* dot = strrchr(found, '.');
    for (char* p = dot != nullptr ? dot + 1 : nullptr; p != nullptr && *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  }
  memcpy(out, found, strlen(found) + 1);
  return 0;
}

int ReadText(Gsv* gsv, KdbHandle* db, const char* field, char* out, int size) {
  memset(out, 0, static_cast<size_t>(size));
  const int32_t n = KDBN_entry_size(gsv, db, field, 0);
  if (n <= 0) return 0;
  const int rc = KDBN_read_entry(gsv, db, field, 0, out, n < size - 1 ? n : size - 1);
  out[size - 1] = '\0';
  return rc < 0 ? -2 : 0;
}

int ReadFileBounded(Gsv* gsv, const char* path, size_t limit, char** out, size_t* length) {
  *out = nullptr;
  if (length != nullptr) *length = 0;
  KosStat st{};
  if (kos_stat(path, &st) != 0) return 1;
  const int fd = kos_open(path, 0);
  if (fd < 0) return 1;
  const int64_t size = kos_filesize(fd);
  if (size < 0 || static_cast<uint64_t>(size) > limit) {
    kos_close(fd);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_PERMS, path);
    return -2;
  }
  char* buffer = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size) + 1, HEAP_NO_COLOR));
  if (buffer == nullptr) {
    kos_close(fd);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  const int n = size == 0 ? 0 : kos_read(fd, buffer, static_cast<int>(size));
  kos_close(fd);
  if (n < 0) {
    HEAP_free_huge(gsv, nullptr, buffer);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_PERMS, path);
    return -2;
  }
  buffer[n] = '\0';
  *out = buffer;
  if (length != nullptr) *length = static_cast<size_t>(n);
  return 0;
}

int CopyFileDurable(Gsv* gsv, const char* to, const char* from, const char* dir) {
  char* data = nullptr;
  size_t n = 0;
  // Style files, about records and policies are small; a style file past 64 MiB is refused.
  const int rc = ReadFileBounded(gsv, from, size_t{64} << 20, &data, &n);
  if (rc != 0) {
    if (rc == 1) MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_SOURCE, from);
    return -2;
  }
  const int w = WriteFileDurable(gsv, to, dir, data, n);
  HEAP_free_huge(gsv, nullptr, data);
  return w;
}

}  // namespace zyn_coll
