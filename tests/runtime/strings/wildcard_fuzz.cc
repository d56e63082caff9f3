// Wildcard patterns come from queries: any pattern and text must be judged without a crash, an
// overrun or a blow-up in time. The input is split at its first NUL into pattern and text.
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* cut = static_cast<const char*>(memchr(bytes, 0, size));
  std::string pattern(bytes, cut != nullptr ? cut - bytes : size);
  std::string text = cut != nullptr ? std::string(cut + 1, size - (cut + 1 - bytes)) : "";
  STR_wildcard_test(gsv, pattern.c_str(), 1, 0);
  STR_wildcard_match(gsv, pattern.c_str(), text.c_str(), -1, 0);
  STR_wildcard_match(gsv, pattern.c_str(), text.c_str(), static_cast<int>(text.size()), 1);
  std::string prefix;
  prefix.resize(pattern.size() + 1);
  prefix[0] = '\0';
  STR_wildcard_prefix(gsv, pattern.c_str(), prefix.data());
  return 0;
}
