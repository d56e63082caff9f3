/* Tokens and token streams: the pull pipeline through which every document and every
 * configuration text travels.
 *
 * A token stream (Tstr) hands out typed tokens (ZynToken) one at a time through five operations
 * (init, dest, free, get, service). A stream pulls from its source stream, so stages chain into
 * a pipeline whose last stage the consumer reads with TstrCallGet. This package owns the token
 * record and its types, the stream head with its default operations and calling wrappers, the
 * (stream, key, value) tuples by which a consumer passes settings down a chain at Init, the copy,
 * translate, describe and dump operations on tokens, the push-back queue (Tque) a stream may
 * carry, and the source streams that stand at the head of a pipeline: the array stream, the
 * buffer stream, the file stream (buffers, lines or a file reference) and the character reader.
 *
 * Statuses are signed 16-bit: 0 success, -1 end of stream, -2 failure (reported, or needing no
 * report). Every out-parameter is set on every path.
 *
 * Ownership: every token handed out belongs to the stream that made it until the consumer gives
 * it back with TokenFree; the consumer gives back every token it takes and does not use it
 * afterwards. A stream that hands out its embedded token (TstrUseOneToken) hands out the same
 * record each time, so the consumer is done with one token before it asks for the next.
 *
 * Chains: make each stage with its constructor, link it to its source (TstrLink), initialise the
 * whole chain once per document through TstrCallInit on the last stage (each Init calls its
 * source's Init), read with TstrCallGet until -1 or -2, and destroy the chain once through
 * TstrCallDest on the last stage (each Dest destroys its source after itself).
 *
 * Every allocation of a stream comes from its session's heap. Threads: a chain belongs to one
 * caller at a time; nothing here takes a lock. */
#ifndef ZYN_TSTR_H
#define ZYN_TSTR_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

struct ThreadArg;

/* ---- Token types. ---- */

#define TOKEN_NOP 0x100
#define TOKEN_LINE 0x101
#define TOKEN_BUFFER 0x102
#define TOKEN_TEXTS4 0x127   /* a record of four texts (payload 1 to 4) */
#define TOKEN_FILE_REF 0x128 /* a file reference made by the file stream */
#define TOKEN_NEWDOC 0x129
#define TOKEN_SKIPDOC 0x12b
#define TOKEN_PARA 0x12d
#define TOKEN_SENT 0x12e
#define TOKEN_WORD 0x12f
#define TOKEN_PUNCT 0x130
#define TOKEN_NEWLINE 0x131
#define TOKEN_WHITE 0x132
#define TOKEN_MARKUP 0x135
#define TOKEN_HLHND 0x136
#define TOKEN_HLFNC 0x138
#define TOKEN_HIGHLIGHT 0x139
#define TOKEN_PACKED 0x13a
#define TOKEN_POSITION 0x140 /* obsolete types, still described */
#define TOKEN_FORMAT 0x141
#define TOKEN_STYLE 0x142
#define TOKEN_FIELD 0x154
#define TOKEN_ZONE 0x155
#define TOKEN_ATTR 0x156
#define TOKEN_NOUNPHRASE 0x157
#define TOKEN_WORDINFO 0x158
#define TOKEN_EOF 0xffff

/* Token flags this package reads; the other bits belong to the stages that make tokens. */
#define TOKEN_FLAG_NO_CONVERT 8 /* TokenTranslate and TokenCopyTrans leave the texts alone */
#define TOKEN_FLAG_COPY 32      /* made by TokenCopy or TokenCopyTrans */

/* Token statuses. */
#define TSTR_OK 0
#define TSTR_END (-1)
#define TSTR_FAIL (-2)

/* Codes this package reports (class 2, <zyn/messages.def>): TSTR_E_OPEN with the file name when
 * a file stream's file cannot be opened, no operating-system file can be borrowed, or a file
 * reference's name does not fit a path buffer; TSTR_E_NOMEM when a file stream's read buffer,
 * line buffer or token cannot be allocated. A stream that keeps the default service reports
 * its misuse as MSG_S_FORMAT with the text "Tstr-<name>(Service) - is not defined". */

typedef struct Tstr Tstr;
typedef struct Tque Tque;

/* A token. Arrays of tokens are contiguous arrays of this record (stride sizeof(ZynToken)).
 * Payload by type (words 1 to 4; the low and high halves are the two 16-bit halves of a word):
 *   Line            none; text and length carry the line
 *   Buffer, Packed  1 length in bytes, 2 the bytes (for a Buffer the same as text and length)
 *   Field, Attr     1 field name, 2 numeric value, 3 length of the value text, 4 value text (null
 *                   when the value is numeric)
 *   Zone            1 zone name, 2 low half 0 at the start of the zone and 1 at its end
 *   Word            1 word text (NUL-terminated), 2 and 3 two words of the producing lexer
 *   WordInfo        1 a text, 2 low half ST and high half SF, 3 low half POS
 *   NounPhrase      1 phrase text, 2 low half a number
 *   Highlight       1 text, 2 its length, 3 a number
 *   HlHnd           1 a handle; a non-zero low byte of 2: highlighting is done for now
 *   Position(Obs)   1 row (low half) and column (high half), 2 their steps
 *   Format(Obs)     1 to 3 the layout block of a compound-stream member
 *   TOKEN_TEXTS4    1 to 4 four texts
 *   TOKEN_FILE_REF  1 path of the file, 2 start offset, 3 number of bytes, 4 the value 1 */
typedef struct ZynToken {
  Tstr* owner;     /* the stream that made it, to which TokenFree hands it back; null: nobody */
  uint32_t spare1; /* copied unchanged */
  char* text;      /* null means empty */
  int32_t length;  /* bytes of text, or a count or number for tokens without text */
  uint32_t spare2; /* copied unchanged */
  uint8_t flags;
  uint8_t spare_byte; /* copied unchanged */
  uint16_t type;
  uintptr_t payload1;
  uintptr_t payload2;
  uintptr_t payload3;
  uintptr_t payload4;
} ZynToken;

/* One (stream name, key, value) setting on an init record's tuple list; storage the caller
 * owns. The list is a stack: the newest tuple is at its head. */
typedef struct TstrTuple {
  struct TstrTuple* next;
  const char* stream; /* never null: a null given is stored as "" */
  const char* key;    /* never null */
  uintptr_t value;
} TstrTuple;

#define TSTR_INIT_VERSION 577

/* The init record a consumer passes to Init and each Init passes down the chain. The document
 * pipeline builds it; each field is read by the streams named beside it. Fill size with
 * sizeof(TstrInitArgs) and version with TSTR_INIT_VERSION. */
typedef struct TstrInitArgs {
  uint16_t size;
  uint16_t version;
  uintptr_t purpose;          /* why the document is read: 1 view, 2 query, 3 summarize, 4 free-text
                                 query, 5 query by example, 6 dynamic highlight, else indexing */
  Gsv* session;               /* the session whose locale compares tuple names */
  uint32_t skip_hidden;       /* the compound stream skips its hidden members */
  uint32_t no_convert;        /* the compound stream converts no text */
  uintptr_t lexer_option;     /* handed on to an application lexer; non-zero: the pipeline's first
                                 stage reads a document's "DOC" field in buffers, else in lines */
  void* field_source;         /* the document list: where document fields are read */
  void* document_entry;       /* the document (its entry in that list) */
  const char* style_dir;      /* the collection's style folder, or null */
  const char* filter_text;    /* a text the universal filter takes a copy of, or null */
  char* filter_file;          /* a file name the compound stream hands to a filter */
  uintptr_t lexer_words[5];   /* [2] to [4] are handed on unread to an application lexer */
  TstrTuple* tuples;          /* head of the tuple list */
  uintptr_t pass_through;     /* 1: filters hand their tokens through unchanged */
  uintptr_t pipeline_more[3]; /* unused; cleared */
} TstrInitArgs;

/* Operations of a stream; each receives the stream it was called for. */
typedef int16_t (*TstrInitFn)(Tstr* stream, TstrInitArgs* args);
typedef int16_t (*TstrDestFn)(Tstr* stream);
typedef void (*TstrFreeFn)(Tstr* stream, ZynToken* token);
typedef int16_t (*TstrGetFn)(Tstr* stream, ZynToken** token);
typedef int16_t (*TstrServiceFn)(Tstr* stream);

/* The head of every stream record; a stream type extends it with fields of its own. */
struct Tstr {
  Gsv* session;
  const char* name;      /* the type's name ("Unknown" when none); not copied */
  Tstr* source;          /* the stream this one pulls from, or null */
  TstrInitFn init;       /* once per document before the first get */
  TstrDestFn dest;       /* destroys the stream and then the chain below it */
  TstrFreeFn free;       /* takes back a token this stream made */
  TstrGetFn get;         /* hands out the next token */
  TstrServiceFn service; /* produces more tokens into the queue */
  Tque* queue;           /* or null */
  ZynToken one;          /* the embedded token (TstrUseOneToken) */
  uint8_t one_free;      /* 1 while the embedded token is not handed out */
};

/* ---- Stream head and calls. ---- */

/* Allocates a stream record of size bytes (at least sizeof(Tstr)) on the session heap, zeroed,
 * with a queue when with_queue is set, the default operations and name ("Unknown" for null).
 * 0, or -2 with *stream null and nothing left allocated. A stream type's own dest frees what it
 * added and ends with TstrDefaultDest, which frees the queue and the record. */
ZYN_API int16_t TstrDefaultNew(Gsv* gsv, Tstr** stream, uint8_t with_queue, uint32_t size,
                               const char* name);
/* Sets the stream's source; a null stream is ignored. 0. */
ZYN_API int16_t TstrLink(Tstr* stream, Tstr* source);
ZYN_API int16_t TstrCallInit(Tstr* stream, TstrInitArgs* args);
ZYN_API int16_t TstrCallDest(Tstr* stream);
/* The next token: from the stream's queue when tokens wait there, else from its get. An Eof
 * token is freed and reported as -1 with *token null, so the consumer sees the end one way
 * only. */
ZYN_API int16_t TstrCallGet(Tstr* stream, ZynToken** token);
/* Queues a token so that a later TstrCallGet returns it after the tokens already queued (the
 * owner does not change). -2 (the token stays with the caller) for a null stream or token, a
 * stream without queue, or a full queue. */
ZYN_API int16_t TstrCallPut(Tstr* stream, ZynToken* token);
/* Hands the token back to its owner; a null token or owner is ignored. */
ZYN_API void TokenFree(ZynToken* token);

/* Default operations. The default get answers from the queue, calling the stream's service
 * while the queue is empty; only streams with a queue may keep it. */
ZYN_API int16_t TstrDefaultInit(Tstr* stream, TstrInitArgs* args);
ZYN_API int16_t TstrDefaultDest(Tstr* stream);
ZYN_API void TstrDefaultFree(Tstr* stream, ZynToken* token);
ZYN_API int16_t TstrDefaultGet(Tstr* stream, ZynToken** token);
ZYN_API int16_t TstrDefaultService(Tstr* stream);
/* Clears the embedded token, makes the stream its owner and returns it. */
ZYN_API ZynToken* TstrUseOneToken(Tstr* stream);
/* Flushes the queue of the stream and of every stream down its source chain. 0. */
ZYN_API int16_t TstrFlushChain(Tstr* stream);

/* ---- Tuples. ---- */

/* Clears the storage, fills it and pushes it onto the record's list. 0, or -2 for null args. */
ZYN_API int16_t TstrTupleAdd(TstrInitArgs* args, TstrTuple* tuple, const char* stream,
                             const char* key, uintptr_t value);
/* The newest tuple whose stream name and key equal the arguments, ignoring case under the
 * current locale of the record's session; null when none. */
ZYN_API TstrTuple* TstrTupleFind(TstrInitArgs* args, const char* stream, const char* key);
/* When the tuple is on the list, it and every tuple pushed after it leave the list; otherwise
 * nothing changes. */
ZYN_API void TstrTuplePop(TstrInitArgs* args, TstrTuple* tuple);

/* ---- Copies, translation, description. ---- */

/* A copy that owns its own texts (flag 32 set), on heap (null: the session heap); the caller
 * still owns the source. 0 with *copy the copy, or -2 with *copy the source token. */
ZYN_API int16_t TokenCopy(Gsv* gsv, ZynToken** copy, ZynToken* token, HEAP* heap);
/* TokenCopy, converting the texts through the holder's character map (import or export by the
 * holder's direction). */
ZYN_API int16_t TokenCopyTrans(Gsv* gsv, ZynToken** copy, ZynToken* token, HEAP* heap,
                               struct ThreadArg* holder);
/* A copy whose texts are converted through the holder, or cleaned without one (control bytes
 * other than TAB and LF become blanks, in the source's own text). The copy keeps the source and
 * frees it when it is freed itself: the caller hands the source over and uses the result in its
 * place. 0, or -2 with *out the source token, which is left untouched. */
ZYN_API int16_t TokenTranslate(Gsv* gsv, ZynToken** out, ZynToken* token, HEAP* heap,
                               struct ThreadArg* holder);
/* Writes a one-line summary into summary and, when detail is given and size is above 10, a
 * type-specific detail line into detail; both buffers hold size bytes. Texts are read by their
 * lengths and cut at a character boundary to fit. 0, or -2 for a null token or summary. */
ZYN_API int16_t TokenDescribe(Gsv* gsv, const ZynToken* token, char* summary, char* detail,
                              int16_t size);
/* Reports the token as debug messages (class 7): the summary, and the detail line when asked. */
ZYN_API int16_t TokenDump(Gsv* gsv, const ZynToken* token, int16_t with_detail);

/* ---- Token queues. ----
 *
 * A queue holds pointers to tokens (the tokens stay where their owners put them) in pages of 32
 * cells. It empties when every waiting token has been taken or on a flush; a reader that keeps
 * tokens waiting never exhausts it, because pages already read are reused. At most 32766 pages
 * of waiting tokens, and a page beyond them only for an Eof or SkipDoc token. */

/* 0, or -2 with *queue null. */
ZYN_API int16_t TqueNew(Gsv* gsv, Tque** queue, Tstr* owner);
/* Flushes the queue (tokens freed) and frees it; null is ignored. */
ZYN_API void TqueFree(Tque* queue);
/* Frees every waiting token with TokenFree and empties the queue; null is ignored. */
ZYN_API void TqueFlush(Tque* queue);
/* The number of waiting tokens; *token (when given) the first of them, or null. */
ZYN_API int32_t TquePeek(Tque* queue, ZynToken** token);
/* The next waiting token: 0, or -1 with *token untouched when none waits. */
ZYN_API int16_t TqueGet(Tque* queue, ZynToken** token);
/* Appends the token: 0, or -2 (the token stays with the caller) when it is null, the queue is
 * full or no memory is left. */
ZYN_API int16_t TquePut1(Tque* queue, ZynToken* token);
/* Appends pointers to count elements of array that lie stride bytes apart; stops at the first
 * failure and returns its status, else 0. */
ZYN_API int16_t TquePutMany(Tque* queue, ZynToken* array, int32_t count, int32_t stride);
/* Moves every waiting token of source to the end of target: the number moved, or the failing
 * status (the token that failed and those after it stay in source). */
ZYN_API int32_t TqueMove(Tque* target, Tque* source);

/* ---- Source streams. ---- */

/* Array stream "Array": hands out the tokens of a caller's array (which stay the caller's).
 * Each Init reloads it from the tuples ("Array", "Array") (the array) and ("Array", "Count")
 * (the count, low 16 bits) when both are given. 0 or -2. */
ZYN_API int16_t TstrArrNew(Gsv* gsv, Tstr** stream);
/* Queues count tokens of array, stride bytes apart (0: sizeof(ZynToken)). */
ZYN_API int16_t TstrArrReload(Tstr* stream, ZynToken* array, int16_t count, int16_t stride);

/* Buffer stream flags. */
#define TSTR_BUF_SCRAMBLED 1 /* the text was scrambled with TSTR_BUF_KEY (implies copy) */
#define TSTR_BUF_COPY 2      /* the stream works on its own copy of the text */
#define TSTR_BUF_TAKE 4      /* the stream frees the block (a huge block of the session heap) */
#define TSTR_BUF_KEY 0xA5    /* every byte of a scrambled text is XOR-ed with this key */
#define TSTR_BUF_CHUNK 16384 /* the largest Buffer token of a text with an explicit length */

/* Buffer stream "Buf": hands out the text as Buffer tokens (its embedded token). Length -1
 * measures the text and hands it out whole; any other length hands it out in chunks of up to
 * TSTR_BUF_CHUNK bytes. Without TSTR_BUF_COPY or TSTR_BUF_TAKE the text must outlive the
 * stream. 0, or -2 with *stream null. */
ZYN_API int16_t TstrBufNew(Gsv* gsv, Tstr** stream, char* text, int32_t length, int flags);

/* File stream modes: the low four bits the kind, and the bits the stream adds itself. */
#define TSTR_FILE_BUFFERS 1         /* Buffer tokens of up to 16384 bytes */
#define TSTR_FILE_LINES 2           /* Line tokens without their line ends (LF, CR or CR LF) */
#define TSTR_FILE_REF 3             /* one TOKEN_FILE_REF token naming the file and the range */
#define TSTR_FILE_DELETE 16         /* delete the named file when the stream is destroyed */
#define TSTR_FILE_CLOSE 32          /* close the container handle when the stream is destroyed */
#define TSTR_FILE_BORROW 64         /* give an operating-system file back to the descriptor pool */
#define TSTR_FILE_WHOLE 0xffffffffu /* byte limit: up to the end of the file */
#define TSTR_FILE_MAX_LINE 8190     /* a longer line continues as the next Line token */
#define TSTR_FILE_STDIN 0x2000000u  /* the container handle of standard input */

/* Opens the file (null: standard input, read at its current position) and makes a file stream
 * of the kind over byte_limit bytes from start. A byte limit of 0 opens nothing and ends at
 * once. 0, or -2 when the stream cannot be made, or TSTR_E_OPEN (reported with the name) when
 * the file cannot be opened; *stream is null on failure.
 * Requires: the kind is 1, 2 or 3. */
ZYN_API int16_t TstrFileNew(Gsv* gsv, Tstr** stream, const char* name, int mode, uint32_t start,
                            uint32_t byte_limit);
/* A file stream over a container handle the caller opened (mode 32 hands the closing over); the
 * name, when given, is copied and names the file in references and for deletion. 0, or -2 with
 * *stream null. Requires: the kind is 1, 2 or 3. */
ZYN_API int16_t TstrKctNew(Gsv* gsv, Tstr** stream, uint32_t handle, int mode, uint32_t start,
                           uint32_t byte_limit, const char* name);
/* The offset in the file of the next byte the caller will use, given the bytes of the last
 * token it has not used yet; -1 when the stream is not a file stream. */
ZYN_API int32_t TstrFileTell(Tstr* stream, int32_t unread);

/* The character reader: walks the Line and Buffer tokens of a stream byte by byte. The caller
 * owns the record. */
typedef struct TstrCharReader {
  Tstr** stream;     /* the caller's variable that holds the stream to read */
  ZynToken* pending; /* a token that is neither Line nor Buffer, waiting for the caller */
  ZynToken* current; /* the text token being walked */
  const char* text;
  int32_t position;
  int32_t length;
} TstrCharReader;

#define TSTR_CHAR_TOKEN 256 /* TstrCharGetNext: a token waits in the reader's pending field */

/* Clears the reader and stores the address of the stream variable. */
ZYN_API void TstrCharGetInit(TstrCharReader* reader, Tstr** stream);
/* The next byte (0 to 255; the end of a Line token reads as 10), TSTR_CHAR_TOKEN while a
 * pending token waits (the caller takes it out of reader->pending, frees it and clears the
 * field), or the stream's -1 (end) or -2 (failure). */
ZYN_API int TstrCharGetNext(Gsv* gsv, TstrCharReader* reader);
/* Frees the current and the pending token and clears the reader; null is ignored. */
ZYN_API void TstrCharGetDest(TstrCharReader* reader);

ZYN_END_DECLS

#endif
