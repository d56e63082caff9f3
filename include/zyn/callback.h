/* Application callbacks: how the library calls code of the application and of loaded drivers.
 *
 * MakeCallBackX gives up the public API's semaphore for the length of the call (unless asked to
 * keep it), so the callback may call the library again from this or another thread, and restores
 * the calling task's environment words afterwards. Any thread may call it. */
#ifndef ZYN_CALLBACK_H
#define ZYN_CALLBACK_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Any function; MakeCallBackX calls it with the argument list its kind names. */
typedef void (*MakeCallBackFn)(void);

/* Argument lists by kind (their byte size on the original platform). */
#define CALLBACK_KIND_A1A2 8      /* function(a1, a2) */
#define CALLBACK_KIND_A1A2A5 10   /* function(a1, a2, a5) */
#define CALLBACK_KIND_A1A2A3 12   /* function(a1, a2, a3) */
#define CALLBACK_KIND_A1A2A3A5 14 /* function(a1, a2, a3, a5) */
#define CALLBACK_KIND_A1A2A3A4 16 /* function(a1, a2, a3, a4) */

/* Flags: keep the public API's semaphore during the call. */
#define CALLBACK_KEEP_API_SEMA 0x0001u

/* Calls function with the words a1 to a4 (uintptr_t each) and the 16-bit value a5 (passed as an
 * int) as kind says; the function returns int, and its result is returned taken as 16 bits. Any
 * other kind calls nothing and gives 0. Flag bits other than CALLBACK_KEEP_API_SEMA are the
 * caller's and ignored. gsv may be null (a plain call). */
ZYN_API int MakeCallBackX(Gsv* gsv, int kind, MakeCallBackFn function, uintptr_t a1, uintptr_t a2,
                          uintptr_t a3, uintptr_t a4, int a5, int flags);

ZYN_END_DECLS

#endif
