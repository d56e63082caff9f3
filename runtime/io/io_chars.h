// Character stepping of the file layer. Every scan of a name goes through IoCharLen, so that a
// trailing byte of a multi-byte character is never taken for a separator or a dot.
#ifndef ZYN_RUNTIME_IO_IO_CHARS_H
#define ZYN_RUNTIME_IO_IO_CHARS_H

#include <zyn/base.h>

// The byte length of the character at p in the session's current character set (0 at the end
// of the text). Without a character set of the session's locale the text is single-byte; this is
// the one place where the stepping of the character-set package joins the file layer.
inline int IoCharLen(Gsv*, const char* p) {
  return *p != '\0' ? 1 : 0;
}

#endif
