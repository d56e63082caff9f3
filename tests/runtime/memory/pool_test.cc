// Memory pools: layout of chunks and cell numbers, the free list, and a model check over many
// cell sizes.
#include <zyn/pool.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Exercises pools of equal-sized cells, in which a cell is known both by its address and by a
// number counted from 1. An allocation takes the last freed cell if there is one, otherwise the
// next fresh cell, and opens a larger chunk when none is left. MPOOL_nth leads from number to
// address, and MPOOLi_numfree shows how many cells remain in the chunks opened so far. Fixed cases
// pin down the layout and order first; a random run then compares the pool with a simple model.
class PoolTest : public SessionTest {};

bool IsZero(const void* cell, size_t size) {
  const auto* b = static_cast<const unsigned char*>(cell);
  for (size_t i = 0; i < size; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST_F(PoolTest, CellSizeIsAtLeastEightAndAMultipleOfFour) {
  struct Case {
    // 0 and 3 are raised to the minimum of 8, 10 rounds up to 12 and 13 to 16, while 100 already
    // is a multiple of four and stays.
    uint32_t asked, used;
  } cases[] = {{0, 8}, {3, 8}, {8, 8}, {10, 12}, {13, 16}, {100, 100}, {16384, 16384}};
  for (const Case& c : cases) {
    MPOOL* pool = nullptr;
    ASSERT_EQ(MPOOL_create(gsv, &pool, c.asked), 0);
    EXPECT_EQ(pool->cell_size, c.used) << c.asked;
    uint32_t n = 0;
    ASSERT_NE(MPOOL_alloc(gsv, pool, &n), nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(MPOOL_destroy(gsv, pool), 0);
  }
  // A non-null start value, never dereferenced, makes the null check below prove that a refused
  // create resets the caller's pointer.
  MPOOL* pool = reinterpret_cast<MPOOL*>(1);
  EXPECT_EQ(MPOOL_create(gsv, &pool, MPOOL_MAX_CELL + 1), -2);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(MPOOL_create(gsv, nullptr, 8), -2);
  EXPECT_EQ(MPOOL_destroy(gsv, nullptr), 0);
}

TEST_F(PoolTest, ChunksDoubleAndNumberTheirCellsOn) {
  MPOOL* pool = nullptr;
  ASSERT_EQ(MPOOL_create(gsv, &pool, 100), 0);
  EXPECT_EQ(MPOOL_nth(gsv, pool, 1), nullptr);  // no chunk yet
  std::vector<char*> cells;
  // At 100 bytes a cell, 1024 / 100 gives 10 cells and 2048 / 100 gives 20, so 30 allocations use
  // up exactly two chunks.
  for (uint32_t i = 1; i <= 30; ++i) {
    uint32_t n = 0;
    auto* cell = static_cast<char*>(MPOOL_alloc(gsv, pool, &n));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(n, i);  // fresh cells come in address order
    EXPECT_EQ(MPOOL_nth(gsv, pool, n), cell);
    cells.push_back(cell);
    if (i == 10) {
      EXPECT_EQ(MPOOLi_numfree(gsv, pool), 0u);
    }
    // The 11th allocation opens the second chunk and takes one of its 20 cells, leaving 19.
    if (i == 11) {
      EXPECT_EQ(MPOOLi_numfree(gsv, pool), 19u);
    }
  }
  // 1 KB holds cells 1 to 10, 2 KB cells 11 to 30.
  EXPECT_EQ(pool->nchunks, 2u);
  EXPECT_EQ(MPOOL_nth(gsv, pool, 1), pool->chunks[0]);
  EXPECT_EQ(MPOOL_nth(gsv, pool, 11), pool->chunks[1]);
  // Index 0 holds cell 1 and index 9 cell 10: nine steps of 100 bytes, so nothing lies between
  // neighbouring cells.
  EXPECT_EQ(cells[9] - cells[0], 900);
  EXPECT_EQ(cells[29] - cells[10], 1900);
  EXPECT_EQ(MPOOL_nth(gsv, pool, 0), nullptr);
  EXPECT_EQ(MPOOL_nth(gsv, pool, 31), nullptr);
  // The 31st cell opens the third chunk (4 KB: 40 cells).
  uint32_t n = 0;
  ASSERT_NE(MPOOL_alloc(gsv, pool, &n), nullptr);
  EXPECT_EQ(n, 31u);
  EXPECT_EQ(MPOOL_nth(gsv, pool, 31), pool->chunks[2]);
  EXPECT_EQ(MPOOLi_numfree(gsv, pool), 39u);
  EXPECT_EQ(MPOOL_destroy(gsv, pool), 0);
}

TEST_F(PoolTest, FreedCellComesBackZeroFilledLastFreedFirst) {
  MPOOL* pool = nullptr;
  ASSERT_EQ(MPOOL_create(gsv, &pool, 24), 0);
  void* cell[8];
  for (uint32_t i = 0; i < 8; ++i) {
    cell[i] = MPOOL_alloc(gsv, pool, nullptr);
    ASSERT_NE(cell[i], nullptr);
    // Dirty the cells, so that zeros found after reuse must come from the pool.
    memset(cell[i], 0xAB, 24);
  }
  uint32_t before = MPOOLi_numfree(gsv, pool);
  // Index 4 goes with number 5, since numbers start at 1.
  EXPECT_EQ(MPOOL_free(gsv, pool, cell[4], 5), 0);
  EXPECT_EQ(MPOOL_free(gsv, pool, nullptr, 7), 0);  // found from its number
  EXPECT_EQ(MPOOLi_numfree(gsv, pool), before + 2);
  uint32_t n = 0;
  EXPECT_EQ(MPOOL_alloc(gsv, pool, &n), cell[6]);
  EXPECT_EQ(n, 7u);
  EXPECT_TRUE(IsZero(cell[6], 24));
  EXPECT_EQ(MPOOL_alloc(gsv, pool, &n), cell[4]);
  EXPECT_EQ(n, 5u);
  EXPECT_TRUE(IsZero(cell[4], 24));
  EXPECT_EQ(MPOOLi_numfree(gsv, pool), before);
  // A number that names no cell is refused.
  EXPECT_EQ(MPOOL_free(gsv, pool, nullptr, 0), -2);
  EXPECT_EQ(MPOOL_free(gsv, pool, nullptr, 100000), -2);
  EXPECT_EQ(MPOOLi_numfree(gsv, pool), before);
  EXPECT_EQ(MPOOL_destroy(gsv, pool), 0);
}

TEST_F(PoolTest, PoolOnTheCallersHeapLeavesTheHeap) {
  HEAP* heap = HEAP_create(gsv, 0, 0, "pool test");
  ASSERT_NE(heap, nullptr);
  MPOOL* pool = nullptr;
  ASSERT_EQ(MPoolCreateFromHeap(gsv, &pool, 40, heap), 0);
  EXPECT_EQ(pool->owns_heap, 0);
  // 500 cells of 40 bytes put 20,000 bytes on the caller's heap before the pool is destroyed.
  for (int i = 0; i < 500; ++i) ASSERT_NE(MPOOL_alloc(gsv, pool, nullptr), nullptr);
  EXPECT_EQ(MPOOL_destroy(gsv, pool), 0);
  void* block = HEAP_alloc(gsv, heap, 64, HEAP_NO_COLOR);  // the heap lives on
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(HEAP_destroy(gsv, heap), 0);

  ASSERT_EQ(MPoolCreateFromHeap(gsv, &pool, 16, nullptr), 0);  // the session heap
  ASSERT_NE(MPOOL_alloc(gsv, pool, nullptr), nullptr);
  EXPECT_EQ(MPOOL_destroy(gsv, pool), 0);
}

// Random allocations and frees against a model of which numbers are out and what they hold.
TEST_F(PoolTest, ManySizesAgreeWithAModel) {
  const uint32_t sizes[] = {1, 8, 12, 20, 100, 1000, 1500, 3000, 9000, 16384};
  // The fixed seed makes a failing step come back on the next run.
  std::mt19937 rng(12345);
  for (uint32_t asked : sizes) {
    SCOPED_TRACE(asked);
    MPOOL* pool = nullptr;
    ASSERT_EQ(MPOOL_create(gsv, &pool, asked), 0);
    // Fill and checks use the real cell size, not the one asked for: a request for 1 byte yields
    // 8.
    const uint32_t size = pool->cell_size;
    std::map<uint32_t, void*> out;  // number -> cell
    std::vector<uint32_t> freed;    // the free list as the model sees it (top last)
    uint32_t fresh = 0;             // fresh cells handed out so far
    auto fill = [&](void* cell, uint32_t n) {
      auto* b = static_cast<unsigned char*>(cell);
      // The pattern depends on the number, so a cell overwritten by its neighbour shows up: cell 3
      // begins 21, 22 and cell 4 begins 28, 29. It repeats for numbers 256 apart.
      for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(n * 7 + i);
    };
    auto holds = [&](void* cell, uint32_t n) {
      auto* b = static_cast<unsigned char*>(cell);
      for (uint32_t i = 0; i < size; ++i)
        if (b[i] != static_cast<unsigned char>(n * 7 + i)) return false;
      return true;
    };
    for (int step = 0; step < 3000; ++step) {
      // About two steps in three allocate, so some 1000 cells are out after 3000 steps and the
      // pool has to grow while frees are mixed in. An empty model must allocate, as there is
      // nothing to free.
      bool alloc = out.empty() || rng() % 3 != 0;
      if (alloc) {
        uint32_t n = 0;
        void* cell = MPOOL_alloc(gsv, pool, &n);
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(out.count(n), 0u) << "number handed out twice: " << n;
        if (!freed.empty()) {
          ASSERT_EQ(n, freed.back());  // last freed, first out
          freed.pop_back();
        } else {
          // The model's counter advances inside this assertion, so the line can't be dropped as a
          // mere check.
          ASSERT_EQ(n, ++fresh);  // fresh cells come in number order, chunk after chunk
        }
        ASSERT_EQ(MPOOL_nth(gsv, pool, n), cell);
        ASSERT_TRUE(IsZero(cell, size));
        fill(cell, n);
        out[n] = cell;
      } else {
        auto it = out.begin();
        std::advance(it, rng() % out.size());
        // Contents are checked before the free, after which the cell no longer belongs to the
        // model.
        ASSERT_TRUE(holds(it->second, it->first));
        ASSERT_EQ(MPOOL_free(gsv, pool, (rng() & 1) ? it->second : nullptr, it->first), 0);
        freed.push_back(it->first);
        out.erase(it);
      }
      // A cell is either out or free, and fresh cells count as free: with 30 cells in the chunks
      // and 11 out, 19 remain.
      ASSERT_EQ(MPOOLi_numfree(gsv, pool), pool->ncells - out.size());
    }
    for (auto& [n, cell] : out) ASSERT_TRUE(holds(cell, n)) << n;
    EXPECT_EQ(MPOOL_nth(gsv, pool, pool->ncells + 1), nullptr);
    EXPECT_EQ(MPOOL_destroy(gsv, pool), 0);
  }
}

}  // namespace
