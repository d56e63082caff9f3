// ZynFiltersDirectory: a null buffer, a bad session, and the folder copied only into a buffer
// with room for its terminator.
#include <gtest/gtest.h>

#include <string>

#include <zyn/zyn.h>
#include "support/api_session.h"

namespace {

class FiltersDirTest : public zyn_test::ApiSessionTest {};

TEST_F(FiltersDirTest, CopiesTheFolderOnlyWhenItFits) {
  char buffer[512] = "unchanged";
  EXPECT_EQ(ZynFiltersDirectory(session, nullptr, 10), ZYN_E_VALUE);
  EXPECT_EQ(ZynFiltersDirectory(nullptr, buffer, sizeof buffer), ZYN_E_HANDLE);
  EXPECT_STREQ(buffer, "");
  strcpy(buffer, "unchanged");
  const int r = ZynFiltersDirectory(session, buffer, sizeof buffer);
  if (r != 0) {
    // No filters folder along the program path: nothing is copied.
    EXPECT_EQ(r, ZYN_E_FAILED);
    EXPECT_STREQ(buffer, "");
    return;
  }
  const std::string path = buffer;
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), '/');
  // A buffer exactly as long as the path leaves no room for the terminator.
  std::string exact(path.size(), 'x');
  EXPECT_EQ(ZynFiltersDirectory(session, exact.data(), static_cast<uint32_t>(exact.size())),
            ZYN_E_FAILED);
  EXPECT_EQ(exact[0], '\0');
}

}  // namespace
