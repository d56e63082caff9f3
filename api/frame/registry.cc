// The registry of live API objects and blocks: every handle and block check asks it first, so a
// pointer the library never handed out, or one it has freed, is refused without any of its
// memory being read. Process-wide, since a check comes before the state of the call is known.
//
// An open-addressing table of pointers under one mutex: a check is one short probe, which keeps
// the frame's cost of a call near that of the lock itself.
#include <mutex>
#include <vector>

#include "api/frame/frame_lib.h"

namespace {

struct Entry {
  const void* key;  // null: empty; kTombstone: removed
  Gsv* gsv;
  FrameKind kind;
};

const void* const kTombstone = reinterpret_cast<const void*>(uintptr_t{1});

class Registry {
 public:
  std::mutex lock;

  void Insert(const void* p, FrameKind kind, Gsv* gsv) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    size_t at = Find(p);
    if (slots_[at].key == p) {
      slots_[at] = Entry{p, gsv, kind};
      return;
    }
    // The first free or removed slot of the probe.
    for (size_t i = Home(p);; i = (i + 1) & Mask()) {
      if (slots_[i].key == nullptr || slots_[i].key == kTombstone) {
        if (slots_[i].key == nullptr) ++used_;
        slots_[i] = Entry{p, gsv, kind};
        ++live_;
        return;
      }
    }
  }

  void Erase(const void* p) {
    if (slots_.empty()) return;
    size_t at = Find(p);
    if (slots_[at].key != p) return;
    slots_[at] = Entry{kTombstone, nullptr, FrameKind::kObject};
    --live_;
  }

  const Entry* Lookup(const void* p) const {
    if (slots_.empty()) return nullptr;
    const Entry& e = slots_[Find(p)];
    return e.key == p ? &e : nullptr;
  }

 private:
  size_t Mask() const { return slots_.size() - 1; }
  size_t Home(const void* p) const {
    uint64_t h = reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 17) & Mask();
  }
  // The slot that holds p, or the empty slot that ends its probe.
  size_t Find(const void* p) const {
    for (size_t i = Home(p);; i = (i + 1) & Mask())
      if (slots_[i].key == p || slots_[i].key == nullptr) return i;
  }
  // Doubles the table while it is over a quarter live, else rebuilds it without tombstones.
  void Grow() {
    std::vector<Entry> old;
    old.swap(slots_);
    size_t size = old.empty() ? 64 : old.size();
    if ((live_ + 1) * 4 > size) size *= 2;
    slots_.assign(size, Entry{nullptr, nullptr, FrameKind::kObject});
    used_ = 0;
    live_ = 0;
    for (const Entry& e : old)
      if (e.key != nullptr && e.key != kTombstone) Insert(e.key, e.kind, e.gsv);
  }

  std::vector<Entry> slots_;
  size_t used_ = 0;  // slots that are not empty (live or removed)
  size_t live_ = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives as long as the process
  return *registry;
}

}  // namespace

void FrameRegister(const void* p, FrameKind kind, Gsv* gsv) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.Insert(p, kind, gsv);
}

void FrameUnregister(const void* p) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.Erase(p);
}

bool FrameLive(const void* p, FrameKind kind) {
  if (p == nullptr) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Entry* e = r.Lookup(p);
  return e != nullptr && e->kind == kind;
}

Gsv* FrameGsv(const void* p) {
  if (p == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Entry* e = r.Lookup(p);
  return e != nullptr ? e->gsv : nullptr;
}

bool FrameLiveIn(const void* p, FrameKind kind, const Gsv* gsv) {
  if (p == nullptr) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Entry* e = r.Lookup(p);
  return e != nullptr && e->kind == kind && e->gsv == gsv;
}

Gsv* FrameGsvOf(const void* p, FrameKind kind) {
  if (p == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  const Entry* e = r.Lookup(p);
  return e != nullptr && e->kind == kind ? e->gsv : nullptr;
}
