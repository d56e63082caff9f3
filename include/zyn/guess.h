/* Guessing the character set of a text from its byte histogram.
 *
 * The guess compares the histogram of a text's bytes above 127 with reference histograms of
 * samples written in "850", "8859" and "mac1", and names the closest set. The document filters
 * call it on each growing chunk until it decides; the locales offer it per language. Histograms
 * live only during one guess, on the session heap. No state of its own. */
#ifndef ZYN_GUESS_H
#define ZYN_GUESS_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

struct KduLocale;

/* A histogram: 256 unsigned 32-bit bins. */
ZYN_API uint32_t* BhistNew(Gsv* gsv);
ZYN_API void BhistAddText(uint32_t* histogram, const char* text);
ZYN_API void BhistNormalize(uint32_t* histogram);
ZYN_API int BhistScore(const uint32_t* text, const uint32_t* reference, const uint32_t* sum,
                       uint32_t* score);
/* references: count histograms; index receives the first with the highest score (0 when all
 * score 0). -2 when out of memory. */
ZYN_API int BhistBestMatch(Gsv* gsv, const uint32_t* text, int count,
                           const uint32_t* const* references, int* index);
ZYN_API void BhistFree(Gsv* gsv, uint32_t* histogram);

/* references: the three histograms of "850", "8859" and "mac1". 0 and the name; 0 and null
 * when the text shows too little and final is set; 1 when it shows too little and final is
 * clear; -2 when out of memory. */
ZYN_API int CSetGuessCharSet(Gsv* gsv, const char* text, int final,
                             const uint32_t* const* references, const char** name);
ZYN_API int CSetGuessCharSetDefault(Gsv* gsv, const char* text, int final, const char** name);
/* The guess operations of the built-in German, French and Spanish locales. */
ZYN_API int CSetGuessCharSetGerman(struct KduLocale* locale, const char* text, int final,
                                   const char** name);
ZYN_API int CSetGuessCharSetFrench(struct KduLocale* locale, const char* text, int final,
                                   const char** name);
ZYN_API int CSetGuessCharSetSpanish(struct KduLocale* locale, const char* text, int final,
                                    const char** name);

/* The code of the first character of string in the session's current set (0 when empty). */
ZYN_API uint32_t CSetFirstChar(Gsv* gsv, const char* string);
/* A character argument of a description: one to four bytes, the first highest. 0, or -2 for
 * a null or empty string. */
ZYN_API int LocGetCDBChar(Gsv* gsv, const char* string, uint32_t* code, uint32_t* length);

ZYN_END_DECLS

#endif
