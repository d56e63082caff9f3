// Memory pools over the heap package.
#include <zyn/pool.h>

#include <cstring>

#include <zyn/heap.h>

namespace {

constexpr uint32_t kPoolColour = 36;
constexpr uint32_t kSmallChunks = 5;  // chunks 0 to 4 double from 1 KB; the rest are 16 KB
constexpr uint32_t kBigChunk = 16384;

uint32_t ChunkBytes(uint32_t k) {
  return k < kSmallChunks ? 1024u << k : kBigChunk;
}

// Rounds down, and gives 0 when a cell is larger than the chunk: cells of 3000 bytes get none in
// chunks 0 and 1 and one in chunk 2 (4096 bytes).
uint32_t CellsIn(const MPOOL* pool, uint32_t k) {
  return ChunkBytes(k) / pool->cell_size;
}

// A free cell stores two 32-bit words, the next free number and its own, hence the minimum of 8.
// Sizes round up to a multiple of 4: 13 becomes 16.
uint32_t CellSize(uint32_t asked) {
  uint32_t size = asked < 8 ? 8 : asked;
  return (size + 3) & ~3u;
}

// The cell of a number, from the chunk layout alone (no walk over the chunks).
void* CellOf(const MPOOL* pool, uint32_t number) {
  if (number < 1 || number > pool->ncells) return nullptr;
  uint32_t index = number - 1;
  uint32_t k = 0;
  // With 100-byte cells the first chunks hold 10, 20 and 40. Number 35 is index 34; less 10 and 20
  // that leaves 4, so the cell lies 400 bytes into chunk 2.
  for (; k < kSmallChunks; ++k) {
    uint32_t n = CellsIn(pool, k);
    if (index < n) break;
    index -= n;
  }
  // From here on the chunks are equally large, so one division replaces the walk.
  if (k == kSmallChunks) {
    uint32_t per = CellsIn(pool, kSmallChunks);
    k += index / per;
    index %= per;
  }
  if (k >= pool->nchunks) return nullptr;
  return static_cast<char*>(pool->chunks[k]) + static_cast<size_t>(index) * pool->cell_size;
}

uint32_t* Words(void* cell) {
  return static_cast<uint32_t*>(cell);
}

// Adds the next chunk and links its cells, in address order, into the (empty) free list.
bool Grow(Gsv* gsv, MPOOL* pool) {
  if (pool->nchunks == pool->capacity) {
    uint32_t capacity = pool->capacity == 0 ? 8 : pool->capacity * 2;
    if (capacity < pool->capacity) return false;
    uint32_t bytes = static_cast<uint32_t>(capacity * sizeof(void*));
    void* grown = pool->chunks == nullptr
                      ? HEAP_alloc_huge(gsv, pool->heap, bytes, kPoolColour)
                      : HEAP_realloc_huge(gsv, pool->heap, pool->chunks, bytes, kPoolColour);
    if (grown == nullptr) return false;
    pool->chunks = static_cast<void**>(grown);
    pool->capacity = capacity;
  }
  uint32_t k = pool->nchunks;
  uint32_t n = CellsIn(pool, k);
  // Tested before the chunk is allocated, so a refusal leaves nothing to give back.
  if (pool->ncells > UINT32_MAX - n) return false;  // cell numbers are 32-bit
  // Every cell is linked below and zero-filled when handed out: no need to zero the chunk.
  void* chunk = HEAP_alloc(gsv, pool->heap, ChunkBytes(k), kPoolColour | HEAP_NO_ZERO);
  if (chunk == nullptr) return false;
  pool->chunks[k] = chunk;
  // A chunk without cells is counted too: CellOf relies on chunk k having the size ChunkBytes(k),
  // and the next call moves on to a larger one.
  pool->nchunks = k + 1;
  uint32_t first = pool->ncells + 1;
  pool->ncells += n;
  char* at = static_cast<char*>(chunk);
  for (uint32_t i = 0; i < n; ++i, at += pool->cell_size) {
    // Links are cell numbers, and 0 ends the list. In a first chunk of 10 cells, cell 1 links to 2
    // and cell 10 to the old head, 0.
    Words(at)[0] = i + 1 < n ? first + i + 1 : pool->free_head;
    Words(at)[1] = first + i;
  }
  if (n > 0) pool->free_head = first;
  pool->nfree += n;
  return true;
}

// The record lives in the same heap as its chunks. Zeroing it gives an empty free list and no
// chunks, so the first MPOOL_alloc does the first Grow.
int MakePool(Gsv* gsv, MPOOL** out, uint32_t cell_size, HEAP* heap, bool owns) {
  auto* pool = static_cast<MPOOL*>(HEAP_alloc(gsv, heap, sizeof(MPOOL), kPoolColour));
  if (pool == nullptr) return -2;
  memset(pool, 0, sizeof *pool);
  pool->cell_size = CellSize(cell_size);
  pool->heap = heap;
  pool->owns_heap = owns ? 1 : 0;
  *out = pool;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int MPOOL_create(Gsv* gsv, MPOOL** out, uint32_t cell_size) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (cell_size > MPOOL_MAX_CELL) return -2;
  HEAP* heap = HEAP_create(gsv, 1, 0, "MPOOL");
  if (heap == nullptr) return -2;
  // No pool exists yet to own the new heap, so it has to be destroyed here.
  if (MakePool(gsv, out, cell_size, heap, true) < 0) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  return 0;
}

ZYN_API int MPoolCreateFromHeap(Gsv* gsv, MPOOL** out, uint32_t cell_size, HEAP* heap) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (cell_size > MPOOL_MAX_CELL) return -2;
  return MakePool(gsv, out, cell_size, heap, false);
}

ZYN_API void* MPOOL_alloc(Gsv* gsv, MPOOL* pool, uint32_t* number) {
  if (pool == nullptr) return nullptr;
  // Chunks too small for one cell (large cells in the first chunks) are skipped by growing on.
  while (pool->free_head == 0) {
    if (!Grow(gsv, pool)) return nullptr;
  }
  uint32_t n = pool->free_head;
  void* cell = CellOf(pool, n);
  // The link has to be read before the memset below wipes it.
  pool->free_head = Words(cell)[0];
  --pool->nfree;
  memset(cell, 0, pool->cell_size);
  if (number != nullptr) *number = n;
  return cell;
}

// The number is required even when the cell is given, because the free list links by number. The
// cell goes to the front, so the last one freed is the next handed out.
ZYN_API int MPOOL_free(Gsv*, MPOOL* pool, void* cell, uint32_t number) {
  if (pool == nullptr) return -2;
  if (cell == nullptr) cell = CellOf(pool, number);
  if (cell == nullptr || number < 1 || number > pool->ncells) return -2;
  Words(cell)[0] = pool->free_head;
  Words(cell)[1] = number;
  pool->free_head = number;
  ++pool->nfree;
  return 0;
}

ZYN_API void* MPOOL_nth(Gsv*, MPOOL* pool, uint32_t number) {
  return pool == nullptr ? nullptr : CellOf(pool, number);
}

ZYN_API uint32_t MPOOLi_numfree(Gsv*, MPOOL* pool) {
  return pool == nullptr ? 0 : pool->nfree;
}

ZYN_API int MPOOL_destroy(Gsv* gsv, MPOOL* pool) {
  if (pool == nullptr) return 0;
  HEAP* heap = pool->heap;
  // The record itself lies in the owned heap, so pool must not be read after this call.
  if (pool->owns_heap) return HEAP_destroy(gsv, heap) < 0 ? -2 : 0;
  for (uint32_t k = 0; k < pool->nchunks; ++k) HEAP_free(gsv, heap, pool->chunks[k]);
  if (pool->chunks != nullptr) HEAP_free_huge(gsv, heap, pool->chunks);
  // With a borrowed heap the blocks go back one by one, the record last because the steps above
  // still read it.
  HEAP_free(gsv, heap, pool);
  return 0;
}

}  // extern "C"
