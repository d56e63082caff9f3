// A session fixture for tests of the container layer: a scratch folder, and writes and reads of
// whole byte strings through an open handle.
#ifndef ZYN_TESTS_SUPPORT_KCT_FILE_TEST_H
#define ZYN_TESTS_SUPPORT_KCT_FILE_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <zyn/kct.h>
#include "support/scratch_dir.h"
#include "support/session.h"

// Compares byte strings without printing kilobytes of them on a mismatch.
#define EXPECT_SAME(a, b)                       \
  EXPECT_TRUE(std::string(a) == std::string(b)) \
      << "sizes " << std::string(a).size() << " and " << std::string(b).size()

namespace zyn_test {

class KctFileTest : public SessionTest {
 protected:
  // Writes all of s at offset at; anything short of the whole string fails the test.
  void Write(uint32_t h, int32_t at, const std::string& s) {
    ASSERT_EQ(KCT_write(gsv, h, at, static_cast<int32_t>(s.size()), s.data()),
              static_cast<int32_t>(s.size()));
  }
  // Reads up to n bytes at offset at; what came back (nothing on an error).
  std::string Read(uint32_t h, int32_t at, int32_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    int32_t got = KCT_read(gsv, h, at, n, s.data());
    s.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return s;
  }
  ScratchDir dir;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_KCT_FILE_TEST_H
