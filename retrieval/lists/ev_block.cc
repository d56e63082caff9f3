// Evaluation blocks: memory-package blocks that remember their own size in a hidden header of 8
// bytes (4 would leave the usable bytes misaligned for 8-byte values), so the free needs no size.
#include <zyn/doclists.h>
#include <zyn/mem.h>

extern "C" {

ZYN_API void* EvBlockAlloc(Gsv* gsv, uint32_t n, uint32_t flags) {
  constexpr uint32_t kHeader = 8;
  if (n == 0 || n > UINT32_MAX - kHeader) return nullptr;
  auto* block =
      static_cast<unsigned char*>(MEM_alloc(gsv, n + kHeader, flags & (MEM_ZERO | MEM_ALT)));
  if (block == nullptr) return nullptr;
  MEM_set_longp(block, n);
  MEM_set_longp(block + 4, 0);
  return block + kHeader;
}

ZYN_API void EvBlockFree(Gsv* gsv, void* block) {
  if (block == nullptr) return;
  unsigned char* base = static_cast<unsigned char*>(block) - 8;
  MEM_free(gsv, base, MEM_longp(base) + 8);
}

}  // extern "C"
