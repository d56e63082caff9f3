/* Document streams: one document delivered as a sequence of tokens, shaped by a mode (formatted
 * text, text with highlighted hits, a summary, an XML rendering with the hits' locations, or the
 * raw token flow). The document is a result of a search (by its position in the result list), a
 * document id, or a document handed in through a document source (<zyn/docsource.h>).
 *
 * A stream (object type 27) reads forward only. ZynDocStreamRead pulls the next portion into a
 * result block; reads after the end return a block holding only an end token (type 0xFFFF).
 *
 * Highlighting modes highlight with the search's query (a stream made from a search) or with the
 * stream's own highlighter: a query text or query items parsed when the stream is made (own
 * set to ZYN_YES). When highlighting cannot be prepared the stream falls back to the mode's
 * fallback and reports that mode in its blocks (mode 8 fails instead).
 *
 * The entries of read blocks live on the stream's heap "DRS". A block may be freed before or
 * after its stream: the heap stays until the stream and its last block are gone.
 *
 * Access: a document by id, by result position or named by key or id through a kind-5 source
 * passes the session's security test; a document the session may not see reads as no such
 * document (-25).
 *
 * Statuses: -10 record, -11 handle, -13 a missing search, document argument, query or highlight
 * text, -14 conflicting arguments or a mode out of range, -25 no such document, -29 a collection
 * without a usable gateway, -30 version,
 * -91 semaphore, -2 a failure already reported. */
#ifndef ZYN_DOCSTREAM_H
#define ZYN_DOCSTREAM_H

#include <zyn/base.h>
#include <zyn/docsource.h>
#include <zyn/frame.h>
#include <zyn/qparse.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

#define ZYN_E_NO_GATEWAY (-29) /* the document's collection has no usable gateway */

/* Modes. */
#define ZYN_STREAM_TEXT 0           /* formatted text */
#define ZYN_STREAM_HIGHLIGHT 1      /* formatted text with Highlight tokens at the hits */
#define ZYN_STREAM_AUTO_RAW 2       /* raw tokens of a document of the "auto" format */
#define ZYN_STREAM_TWO_PART 3       /* the plain text, then only the hits */
#define ZYN_STREAM_RAW 4            /* raw tokens */
#define ZYN_STREAM_SUMMARY_TOKENS 5 /* the summarizer's tokens */
#define ZYN_STREAM_SUMMARY 6        /* summary text */
#define ZYN_STREAM_SUMMARY_HL 7     /* summary text with highlight features */
#define ZYN_STREAM_XML 8            /* XML rendering with highlight locations */
#define ZYN_STREAM_TEXT_NOFLAGS 128 /* formatted text, markup kept */
#define ZYN_STREAM_HL_NOFLAGS 129   /* highlighted text, markup kept */
#define ZYN_STREAM_FEATURES 0x100   /* added to a mode: the text is rebuilt from the word index */

#define ZYN_STREAM_OWN 11       /* own highlighter; XML option 1 */
#define ZYN_STREAM_NO_WHOLE 10  /* the own highlighter marks hits without the whole-document pass \
                                 */
#define ZYN_STREAM_OLD_FORM 512 /* records of an earlier version get ZynDocStreamOldEntry entries \
                                 */
#define ZYN_STREAM_AMOUNT 4096  /* the default read amount */
#define ZYN_STREAM_EMPTY (-2)   /* read amount: an empty block at once */
#define ZYN_STREAM_HIT_FIELD \
  "__HLINSTs__" /* the field that carries the hit list to the XML stage */

/* An XML entry: the stage's word, a name and a value string, a flag (11 means yes). */
typedef struct ZynDocStreamXmlEntry {
  uint32_t word;
  const char* name;
  const char* value;
  uint32_t flag;
} ZynDocStreamXmlEntry;

/* ZynDocStreamNew's record: at least ZYN_DOC_STREAM_NEW_MIN bytes. The document argument is
 * read only when the record is longer than its offset, the query text and the item count
 * likewise, the XML entries only when the record reaches into xml_list. */
typedef struct ZynDocStreamNewArg {
  uint16_t size;
  uint16_t version;
  uint32_t mode;             /* ZYN_STREAM_*, optionally | ZYN_STREAM_FEATURES */
  ZynSearch* search;         /* optional */
  const char* highlight;     /* optional; taken from the search when one is given */
  uint32_t position;         /* rank in the search's result list from 0 (when id is 0) */
  uint32_t id;               /* document id */
  ZynDocSource* source;      /* document source */
  const ZynDocArg* argument; /* the document for the source */
  uint32_t own;              /* ZYN_STREAM_OWN: the stream's own highlighter */
  uint32_t whole;            /* ZYN_STREAM_NO_WHOLE: without the whole-document option */
  const char* query;         /* query text of the own highlighter */
  intptr_t parser;           /* handed to ZynQueryParse */
  uint16_t item_count;       /* query items of the own highlighter */
  const ZynQueryItem* const* items;
  uint16_t parse_word;  /* handed to the parser (unused by the built-in ones) */
  uint32_t parse_a;     /* idem */
  uint32_t parse_b;     /* idem */
  Tstr* output;         /* an output stage the pipeline ends in, or null */
  uint32_t sentences;   /* of a summary (0: 3) */
  uintptr_t app_data;   /* "Compound"/"AppData" for the pipeline, and echoed in blocks */
  uint32_t xml_option1; /* ZYN_STREAM_OWN: long names */
  uint32_t xml_option2; /* 2: a new line after every tag */
  const ZynDocStreamXmlEntry* xml_a; /* the link entry */
  const ZynDocStreamXmlEntry* xml_b; /* the title entry */
  uint16_t xml_count;                /* further entries (each with a non-empty name) */
  const ZynDocStreamXmlEntry* const* xml_list;
  uint32_t init_a; /* handed to the pipeline's init record */
  uint32_t init_b;
} ZynDocStreamNewArg;
#define ZYN_DOC_STREAM_NEW_MIN offsetof(ZynDocStreamNewArg, id)

typedef struct ZynDocStreamBlock ZynDocStreamBlock;
/* Receives the callback's argument, the block (null on failure) and the status. */
typedef int (*ZynDocStreamFn)(void* argument, ZynDocStreamBlock* block, int status);

/* ZynDocStreamRead's record (exactly this size). */
typedef struct ZynDocStreamReadArg {
  uint16_t size;
  uint16_t version;
  int32_t amount; /* text bytes to gather (0: as before, initially 4096; -2: empty block) */
  ZynDocStreamFn callback; /* optional */
  void* callback_arg;
} ZynDocStreamReadArg;

/* An entry of the old form (records of a version below 512). */
typedef struct ZynDocStreamOldEntry {
  uint16_t kind; /* TOKEN_BUFFER, TOKEN_HIGHLIGHT or TOKEN_EOF */
  uint32_t length;
  char* text;      /* NUL-terminated copy */
  uintptr_t extra; /* TOKEN_HIGHLIGHT: the document offset */
} ZynDocStreamOldEntry;

struct ZynDocStreamBlock {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  ZynDocStream* stream;
  ZynSearch* search;
  uint32_t mode;       /* as adjusted (a fallback shows here) */
  uint32_t id;         /* the document id, or the source's entry */
  uint16_t entry_size; /* sizeof(ZynToken), or sizeof(ZynDocStreamOldEntry) in the old form */
  uint32_t count;
  void* entries; /* ZynToken records, or ZynDocStreamOldEntry records */
  uintptr_t app_data;
};

ZYN_API int16_t ZynDocStreamNew(ZynSession* session, ZynDocStream** out,
                                const ZynDocStreamNewArg* record);
/* The next portion. out or the record's callback is required (-14); with a callback and no out
 * the block is freed after the callback. */
ZYN_API int16_t ZynDocStreamRead(ZynDocStream* stream, const ZynDocStreamReadArg* record,
                                 ZynDocStreamBlock** out);
ZYN_API int16_t ZynDocStreamReadFree(ZynDocStreamBlock* block);
ZYN_API int16_t ZynDocStreamFree(ZynDocStream* stream);

/* ---- Workers (no frame checks; under the API semaphore). ---- */

/* The stream of the (copied, imported) record. 0 with *out, or a status with nothing left. */
ZYN_API int zynDocStreamNew(Gsv* gsv, ZynSession* session, const ZynDocStreamNewArg* record,
                            ZynDocStream** out);
/* Destroys the stream (its pipelines, its query, its document at the source). */
ZYN_API void zynDocStreamDestroy(Gsv* gsv, ZynDocStream* stream);
/* The stream's main token stream. */
ZYN_API Tstr* zynDocStreamTstrGet(ZynDocStream* stream);
/* The document id, or the entry of the source's list. */
ZYN_API uint32_t zynDocStreamSourceIdGet(ZynDocStream* stream);

ZYN_END_DECLS

#endif
