// The locale package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_LOCALE_LOC_LIB_H
#define ZYN_RUNTIME_LOCALE_LOC_LIB_H

#include <zyn/locale.h>

// The session's current locale, or null.
KduLocale* LocSessionLocale(Gsv* gsv);

// The name of the session's locale: the current locale's, else the one named at start-up
// (LocSetLocaleName), else null. The installation search takes its locale directory from it.
const char* LocSessionLocaleName(Gsv* gsv);

// Destroys the session's current locale (tear-down, before the packages end): it is current no
// more.
void LocDestroySessionLocale(Gsv* gsv);

#endif
