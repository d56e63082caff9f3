// The character-set package's interface to the rest of the library (not exported).
#ifndef ZYN_RUNTIME_CHARSET_CSET_LIB_H
#define ZYN_RUNTIME_CHARSET_CSET_LIB_H

#include <zyn/charset.h>

// The session's current character set (the current locale's), or null for plain strings.
KduCharSet* CSetCurrent(Gsv* gsv);

// Makes set (its heap, gsv and name kept by the caller) a copy of source's members, with driver
// bindings of its own on the set's heap (their contexts cleared: CharSetInit fills them). The
// copy's name and home are null, its copies 0, its flags without the template and pending bits.
// False when out of memory.
bool CSetCopyFields(KduCharSet* set, const KduCharSet* source);

// A new registered set copied from source, with driver bindings of its own (CharSetInit runs
// for each) and source as its parent, so that source stays while the copy lives. A built-in
// template is copied as KduCharSetNew of its name does. 0, or -2 after the messages with *out
// null.
int CSetNewCopy(Gsv* gsv, KduCharSet* source, KduCharSet** out);

#endif
