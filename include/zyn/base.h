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

ZYN_END_DECLS

#endif
