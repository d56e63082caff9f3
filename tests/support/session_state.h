// Access to the state of packages for the tests that check or set it where no exported function
// reaches it (the current locale and character set, the memory budget's limit, the class mask).
// The records are the packages' own (their internal headers); only tests read them from outside.
#ifndef ZYN_TESTS_SUPPORT_SESSION_STATE_H
#define ZYN_TESTS_SUPPORT_SESSION_STATE_H

#include "runtime/charset/cset_internal.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_internal.h"
#include "runtime/memory/mem_internal.h"
#include "runtime/messages/msg_internal.h"

namespace zyn_test {

// The session's current locale, to read or to swap for a while.
inline KduLocale*& CurrentLocale(Gsv* gsv) {
  return gsv->locale_pkg->current;
}

// The session's current character set, to read or to swap for a while.
inline KduCharSet*& CurrentCharset(Gsv* gsv) {
  return gsv->cset->current_charset;
}

}  // namespace zyn_test

#endif
