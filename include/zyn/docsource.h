/* Document sources: documents the application hands the engine that are not in a collection
 * (text in memory, a named document such as a file, a ready token array, a document of the
 * gateway registry of a style directory) or a document of an open collection named by key or
 * id. A source (object type 31) lives while references remain: its creator holds one, and each
 * user (a document stream) holds one more. The session's teardown frees the sources it still
 * lists.
 *
 * A document argument (ZynDocArg) names one document for a source: its kind must be the
 * source's, and its fields (a null name drops the entry) go with the document. Texts of the
 * argument and of the style directory are converted from the session's character set.
 *
 * A document of a collection (kind 5) passes the session's security test when it is named by
 * id as well as by key; a document the session may not see reads as no such document (-25).
 *
 * Statuses: -10 record, -11 handle, -13 a missing collection (kind 5) or value, -14 a null
 * out-pointer, a style directory together with a collection, a kind out of range or an argument
 * of another kind, -25 no such document, -30 version, -91 semaphore. */
#ifndef ZYN_DOCSOURCE_H
#define ZYN_DOCSOURCE_H

#include <zyn/base.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

struct HEAP;
struct DlstObj;

/* Source and document-argument kinds. */
#define ZYN_DOC_TEXT 1
#define ZYN_DOC_STRING 2
#define ZYN_DOC_TOKENS 3
#define ZYN_DOC_REGISTRY 4
#define ZYN_DOC_COLLECTION 5

#ifndef ZYN_E_NO_DOCUMENT
#define ZYN_E_NO_DOCUMENT (-25) /* a key or id of no document the session may see */
#endif

/* ZynDocSourceNew's record (exactly this size). */
typedef struct ZynDocSourceNewArg {
  uint16_t size;
  uint16_t version;
  uint32_t kind;             /* ZYN_DOC_* */
  const char* style;         /* a style directory, or null (not together with a collection) */
  ZynCollection* collection; /* required for kind 5 */
} ZynDocSourceNewArg;

/* A field entry of a document argument: the name, the value as text (null: the integer). */
typedef struct ZynDocField {
  const char* name;
  const char* text;
  int32_t value;
} ZynDocField;

/* Document argument kinds. */
#define ZYN_DOC_TEXT 1
#define ZYN_DOC_STRING 2
#define ZYN_DOC_TOKENS 3
#define ZYN_DOC_REGISTRY 4
#define ZYN_DOC_COLLECTION 5

/* A document argument: the document's fields and its text, tokens or name. size and version
 * (577) head it. For kind 3, value is an array of count token pointers. */
typedef struct ZynDocArg {
  uint16_t size;
  uint16_t version;
  uint16_t field_count;
  uint16_t reserved;
  const ZynDocField* fields;
  uint32_t target; /* 0 */
  uint32_t kind;   /* ZYN_DOC_* */
  const void* value;
  uint32_t count; /* text length, token count, or document id */
  uint32_t more;
} ZynDocArg;

ZYN_API int16_t ZynDocSourceNew(ZynSession* session, ZynDocSource** out,
                                const ZynDocSourceNewArg* record);
/* Releases the creator's reference (deferred while a callback of a call runs). */
ZYN_API int16_t ZynDocSourceFree(ZynDocSource* source);

/* ---- Workers (no frame checks; under the API semaphore). ---- */

/* The source for the session (record checked by the caller). 0 with *out, or a status. */
ZYN_API int zynDocSourceNew(Gsv* gsv, ZynSession* session, const ZynDocSourceNewArg* record,
                            ZynDocSource** out);
/* Imports argument into copy on heap (null: the conversion heap): texts converted from the
 * session's character set, tokens copied, field entries without a name dropped. 0, or a status
 * with nothing left allocated. */
ZYN_API int zynDocArgImport(ZynSession* session, struct HEAP* heap, ZynDocArg* copy,
                            const ZynDocArg* argument);
ZYN_API void zynDocArgFree(Gsv* gsv, struct HEAP* heap, ZynDocArg* copy);
/* Presents the (imported) argument's document to the source: the list and the entry that stand
 * for it. 0, or a status. */
ZYN_API int zynDocSourceDocOpen(Gsv* gsv, ZynDocSource* source, const ZynDocArg* argument,
                                struct DlstObj** list, uint32_t* entry);
/* Closes a document zynDocSourceDocOpen presented (nothing for kind 5). */
ZYN_API int zynDocSourceDocClose(Gsv* gsv, ZynDocSource* source, uint32_t entry);
ZYN_API void zynDocSourceRef(ZynDocSource* source);
/* One reference less; the last frees the source. */
ZYN_API void zynDocSourceUnref(Gsv* gsv, ZynDocSource* source);
/* The source's style directory. 0 with *dir, or -2. */
ZYN_API int zynDocSourceStyleDir(Gsv* gsv, ZynDocSource* source, const char** dir);

ZYN_END_DECLS

#endif
