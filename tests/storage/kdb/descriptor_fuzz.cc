// Descriptors come with data: any text must load into a database or be refused with a message,
// never crash, overrun or hang. The input is the descriptor file; a database of it is created,
// every field is written and read back once (a compound field as its stream), and the class is
// dropped again.
#include <string>

#include "support/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  std::string cls = zyn_fuzz::WriteScratchFile("fz.ddd", data, size);
  std::string db = zyn_fuzz::ScratchDir() + "/fz.db";
  KdbHandle* h = nullptr;
  if (KDB_open_create(gsv, &h, db.c_str(), 0, 0, cls.c_str()) == 0) {
    const int fields = KDB_num_fields(gsv, h);
    for (int f = 0; f < fields && f < 64; ++f) {
      char text[64];
      KDBF_write_printed(gsv, h, f, 0, "12");
      KDBF_read_printed(gsv, h, f, 0, text, sizeof text, 0);
      KDBF_entry_size(gsv, h, f, 0);
      Tstr* s = nullptr;
      if ((KDBF_type(gsv, h, f) & KDB_KIND_MASK) == KDB_CMP &&
          KDBF_read_stream(gsv, &s, h, f, 0, TSTR_FILE_BUFFERS) == 0) {
        ZynToken* t = nullptr;
        if (TstrCallInit(s, nullptr) == TSTR_OK)
          for (int n = 0; n < 256 && TstrCallGet(s, &t) == TSTR_OK; ++n) TokenFree(t);
        TstrCallDest(s);
      }
    }
    KDB_commit(gsv, h, 0);
    KDB_delete(gsv, h);
  }
  KDB_gc_byname(gsv);
  return 0;
}
