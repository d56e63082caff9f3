// The character streams the configuration-text reader reads from: a file read line by line (its
// line ends given as one LF whatever they were), and a text in memory (a loop body). Internal.
#ifndef ZYN_RUNTIME_CDB_SOURCE_H
#define ZYN_RUNTIME_CDB_SOURCE_H

#include <memory>
#include <string>

#include "api/zyn_base.h"

namespace zyn_cdb {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // The next byte (0 to 255), or -1 at the end.
  virtual int Next() = 0;
};

// Opens the file (the file layer reports a failure); null when it cannot be opened. With
// delete_at_end the file is deleted when the stream is destroyed.
std::unique_ptr<ByteStream> OpenFileStream(Gsv* gsv, const char* path, bool delete_at_end);
// A stream over a copy of text.
std::unique_ptr<ByteStream> OpenTextStream(Gsv* gsv, std::string text);

}  // namespace zyn_cdb

#endif
