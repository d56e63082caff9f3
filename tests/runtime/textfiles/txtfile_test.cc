// Text-file readers on real files: line ends, long lines, positions and failures.
#include <zyn/txtfile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/session.h"

namespace {

using zyn_test::ScratchDir;
using zyn_test::SessionTest;

class TxtFileTest : public SessionTest {
 protected:
  std::vector<std::string> Lines(const std::string& path) {
    TxtFile* r = nullptr;
    std::vector<std::string> lines;
    EXPECT_EQ(TxtFileNew(gsv, &r, path.c_str()), 0);
    const char* text = nullptr;
    int32_t length = 0;
    while (TxtFileRead(r, &text, &length) == 0) lines.emplace_back(text, length);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(TxtFileFree(r), 0);
    return lines;
  }
  ScratchDir dir;
};

TEST_F(TxtFileTest, LineEnds) {
  struct Case {
    const char* bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
      {"\n\n", {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(dir.Write("f", c.bytes)), c.lines) << c.bytes;
}

TEST_F(TxtFileTest, CrLfAcrossTheBufferBoundaryIsOneLineEnd) {
  // The CR is the last byte of the first 16384-byte buffer, its LF the first of the next.
  std::string bytes(16383, 'x');
  bytes += "\r\nnext\n";
  auto lines = Lines(dir.Write("f", bytes));
  ASSERT_EQ(lines.size(), 4u);  // 8190 + 8190 + 3 bytes of x, then "next"
  EXPECT_EQ(lines[2], "xxx");
  EXPECT_EQ(lines[3], "next");
}

TEST_F(TxtFileTest, LongLinesContinueAsTheNextLine) {
  auto lines = Lines(dir.Write("f", std::string(9000, 'y') + "\n"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(8190, 'y'));
  EXPECT_EQ(lines[1], std::string(810, 'y'));
}

TEST_F(TxtFileTest, TellAndMissingFiles) {
  TxtFile* r = nullptr;
  ASSERT_EQ(TxtFileNew(gsv, &r, dir.Write("f", "abc\ndef\n").c_str()), 0);
  const char* text = nullptr;
  ASSERT_EQ(TxtFileRead(r, &text, nullptr), 0);
  EXPECT_STREQ(text, "abc");
  int32_t at = -5;
  EXPECT_EQ(TxtFileTell(r, &at), 4);
  EXPECT_EQ(at, 4);
  EXPECT_EQ(TxtFileFree(r), 0);
  EXPECT_EQ(TxtFileFree(nullptr), 0);

  r = reinterpret_cast<TxtFile*>(1);
  EXPECT_EQ(TxtFileNew(gsv, &r, (dir / "missing").c_str()), -2);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(recorder.Has(TSTR_E_OPEN));
  EXPECT_EQ(TxtFileNewAux(gsv, &r, dir.path().c_str(), 0), -2);  // a folder is not a text file

  // Option 16: the file goes when the reader is freed.
  ASSERT_EQ(TxtFileNewAux(gsv, &r, dir.Write("tmp", "x").c_str(), 16), 0);
  EXPECT_EQ(TxtFileFree(r), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));
}

}  // namespace
