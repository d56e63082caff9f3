// Command templates take their values from documents and fields: any template and any value
// must expand (or be refused) without a crash or an overrun, whatever quotes, backslashes and
// variable forms they hold. The input is split at its first NUL into template and value.
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* cut = static_cast<const char*>(memchr(bytes, 0, size));
  std::string text(bytes, cut != nullptr ? cut - bytes : size);
  std::string value = cut != nullptr ? std::string(cut + 1, size - (cut + 1 - bytes)) : "";
  value.resize(strlen(value.c_str()));
  SyscallVar table[] = {{"V", value.data(), nullptr, nullptr, 0},
                        {nullptr, nullptr, nullptr, nullptr, 0}};
  for (int room : {16, 4096}) {
    std::string out(static_cast<size_t>(room), '\0');
    UTL_SYSCALL_construct(gsv, text.c_str(), out.data(), room, "/tmp/out", table, nullptr, 0);
    UTL_SYSCALL_construct(gsv, text.c_str(), out.data(), room, nullptr, table, nullptr, 0);
    UTL_SYSCALL_unconstruct(gsv, value.c_str(), out.data(), room);
  }
  return 0;
}
