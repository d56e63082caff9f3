// Whole-file operations on packed directory files: the packed-file test, truncate-all, the
// optimised copy and append, and directory information. The layout is described in
// kdir_internal.h.
#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kdir.h>
#include <zyn/kos.h>
#include <zyn/mem.h>
#include <zyn/msg.h>
#include "runtime/gsv.h"
#include "storage/kct/kct_lib.h"
#include "storage/kdir/kdir_internal.h"

using namespace zyn_kdir;

namespace {

constexpr int32_t kCopyChunk = 31744;

// Reports a failure of a whole-file operation with the file's printable name; returns -2.
int Fail(Gsv* gsv, int code, uint32_t handle) {
  MSG_message(gsv, MCLASS_ERROR, code, KCT_nameguess(gsv, handle));
  return -2;
}

// Phase of truncate-all: rewrites the header with every entry empty except "$$$", which keeps
// its 256 bytes in dollar_block; then writes it to the disk.
int WriteTruncatedHeader(Gsv* gsv, uint32_t c, int dollar, uint16_t dollar_block) {
  Header h(gsv, c);
  if (h.Borrow(true) < 0) return ReportHeader(gsv, c);
  for (int i = 0; i < KDIR_ENTRIES_V12; ++i) {
    unsigned char* e = h.Entry(i);
    memset(e + kSizeAt, 0, kV12EntrySize - kSizeAt);
    if (i == dollar) {
      SetSize(e, 256);
      SetSlot(e, 0, dollar_block);
    }
  }
  h.changed = true;
  if (h.Give() < 0) return -2;
  int rc = KCT_sync(gsv, c, KCT_SYNC_WRITE);
  return rc < 0 && rc != KCT_E_NOOP ? rc : 0;
}

// Copies size bytes of from to to_offset of the container to. The data goes to the container's
// device, where entries read it, never into the container's own cache.
int Copy(Gsv* gsv, uint32_t to, int32_t to_offset, uint32_t from, int32_t size,
         unsigned char* buffer, uint32_t named) {
  to &= ~KCT_HANDLE_CACHE;
  int32_t at = 0;
  while (at < size) {
    int32_t n = std::min(kCopyChunk, size - at);
    if (KCT_read(gsv, from, at, n, buffer) != n) return Fail(gsv, KDIR_E_OPT_READ, named);
    if (KCT_write(gsv, to, to_offset + at, n, buffer) != n)
      return Fail(gsv, KDIR_E_OPT_WRITE, named);
    at += n;
  }
  return 0;
}

struct Buffer {
  unsigned char* p = static_cast<unsigned char*>(kos_malloc(kCopyChunk));
  ~Buffer() { kos_free(p); }
};

// Checks a whole source before an optimised copy writes anything: every named entry's header
// fields, every block number a block-mapped entry's slots and indirect blocks give, and that the
// copy fits the 2 GB position space. 0, or -2 after a message.
int CheckSource(Header& h) {
  int64_t blocks = 1;
  for (int i = 0; i < EntryCount(h.version); ++i) {
    if (h.Entry(i)[0] == 0) continue;
    if (!EntrySound(h, i)) return Damaged(h.gsv);
    const int64_t n = (static_cast<int64_t>(SizeOf(h.Entry(i))) + kBlock - 1) / kBlock;
    if (h.version != 3 && CheckBlocks(h, i, 0, static_cast<uint32_t>(n)) < 0) return -2;
    blocks += n;
    if (blocks * kBlock > kKctMaxPos) return Damaged(h.gsv);
  }
  return 0;
}

// Copies the named entries of the source (header h) into the destination behind its header and
// fills the new version-3 header. 0, or -2 after a message.
int CopyEntries(Gsv* gsv, Header& h, uint32_t destination, uint32_t source, unsigned char* header,
                unsigned char* buffer) {
  int32_t next = 1;
  int out = 0;
  for (int i = 0; i < EntryCount(h.version) && out < KDIR_ENTRIES_V3; ++i) {
    StoredName name(h.Entry(i));
    if (name.text[0] == '\0') continue;
    const KctOption options[] = {{KCT_OPT_KDIR, source}, {0, 0}};
    uint32_t eh = 0;
    if (KCT_open(gsv, KCT_KIND_KDIR | KCT_KIND_CACHED, &eh, name.text, 0, 0xC0, options) < 0)
      return Fail(gsv, KDIR_E_OPT_OPEN, source);
    int32_t size = std::max(0, KCT_getsize(gsv, eh));
    int rc = 0;
    if (static_cast<int64_t>(next) * kBlock + size > kKctMaxPos) rc = Damaged(gsv);
    unsigned char* e = header + kV3EntriesAt + kV3EntrySize * out;
    memcpy(e, name.text, 4);
    MEM_set_longp(e + kSizeAt, static_cast<uint32_t>(size));
    MEM_set_longp(e + kV3DataAt, size > 0 ? static_cast<uint32_t>(next) * kBlock : 0);
    if (rc == 0 && size > 0) rc = Copy(gsv, destination, next * kBlock, eh, size, buffer, source);
    KCT_close(gsv, eh, 0);
    if (rc < 0) return rc;
    next += (size + kBlock - 1) / kBlock;
    ++out;
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int KDIR_is_packed(Gsv* gsv, uint32_t handle) {
  unsigned char b[4];
  return KCT_read(gsv, handle, 0, 4, b) == 4 && VersionOf(b) != 0 ? 1 : 0;
}

ZYN_API int KDIR_truncate_all(Gsv* gsv, uint32_t c) {
  char names[KDIR_ENTRIES_V12][4] = {};
  int dollar = -1;
  uint16_t dollar_block = 0;
  unsigned char kept[kBlock] = {};
  KcmFile* dollar_record = nullptr;
  {
    Header h(gsv, c);
    if (h.Borrow(true) < 0) return ReportHeader(gsv, c);
    if (h.version != 1) return Fail(gsv, KDIR_E_NOT_V1, c);
    for (int i = 0; i < KDIR_ENTRIES_V12; ++i) {
      unsigned char* e = h.Entry(i);
      if (e[0] == 0) continue;
      memcpy(names[i], e, 4);
      const uint32_t eh = EntryHandle(c, i);
      KcmFile* r = KcmFind(gsv, eh);
      // "$$$" has data on the device (a first block), or so far only in its cached pages.
      bool has_data = SlotOf(e, 0) != 0 || (r != nullptr && r->logical_size > 0);
      if (dollar < 0 && memcmp(e, "$$$", 4) == 0 && has_data) {
        // Read through the entry itself (its cache when it has one), so that bytes not yet
        // written back are the ones kept.
        dollar = i;
        dollar_block = SlotOf(e, 0);
        dollar_record = r;
        int32_t got = KCT_read(gsv, r != nullptr ? eh | KCT_HANDLE_CACHE : eh, 0, 256, kept);
        if (got < 0) return -2;
      }
      if (r != nullptr) {
        KCT_sync(gsv, eh | KCT_HANDLE_CACHE, 3);
        r->size = r->logical_size = 0;
        r->position = 0;
      }
    }
  }
  // The file holds a valid header at every step: the new header is written over the old one
  // (first still pointing "$$$" at its old block), then the kept bytes move to block 1, then the
  // header points there, and only then is the file cut behind the blocks still in use.
  int rc;
  if (dollar >= 0) {
    if (dollar_block != 1) {
      rc = WriteTruncatedHeader(gsv, c, dollar, dollar_block);
      if (rc < 0) return rc;
      if (KCT_write(gsv, c, kBlock, kBlock, kept) != kBlock) return Fail(gsv, KDIR_E_CREATE, c);
      rc = WriteTruncatedHeader(gsv, c, dollar, 1);
    } else {
      rc = WriteTruncatedHeader(gsv, c, dollar, 1);
      if (rc < 0) return rc;
      if (KCT_write(gsv, c, kBlock + 256, kBlock - 256, kept + 256) != kBlock - 256)
        return Fail(gsv, KDIR_E_CREATE, c);
    }
  } else {
    rc = WriteTruncatedHeader(gsv, c, -1, 0);
  }
  if (rc < 0) return rc;
  int32_t keep = dollar >= 0 ? 2 * kBlock : kBlock;
  rc = KCT_sync(gsv, c, KCT_SYNC_WRITE);
  if (rc < 0 && rc != KCT_E_NOOP) return rc;
  if (KctTruncate(gsv, c, keep) < 0) return -2;
  if (dollar_record != nullptr) dollar_record->size = dollar_record->logical_size = 256;
  // Block 1 went through the container's cache; entry data is read and written on the device
  // from now on, so no copy of it stays cached.
  rc = KCT_sync(gsv, c, KCT_SYNC_WRITE | KCT_SYNC_CLOSING);
  return rc < 0 && rc != KCT_E_NOOP ? rc : 0;
}

ZYN_API int KDIR_optimize_layout(Gsv* gsv, uint32_t destination, uint32_t source) {
  unsigned char header[kBlock] = {};
  memcpy(header, kMagic3, 4);
  const int32_t start_size = std::max(0, KCT_getsize(gsv, destination));
  int rc = 0;
  if (source != 0) {
    Header h(gsv, source);
    if (h.Borrow(false) < 0) return Fail(gsv, KDIR_E_OPT_READ, source);
    if (h.version == 0) return Fail(gsv, KDIR_E_MAGIC, source);
    if (CheckSource(h) < 0) return Fail(gsv, KDIR_E_OPT_READ, source);
    Buffer buffer;
    if (buffer.p == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kCopyChunk);
      return Fail(gsv, KCT_E_NOMEM, source);
    }
    rc = CopyEntries(gsv, h, destination, source, header, buffer.p);
  }
  if (rc == 0 && KCT_write(gsv, destination, 0, kBlock, header) != kBlock)
    rc = Fail(gsv, KDIR_E_OPT_WRITE, source != 0 ? source : destination);
  // A copy that could not be finished is taken out again rather than left half-written.
  if (rc < 0) KctTruncate(gsv, destination, start_size);
  return rc;
}

ZYN_API int KDIR_optimize_append(Gsv* gsv, uint32_t c, uint32_t file, const char* name) {
  if (name == nullptr) return KctFail(gsv, "KDIR_optimize_append: no entry name");
  int32_t csize = KCT_getsize(gsv, c);
  if (csize < kBlock) return Fail(gsv, KDIR_E_OPT_READ, c);
  Header h(gsv, c);
  if (h.Borrow(true) < 0) return Fail(gsv, KDIR_E_OPT_READ, c);
  if (h.version != 3) return Fail(gsv, KDIR_E_MAGIC, c);
  int slot = -1;
  for (int i = 0; i < KDIR_ENTRIES_V3; ++i) {
    unsigned char* e = h.Entry(i);
    if (e[0] == 0) {
      slot = i;
      break;
    }
    if (NameIs(e, name)) return 1;
  }
  if (slot < 0) return KDIR_E_FULL;
  int32_t size = KCT_getsize(gsv, file);
  if (size < 0) return Fail(gsv, KDIR_E_OPT_READ, c);
  const int64_t behind = (static_cast<int64_t>(csize) + kBlock - 1) / kBlock * kBlock;
  if (behind + size > kKctMaxPos) return Damaged(gsv);
  const int32_t at = static_cast<int32_t>(behind);
  if (size > 0) {
    Buffer buffer;
    if (buffer.p == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, kCopyChunk);
      return Fail(gsv, KCT_E_NOMEM, c);
    }
    int rc = Copy(gsv, c, at, file, size, buffer.p, c);
    if (rc < 0) return rc;  // the entry is not published
  }
  unsigned char* e = h.Entry(slot);
  memset(e, 0, kV3EntrySize);
  char cut[4];
  CutName(name, cut);
  memcpy(e, cut, 4);
  MEM_set_longp(e + kSizeAt, static_cast<uint32_t>(size));
  MEM_set_longp(e + kV3DataAt, size > 0 ? static_cast<uint32_t>(at) : 0);
  h.changed = true;
  return h.Give() < 0 ? -2 : 0;
}

ZYN_API int KDirGetInfo(Gsv* gsv, uint32_t c, KDirInfo** info_out) {
  if (info_out == nullptr) return KctFail(gsv, "KDirGetInfo: no place for the information");
  *info_out = nullptr;
  constexpr size_t kN = KDIR_ENTRIES_V3;
  const size_t bytes = sizeof(KDirInfo) + kN * sizeof(char*) + 2 * kN * sizeof(uint32_t) + kN * 4;
  auto* block = static_cast<unsigned char*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (block == nullptr) return KCT_E_NOMEM;
  memset(block, 0, bytes);
  auto* info = reinterpret_cast<KDirInfo*>(block);
  info->names = reinterpret_cast<char**>(block + sizeof(KDirInfo));
  info->sizes = reinterpret_cast<uint32_t*>(block + sizeof(KDirInfo) + kN * sizeof(char*));
  info->offsets = info->sizes + kN;
  char* name_bytes = reinterpret_cast<char*>(info->offsets + kN);
  for (size_t i = 0; i < kN; ++i) info->names[i] = name_bytes + 4 * i;
  Header h(gsv, c);
  if (h.Borrow(false) < 0) {
    HEAP_free(gsv, nullptr, block);
    return ReportHeader(gsv, c);
  }
  info->version = h.version;
  if (h.version != 0) {
    for (int i = 0; i < EntryCount(h.version); ++i) {
      unsigned char* e = h.Entry(i);
      if (e[0] == 0) continue;
      int k = info->count++;
      memcpy(info->names[k], e, 3);
      info->names[k][3] = '\0';
      info->sizes[k] = SizeOf(e);
      if (h.version == 3)
        info->offsets[k] = MEM_longp(e + kV3DataAt);
      else if (h.version == 2 && SlotOf(e, 0) == kContiguous)
        info->offsets[k] = static_cast<uint32_t>(SlotOf(e, 1)) * kBlock;
      else
        info->offsets[k] = static_cast<uint32_t>(SlotOf(e, 0)) * kBlock;
    }
  }
  *info_out = info;
  return 0;
}

ZYN_API int KDirGetInfoFree(Gsv* gsv, KDirInfo* info) {
  if (info == nullptr) return 0;
  return HEAP_free(gsv, nullptr, info);
}

}  // extern "C"
