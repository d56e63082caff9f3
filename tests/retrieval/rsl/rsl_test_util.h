// A result list's owner for tests: a session-key list (type 3) whose "$" fields live in a map by
// key and name, with range reads of those fields at a given width.
#ifndef ZYN_TESTS_RETRIEVAL_RSL_RSL_TEST_UTIL_H
#define ZYN_TESTS_RETRIEVAL_RSL_RSL_TEST_UTIL_H

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "runtime/gsv.h"
#include "runtime/seams.h"
#include "support/session.h"

namespace zyn_test {

// Backs a session-key list with in-memory maps, so a test can preset an entry's fields and inspect
// what the code under test wrote. The fixture installs StoreAccess and StoreRange as the list
// type's callbacks, and both reach its store through the global g_fields. That pointer is set in
// SetUp before the kernel is initialised and cleared in TearDown.
struct FieldStore {
  std::map<std::pair<uint32_t, std::string>, uint32_t> values;
  // Text values: read in their natural form as texts (the others as signed integers).
  std::map<std::pair<uint32_t, std::string>, std::string> texts;
  bool fail_reads = false;   // natural-form reads fail
  // 1 packs one bit per entry, 8 and 16 store one or two bytes, and any other value stores four.
  uint8_t range_width = 16;  // element width of range reads
  int writes = 0;
  bool fail_writes = false;
};

inline FieldStore* g_fields = nullptr;

inline int StoreAccess(Gsv*, DlstObj*, uint32_t entry, const char* field, uint16_t op,
                       DlstAccessDesc* d) {
  auto k = std::make_pair(entry, std::string(field != nullptr ? field : ""));
  switch (op) {
    // An absent field reads as 0 with success, and fail_reads has no effect on this operation.
    case DLST_OP_RD_INT: {
      auto it = g_fields->values.find(k);
      d->value = it != g_fields->values.end() ? it->second : 0;
      if (d->buffer != nullptr && d->size >= 4) memcpy(d->buffer, &d->value, 4);
      return 0;
    }
    case DLST_OP_TYPE_READ: {
      if (g_fields->fail_reads) return -2;
      auto t = g_fields->texts.find(k);
      if (t != g_fields->texts.end()) {
        d->type = t->second.empty() ? DLST_VT_TEXT | DLST_VT_EMPTY : DLST_VT_TEXT;
        if (d->buffer != nullptr && d->size > 0) {
          // A longer text is cut to the buffer without a terminating zero: "apple" in 4 bytes
          // gives "appl". A shorter one is padded with zeros.
          const size_t n = std::min<size_t>(t->second.size(), d->size);
          memset(d->buffer, 0, d->size);
          memcpy(d->buffer, t->second.data(), n);
        }
        return 0;
      }
      auto it = g_fields->values.find(k);
      d->type = DLST_VT_SIGNED;
      d->value = it != g_fields->values.end() ? it->second : 0;
      return 0;
    }
    case DLST_OP_WR_INT:
      // A refused write neither counts nor changes the stored value.
      if (g_fields->fail_writes) return -2;
      ++g_fields->writes;
      g_fields->values[k] = d->value;
      return 0;
    default:
      return -2;
  }
}

inline int StoreRange(Gsv*, DlstObj*, uint32_t first, uint32_t count, const char* field,
                      void* buffer, uint32_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  memset(out, 0, size);
  for (uint32_t i = 0; i < count; ++i) {
    auto it = g_fields->values.find({first + i, field});
    uint32_t v = it != g_fields->values.end() ? it->second : 0;
    switch (g_fields->range_width) {
      case 1:
        // Any nonzero value sets the bit, lowest bit first: i = 10 sets bit 2 of byte 1.
        if (v != 0 && i / 8 < size) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        break;
      case 8:
        if (i < size) out[i] = static_cast<uint8_t>(v);
        break;
      case 16:
        // An element is written only if it fits whole, so a size of 5 takes entries 0 and 1 and
        // leaves the last byte zero.
        if (2 * i + 2 <= size) memcpy(out + 2 * i, &v, 2);
        break;
      default:
        if (4 * i + 4 <= size) memcpy(out + 4 * i, &v, 4);
        break;
    }
  }
  return 0;
}

// A session whose session-key list is the field store.
class RslSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    g_fields = &store;
    type.code = DLST_TYPE_SRV_SES_KEY;
    type.flags = DLST_KEYED;
    type.name = "TestKeys";
    type.access = StoreAccess;
    type.rng_rd_int = StoreRange;
    const DlstType* types[] = {&type, nullptr};
    ASSERT_EQ(DlstKernelInit(gsv, types), 0);
    owner = DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY);
  }
  void TearDown() override {
    // The base teardown runs while g_fields is still set, so field accesses made during it still
    // find the store.
    SessionTest::TearDown();
    g_fields = nullptr;
  }
  int Count(int code) const {
    int n = 0;
    for (const auto& m : recorder.messages) n += m.code == code;
    return n;
  }

  FieldStore store;
  DlstType type{};
  DlstObj* owner = nullptr;
};

// A one-entry score specification: falling (desc) or rising.
struct ScoreSpec {
  // The second entry stays zeroed, and its null name ends the specification.
  SortSpecEntry entries[2] = {};
  explicit ScoreSpec(bool desc = true, uint32_t more = 0) {
    entries[0].name = "";
    entries[0].flags = (desc ? 1u : 0u) | more;
  }
  // Points into this object, which must outlive every use of the pointer.
  const SortSpecEntry* get() const { return entries; }
};

}  // namespace zyn_test

#endif
