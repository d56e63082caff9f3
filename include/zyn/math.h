/* Integer and floating-point arithmetic of the scoring and clustering code.
 *
 * The functions keep no state except the pseudo-random generator, which is one per process,
 * guarded by a mutex, and repeatable: one seed always gives one sequence. */
#ifndef ZYN_MATH_H
#define ZYN_MATH_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* 32 for a negative x; 0 for 0 and 1; else the floor of log2 x. */
ZYN_API int MATH_ilog2(int32_t x);
/* The floor of the square root of x. */
ZYN_API uint32_t MATH_isqrt(uint32_t x);
/* Seeds and draws the process's pseudo-random generator; draws are 0 to MATH_RAND_MAX. */
#define MATH_RAND_MAX 0x7FFFFFFF
ZYN_API void MATH_srand(uint32_t seed);
ZYN_API int32_t MATH_rand(void);
/* e to the power x, and the natural logarithm, in extended precision; no range or sign checks. */
ZYN_API double MATH_exp(double x);
ZYN_API double MATH_log(double x);

ZYN_END_DECLS

#endif
