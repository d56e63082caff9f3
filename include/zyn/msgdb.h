/* Provider sets and message lists: texts of (class, code, arguments) from a stack of providers,
 * for code without a session-global state of its own. The providers of a locale read its message
 * database, a record database: this header belongs to the record database's package. */
#ifndef ZYN_MSGDB_H
#define ZYN_MSGDB_H

#include <stdarg.h>
#include <stdint.h>

#include <zyn/base.h>
#include <zyn/msg.h>

ZYN_BEGIN_DECLS

/* ---- Provider sets and message lists. ----
 *
 * A second way to turn (class, code, arguments) into a text, for code without a session-global
 * state of its own: a provider set asks up to 32 text providers, newest first; a set made for a
 * locale reads that locale's message database. The library itself reports through MSG_message.
 * A set and a list have no lock of their own; each locale provider locks its own reads. */

#define MSGDB_PROVIDERS 32
#define MSGLIST_SIZE 32

typedef struct MsgDb MsgDb;
struct KAllocator;
struct KduLocale;

/* A provider's text of (class, code, arguments), a block from the set's allocator, or null. */
typedef char* (*MsgDbTextFn)(MsgDb* set, uintptr_t argument, int cls, int code, va_list args);
typedef void (*MsgDbFreeFn)(MsgDb* set, uintptr_t argument, char* text);
typedef void (*MsgDbDestroyFn)(MsgDb* set, uintptr_t argument);
typedef void (*MsgDbSetDestroyFn)(MsgDb* set);

struct MsgDb {
  int32_t kind; /* 1 a plain set, 2 a set made for a locale (MsgDbLocaleSet) */
  struct KAllocator* allocator;
  MsgDbSetDestroyFn destroy;
  int32_t made_here; /* the set's own record came from the allocator */
  int32_t count;     /* providers, oldest first */
  MsgDbTextFn text[MSGDB_PROVIDERS];
  MsgDbFreeFn free[MSGDB_PROVIDERS];
  MsgDbDestroyFn destroys[MSGDB_PROVIDERS];
  uintptr_t argument[MSGDB_PROVIDERS];
};

/* The record of a set made by MsgDbLocaleNew. */
typedef struct MsgDbLocaleSet {
  MsgDb set;
  MsgDbSetDestroyFn previous;
  struct KduLocale* locale;
} MsgDbLocaleSet;

/* Up to 32 formatted messages and the providers that made their texts. */
typedef struct MsgList {
  MsgDb* set;
  uint16_t count;
  char* texts[MSGLIST_SIZE];
  uint16_t providers[MSGLIST_SIZE];
  uint16_t classes[MSGLIST_SIZE];
  int16_t codes[MSGLIST_SIZE];
} MsgList;

/* A set in the given record, or in one from the allocator (null: kind 1), with the default
 * provider: code -3 formats its first argument with the rest, -4 is its first argument, any other
 * code "MCLASS %ld: %lu" of class and code. Null when no record can be had. */
ZYN_API MsgDb* MsgDbNew(struct KAllocator* allocator, MsgDb* set);
/* Runs the set's destroy operation: every provider's destroy, then a made-here record goes. */
ZYN_API void MsgDbDelete(MsgDb* set);
ZYN_API struct KAllocator* MsgDbVma(MsgDb* set);
/* The first text a provider gives, newest first, into *out: that provider's index, or -2 when none
 * gives one. Return the text with MsgDbTextFree. */
ZYN_API int MsgDbTextV(MsgDb* set, char** out, int cls, int code, va_list args);
ZYN_API int MsgDbText(MsgDb* set, char** out, int cls, int code, ...);
ZYN_API void MsgDbTextFree(MsgDb* set, int provider, char* text);
/* Adds a provider reading the message database "<installation>/common/<locale>/<base>.rsd"
 * (base "zyn20" when null). -2 when it cannot be opened or the set is full. */
ZYN_API int MsgDbSetLocale(Gsv* gsv, MsgDb* set, struct KduLocale* locale, const char* base);
/* A set of kind 2 on an allocator of its own ("MsgDb: <base>") with the locale's provider; its
 * destroy returns everything. Null on failure. */
ZYN_API MsgDb* MsgDbLocaleNew(Gsv* gsv, struct KduLocale* locale, const char* base);
/* Without a set, MSG_messagev. With one: the providers' text, to the session's handler (with the
 * group label of the newest provider's database, or none) when to_handler is non-zero, else
 * printed on output slot 1. 0, or -2 when no provider gives a text. */
ZYN_API int MsgDbMessageV(Gsv* gsv, MsgDb* set, int cls, int code, int to_handler, va_list args);
ZYN_API int MsgDbMessage(Gsv* gsv, MsgDb* set, int cls, int code, int to_handler, ...);

/* A list made from the set's allocator; null when none can be had. */
ZYN_API MsgList* MsgListNew(MsgDb* set);
/* Returns every text through its provider, then the list. */
ZYN_API void MsgListFree(MsgList* list);
/* Adds the set's text of (class, code, arguments); -2 when the list holds 32 messages or no
 * provider gives a text. */
ZYN_API int MsgMessageV(MsgList* list, int cls, int code, va_list args);
ZYN_API int MsgMessage(MsgList* list, int cls, int code, ...);
/* The entries by index: 0 or null for an index at or beyond the count. */
ZYN_API int MsgListCount(const MsgList* list);
ZYN_API const char* MsgListText(const MsgList* list, int index);
ZYN_API int MsgListClass(const MsgList* list, int index);
ZYN_API int MsgListCode(const MsgList* list, int index);

ZYN_END_DECLS

#endif
