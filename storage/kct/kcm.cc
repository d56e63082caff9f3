// "Cache": the block cache. Files opened with kind bit 64 are served here in 1024-byte pages;
// changed pages stay in memory until the caller synchronises with KCT_SYNC_WRITE, until eviction
// needs their room, or until the cache is destroyed.
//
// Durability: a write-back clears a page's changed mark only after the bytes reached the device,
// so a failed write-back leaves the page changed (and cached) for a retried sync; a sync with
// KCT_SYNC_WRITE writes the pages and then flushes the device, and when that flush fails the pages
// it covered are marked changed again. Reads that bypass the pages fall back to them whenever a
// changed page of the range is cached.
//
// No lock: callers are serialised by the API semaphore and the scheduler. Eviction may run
// inside eviction (writing back an entry of a packed file needs pages of its container); the
// nesting level makes the inner run take one victim at a time.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <zyn/kos.h>
#include <zyn/mem.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "storage/kct/kct_internal.h"

namespace {

constexpr int32_t kPage = KCT_BLOCK_SIZE;
constexpr int kFileChains = 256;
constexpr int kPageChains = 4096;
constexpr int kMinPages = 32;
constexpr int kMaxPages = 4096;
constexpr int kBatch = 1024;
constexpr int32_t kSmallWrite = 10240;
constexpr int32_t kDirectRead = 4096;
constexpr int32_t kEagerExtend = 4096;  // an extension this far extends the device at once

// Release flags: a page is dropped (without writing), or written and then dropped.
constexpr int kDrop = KCT_SYNC_CLOSING | KCT_SYNC_DISCARD;
constexpr int kWriteAndDrop = KCT_SYNC_WRITE | KCT_SYNC_CLOSING;

// Page flags: the low byte is the file's flags word at load time.
constexpr uint16_t kAgeShift = KCT_FLAG_AGE_MASK;
constexpr uint16_t kHold = KCT_FLAG_HOLD;
constexpr uint16_t kTemp = KCT_FLAG_TEMP;
constexpr uint16_t kFileAge4 = KCT_FLAG_AGE4;
constexpr uint16_t kFileFlags = 0xFF;
constexpr uint16_t kChanged = 0x100;
constexpr uint16_t kPinned = 0x200;
constexpr uint16_t kNoEvict = 0x400;
constexpr uint16_t kUnflushed = 0x800;  // written back, the device not flushed yet

}  // namespace

struct KcmPage {
  KcmPage* next;  // chain of the page table, or the free list
  KcmFile* file;  // null while free
  int32_t offset;
  unsigned char* bytes;
  uint32_t gstamp;
  uint16_t fstamp;
  uint16_t count;  // pin count while pinned, else the eviction score
  uint16_t flags;
  uint8_t free;  // on the free list or taken out of the page table
  // The other pages of the same file (the file's own list, so that a file's pages are found
  // without walking the whole cache).
  KcmPage* file_prev;
  KcmPage* file_next;
};

struct KcmState {
  KcmFile* files[kFileChains];
  int npages;
  int nfree;
  KcmPage* pages;
  KcmPage* free_list;
  KcmPage* table[kPageChains];
  unsigned char* memory;
  uint32_t clock;
  KcmPage** cand;
  int ncand;
  int nesting;
  // Set while room is made from held pages: when every other page is pinned or held, a held
  // changed page is written back rather than the load failing (the writer's rollback file keeps
  // what a held page covers, so writing it early loses nothing).
  bool spill;
};

namespace {

KcmState* State(Gsv* gsv) {
  return gsv != nullptr && gsv->kct != nullptr ? gsv->kct->kcm : nullptr;
}

int Internal(Gsv* gsv, int code) {
  return UTL_internal_error(gsv, code, "error %d", code);
}

int FileChain(uint32_t h) {
  return static_cast<int>((h ^ (h >> 16)) & 255);
}

int PageChain(uint32_t handle, int32_t offset) {
  int32_t h = static_cast<int32_t>(handle);
  return static_cast<int>((h + (h >> 16) + (offset >> 1) + (offset >> 10)) & (kPageChains - 1));
}

bool IsEntry(const KcmFile* f) {
  return (f->handle & KCT_HANDLE_KDIR) != 0;
}

// The record of a cached handle, moved to the head of its chain; the internal error when the
// file was never registered.
KcmFile* FileOf(Gsv* gsv, uint32_t handle) {
  KcmFile* f = KcmFind(gsv, handle);
  if (f == nullptr) Internal(gsv, KCM_E_NOT_REGISTERED);
  return f;
}

KcmPage* Lookup(KcmState* st, const KcmFile* f, int32_t offset) {
  for (KcmPage* p = st->table[PageChain(f->handle, offset)]; p != nullptr; p = p->next)
    if (p->file == f && p->offset == offset) return p;
  return nullptr;
}

void TableInsert(KcmState* st, KcmPage* p) {
  KcmPage** head = &st->table[PageChain(p->file->handle, p->offset)];
  p->next = *head;
  *head = p;
  p->free = 0;
}

// Takes a page out of the page table; false when it is not in its chain.
bool TableRemove(KcmState* st, KcmPage* p) {
  KcmPage** link = &st->table[PageChain(p->file->handle, p->offset)];
  while (*link != nullptr && *link != p) link = &(*link)->next;
  if (*link == nullptr) return false;
  *link = p->next;
  p->next = nullptr;
  p->free = 1;
  return true;
}

// Takes a page off its file's list.
void Detach(KcmPage* p) {
  if (p->file == nullptr) return;
  if (p->file_prev != nullptr)
    p->file_prev->file_next = p->file_next;
  else
    p->file->pages = p->file_next;
  if (p->file_next != nullptr) p->file_next->file_prev = p->file_prev;
  p->file_prev = p->file_next = nullptr;
}

void FreePage(KcmState* st, KcmPage* p) {
  Detach(p);
  p->file = nullptr;
  p->offset = 0;
  p->flags = 0;
  p->count = 0;
  p->free = 1;
  p->next = st->free_list;
  st->free_list = p;
  ++st->nfree;
}

// Calls fn for each page of f, in the order of the cache's page array (the order a walk of the
// whole array would take, so that the free list and eviction come out the same); fn may free the
// page. Walks the whole array when the file's list cannot be copied.
template <class Fn>
void ForPagesOf(KcmState* st, KcmFile* f, Fn fn) {
  std::vector<KcmPage*> mine;
  try {
    for (KcmPage* p = f->pages; p != nullptr; p = p->file_next) mine.push_back(p);
  } catch (...) {
    for (int i = 0; i < st->npages; ++i)
      if (st->pages[i].file == f) fn(&st->pages[i]);
    return;
  }
  std::sort(mine.begin(), mine.end());
  for (KcmPage* p : mine) fn(p);
}

// Marks a use of a page; clocks only step when a stamp is well behind, so that repeated use of
// the same page costs nothing.
void Touch(KcmState* st, KcmPage* p) {
  KcmFile* f = p->file;
  if (st->clock - p->gstamp > 4) p->gstamp = ++st->clock;
  if (static_cast<uint16_t>(f->clock - p->fstamp) > 1) p->fstamp = ++f->clock;
  if (!(p->flags & kPinned)) p->count = 0;
}

int32_t Bytes(const KcmFile* f, const KcmPage* p) {
  return std::min<int32_t>(kPage, f->logical_size - p->offset);
}

// Writes one changed page to the file's own device. The changed mark goes only once the bytes are
// there.
int WritePage(Gsv* gsv, KcmPage* p) {
  KcmFile* f = p->file;
  int32_t n = Bytes(f, p);
  if (n > 0) {
    int32_t put = KCT_write(gsv, f->handle, p->offset, n, p->bytes);
    if (put != n) {
      MSG_message(gsv, MCLASS_ERROR, KCM_E_SHORT_WRITE, KCT_nameguess(gsv, f->handle), p->offset,
                  put < 0 ? 0 : put, n);
      return -2;
    }
    f->size = std::max(f->size, p->offset + n);
  }
  p->flags = static_cast<uint16_t>((p->flags & ~kChanged) | kUnflushed);
  return 0;
}

// Releases a page (a page that was taken out of the table goes back unless it is dropped).
// KCT_SYNC_WRITE writes a changed page first; KCT_SYNC_CLOSING or KCT_SYNC_DISCARD drop it. A page
// whose write failed is never dropped: it goes back into the table, still changed.
int Release(Gsv* gsv, KcmState* st, KcmPage* p, int flags) {
  if (p->flags & kPinned) return Internal(gsv, KCM_E_PINNED);
  int rc = 0;
  if ((flags & KCT_SYNC_WRITE) && (p->flags & kChanged)) rc = WritePage(gsv, p);
  if ((flags & kDrop) && rc == 0) {
    if (!p->free && !TableRemove(st, p)) return Internal(gsv, KCM_E_SHORT_WRITE);
    FreePage(st, p);
    return 0;
  }
  if (p->free) TableInsert(st, p);
  if (flags & KCT_BLOCK_HOLD) p->flags |= kHold;
  if (flags & KCT_BLOCK_UNHOLD) p->flags &= static_cast<uint16_t>(~kHold);
  return rc;
}

int MakeRoom(Gsv* gsv, KcmState* st, int n);

// Finds a page, or loads it. whole: the caller overwrites all 1024 bytes, so nothing is read.
KcmPage* Load(Gsv* gsv, KcmState* st, KcmFile* f, int32_t offset, bool whole) {
  if (KcmPage* p = Lookup(st, f, offset)) {
    Touch(st, p);
    return p;
  }
  int reserve = IsEntry(f) ? 5 : 1;
  if (st->nfree < reserve) {
    if (MakeRoom(gsv, st, reserve) < 0 && st->nfree == 0) return nullptr;
    // Making room may have loaded this very page (writing back a packed file reads its
    // container's blocks).
    if (KcmPage* p = Lookup(st, f, offset)) {
      Touch(st, p);
      return p;
    }
  }
  KcmPage* p = st->free_list;
  st->free_list = p->next;
  --st->nfree;
  p->next = nullptr;
  p->file = f;
  p->file_prev = nullptr;
  p->file_next = f->pages;
  if (f->pages != nullptr) f->pages->file_prev = p;
  f->pages = p;
  p->offset = offset;
  p->flags = static_cast<uint16_t>(f->flags & kFileFlags);
  if (f->flags & KCT_FLAG_NO_EVICT) p->flags |= kNoEvict;
  p->gstamp = ++st->clock;
  p->fstamp = ++f->clock;
  if (!whole) {
    if (offset < f->size) {
      p->flags |= kPinned;
      int32_t want = std::min<int32_t>(kPage, f->size - offset);
      int32_t got = KCT_read(gsv, f->handle, offset, want, p->bytes);
      p->flags &= static_cast<uint16_t>(~kPinned);
      if (got != want) {
        FreePage(st, p);
        MSG_message(gsv, MCLASS_ERROR, KCM_E_SHORT_READ, KCT_nameguess(gsv, f->handle));
        return nullptr;
      }
      memset(p->bytes + want, 0, static_cast<size_t>(kPage - want));
    } else {
      memset(p->bytes, 0, kPage);
    }
  }
  p->count = 0;
  TableInsert(st, p);
  return p;
}

// Pages of f that are in the table and not pinned (only changed ones when only_changed), taken
// out of the table and sorted by offset.
std::vector<KcmPage*> Collect(KcmState* st, KcmFile* f, bool only_changed,
                              bool* pinned_changed = nullptr) {
  std::vector<KcmPage*> out;
  for (KcmPage* p = f->pages; p != nullptr; p = p->file_next) {
    if (p->free) continue;
    if (p->flags & kPinned) {
      if (pinned_changed != nullptr && (p->flags & kChanged)) *pinned_changed = true;
      continue;
    }
    if (only_changed && !(p->flags & kChanged)) continue;
    out.push_back(p);
  }
  for (KcmPage* p : out) TableRemove(st, p);
  std::sort(out.begin(), out.end(),
            [](const KcmPage* a, const KcmPage* b) { return a->offset < b->offset; });
  return out;
}

// Writes changed pages in batches of gathered transfers, in offset order. The pages whose batch
// failed keep their changed mark.
int WriteBatches(Gsv* gsv, KcmFile* f, const std::vector<KcmPage*>& pages) {
  std::vector<KcmPage*> changed;
  for (KcmPage* p : pages)
    if ((p->flags & kChanged) && Bytes(f, p) > 0) changed.push_back(p);
  std::vector<KctTransfer> batch;
  for (size_t at = 0; at < changed.size(); at += kBatch) {
    size_t end = std::min(changed.size(), at + kBatch);
    batch.clear();
    for (size_t i = at; i < end; ++i)
      batch.push_back(
          KctTransfer{changed[i]->offset, Bytes(f, changed[i]), changed[i]->bytes, nullptr});
    if (KCT_multi_write(gsv, f->handle, batch.data(), static_cast<int>(batch.size())) < 0)
      return -2;
    for (size_t i = at; i < end; ++i)
      changed[i]->flags = static_cast<uint16_t>((changed[i]->flags & ~kChanged) | kUnflushed);
    const KctTransfer& last = batch.back();
    f->size = std::max(f->size, last.offset + last.length);
  }
  return 0;
}

// Flushes a file: with KCT_SYNC_WRITE its changed pages are written (two or more as gathered
// batches), then every collected page is released with the flags. For eviction only changed pages
// are collected and the highest stays cached, so the tail of a file being appended stays in memory.
int FlushPages(Gsv* gsv, KcmState* st, KcmFile* f, int flags, bool eviction) {
  bool pinned_changed = false;
  std::vector<KcmPage*> pages = Collect(st, f, eviction, &pinned_changed);
  if (eviction && pages.size() >= 2) {
    TableInsert(st, pages.back());
    pages.pop_back();
  }
  int rc = 0;
  size_t nchanged = 0;
  for (KcmPage* p : pages)
    if (p->flags & kChanged) ++nchanged;
  if ((flags & KCT_SYNC_WRITE) && nchanged >= 2) rc = WriteBatches(gsv, f, pages);
  for (KcmPage* p : pages) {
    // After a failed batch the pages still changed go back as they are: no second attempt (and
    // no second message) per page, and nothing unwritten is dropped.
    int r = (rc < 0 && (p->flags & kChanged)) ? Release(gsv, st, p, 0) : Release(gsv, st, p, flags);
    if (r < 0) rc = r;
  }
  // A whole flush that wrote every changed page (or dropped every page) leaves none behind.
  if (rc == 0 && !eviction && !pinned_changed && (flags & (KCT_SYNC_WRITE | kDrop)) != 0)
    f->dirty = false;
  return rc;
}

// After the device flush: a failed flush means the pages written for it are not known to be on
// the disk, so they are marked changed again for the next sync.
void Settle(KcmState*, KcmFile* f, bool flushed) {
  for (KcmPage* p = f->pages; p != nullptr; p = p->file_next) {
    if (!(p->flags & kUnflushed)) continue;
    p->flags &= static_cast<uint16_t>(~kUnflushed);
    if (!flushed) {
      p->flags |= kChanged;
      f->dirty = true;
    }
  }
}

bool Eligible(const KcmState* st, const KcmPage* p) {
  if (p->file == nullptr || p->free) return false;
  if (p->flags & (kPinned | kNoEvict)) return false;
  return st->spill || (p->flags & (kChanged | kHold)) != (kChanged | kHold);
}

uint16_t Score(const KcmState* st, const KcmPage* p) {
  uint32_t age = (st->clock - p->gstamp) >> (p->flags & kAgeShift);
  uint16_t fage = static_cast<uint16_t>(p->file->clock - p->fstamp);
  if (p->flags & kFileAge4) fage = static_cast<uint16_t>(fage * 4);
  uint16_t a = static_cast<uint16_t>(age);
  if ((p->flags & (kChanged | kTemp)) == (kChanged | kTemp)) a = static_cast<uint16_t>(a >> 1);
  return static_cast<uint16_t>((a + 2 * fage) | 1);
}

// Writes back the changed pages of every entry of the packed file that entry belongs to, each
// entry keeping its highest changed page, mapped to container blocks and written in container
// order. 1 when there was nothing to write.
int WritePackedPages(Gsv* gsv, KcmState* st, KcmFile* entry) {
  const uint32_t key = entry->handle & ~KCT_HANDLE_ENTRY;
  std::vector<KcmPage*> pages;
  for (int i = 0; i < st->npages; ++i) {
    KcmPage* p = &st->pages[i];
    if (p->file == nullptr || p->free || !IsEntry(p->file) || (p->flags & kPinned) ||
        !(p->flags & kChanged) || (p->file->handle & ~KCT_HANDLE_ENTRY) != key)
      continue;
    pages.push_back(p);
  }
  for (KcmPage* p : pages) TableRemove(st, p);
  std::sort(pages.begin(), pages.end(), [](const KcmPage* a, const KcmPage* b) {
    if (a->file->handle != b->file->handle) return a->file->handle < b->file->handle;
    return a->offset < b->offset;
  });
  std::vector<KcmPage*> out;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i + 1 == pages.size() || pages[i + 1]->file != pages[i]->file)
      TableInsert(st, pages[i]);
    else
      out.push_back(pages[i]);
  }
  if (out.empty()) return 1;
  int rc = 0;
  size_t at = 0;
  for (; at < out.size() && rc == 0; at += kBatch) {
    size_t end = std::min(out.size(), at + kBatch);
    std::vector<KctTransfer> batch;
    uint32_t device = 0;
    for (size_t i = at; i < end && rc == 0;) {
      size_t j = i;
      while (j < end && out[j]->file == out[i]->file) ++j;
      std::vector<KctTransfer> part;
      for (size_t k = i; k < j; ++k)
        part.push_back(KctTransfer{out[k]->offset, kPage, out[k]->bytes, nullptr});
      if (KdirMapWrite(gsv, out[i]->file->handle, part.data(), static_cast<int>(part.size()),
                       &device) < 0) {
        rc = -2;
        break;
      }
      KcmFile* f = out[i]->file;
      f->size = std::max(f->size, out[j - 1]->offset + kPage);
      batch.insert(batch.end(), part.begin(), part.end());
      i = j;
    }
    if (rc < 0) break;
    std::sort(batch.begin(), batch.end(),
              [](const KctTransfer& a, const KctTransfer& b) { return a.offset < b.offset; });
    if (KCT_multi_write(gsv, device, batch.data(), static_cast<int>(batch.size())) < 0) {
      rc = -2;
      break;
    }
    if (KcmFile* c = KcmFind(gsv, device)) {
      const KctTransfer& last = batch.back();
      c->size = std::max(c->size, last.offset + last.length);
      c->logical_size = std::max(c->logical_size, c->size);
    }
    for (size_t i = at; i < end; ++i) out[i]->flags &= static_cast<uint16_t>(~kChanged);
  }
  // Written pages are freed; those of a failed batch go back, still changed.
  for (KcmPage* p : out) {
    if (p->flags & kChanged)
      TableInsert(st, p);
    else
      FreePage(st, p);
  }
  return rc;
}

// The page lists are small vectors; running out of memory for one is a failure, not an exception
// that crosses the container layer.
int Flush(Gsv* gsv, KcmState* st, KcmFile* f, int flags, bool eviction) {
  try {
    return FlushPages(gsv, st, f, flags, eviction);
  } catch (...) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, 0);
    return -2;
  }
}

int WritePacked(Gsv* gsv, KcmState* st, KcmFile* entry) {
  try {
    return WritePackedPages(gsv, st, entry);
  } catch (...) {
    MSG_message(gsv, MCLASS_ERROR, KCT_E_NOMEM, 0);
    return -2;
  }
}

// Releases eviction candidates until n pages are free; -2 after a failed write-back.
int ReleaseCandidates(Gsv* gsv, KcmState* st, int n) {
  while (st->ncand > 0 && st->nfree < n) {
    KcmPage* p = st->cand[--st->ncand];
    if (p->count == 0 || !Eligible(st, p)) continue;
    KcmFile* f = p->file;
    int32_t offset = p->offset;
    if (p->flags & kChanged) {
      int rc = 1;
      if (IsEntry(f)) rc = WritePacked(gsv, st, f);
      if (rc == 1) rc = Flush(gsv, st, f, kWriteAndDrop, true);
      if (rc < 0) return -2;
    }
    if (p->file == f && p->offset == offset && !p->free && Eligible(st, p)) {
      if (Release(gsv, st, p, kWriteAndDrop) < 0) return -2;
    }
  }
  return 0;
}

struct Nesting {
  KcmState* st;
  bool spill;
  explicit Nesting(KcmState* s) : st(s), spill(s->spill) { ++st->nesting; }
  ~Nesting() {
    --st->nesting;
    st->spill = spill;
  }
};

int MakeRoom(Gsv* gsv, KcmState* st, int n) {
  Nesting level(st);
  for (;;) {
    if (st->nesting == 0) {
      if (ReleaseCandidates(gsv, st, n) < 0) return -2;
      if (st->nfree >= n) return 0;
    }
    uint16_t best = 0;
    for (int i = 0; i < st->npages; ++i) {
      KcmPage* p = &st->pages[i];
      if (!Eligible(st, p)) continue;
      p->count = Score(st, p);
      best = std::max(best, p->count);
    }
    if (st->nesting > 0) {
      // Inside eviction: one victim at a time, never a changed page of a packed entry (writing
      // it back would need eviction again).
      KcmPage* victim = nullptr;
      for (int i = 0; i < st->npages; ++i) {
        KcmPage* p = &st->pages[i];
        if (!Eligible(st, p) || ((p->flags & kChanged) && IsEntry(p->file))) continue;
        if (victim == nullptr || p->count > victim->count) victim = p;
      }
      if (victim == nullptr) return KCM_E_NO_VICTIM;
      return Release(gsv, st, victim, kWriteAndDrop);
    }
    uint16_t floor = static_cast<uint16_t>(best - best / 4);
    st->ncand = 0;
    int room = st->npages / 4;
    for (int i = st->npages - 1; i >= 0 && st->ncand < room; --i) {
      KcmPage* p = &st->pages[i];
      if (Eligible(st, p) && p->count >= floor) st->cand[st->ncand++] = p;
    }
    if (st->ncand == 0) {
      if (st->spill || st->nesting != 0) return KCM_E_NO_CANDIDATE;
      st->spill = true;
    }
  }
}

// ---- The device operations. ----

int cache_open(Gsv* gsv, const KctDevice*, int, uint32_t* handle_out, const char*, int, int,
               const KctOption*) {
  if (handle_out) *handle_out = 0;
  return Internal(gsv, KCT_E_UNSUPPORTED);
}

int cache_close(Gsv* gsv, const KctDevice*, uint32_t handle) {
  return KCT_close(gsv, handle & ~KCT_HANDLE_CACHE, 0);
}

int32_t cache_read(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int32_t length,
                   void* buffer) {
  KcmState* st = State(gsv);
  KcmFile* f = FileOf(gsv, handle);
  if (st == nullptr || f == nullptr) return -2;
  if (offset < 0) offset = f->position;
  if (length < 1 || offset >= f->logical_size) return 0;
  length = std::min(length, f->logical_size - offset);
  char* out = static_cast<char*>(buffer);
  if (length >= kDirectRead && (f->flags & KCT_FLAG_READONLY) && offset + length <= f->size) {
    // Straight from the device, unless a changed page of the range is cached: its bytes are
    // newer than the device's.
    bool direct = true;
    for (int32_t at = offset - offset % kPage; at < offset + length && direct; at += kPage) {
      const KcmPage* p = Lookup(st, f, at);
      if (p != nullptr && (p->flags & kChanged)) direct = false;
    }
    if (direct) {
      int32_t n = KCT_read(gsv, f->handle, offset, length, buffer);
      if (n > 0) f->position = offset + n;
      return n;
    }
  }
  int32_t done = 0;
  while (done < length) {
    int32_t at = offset + done;
    int32_t base = at - at % kPage;
    KcmPage* p = Load(gsv, st, f, base, false);
    if (p == nullptr) break;
    int32_t n = std::min(length - done, base + kPage - at);
    memcpy(out + done, p->bytes + (at - base), static_cast<size_t>(n));
    done += n;
  }
  f->position = offset + done;
  return done;
}

// Writes through the pages; a short result when a page could not be had.
int32_t PagedWrite(Gsv* gsv, KcmState* st, KcmFile* f, int32_t offset, int32_t length,
                   const char* in) {
  int32_t done = 0;
  while (done < length) {
    int32_t at = offset + done;
    int32_t base = at - at % kPage;
    int32_t n = std::min(length - done, base + kPage - at);
    KcmPage* p = Load(gsv, st, f, base, n == kPage);
    if (p == nullptr) break;
    p->flags |= kChanged;
    f->dirty = true;
    memcpy(p->bytes + (at - base), in + done, static_cast<size_t>(n));
    done += n;
    f->logical_size = std::max(f->logical_size, at + n);
  }
  f->position = offset + done;
  return done;
}

int32_t cache_write(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int32_t length,
                    const void* buffer) {
  KcmState* st = State(gsv);
  KcmFile* f = FileOf(gsv, handle);
  if (st == nullptr || f == nullptr) return -2;
  if (offset < 0) offset = f->position;
  if (length < 1) return 0;
  const char* in = static_cast<const char*>(buffer);
  if (length <= kSmallWrite) {
    int32_t n = PagedWrite(gsv, st, f, offset, length, in);
    return n > 0 ? n : -2;
  }
  // A large write: the head up to the next page boundary through the pages, the whole pages
  // straight to the device (after the file's changed pages went out and the pages of the range
  // were dropped, so nothing stale stays cached), the tail through the pages again.
  int32_t head = (kPage - offset % kPage) % kPage;
  int32_t done = 0;
  if (head > 0) {
    done = PagedWrite(gsv, st, f, offset, head, in);
    if (done < head) return done > 0 ? done : -2;
  }
  int32_t start = offset + done;
  int32_t whole = (length - done) / kPage * kPage;
  if (whole > 0) {
    if (Flush(gsv, st, f, KCT_SYNC_WRITE, false) < 0) return done > 0 ? done : -2;
    Settle(st, f, true);
    for (int32_t at = start; at < start + whole; at += kPage) {
      if (KcmPage* p = Lookup(st, f, at)) {
        if (p->flags & kPinned) continue;
        TableRemove(st, p);
        FreePage(st, p);
      }
    }
    int32_t n = KCT_write(gsv, f->handle, start, whole, in + done);
    if (n > 0) {
      done += n;
      f->size = std::max(f->size, start + n);
      f->logical_size = std::max(f->logical_size, start + n);
    }
    f->position = offset + done;
    if (n != whole) return done > 0 ? done : -2;
  }
  if (done < length) done += PagedWrite(gsv, st, f, offset + done, length - done, in + done);
  f->position = offset + done;
  return done;
}

int cache_block_read(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int,
                     void** buffer_out, uintptr_t* token_out) {
  KcmState* st = State(gsv);
  KcmFile* f = FileOf(gsv, handle);
  if (st == nullptr || f == nullptr) return -2;
  KcmPage* p = Load(gsv, st, f, offset, false);
  if (p == nullptr) return -2;
  if (p->flags & kPinned) {
    ++p->count;
  } else {
    p->flags |= kPinned;
    p->count = 1;
  }
  *buffer_out = p->bytes;
  *token_out = reinterpret_cast<uintptr_t>(p);
  return 0;
}

int cache_block_free(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int32_t length,
                     int flags, void*, uintptr_t token) {
  KcmState* st = State(gsv);
  KcmFile* f = FileOf(gsv, handle);
  if (st == nullptr || f == nullptr) return -2;
  KcmPage* p = reinterpret_cast<KcmPage*>(token);
  if (p < st->pages || p >= st->pages + st->npages || p->file != f || p->offset != offset ||
      !(p->flags & kPinned))
    return Internal(gsv, KCM_E_PINNED);
  if (--p->count == 0) p->flags &= static_cast<uint16_t>(~kPinned);
  if (flags & KCT_BLOCK_CHANGED) {
    p->flags |= kChanged;
    f->dirty = true;
    if (!(flags & KCT_SYNC_DISCARD) && length > 0)
      f->logical_size = std::max(f->logical_size, offset + std::min(length, kPage));
  }
  if (flags & KCT_SYNC_LOW) return Release(gsv, st, p, flags & KCT_SYNC_LOW);
  return 0;
}

int32_t cache_getsize(Gsv* gsv, const KctDevice*, uint32_t handle) {
  KcmFile* f = FileOf(gsv, handle);
  return f == nullptr ? -2 : f->logical_size;
}

int32_t cache_extend(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t size, int flags) {
  KcmFile* f = FileOf(gsv, handle);
  if (f == nullptr) return -2;
  int64_t target;
  if (flags & KCT_EXTEND_ATLEAST)
    target = std::max(size, f->logical_size);
  else if (flags & KCT_EXTEND_TO)
    target = size;
  else
    target = static_cast<int64_t>(f->logical_size) + size;
  if (target <= f->logical_size) return f->logical_size;
  if (target > kKctMaxPos) {
    KctRangeOk(gsv, handle, 0, target, "extension");
    return f->logical_size;
  }
  if (!(flags & KCT_EXTEND_LAZY) &&
      target >= static_cast<int64_t>(f->logical_size) + kEagerExtend) {
    int32_t n = KCT_extend(gsv, f->handle, static_cast<int32_t>(target), KCT_EXTEND_TO);
    if (n >= 0) {
      f->size = std::max(f->size, n);
      f->logical_size = std::max(f->logical_size, n);
    }
    return f->logical_size;
  }
  f->logical_size = static_cast<int32_t>(target);
  return f->logical_size;
}

int32_t cache_seek(Gsv* gsv, const KctDevice*, uint32_t handle, int32_t offset, int whence) {
  KcmFile* f = FileOf(gsv, handle);
  if (f == nullptr) return -2;
  int64_t at;
  switch (whence) {
    case KCT_SEEK_SET:
      at = offset;
      break;
    case KCT_SEEK_CUR:
      at = static_cast<int64_t>(f->position) + offset;
      break;
    case KCT_SEEK_END:
      at = static_cast<int64_t>(f->logical_size) + offset;
      break;
    default:
      return -1;
  }
  if (at < 0 || at > kKctMaxPos) return -1;
  f->position = static_cast<int32_t>(at);
  return f->position;
}

int cache_setflags(Gsv* gsv, const KctDevice*, uint32_t handle, int mode, int flag_bits, int on) {
  KcmState* st = State(gsv);
  KcmFile* f = FileOf(gsv, handle);
  if (st == nullptr || f == nullptr) return -2;
  if (flag_bits != KCT_UNCHANGED) {
    if (on)
      f->flags |= static_cast<uint16_t>(flag_bits);
    else
      f->flags &= static_cast<uint16_t>(~flag_bits);
  }
  // A change to the truncating access empties the file underneath: its pages go first.
  if (mode != KCT_UNCHANGED && (mode & KCT_ACCESS_MASK) == KCT_ACCESS_TRUNCATE) {
    Flush(gsv, st, f, kDrop, false);
    f->position = 0;
  }
  return KCT_setflags(gsv, f->handle, mode, KCT_UNCHANGED, on);
}

int cache_sync(Gsv* gsv, const KctDevice*, uint32_t handle, int flags) {
  KcmState* st = State(gsv);
  KcmFile* f = FileOf(gsv, handle);
  if (st == nullptr || f == nullptr) return -2;
  const uint32_t u = f->handle;
  const int high = flags & ~KCT_SYNC_LOW;
  const bool reshape = (flags & (KCT_SYNC_REFRESH | KCT_SYNC_TRUNCATE | KCT_SYNC_DELETE)) != 0;
  int drop = flags & kDrop;
  if (reshape) drop = (flags & KCT_SYNC_WRITE) ? KCT_SYNC_CLOSING : kDrop;
  // Closing one of several opens of a shared file leaves the pages to the others.
  if ((flags & KCT_SYNC_CLOSING) && !reshape && !(flags & KCT_SYNC_WRITE) && f->refs > 1) drop = 0;

  bool hard = false;
  int rc = 0;
  if (flags & KCT_SYNC_WRITE) {
    if (f->logical_size > f->size + kEagerExtend &&
        KCT_extend(gsv, u, f->logical_size, KCT_EXTEND_TO) != f->logical_size)
      rc = -2;
    // A file without changed pages has nothing to write: its pages are not even looked at, so
    // a commit costs no more with a large cache than with a small one.
    const bool dirty = f->dirty;
    if (dirty && Flush(gsv, st, f, KCT_SYNC_WRITE, false) < 0) hard = true;
    if (!hard && f->logical_size > f->size) {
      int32_t n = KCT_extend(gsv, u, f->logical_size, KCT_EXTEND_TO | KCT_EXTEND_ZERO);
      if (n >= f->logical_size)
        f->size = f->logical_size;
      else
        rc = -2;
    }
    // The promise of KCT_SYNC_WRITE: the device itself is flushed once the pages are written.
    if (!hard) {
      int s = KCT_sync(gsv, u, KCT_SYNC_WRITE);
      if (s < 0 && s != KCT_E_NOOP) hard = true;
    }
    if (dirty || hard) Settle(st, f, !hard);
    if (!hard && drop != 0 && Flush(gsv, st, f, drop, false) < 0) hard = true;
  } else if (drop != 0) {
    if (Flush(gsv, st, f, drop, false) < 0) hard = true;
  }
  if (!hard && (high & ~(KCT_SYNC_NOMSG | KCT_SYNC_COMMIT)) != 0) {
    int s = KCT_sync(gsv, u, high);
    if (s < 0 && s != KCT_E_NOOP) rc = -2;
    int32_t size = KCT_getsize(gsv, u);
    if (size >= 0) f->size = f->logical_size = size;
    if (f->position > f->logical_size) f->position = f->logical_size;
  }
  if (hard) {
    MSG_message(gsv, MCLASS_ERROR, KCM_E_SYNC, KCT_nameguess(gsv, u));
    return -2;
  }
  return rc;
}

int cache_opencnt(Gsv* gsv, const KctDevice*, uint32_t handle) {
  KcmFile* f = FileOf(gsv, handle);
  return f == nullptr ? -2 : f->refs;
}

}  // namespace

const KctDevice kCacheDevice = {
    .name = "Cache",
    .open = cache_open,
    .close = cache_close,
    .read = cache_read,
    .write = cache_write,
    .read_raw = cache_read,
    .write_raw = cache_write,
    .block_read = cache_block_read,
    .block_free = cache_block_free,
    // multi_read, multi_write: the defaults over this table's read and write
    .multi_read = nullptr,
    .multi_write = nullptr,
    .getsize = cache_getsize,
    .extend = cache_extend,
    .seek = cache_seek,
    .setflags = cache_setflags,
    .sync = cache_sync,
    .opencnt = cache_opencnt,
    .touch = nullptr,
};

KcmFile* KcmFind(Gsv* gsv, uint32_t handle) {
  KcmState* st = State(gsv);
  if (st == nullptr) return nullptr;
  handle &= ~KCT_HANDLE_CACHE;
  KcmFile** link = &st->files[FileChain(handle)];
  for (; *link != nullptr; link = &(*link)->next) {
    KcmFile* f = *link;
    if (f->handle != handle) continue;
    *link = f->next;
    f->next = st->files[FileChain(handle)];
    st->files[FileChain(handle)] = f;
    return f;
  }
  return nullptr;
}

int KcmRegister(Gsv* gsv, KcmFile* file) {
  KcmState* st = State(gsv);
  if (st == nullptr) return KctFail(gsv, "the block cache is not started");
  KcmFile** head = &st->files[FileChain(file->handle)];
  file->next = *head;
  *head = file;
  return 0;
}

int KcmUnregister(Gsv* gsv, KcmFile* file) {
  KcmState* st = State(gsv);
  if (st == nullptr) return 0;
  KcmFile** link = &st->files[FileChain(file->handle)];
  while (*link != nullptr && *link != file) link = &(*link)->next;
  if (*link == nullptr) return Internal(gsv, KCM_E_NOT_REGISTERED);
  *link = file->next;
  file->next = nullptr;
  // Nothing may keep pointing at a record that is about to go.
  ForPagesOf(st, file, [st](KcmPage* p) {
    if (!p->free) TableRemove(st, p);
    FreePage(st, p);
  });
  for (int i = 0; i < st->ncand; ++i)
    if (st->cand[i]->file == nullptr) st->cand[i] = st->cand[--st->ncand], --i;
  return 0;
}

void KcmCut(Gsv* gsv, KcmFile* file, int32_t length) {
  KcmState* st = State(gsv);
  if (st == nullptr) return;
  ForPagesOf(st, file, [st, length](KcmPage* p) {
    if (p->free || (p->flags & kPinned) || p->offset < length) return;
    TableRemove(st, p);
    FreePage(st, p);
  });
  file->size = std::min(file->size, length);
  file->logical_size = length;
  if (file->position > length) file->position = length;
}

int KcmStart(Gsv* gsv, int32_t kbytes) {
  KctPkg* pkg = gsv->kct;
  if (pkg->kcm != nullptr) KcmEnd(gsv);
  int pages = kbytes;
  if (kbytes == 0) {
    int32_t avail = MemStatsAvailKbytes(gsv);
    if (avail < 0)
      pages = kMinPages;
    else if (avail == 0)
      pages = 1024;
    else
      pages = std::clamp((avail / 10 + 7) / 8 * 8, kMinPages, kMaxPages);
  }
  if (pages < kMinPages) pages = kMinPages;
  unsigned char* memory = nullptr;
  for (;;) {
    memory = static_cast<unsigned char*>(kos_malloc(static_cast<size_t>(pages) * kPage));
    if (memory != nullptr) break;
    pages /= 2;
    if (pages < kMinPages) return -2;
  }
  auto* st = new (std::nothrow) KcmState();
  KcmPage* records = new (std::nothrow) KcmPage[pages]();
  KcmPage** cand = new (std::nothrow) KcmPage*[pages / 4 + 1]();
  if (st == nullptr || records == nullptr || cand == nullptr) {
    delete st;
    delete[] records;
    delete[] cand;
    kos_free(memory);
    return -2;
  }
  st->npages = pages;
  st->pages = records;
  st->memory = memory;
  st->cand = cand;
  st->nesting = -1;
  for (int i = pages - 1; i >= 0; --i) {
    records[i].bytes = memory + static_cast<size_t>(i) * kPage;
    records[i].free = 1;
    records[i].next = st->free_list;
    st->free_list = &records[i];
  }
  st->nfree = pages;
  pkg->kcm = st;
  return 0;
}

int KcmEnd(Gsv* gsv) {
  KcmState* st = State(gsv);
  if (st == nullptr) return 0;
  int rc = 0;
  // Pages of packed entries first: writing them back may change their containers' pages.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < st->npages; ++i) {
      KcmPage* p = &st->pages[i];
      if (p->file == nullptr || p->free || IsEntry(p->file) != (pass == 0)) continue;
      p->flags &= static_cast<uint16_t>(~kPinned);
      if (Release(gsv, st, p, kWriteAndDrop) < 0) rc = -2;
    }
  }
  kos_free(st->memory);
  delete[] st->pages;
  delete[] st->cand;
  delete st;
  gsv->kct->kcm = nullptr;
  return rc;
}

extern "C" {

// The cache's page-writing task interface: pages are written by the caller's own sync, so there
// is no writer task to push or cancel.
ZYN_API int16_t TASK_push(Gsv*, uintptr_t) {
  return 0;
}

ZYN_API int16_t TASK_cancel(Gsv*, uintptr_t) {
  return 0;
}

// A diagnostic entry point with nothing to report.
ZYN_API int KCM_dump(Gsv*) {
  return 0;
}

}  // extern "C"
