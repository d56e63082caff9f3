// Heaps: block sizes and spacing, merging and segment return, invalid frees, reallocation,
// colours, the spare reserve, the consistency check, dumps and traces.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "runtime/gsv.h"
#include "support/session.h"
#include "test_allocator.h"

#ifdef ZYN_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace zyn_test {
namespace {

// Checks heaps from outside: by what each call returns, by how HEAP_size and the count of live
// backing blocks move, and by the messages left in the recorder. Many tests share the heap from
// SetUp, while those that depend on segment sizes, a spare or damaged headers create their own.
// Trouble is provoked on purpose: mem().fail makes the backing allocator refuse, and Scribble
// alters bytes the heap keeps for itself. Tests clear the recorder before a step whose message
// they read, as an older one could satisfy the search.
class HeapTest : public CountedSessionTest {
 protected:
  void SetUp() override {
    CountedSessionTest::SetUp();
    heap = HEAP_create(gsv, 0, 0, "test");
    ASSERT_NE(heap, nullptr);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an assertion in SetUp failed, so the heap may still be
    // null here.
    if (gsv != nullptr && heap != nullptr) {
      EXPECT_EQ(HEAP_destroy(gsv, heap), 0);
    }
    CountedSessionTest::TearDown();
  }
  // The text of the last internal error, or "" when none was reported.
  std::string InternalError() const {
    const Message* m = recorder.Find(MSG_S_FORMAT);
    return m ? m->text : "";
  }
  // Returns 0 when no internal error was recorded. In these tests a request that cannot be met,
  // such as a bad length, gives MCLASS_ERROR, while a block or heap that fails validation gives
  // MCLASS_FATAL.
  int InternalErrorClass() const {
    const Message* m = recorder.Find(MSG_S_FORMAT);
    return m ? m->cls : 0;
  }

  HEAP* heap = nullptr;
};

// Copies n bytes to or from memory the heap keeps for itself (headers, free links) at heap,
// which AddressSanitizer builds keep poisoned: opened for the copy only.
void CopyHeapBytes(const void* heap, void* to, const void* from, size_t n) {
#ifdef ZYN_ASAN
  ASAN_UNPOISON_MEMORY_REGION(heap, n);
#else
  (void)heap;
#endif
  memcpy(to, from, n);
#ifdef ZYN_ASAN
  // Poisons the bytes whatever their state was before, so the address must be one the heap keeps
  // poisoned. Used on a live block, this would make the caller's own bytes inaccessible.
  ASAN_POISON_MEMORY_REGION(heap, n);
#endif
}

// Writes into memory the heap keeps for itself, as a fault would.
void Scribble(void* p, const void* bytes, size_t n) {
  // The heap's side is the destination here, so p is passed both as the region to open and as the
  // target.
  CopyHeapBytes(p, p, bytes, n);
}

// The reading counterpart of Scribble: p is the heap's side and gets opened, while out is ordinary
// test memory.
void Peek(void* out, const void* p, size_t n) {
  CopyHeapBytes(p, out, p, n);
}

// ---- Sizes ----

struct SizeCase {
  uint32_t size;
  bool ok;
  const char* error;  // expected internal error text when not ok
};

TEST_F(HeapTest, SizeLimits) {
  const SizeCase cases[] = {
      {32752, true, ""},
      {1, true, ""},
      {32753, false, "HEAP_alloc(32753 > 32752)"},
      {0, false, "0-length HEAP_alloc()"},
      {65536, false, "0-length HEAP_alloc()"},  // only the low 16 bits count as a length
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    recorder.Clear();
    void* p = HEAP_alloc(gsv, heap, c.size, 0);
    EXPECT_EQ(p != nullptr, c.ok);
    if (c.ok) {
      // Touches the far end of the granted length, offset 32751 for the largest block. An
      // AddressSanitizer build would stop here if the heap had opened too little.
      At(p)[c.size - 1] = 1;
      EXPECT_EQ(HEAP_free(gsv, heap, p), 0);
      EXPECT_FALSE(recorder.Has(MSG_S_FORMAT));
    } else {
      EXPECT_NE(InternalError().find(c.error), std::string::npos) << InternalError();
      EXPECT_EQ(InternalErrorClass(), MCLASS_ERROR);
    }
  }
}

TEST_F(HeapTest, BlockSpacingFollowsRoundedSizes) {
  struct {
    uint32_t size;
    // The spacing is the size rounded up to a multiple of 8, plus an 8-byte header: 9 becomes 16
    // and then 24, 100 becomes 104 and then 112.
    ptrdiff_t spacing;
  } const cases[] = {{1, 16}, {8, 16}, {9, 24}, {16, 24}, {100, 112}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // A new heap for each size has no freed gaps, so the two blocks are direct neighbours.
    HEAP* h = HEAP_create(gsv, 0, 0, "spacing");
    void* a = HEAP_alloc(gsv, h, c.size, 0);
    void* b = HEAP_alloc(gsv, h, c.size, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(At(b) - At(a), c.spacing);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(HEAP_destroy(gsv, h), 0);
  }
}

TEST_F(HeapTest, BlocksComeZeroFilled) {
  auto* a = At(HEAP_alloc(gsv, heap, 200, 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(HEAP_alloc(gsv, heap, 8, 0), nullptr);  // keeps the segment when a is freed
  // Dirties the block, so that zeros seen after the second allocation must come from clearing
  // reused memory and not from a fresh segment.
  memset(a, 0x5A, 200);
  ASSERT_EQ(HEAP_free(gsv, heap, a), 0);
  auto* b = At(HEAP_alloc(gsv, heap, 200, 0));
  ASSERT_EQ(b, a) << "first fit takes the same place again";
  EXPECT_TRUE(AllBytes(b, 200, 0));
  HEAP_free(gsv, heap, b);
}

// ---- Freeing ----

TEST_F(HeapTest, FreedNeighboursMergeIntoOneBlock) {
  void* a = HEAP_alloc(gsv, heap, 100, 0);
  void* b = HEAP_alloc(gsv, heap, 100, 0);
  void* c = HEAP_alloc(gsv, heap, 100, 0);
  void* guard = HEAP_alloc(gsv, heap, 100, 0);  // keeps the segment in use
  ASSERT_NE(guard, nullptr);
  // Free the outer two first, then the middle one: it must join both.
  EXPECT_EQ(HEAP_free(gsv, heap, a), 0);
  EXPECT_EQ(HEAP_free(gsv, heap, c), 0);
  EXPECT_EQ(HEAP_free(gsv, heap, b), 0);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  // The three blocks (112 bytes each) now form one free block at a's place.
  void* big = HEAP_alloc(gsv, heap, 3 * 112 - 8, 0);
  // The request needs 328 + 8 = 336 bytes, exactly three blocks. If one merge were missed, at most
  // 224 bytes would be free in one piece at a, and the block would land elsewhere.
  EXPECT_EQ(big, a);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
}

TEST_F(HeapTest, FreeingTheLastBlockOfASegmentReturnsIt) {
  HEAP* h = HEAP_create(gsv, 1, 1, "small");
  ASSERT_NE(h, nullptr);
  const uint32_t first = HEAP_size(gsv, h);
  EXPECT_GT(first, 900u);
  EXPECT_LE(first, 1024u);
  const long live = mem().live;

  // Too big for the first segment: a segment of its own.
  void* big = HEAP_alloc(gsv, h, 2000, 0);
  ASSERT_NE(big, nullptr);
  // Each segment is one block of the backing allocator, so the live count shows segments coming
  // and going.
  EXPECT_EQ(mem().live, live + 1);
  // 2008 is the 2000 bytes plus the block header. The segment may have overhead of its own, hence
  // a lower bound.
  EXPECT_GE(HEAP_size(gsv, h), first + 2008);
  EXPECT_EQ(HEAP_free(gsv, h, big), 0);
  EXPECT_EQ(mem().live, live);
  EXPECT_EQ(HEAP_size(gsv, h), first);

  // The first segment goes back too once a block was in it and is freed.
  void* small = HEAP_alloc(gsv, h, 10, 0);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(HEAP_free(gsv, h, small), 0);
  // The count was taken with the first segment in place, so returning that segment brings it one
  // below the start.
  EXPECT_EQ(mem().live, live - 1);
  EXPECT_EQ(HEAP_size(gsv, h), 0u);

  // An empty heap makes a segment again when asked.
  void* again = HEAP_alloc(gsv, h, 10, 0);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(HEAP_check(gsv, h, 0), 0);
  EXPECT_EQ(HEAP_destroy(gsv, h), 0);
}

TEST_F(HeapTest, InvalidFreesAreReportedAndChangeNothing) {
  HEAP* other = HEAP_create(gsv, 0, 0, "other");
  auto* live = At(HEAP_alloc(gsv, heap, 64, 0));
  auto* freed = At(HEAP_alloc(gsv, heap, 64, 0));
  void* foreign = HEAP_alloc(gsv, other, 64, 0);
  HEAP_alloc(gsv, heap, 64, 0);  // keeps freed's neighbourhood in use
  ASSERT_EQ(HEAP_free(gsv, heap, freed), 0);
  strcpy(live, "intact");
  // Made to look plausible: stack + 16 is aligned to 8 and has readable zero bytes in front of it,
  // where a block's header would be.
  alignas(8) char stack[64] = {};
  void* outside = malloc(64);

  struct {
    const char* what;
    void* block;
  } const cases[] = {
      {"inside a block", live + 8}, {"misaligned", live + 1},   {"freed twice", freed},
      {"stack memory", stack + 16}, {"malloc memory", outside}, {"another heap's block", foreign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.Clear();
    // The return value can be seen only while UTL_DEBUG_NO_EXIT is set. Without that flag an
    // invalid free ends the process, as the death test below shows.
    EXPECT_EQ(HEAP_free(gsv, heap, c.block), -2);
    EXPECT_NE(InternalError().find("HEAP_free Failed"), std::string::npos) << InternalError();
    EXPECT_EQ(InternalErrorClass(), MCLASS_FATAL);
    EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  }
  // The text fills bytes 0 to 6, just where a header for live + 8 would lie, so a free that wrote
  // through the bad pointer would show here.
  EXPECT_STREQ(live, "intact");
  EXPECT_EQ(HEAP_free(gsv, heap, live), 0);
  EXPECT_EQ(HEAP_free(gsv, other, foreign), 0);
  EXPECT_EQ(HEAP_free(gsv, heap, nullptr), 0);
  free(outside);
  HEAP_destroy(gsv, other);
}

using HeapDeathTest = HeapTest;

// Accepts only a normal exit with a non-zero code; death by a signal does not count.
bool ExitedWithFailure(int status) {
  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
}

TEST_F(HeapDeathTest, InvalidFreeEndsTheProcessWithoutDebugFlag) {
  void* block = HEAP_alloc(gsv, heap, 64, 0);
  ASSERT_NE(block, nullptr);
  // The statement runs in a child process, so the cleared flag and the redirected output do not
  // reach the other tests. GoogleTest matches its pattern against standard error only, hence the
  // dup2.
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the internal-error line goes to standard output
        gsv->debug &= ~UTL_DEBUG_NO_EXIT;
        HEAP_free(gsv, heap, At(block) + 8);
      },
      ExitedWithFailure, "Internal error: HEAP_free Failed");
}

#ifdef ZYN_ASAN
TEST_F(HeapDeathTest, WritingPastABlockIntoTheNextHeaderIsCaught) {
  auto* a = At(HEAP_alloc(gsv, heap, 16, 0));
  auto* b = At(HEAP_alloc(gsv, heap, 16, 0));
  // 16 bytes and the 8-byte header of b make 24, so a[16] is the first byte of that header.
  ASSERT_EQ(b - a, 24);
  a[15] = 1;  // the block's last byte is fine
  EXPECT_DEATH({ a[16] = 1; }, "use-after-poison");
  // The rounding slack of a 1-byte block is outside it, too.
  auto* c = At(HEAP_alloc(gsv, heap, 1, 0));
  EXPECT_DEATH({ c[1] = 1; }, "use-after-poison");
}
#endif

// ---- Reallocation ----

TEST_F(HeapTest, ReallocKeepsContentsBothWays) {
  auto* p = At(HEAP_realloc(gsv, heap, nullptr, 40, 5));  // null means HEAP_alloc
  ASSERT_NE(p, nullptr);
  // The values 1 to 40 are all non-zero, so kept contents cannot be mistaken for zero filling.
  for (int i = 0; i < 40; ++i) p[i] = static_cast<char>(i + 1);
  auto* grown = At(HEAP_realloc(gsv, heap, p, 3000, 5));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(grown[i], i + 1);
  EXPECT_TRUE(AllBytes(grown + 40, 3000 - 40, 0));
  auto* shrunk = At(HEAP_realloc(gsv, heap, grown, 10, 5));
  ASSERT_NE(shrunk, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(shrunk[i], i + 1);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  EXPECT_EQ(HEAP_free(gsv, heap, shrunk), 0);
}

TEST_F(HeapTest, ReallocRefusesAWrongColourAndBadSizesKeepingTheBlock) {
  auto* p = At(HEAP_alloc(gsv, heap, 32, 5));
  strcpy(p, "still here");
  EXPECT_EQ(HEAP_realloc(gsv, heap, p, 64, 6), nullptr);
  EXPECT_NE(InternalError().find("HEAP_realloc Failed"), std::string::npos);
  EXPECT_EQ(InternalErrorClass(), MCLASS_FATAL);
  // Without this the colour error above would still be on record when the length error is looked
  // up.
  recorder.Clear();
  // The length limit is that of an ordinary allocation, so the message names HEAP_alloc and not
  // HEAP_realloc.
  EXPECT_EQ(HEAP_realloc(gsv, heap, p, 40000, 5), nullptr);
  EXPECT_NE(InternalError().find("HEAP_alloc(40000 > 32752)"), std::string::npos);
  EXPECT_STREQ(p, "still here");

  // Colours that are stored alike are alike: 32768 and, without colour tracking, 9 to 63 are
  // all kept as 2.
  auto* q = At(HEAP_alloc(gsv, heap, 32, HEAP_NO_COLOR));
  // The block was made with HEAP_NO_COLOR, yet 2 matches it here and 21 matches it in the next
  // call.
  q = At(HEAP_realloc(gsv, heap, q, 48, 2));
  ASSERT_NE(q, nullptr);
  q = At(HEAP_realloc(gsv, heap, q, 64, 21));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(HEAP_free(gsv, heap, q), 0);
  EXPECT_EQ(HEAP_free(gsv, heap, p), 0);
}

// ---- Strings ----

TEST_F(HeapTest, StringCopies) {
  char* s = HEAP_strcpy(gsv, heap, "hello", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "hello");
  EXPECT_EQ(HEAP_strcpy(gsv, heap, nullptr, 0), nullptr);

  std::string long_text(40000, 'x');
  // With its NUL the text needs 40001 bytes, more than the 32752 an ordinary block can hold.
  EXPECT_EQ(HEAP_strcpy(gsv, heap, long_text.c_str(), 0), nullptr);
  EXPECT_TRUE(recorder.Has(MSG_S_FORMAT));

  // The big form puts texts of 8192 bytes or more (NUL included) into huge blocks.
  const uint32_t before = HEAP_size(gsv, heap);
  char* big = HEAP_strcpy_big(gsv, heap, long_text.c_str(), 0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(long_text, big);
  EXPECT_EQ(HEAP_size(gsv, heap), before + 40001);
  // 8190 characters and the NUL make 8191 bytes, one short of a huge block. HEAP_free accepting
  // the block proves its kind, since it refuses huge ones.
  char* small = HEAP_strcpy_big(gsv, heap, std::string(8190, 'y').c_str(), 0);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(HEAP_free(gsv, heap, small), 0) << "8191 bytes make an ordinary block";
  EXPECT_EQ(HEAP_free_huge(gsv, heap, big), 0);
  EXPECT_EQ(HEAP_free(gsv, heap, s), 0);
}

// ---- Colours ----

TEST_F(HeapTest, FreeColorNeedsColourTrackingForColours9To63) {
  // Without tracking, 21 is stored as 2 like its neighbours, so the heap could not tell which
  // blocks to free and refuses.
  EXPECT_EQ(HEAP_free_color(gsv, heap, 21), -2);
  EXPECT_NE(InternalError().find("Can't free color 21 in HEAP test"), std::string::npos)
      << InternalError();
  EXPECT_EQ(InternalErrorClass(), MCLASS_ERROR);

  // Colours outside 9 to 63 are kept without tracking.
  void* a = HEAP_alloc(gsv, heap, 50, 7);
  // A neighbour of another colour, which must survive the free by colour.
  void* b = HEAP_alloc(gsv, heap, 50, 8);
  EXPECT_EQ(HEAP_free_color(gsv, heap, 7), 0);
  recorder.Clear();
  EXPECT_EQ(HEAP_free(gsv, heap, a), -2) << "already freed by colour";
  EXPECT_EQ(HEAP_free(gsv, heap, b), 0);
}

TEST_F(HeapTest, FreeColorWithTrackingFreesExactlyThatColour) {
  // Has to be set before the first allocation, because a block's colour is stored when the block
  // is made.
  gsv->debug |= UTL_DEBUG_HEAP_COLOR;
  std::vector<char*> red, other;
  for (int i = 0; i < 30; ++i) {
    red.push_back(At(HEAP_alloc(gsv, heap, 20 + i * 37, 21)));
    // Red and other blocks are allocated in turn, so freeing the red ones has to pass over blocks
    // that stay. Odd steps use colour 22, even ones HEAP_NO_COLOR.
    other.push_back(At(HEAP_alloc(gsv, heap, 30 + i * 11, i % 2 ? 22 : HEAP_NO_COLOR)));
    memset(other.back(), 'k', 30 + i * 11);
  }
  void* red_huge = HEAP_alloc_huge(gsv, heap, 20000, 21);
  void* other_huge = HEAP_alloc_huge(gsv, heap, 20000, 22);
  ASSERT_NE(red_huge, nullptr);
  ASSERT_NE(other_huge, nullptr);

  // Fifteen of the other blocks were made with HEAP_NO_COLOR. If this call took them, the fill
  // checks and frees below would fail.
  EXPECT_EQ(HEAP_free_color(gsv, heap, HEAP_NO_COLOR), 0);  // stored as 2: finds nothing
  // HEAP_NO_ZERO is combined with the colour as a flag and must not disturb the match with 21.
  // This one call frees ordinary and huge blocks alike.
  EXPECT_EQ(HEAP_free_color(gsv, heap, 21 | HEAP_NO_ZERO), 0);
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  EXPECT_FALSE(recorder.Has(MSG_S_FORMAT));

  for (size_t i = 0; i < other.size(); ++i) {
    EXPECT_TRUE(AllBytes(other[i], 30 + i * 11, 'k'));
    EXPECT_EQ(HEAP_free(gsv, heap, other[i]), 0);
  }
  EXPECT_EQ(HEAP_free_huge(gsv, heap, other_huge), 0);
  EXPECT_EQ(HEAP_free_huge(gsv, heap, red_huge), -2) << "already freed by colour";
  EXPECT_EQ(HEAP_free(gsv, heap, red[3]), -2) << "already freed by colour";
}

// ---- Spare reserve ----

struct SpareCalls {
  int count = 0;
  Gsv* gsv = nullptr;
};

// The argument is the address of a SpareCalls, given when the spare was set up, so that object has
// to stay alive as long as the heap can call back.
int OnSpareReleased(Gsv* gsv, uintptr_t argument) {
  auto* calls = reinterpret_cast<SpareCalls*>(argument);
  ++calls->count;
  calls->gsv = gsv;
  return 0;
}

TEST_F(HeapTest, SpareReserveServesOneAllocationWhenMemoryRunsOutAndReArms) {
  EXPECT_EQ(HEAP0_has_spare(gsv), 1);
  // 1 KB first segment; the 512-byte spare leaves too little room for 600 bytes.
  HEAP* h = HEAP_create_spare(gsv, 1, 1, "spare", 512, nullptr, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(HEAP_has_spare(gsv, h), 1);

  // With new segments refused, 600 bytes can come only from the first segment. At most 1024 - 512
  // = 512 bytes are free beside the spare, so the spare has to be released first.
  mem().fail = true;
  void* p = HEAP_alloc(gsv, h, 600, 0);
  ASSERT_NE(p, nullptr) << "served from the released spare";
  const Message* warning = recorder.Find(HEAP_M_SPARE_USED);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->cls, MCLASS_WARNING);
  EXPECT_EQ(HEAP_has_spare(gsv, h), 0);

  // Out of memory again, with no spare left: null, reported only with heap self-checks.
  gsv->debug |= UTL_DEBUG_HEAP_CHECK;
  // 2000 bytes cannot fit the 1 KB segment, so a new one is needed and refused.
  EXPECT_EQ(HEAP_alloc(gsv, h, 2000, 0), nullptr);
  const Message* oom = recorder.Find(HEAP_E_NO_SEGMENT);
  ASSERT_NE(oom, nullptr);
  EXPECT_EQ(oom->cls, MCLASS_INFO);
  gsv->debug &= ~UTL_DEBUG_HEAP_CHECK;

  // The next successful free re-arms the reserve.
  mem().fail = false;
  // This block exists only to be freed; p stays in use until the heap is destroyed.
  void* q = HEAP_alloc(gsv, h, 16, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(HEAP_free(gsv, h, q), 0);
  EXPECT_EQ(HEAP_has_spare(gsv, h), 1);
  EXPECT_EQ(HEAP_check(gsv, h, 0), 0);
  EXPECT_EQ(HEAP_destroy(gsv, h), 0);
}

TEST_F(HeapTest, SpareCallbackReplacesTheWarning) {
  SpareCalls calls;
  HEAP* h = HEAP_create_spare(gsv, 1, 1, "spare", 512, OnSpareReleased,
                              reinterpret_cast<uintptr_t>(&calls));
  ASSERT_NE(h, nullptr);
  mem().fail = true;
  EXPECT_NE(HEAP_alloc(gsv, h, 600, 0), nullptr);
  mem().fail = false;
  EXPECT_EQ(calls.count, 1);
  EXPECT_EQ(calls.gsv, gsv);
  EXPECT_FALSE(recorder.Has(HEAP_M_SPARE_USED));
  HEAP_destroy(gsv, h);
}

TEST_F(HeapTest, CreateSpareFailsCleanlyWhenTheSpareCannotBeHad) {
  const long live = mem().live;
  // A spare of 40000 bytes is over the 32752 limit of a block, so it fails even though memory is
  // available. The unchanged live count shows that whatever was taken for the heap went back.
  EXPECT_EQ(HEAP_create_spare(gsv, 1, 1, "nospare", 40000, nullptr, 0), nullptr);
  EXPECT_EQ(mem().live, live);
  EXPECT_EQ(HEAP_set_spare(gsv, heap, 0, nullptr, 0), 0);  // 0 means 8192
  EXPECT_EQ(HEAP_has_spare(gsv, heap), 1);
}

// ---- Check, dump, trace ----

// Corruptions of a heap with blocks a, b, c, d where b was freed.
struct Corruption {
  const char* what;
  int block;   // 0 = a, 1 = b (the free one), 2 = c
  // Negative offsets reach the header in front of the block: -8 is the size word and -6 the tag.
  // Offset 0 of a free block holds its free link.
  int offset;  // from the block's user pointer
  uint16_t value;
};

TEST_F(HeapTest, CheckFindsCorruptedHeaders) {
  const Corruption cases[] = {
      {"size word zeroed", 0, -8, 0},
      {"size word too large", 2, -8, 0xC000 | 0x3FFF},
      {"tag pattern broken", 0, -6, 0x0005},
      {"in-use bit cleared next to a free block", 2, -8, 0x4000 | 40},
      {"free block marked in use", 1, -8, 0xC000 | 40},
      {"free link pointing away", 1, 0, 0x1234},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.what);
    HEAP* h = HEAP_create(gsv, 0, 0, "corrupt");
    char* blocks[4];
    for (char*& b : blocks) b = At(HEAP_alloc(gsv, h, 72, 0));  // 80-byte blocks
    // Both neighbours are in use, so b stays a separate free block with a link of its own to
    // damage.
    ASSERT_EQ(HEAP_free(gsv, h, blocks[1]), 0);
    ASSERT_EQ(HEAP_check(gsv, h, 0), 0);

    char* where = blocks[c.block] + c.offset;
    uint16_t saved;
    // The old bytes are kept because the heap has to be sound again for HEAP_destroy to succeed.
    Peek(&saved, where, sizeof saved);
    Scribble(where, &c.value, sizeof c.value);
    recorder.Clear();
    EXPECT_EQ(HEAP_check(gsv, h, 0), -2);
    EXPECT_NE(InternalError().find("HEAP_check Failed"), std::string::npos) << InternalError();
    EXPECT_EQ(InternalErrorClass(), MCLASS_FATAL);
    Scribble(where, &saved, sizeof saved);
    // Passing with only the two saved bytes put back shows that the failed check changed nothing
    // else in a way that matters.
    EXPECT_EQ(HEAP_check(gsv, h, 1), 0);
    EXPECT_EQ(HEAP_destroy(gsv, h), 0);
  }
}

TEST_F(HeapTest, CheckReportsTotalsAboveLevelZeroAndRefusesNonHeaps) {
  recorder.Clear();
  EXPECT_EQ(HEAP_check(gsv, heap, 0), 0);
  EXPECT_FALSE(recorder.Has(MSG_E_TEXT));
  EXPECT_EQ(HEAP_check(gsv, heap, 1), 0);
  const Message* m = recorder.Find(MSG_E_TEXT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cls, MCLASS_INFO);
  EXPECT_EQ(HEAP0_check(gsv, 0), 0);

  // Static storage starts out as zeros, so nothing in the array identifies it as a heap. The calls
  // must notice this before using it as one.
  alignas(16) static char not_a_heap[512];
  EXPECT_EQ(HEAP_check(gsv, reinterpret_cast<HEAP*>(not_a_heap), 0), -2);
  EXPECT_NE(InternalError().find("HEAP_check Failed"), std::string::npos);
  EXPECT_EQ(HEAP_alloc(gsv, reinterpret_cast<HEAP*>(not_a_heap), 10, 0), nullptr);
  EXPECT_EQ(HEAP_destroy(gsv, reinterpret_cast<HEAP*>(not_a_heap)), -2);
}

TEST_F(HeapTest, DumpReportsEveryHeapOrOne) {
  HEAP* second = HEAP_create(gsv, 0, 0, "second");
  MsgClassPushMask(gsv, 255);
  auto dumps = [&] {
    int n = 0;
    // Each comparison adds 0 or 1, so a message counts only when both its code and its class
    // match.
    for (const Message& m : recorder.messages) n += m.code == -32767 && m.cls == MCLASS_DEBUG;
    return n;
  };
  recorder.Clear();
  EXPECT_EQ(HEAP_dump(gsv, nullptr), 0);
  // The session heap, "test", "second", and the heaps that start-up made for other packages
  // (the conversion heap, the built-in character sets).
  const int all = dumps();
  // The number of heaps made at start-up is not fixed here, so only a lower bound is tested; the
  // later counts are exact or relative to this one.
  EXPECT_GE(all, 3);
  recorder.Clear();
  EXPECT_EQ(HEAP_dump(gsv, second), 0);
  EXPECT_EQ(dumps(), 1);
  HEAP_destroy(gsv, second);
  recorder.Clear();
  EXPECT_EQ(HEAP_dump(gsv, nullptr), 0);
  EXPECT_EQ(dumps(), all - 1);
}

TEST_F(HeapTest, TraceGoesToTheDiagnosticSlot) {
  gsv->trace = 2;
  // Capturing starts before the heap is made, because its creation is one of the lines looked for.
  testing::internal::CaptureStderr();
  HEAP* h = HEAP_create(gsv, 0, 0, "traced");
  void* p = HEAP_alloc(gsv, h, 1, 0);
  HEAP_free(gsv, h, p);
  HEAP_free_color(gsv, h, 5);
  HEAP_destroy(gsv, h);
  // Tracing ends before the captured text is taken, so destroying the fixture's heap in TearDown
  // adds no trace lines.
  gsv->trace = 0;
  const std::string out = testing::internal::GetCapturedStderr();
  // The heap appears as a hexadecimal address that varies from run to run, so this line needs a
  // pattern.
  EXPECT_TRUE(testing::internal::RE::PartialMatch(
      out, testing::internal::RE("\\*heap\\* [0-9a-f]+ created\n")))
      << out;
  // The trace gives the full block size: 1 byte is rounded up to 8, and the header adds 8 more.
  EXPECT_NE(out.find("alloced 16 to "), std::string::npos) << out;
  EXPECT_NE(out.find(" freed "), std::string::npos) << out;
  EXPECT_NE(out.find("freed color 5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("destroyed\n"), std::string::npos) << out;
}

// ---- Lifecycle ----

TEST_F(HeapTest, DestroyReturnsAllMemoryAndProtectToggles) {
  const long live = mem().live;
  HEAP* h = HEAP_create(gsv, 2, 2, "a name longer than twenty-three characters");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(HEAP_protect(gsv, h, 1), 0);
  // Protecting a heap that is already protected succeeds as well.
  EXPECT_EQ(HEAP_protect(gsv, h, 1), 0);
  // 500 bytes take 504 + 8 = 512 each, 102400 in all, so the heap has to add segments. None of
  // these blocks is freed, which leaves them all to HEAP_destroy.
  for (int i = 0; i < 200; ++i) ASSERT_NE(HEAP_alloc(gsv, h, 500, 0), nullptr);
  ASSERT_NE(HEAP_alloc_huge(gsv, h, 100000, 0), nullptr);
  EXPECT_EQ(HEAP_protect(gsv, h, 0), 0);
  EXPECT_EQ(HEAP_protect(gsv, nullptr, 1), 0);  // the session heap
  EXPECT_EQ(HEAP_protect(gsv, nullptr, 0), 0);
  EXPECT_GT(mem().live, live + 1);
  EXPECT_EQ(HEAP_destroy(gsv, h), 0);
  EXPECT_EQ(mem().live, live);
  // A null heap is accepted, and the check after it shows that the session heap is still sound.
  EXPECT_EQ(HEAP_destroy(gsv, nullptr), 0);
  EXPECT_EQ(HEAP0_check(gsv, 0), 0);
}

TEST_F(HeapTest, DebugSelfChecksRunOnEveryOperation) {
  gsv->debug |= UTL_DEBUG_HEAP_CHECK | UTL_DEBUG_HEAP_COLOR;
  std::vector<void*> blocks;
  // Colour 40 lies between 9 and 63, so freeing by it below works only with the tracking flag set
  // above. The sizes run from 10 to 1970 bytes.
  for (int i = 0; i < 50; ++i) blocks.push_back(HEAP_alloc(gsv, heap, 10 + i * 40, 40));
  for (size_t i = 0; i < blocks.size(); i += 2) EXPECT_EQ(HEAP_free(gsv, heap, blocks[i]), 0);
  // The 25 blocks at even positions are gone already, so this has to free the other 25 without
  // stumbling over the gaps.
  EXPECT_EQ(HEAP_free_color(gsv, heap, 40), 0);
  EXPECT_EQ(HEAP_dump(gsv, heap), 0);
  EXPECT_EQ(HEAP_check(gsv, heap, 2), 0);
  // A failed self-check inside any of these calls would leave an internal error here, even where
  // the call's own result was not looked at.
  EXPECT_FALSE(recorder.Has(MSG_S_FORMAT));
}

}  // namespace
}  // namespace zyn_test
