/* Documents by id or by search position: reading one field (ZynDocRead) or a table of fields of
 * many documents (ZynDocReadBatch), deleting documents (ZynDocDelete), mapping an id to its key
 * and back (ZynDocMap), and writing one field value straight into a document's partition
 * (ZynDocWrite).
 *
 * A document id carries its collection's slot: (id >> 24) + 1 is the slot of the open collection
 * it belongs to. A document's key is its field "ZynKgwKey".
 *
 * Access: every call by id applies the session's security test to the document's "_SECURITY"
 * value first; a document the session may not see, and a deleted one, counts as missing
 * (ZYN_E_NO_DOCUMENT; ZynDocDelete skips it without a message).
 *
 * Texts handed to the caller are in the session's character set, cut at a character boundary
 * when a buffer is too small, and always terminated inside the buffer.
 *
 * Threads: every call runs under the API semaphore of its caller (the shells of <zyn/api.h>). */
#ifndef ZYN_DOCREAD_H
#define ZYN_DOCREAD_H

#include <zyn/base.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

/* A document id of no open collection, a document the session may not see, or a deleted one. */
#ifndef ZYN_E_NO_DOCUMENT
#define ZYN_E_NO_DOCUMENT (-25)
#endif

/* Value kinds of reads and writes. */
#define ZYN_DOCVAL_INTEGER 1
#define ZYN_DOCVAL_RAW 2
#define ZYN_DOCVAL_TEXT 3

#define ZYN_DOC_TEXT_MAX 16384     /* the largest text buffer of ZynDocRead */
#define ZYN_DOC_TEXT_DEFAULT 1024  /* the text buffer of ZynDocRead when 0 is given */
#define ZYN_DOC_BATCH_MAX 65536    /* the most values (fields x documents) of one batch */
#define ZYN_DOC_BATCH_OWN_HEAP 100 /* a batch of more values has a heap of its own */
#define ZYN_DOC_BATCH_BUFFER 2048  /* the read buffer of one batch value when 0 is given */
#define ZYN_DOC_DELETE_BATCH 8000  /* keys per delete submission */

/* ---- ZynDocRead. ---- */

typedef struct ZynDocReadInfo ZynDocReadInfo;
/* Receives the callback's argument, the block (null on failure) and the status. The block
 * belongs to the caller only when the call was given an out-pointer. */
typedef int (*ZynDocReadFn)(void* argument, ZynDocReadInfo* block, int status);

typedef struct ZynDocReadArg {
  uint16_t size; /* sizeof(ZynDocReadArg), exactly */
  uint16_t version;
  ZynDocReadFn callback; /* optional */
  void* callback_arg;
  uint32_t id;
  const char* field; /* required */
  uint32_t kind;     /* ZYN_DOCVAL_* */
  /* Text: at most ZYN_DOC_TEXT_MAX, 0 meaning ZYN_DOC_TEXT_DEFAULT; raw bytes: the size of the
   * caller's buffer. */
  uint32_t buffer_size;
  void* buffer; /* the caller's buffer, optional */
} ZynDocReadArg;

struct ZynDocReadInfo {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  uint32_t id;
  char* field;         /* copy of the field name */
  uint32_t kind;       /* ZYN_DOCVAL_* */
  uint32_t value_size; /* the value's size in bytes (text: its length without the terminator) */
  uint32_t data_size;  /* bytes placed in data (text: without the terminator) */
  void* data;          /* the caller's buffer or one owned by the block */
  int32_t value;       /* the value, for ZYN_DOCVAL_INTEGER */
  uint32_t owned;      /* ZYN_YES when data belongs to the block and is freed with it */
};

/* ---- ZynDocReadBatch. ---- */

typedef struct ZynDocReadBatchInfo ZynDocReadBatchInfo;
typedef int (*ZynDocReadBatchFn)(void* argument, ZynDocReadBatchInfo* block, int status);

typedef struct ZynDocReadBatchArg {
  uint16_t size; /* ZYN_DOC_READ_BATCH_MIN to sizeof(ZynDocReadBatchArg) */
  uint16_t version;
  ZynDocReadBatchFn callback; /* optional */
  void* callback_arg;
  ZynSearch* search;    /* optional: read the documents of its result list */
  uint32_t first;       /* with a search: the rank of the first document, counted from 0 */
  uint32_t count;       /* with a search: the number of documents */
  uint32_t id_count;    /* without a search: the number of ids */
  const uint32_t* ids;  /* without a search: the ids */
  uint32_t field_count; /* at least 1 */
  const char* const* fields;
  uint16_t buffer_size; /* the read buffer of one value; 0 means ZYN_DOC_BATCH_BUFFER */
} ZynDocReadBatchArg;
#define ZYN_DOC_READ_BATCH_MIN offsetof(ZynDocReadBatchArg, fields)

struct ZynDocReadBatchInfo {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  uint32_t doc_count;
  uint32_t field_count;
  /* Value strings in the session's character set: field f of the document at position d (the
   * caller's order) is values[d * field_count + f]. */
  char** values;
  HEAP* heap; /* the session heap, or the batch's own heap "ZynDocReadBatch" */
};

/* ---- ZynDocDelete. ---- */

typedef struct ZynDocDeleteArg {
  uint16_t size; /* sizeof(ZynDocDeleteArg), exactly */
  uint16_t version;
  uint32_t count;
  const uint32_t* ids;
} ZynDocDeleteArg;

/* ---- ZynDocMap. ---- */

typedef struct ZynDocMapInfo ZynDocMapInfo;
typedef int (*ZynDocMapFn)(void* argument, ZynDocMapInfo* block, int status);

typedef struct ZynDocMapArg {
  uint16_t size; /* sizeof(ZynDocMapArg), exactly */
  uint16_t version;
  ZynDocMapFn callback; /* optional */
  void* callback_arg;
  ZynCollection* collection; /* optional */
  const char* key;           /* in the session's character set; used when id is 0 */
  uint32_t id;               /* 0: map the key instead */
} ZynDocMapArg;

struct ZynDocMapInfo {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  ZynCollection* collection; /* the document's collection */
  char* key;                 /* in the session's character set */
  uint32_t id;
};

/* ---- ZynDocWrite. ---- */

/* Receives the callback's argument, no block and the status. */
typedef int (*ZynDocWriteFn)(void* argument, void* block, int status);

typedef struct ZynDocWriteArg {
  uint16_t size; /* sizeof(ZynDocWriteArg), exactly */
  uint16_t version;
  ZynDocWriteFn callback; /* optional, called when the write is done */
  void* callback_arg;
  uint32_t id;
  const char* field;   /* required */
  uint32_t kind;       /* ZYN_DOCVAL_* */
  int32_t value;       /* ZYN_DOCVAL_INTEGER */
  uint32_t byte_count; /* ZYN_DOCVAL_RAW */
  const void* data;    /* the bytes, or the text in the session's character set; null: empty */
} ZynDocWriteArg;

/* ---- The calls. Statuses as <zyn/frame.h>, and ZYN_E_NO_DOCUMENT. ---- */

/* One field of one document into a new block. out, when given, is cleared first; without out
 * the record must name a callback (-14). */
ZYN_API int16_t ZynDocRead(ZynSession* session, const ZynDocReadArg* record, ZynDocReadInfo** out);
ZYN_API int16_t ZynDocReadFree(ZynDocReadInfo* block);
/* Several fields of many documents (of a search's result list or the caller's ids) into a
 * table of strings. */
ZYN_API int16_t ZynDocReadBatch(ZynSession* session, const ZynDocReadBatchArg* record,
                                ZynDocReadBatchInfo** out);
ZYN_API int16_t ZynDocReadBatchFree(ZynDocReadBatchInfo* block);
/* Deletes the documents of the ids: delete submissions of their keys, collection by collection,
 * each of at most ZYN_DOC_DELETE_BATCH keys. Ids that resolve to no document are skipped. */
ZYN_API int16_t ZynDocDelete(ZynSession* session, const ZynDocDeleteArg* record);
/* An id to its key, or a key to its id. */
ZYN_API int16_t ZynDocMap(ZynSession* session, const ZynDocMapArg* record, ZynDocMapInfo** out);
ZYN_API int16_t ZynDocMapFree(ZynDocMapInfo* block);
/* One field value of a document, written into its partition and committed. A session with a
 * security number or query may not write "_SECURITY" or "ZynKgwKey" (-14). */
ZYN_API int16_t ZynDocWrite(ZynSession* session, const ZynDocWriteArg* record);

/* ---- Workers (no frame checks; the caller holds the gate). 0, or a negative status. ---- */

ZYN_API int zynDocRead(Gsv* gsv, ZynSession* session, const ZynDocReadArg* record,
                       ZynDocReadInfo** out);
ZYN_API int zynDocReadBatch(Gsv* gsv, ZynSession* session, const ZynDocReadBatchArg* record,
                            ZynDocReadBatchInfo** out);
ZYN_API int zynDocDelete(Gsv* gsv, ZynSession* session, const ZynDocDeleteArg* record);
ZYN_API int zynDocMap(Gsv* gsv, ZynSession* session, const ZynDocMapArg* record,
                      ZynDocMapInfo** out);
ZYN_API int zynDocWrite(Gsv* gsv, ZynSession* session, const ZynDocWriteArg* record);

/* The document of a call: *id when non-zero, else the entry at rank position of the search's
 * result list (its session key becomes *id). *highlight, when null, becomes the search's
 * highlight text; without a search and with text_required, -13. With collection non-null the
 * document's open collection (its partition list reloaded when the id is past its documents;
 * -25 when none). 0, -2, -13, -25. */
ZYN_API int zynDocResolve(Gsv* gsv, uint32_t* id, const char** highlight,
                          ZynCollection** collection, ZynSearch* search, uint32_t position,
                          int text_required);

ZYN_END_DECLS

#endif
