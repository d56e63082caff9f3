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

ZYN_END_DECLS

#endif
