// Written filters come from query text: any text must be split without a crash or an overrun,
// and the string test must judge any value against the bound it gives.
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(strlen(text.c_str()));
  char name[32];
  int code = 0;
  char* value = nullptr;
  int name_size = size > 0 ? 1 + data[0] % sizeof name : sizeof name;
  if (TpOp_filter_dissect(gsv, text.data(), name, name_size, &code, &value) != 0) return 0;
  // The value tested against itself and against the field name, both ways round.
  if ((code & 0xFF) == TPOP_TYPOEQUAL) return 0;  // its bound is a compiled pattern, not text
  TpOp_strtest(gsv, code, value, value, -1, -1);
  TpOp_strtest(gsv, code, name, value, -1, -1);
  TpOp_strtest(gsv, code, value, name, -1, -1);
  return 0;
}
