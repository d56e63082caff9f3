// A test session whose test picks the session locale by name.
#ifndef ZYN_TESTS_SUPPORT_LOCALE_SESSION_H
#define ZYN_TESTS_SUPPORT_LOCALE_SESSION_H

#include <gtest/gtest.h>

#include <zyn/zyn.h>
#include "support/session.h"
#include "support/session_state.h"

namespace zyn_test {

class LocaleSessionTest : public SessionTest {
 protected:
  // Makes the named locale the session's (a failure fails the test); the current locale.
  KduLocale* Use(const char* name) {
    EXPECT_EQ(LocSetSessionLocale(gsv, name), 0);
    return CurrentLocale(gsv);
  }
};

}  // namespace zyn_test

#endif
