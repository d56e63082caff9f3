/* Base definitions shared by every public header of the library.
 *
 * ZYN_API marks a function or data item as exported from libzyn.so; everything else is hidden.
 * Every exported name has C linkage, so the headers may be used from C and C++ alike. No C++
 * type or exception crosses an exported boundary. */
#ifndef ZYN_BASE_H
#define ZYN_BASE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <zyn/msgcodes.h>

#ifdef __cplusplus
#define ZYN_EXTERN_C extern "C"
#define ZYN_BEGIN_DECLS extern "C" {
#define ZYN_END_DECLS }
#else
#define ZYN_EXTERN_C
#define ZYN_BEGIN_DECLS
#define ZYN_END_DECLS
#endif

#define ZYN_API __attribute__((visibility("default")))

/* Formatter-style variadic functions: the format is argument N, the values start at M. The
 * library's own formatter has conversions of its own, so this only marks the format's place. */
#define ZYN_PRINTF_LIKE(n, m)

ZYN_BEGIN_DECLS

/* The session-global state: one block per start-up that every package keeps its state in.
 * Applications hold it only as a pointer. */
typedef struct Gsv Gsv;

/* A heap of the heap package (segmented sub-allocator). */
typedef struct HEAP HEAP;

/* An allocator object: four operations that packages without a session-global state of their
 * own take memory through (<zyn/allocator.h> makes them). Each kind's record begins with this
 * one. */
typedef struct KAllocator KAllocator;
struct KAllocator {
  void* (*allocate)(KAllocator* self, size_t size);                /* zero-filled block or null */
  void* (*reallocate)(KAllocator* self, void* block, size_t size); /* the block or null */
  int (*free)(KAllocator* self, void* block);                      /* 0, or -2 when refused */
  void (*destroy)(KAllocator* self);
};

/* A tear-down step, called as function(gsv, argument). */
typedef int (*UtlDestroyFn)(Gsv* gsv, uintptr_t argument);
/* The application's yield callback: callback(argument word, kind); non-zero asks to stop. */
typedef int (*UtlYieldFn)(uintptr_t argument, int kind);

#define UTL_DESTROY_STEPS 32 /* entries of the tear-down table */

/* Calling foreign code (application callbacks, driver entries): any function, called with the
 * argument list its kind names (MakeCallBackX, <zyn/callback.h>). */
typedef void (*MakeCallBackFn)(void);

/* Argument lists by kind (their byte size on the original platform). */
#define CALLBACK_KIND_A1A2 8      /* function(a1, a2) */
#define CALLBACK_KIND_A1A2A5 10   /* function(a1, a2, a5) */
#define CALLBACK_KIND_A1A2A3 12   /* function(a1, a2, a3) */
#define CALLBACK_KIND_A1A2A3A5 14 /* function(a1, a2, a3, a5) */
#define CALLBACK_KIND_A1A2A3A4 16 /* function(a1, a2, a3, a4) */

/* Flags: keep the public API's semaphore during the call. */
#define CALLBACK_KEEP_API_SEMA 0x0001u

ZYN_END_DECLS

#endif
