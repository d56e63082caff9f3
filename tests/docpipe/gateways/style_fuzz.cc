// A style.kgw comes with a collection: any text must configure a gateway session or be refused
// with a message, never crash, overrun or hang. The input is the style file; a gateway session
// is opened with it (the stub stands in for a gateway that cannot be connected), its table
// "DOCUMENTS" opened and read, and both closed again.
#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::string style = zyn_fuzz::WriteScratchFile("style.kgw", data, size);
  KgwSession* session = nullptr;
  if (KgwSessionNew(gsv, nullptr, &session, style.c_str(), nullptr, nullptr, 0) >= 0) {
    KgwTable* table = nullptr;
    KgwTableNew(gsv, session, &table, "DOCUMENTS", 0);
    if (table != nullptr) {
      const char* keys[] = {style.c_str()};
      const char* fields[] = {"KgwPath"};
      KgwReadRequest request = {sizeof request, KGW_VERSION, 1, keys, 1, fields, 0};
      KgwReadResult* result = nullptr;
      if (KgwTableRead(gsv, table, &request, &result) >= 0) KgwTableReadFree(gsv, table, result);
      KgwFieldMap(gsv, table, "Title");
      KgwTableFree(gsv, table);
    }
    KgwSessionFree(gsv, session);
  }
  return 0;
}
