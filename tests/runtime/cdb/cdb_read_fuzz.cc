// Configuration text that came with data is read untrusted: any bytes must read (or fail) without
// a crash, an overrun, a command or a file written, and within bounded time and memory. What was
// read is parsed and written out; the written text must read back, and write out the same when
// the first parse went through.
// Byte 0 picks the reader's flags; the rest is the text, also present as "other.cfg" beside it so
// that includes find a second file.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

const CdbArgType* const kMixed[3] = {&CdbTypeString, &CdbTypeInt, &CdbTypeBool};
const CdbKwDesc kString = {"s", 1, 0, 2, kMixed, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc kFile = {"f", 2, 1, 1, CdbArgsFname, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc kBytes = {"p", 3, 1, 1, CdbArgsPstr, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc kInt = {"i", 4, 1, 1, CdbArgsInt, nullptr, CDB_KW_REPEAT, -1};
const CdbKwDesc kBool = {"b", 5, 1, 1, CdbArgsBool, nullptr, 0, -1};
const CdbKwDesc* const kInner[] = {&kString, &kInt, nullptr};
const CdbKwDesc kBlock = {"blk", 6, 0, 1, CdbArgsString, kInner, CDB_KW_REPEAT | CDB_KW_NOCHECK,
                          -1};
const CdbKwDesc* const kSchema[] = {&kString, &kFile, &kBytes, &kInt, &kBool, &kBlock, nullptr};

// The tree written as text (parsed with the schema first; *parsed tells whether that worked).
std::string Dump(Gsv* gsv, CDB* tree, bool* parsed) {
  *parsed = CDB_parse(gsv, tree, kSchema) == 0;
  CDB_warn_unparsed(gsv, tree);
  char* buffer = nullptr;
  int length = 0;
  OstrStream* s = nullptr;
  if (OSTR_BUF_create(gsv, &s, &buffer, &length) != 0) abort();
  std::string text;
  if (CDB_dump(gsv, tree, kSchema, s) == 0 && buffer != nullptr)
    text.assign(buffer, static_cast<size_t>(length));
  OSTR_destroy(gsv, s);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  if (size < 1) return 0;
  const int flags =
      CDB_READ_UNTRUSTED | (data[0] & (CDB_READ_OUTLINE | CDB_READ_SUBST | CDB_READ_NOHEADER |
                                       CDB_READ_NOESCAPE | CDB_READ_QUIET));
  const std::string path = zyn_fuzz::WriteScratchFile("input.cfg", data + 1, size - 1);
  zyn_fuzz::WriteScratchFile("other.cfg", data + 1, size - 1);

  CDB* tree = nullptr;
  if (CDB_create(gsv, &tree, path.c_str()) != 0) abort();
  const int rc = CDB_read(gsv, tree, path.c_str(), 0, nullptr, flags);
  if (rc != 0 && rc != -2) abort();
  bool parsed = false;
  const std::string first = Dump(gsv, tree, &parsed);
  CDB_destroy(gsv, tree);
  if (first.empty()) return 0;  // a value that has no text (an enumeration value without name)

  const std::string again = zyn_fuzz::WriteScratchFile(
      "dump.cfg", reinterpret_cast<const uint8_t*>(first.data()), first.size());
  if (CDB_create(gsv, &tree, again.c_str()) != 0) abort();
  if (CDB_read(gsv, tree, again.c_str(), 0, nullptr, CDB_READ_UNTRUSTED) != 0) {
    fprintf(stderr, "written text does not read back:\n%s\n", first.c_str());
    abort();
  }
  bool parsed_again = false;
  const std::string second = Dump(gsv, tree, &parsed_again);
  CDB_destroy(gsv, tree);
  // A tree parsed whole writes the same text again (one whose parse stopped half-way is written
  // partly from raw text, which the second round converts).
  if (parsed && second != first) {
    fprintf(stderr, "written text changes on a second round:\n%s\n---\n%s\n", first.c_str(),
            second.c_str());
    abort();
  }
  return 0;
}
