// The character-set package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_CHARSET_CSET_LIB_H
#define ZYN_RUNTIME_CHARSET_CSET_LIB_H

#include <zyn/charset.h>

// The session's current character set (the current locale's), or null for plain strings.
KduCharSet* CSetCurrent(Gsv* gsv);

#endif
