// The registry of live API objects and blocks: every handle and block check asks it first, so a
// pointer the library never handed out, or one it has freed, is refused without any of its
// memory being read. Process-wide, since a check comes before the state of the call is known.
#include <mutex>
#include <unordered_map>

#include "api/frame/frame_lib.h"

namespace {

struct Entry {
  FrameKind kind;
  Gsv* gsv;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<const void*, Entry> live;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives as long as the process
  return *registry;
}

}  // namespace

void FrameRegister(const void* p, FrameKind kind, Gsv* gsv) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.live[p] = Entry{kind, gsv};
}

void FrameUnregister(const void* p) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.live.erase(p);
}

bool FrameLive(const void* p, FrameKind kind) {
  if (p == nullptr) return false;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.live.find(p);
  return it != r.live.end() && it->second.kind == kind;
}

Gsv* FrameGsv(const void* p) {
  if (p == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.live.find(p);
  return it != r.live.end() ? it->second.gsv : nullptr;
}
