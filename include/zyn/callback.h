/* Application callbacks: how the library calls code of the application and of loaded drivers.
 *
 * MakeCallBackX gives up the public API's semaphore for the length of the call (unless asked to
 * keep it), so the callback may call the library again from this or another thread, and restores
 * the calling task's environment words afterwards. Any thread may call it. */
#ifndef ZYN_CALLBACK_H
#define ZYN_CALLBACK_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* MakeCallBackFn, the argument-list kinds (CALLBACK_KIND_*) and CALLBACK_KEEP_API_SEMA are base
 * definitions (<zyn/base.h>): packages below the scheduler call foreign code through its hook. */

/* Calls function with the words a1 to a4 (uintptr_t each) and the 16-bit value a5 (passed as an
 * int) as kind says; the function returns int, and its result is returned taken as 16 bits. Any
 * other kind calls nothing and gives 0. Flag bits other than CALLBACK_KEEP_API_SEMA are the
 * caller's and ignored. gsv may be null (a plain call). */
ZYN_API int MakeCallBackX(Gsv* gsv, int kind, MakeCallBackFn function, uintptr_t a1, uintptr_t a2,
                          uintptr_t a3, uintptr_t a4, int a5, int flags);

ZYN_END_DECLS

#endif
