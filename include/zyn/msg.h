/* The message package: every failure, warning, notice and trace line of the system is reported
 * through MSG_message(gsv, class, code, arguments...).
 *
 * The code is turned into a text (built-in texts for codes 1 to 29, else the message database of
 * the current locale), the arguments are formatted into it (<zyn/format.h>), and class,
 * code, group label and text go to the installed handler. The call returns the code, so failing
 * code returns MSG_message's result directly. Errors and warnings that reach the standard handler
 * are kept on a message stack of 17 entries.
 *
 * The stack and the summary are used under the public API's semaphore; the handler is called with
 * no lock of this package held. */
#ifndef ZYN_MSG_H
#define ZYN_MSG_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* Message classes (MCLASS_*) and codes: <zyn/msgcodes.h>, made from the one message table. */

#define MSG_TEXT_SIZE 256 /* a message text, NUL included */
#define MSG_STACK_SIZE 17 /* errors and warnings kept on the stack */
#define MSG_NAME_SIZE 16  /* room for a message name */
#define MSG_BUILTIN_COUNT 29

/* handler(gsv, argument word, class, code, group label, text); its result is ignored. */
typedef void (*MsgHandlerFn)(Gsv* gsv, uintptr_t argument, int cls, int code, const char* group,
                             const char* text);

/* Replacement of a built-in text (codes 1 to 29); a list ends with code 0. */
typedef struct MsgReplacement {
  int code;
  const char* text;
} MsgReplacement;

/* Reports a message and returns code. Code 0, no handler or a class whose bit (class AND 31) is
 * clear in the class mask: nothing happens. The arguments are read as the conversions of the
 * code's text fix them (<zyn/format.h>). Codes -3 and -5 take a const char* format
 * first (at most MSG_TEXT_SIZE - 1 bytes are used) followed by its arguments; -4 takes one
 * const char*, which is the whole text. In every format, positional number 0 ("%$$d", "%$$s")
 * is the operating-system error number saved when the report began (d u x X: the number; s: its
 * text); a format that uses it also becomes the summary. */
ZYN_API int MSG_message(Gsv* gsv, int cls, int code, ...);
ZYN_API int MSG_messagev(Gsv* gsv, int cls, int code, va_list arguments);

ZYN_API int MsgHandlerSet(Gsv* gsv, MsgHandlerFn handler, uintptr_t argument);
/* Sets the class mask (bit 1 forced on: fatal messages are never masked); returns the previous. */
ZYN_API int MsgClassPushMask(Gsv* gsv, int mask);

/* Texts of codes, unformatted. MSG_text uses the package's own buffer (overwritten by the next
 * call); MSG_text_buf writes into buffer (MSG_TEXT_SIZE bytes) and returns it; MSG_strcpy gives a
 * session-heap copy. */
ZYN_API char* MSG_text(Gsv* gsv, int code);
ZYN_API char* MSG_text_buf(Gsv* gsv, int code, char* buffer);
ZYN_API char* MSG_strcpy(Gsv* gsv, int code);
/* Formats the text of code with the arguments into buffer (MSG_TEXT_SIZE bytes) as MSG_message
 * would, without reporting and without touching the summary. Returns the formatter's result
 * (the length, or -2 for an invalid format, which leaves the buffer empty). */
ZYN_API int MSG_sprintf(Gsv* gsv, char* buffer, int code, ...);
ZYN_API int MSG_vsprintf(Gsv* gsv, char* buffer, int code, va_list arguments);
/* Error MSG_E_PERROR with text when error_number is 0, else MSG_E_PERROR_ERRNO with text and the
 * number (class 2); returns the code. */
ZYN_API int MSG_perror(Gsv* gsv, const char* text, int error_number);
/* When the stack holds entries: reports "Error stack display:" and then each text, newest first,
 * at class 4, and empties the stack. */
ZYN_API int MSG_display_stack(Gsv* gsv);
/* Writes the name of code into buffer (at least MSG_NAME_SIZE bytes) and returns it: empty for 0
 * and 1 to 29, built-in texts 1 and 2 for -1 and -2, else E or M, the number, the group and the
 * index (UTL_E_YIELD_STOP is E0-0011). */
ZYN_API char* MsgName(Gsv* gsv, int code, char* buffer);
/* Reads a code's text (and optionally its title, 64 bytes, and group label, 64 bytes): built-in
 * texts for 1 to 29 (and -1, -2), else the message database of the current locale (opened on
 * first use). 0; -2 with the "Message %s Missing" text in text (MSG_TEXT_SIZE bytes) for a code
 * the database has no text for; 2 with an empty text when no message database can be found or
 * read (message 20 or 24). A database older than version 7 warns once (message 21) and is used.
 * While another thread reads, or when called from inside a database read, the text is the
 * missing text at once. A database text that takes other arguments than the message table's
 * text of the code gives way to the table's text.
 * Requires: gsv is a live state for a database read; else the internal error "GSV Instance
 * Mismatch" (built-in texts are also read from a state that start-up is still building). */
ZYN_API int MsgKdbRead(Gsv* gsv, int code, char* title, char* group, char* text);

/* The operating-system error number kept in a slot. MsgErrnoStr gives the C library's
 * description of it (a constant text), or null for a number the platform has no entry for. */
ZYN_API int MsgErrnoSave(Gsv* gsv, int* slot);
ZYN_API int MsgErrnoNum(Gsv* gsv, const int* slot);
ZYN_API const char* MsgErrnoStr(Gsv* gsv, const int* slot);

/* Keeps a session-heap copy of text with class and code: 0, or -2 when the stack already holds
 * MSG_STACK_SIZE entries (the message is dropped) or the copy cannot be made. */
ZYN_API int MsgStackPush(Gsv* gsv, int cls, int code, const char* text);
/* Walks the stack from the newest entry; *cursor 0 starts a walk. 0 per entry, -2 at the end. */
ZYN_API int MsgStackLoop(Gsv* gsv, int* cursor, int* cls, int* code, const char** text);
ZYN_API int MsgStackClear(Gsv* gsv);
/* Replaces the summary by a copy of text; null or empty leaves none. */
ZYN_API int MsgStackSummarySet(Gsv* gsv, const char* text);

/* The standard handler: argument non-zero prints to the output slots and stacks errors and
 * warnings; argument 0 writes to the console. */
ZYN_API void MsgHandlerStdio(Gsv* gsv, uintptr_t argument, int cls, int code, const char* group,
                             const char* text);

/* Start-up: class mask 31, the built-in texts and then the replacements (codes 1 to 29; others
 * are ignored; a null text reads as "???"), and the message mutex when threads are on. Allocates
 * nothing, so it may run before any heap exists.
 * Requires: the replacement texts stay valid while the state lives (they are not copied). */
ZYN_API int MsgPkgInit(Gsv* gsv, const MsgReplacement* replacements);
/* Tear-down: forgets the message database (the container-file layer closes its files), frees
 * the stack and the summary and destroys the mutex. */
ZYN_API int MsgPkgDestroy(Gsv* gsv);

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
