/* Bit vectors: the candidate and deletion bit sets of the retrieval engine, the index and the
 * collection layer.
 *
 * A vector is plain bytes owned by its caller: bit i lives in byte i / 8 under the mask
 * 1 << (i % 8). Combinations are named by a 4-bit truth table of f(a, b): bit 0 is f(1,1),
 * bit 1 f(1,0), bit 2 f(0,1), bit 3 f(0,0). The functions keep no state; callers serialise
 * writers of one vector. */
#ifndef ZYN_BITVEC_H
#define ZYN_BITVEC_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* The combination codes that BIT_merge knows. */
#define BIT_AND 1   /* a AND b */
#define BIT_B 5     /* b */
#define BIT_OR 7    /* a OR b */
#define BIT_NOR 8   /* NOT (a OR b) */
#define BIT_NAND 14 /* NOT (a AND b) */

ZYN_API extern const uint8_t BITMask[8];    /* 1, 2, 4 ... 128 */
ZYN_API extern const uint8_t BITMask1[8];   /* the bits below: 0, 1, 3, 7 ... 127 */
ZYN_API extern const uint8_t BITMaskc[256]; /* set bits of each byte value */

/* Sets the vector's bit to f(bit, b) by the truth table code (b true when not 0); the bit's mask
 * when the new bit is 1, else 0. */
ZYN_API int BIT_boole(Gsv* gsv, uint8_t* vector, uint32_t bit, int code, int b);
/* a = f(a, b) byte by byte over (bits + 7) / 8 bytes, for the codes above. Any other code is a
 * fatal internal error ("Bad bit combo %d"); with debug flag UTL_DEBUG_NO_EXIT it is reported,
 * a is left alone and the result is -2. */
ZYN_API int BIT_merge(Gsv* gsv, uint8_t* a, const uint8_t* b, uint32_t bits, int code);
/* When bits is not a multiple of 8, first clears the bits of b beyond bits in its byte bits / 8;
 * then a = a AND b over bytes bytes. 1 when any bit of the result is set, else 0. */
ZYN_API int BIT_vctand(Gsv* gsv, uint8_t* a, uint8_t* b, uint32_t bytes, uint32_t bits);
/* The number of set bits among the first bits bits. */
ZYN_API uint32_t BIT_count(Gsv* gsv, const uint8_t* vector, uint32_t bits);

ZYN_END_DECLS

#endif
