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
  int Next() override {
    for (;;) {
      if (line_ != nullptr) {
        if (at_ < length_) return static_cast<unsigned char>(line_[at_++]);
        line_ = nullptr;
        return '\n';
      }
      if (ended_) return -1;
      int32_t length = 0;
      if (TxtFileRead(file_, &line_, &length) < 0) {
        ended_ = true;
        line_ = nullptr;
        return -1;
      }
      length_ = length;
      at_ = 0;
    }
  }

 private:
  TxtFile* file_;
  const char* line_ = nullptr;
  int32_t length_ = 0;
  int32_t at_ = 0;
  bool ended_ = false;
};

class TextStream : public ByteStream {
 public:
  explicit TextStream(std::string text) : text_(std::move(text)) {}
  int Next() override { return at_ < text_.size() ? static_cast<unsigned char>(text_[at_++]) : -1; }

 private:
  std::string text_;
  size_t at_ = 0;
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
