// Output streams to files, the console and memory, through the exported writers.
#include <zyn/ostr.h>

#include <gtest/gtest.h>

#include <string>

#include <zyn/io.h>
#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::ScratchDir;
using zyn_test::SessionTest;
using zyn_test::SyscallSwap;

// Collects what reaches standard output while installed.
struct Stdout {
  // Saved by Install so that Write can forward descriptors other than 1; it is null until then.
  static inline const KosSyscalls* real = nullptr;
  static inline std::string text;
  static inline int writes = 0;
  // Reports all n bytes as written, so the stream never sees a short write. Only calls for
  // descriptor 1 are counted in writes.
  static ssize_t Write(int fd, const void* b, size_t n) {
    if (fd != 1) return real->write(fd, b, n);
    ++writes;
    text.append(static_cast<const char*>(b), n);
    return static_cast<ssize_t>(n);
  }
  // The members are static and outlive a single test, so the text and the count are reset here.
  // The platform table is saved before Write is put in place, because Write forwards through it.
  static void Install(SyscallSwap& swap) {
    real = &swap.platform();
    text.clear();
    writes = 0;
    swap.table().write = Write;
    swap.Install();
  }
};

class OstrTest : public SessionTest {
 protected:
  // GoogleTest builds a new fixture for each test, so files made through this member belong to one
  // test's object.
  ScratchDir dir;
};

TEST_F(OstrTest, FileStreamsCreateAppendAndTell) {
  const std::string f = dir.Write("log", "0123456789");
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_FILE_create(gsv, &s, f.c_str(), 1), 0);
  // With flag 1 the position starts at the end of the existing text, at 10. "ab" adds two bytes
  // and "7\n" two more, which gives the 14 below.
  EXPECT_EQ(OSTR_FILE_tell(gsv, s), 10);
  EXPECT_EQ(OSTR_puts(gsv, s, "ab"), 0);
  EXPECT_EQ(OSTR_printf(gsv, s, "%d\n", 7), 0);
  EXPECT_EQ(OSTR_FILE_tell(gsv, s), 14);
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);
  EXPECT_EQ(ScratchDir::Read(f), "0123456789ab7\n");

  ASSERT_EQ(OSTR_FILE_create(gsv, &s, f.c_str(), 0), 0);  // created or emptied
  EXPECT_EQ(OSTR_FILE_tell(gsv, s), 0);
  // OSTR_putline adds the line end itself: three characters go in and four bytes reach the file.
  EXPECT_EQ(OSTR_putline(gsv, s, "new"), 0);
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);
  EXPECT_EQ(ScratchDir::Read(f), "new\n");
}

TEST_F(OstrTest, PrefixedLines) {
  const std::string f = dir / "p";
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_FILE_create(gsv, &s, f.c_str(), 4), 0);
  EXPECT_EQ(OSTR_puts(gsv, s, "a\n"), 0);
  EXPECT_EQ(OSTR_puts(gsv, s, "b\n"), 0);
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);
  const std::string text = ScratchDir::Read(f);
  // Only the program name and the opening parenthesis are compared. What stands between the
  // parentheses is left open, and the check below resumes at "): ".
  const std::string lead = std::string(IO_get_progname(gsv)) + " (";
  // If there were no line feed, find would give npos and adding 1 would wrap to 0, which the
  // assertion below catches.
  size_t second = text.find('\n') + 1;
  ASSERT_GT(second, 0u);
  for (size_t at : {size_t{0}, second}) {
    EXPECT_EQ(text.compare(at, lead.size(), lead), 0) << text;
    size_t end = text.find('\n', at);
    // The four characters before each line feed are the end of the prefix and the one-letter text,
    // such as "): a".
    EXPECT_EQ(text.substr(end - 4, 4), at == 0 ? "): a" : "): b") << text;
  }
}

TEST_F(OstrTest, LongValuesAreWrittenWhole) {
  const std::string f = dir / "long";
  const std::string value(1000, 'v');
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_FILE_create(gsv, &s, f.c_str(), 0), 0);
  EXPECT_EQ(OSTR_puts(gsv, s, (value + "\n").c_str()), 0);
  EXPECT_EQ(OSTR_printf(gsv, s, "%s=%s\n", "key", value.c_str()), 0);
  // No line end follows this last value, so the comparison also shows that text still pending at
  // OSTR_destroy reaches the file. The whole is 1001 + 1005 + 1000 = 3006 bytes.
  EXPECT_EQ(OSTR_printf(gsv, s, "%s", value.c_str()), 0);
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);
  EXPECT_EQ(ScratchDir::Read(f), value + "\nkey=" + value + "\n" + value);
}

TEST_F(OstrTest, ConsoleKeepsALineAndWritesLongTextsAtOnce) {
  SyscallSwap swap;
  Stdout::Install(swap);
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_CON_create(gsv, &s), 0);
  EXPECT_EQ(OSTR_putchars(gsv, s, "abc", 3), 0);
  EXPECT_EQ(Stdout::writes, 0);                // pending in the line buffer
  EXPECT_EQ(OSTR_printf(gsv, s, "%d", 7), 0);  // no line end: no flush
  EXPECT_EQ(Stdout::writes, 0);
  EXPECT_EQ(OSTR_putline(gsv, s, "!"), 0);  // flag 2 flushes every line
  EXPECT_EQ(Stdout::text, "abc7!\n");
  const std::string big(300, 'x');
  // The line above has already been flushed, so after this only the 300 new bytes can show up in
  // text.
  Stdout::text.clear();
  EXPECT_EQ(OSTR_putchars(gsv, s, big.data(), 300), 0);
  EXPECT_EQ(Stdout::text, big);  // longer than the buffer: at once, whole
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);

  ASSERT_EQ(OSTR_FILE_create(gsv, &s, nullptr, 0), 0);  // no name: the console
  EXPECT_EQ(s->kind, OSTR_KIND_CONSOLE);
  EXPECT_EQ(OSTR_FILE_tell(gsv, s), 0);
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);
}

TEST_F(OstrTest, MemoryBuffers) {
  char fixed[4];
  char* buffer = fixed;
  int length = 4;
  OstrStream* s = nullptr;
  // A non-null buffer is used in place, and length gives its capacity at this call. Afterwards the
  // same variable counts the bytes used, so it is set to 0 before the first write.
  ASSERT_EQ(OSTR_BUF_create(gsv, &s, &buffer, &length), 0);
  length = 0;
  EXPECT_EQ(OSTR_putchars(gsv, s, "abc", 3), 0);
  // Three of the four bytes are taken, so "d" fits and "e" is dropped. No terminator is stored,
  // which is why the text is compared with an explicit length.
  EXPECT_EQ(OSTR_putchars(gsv, s, "de", 2), -2);  // cut short, and said so
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(fixed, 4), "abcd");
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);

  char* grown = nullptr;
  int used = 0;
  // A null buffer asks for one that grows. The stream keeps grown and used up to date through the
  // two pointers, so both must stay alive as long as it does. They end at 5000 + 3 bytes and are
  // read before OSTR_destroy.
  ASSERT_EQ(OSTR_BUF_create(gsv, &s, &grown, &used), 0);
  const std::string big(5000, 'g');
  EXPECT_EQ(OSTR_puts(gsv, s, big.c_str()), 0);
  EXPECT_EQ(OSTR_printf(gsv, s, "%d\n", 42), 0);
  EXPECT_EQ(std::string(grown, static_cast<size_t>(used)), big + "42\n");
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);  // frees the growable buffer
}

TEST_F(OstrTest, NullStreamsDiscard) {
  OstrStream* s = nullptr;
  ASSERT_EQ(OSTR_NUL_create(gsv, &s), 0);
  EXPECT_EQ(OSTR_puts(gsv, s, "gone\n"), 0);
  EXPECT_EQ(OSTR_printf(gsv, s, "%s", "gone"), 0);
  EXPECT_EQ(OSTR_flush(gsv, s), 0);
  EXPECT_EQ(OSTR_destroy(gsv, s), 0);
  EXPECT_EQ(OSTR_destroy(gsv, nullptr), 0);
}

TEST_F(OstrTest, UnopenableFileReports) {
  // Starts as a non-null dummy, so the null check below proves that the failed create cleared it.
  OstrStream* s = reinterpret_cast<OstrStream*>(1);
  EXPECT_EQ(OSTR_FILE_create(gsv, &s, (dir / "no/such/dir/f").c_str(), 0), -2);
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(recorder.Has(OSTR_E_OPEN));
}

}  // namespace
