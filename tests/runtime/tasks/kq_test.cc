// Intrusive queues, plain and protected.
#include <zyn/kq.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <zyn/zyn.h>

namespace {

// Checks an intrusive queue that links caller-owned items, first from one thread, then in its
// protected form from several. The single-threaded tests put items at either end, drain the queue
// and compare the order with the head, tail and count fields. Others pin the results for bad
// arguments and the return of created queues to their allocator. The last test shares one
// protected queue between producer and consumer threads and counts each item's arrivals.
struct Item {
  void* link;
  int value;
};

std::vector<int> Drain(KQ* q) {
  std::vector<int> values;
  while (void* p = KQGet(nullptr, q)) values.push_back(static_cast<Item*>(p)->value);
  return values;
}

TEST(KQTest, FrontAndBackKeepOrder) {
  KQ q;
  ASSERT_EQ(KQInit(nullptr, &q), 0);
  Item items[5] = {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}, {nullptr, 4}, {nullptr, 5}};
  EXPECT_EQ(KQPut(nullptr, &q, &items[0], 1), 0);  // at front of an empty queue
  EXPECT_EQ(q.head, &items[0]);
  EXPECT_EQ(q.tail, &items[0]);
  EXPECT_EQ(KQPut(nullptr, &q, &items[1], 0), 0);
  EXPECT_EQ(KQPut(nullptr, &q, &items[2], 1), 0);
  EXPECT_EQ(KQPut(nullptr, &q, &items[3], 0), 0);
  EXPECT_EQ(q.count, 4u);
  // Puts 1 and 3 went to the front, 2 and 4 to the back: 1, then 1 2, then 3 1 2, then 3 1 2 4.
  EXPECT_EQ(Drain(&q), (std::vector<int>{3, 1, 2, 4}));
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(q.tail, nullptr);
  // An emptied queue takes items again as an empty one.
  EXPECT_EQ(KQPut(nullptr, &q, &items[4], 0), 0);
  EXPECT_EQ(q.head, &items[4]);
  EXPECT_EQ(q.tail, &items[4]);
  EXPECT_EQ(Drain(&q), (std::vector<int>{5}));
}

TEST(KQTest, EmptyQueueAndBadArguments) {
  KQ q;
  ASSERT_EQ(KQInit(nullptr, &q), 0);
  EXPECT_EQ(KQGet(nullptr, &q), nullptr);
  EXPECT_EQ(q.count, 0u);
  EXPECT_EQ(KQGet(nullptr, nullptr), nullptr);
  EXPECT_EQ(KQPut(nullptr, &q, nullptr, 0), -2);
  // Here &q only serves as a non-null item, so the null queue alone causes the -2.
  EXPECT_EQ(KQPut(nullptr, nullptr, &q, 0), -2);
  EXPECT_EQ(KQInit(nullptr, nullptr), -2);
  // Starts non-null so that the check below proves a failed create clears the output pointer.
  KQ* none = reinterpret_cast<KQ*>(1);
  EXPECT_EQ(KQCreate(nullptr, nullptr, &none), -2);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(KQDestroy(nullptr, nullptr), 0);
}

TEST(KQTest, CreatedQueuesGoBackToTheirAllocator) {
  KAllocator* a = KOSAllocatorNew("kq");
  ASSERT_NE(a, nullptr);
  KQ* q = nullptr;
  ASSERT_EQ(KQCreate(nullptr, a, &q), 0);
  Item item{nullptr, 7};
  EXPECT_EQ(KQPut(nullptr, q, &item, 0), 0);
  EXPECT_EQ(KQDestroy(nullptr, q), 0);  // the item is not touched
  EXPECT_EQ(item.value, 7);
  EXPECT_EQ(a->free(a, q), -2);  // returned already
  ProtKQ* p = nullptr;
  ASSERT_EQ(ProtKQCreate(nullptr, a, &p), 0);
  EXPECT_EQ(ProtKQPut(nullptr, p, &item, 0), 0);
  EXPECT_EQ(ProtKQGet(nullptr, p), &item);
  EXPECT_EQ(ProtKQGet(nullptr, p), nullptr);
  EXPECT_EQ(ProtKQDestroy(nullptr, p), 0);
  EXPECT_EQ(a->free(a, p), -2);
  a->destroy(a);
}

TEST(ProtKQTest, ProducersAndConsumersLoseNothing) {
  ASSERT_EQ(SemaPkgInit(nullptr), 0);
  ProtKQ q;
  ASSERT_EQ(ProtKQInit(nullptr, &q), 0);
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  // Sized once and never grown, because the queue holds pointers to these elements.
  std::vector<Item> items(kProducers * kEach);
  for (size_t i = 0; i < items.size(); ++i) items[i] = Item{nullptr, static_cast<int>(i)};
  std::vector<std::atomic<int>> seen(items.size());
  std::atomic<int> got{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      // Each producer owns its own index range, 0 to 1999 for p = 0 and 6000 to 7999 for p = 3;
      // every fifth item goes to the front.
      for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(ProtKQPut(nullptr, &q, &items[p * kEach + i], i % 5 == 0), 0);
    });
  for (int c = 0; c < 2; ++c)
    threads.emplace_back([&] {
      // A null result may only mean the queue is empty for now, so consumers stop on the shared
      // total instead.
      while (got.load() < static_cast<int>(items.size())) {
        if (void* item = ProtKQGet(nullptr, &q)) {
          ++seen[static_cast<Item*>(item)->value];
          ++got;
        }
      }
    });
  for (auto& t : threads) t.join();
  // A 0 would be a lost item, a 2 one delivered twice.
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_EQ(q.queue.count, 0u);
  EXPECT_EQ(ProtKQDestroy(nullptr, &q), 0);
}

}  // namespace
