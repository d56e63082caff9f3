// Operator names come from query and outline text: any text must be read without a crash or an
// overrun, and an operator that is read must be written back to a text that reads as the same
// operator and argument.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (int builtin : {0, 1}) {
    int32_t argument = 0;
    int code = TpOp_byname(gsv, text.c_str(), &argument, builtin);
    if (code == 0) continue;
    std::string written = TpOp_name_withoparg(gsv, code, argument);
    if (written == "???") continue;  // too long for the writer's buffer: refused, never cut
    int32_t again = 0;
    if (TpOp_byname(gsv, written.c_str(), &again, 0) != code || again != argument) abort();
  }
  return 0;
}
