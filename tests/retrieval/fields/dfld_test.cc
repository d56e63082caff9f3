// Document fields: names and numbers, use counts, the Access operation at every width, the
// session-key list's "$" and "#" fields, the security field and its default, the registry's
// loops and tear-down.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/eval_session.h"

namespace {

using zyn_test::EvalTest;

class DfldTest : public EvalTest {
 protected:
  // A field of the kind and width; "" for a numbered one (its name returned).
  std::string Make(const std::string& name, uint8_t width = 16, uint32_t kind = DFLD_KIND_VALUE,
                   int* status = nullptr) {
    char buffer[64] = {};
    snprintf(buffer, sizeof buffer, "%s", name.c_str());
    DfldSpec spec{};
    spec.kind = kind;
    spec.width = width;
    const int rc = DfldNew(gsv, buffer, &spec);
    if (status != nullptr) {
      *status = rc;
    } else {
      EXPECT_EQ(rc, 0) << Messages();
    }
    return buffer;
  }
  DlstObj* Keys() { return DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY); }
};

TEST_F(DfldTest, NamesAndNumbers) {
  EXPECT_EQ(Make(""), "#0001");
  EXPECT_EQ(Make(""), "#0002");
  EXPECT_NE(DfldFind(gsv, "#2", 0), nullptr);  // the digits after "#"
  EXPECT_EQ(DfldFind(gsv, "#0003", 0), nullptr);
  Make("$X");
  int status = 0;
  Make("$x", 16, DFLD_KIND_VALUE, &status);  // names ignore case
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(DFLD_E_EXISTS));
  Make("X", 16, DFLD_KIND_VALUE, &status);
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(DFLD_E_NAME));
  // A name longer than its room is refused, never cut.
  const std::string longest = "$" + std::string(DFLD_NAME_MAX - 1, 'a');
  Make(longest);
  Make(longest + "b", 16, DFLD_KIND_VALUE, &status);
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(DFLD_E_NAME_LONG));
  EXPECT_EQ(DfldFind(gsv, "plain", 0), nullptr);
  // A freed number is given out again.
  EXPECT_EQ(DfldRelease(gsv, "#0001"), 0);
  EXPECT_EQ(Make(""), "#0001");
}

TEST_F(DfldTest, NumbersEndAt9999) {
  for (int i = 1; i <= DFLD_NUMBER_MAX; ++i) {
    const std::string n = Make("", 8, DFLD_KIND_PROG);
    if (i == DFLD_NUMBER_MAX) {
      EXPECT_EQ(n, "#9999");
    }
  }
  int status = 0;
  EXPECT_EQ(Make("", 8, DFLD_KIND_PROG, &status), "");  // the buffer is emptied again
  EXPECT_EQ(status, -2);
  EXPECT_TRUE(recorder.Has(DFLD_E_TOO_MANY));
}

TEST_F(DfldTest, UseCounts) {
  Make("$F");
  EXPECT_EQ(DfldAcquire(gsv, "$F"), 0);
  EXPECT_EQ(DfldRelease(gsv, "$F"), 0);
  EXPECT_EQ(DfldRelease(gsv, "$F"), 0);  // the second release of two uses removes it
  EXPECT_EQ(DfldFind(gsv, "$F", 1), nullptr);
  EXPECT_TRUE(recorder.Has(DFLD_E_NOT_FOUND));
  Make("$G");
  EXPECT_EQ(DfldAcquire(gsv, "$G"), 0);
  EXPECT_EQ(DfldAcquire(gsv, "$G"), 0);
  EXPECT_EQ(DfldRelease(gsv, "$G"), 0);
  EXPECT_EQ(DfldRelease(gsv, "$G"), 0);
  EXPECT_NE(DfldFind(gsv, "$G", 0), nullptr);
  EXPECT_EQ(DfldRelease(gsv, "$G"), 0);
  EXPECT_EQ(DfldFind(gsv, "$G", 0), nullptr);
  EXPECT_EQ(DfldAcquire(gsv, "$G"), -2);
  EXPECT_EQ(DfldRelease(gsv, nullptr), -2);
}

// Every operation at every width.
TEST_F(DfldTest, AccessAtEveryWidth) {
  struct Case {
    uint8_t width;
    uint32_t value;    // written with operation 3
    const char* text;  // operation 4
    uint32_t size;     // operation 1
    uint8_t byte;      // operation 6
  };
  const Case cases[] = {
      {1, 1, "1", 1, 1},
      {1, 0, "0", 1, 0},
      {8, 85, "0.85", 1, 85},
      {8, 100, "1.00", 1, 100},
      {16, 8500, "0.8500", 2, 0x34},
      {16, 10000, "1.0000", 2, 0x10},
      {32, 123456, "   12.3456", 4, 0x40},
      {32, static_cast<uint32_t>(-5), "   -0.0005", 4, 0xFB},
      {32, static_cast<uint32_t>(INT_MIN), "-214748.3648", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + c.text);
    const std::string name = "$W" + std::to_string(c.width) + "_" + std::to_string(c.value);
    Make(name, c.width);
    Dfld* f = DfldFind(gsv, name.c_str(), 1);
    ASSERT_NE(f, nullptr);
    DlstAccessDesc d{};
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_TYPE, &d), 0);
    EXPECT_EQ(d.type, DLST_VT_FIELD);
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_SIZE, &d), 0);
    EXPECT_EQ(d.value, c.size);
    d.value = c.value;
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_WR_INT, &d), 0);
    d = DlstAccessDesc{};
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_TYPE_READ, &d), 0);
    EXPECT_EQ(d.type, DLST_VT_FIELD);
    EXPECT_EQ(d.value, c.width == 8 ? c.value & 0xFF : c.value);
    char text[16] = "x";
    d.buffer = text;
    d.size = sizeof text;
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_RD_PRN, &d), 0);
    EXPECT_STREQ(text, c.text);
    // Printing writes within the caller's size.
    d.size = static_cast<uint32_t>(strlen(c.text));
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_RD_PRN, &d), -2);
    EXPECT_STREQ(text, "");
    d.size = sizeof text;
    EXPECT_EQ(DfldAccess(gsv, f, 7, DLST_OP_RD_BIN, &d), 0);
    EXPECT_EQ(static_cast<uint8_t>(text[0]), c.byte);
    // Raw bytes: one byte, 1-bit fields its low bit; size 0 writes 0.
    d.input = "\x03";
    d.size = 1;
    EXPECT_EQ(DfldAccess(gsv, f, 8, DLST_OP_WR_BIN, &d), 0);
    EXPECT_EQ(DfldAccess(gsv, f, 8, DLST_OP_RD_INT, &d), 0);
    EXPECT_EQ(d.value, c.width == 1 ? 1u : 3u);
    d.size = 0;
    EXPECT_EQ(DfldAccess(gsv, f, 8, DLST_OP_WR_BIN, &d), 0);
    EXPECT_EQ(DfldAccess(gsv, f, 8, DLST_OP_RD_INT, &d), 0);
    EXPECT_EQ(d.value, 0u);
    // Printed text in: a decimal number.
    d.input = "1";
    EXPECT_EQ(DfldAccess(gsv, f, 9, DLST_OP_WR_PRN, &d), 0);
    EXPECT_EQ(DfldAccess(gsv, f, 9, DLST_OP_RD_INT, &d), 0);
    EXPECT_EQ(d.value, 1u);
    EXPECT_EQ(DfldAccess(gsv, f, 9, DLST_OP_RD_TSTR, &d), -2);
    EXPECT_EQ(DfldAccess(gsv, f, 9, DLST_OP_RD_FNAME, &d), -2);
    EXPECT_EQ(DfldAccess(gsv, f, 9, 11, &d), -2);
    EXPECT_TRUE(recorder.Has(-3));  // the internal error "Dfld Access mode 11"
  }
  // A field without storage fails at once.
  Make("$P", 16, DFLD_KIND_PROG);
  DlstAccessDesc d{};
  EXPECT_EQ(DfldAccess(gsv, DfldFind(gsv, "$P", 0), 1, DLST_OP_TYPE, &d), -2);
}

// The session-key list reaches "$" and "#" fields through the hook, one key or a range.
TEST_F(DfldTest, TheSessionKeyListReachesTheFields) {
  Make("$S", 8);
  const std::string numbered = Make("", 1, DFLD_KIND_BITS);
  DlstObj* keys = Keys();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(DlstEntWrInt(gsv, keys, 0x105, "$S", 42), 0);
  uint32_t v = 0;
  EXPECT_EQ(DlstEntRdInt(gsv, keys, 0x105, "$s", &v), 0);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(DlstEntWrInt(gsv, keys, 0x106, numbered.c_str(), 1), 0);
  EXPECT_EQ(DlstEntRdInt(gsv, keys, 0x106, numbered.c_str(), &v), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(DlstEntRdInt(gsv, keys, 0x106, "$nothing", &v), -2);
  uint8_t values[4] = {1, 2, 3, 4};
  EXPECT_EQ(keys->methods->rng_wr_int(gsv, keys, 0x200, 4, "$S", values, 4, 1), 0);
  uint8_t back[4] = {};
  EXPECT_EQ(keys->methods->rng_rd_int(gsv, keys, 0x1FF, 4, "$S", back, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
  // A range larger than the buffer is refused, never overrun.
  EXPECT_EQ(keys->methods->rng_rd_int(gsv, keys, 0x200, 5, "$S", back, 4), -2);
  // Removing a key range.
  EXPECT_EQ(DfldDelete(gsv, DfldFind(gsv, "$S", 0), 0x201, 2), 0);
  EXPECT_EQ(keys->methods->rng_rd_int(gsv, keys, 0x200, 4, "$S", back, 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), (std::vector<uint8_t>{1, 0, 0, 4}));
}

TEST_F(DfldTest, InfoLoopsAndCopies) {
  Make("$A", 32);
  Make("$B", 32);
  Make("");
  uintptr_t out = 9;
  EXPECT_EQ(DfldGetInfo(gsv, "$A", DFLD_INFO_WIDTH, &out), 0);
  EXPECT_EQ(out, 32u);
  EXPECT_EQ(DfldGetInfo(gsv, "$A", DFLD_INFO_STORAGE, &out), 0);
  EXPECT_EQ(out, reinterpret_cast<uintptr_t>(DfldFind(gsv, "$A", 0)->values));
  EXPECT_EQ(DfldGetInfo(gsv, "$A", DFLD_INFO_PROGRAM, &out), 0);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(DfldGetInfo(gsv, "$A", DFLD_INFO_NONE, &out), 0);
  EXPECT_EQ(DfldGetInfo(gsv, "$A", 2, &out), -2);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(DfldGetInfo(gsv, "$none", DFLD_INFO_WIDTH, &out), -2);
  std::vector<std::string> named, numbered;
  intptr_t cursor = 0;
  while (Dfld* f = DfldLoop(gsv, &cursor, 1)) named.push_back(f->name);
  cursor = 0;
  while (Dfld* f = DfldLoop(gsv, &cursor, 0)) numbered.push_back(f->name);
  EXPECT_EQ(named.size(), 2u);
  EXPECT_EQ(numbered, (std::vector<std::string>{"#0001"}));
  // Export: runs of stored values, and a copy into another field.
  Dfld* a = DfldFind(gsv, "$A", 0);
  DlstAccessDesc d{};
  for (uint32_t key : {10u, 11u, 12u}) {
    d.value = 5;
    ASSERT_EQ(DfldAccess(gsv, a, key, DLST_OP_WR_INT, &d), 0);
  }
  uint32_t position = 0, start = 0, run = 0, value = 0;
  EXPECT_EQ(DfldExpLoop(gsv, "$A", &position, &start, &run, &value), 0);
  EXPECT_EQ(start, 10u);
  EXPECT_EQ(run, 3u);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(DfldExpLoop(gsv, "$A", &position, &start, &run, &value), -1);
  EXPECT_EQ(DfldExpCopy(gsv, "$A", "$B"), 0);
  EXPECT_EQ(DfldAccess(gsv, DfldFind(gsv, "$B", 0), 11, DLST_OP_RD_INT, &d), 0);
  EXPECT_EQ(d.value, 5u);
  EXPECT_EQ(DfldExpCopy(gsv, "$A", "$none"), -2);
  // The tear-down frees everything whatever the use counts.
  EXPECT_EQ(DfldAcquire(gsv, "$A"), 0);
  DfldRegistryFree(gsv);
  EXPECT_EQ(DfldFind(gsv, "$A", 0), nullptr);
  cursor = 0;
  EXPECT_EQ(DfldLoop(gsv, &cursor, 1), nullptr);
  EXPECT_EQ(cursor, -1);
  EXPECT_EQ(Make(""), "#0001");  // a new registry
}

// The security field of user 0 without a query becomes the default, which a later request of the
// same kind with an empty name reuses without making anything.
TEST_F(DfldTest, SecurityDefaultIsReused) {
  EXPECT_EQ(DfldDefaultName(gsv, nullptr), nullptr);
  ASSERT_EQ(DfldSecNew(gsv, nullptr, 0, 0), 0) << Messages();
  ASSERT_NE(DfldDefaultName(gsv, nullptr), nullptr);
  EXPECT_STREQ(DfldDefaultName(gsv, nullptr), DFLD_SECURITY);
  Dfld* f = DfldFind(gsv, DFLD_SECURITY, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 1);
  const uint16_t uses = f->uses;
  char name[DFLD_NAME_MAX + 1] = {};
  ASSERT_EQ(DfldSecNew(gsv, name, 0, 0), 0);
  EXPECT_STREQ(name, DFLD_SECURITY);
  EXPECT_EQ(f->uses, uses + 1);
  intptr_t cursor = 0;
  EXPECT_EQ(DfldLoop(gsv, &cursor, 0), nullptr);  // nothing numbered was made
  // Another user gets a field of its own under the name given.
  char other[DFLD_NAME_MAX + 1] = "$SEC7";
  ASSERT_EQ(DfldSecNew(gsv, other, 7, 0), 0) << Messages();
  EXPECT_NE(DfldFind(gsv, "$SEC7", 0), nullptr);
  EXPECT_STREQ(DfldDefaultName(gsv, nullptr), DFLD_SECURITY);
  // A name that exists fails with the security message.
  EXPECT_EQ(DfldSecNew(gsv, other, 7, 0), DFLD_E_SECURITY);
}

// The engine's start installs the hook and gives the partition services the fields' close step,
// which frees every field when the topic context closes.
TEST_F(DfldTest, HookAndCloseStep) {
  ASSERT_NE(gsv->hooks.field_access, nullptr);
  ASSERT_NE(gsv->hooks.part_topics, nullptr);
  EXPECT_EQ(gsv->hooks.part_topics->fields_close, &DfldRegistryFree);
  Make("$C");
  gsv->hooks.part_topics->fields_close(gsv);
  EXPECT_EQ(DfldFind(gsv, "$C", 0), nullptr);
}

TEST_F(DfldTest, TopicDatabaseOfADriver) {
  EXPECT_EQ(TdrvDbGet(gsv, nullptr), nullptr);
  EXPECT_EQ(TdrvDbGet(gsv, set), nullptr);  // an edited set keeps none
  TopicSetDriver* tdb = nullptr;
  ASSERT_EQ(TdrvTdbOpen(gsv, &tdb, (dir / "t.std").c_str(),
                        TPC_ACCESS_CREATE | TPC_ACCESS_WRITE | TPC_ACCESS_USER, 1),
            0)
      << Messages();
  EXPECT_NE(TdrvDbGet(gsv, tdb), nullptr);
  TdrvTdbClose(gsv, tdb);
}

}  // namespace
