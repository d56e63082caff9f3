// ARRSP: directory sizing, set and get of pages that exist or not, and the count.

#include <zyn/arrsp.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/session.h"

namespace {

using zyn_test::SessionTest;

// Elements live in pages that come into being when one of their elements is first set, and the
// tests look at what can be read before and after that. The array is freed while the session still
// exists, since ARRSP_free needs gsv.
class ArrspTest : public SessionTest {
 protected:
  void TearDown() override {
    ARRSP_free(gsv, array);
    SessionTest::TearDown();
  }
  ARRSP* array = nullptr;
};

TEST_F(ArrspTest, NeverSetElementsReadAsZerosAndMissingPagesFail) {
  ASSERT_EQ(ARRSP_alloc(gsv, &array, 0, 4), 0);  // 64 elements of 4 bytes per page
  const uint32_t v = 0x11223344;
  // With 64 elements to a page, index 70 makes the page of 64 to 127 and no other.
  ASSERT_EQ(ARRSP_set(gsv, array, 70, &v), 0);
  uint32_t out = 9;
  ASSERT_EQ(ARRSP_get(gsv, array, 70, &out), 0);
  EXPECT_EQ(out, v);
  // The output is set to 9 before each read, so a zero afterwards was written by the call.
  out = 9;
  EXPECT_EQ(ARRSP_get(gsv, array, 127, &out), 0);  // same page (64..127)
  EXPECT_EQ(out, 0u);
  out = 9;
  EXPECT_EQ(ARRSP_get(gsv, array, 63, &out), -2);  // page 0..63 was never made
  EXPECT_EQ(out, 0u);                              // and the element is cleared
  out = 9;
  EXPECT_EQ(ARRSP_get(gsv, array, 128, &out), -2);
  EXPECT_EQ(out, 0u);
  // Without an output the call only tells whether the page exists.
  EXPECT_EQ(ARRSP_get(gsv, array, 70, nullptr), 0);
  // The count is the highest index set plus one; reading 127 and 128 did not raise it, and setting
  // 3 below does not lower it.
  EXPECT_EQ(ARRSP_maxelem(gsv, array), 71u);
  ASSERT_EQ(ARRSP_set(gsv, array, 3, &v), 0);
  EXPECT_EQ(ARRSP_maxelem(gsv, array), 71u);
}

TEST_F(ArrspTest, CapacityCoversMostElements) {
  struct Case {
    uint32_t most, size;
  };
  const Case cases[] = {{0, 4}, {1, 1}, {1000, 3}, {100000, 16}, {16777215, 1}, {5000, 300}};
  for (const Case& c : cases) {
    ARRSP_free(gsv, array);
    array = nullptr;
    ASSERT_EQ(ARRSP_alloc(gsv, &array, c.most, c.size), 0) << c.most;
    // A limit of 0 stands for ARRSP_DEFAULT_MOST. The last index allowed is the one that needs the
    // largest directory.
    const uint32_t last = (c.most == 0 ? ARRSP_DEFAULT_MOST : c.most) - 1;
    char element[300];
    std::memset(element, 0x5A, c.size);
    ASSERT_EQ(ARRSP_set(gsv, array, last, element), 0) << c.most << "/" << c.size;
    char back[300] = {};
    ASSERT_EQ(ARRSP_get(gsv, array, last, back), 0);
    EXPECT_EQ(std::memcmp(back, element, c.size), 0);
    ASSERT_EQ(ARRSP_set(gsv, array, 0, element), 0);
  }
  EXPECT_EQ(ARRSP_set(gsv, array, 0xFFFFFFF0u, "x"), -2);  // beyond the capacity
  // Starts as a value other than null so that the check below proves the failed call cleared it.
  ARRSP* none = reinterpret_cast<ARRSP*>(8);
  EXPECT_EQ(ARRSP_alloc(gsv, &none, 10, 0), -2);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ArrspTest, ElementsKeepTheirBytes) {
  struct Rec {
    uint32_t a;
    char text[12];
  };
  ASSERT_EQ(ARRSP_alloc(gsv, &array, 5000, sizeof(Rec)), 0);
  // Steps of 7 leave unset elements between the records, so a wrong offset within a page would hit
  // a gap or another record.
  for (uint32_t i = 0; i < 5000; i += 7) {
    Rec r{i, {}};
    std::snprintf(r.text, sizeof r.text, "r%u", i);
    ASSERT_EQ(ARRSP_set(gsv, array, i, &r), 0);
  }
  for (uint32_t i = 0; i < 5000; i += 7) {
    Rec r{};
    ASSERT_EQ(ARRSP_get(gsv, array, i, &r), 0);
    EXPECT_EQ(r.a, i);
    EXPECT_EQ(std::string(r.text), "r" + std::to_string(i));
  }
}

}  // namespace
