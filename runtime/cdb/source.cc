// The reader's character streams, through the token package's sources (<zyn/tstr.h>): a file as
// a line stream (Line tokens, each given on with one LF), a loop body as a buffer stream.
#include "runtime/cdb/source.h"

#include <zyn/tstr.h>

namespace zyn_cdb {
namespace {

// The text tokens of one stream, one chunk per token; other tokens are given back unread.
class TokenStream : public ByteStream {
 public:
  TokenStream(Tstr* stream, bool lines) : stream_(stream), lines_(lines) {}
  ~TokenStream() override {
    TokenFree(token_);
    TstrCallDest(stream_);
  }
  bool Chunk(const char** data, size_t* size) override {
    if (line_end_) {
      // The line end of the Line token handed out last.
      line_end_ = false;
      *data = "\n";
      *size = 1;
      return true;
    }
    TokenFree(token_);
    token_ = nullptr;
    ZynToken* t = nullptr;
    while (!ended_ && TstrCallGet(stream_, &t) == TSTR_OK) {
      if (t->type != TOKEN_LINE && t->type != TOKEN_BUFFER) {
        TokenFree(t);
        continue;
      }
      token_ = t;
      line_end_ = lines_ && t->type == TOKEN_LINE;
      *data = t->text != nullptr ? t->text : "";
      *size = t->length > 0 ? static_cast<size_t>(t->length) : 0;
      return true;
    }
    ended_ = true;
    return false;
  }

 private:
  Tstr* stream_;
  bool lines_;
  ZynToken* token_ = nullptr;
  bool line_end_ = false;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteStream> OpenFileStream(Gsv* gsv, const char* path, bool delete_at_end) {
  Tstr* stream = nullptr;
  const int mode = TSTR_FILE_LINES | (delete_at_end ? TSTR_FILE_DELETE : 0);
  if (TstrFileNew(gsv, &stream, path, mode, 0, TSTR_FILE_WHOLE) != TSTR_OK) return nullptr;
  return std::make_unique<TokenStream>(stream, true);
}

std::unique_ptr<ByteStream> OpenTextStream(Gsv* gsv, std::string text) {
  Tstr* stream = nullptr;
  if (TstrBufNew(gsv, &stream, text.data(), static_cast<int32_t>(text.size()), TSTR_BUF_COPY) !=
      TSTR_OK)
    return nullptr;
  return std::make_unique<TokenStream>(stream, false);
}

}  // namespace zyn_cdb
