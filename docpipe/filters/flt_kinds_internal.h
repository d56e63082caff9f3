// The format filters of this folder ("zone", "markup", "charmap", "universal", "strings"): their
// configuration functions (rows of the built-in table) and the tokens they make.
//
// A token a filter makes is one block of the session heap: the record followed by its texts, so
// the filter's Free releases it with one call. Its owner is the filter.
#ifndef ZYN_DOCPIPE_FILTERS_FLT_KINDS_INTERNAL_H
#define ZYN_DOCPIPE_FILTERS_FLT_KINDS_INTERNAL_H

#include <stddef.h>

#include <zyn/tstr.h>

// Configuration functions of the rows (TstrFltZoneConfig is exported, <zyn/filters.h>).
int TstrFltMarkupConfig(Tstr* filter);
int TstrFltCharMapConfig(Tstr* filter);
int TstrFltStringsConfig(Tstr* filter);
int TstrFltUniversalConfig(Tstr* filter);

// The init tuples by which a filter in front steers "charmap" (group "Filter").
constexpr const char* kFltTupleGroup = "Filter";
constexpr const char* kFltCharMapName = "TstrFltCharMapName";            // the document's set
constexpr const char* kFltGuessCharMap = "TstrFltGuessCharMap";          // 1 guess, 0 no conversion
constexpr const char* kFltDefaultCharMap = "TstrFltDefaultCharMapName";  // when the guess fails

// The MIME type token (four texts: type, subtype, parameters, record parameters).
constexpr uint16_t kTokenMimeType = TOKEN_TEXTS4;

// Field values and field collectors hold at most this many bytes; the rest is dropped.
constexpr size_t kFltFieldMax = 32000;

// Tokens made by a filter (owner: the filter; null when memory fails, reported).
// Buffer, Punct, Markup: text of length bytes (a Buffer's payload words repeat it).
ZynToken* FltTextToken(Tstr* owner, uint16_t type, const char* text, size_t length);
// Field and Attr: name (may be null) and value of value_length bytes.
ZynToken* FltFieldToken(Tstr* owner, uint16_t type, const char* name, const char* value,
                        size_t value_length);
// Zone: name and mode (0 start, 1 end).
ZynToken* FltZoneToken(Tstr* owner, const char* name, int mode);
// Any type without texts (Eof, SkipDoc).
ZynToken* FltBareToken(Tstr* owner, uint16_t type);
// A MIME type token of the four texts (each may be null).
ZynToken* FltMimeToken(Tstr* owner, const char* type, const char* subtype, const char* params,
                       const char* recparams);
// The Free of a filter that makes its tokens with the functions above.
void FltTokenFree(Tstr* filter, ZynToken* token);
// Queues the token on the filter's queue; false (the token freed) when the queue refuses it.
bool FltQueue(Tstr* filter, ZynToken* token);

// Normalises white space in place: control characters become blanks, runs of white space one
// blank, leading and trailing white space go. Returns the new length.
size_t FltNormaliseSpace(char* text, size_t length);

// The name of the session's character set: the session locale's set, "850" when there is none.
const char* FltSessionCharsetName(Gsv* gsv);

#endif
