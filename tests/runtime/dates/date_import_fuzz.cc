// Date and float texts come from documents, fields and queries, and date patterns from locale
// files: any text must be read or refused, and any pattern written, without a crash, an overrun
// or a leak. The first byte picks the session's date-input rule and the session's offset; the
// rest is the text, which is read as a date (KDATE, XDATE and the quick form) and as a float,
// then used as an export pattern for the dates read.
#include <string>

#include "support/fuzz_session.h"
#include "support/session_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  if (size == 0) return 0;
  static const char* const kRules[] = {"DEF", "MDY", "DMY", "YMD", "YDM", "USA", "EUR", nullptr};
  LocSetDateFormats(zyn_test::CurrentLocale(gsv), kRules[data[0] % 8], nullptr);
  KDATE_set_gmtoff(gsv, (static_cast<int>(data[0]) - 128) * 15);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  KDATE date = 0;
  XDATE xdate = 0;
  KDATE quick = 0;
  KDATE_import(gsv, text.c_str(), &date);
  XDATE_import(gsv, text.c_str(), &xdate);
  KDATE_import_quick(gsv, text.c_str(), &quick);
  uint8_t value[KFLOAT_SIZE];
  KFLOAT_import(gsv, text.c_str(), value);

  char out[256];
  KDATE_export(gsv, nullptr, date, out, sizeof out);
  KDATE_export(gsv, text.c_str(), date != 0 ? date : 2966457600u, out, sizeof out);
  XDATE_export(gsv, text.c_str(), xdate != 0 ? xdate : 1051898400u, out, 40);
  KFLOAT_export(gsv, value, out, sizeof out);
  KdateTm fields;
  KDATE_kdate_to_tm(gsv, date, &fields);
  return 0;
}
