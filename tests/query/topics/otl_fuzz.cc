// Outlines come with data: any text read as an outline must give topics or clear problems, never
// a crash, a hang or a command run; and whatever it gave must write out as an outline that
// settles: reading a writing and writing it again gives the same text.
//
// The input is the outline's text. It is read into an edited set over an empty topic set and the
// set written (with ids and without). A first writing may still differ from the next: an unnamed
// top-level topic is written as its children, which then stand at top level (and so get internal
// ids they could not get below an unnamed parent). So the writing is read and written once to
// settle it, and that settled text must read and write back byte for byte.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

int Collect(Gsv*, uintptr_t argument, const char* line) {
  reinterpret_cast<std::string*>(argument)->append(line).append("\n");
  return 0;
}

struct Scratch {
  Gsv* gsv;
  TopicSetDriver* base = nullptr;
  TopicSetDriver* edit = nullptr;
  explicit Scratch(Gsv* g) : gsv(g) {
    TdrvTdbOpen(gsv, &base, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0);
    if (base != nullptr)
      TdrvEditNew(gsv, &edit, base, TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_CREATE);
    if (edit == nullptr) abort();
  }
  ~Scratch() {
    TdrvEditFree(gsv, edit);
    TdrvTdbClose(gsv, base);
  }
  int Read(const std::string& path, int check) {
    OtlReadRequest r{edit, path.c_str(), 0, 1, 0, check, nullptr};
    return OtlRead(gsv, &r);
  }
};

// Reads the text as an outline into a fresh edited set and writes the set with the options.
// Gives 1 with the writing, 0 when the writer refused a name no outline can carry, -1 when the
// text did not read.
int Settle(Gsv* gsv, const char* file, const std::string& in, int options, std::string* out) {
  const std::string path =
      zyn_fuzz::WriteScratchFile(file, reinterpret_cast<const uint8_t*>(in.data()), in.size());
  Scratch set(gsv);
  if (set.Read(path, 0) != 0) return -1;
  out->clear();
  if (OtlWrite(gsv, set.edit, 0, Collect, reinterpret_cast<uintptr_t>(out), options) != 0) return 0;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const std::string path = zyn_fuzz::WriteScratchFile("in.otl", data, size);
  Scratch first(gsv);
  if (first.Read(path, 1) != 0) return 0;
  for (int options : {0, OTL_IDS | OTL_NAMED_TOP}) {
    std::string text;
    if (OtlWrite(gsv, first.edit, 0, Collect, reinterpret_cast<uintptr_t>(&text), options) != 0)
      continue;  // a name no outline can carry is refused, never written
    // What the writer wrote must read back, and write again.
    std::string settled, back;
    if (Settle(gsv, "again.otl", text, options, &settled) != 1) abort();
    if (Settle(gsv, "settled.otl", settled, options, &back) != 1) abort();
    if (back != settled) abort();
  }
  return 0;
}
