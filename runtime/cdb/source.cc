// The reader's character streams: files through the text-file reader, texts from memory.
#include "runtime/cdb/source.h"

#include "runtime/io/txtfile.h"

namespace zyn_cdb {
namespace {

constexpr int kDeleteWhenFreed = 16;

class FileStream : public ByteStream {
 public:
  explicit FileStream(TxtFile* file) : file_(file) {}
  ~FileStream() override { TxtFileFree(file_); }
  bool Chunk(const char** data, size_t* size) override {
    const char* line = nullptr;
    int32_t length = 0;
    if (TxtFileRead(file_, &line, &length) < 0) return false;
    line_.assign(line, static_cast<size_t>(length));
    line_ += '\n';
    *data = line_.data();
    *size = line_.size();
    return true;
  }

 private:
  TxtFile* file_;
  std::string line_;
};

class TextStream : public ByteStream {
 public:
  explicit TextStream(std::string text) : text_(std::move(text)) {}
  bool Chunk(const char** data, size_t* size) override {
    if (given_ || text_.empty()) return false;
    given_ = true;
    *data = text_.data();
    *size = text_.size();
    return true;
  }

 private:
  std::string text_;
  bool given_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> OpenFileStream(Gsv* gsv, const char* path, bool delete_at_end) {
  TxtFile* file = nullptr;
  if (TxtFileNewAux(gsv, &file, path, delete_at_end ? kDeleteWhenFreed : 0) < 0) return nullptr;
  return std::make_unique<FileStream>(file);
}

std::unique_ptr<ByteStream> OpenTextStream(Gsv*, std::string text) {
  return std::make_unique<TextStream>(std::move(text));
}

}  // namespace zyn_cdb
