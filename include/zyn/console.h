/* The console: text to the process's standard output or standard error. No state and no lock;
 * each call is one write. */
#ifndef ZYN_CONSOLE_H
#define ZYN_CONSOLE_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Nothing to do; 0. */
ZYN_API int ConsoleInit(void);
/* Writes length bytes of text to standard error when error > 0, else to standard output; -2 when
 * fewer bytes were written (or text is null), else 0. */
ZYN_API int ConsoleDisplay(Gsv* gsv, const char* text, int length, int error);
/* Writes one bell character to standard output; 0, or -2 when it could not be written. */
ZYN_API int ConsoleBeep(void);

ZYN_END_DECLS

#endif
