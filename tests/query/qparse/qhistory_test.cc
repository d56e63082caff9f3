// The query history through its public calls: records of exactly their size, capacities and
// base numbers, numbering as queries are added, the listing, and the frees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/api_session.h"

namespace zyn_test {
namespace {

class QHistoryTest : public ApiSessionTest {
 protected:
  static ZynQHistoryNewArg NewArg(uint16_t capacity, uint16_t base = 0) {
    ZynQHistoryNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.capacity = capacity;
    r.base = base;
    r.value = 0x77;
    return r;
  }
  static ZynQHistorySetInfoArg SetArg(uint16_t capacity, uint16_t base) {
    ZynQHistorySetInfoArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.capacity = capacity;
    r.base = base;
    return r;
  }
  uint16_t Add(ZynQHistory* h, const char* text) {
    uint16_t number = 0;
    EXPECT_EQ(zynQHistoryAdd(gsv, h, text, 0, 0, nullptr, &number), 1);
    return number;
  }
  // Capacity, base and the listed entries as "number:text" (numbered from the base).
  std::string Listing(ZynQHistory* h) {
    ZynQHistoryInfoArg r{sizeof r, ZYN_VERSION, ZYN_YES};
    ZynQHistoryInfo* info = nullptr;
    if (ZynQHistoryGetInfo(h, &r, &info) != 0 || info == nullptr) return "<fail>";
    std::string out = std::to_string(info->capacity) + "/" + std::to_string(info->base) + ":";
    for (uint16_t i = 0; i < info->count; ++i)
      out += " " + std::to_string(static_cast<uint16_t>(info->base + 1 + i)) + "=" +
             (info->entries[i]->text != nullptr ? info->entries[i]->text : "<null>");
    EXPECT_EQ(info->history, h);
    EXPECT_EQ(ZynQHistoryGetInfoFree(info), 0);
    return out;
  }
};

TEST_F(QHistoryTest, RecordsOfExactlyTheirSize) {
  ZynQHistory* h = nullptr;
  ZynQHistoryNewArg r = NewArg(3);
  EXPECT_EQ(ZynQHistoryNew(session, nullptr, &r), ZYN_E_VALUE);
  EXPECT_EQ(ZynQHistoryNew(session, &h, nullptr), ZYN_E_RECORD);
  for (int delta : {-1, 1}) {
    r.size = static_cast<uint16_t>(sizeof r + delta);
    EXPECT_EQ(ZynQHistoryNew(session, &h, &r), ZYN_E_RECORD) << delta;
    EXPECT_EQ(h, nullptr);
  }
  r = NewArg(3);
  r.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynQHistoryNew(session, &h, &r), ZYN_E_RECORD);
  r = NewArg(3);
  ASSERT_EQ(ZynQHistoryNew(session, &h, &r), 0);
  ASSERT_NE(h, nullptr);
  ZynQHistoryInfoArg info_arg{sizeof info_arg, ZYN_VERSION, 0};
  ZynQHistoryInfo* info = nullptr;
  EXPECT_EQ(ZynQHistoryGetInfo(h, &info_arg, nullptr), ZYN_E_VALUE);
  info_arg.size = sizeof info_arg - 1;
  EXPECT_EQ(ZynQHistoryGetInfo(h, &info_arg, &info), ZYN_E_RECORD);
  EXPECT_EQ(info, nullptr);
  ZynQHistorySetInfoArg set = SetArg(5, 0);
  set.size = sizeof set + 1;
  EXPECT_EQ(ZynQHistorySetInfo(h, &set), ZYN_E_RECORD);
  EXPECT_EQ(ZynQHistoryGetInfoFree(nullptr), ZYN_E_RECORD);
  EXPECT_EQ(ZynQHistoryFree(h), 0);
  // A freed history is no handle.
  EXPECT_EQ(ZynQHistoryFree(h), ZYN_E_HANDLE);
  EXPECT_EQ(ZynQHistorySetInfo(h, &set), ZYN_E_HANDLE);
  EXPECT_EQ(ZynQHistoryFree(reinterpret_cast<ZynQHistory*>(session)), ZYN_E_HANDLE);
}

TEST_F(QHistoryTest, CapacitiesAndBaseNumbers) {
  const struct {
    uint16_t capacity;
    int16_t status;
    bool made;
    uint16_t kept;
  } kCases[] = {
      {0, 0, false, 0},  // capacity 0 without entries: no history
      {1, 0, true, 1},       {3, 0, true, 3},
      {8192, 0, true, 8192}, {8193, ZYN_E_TOO_LONG, false, 0},  // above 8192
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.capacity);
    ZynQHistory* h = reinterpret_cast<ZynQHistory*>(1);
    ZynQHistoryNewArg r = NewArg(c.capacity);
    EXPECT_EQ(ZynQHistoryNew(session, &h, &r), c.status);
    EXPECT_EQ(h != nullptr, c.made);
    if (h == nullptr) continue;
    EXPECT_EQ(Listing(h), std::to_string(c.kept) + "/0:");
    EXPECT_EQ(ZynQHistoryFree(h), 0);
  }
  // Set-info: 0 is 256, 0xFFFF keeps the capacity, above 8192 is refused; the base is replaced
  // every time.
  ZynQHistory* h = nullptr;
  ZynQHistoryNewArg r = NewArg(7);
  ASSERT_EQ(ZynQHistoryNew(session, &h, &r), 0);
  const struct {
    uint16_t capacity;
    uint16_t base;
    int16_t status;
    const char* listing;
  } kSets[] = {
      {0, 4, 0, "256/4:"},
      {ZYN_QHISTORY_UNCHANGED, 9, 0, "256/9:"},
      {20, 1, 0, "20/1:"},
      {9000, 2, ZYN_E_TOO_LONG, "20/1:"},
  };
  for (const auto& s : kSets) {
    ZynQHistorySetInfoArg a = SetArg(s.capacity, s.base);
    EXPECT_EQ(ZynQHistorySetInfo(h, &a), s.status);
    EXPECT_EQ(Listing(h), s.listing);
  }
  EXPECT_EQ(ZynQHistoryFree(h), 0);
}

TEST_F(QHistoryTest, NumberingAsQueriesAreAdded) {
  ZynQHistory* h = nullptr;
  ZynQHistoryNewArg r = NewArg(3);
  ASSERT_EQ(ZynQHistoryNew(session, &h, &r), 0);
  std::vector<uint16_t> numbers;
  for (const char* t : {"a", "b", "c", "d"}) numbers.push_back(Add(h, t));
  EXPECT_EQ(numbers, (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(Listing(h), "3/1: 2=b 3=c 4=d");
  // Enlarged after it was full: the next entry is numbered base plus its place.
  ZynQHistorySetInfoArg grow = SetArg(10, 1);
  ASSERT_EQ(ZynQHistorySetInfo(h, &grow), 0);
  EXPECT_EQ(Add(h, "e"), 5);
  EXPECT_EQ(Listing(h), "10/1: 2=b 3=c 4=d 5=e");
  // Shrunk: nothing is dropped, the next query replaces the oldest.
  ZynQHistorySetInfoArg shrink = SetArg(2, 1);
  ASSERT_EQ(ZynQHistorySetInfo(h, &shrink), 0);
  EXPECT_EQ(Add(h, "f"), 6);
  EXPECT_EQ(Listing(h), "2/2: 3=c 4=d 5=e 6=f");
  // Without a history nothing is added.
  uint16_t number = 7;
  EXPECT_EQ(zynQHistoryAdd(gsv, nullptr, "x", 0, 0, nullptr, &number), 0);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(ZynQHistoryFree(h), 0);
}

TEST_F(QHistoryTest, EntriesAndItemsAreCopies) {
  ZynQHistory* h = nullptr;
  ZynQHistoryNewArg r = NewArg(4);
  // Entries given with the record are read (converted) and then discarded.
  ZynQueryItem item{"given", -2, 30};
  ZynQueryItem* item_list[] = {&item};
  ZynQHistoryEntry given{"old", -1, 1, item_list};
  const ZynQHistoryEntry* given_list[] = {&given};
  r.count = 1;
  r.entries = given_list;
  ASSERT_EQ(ZynQHistoryNew(session, &h, &r), 0);
  EXPECT_EQ(Listing(h), "4/0:");
  std::string text = "alpha";
  std::string item_text = "beta";
  ZynQueryItem a{item_text.c_str(), -5, ZYN_QITEM_EXCLUDED};
  const ZynQueryItem* items[] = {&a};
  uint16_t number = 0;
  ASSERT_EQ(zynQHistoryAdd(gsv, h, text.c_str(), -4, 1, items, &number), 1);
  ASSERT_EQ(zynQHistoryAdd(gsv, h, nullptr, 0, 1, items, &number), 1);
  text = "XXXXX";
  item_text = "YYYY";
  ZynQHistoryInfoArg ia{sizeof ia, ZYN_VERSION, ZYN_YES};
  ZynQHistoryInfo* info = nullptr;
  ASSERT_EQ(ZynQHistoryGetInfo(h, &ia, &info), 0);
  ASSERT_EQ(info->count, 2);
  EXPECT_STREQ(info->entries[0]->text, "alpha");
  EXPECT_EQ(info->entries[0]->parser, -4);
  ASSERT_EQ(info->entries[0]->item_count, 1);
  EXPECT_STREQ(info->entries[0]->items[0]->text, "beta");
  EXPECT_EQ(info->entries[0]->items[0]->parser, -5);
  EXPECT_EQ(info->entries[0]->items[0]->weight, ZYN_QITEM_EXCLUDED);
  EXPECT_EQ(info->entries[1]->text, nullptr);
  // Without the request no entry is listed.
  ia.entries = 0;
  ZynQHistoryInfo* bare = nullptr;
  ASSERT_EQ(ZynQHistoryGetInfo(h, &ia, &bare), 0);
  EXPECT_EQ(bare->count, 0);
  EXPECT_EQ(bare->entries, nullptr);
  EXPECT_EQ(ZynQHistoryGetInfoFree(bare), 0);
  EXPECT_EQ(ZynQHistoryGetInfoFree(info), 0);
  EXPECT_EQ(ZynQHistoryGetInfoFree(info), ZYN_E_RECORD);  // freed already
  // A block whose history went first is refused without reading the history.
  ia.entries = ZYN_YES;
  ASSERT_EQ(ZynQHistoryGetInfo(h, &ia, &info), 0);
  EXPECT_EQ(ZynQHistoryFree(h), 0);
  EXPECT_EQ(ZynQHistoryGetInfoFree(info), ZYN_E_HANDLE);
}

TEST_F(QHistoryTest, TheSessionsHistory) {
  // A session given a history size has one; freeing it leaves the session without one, and the
  // session's teardown frees the histories it still has.
  ZynSessionSetInfoArg s{};
  s.size = sizeof s;
  s.version = ZYN_VERSION;
  s.history_size = 5;
  ASSERT_EQ(ZynSessionSetInfo(session, &s), 0);
  ZynSessionInfoArg ia{};
  ia.size = sizeof ia;
  ia.version = ZYN_VERSION;
  ia.histories = ZYN_YES;
  ZynSessionInfo* info = nullptr;
  ASSERT_EQ(ZynSessionGetInfo(session, &ia, &info), 0);
  ASSERT_NE(info->history, nullptr);
  ZynQHistory* h = info->history;
  EXPECT_EQ(info->history_count, 1);
  EXPECT_EQ(ZynSessionGetInfoFree(info), 0);
  EXPECT_EQ(Listing(h), "5/0:");
  for (const char* t : {"a", "b", "c"}) Add(h, t);
  // Resizing the session's history keeps its numbering.
  s.history_size = 2;
  ASSERT_EQ(ZynSessionSetInfo(session, &s), 0);
  EXPECT_EQ(Add(h, "d"), 4);
  EXPECT_EQ(Listing(h), "2/1: 2=b 3=c 4=d");
  ZynQHistory* other = nullptr;
  ZynQHistoryNewArg r = NewArg(2);
  ASSERT_EQ(ZynQHistoryNew(session, &other, &r), 0);
  Add(other, "kept until the session goes");
  EXPECT_EQ(ZynQHistoryFree(h), 0);
  ASSERT_EQ(ZynSessionGetInfo(session, &ia, &info), 0);
  EXPECT_EQ(info->history, nullptr);
  EXPECT_EQ(info->history_count, 1);
  EXPECT_EQ(ZynSessionGetInfoFree(info), 0);
}

}  // namespace
}  // namespace zyn_test
