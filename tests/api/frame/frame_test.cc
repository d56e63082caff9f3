// The API frame: objects and blocks and their registry, the checks, object arrays, the stored
// error's translation and deferred frees.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include <zyn/zyn.h>

#include "api/frame/frame_lib.h"
#include "runtime/gsv.h"
#include "support/api_session.h"

namespace zyn_test {
namespace {

// Calls the frame's internal functions directly on the live session's gsv and core, and checks the
// returned statuses together with the fields those calls leave behind. Objects come from New and
// are probed by LiveOfType, which asks the registry and so also works on pointers already freed.
// The handle tests damage header fields in place and must put them back before the session is used
// again. The deferred-free tests add a second fixture: its hook records each search torn down,
// InCallback supplies the callback nesting that deferring needs, and zynSessionPendingRun
// afterwards does the waiting frees.
class Frame : public ApiSessionTest {
 protected:
  ZynCore* core() { return gsv->core; }
  // The default size leaves room for the next link, which the linked-list test writes into objects
  // made here.
  void* New(uint32_t type, size_t size = sizeof(ZynListed)) {
    void* object = zynObjNew(gsv, nullptr, size, type);
    EXPECT_NE(object, nullptr);
    return object;
  }
};

// Through an array of the type: the one exported check of any handle by its registry entry.
bool LiveOfType(Gsv* gsv, void* object, uint32_t type) {
  ZynObjArray array{};
  void* one[] = {object};
  // The set accepts the entry only if the registry knows the address as a live object of this
  // type, so status 0 is the answer. The array holds pointers only: freeing it leaves the object
  // alive.
  const bool live = zynObjArraySet(gsv, nullptr, type, &array, 1, one) == 0;
  ZynSysErrorX(gsv->core, 0);
  zynObjArrayFree(gsv, nullptr, &array);
  return live;
}

TEST_F(Frame, ObjectsAreStampedAndSpoiledWhenFreed) {
  auto* object = static_cast<ZynObject*>(New(ZYN_TYPE_SEARCH, 64));
  EXPECT_EQ(object->header.vector, ZynApiVector);
  EXPECT_EQ(object->header.type, static_cast<uint32_t>(ZYN_TYPE_SEARCH));
  EXPECT_EQ(object->header.version, ZYN_VERSION);
  EXPECT_EQ(object->header.reserved, 0);
  EXPECT_EQ(object->header.closing, 0u);
  EXPECT_TRUE(LiveOfType(gsv, object, ZYN_TYPE_SEARCH));
  EXPECT_FALSE(LiveOfType(gsv, object, ZYN_TYPE_COLLECTION));
  zynObjFree(gsv, nullptr, object);
  // Freed memory is never read (the sanitizer would say so): the registry answers.
  EXPECT_FALSE(LiveOfType(gsv, object, ZYN_TYPE_SEARCH));
  zynObjFree(gsv, nullptr, object);  // a second free touches nothing
  int local = 0;
  // The address of a local was never registered, so it is refused like a freed one.
  EXPECT_FALSE(LiveOfType(gsv, &local, ZYN_TYPE_SEARCH));
  // A size that covers the bare header and nothing more is refused with null.
  EXPECT_EQ(zynObjNew(gsv, nullptr, sizeof(ZynObjHeader), ZYN_TYPE_SEARCH), nullptr);
}

TEST_F(Frame, HandleFaultsAndTheirOrder) {
  auto* h = reinterpret_cast<ZynObjHeader*>(session);
  // The record is valid throughout, so each status below comes from the handle and not from the
  // argument.
  ZynSessionSetInfoArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  struct {
    const char* what;
    uint32_t type;
    uint16_t version, reserved;
    int status;
  } const cases[] = {
      {"another version", ZYN_TYPE_SESSION, ZYN_VERSION + 1, 0, ZYN_E_VERSION},
      {"reserved word set", ZYN_TYPE_SESSION, ZYN_VERSION, 1, ZYN_E_VERSION},
      {"another type", ZYN_TYPE_SEARCH, ZYN_VERSION, 0, ZYN_E_HANDLE},
      {"another type and version", ZYN_TYPE_SEARCH, 1, 1, ZYN_E_HANDLE},
  };
  // The last case has a wrong type, version and reserved word at once and gets ZYN_E_HANDLE, which
  // shows that the type is judged before the version.
  for (const auto& c : cases) {
    h->type = c.type;
    h->version = c.version;
    h->reserved = c.reserved;
    EXPECT_EQ(ZynSessionSetInfo(session, &r), c.status) << c.what;
    // Restored in each round, so that one case's fault does not leak into the next or into the
    // fixture's teardown.
    h->type = ZYN_TYPE_SESSION;
    h->version = ZYN_VERSION;
    h->reserved = 0;
  }
  // The core's faults reach the calls of its sessions.
  auto* core_header = &core()->object.header;
  core_header->version = 1;
  EXPECT_EQ(ZynSessionSetInfo(session, &r), ZYN_E_VERSION);
  core_header->version = ZYN_VERSION;
  // This is the core's own closing field, not the closing word in its object header that the
  // deferred-free tests read.
  core()->closing = 1;
  EXPECT_EQ(ZynSessionSetInfo(session, &r), ZYN_E_CLOSING);
  core()->closing = 0;
  EXPECT_EQ(ZynSessionSetInfo(session, &r), 0);
}

TEST_F(Frame, BlocksAreFreedOnce) {
  auto* block = static_cast<ZynInfoHeader*>(zynObjInfoNew(gsv, nullptr, 40));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 40);
  EXPECT_EQ(block->version, ZYN_VERSION);
  zynObjInfoFree(gsv, nullptr, block);
  zynObjInfoFree(gsv, nullptr, block);  // freed already: nothing is read
  void* object = New(ZYN_TYPE_SEARCH);
  zynObjInfoFree(gsv, nullptr, object);  // an object is no block and is not freed as one
  EXPECT_TRUE(LiveOfType(gsv, object, ZYN_TYPE_SEARCH));
  zynObjFree(gsv, nullptr, object);
  EXPECT_EQ(zynObjInfoNew(gsv, nullptr, 0x10000), nullptr);  // a size its header cannot hold
}

TEST_F(Frame, ArraysGrowAndCheckTheirEntries) {
  void* a = New(ZYN_TYPE_COLLECTION);
  void* b = New(ZYN_TYPE_COLLECTION);
  void* kb = New(ZYN_TYPE_KB);
  ZynObjArray array{};
  void* two[] = {a, b};
  ASSERT_EQ(zynObjArraySet(gsv, nullptr, ZYN_TYPE_COLLECTION, &array, 2, two), 0);
  EXPECT_EQ(array.count, 2);
  EXPECT_EQ(array.capacity, 6);  // n + 4
  void* mixed[] = {a, kb};
  // The set itself reports only ZYN_E_FAILED; the reason is stored in the core, and ZynSysErrorX
  // given -2 translates it.
  EXPECT_EQ(zynObjArraySet(gsv, nullptr, ZYN_TYPE_COLLECTION, &array, 2, mixed), ZYN_E_FAILED);
  EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_HANDLE);
  void* with_null[] = {a, nullptr};
  EXPECT_EQ(zynObjArraySet(gsv, nullptr, ZYN_TYPE_COLLECTION, &array, 2, with_null), ZYN_E_FAILED);
  EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_HANDLE);
  EXPECT_EQ(array.count, 2);  // a refused set leaves the array as it was
  // With no entries given, the stored pointers and the capacity of 6 stay and just the count drops
  // to 1.
  ASSERT_EQ(zynObjArraySet(gsv, nullptr, 0, &array, 1, nullptr), 0);  // only the count
  EXPECT_EQ(array.count, 1);
  EXPECT_EQ(array.entries[0], a);
  // Five appends fill the 6 slots and the sixth grows the array to 10, with 7 in use. Append takes
  // no type, so a KB can join an array that was set with collections.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(zynObjArrayAppend(gsv, nullptr, &array, kb), 0);
  EXPECT_EQ(array.count, 7);
  EXPECT_EQ(array.capacity, 10);  // grown by 4 when full
  // Removal returns 0 and closes the gap, so the first kb moves to index 0; an entry that is not
  // there gives 1.
  EXPECT_EQ(zynObjArrayRemove(&array, a), 0);
  EXPECT_EQ(array.count, 6);
  EXPECT_EQ(array.entries[0], kb);
  EXPECT_EQ(zynObjArrayRemove(&array, a), 1);
  zynObjArrayFree(gsv, nullptr, &array);
  EXPECT_EQ(array.capacity, 0);
  EXPECT_EQ(array.entries, nullptr);

  // A linked list, in list order.
  static_cast<ZynListed*>(a)->next = b;
  static_cast<ZynListed*>(b)->next = kb;
  // The offset tells the walk where each object keeps its link: a, b, kb gives three entries.
  ASSERT_EQ(zynObjArrayEnsure(gsv, nullptr, a, offsetof(ZynListed, next), &array), 0);
  ASSERT_EQ(array.count, 3);
  EXPECT_EQ(array.entries[0], a);
  EXPECT_EQ(array.entries[2], kb);
  static_cast<ZynListed*>(kb)->next = a;  // a looped list ends the walk, with -14
  EXPECT_EQ(zynObjArrayEnsure(gsv, nullptr, a, offsetof(ZynListed, next), &array), ZYN_E_FAILED);
  EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_VALUE);
  zynObjArrayFree(gsv, nullptr, &array);
  // The array never owned its entries, so the objects are freed one by one.
  for (void* p : {a, b, kb}) zynObjFree(gsv, nullptr, p);
}

TEST_F(Frame, ArraysStopBeforeTheirCountWraps) {
  ZynObjArray array{};
  ASSERT_EQ(zynObjArraySet(gsv, nullptr, 0, &array, ZYN_OBJ_ARRAY_MAX, nullptr), 0);
  EXPECT_EQ(array.capacity, ZYN_OBJ_ARRAY_MAX + 4);
  // Four slots are still free here: the limit is on the count, not on the capacity.
  EXPECT_EQ(zynObjArrayAppend(gsv, nullptr, &array, nullptr), ZYN_E_FAILED);
  EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_VALUE);
  zynObjArrayFree(gsv, nullptr, &array);
  // Cut to 16 bits, 65536 would pass as 0 and -1 as 65535, so the full int has to be checked
  // before it is stored.
  for (int n : {ZYN_OBJ_ARRAY_MAX + 1, 65535, 65536, -1}) {
    EXPECT_EQ(zynObjArraySet(gsv, nullptr, 0, &array, n, nullptr), ZYN_E_FAILED) << n;
    EXPECT_EQ(ZynSysErrorX(core(), -2), ZYN_E_VALUE);
    EXPECT_EQ(array.capacity, 0);
  }
}

TEST_F(Frame, StoredErrorOfADeadCore) {
  int local = 0;
  // On a live core -2 asks for the stored error; without one, the given status comes back
  // unchanged.
  EXPECT_EQ(ZynSysErrorX(reinterpret_cast<ZynCore*>(&local), -2), -2);
  EXPECT_EQ(ZynSysErrorX(nullptr, -5), -5);
  EXPECT_EQ(zynErrorReceiver(ZYN_E_MEMORY), ZYN_TYPE_SESSION);
  EXPECT_EQ(zynErrorReceiver(ZYN_E_PERMISSION), ZYN_TYPE_COLLECTION);
  EXPECT_EQ(zynErrorReceiver(ZYN_OK_SEARCH_NOTE), ZYN_TYPE_SEARCH);
  // A result of 0 means that no object type is named as receiver for this error.
  EXPECT_EQ(zynErrorReceiver(ZYN_E_HANDLE), 0);
}

// ---- Deferred frees. ----

std::vector<void*>* g_torn_down = nullptr;

// Takes the place of the search teardown. It has to free the object itself, because the tests do
// not free what a pending run has torn down.
int Spy(Gsv* gsv, void* object) {
  g_torn_down->push_back(object);
  zynObjFree(gsv, nullptr, object);
  return 0;
}

// Runs f as an application callback inside a call (the nesting counter raised).
template <typename F>
void InCallback(Gsv* gsv, F f) {
  // The callback must be a plain function pointer, so its lambda cannot capture f and reaches it
  // through this static. The pointer is good only until InCallback returns.
  static F* current;
  current = &f;
  MakeCallBackX(gsv, CALLBACK_KIND_A1A2,
                reinterpret_cast<MakeCallBackFn>(+[](uintptr_t, uintptr_t) -> int {
                  (*current)();
                  return 0;
                }),
                0, 0, 0, 0, 0, 0);
}

class Deferred : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    g_torn_down = &torn_down;
    gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SEARCH)] = Spy;
  }
  void TearDown() override {
    // The hook is removed before the base teardown, so that Spy is not called for searches freed
    // there.
    gsv->hooks.obj_free[GsvObjFreeSlot(ZYN_TYPE_SEARCH)] = nullptr;
    Frame::TearDown();
    g_torn_down = nullptr;
  }
  std::vector<void*> torn_down;
};

TEST_F(Deferred, OnlyInsideCallbacksAndInCallOrder) {
  void* a = New(ZYN_TYPE_SEARCH);
  void* b = New(ZYN_TYPE_SEARCH);
  void* c = New(ZYN_TYPE_SEARCH);
  EXPECT_EQ(zynSessionDeferFree(core(), session, a), ZYN_E_FAILED);  // no callback runs
  InCallback(gsv, [&] {
    EXPECT_EQ(zynSessionDeferFree(core(), session, b), 0);
    EXPECT_EQ(zynSessionDeferFree(core(), session, a), 0);
    EXPECT_EQ(zynSessionDeferFree(core(), session, a), ZYN_E_FAILED);  // waits already
    EXPECT_EQ(zynSessionPendingRun(core()), 0);  // nothing goes while the callback runs
    EXPECT_TRUE(torn_down.empty());
  });
  EXPECT_NE(static_cast<ZynObjHeader*>(a)->closing, 0u);  // waiting: every check refuses it
  InCallback(gsv, [&] { EXPECT_EQ(zynSessionDeferFree(core(), session, c), 0); });
  EXPECT_EQ(zynSessionPendingRun(core()), 0);
  // The order is that of the defer calls across both callbacks, not of creation, and the refused
  // second defer of a adds no second entry.
  EXPECT_EQ(torn_down, (std::vector<void*>{b, a, c}));
  EXPECT_EQ(core()->object.header.closing, ZYN_CLOSING_END);
}

TEST_F(Deferred, AnObjectOfTheSessionBeingFreedGoesAtOnce) {
  void* a = New(ZYN_TYPE_SEARCH);
  // Marks the session as being freed: deferring is then refused even inside a callback, and the
  // caller has to free the object itself, as the end of this test does.
  core()->freeing = session;
  InCallback(gsv, [&] { EXPECT_EQ(zynSessionDeferFree(core(), session, a), ZYN_E_FAILED); });
  core()->freeing = nullptr;
  zynObjFree(gsv, nullptr, a);
}

TEST_F(Deferred, UnlinkAndFreeTakeObjectsOffTheList) {
  void* a = New(ZYN_TYPE_SEARCH);
  void* b = New(ZYN_TYPE_SEARCH);
  void* c = New(ZYN_TYPE_SEARCH);
  InCallback(gsv, [&] {
    for (void* p : {a, b, c}) EXPECT_EQ(zynSessionDeferFree(core(), session, p), 0);
  });
  // Unlinking returns 0 when the object was waiting and 1 when it is not on the list.
  EXPECT_EQ(zynPendingUnlink(core(), b), 0);
  EXPECT_EQ(zynPendingUnlink(core(), b), 1);
  EXPECT_EQ(static_cast<ZynObjHeader*>(b)->closing, 0u);  // live again
  zynObjFree(gsv, nullptr, c);  // the free of a waiting object takes it off the list
  EXPECT_EQ(zynSessionPendingRun(core()), 0);
  // Of the three deferred, b was unlinked and c freed directly, so the run reaches a alone; b is
  // live again and is left for the test to free.
  EXPECT_EQ(torn_down, (std::vector<void*>{a}));
  zynObjFree(gsv, nullptr, b);
}

TEST_F(Deferred, AnObjectNoFamilyCanTearDownStaysRefused) {
  void* assist = New(ZYN_TYPE_ASSIST);
  InCallback(gsv, [&] { EXPECT_EQ(zynSessionDeferFree(core(), session, assist), 0); });
  // The run reports the object it could not tear down, yet the core's closing word ends as it does
  // after a successful run.
  EXPECT_EQ(zynSessionPendingRun(core()), ZYN_E_HANDLE);
  EXPECT_EQ(static_cast<ZynObjHeader*>(assist)->closing, ZYN_CLOSING_END);  // still refused
  EXPECT_EQ(core()->object.header.closing, ZYN_CLOSING_END);
  // The run leaves the object marked, so the mark is cleared by hand to make it an ordinary live
  // object before the free.
  static_cast<ZynObjHeader*>(assist)->closing = 0;
  zynObjFree(gsv, nullptr, assist);
}

}  // namespace
}  // namespace zyn_test
