// The character streams the configuration-text reader reads from: a file read line by line (each
// line handed on with one LF, whatever its line end was), and a text in memory (a loop body).
// Internal.
#ifndef ZYN_RUNTIME_CDB_SOURCE_H
#define ZYN_RUNTIME_CDB_SOURCE_H

#include <memory>
#include <string>

#include <zyn/base.h>

namespace zyn_cdb {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // The next bytes of the stream in *data and *size (valid until the next call); false at the
  // end.
  virtual bool Chunk(const char** data, size_t* size) = 0;
};

// Opens the file (the file layer reports a failure); null when it cannot be opened. With
// delete_at_end the file is deleted when the stream is destroyed.
std::unique_ptr<ByteStream> OpenFileStream(Gsv* gsv, const char* path, bool delete_at_end);
// A stream over a copy of text.
std::unique_ptr<ByteStream> OpenTextStream(Gsv* gsv, std::string text);

}  // namespace zyn_cdb

#endif
