/* The formatter stream and the stream sinks of the document pipeline.
 *
 * The formatter ("Formatter") is the stage nearest the reader of a document's text: it repacks
 * the text tokens that reach it (buffers, lines, words, white space) into Buffer tokens of at
 * most a maximum length, keeps the document offset of every byte, turns the handles of the
 * highlight stages into Highlight tokens that cut the text at the hit words, and converts the
 * text into the reader's character set on its way out. Every token it hands out is a fresh copy
 * (TokenCopyTrans) on its heap, except a Nop token it passes on.
 *
 * Beside it stand the nil stream (an empty document), the to-file stream (a document drained
 * into a temporary file and handed on as that file's name) and the sinks that drain a stream
 * into a named or a temporary file (TstrIntoKct, <zyn/kdb.h>, drains into a container file).
 * Temporary files are always new files (never an existing name, never through a link) and are
 * deleted again when anything fails.
 *
 * Statuses are those of <zyn/tstr.h>; failures are reported once (out of memory MSG_B_NO_MEMORY,
 * a token that cannot be copied or converted TSTR_E_FMT_COPY, no temporary name TSTR_E_FMT_TEMP,
 * the file layer's own codes for files). Threads: a stream belongs to one caller at a time. */
#ifndef ZYN_TSTRFMT_H
#define ZYN_TSTRFMT_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

struct CSetCharMap;

/* Token flags the formatter reads (the highlight stages set them). */
#define TOKEN_FLAG_HANDLE 0x10    /* a highlight candidate: its handle is wanted */
#define TOKEN_FLAG_HIT 0x40       /* a hit: goes out as a Highlight token of its own */
#define TOKEN_FLAG_UNCOUNTED 0x80 /* the token does not count for positions */

/* Formatter flags. */
#define TSTR_FMT_DROP_MARKUP 1 /* Markup tokens are dropped */
#define TSTR_FMT_COUNT_ONLY 2  /* text is counted, not copied out: only Highlight tokens go out */
#define TSTR_FMT_PASS_FIELDS 4 /* Field tokens are passed on (copied) */
#define TSTR_FMT_PAGE_END 8    /* a closing handle flushes only up to the previous page end */

#define TSTR_FMT_MAX_CHUNK 4095 /* the default maximum length of a Buffer token */

/* The highlight protocol. The highlight stage first sends an HlFnc token: payload1 the function,
 * payload2 its argument. The formatter calls function(argument, handle) for every token with
 * TOKEN_FLAG_HANDLE before it pulls the next token; the handle is TSTR_FMT_HANDLE(document
 * offset, length) with the length cut to 255 (a longer word is marked on its first 255 bytes).
 * The stage later sends HlHnd tokens: payload1 a handle of a hit; a non-zero low byte of payload2
 * closes the page, and the text up to there goes out with its hits. */
typedef int (*TstrHlHandleFn)(uintptr_t argument, uintptr_t handle);
#define TSTR_FMT_HANDLE(offset, length) (((uintptr_t)(offset) << 8) | ((uintptr_t)(length)&0xff))
#define TSTR_FMT_HANDLE_OFFSET(handle) ((uintptr_t)(handle) >> 8)
#define TSTR_FMT_HANDLE_LENGTH(handle) ((uint32_t)((uintptr_t)(handle)&0xff))

/* Tokens the formatter hands out. Buffer: text and length, payload1 the length, payload2 the
 * bytes, payload3 the document offset of the first byte. Highlight: text and length, payload1
 * the text, payload2 the length, payload3 the document offset. Offsets count the bytes of every
 * text token that reached the formatter, before any conversion. */

/* Makes the formatter: tokens on heap (null: the session heap), converted into the character
 * set of binding's external side when binding is given (the binding stays the caller's and must
 * outlive the stream), Buffer tokens of at most max bytes (0: TSTR_FMT_MAX_CHUNK), or of
 * *live_limit - 1 bytes read at every Get when live_limit is given; flags TSTR_FMT_*.
 * Link its source with TstrLink. 0, or -2 with *stream null. */
ZYN_API int16_t TstrFmtNew(Gsv* gsv, Tstr** stream, HEAP* heap, struct CSetCharMap* binding,
                           int32_t max, const int32_t* live_limit, uint16_t flags);

/* The nil stream "Nil": every Get gives status 0 with its embedded token set to Eof, so that
 * TstrCallGet reports the end at once. 0, or -2 with *stream null. */
ZYN_API int16_t TstrNilNew(Gsv* gsv, Tstr** stream);

/* The to-file stream "ToFile": drains source at once into a new temporary file (the source is
 * left to the caller), then hands out one Buffer token whose text is the file's name, and the
 * end after it. Its Init fails (-2): it cannot be started again. Destroying it deletes the file.
 * 0, or -2 with *stream null and no file left behind. */
ZYN_API int16_t TstrToFileNew(Gsv* gsv, Tstr** stream, Tstr* source);

/* Drains source into the file name (created, or emptied when it exists) through TstrIntoKct;
 * *count (when given) the bytes written, also on failure. 0, or -2 (reported) when the file
 * cannot be opened or written or the source fails. */
ZYN_API int TstrIntoFname(Gsv* gsv, const char* name, Tstr* source, int32_t* count);

/* Drains source into a new temporary file. *name null: the name is returned in a new block of
 * the session heap (free it with HEAP_free); otherwise it is written into the buffer *name
 * points to (IO_NAME_SIZE bytes). *count (when given) the bytes written. 0, or -2 after the file
 * was deleted again (and a name block this call made freed, *name null again). */
ZYN_API int TstrIntoTemp(Gsv* gsv, char** name, Tstr* source, int32_t* count);

ZYN_END_DECLS

#endif
