/* Character maps and string conversion.
 *
 * Text enters the system in the application's character set and lives inside in the session's
 * internal one. A character map (CSetCharMap) pairs the two sets and converts both ways: import
 * (external to internal) and export (internal to external), through a table map (CSetMap) that
 * the source set carries or through the mapping operations of the source set's driver. Whole
 * strings are converted onto a heap (default: the conversion heap "CMap"), into a caller's buffer,
 * or chunk by chunk with a state that carries the shift state from one chunk to the next.
 *
 * This header also holds the table-map and next-character-map builders and the two built-in sets
 * "850" and "8859" with their conversion tables.
 *
 * No locks of its own; driver mapping operations are called with the session lock kept. */
#ifndef ZYN_CHARMAP_H
#define ZYN_CHARMAP_H

#include <zyn/base.h>
#include <zyn/charset.h>

ZYN_BEGIN_DECLS

/* Index entry of a table map, one per value of the first byte. widths: low four bits the width
 * of value (1 one byte, 2 two bytes, 4 three bytes); high four bits the rows that exist (16 a
 * byte row, 32 a 16-bit row, 64 a 32-bit row). A row covers second bytes 0 to length - 1. */
typedef struct CSetMapIndex {
  uint32_t value;
  uint32_t byte_offset;
  uint32_t w16_offset;
  uint32_t w32_offset;
  uint8_t widths;
  uint8_t byte_length;
  uint8_t w16_length;
  uint8_t w32_length;
} CSetMapIndex;

/* A table map from its owning set to one target set, on the owning set's heap. */
typedef struct CSetMap {
  struct CSetMap* next;
  Gsv* gsv;
  KduCharSet* owner;
  char* target;
  CSetMapIndex* index; /* 256 entries */
  uint8_t* bytes;
  uint32_t byte_count;
  uint16_t* w16;
  uint32_t w16_count;
  uint32_t* w32;
  uint32_t w32_count;
  uint32_t invalid;
  uint8_t invalid_length;
  HEAP* heap;
} CSetMap;

typedef struct CSetCharMap {
  KduCharSet* external;
  CSetMap* import_map;
  void* import_driver;
  uint16_t import_factor;
  KduCharSet* internal;
  CSetMap* export_map;
  void* export_driver;
  uint16_t export_factor;
} CSetCharMap;

/* Conversion request (for CMapConvertBuffer and a driver's MapString). */
typedef struct CSetConvRequest {
  void* mapping; /* table map or driver mapping */
  void* state;   /* table map: the one-byte shifted flag or null; driver: its state */
  const char* input;
  uintptr_t zero; /* always 0 */
  char* output;
  uint32_t output_size;
  uint32_t input_length;
} CSetConvRequest;

typedef struct CSetConvResult {
  char* output;
  uint32_t output_length;
  uint32_t needed; /* bytes still needed; 0 when everything fitted */
} CSetConvResult;

/* Linear array from which a table map is built. form: low four bits the source form (1 one-byte,
 * 2 two-byte, 0 mixed), next four the target form (16 one-byte, 32 two-byte, 64 three-byte, 0
 * mixed). Entry flags: source length 1, 2, 4, 8 for one to four bytes, or-ed with target length
 * 16, 32, 64, 128. */
typedef struct CSetLinearEntry {
  uint32_t source;
  uint32_t target;
  uint16_t flags;
} CSetLinearEntry;

typedef struct CSetLinearArray {
  char* target;
  CSetLinearEntry* entries;
  uint32_t count;
  uint32_t capacity;
  uint16_t form;
  uint32_t invalid;
  uint8_t invalid_length;
  HEAP* heap;
} CSetLinearArray;

/* ---- Package ---- */

ZYN_API int CSetCharMapPkgInit(Gsv* gsv);
ZYN_API int CSetCharMapPkgDestroy(Gsv* gsv);

/* ---- Maps ---- */

/* Both names null: *out null and 0. Failure: error CSET_E_MAP_NOT_BUILT, *out null, the failing
 * code. */
ZYN_API int CSetNewCharMap(Gsv* gsv, const char* internal_name, const char* external_name,
                           CSetCharMap** out);
ZYN_API int CSetFreeCharMap(Gsv* gsv, CSetCharMap* map);
ZYN_API int CMapConvertChar(const CSetMap* map, uint32_t code, uint32_t length, uint32_t* out);
ZYN_API int CMapConvertString(CSetMap* map, char* output, const char* input, uint32_t* size,
                              uint8_t* state);
ZYN_API int CMapConvertBuffer(KduCharSet* set, CSetConvRequest* request, CSetConvResult* result);
ZYN_API int CMapReverseConvertSortValue(const CSetMap* map, uint32_t value, uint32_t* out);
/* Converts a request through the set's driver MapString; the driver's status (-2 without one).
 * A driver older than API version 17 gets a NUL-terminated copy when the input is not ended
 * at its length. */
ZYN_API int locMapBuffer(KduCharSet* set, CSetConvRequest* request, CSetConvResult* result);

/* ---- Whole strings (new strings on heap, null: the conversion heap; free with CSetStrFree) ----
 */

ZYN_API char* CSetStrImport(Gsv* gsv, CSetCharMap* map, const char* string);
ZYN_API char* CSetStrImportX(Gsv* gsv, HEAP* heap, intptr_t ignored, CSetCharMap* map,
                             const char* string);
ZYN_API char* CSetStrImportLenX(Gsv* gsv, HEAP* heap, intptr_t ignored, CSetCharMap* map,
                                const char* string, uint32_t length);
ZYN_API char* CSetStrExport(Gsv* gsv, CSetCharMap* map, const char* string);
ZYN_API char* CSetStrExportX(Gsv* gsv, HEAP* heap, intptr_t ignored, CSetCharMap* map,
                             const char* string);
ZYN_API char* CSetStrExportLenX(Gsv* gsv, HEAP* heap, intptr_t ignored, CSetCharMap* map,
                                const char* string, uint32_t length);
ZYN_API char* CSetStrcpy(Gsv* gsv, const char* string);
ZYN_API int CSetStrFree(Gsv* gsv, char* string);

/* ---- Into a caller's buffer ---- */

ZYN_API int CSetStrNImport(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                           int16_t size);
ZYN_API int CSetStrNExport(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                           int16_t size);
ZYN_API int32_t CSetStrNImportHuge(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                                   uint32_t size, uint32_t* needed);
ZYN_API int32_t CSetStrNExportHuge(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                                   uint32_t size, uint32_t* needed);

/* ---- Chunks ---- */

ZYN_API int CSetStrImportChunk(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                               uint32_t length, int32_t* size, void** state);
ZYN_API int CSetStrExportChunk(Gsv* gsv, CSetCharMap* map, char* output, const char* input,
                               uint32_t length, int32_t* size, void** state);
ZYN_API int CSetImportStateFree(CSetCharMap* map, void* state);
ZYN_API int CSetExportStateFree(CSetCharMap* map, void* state);

/* ---- Arrays of strings ---- */

ZYN_API int CSetCharMapArrayX(Gsv* gsv, CSetCharMap* map, int export_flag, char** strings,
                              int16_t count, char*** out, HEAP* heap);
ZYN_API int CSetCharMapArray(Gsv* gsv, CSetCharMap* map, int export_flag, char** strings,
                             int16_t count, char*** out, HEAP** out_heap);

/* ---- Map building and the built-in sets ---- */

ZYN_API int NewLinearArray8Bit(Gsv* gsv, HEAP* heap, const uint8_t* table, CSetLinearArray** out);
ZYN_API int LocDestroyLinearArray(Gsv* gsv, CSetLinearArray* array);
/* Requires: entries in ascending order of source code. No message. */
ZYN_API int CSetNewMap(KduCharSet* set, const CSetLinearArray* array, CSetMap** out);
ZYN_API int CSetDestroyMap(Gsv* gsv, CSetMap* map);
ZYN_API int CSetNewNextCharMap(KduCharSet* set, const uint32_t* codes, uint32_t count,
                               CSetNextCharMap** out);
ZYN_API int CSetDestroyNextCharMap(Gsv* gsv, CSetNextCharMap* map);
/* "850" or "8859"; any other name: -2 and null without a message. */
ZYN_API int CSetMakeBuiltInCharSet(Gsv* gsv, const char* name, KduCharSet** out, const char* home);

ZYN_END_DECLS

#endif
