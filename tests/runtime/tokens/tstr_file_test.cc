// File streams over real files: lines and their ends (also across read-buffer boundaries),
// long lines, buffers, ranges, positions, file references, deletion, and failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/session.h"
#include "support/token_stages.h"

namespace {

using zyn_test::DrainText;
using zyn_test::ScratchDir;
using zyn_test::SessionTest;
using zyn_test::TokenText;

constexpr size_t kRead = 16384;  // bytes per read of the file stream

class TstrFileTest : public SessionTest {
 protected:
  Tstr* Open(const std::string& bytes, int mode, uint32_t start = 0,
             uint32_t limit = TSTR_FILE_WHOLE) {
    Tstr* s = nullptr;
    EXPECT_EQ(TstrFileNew(gsv, &s, dir.Write("f", bytes).c_str(), mode, start, limit), 0);
    return s;
  }
  std::vector<std::string> Lines(const std::string& bytes, int* status = nullptr) {
    Tstr* s = Open(bytes, TSTR_FILE_LINES);
    std::vector<std::string> lines;
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(s, &t)) == 0) {
      EXPECT_EQ(t->type, TOKEN_LINE);
      EXPECT_EQ(t->text[t->length], '\0');
      lines.push_back(TokenText(t));
      TokenFree(t);
    }
    if (status != nullptr) *status = r;
    EXPECT_EQ(TstrCallDest(s), 0);
    return lines;
  }
  ScratchDir dir;
};

TEST_F(TstrFileTest, LineEnds) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\rc\n\n", {"a", "b", "c", ""}},
      {"\n\n", {"", ""}},
      {"x\r", {"x"}},
      {"x\n\r", {"x", ""}},  // a CR at the end of the data ends a line too
      {"\r\r\n", {"", ""}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      // The CR ends the first read buffer and the LF begins the next: one line end.
      {std::string(kRead - 1, 'x') + "\r\nnext\n",
       {std::string(8190, 'x'), std::string(8190, 'x'), "xxx", "next"}},
      // A CR at the end of the buffer followed by another line's byte.
      {std::string(kRead - 1, 'y') + "\rz",
       {std::string(8190, 'y'), std::string(8190, 'y'), "yyy", "z"}},
      // Lines that reach the longest line continue, losing nothing; a line end just after the
      // limit still ends the full line.
      {std::string(10000, 'q'), {std::string(8190, 'q'), std::string(1810, 'q')}},
      {std::string(8190, 'r') + "\n" + "s", {std::string(8190, 'r'), "s"}},
      {std::string(8191, 't') + "\r\n", {std::string(8190, 't'), "t"}},
      // A line crossing a buffer boundary in its middle.
      {std::string(kRead - 3, '-') + "\nabcdef\n",
       {std::string(8190, '-'), std::string(8190, '-'), "-", "abcdef"}},
  };
  for (const Case& c : cases) {
    int status = 0;
    V got = Lines(c.bytes, &status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(got, c.lines) << c.bytes.substr(0, 20);
    // Whatever the ends, every byte other than a line end comes out once and in order.
    std::string plain;
    for (char ch : c.bytes)
      if (ch != '\r' && ch != '\n') plain += ch;
    std::string out;
    for (const std::string& l : got) out += l;
    EXPECT_EQ(out, plain) << c.bytes.substr(0, 20);
  }
}

TEST_F(TstrFileTest, BuffersRangesAndTheByteLimit) {
  std::string bytes;
  for (int i = 0; bytes.size() < 40000; ++i) bytes += "word" + std::to_string(i) + " ";
  struct Case {
    uint32_t start, limit;
    std::vector<int32_t> sizes;
  } cases[] = {
      {0, TSTR_FILE_WHOLE, {16384, 16384, static_cast<int32_t>(bytes.size()) - 32768}},
      {5, 20000, {16384, 3616}},
      {static_cast<uint32_t>(bytes.size()) - 10, 100, {10}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    Tstr* s = nullptr;
    ASSERT_EQ(
        TstrFileNew(gsv, &s, dir.Write("f", bytes).c_str(), TSTR_FILE_BUFFERS, c.start, c.limit),
        0);
    std::vector<int32_t> sizes;
    std::string all;
    ZynToken* t = nullptr;
    while (TstrCallGet(s, &t) == 0) {
      EXPECT_EQ(t->type, TOKEN_BUFFER);
      EXPECT_EQ(reinterpret_cast<char*>(t->payload2), t->text);
      EXPECT_EQ(static_cast<int32_t>(t->payload1), t->length);
      sizes.push_back(t->length);
      all += TokenText(t);
      TokenFree(t);
    }
    EXPECT_EQ(sizes, c.sizes) << c.start;
    EXPECT_EQ(all, bytes.substr(c.start, c.limit)) << c.start;
    EXPECT_EQ(TstrCallGet(s, &t), -1);  // the end stays the end
    EXPECT_EQ(TstrCallDest(s), 0);
  }
  Tstr* s = Open("abc\n", TSTR_FILE_LINES, 0, 0);  // no bytes at all as lines either
  ZynToken* t = nullptr;
  EXPECT_EQ(TstrCallGet(s, &t), -1);
  EXPECT_EQ(TstrCallDest(s), 0);
}

TEST_F(TstrFileTest, TokensHeldTogetherKeepTheirTexts) {
  // Blocks given back are reused for later tokens; tokens still held are never touched.
  std::string bytes;
  for (int i = 0; i < 40; ++i)
    bytes += std::string(static_cast<size_t>(i * 37 % 300), 'a' + i % 26) + "\n";
  Tstr* s = Open(bytes, TSTR_FILE_LINES);
  for (int round = 0; round < 4; ++round) {
    std::vector<ZynToken*> held;
    ZynToken* t = nullptr;
    for (int k = 0; k < 10 && TstrCallGet(s, &t) == 0; ++k) held.push_back(t);
    for (size_t k = 0; k < held.size(); ++k) {
      int i = round * 10 + static_cast<int>(k);
      EXPECT_EQ(TokenText(held[k]), std::string(static_cast<size_t>(i * 37 % 300), 'a' + i % 26));
    }
    for (ZynToken* h : held) TokenFree(h);
  }
  EXPECT_EQ(TstrCallDest(s), 0);
}

TEST_F(TstrFileTest, TellGivesTheNextByteTheCallerUses) {
  Tstr* s = Open("abc\ndef\r\nxy", TSTR_FILE_LINES);
  ZynToken* t = nullptr;
  std::vector<int32_t> at;
  while (TstrCallGet(s, &t) == 0) {
    at.push_back(TstrFileTell(s, 0));
    TokenFree(t);
  }
  EXPECT_EQ(at, (std::vector<int32_t>{4, 9, 11}));
  EXPECT_EQ(TstrCallDest(s), 0);

  // With a start offset, and with bytes of the last buffer not used yet.
  s = Open(std::string(20000, 'a'), TSTR_FILE_BUFFERS, 100);
  ASSERT_EQ(TstrCallGet(s, &t), 0);
  EXPECT_EQ(TstrFileTell(s, 0), 100 + 16384);
  EXPECT_EQ(TstrFileTell(s, 84), 100 + 16300);
  TokenFree(t);
  EXPECT_EQ(TstrCallDest(s), 0);

  Tstr* buf = nullptr;
  char text[] = "x";
  ASSERT_EQ(TstrBufNew(gsv, &buf, text, -1, 0), 0);
  EXPECT_EQ(TstrFileTell(buf, 0), -1);  // not a file stream
  EXPECT_EQ(TstrFileTell(nullptr, 0), -1);
  EXPECT_EQ(TstrCallDest(buf), 0);
}

TEST_F(TstrFileTest, InitStartsTheRangeAgain) {
  Tstr* s = Open("one\ntwo\nthree\n", TSTR_FILE_LINES, 4);
  TstrInitArgs args{};
  args.size = sizeof args;
  args.session = gsv;
  ZynToken* t = nullptr;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(TstrCallInit(s, &args), 0);
    ASSERT_EQ(TstrCallGet(s, &t), 0);
    EXPECT_EQ(TokenText(t), "two");
    EXPECT_EQ(TstrFileTell(s, 0), 8);
    TokenFree(t);
  }
  EXPECT_EQ(TstrCallDest(s), 0);
}

TEST_F(TstrFileTest, AFileReferenceNamesTheFileAndTheRange) {
  std::string path = dir.Write("ref", "0123456789");
  Tstr* s = nullptr;
  ASSERT_EQ(TstrFileNew(gsv, &s, path.c_str(), TSTR_FILE_REF, 3, 5), 0);
  ZynToken* t = nullptr;
  ASSERT_EQ(TstrCallGet(s, &t), 0);
  EXPECT_EQ(t->type, TOKEN_FILE_REF);
  EXPECT_EQ(t->text, nullptr);
  EXPECT_EQ(t->length, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->payload1)), path);
  EXPECT_EQ(t->payload2, 3u);
  EXPECT_EQ(t->payload3, 5u);
  EXPECT_EQ(t->payload4, 1u);
  TokenFree(t);
  EXPECT_EQ(TstrCallGet(s, &t), -1);
  EXPECT_EQ(TstrCallDest(s), 0);

  // A name whose platform form does not fit a path buffer is refused, never cut.
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "/d";
  ASSERT_EQ(TstrKctNew(gsv, &s, 0, TSTR_FILE_REF, 0, 1, deep.c_str()), 0);
  recorder.Clear();
  EXPECT_EQ(TstrCallGet(s, &t), -2);
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(recorder.Has(TSTR_E_OPEN));
  EXPECT_EQ(TstrCallDest(s), 0);
}

TEST_F(TstrFileTest, ContainerHandlesDeletionAndFailures) {
  // Over a handle the caller keeps: the stream neither closes it nor deletes anything.
  std::string path = dir.Write("kct", "first\nsecond\n");
  uint32_t handle = 0;
  ASSERT_EQ(KCT_attach(gsv, 3, 0, &handle, path.c_str(), 0, 0, nullptr), 0);
  Tstr* s = nullptr;
  ASSERT_EQ(TstrKctNew(gsv, &s, handle, TSTR_FILE_LINES, 6, TSTR_FILE_WHOLE, "named"), 0);
  EXPECT_EQ(DrainText(s), "second");
  EXPECT_EQ(TstrCallDest(s), 0);
  char byte = 0;
  EXPECT_EQ(KCT_read(gsv, handle, 0, 1, &byte), 1);  // still open
  EXPECT_EQ(KCT_close(gsv, handle, 0), 0);
  EXPECT_EQ(TstrKctNew(gsv, &s, handle, 4, 0, 1, nullptr), -2);  // no such kind
  EXPECT_EQ(s, nullptr);

  // Mode 16: the named file goes with the stream.
  std::string doomed = dir.Write("doomed", "x");
  ASSERT_EQ(
      TstrFileNew(gsv, &s, doomed.c_str(), TSTR_FILE_LINES | TSTR_FILE_DELETE, 0, TSTR_FILE_WHOLE),
      0);
  EXPECT_EQ(TstrCallDest(s), 0);
  EXPECT_FALSE(std::filesystem::exists(doomed));

  // Missing files and folders are refused with the name.
  for (std::string bad : {dir / "missing", dir.path()}) {
    recorder.Clear();
    s = reinterpret_cast<Tstr*>(1);
    EXPECT_EQ(TstrFileNew(gsv, &s, bad.c_str(), TSTR_FILE_LINES, 0, TSTR_FILE_WHOLE), TSTR_E_OPEN);
    EXPECT_EQ(s, nullptr);
    ASSERT_TRUE(recorder.Has(TSTR_E_OPEN));
  }
}

TEST_F(TstrFileTest, StandardInputIsReadWhereItStands) {
  // A pipe cannot be positioned: the stream reads on from where the last read ended.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string bytes = std::string(kRead + 100, 'p') + "\nlast\n";
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(fds[0], 0), 0);
  close(fds[0]);
  // More than one read's worth, written before reading (the pipe holds 64 KB).
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  Tstr* s = nullptr;
  ASSERT_EQ(TstrFileNew(gsv, &s, nullptr, TSTR_FILE_LINES, 0, TSTR_FILE_WHOLE), 0);
  TstrInitArgs args{};
  args.session = gsv;
  EXPECT_EQ(TstrCallInit(s, &args), 0);
  int status = 0;
  std::string text = DrainText(s, &status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(TstrCallDest(s), 0);  // standard input is not closed
  ASSERT_EQ(dup2(saved, 0), 0);
  close(saved);
  EXPECT_EQ(text, std::string(kRead + 100, 'p') + "last");
}

TEST_F(TstrFileTest, AReadErrorEndsTheStreamAsAFailure) {
  zyn_test::SyscallSwap swap;
  static int reads;
  reads = 0;
  swap.table().read = [](int fd, void* buffer, size_t n) -> ssize_t {
    if (++reads == 2) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, n);
  };
  Tstr* s = Open(std::string(kRead, 'a') + "\nafter\n", TSTR_FILE_LINES);
  swap.Install();
  int status = 0;
  std::string text = DrainText(s, &status);
  EXPECT_EQ(status, -2);                     // not the end of a whole file
  EXPECT_EQ(text, std::string(kRead, 'a'));  // the lines read before the failure
  EXPECT_EQ(TstrCallDest(s), 0);
}

}  // namespace
