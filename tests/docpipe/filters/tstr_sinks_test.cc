// The sinks: a stream drained into a named file and into a new temporary file byte for byte, the
// to-file stream, and failures that leave no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/docpipe_session.h"
#include "support/faulty_syscalls.h"

namespace {

namespace fs = std::filesystem;
using zyn_test::DocPipeTest;
using zyn_test::ListSource;
using zyn_test::ScratchDir;
using zyn_test::TestToken;
using zyn_test::Tok;

// Tokens and Expected are a pair: Expected is the texts of Tokens joined, 6 + 256 + 4 = 266 bytes,
// so a change to one needs the same change in the other.
class SinkTest : public DocPipeTest {
 protected:
  void SetUp() override {
    DocPipeTest::SetUp();
    // The temporary files get a directory of their own, so that TempFiles counts nothing but what
    // the sinks leave there.
    fs::create_directories(dir / "tmp");
    ASSERT_EQ(IO_set_tmpdir(gsv, (dir / "tmp").c_str()), 0);
  }
  std::vector<TestToken> Tokens() {
    // Bytes of every value, a NUL among them; a token without text writes nothing.
    std::string binary;
    for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
    // The order matters: AFailedWriteLeavesNoFile lets one write through and expects a count of 6,
    // the length of "first\n".
    return {Tok(TOKEN_BUFFER, "first\n"), Tok(TOKEN_PARA, ""), Tok(TOKEN_BUFFER, binary),
            Tok(TOKEN_WORD, "last")};
  }
  std::string Expected() {
    std::string s = "first\n";
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s + "last";
  }
  size_t TempFiles() {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir / "tmp")) (void)e, ++n;
    return n;
  }
};

TEST_F(SinkTest, IntoANamedFile) {
  std::string path = File("out.txt",
                          "old content that is longer than the new one................"
                          "..............................................................."
                          "..............................................................."
                          "...............................................................");
  Tstr* src = ListSource(gsv, Tokens());
  int32_t count = -1;
  EXPECT_EQ(TstrIntoFname(gsv, path.c_str(), src, &count), 0);
  EXPECT_EQ(count, static_cast<int32_t>(Expected().size()));
  EXPECT_EQ(ScratchDir::Read(path), Expected()) << "an existing file is emptied first";
  TstrCallDest(src);
  // The directory "none" does not exist, so the file cannot be opened. The count must go back to 0
  // from the 266 of the first call, and the source is still the caller's to destroy after a
  // failure.
  EXPECT_EQ(TstrIntoFname(gsv, (dir / "none/x").c_str(), src = ListSource(gsv, Tokens()), &count),
            -2);
  EXPECT_EQ(count, 0);
  TstrCallDest(src);
}

TEST_F(SinkTest, IntoATemporaryFile) {
  // A name block made here, and the caller's own buffer.
  Tstr* src = ListSource(gsv, Tokens());
  // A null name asks the sink for a name block, which the caller frees with HEAP_free; the file
  // itself is the caller's to remove.
  char* name = nullptr;
  int32_t count = 0;
  ASSERT_EQ(TstrIntoTemp(gsv, &name, src, &count), 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir / "tmp"));
  EXPECT_EQ(ScratchDir::Read(name), Expected());
  EXPECT_EQ(count, static_cast<int32_t>(Expected().size()));
  fs::remove(name);
  HEAP_free(gsv, nullptr, name);
  char buffer[IO_NAME_SIZE] = "";
  char* mine = buffer;
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  // The first call read the source to its end; starting it again makes it deliver the same tokens
  // a second time.
  TstrCallInit(src, &args);
  // A name pointer that is not null is written through and left as it is, and the count may be
  // null.
  ASSERT_EQ(TstrIntoTemp(gsv, &mine, src, nullptr), 0);
  EXPECT_EQ(mine, buffer);
  EXPECT_EQ(ScratchDir::Read(buffer), Expected());
  TstrCallDest(src);
}

TEST_F(SinkTest, AFailedWriteLeavesNoFile) {
  Tstr* src = ListSource(gsv, Tokens());
  char* name = nullptr;
  int32_t count = 0;
  {
    zyn_test::FaultySyscalls faults;
    // The first token's write succeeds and the next one fails; the block ends the faults before
    // the directory is looked at.
    faults.state().writes_left = 1;
    EXPECT_EQ(TstrIntoTemp(gsv, &name, src, &count), -2);
  }
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(count, 6) << "the bytes written before the failure are counted";
  EXPECT_EQ(TempFiles(), 0u);
  TstrCallDest(src);
  // A failing source is a failure too.
  src = ListSource(gsv, Tokens(), 2);
  // The name is still null from the failed call above, so this call too starts without a buffer.
  EXPECT_EQ(TstrIntoTemp(gsv, &name, src, &count), -2);
  EXPECT_EQ(TempFiles(), 0u);
  TstrCallDest(src);
}

TEST_F(SinkTest, TheToFileStream) {
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty source" : "tokens");
    Tstr* src = ListSource(gsv, empty ? std::vector<TestToken>{} : Tokens());
    TstrInitArgs args = zyn_test::InitRecord(gsv);
    TstrCallInit(src, &args);
    Tstr* to = nullptr;
    ASSERT_EQ(TstrToFileNew(gsv, &to, src), 0);
    // Destroying the source before the first Get shows that TstrToFileNew has already drained it
    // into the file.
    TstrCallDest(src);  // the source stays the caller's
    EXPECT_EQ(TstrCallInit(to, &args), -2) << "it cannot be started again";
    ZynToken* t = nullptr;
    // The refused Init does not spoil the stream: it still hands out its single token, whose text
    // is the file's name, and then ends. An empty source gives a file as well, of length 0.
    ASSERT_EQ(TstrCallGet(to, &t), 0);
    EXPECT_EQ(t->type, TOKEN_BUFFER);
    // The name is copied because the token is freed before the file is read and checked.
    std::string file(t->text, t->length);
    TokenFree(t);
    EXPECT_EQ(ScratchDir::Read(file), empty ? "" : Expected());
    EXPECT_EQ(TstrCallGet(to, &t), -1);
    EXPECT_EQ(TstrCallDest(to), 0);
    EXPECT_FALSE(fs::exists(file)) << "destroying the stream deletes the file";
  }
}

}  // namespace
