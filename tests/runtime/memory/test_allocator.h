// A memory-function set for test sessions: counts the blocks it has out and fails requests on
// demand, so tests can see what the memory package hands back and run a session out of memory.
#ifndef ZYN_TESTS_RUNTIME_MEMORY_TEST_ALLOCATOR_H
#define ZYN_TESTS_RUNTIME_MEMORY_TEST_ALLOCATOR_H

#include <cstdlib>

#include "support/session.h"

namespace zyn_test {

inline char* At(void* p) {
  return static_cast<char*>(p);
}

// True when all n bytes at p equal value.
inline bool AllBytes(const void* p, size_t n, unsigned char value) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

struct TestAllocator {
  long live = 0;         // blocks out
  long allocs = 0;       // successful allocations
  long alt_allocs = 0;   // of those, through the alternative function
  bool fail = false;     // every request fails while set
  long fail_after = -1;  // when >= 0: that many more requests succeed, then all fail

  bool Refuse() {
    if (fail) return true;
    if (fail_after == 0) return true;
    if (fail_after > 0) --fail_after;
    return false;
  }

  static TestAllocator& Get() {
    static TestAllocator a;
    return a;
  }
  static void Reset() { Get() = TestAllocator{}; }

  static void* Alloc(Gsv*, uint32_t size) {
    TestAllocator& a = Get();
    if (a.Refuse()) return nullptr;
    void* p = malloc(size);
    if (p != nullptr) {
      ++a.live;
      ++a.allocs;
    }
    return p;
  }
  static void* AltAlloc(Gsv* gsv, uint32_t size) {
    void* p = Alloc(gsv, size);
    if (p != nullptr) ++Get().alt_allocs;
    return p;
  }
  static void Free(Gsv*, void* block) {
    if (block == nullptr) return;
    --Get().live;
    free(block);
  }
  static void* Realloc(Gsv*, void* block, uint32_t size) {
    if (Get().Refuse()) return nullptr;
    return realloc(block, size);
  }

  // Installs the functions in an init block.
  static void Install(UtlInitBlock& init) {
    init.allocate = Alloc;
    init.alternative = AltAlloc;
    init.free_fn = Free;
    init.reallocate = Realloc;
  }
};

// A session whose memory comes from the test allocator.
class CountedSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    TestAllocator::Reset();
    SessionTest::SetUp();
  }
  void Configure(UtlInitBlock& init) override { TestAllocator::Install(init); }
  TestAllocator& mem() { return TestAllocator::Get(); }
};

}  // namespace zyn_test

#endif
