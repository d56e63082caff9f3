// The file-system gateway "OstrelFileSystemGateway", the default: a document key is a POSIX path
// (compared byte for byte), and the one table "DOCUMENTS" has three fields of the file,
// "KgwPath", "KgwDate" and "KgwFile" (its first 512 bytes). It has no session operations.
//
// Only regular files are documents: every open is non-blocking and checked with fstat, so a
// directory, a FIFO or a device gives an empty "KgwFile" and a stream that cannot be opened
// ("/dev/zero" is no endless document, a FIFO without a writer never blocks the caller).
//
// Writing "KgwFile" replaces the file's content all or nothing: the new bytes go into a fresh
// file beside the target (made exclusively, with no more access than the old file had), which is
// flushed and renamed over the target. A key that is a symbolic link writes the file it names,
// so the link stays a link. A failed write leaves the old file as it was.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include "docpipe/gateways/kgw_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/os/kos_lib.h"

namespace {

constexpr int kChunk = 512;  // bytes of "KgwFile" and of a stream's chunk
// "yyyy mm dd hh mi ss" and its NUL are 20 bytes; the template expander wants room to spare.
constexpr int kDateSize = 32;
constexpr char kDatePattern[] = "$yyyy $mm $dd $hh24 $mi $ss";

const KgwFieldDesc kPath = {"KgwPath", 257, 0, KGW_KIND_TEXT};
const KgwFieldDesc kDate = {"KgwDate", 48, 0, KGW_KIND_TEXT};
const KgwFieldDesc kFile = {"KgwFile", 512, 0, KGW_KIND_TEXT};
const KgwFieldDesc kDoc = {"DOC", 32767, 0, KGW_KIND_STREAM};
const KgwFieldDesc* const kFields[] = {&kPath, &kDate, &kFile, &kDoc};

// The table handle: the number of fields and the list.
struct FsTable {
  uint16_t count;
  const KgwFieldDesc* const* fields;
};
const FsTable kTable = {4, kFields};

// A stream: its chunk, the one token the chunk hands out, the file and the token's bytes.
struct FsStream {
  KgwChunk chunk;
  ZynToken token;
  int fd;
  char buffer[kChunk];
};

Gsv* G(uintptr_t data) {
  return reinterpret_cast<Gsv*>(data);
}

bool Same(Gsv* gsv, const char* a, const char* b) {
  return a != nullptr && CSetTextStricmp(gsv, a, b) == 0;
}

// Opens a regular file for reading without ever blocking; -1 for anything else.
int OpenRegular(const char* path, KosStat* st) {
  if (path == nullptr) return -1;
  int fd = kos_open(path, KOS_O_NONBLOCK);
  if (fd < 0) return -1;
  if (kos_fstat(fd, st) != 0 || !S_ISREG(st->mode)) {
    kos_close(fd);
    return -1;
  }
  return fd;
}

char* CopyText(Gsv* gsv, const char* text) {
  return HEAP_strcpy_big(gsv, nullptr, text != nullptr ? text : "", HEAP_NO_COLOR);
}

// The first bytes of a file (at most 512), ended with a zero; an empty text when the key names
// no regular file that can be read.
char* FirstBytes(Gsv* gsv, const char* path) {
  char bytes[kChunk + 1];
  int n = 0;
  KosStat st{};
  int fd = OpenRegular(path, &st);
  if (fd >= 0) {
    int want = st.size < kChunk ? static_cast<int>(st.size) : kChunk;
    n = want > 0 ? kos_read(fd, bytes, want) : 0;
    if (n < 0) n = 0;
    kos_close(fd);
  }
  bytes[n] = '\0';
  auto* out =
      static_cast<char*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(n + 1), HEAP_NO_COLOR));
  if (out != nullptr) memcpy(out, bytes, static_cast<size_t>(n) + 1);
  return out;
}

// The file's date as "yyyy mm dd hh mi ss"; empty when it has none that a date can hold (before
// 1904 or after early 2040). Null when the date cannot be written.
char* DateText(Gsv* gsv, const char* path) {
  char text[kDateSize] = "";
  KosStat st{};
  if (path != nullptr && kos_stat(path, &st) == 0) {
    KDATE date = KDATE_from_system(gsv, st.mtime);
    if (date != 0 && KDATE_export(gsv, kDatePattern, date, text, kDateSize) < 0) return nullptr;
  }
  return CopyText(gsv, text);
}

void FreeRecord(Gsv* gsv, KgwReadRecord* record, uint32_t values) {
  if (record == nullptr) return;
  for (uint32_t i = 0; record->values != nullptr && i < values; ++i)
    if (record->values[i] != nullptr) HEAP_free_huge(gsv, nullptr, record->values[i]);
  if (record->values != nullptr) HEAP_free_huge(gsv, nullptr, record->values);
  HEAP_free(gsv, nullptr, record);
}

// ---- Writing a file all or nothing. ----

// The directory part of path ("." when it has none), into out.
bool DirectoryOf(const char* path, char* out, size_t size) {
  const char* slash = strrchr(path, '/');
  size_t n = slash == nullptr ? 1 : (slash == path ? 1 : static_cast<size_t>(slash - path));
  if (n + 1 > size) return false;
  if (slash == nullptr)
    memcpy(out, ".", 1);
  else
    memcpy(out, slash == path ? "/" : path, n);
  out[n] = '\0';
  return true;
}

int WriteFile(const char* key, const char* value) {
  // The target: a link's file, else the key itself; a directory, FIFO or device is refused.
  char target[4096];
  KosStat st{};
  bool exists = false;
  if (kos_lstat(key, &st) == 0) {
    if (S_ISLNK(st.mode)) {
      if (kos_realpath(key, target, sizeof target) == nullptr) return -2;  // a dangling link
      if (kos_stat(target, &st) != 0) return -2;
    } else {
      size_t n = strlen(key);
      if (n + 1 > sizeof target) return -2;
      memcpy(target, key, n + 1);
    }
    if (!S_ISREG(st.mode)) return -2;
    exists = true;
  } else {
    if (errno != ENOENT) return -2;
    size_t n = strlen(key);
    if (n == 0 || n + 1 > sizeof target) return -2;
    memcpy(target, key, n + 1);
  }
  char dir[4096];
  if (!DirectoryOf(target, dir, sizeof dir)) return -2;
  char* temp = kos_tempnam(dir, ".kgw");
  if (temp == nullptr) return -2;
  // The new file gets no access the old one did not have.
  int mask = kos_umask(0);
  kos_umask(exists ? (mask | (~static_cast<int>(st.mode) & 0777)) : mask);
  int fd = kos_open(temp, KOS_O_CREAT | KOS_O_EXCL | KOS_O_WRONLY);
  kos_umask(mask);
  int r = -2;
  if (fd >= 0) {
    int length = static_cast<int>(strnlen(value, INT32_MAX));
    bool ok = length == 0 || kos_write(fd, value, length) == length;
    ok = kos_fsync(fd) == 0 && ok;
    ok = kos_close(fd) == 0 && ok;
    if (ok && kos_rename(temp, target) == 0) r = 0;
    if (r != 0) kos_unlink(temp);
  }
  kos_free(temp);
  return r;
}

// ---- The operations. ----

int FsTableNew(uintptr_t data, uintptr_t, uintptr_t table_arg, uintptr_t args_arg) {
  auto* table = reinterpret_cast<KgwTable*>(table_arg);
  auto* args = reinterpret_cast<const KgwTableArgs*>(args_arg);
  if (table == nullptr || args == nullptr) return -2;
  if (args->table != nullptr && args->table[0] != '\0' &&
      CSetTextStricmp(G(data), args->table, "Documents") != 0)
    return -2;
  if (args->flags & KGW_TABLE_CREATE) return -2;
  table->handle = reinterpret_cast<uintptr_t>(&kTable);
  return 0;
}

int FsTableFree(uintptr_t, uintptr_t) {
  return 0;
}

int FsTableGetInfo(uintptr_t data, uintptr_t, uintptr_t request_arg, uintptr_t out_arg) {
  Gsv* gsv = G(data);
  auto* request = reinterpret_cast<const KgwInfoRequest*>(request_arg);
  auto** out = reinterpret_cast<KgwInfoBlock**>(out_arg);
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* block =
      static_cast<KgwInfoBlock*>(HEAP_alloc(gsv, nullptr, sizeof(KgwInfoBlock), HEAP_NO_COLOR));
  if (block == nullptr) return -2;
  bool fields = request == nullptr || request->item == KGW_INFO_FIELDS;
  *block =
      KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION,
                   static_cast<uint16_t>(fields ? kTable.count : 0), fields ? kFields : nullptr, 0};
  *out = block;
  return 0;
}

int FsTableGetInfoFree(uintptr_t data, uintptr_t, uintptr_t info_arg) {
  auto* info = reinterpret_cast<KgwInfoBlock*>(info_arg);
  if (info == nullptr) return 0;
  if (info->size != sizeof(KgwInfoBlock)) return -10;
  if (info->version > KGW_VERSION) return -30;
  HEAP_free(G(data), nullptr, info);
  return 0;
}

int FsTableRead(uintptr_t data, uintptr_t, uintptr_t request_arg, uintptr_t out_arg) {
  Gsv* gsv = G(data);
  auto* request = reinterpret_cast<const KgwReadRequest*>(request_arg);
  auto** out = reinterpret_cast<KgwReadRecord**>(out_arg);
  if (out == nullptr) return -2;
  *out = nullptr;
  if (request == nullptr || request->key_count == 0 || request->keys == nullptr ||
      (request->field_count > 0 && request->fields == nullptr))
    return -2;
  uint32_t n = static_cast<uint32_t>(request->key_count) * request->field_count;
  auto* record =
      static_cast<KgwReadRecord*>(HEAP_alloc(gsv, nullptr, sizeof(KgwReadRecord), HEAP_NO_COLOR));
  if (record == nullptr) return -2;
  *record = KgwReadRecord{sizeof(KgwReadRecord), KGW_VERSION, 0, request->field_count, nullptr};
  record->values = static_cast<char**>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>((n > 0 ? n : 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (record->values == nullptr) {
    FreeRecord(gsv, record, 0);
    return -2;
  }
  memset(record->values, 0, (n > 0 ? n : 1) * sizeof(char*));
  uint32_t at = 0;
  for (uint16_t k = 0; k < request->key_count; ++k) {
    const char* key = request->keys[k];
    for (uint16_t f = 0; f < request->field_count; ++f, ++at) {
      const char* field = request->fields[f];
      char* value = nullptr;
      if (Same(gsv, field, "KgwPath")) {
        value = CopyText(gsv, key);
      } else if (Same(gsv, field, "KgwFile") || Same(gsv, field, "DOC")) {
        value = FirstBytes(gsv, key);
      } else if (Same(gsv, field, "KgwDate")) {
        value = DateText(gsv, key);
      }
      if (value == nullptr) {
        FreeRecord(gsv, record, n);
        return -2;
      }
      record->values[at] = value;
    }
  }
  record->record_count = request->key_count;
  *out = record;
  return 0;
}

int FsTableReadFree(uintptr_t data, uintptr_t, uintptr_t record_arg) {
  auto* record = reinterpret_cast<KgwReadRecord*>(record_arg);
  if (record != nullptr)
    FreeRecord(G(data), record, static_cast<uint32_t>(record->record_count) * record->field_count);
  return 0;
}

int FsTableExist(uintptr_t, uintptr_t, uintptr_t request_arg) {
  auto* request = reinterpret_cast<KgwExistRequest*>(request_arg);
  if (request == nullptr ||
      (request->key_count > 0 && (request->keys == nullptr || request->flags == nullptr)))
    return -2;
  for (uint16_t k = 0; k < request->key_count; ++k) {
    KosStat st{};
    const char* key = request->keys[k];
    request->flags[k] = key != nullptr && kos_stat(key, &st) == 0 && S_ISREG(st.mode) ? 1 : 0;
  }
  return 0;
}

int FsTableUpdate(uintptr_t data, uintptr_t, uintptr_t request_arg) {
  Gsv* gsv = G(data);
  auto* request = reinterpret_cast<const KgwUpdateRequest*>(request_arg);
  if (request == nullptr || (request->key_count > 0 && request->keys == nullptr) ||
      (request->field_count > 0 && (request->fields == nullptr || request->values == nullptr)))
    return -2;
  uint32_t at = 0;
  for (uint16_t k = 0; k < request->key_count; ++k) {
    const char* key = request->keys[k];
    for (uint16_t f = 0; f < request->field_count; ++f, ++at) {
      const char* field = request->fields[f];
      if (Same(gsv, field, "KgwPath")) return -2;  // a path cannot be written
      if (!Same(gsv, field, "KgwFile")) continue;
      const char* value = request->values[at] != nullptr ? request->values[at] : "";
      if (key == nullptr || WriteFile(key, value) < 0) return -2;
    }
  }
  return 0;
}

int FsTableDelete(uintptr_t, uintptr_t, uintptr_t request_arg) {
  auto* request = reinterpret_cast<const KgwDeleteRequest*>(request_arg);
  if (request == nullptr || (request->key_count > 0 && request->keys == nullptr)) return -2;
  int r = 0;
  for (uint16_t k = 0; k < request->key_count; ++k) {
    const char* key = request->keys[k];
    if (key == nullptr || kos_unlink(key) != 0) r = -2;
  }
  return r;
}

int FsStreamNew(uintptr_t data, uintptr_t, uintptr_t stream_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  auto* stream = reinterpret_cast<KgwStream*>(stream_arg);
  auto* args = reinterpret_cast<const KgwStreamArgs*>(args_arg);
  if (stream == nullptr || args == nullptr) return -2;
  KosStat st{};
  int fd = OpenRegular(args->key, &st);
  if (fd < 0) return -2;
  auto* s = static_cast<FsStream*>(HEAP_alloc(gsv, nullptr, sizeof(FsStream), HEAP_NO_COLOR));
  if (s == nullptr) {
    kos_close(fd);
    return -2;
  }
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->fd = fd;
  s->token.type = TOKEN_BUFFER;
  s->chunk = KgwChunk{sizeof(KgwChunk), KGW_VERSION, 0, 0, 1, &s->token};
  stream->handle = reinterpret_cast<uintptr_t>(s);
  return 0;
}

int FsStreamRead(uintptr_t, uintptr_t handle, uintptr_t chunk_arg) {
  auto* s = reinterpret_cast<FsStream*>(handle);
  auto** chunk = reinterpret_cast<KgwChunk**>(chunk_arg);
  if (s == nullptr || chunk == nullptr) return -2;
  *chunk = nullptr;
  int n = kos_read(s->fd, s->buffer, kChunk);
  if (n < 0) return -2;
  s->chunk.count = n > 0 ? 1 : 0;
  s->token.text = s->buffer;
  s->token.length = n;
  s->token.payload1 = static_cast<uintptr_t>(n);
  s->token.payload2 = reinterpret_cast<uintptr_t>(s->buffer);
  *chunk = &s->chunk;
  return 0;
}

int FsStreamFree(uintptr_t data, uintptr_t handle) {
  auto* s = reinterpret_cast<FsStream*>(handle);
  if (s == nullptr) return 0;
  kos_close(s->fd);
  HEAP_free(G(data), nullptr, s);
  return 0;
}

uintptr_t F(const void* function) {
  return reinterpret_cast<uintptr_t>(function);
}

}  // namespace

namespace zyn_kgw {

const uintptr_t kFileSystemInfo[] = {
    reinterpret_cast<uintptr_t>("Kgw"),
    reinterpret_cast<uintptr_t>("TableNew"),
    F(reinterpret_cast<void*>(FsTableNew)),
    reinterpret_cast<uintptr_t>("TableFree"),
    F(reinterpret_cast<void*>(FsTableFree)),
    reinterpret_cast<uintptr_t>("TableGetInfo"),
    F(reinterpret_cast<void*>(FsTableGetInfo)),
    reinterpret_cast<uintptr_t>("TableGetInfoFree"),
    F(reinterpret_cast<void*>(FsTableGetInfoFree)),
    reinterpret_cast<uintptr_t>("TableRead"),
    F(reinterpret_cast<void*>(FsTableRead)),
    reinterpret_cast<uintptr_t>("TableReadFree"),
    F(reinterpret_cast<void*>(FsTableReadFree)),
    reinterpret_cast<uintptr_t>("TableExist"),
    F(reinterpret_cast<void*>(FsTableExist)),
    reinterpret_cast<uintptr_t>("TableUpdate"),
    F(reinterpret_cast<void*>(FsTableUpdate)),
    reinterpret_cast<uintptr_t>("TableDelete"),
    F(reinterpret_cast<void*>(FsTableDelete)),
    reinterpret_cast<uintptr_t>("StreamNew"),
    F(reinterpret_cast<void*>(FsStreamNew)),
    reinterpret_cast<uintptr_t>("StreamRead"),
    F(reinterpret_cast<void*>(FsStreamRead)),
    reinterpret_cast<uintptr_t>("StreamFree"),
    F(reinterpret_cast<void*>(FsStreamFree)),
    0,
    0,
};

}  // namespace zyn_kgw
