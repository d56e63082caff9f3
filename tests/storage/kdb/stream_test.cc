// Field values as token streams: variable-width values written from and read as streams (also
// with swapped nibbles), the printed value as the stream of other kinds, dispatched ranges, the
// draining of a stream into a container file, and filter stages by name.
#include <gtest/gtest.h>

#include <string>

#include "support/kdb_session.h"

namespace {

using zyn_test::KdbTest;

// Every byte of a stream's text tokens.
std::string Drain(Tstr* stream) {
  // Gets tokens until the stream answers anything but OK and frees each one. An error ends the
  // loop just as the end does, so callers compare the text to notice a short stream.
  std::string out;
  ZynToken* t = nullptr;
  while (TstrCallGet(stream, &t) == TSTR_OK) {
    if (t->text != nullptr && t->length > 0) out.append(t->text, static_cast<size_t>(t->length));
    TokenFree(t);
  }
  return out;
}

// The step of 7 letters varies neighbouring bytes, and i / 1000 shifts each further thousand, so
// misplaced pieces show. Byte 1000 is (7000 + 1) % 26 = 7, an 'h'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  return s;
}

class StreamTest : public KdbTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The swapped form differs only by one line in front of the table; the tests expect the same
  // values from both.
  KdbHandle* Make(bool swapped) {
    std::string cls = Descriptor("s.ddd", std::string(swapped ? "_encrypt: YES\n" : "") +
                                              "data-table: t\n{\n  varwidth: V hp\n"
                                              "  fixwidth: N 4 SIGNED-INTEGER\n  dispatch: D\n}");
    return Create(dir / "s.db", cls);
  }
  std::string ReadStream(KdbHandle* h, const char* field, int32_t record) {
    Tstr* s = nullptr;
    // A failed call gives a text that no test expects, so the comparison in the caller fails.
    if (KDBF_read_stream(gsv, &s, h, Id(h, field), record, TSTR_FILE_BUFFERS) != 0)
      return "<error>";
    EXPECT_EQ(TstrCallInit(s, nullptr), TSTR_OK);
    std::string out = Drain(s);
    TstrCallDest(s);
    return out;
  }
};

TEST_P(StreamTest, AVariableWidthValueWrittenAndReadAsAStream) {
  KdbHandle* h = Make(GetParam());
  ASSERT_NE(h, nullptr);
  std::string big = Pattern(40000);
  // Record 0 gets a short value first, to show later that the stream written to record 1 leaves it
  // alone.
  ASSERT_EQ(KDBN_write_string(gsv, h, "V", 0, "before"), 0);
  Tstr* in = nullptr;
  ASSERT_EQ(TstrBufNew(gsv, &in, big.data(), static_cast<int32_t>(big.size()), 0), TSTR_OK);
  ASSERT_EQ(TstrCallInit(in, nullptr), TSTR_OK);
  EXPECT_EQ(KDBF_write_stream(gsv, in, h, Id(h, "V"), 1), 0);
  TstrCallDest(in);
  EXPECT_EQ(KDBN_entry_size(gsv, h, "V", 1), 40000);
  EXPECT_EQ(ReadStream(h, "V", 1), big);
  // Seven bytes, because a value written as a string keeps its terminating zero; the streamed
  // value has exactly the 40000 bytes it was given.
  EXPECT_EQ(ReadStream(h, "V", 0), std::string("before", 7));
  std::string copy(40000, '\0');
  ASSERT_EQ(KDBF_read_huge(gsv, h, Id(h, "V"), 1, copy.data(), 40000), 0);
  EXPECT_EQ(copy, big);
  // Other kinds give their printed value.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "N", 0, -42), 0);
  EXPECT_EQ(ReadStream(h, "N", 0), "-42");
}

INSTANTIATE_TEST_SUITE_P(Bytes, StreamTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "swapped" : "plain"; });

TEST_F(KdbTest, ADispatchedRangeAsAStream) {
  std::string cls = Descriptor("d.ddd", "data-table: t\n{\n  dispatch: D\n}");
  KdbHandle* h = Create(dir / "d.db", cls);
  ASSERT_NE(h, nullptr);
  File("a.txt", "0123456789");
  // Offset 2 and length 5 select the bytes 2 to 6 of the file, "23456".
  Dispatch(h, "D", 0, "a.txt", 2, 5);
  Tstr* s = nullptr;
  // The delete flag is passed on purpose: the file belongs to the user and has to outlive the
  // stream.
  ASSERT_EQ(KDBF_read_stream(gsv, &s, h, Id(h, "D"), 0, TSTR_FILE_BUFFERS | TSTR_FILE_DELETE), 0);
  ASSERT_EQ(TstrCallInit(s, nullptr), TSTR_OK);
  EXPECT_EQ(Drain(s), "23456");
  TstrCallDest(s);
  EXPECT_EQ(Bytes(dir / "a.txt"), "0123456789");  // never deleted by the stream
  // A record without a file gives an empty stream.
  ASSERT_EQ(KDBN_write_integer(gsv, h, "D_OF", 1, 0), 0);
  ASSERT_EQ(KDBF_read_stream(gsv, &s, h, Id(h, "D"), 1, TSTR_FILE_BUFFERS), 0);
  ASSERT_EQ(TstrCallInit(s, nullptr), TSTR_OK);
  EXPECT_EQ(Drain(s), "");
  TstrCallDest(s);
}

TEST_F(KdbTest, TokensDrainIntoAContainerFile) {
  uint32_t file = 0;
  ASSERT_EQ(KCT_open(gsv, KCT_DEV_KDEV, &file, (dir / "out").c_str(), 2, 0, nullptr), 0);
  // Three bytes are there already, so the tokens must go behind them. The count covers only the
  // 20000 drained bytes, while the file ends with 20003.
  ASSERT_EQ(KCT_write(gsv, file, 0, 3, "abc"), 3);
  std::string text = Pattern(20000);
  Tstr* in = nullptr;
  ASSERT_EQ(TstrBufNew(gsv, &in, text.data(), static_cast<int32_t>(text.size()), 0), TSTR_OK);
  ASSERT_EQ(TstrCallInit(in, nullptr), TSTR_OK);
  int32_t count = -1;
  EXPECT_EQ(TstrIntoKct(gsv, file, in, &count), 0);
  EXPECT_EQ(count, 20000);
  TstrCallDest(in);
  ASSERT_EQ(KCT_close(gsv, file, KCT_SYNC_WRITE), 0);
  EXPECT_EQ(Bytes(dir / "out"), "abc" + text);
}

TEST_F(KdbTest, NoFilterStageExistsYet) {
  // Both outputs start with junk, to show that the failing call resets them.
  Tstr* s = reinterpret_cast<Tstr*>(1);
  int reads = 7;
  EXPECT_EQ(TstrFltNew(gsv, &s, "html strict", &reads), -2);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(recorder.Has(TSTR_E_NO_FILTER));
}

}  // namespace
