/* Character sets and multi-byte string primitives.
 *
 * Every string inside the system is a NUL-terminated byte string in the session's internal
 * character set. This package owns the character-set object (KduCharSet), the registry in which
 * sets are found by name (one per session-global state), the character
 * iterator with which all code steps through text, and the loc* string primitives that take the
 * place of the platform's string functions. A null set means plain single-byte strings: every
 * primitive then behaves like the byte-string function of the same name.
 *
 * A set gets each operation from built-in byte-wise code (single-byte sets), from its
 * next-character map (multi-byte sets), or from a character-set driver bound by name (the slot
 * table below; drivers connect through the driver package).
 *
 * No locks of its own: sets and the registry belong to one session-global state, whose callers
 * are serialised by the API semaphore. */
#ifndef ZYN_CHARSET_H
#define ZYN_CHARSET_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

struct CSetMap;

/* Character classes: the bits of a class table entry (locCtype). */
#define LOC_UPPER 1
#define LOC_LOWER 2
#define LOC_DIGIT 4
#define LOC_WHITE 8
#define LOC_PUNCT 16
#define LOC_LETTER 32

/* Kinds of character set. */
#define CSET_KIND_SINGLEBYTE 2
#define CSET_KIND_MULTIBYTE 3
#define CSET_KIND_DOUBLEBYTE 4

#define CSET_FLAG_TEMPLATE 0x1u /* built-in template (CSetMakeBuiltInCharSet) */
#define CSET_FLAG_DESTROY_PENDING                                \
  0x2u /* destroyed while copies existed; released with the last \
        */

/* Operation slots, in record order. */
enum CSetSlotIndex {
  CSET_SLOT_MappingNew,
  CSET_SLOT_MapExpFactor,
  CSET_SLOT_MapInit,
  CSET_SLOT_MapString,
  CSET_SLOT_MapStringFree,
  CSET_SLOT_MapFree,
  CSET_SLOT_MappingDestroy,
  CSET_SLOT_strlen,
  CSET_SLOT_strcpy,
  CSET_SLOT_strncpy,
  CSET_SLOT_strcat,
  CSET_SLOT_strncat,
  CSET_SLOT_streq,
  CSET_SLOT_strneq,
  CSET_SLOT_strchr,
  CSET_SLOT_strrchr,
  CSET_SLOT_nextchar,
  CSET_SLOT_currchar,
  CSET_SLOT_charlen,
  CSET_SLOT_charncpy,
  CSET_SLOT_charncat,
  CSET_SLOT_charcat,
  CSET_SLOT_autorec,
  CSET_SLOT_COUNT
};

struct KduCharSet;

/* CharSetInit(set, address of the binding's context) and CharSetDestroy(set, context). */
typedef int16_t (*CSetInitFn)(struct KduCharSet* set, uintptr_t* context);
typedef int16_t (*CSetDestroyFn)(struct KduCharSet* set, uintptr_t context);

/* One "driver" line of a description. */
typedef struct CSetDriverBinding {
  struct CSetDriverBinding* next;
  char* specification;
  uint32_t init_flags;
  CSetInitFn init;
  uint32_t destroy_flags;
  CSetDestroyFn destroy;
  const char* name;
  const char* notice;
  int32_t major_version;
  int32_t minor_version;
  void* instance;       /* the driver instance (driver package) */
  uintptr_t context;    /* written by CharSetInit, handed to CharSetDestroy */
  uint32_t api_version; /* the driver's "APIVersion", 16 when it gives none */
} CSetDriverBinding;

/* An operation slot: call flags for MakeCallBackX, the driver's function (null: built-in
 * behaviour) and the binding that supplied it. */
typedef struct CSetOpSlot {
  uint32_t flags;
  void* function;
  CSetDriverBinding* binding;
} CSetOpSlot;

/* Next-character map of a multi-byte set: rows of 256 cells; a cell is 255 (this byte cannot
 * continue the sequence), 0 (a character ends with this byte) or a row number 1..254. Row 0 is
 * indexed by the first byte. */
typedef struct CSetNextCharMap {
  uint8_t* rows;
  uint32_t max_index; /* highest valid cell index */
  HEAP* heap;
} CSetNextCharMap;

typedef struct KduCharSet {
  char* name;
  char* home;
  struct KduCharSet* parent;
  HEAP* heap;
  uint32_t copies;
  Gsv* gsv;
  int32_t major_version;
  int32_t minor_version;
  CSetDriverBinding* bindings;
  int32_t kind;
  uint32_t shifted;
  uint32_t shift_in;
  uint32_t shift_out;
  uint32_t invalid;
  uint32_t char_count;
  uint32_t max_char_len;
  uint32_t flags;
  struct CSetMap* maps;
  CSetNextCharMap* next_map;
  CSetOpSlot ops[CSET_SLOT_COUNT];
} KduCharSet;

/* Iterator mode bits. */
#define CSET_MODE_BYTE 0x01u
#define CSET_MODE_UNIT16 0x02u
#define CSET_MODE_VARIABLE 0x04u
#define CSET_MODE_SHIFT_FORM 0x10u
#define CSET_MODE_TWO_BYTE 0x20u

/* The character iterator; it also serves as a writer (CSetIteratorCharCat). */
typedef struct CSetStringIteratorState {
  char* text;
  uint32_t position; /* byte offset of the next character */
  uint16_t mode;
  uint16_t history; /* byte lengths of the last eight characters, two bits each, newest low */
} CSetStringIteratorState;

/* ---- Iterator and stepping (cs may be null) ---- */

ZYN_API int CSetInitStringIteratorState(Gsv* gsv, KduCharSet* cs, CSetStringIteratorState* it,
                                        const char* text, uint8_t shifted);
/* Length of the character at the position (advancing over it); 0 at the end; -1 an unknown
 * sequence, -2 a sequence cut off by the end (both give the first byte and advance one byte). */
ZYN_API int locNextChar(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);
ZYN_API int locCurrChar(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);
ZYN_API int locPrevChar(CSetStringIteratorState* it, uint32_t* code);
ZYN_API int locBackupChar(CSetStringIteratorState* it, uint32_t* code);
ZYN_API int locCharForward(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);
/* The built-in and the map stepping, for drivers and callers that choose one. */
ZYN_API int CSetNextCharByFunction(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);
ZYN_API int CSetCurrCharByFunction(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);
ZYN_API int CSetNextCharByMap(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);
ZYN_API int CSetCurrCharByMap(KduCharSet* cs, CSetStringIteratorState* it, uint32_t* code);

/* Steps over n characters; cs null means the session's current set. Returns the bytes passed. */
ZYN_API int CSetIteratorCharFwd(Gsv* gsv, KduCharSet* cs, CSetStringIteratorState* it, int n);
ZYN_API int CSetIteratorStrchr(Gsv* gsv, CSetStringIteratorState* it, uint32_t code);
typedef int (*CSetCharTestFn)(Gsv* gsv, uint32_t code, uintptr_t argument);
ZYN_API uint32_t CSetMoveForwardWhile(Gsv* gsv, CSetStringIteratorState* it,
                                      const CSetStringIteratorState* end, CSetCharTestFn test,
                                      uintptr_t argument);
ZYN_API int csetCmpWhite(Gsv* gsv, uint32_t code, uintptr_t argument);
ZYN_API int csetCmpNonWhite(Gsv* gsv, uint32_t code, uintptr_t argument);
/* argument: the set string (const char*). */
ZYN_API int csetCmpInSet(Gsv* gsv, uint32_t code, uintptr_t argument);
ZYN_API int CSetIteratorCharCat(KduCharSet* cs, CSetStringIteratorState* it, uint32_t code);
ZYN_API int CSetHeapCopyIterator(Gsv* gsv, KduCharSet* cs, const CSetStringIteratorState* it,
                                 uint32_t n, char** out);
ZYN_API int CSetIteratorDiffStr(Gsv* gsv, KduCharSet* cs, const CSetStringIteratorState* from,
                                const CSetStringIteratorState* to, char** out);
ZYN_API int CSetIteratorDiffStrBuf(Gsv* gsv, KduCharSet* cs, const CSetStringIteratorState* from,
                                   const CSetStringIteratorState* to, char* buffer, uint32_t size);
ZYN_API int CSetIteratorStrncpy(Gsv* gsv, KduCharSet* cs, CSetStringIteratorState* it,
                                const char* source, uint32_t n);

/* ---- String primitives (cs first; null cs: the platform's byte-string behaviour) ---- */

ZYN_API uint32_t locStrlen(KduCharSet* cs, const char* s);
ZYN_API char* locStrcpy(KduCharSet* cs, char* dst, const char* src);
ZYN_API char* locStrncpy(KduCharSet* cs, char* dst, const char* src, uint32_t n);
ZYN_API char* locStrcat(KduCharSet* cs, char* dst, const char* src);
ZYN_API char* locStrncat(KduCharSet* cs, char* dst, const char* src, uint32_t n);
ZYN_API char* locStrchr(KduCharSet* cs, const char* s, uint32_t code);
ZYN_API char* locStrrchr(KduCharSet* cs, const char* s, uint32_t code);
ZYN_API int locStreq(KduCharSet* cs, const char* a, const char* b);
ZYN_API int locStrneq(KduCharSet* cs, const char* a, const char* b, uint32_t n);
ZYN_API uint32_t locCharlen(KduCharSet* cs, const char* s);
ZYN_API uint32_t locCharSize(KduCharSet* cs, uint32_t code);
ZYN_API uint32_t locCharncpy(KduCharSet* cs, char* dst, const char* src, uint32_t n);
ZYN_API char* locCharncat(KduCharSet* cs, char* dst, const char* src, uint32_t n);
ZYN_API char* locCharcat(KduCharSet* cs, char* dst, uint32_t code);
ZYN_API char* csetCharCat(char* buffer, uint32_t code);
/* locCharcat without the driver: appends at the end, a shift-in code first where needed. */
ZYN_API char* CSetCharCatByTable(KduCharSet* cs, char* dst, uint32_t code);
ZYN_API int locUnpackString(Gsv* gsv, const char* s, uint32_t* codes, int n);
/* Writes from an empty destination. Requires: room for size bytes, one more character with its
 * shift code, and the NUL. */
ZYN_API int locPackString(KduCharSet* cs, const uint32_t* codes, int n, char* dst, int size);

/* ---- Character sets and the registry ---- */

/* A new registered set (null name: "850"); a failure code with *out null. */
ZYN_API int KduCharSetNew(Gsv* gsv, KduCharSet** out, const char* name);
ZYN_API int KduCharSetBind(KduCharSet* set, const char* specification, CSetDriverBinding* binding,
                           void** instance);
ZYN_API int KduCharSetDestroy(Gsv* gsv, KduCharSet* set);
ZYN_API int CSetCharSetInit(KduCharSet* set, CSetDriverBinding* binding);
ZYN_API int CSetCharSetDestroy(KduCharSet* set, CSetDriverBinding* binding);
ZYN_API int CSetRegisterCharSet(Gsv* gsv, KduCharSet* set);
ZYN_API int CSetRegisterFindCharSet(Gsv* gsv, const char* name, KduCharSet** out);
ZYN_API int CSetCopyrightGet(KduCharSet* set, char* buffer, uint32_t size);

ZYN_END_DECLS

#endif
