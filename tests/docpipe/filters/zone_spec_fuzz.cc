// Zone specification texts: the bytes are the file "zone -config" reads; a small document with
// headers, elements, attributes and entities then goes through the filter it made.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "support/fuzz_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::FilterSession();
  // A file of its own per input: the pool serves a specification it has seen again without
  // reading its file, so each input names a new one.
  static unsigned long n = 0;
  const std::string name = "spec" + std::to_string(++n) + ".zsp";
  const std::string path = zyn_fuzz::WriteScratchFile(name.c_str(), data, size);
  const std::string spec = "zone -config " + path;
  const std::string doc =
      "Subject: s\nX-A: b\n  c\n\n<memo kind=a urgent \"q\">t&amp;&nbsp;&#65;<x a=1>y</x></memo>";
  zyn_fuzz::RunFilter(gsv, spec.c_str(), {doc});
  zyn_fuzz::RunFilter(gsv, spec.c_str(), {doc.substr(0, 20), doc.substr(20)});
  unlink(path.c_str());
  return 0;
}
