// The console writes to standard output and standard error.
#include <zyn/console.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(ConsoleTest, WritesToTheChosenStream) {
  EXPECT_EQ(ConsoleInit(), 0);
  testing::internal::CaptureStdout();
  // The length decides, not the closing zero: 5 of the 11 bytes are written. The last argument
  // picks the stream: 0 and -1 give standard output, 1 gives standard error.
  EXPECT_EQ(ConsoleDisplay(nullptr, "hello world", 5, 0), 0);
  EXPECT_EQ(ConsoleDisplay(nullptr, "!", 1, -1), 0);
  EXPECT_EQ(ConsoleBeep(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello!\a");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ConsoleDisplay(nullptr, "oops", 4, 1), 0);
  EXPECT_EQ(ConsoleDisplay(nullptr, "ignored", 0, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "oops");
}

TEST(ConsoleTest, ShortWriteFails) {
  int saved = dup(2);
  ASSERT_GE(saved, 0);
  int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  // Descriptor 2 now refuses every write. The result is kept in r and checked only after standard
  // error is back in place.
  ASSERT_EQ(dup2(read_only, 2), 2);
  int r = ConsoleDisplay(nullptr, "lost", 4, 1);
  dup2(saved, 2);
  close(saved);
  close(read_only);
  EXPECT_EQ(r, -2);
  // A null text with a length above zero is refused.
  EXPECT_EQ(ConsoleDisplay(nullptr, nullptr, 4, 0), -2);
}

}  // namespace
