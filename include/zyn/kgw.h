/* Gateways: the document-source drivers through which the system reads, tests, writes and
 * deletes the documents of a repository and opens them as byte streams.
 *
 * A gateway answers up to 18 numbered operations (KGW_OP_*), exported by a gateway library as
 * "Kgw" followed by the operation's name. A gateway library is a driver of kind "Kgw"
 * (<zyn/drvr.h>) whose information list names the operations; a style file names it by a bare name
 * that is looked up only in the installation's platform folder. Five gateways are registered by
 * name when the gateway package starts: "OstrelStubROKgw" (stands in for a gateway that cannot be
 * connected: every document is empty), three knowledge-base gateways (registered when their
 * packages are built; naming one meanwhile gives the stub) and "OstrelFileSystemGateway" (the
 * default: keys are POSIX paths compared byte for byte, the one table "DOCUMENTS" has the fields
 * "KgwPath", "KgwDate" and "KgwFile"). An application adds gateways of its own entry points with
 * ZynSessionDefineGateway.
 *
 * The dispatch keeps one gateway session (KgwSession) per collection, knowledge base or document
 * stream and one KgwTable per open table, converts keys, names and values between the session's
 * internal character set and the gateway's, maps field names, and calls each operation with the
 * driver data first (the gateway's "AppData", or the session-global state). A gateway operation
 * returns a 16-bit status, negative on failure; an operation the gateway does not answer gives
 * -2 without a message.
 *
 * Every record that crosses to a gateway begins with a 16-bit size and the version 577
 * (KGW_VERSION). Records are C structs with natural alignment: pointers, handles and data words
 * are pointer-wide, so a gateway library must be built for this platform (a 32-bit library
 * cannot be loaded).
 *
 * Threads: session and table operations give the API semaphore up around a collection
 * session's call and keep it otherwise; find and browse keep it; stream operations give it up.
 * A gateway may call ZynKgwDocRead from inside "StreamNew": it takes the semaphore again. */
#ifndef ZYN_KGW_H
#define ZYN_KGW_H

#include <zyn/base.h>
#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/dlst.h>
#include <zyn/drvr.h>
#include <zyn/frame.h>
#include <zyn/kdb.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

#define KGW_VERSION 577

/* ---- Operations: numbers and entry names ("Kgw" + name). ---- */
#define KGW_OP_SESSION_NEW 0
#define KGW_OP_SESSION_FREE 1
#define KGW_OP_TABLE_NEW 2
#define KGW_OP_TABLE_FREE 3
#define KGW_OP_TABLE_GET_INFO 4
#define KGW_OP_TABLE_GET_INFO_FREE 5
#define KGW_OP_TABLE_READ 6
#define KGW_OP_TABLE_READ_FREE 7
#define KGW_OP_TABLE_EXIST 8
#define KGW_OP_TABLE_UPDATE 9
#define KGW_OP_TABLE_DELETE 10
#define KGW_OP_TABLE_FIND 11
#define KGW_OP_TABLE_FIND_FREE 12
#define KGW_OP_TABLE_BROWSE 13
#define KGW_OP_TABLE_BROWSE_FREE 14
#define KGW_OP_STREAM_NEW 15
#define KGW_OP_STREAM_READ 16
#define KGW_OP_STREAM_FREE 17
#define KGW_OPS 18

/* Names of the built-in gateways. */
#define KGW_STUB_GATEWAY "OstrelStubROKgw"
#define KGW_SKB_GATEWAY "OstrelKBSkbGateway"
#define KGW_STD_GATEWAY "OstrelKBStdGateway"
#define KGW_THES_GATEWAY "OstrelKBThesGateway"
#define KGW_FS_GATEWAY "OstrelFileSystemGateway"

/* The key field of every document, and the value of ZynKgwDocRead's field that names it. */
#define KGW_KEY_FIELD "ZynKgwKey"
#define ZYN_KGW_KEY ((const char*)(intptr_t)-1)

/* Field kinds. */
#define KGW_KIND_TEXT 1
#define KGW_KIND_STREAM 2

/* Status of KgwSessionNew when the stub gateway stands in (a success). */
#define KGW_STUB_STANDS_IN 14

/* ---- What the dispatch reads of higher objects (embedded by their owners). ---- */

typedef struct KgwSession KgwSession;
typedef struct KgwTable KgwTable;

/* A collection's gateway binding: the collection package embeds it and hands its address
 * wherever a collection record is asked for. */
typedef struct KgwBinding {
  KgwSession* session; /* opened from the collection's style.kgw */
  KgwTable* table;     /* its table "DOCUMENTS" */
  KdbHandle* fields;   /* the collection's own document-field database, or null */
  uint8_t no_gateway;  /* opened without its gateway: writes through a list are refused */
  const char* path1;   /* the collection's two path strings (path1 is its name in messages) */
  const char* path2;
  ZynSession* session_handle; /* the session that opened it */
  uintptr_t user_data;        /* the application's data for the collection */
} KgwBinding;

/* A partition view: the databases of a partition and its document count (the index embeds it in
 * its partition record; "Generic-KDB" lists embed one over a single table). */
typedef struct KgwPartView {
  KdbHandle* documents; /* the document (field) database */
  KdbHandle* words;     /* the word index, or null */
  KdbHandle* topics[2]; /* the stored-evaluation databases, or null */
  uint16_t count;
} KgwPartView;

/* ---- Records passed to gateways. ---- */

/* "SessionNew" arguments. */
typedef struct KgwSessionArgs {
  uint16_t size;
  uint16_t version;
  void* owner;      /* the API object the session was opened for */
  void* context;    /* the collection's binding or knowledge-base record served, or null */
  void* collection; /* the context again for a collection session, else null */
  const char* repository;
  const char* root; /* collection sessions: its paths joined as "%s/%s"; else null */
  const char* configuration;
  uint16_t config_count;
  char* const* config_names;
  char* const* config_values;
} KgwSessionArgs;

/* "TableNew" arguments. */
#define KGW_TABLE_CREATE 1 /* flags: create the table when it does not exist */
typedef struct KgwTableArgs {
  uint16_t size;
  uint16_t version;
  void* owner;
  void* context;
  void* collection;
  const char* table; /* the style file's "gwtable", else the name asked for */
  const char* key;   /* "gwkey" */
  uint16_t flags;
  uint16_t batch_limit;
} KgwTableArgs;

/* "TableGetInfo": the request and the block (the only item asked for is KGW_INFO_FIELDS). */
#define KGW_INFO_FIELDS 11
typedef struct KgwInfoRequest {
  uint16_t size;
  uint16_t version;
  uint32_t item;
} KgwInfoRequest;

typedef struct KgwFieldDesc {
  const char* name;
  uint16_t size; /* the largest value in bytes */
  uint16_t reserved;
  uint32_t kind; /* KGW_KIND_* */
} KgwFieldDesc;

/* A block of size offsetof(KgwInfoBlock, batch_limit) or less has no batch limit. */
typedef struct KgwInfoBlock {
  uint16_t size;
  uint16_t version;
  uint16_t field_count;
  const KgwFieldDesc* const* fields;
  uint16_t batch_limit;
} KgwInfoBlock;

/* "TableRead": the request and the gateway's record. */
typedef struct KgwReadRequest {
  uint16_t size;
  uint16_t version;
  uint16_t key_count;
  const char* const* keys;
  uint16_t field_count;
  const char* const* fields;
  uintptr_t reserved;
} KgwReadRequest;

typedef struct KgwReadRecord {
  uint16_t size;
  uint16_t version;
  uint16_t record_count;
  uint16_t field_count;
  char** values; /* record after record, field_count values each */
} KgwReadRecord;

/* "TableExist": one flag byte per key, 1 when it exists. */
typedef struct KgwExistRequest {
  uint16_t size;
  uint16_t version;
  uint16_t key_count;
  const char* const* keys;
  uint8_t* flags;
} KgwExistRequest;

/* "TableUpdate". */
typedef struct KgwUpdateRequest {
  uint16_t size;
  uint16_t version;
  uint16_t key_count;
  const char* const* keys;
  uint16_t field_count;
  const char* const* fields;
  const char* const* values; /* record after record */
} KgwUpdateRequest;

/* "TableDelete". */
typedef struct KgwDeleteRequest {
  uint16_t size;
  uint16_t version;
  uint16_t key_count;
  const char* const* keys;
} KgwDeleteRequest;

/* The document a gateway is asked to open, as ZynKgwDocRead accepts it. */
typedef struct KgwDocHandle {
  uint16_t size;
  uint16_t version;
  Gsv* gsv;
  uint16_t read_mode;
  uintptr_t reserved12;
  KgwBinding* collection; /* or null */
  DlstObj* list;
  uint32_t entry;
  uintptr_t reserved28;
  const char* key;
  uintptr_t reserved36[7];
  uintptr_t session_data;    /* the application's data of the opening session */
  uintptr_t collection_data; /* the collection's, 0 for a document source */
  ZynSession* session;       /* the opening session */
  uintptr_t reserved76[2];
} KgwDocHandle;

/* "StreamNew" arguments. */
#define KGW_STREAM_LIST_FLAG 1 /* flags: bit 0 of the document list's flag byte */
typedef struct KgwStreamArgs {
  uint16_t size;
  uint16_t version;
  uintptr_t session_handle; /* the gateway session handle (filled in by the dispatch) */
  ZynSession* session;      /* the opening session */
  uintptr_t reserved12;
  KgwBinding* collection; /* or null */
  const char* field;      /* "DOC" for a document source */
  const char* key;
  KgwDocHandle* document;
  uintptr_t reserved32;
  uint32_t flags;
  uintptr_t argument; /* the caller's stream argument */
} KgwStreamArgs;

/* What "StreamRead" hands out; it stays the gateway's until the next read or free. A version
 * below 512 holds application token records (KgwAppToken) whatever the element size says; a
 * later one holds tokens (ZynToken) of the stated element size (0: sizeof(ZynToken)). */
typedef struct KgwChunk {
  uint16_t size;
  uint16_t version;
  uint16_t element_size;
  uint16_t reserved;
  uint32_t count; /* 0: the end of the document */
  void* elements;
} KgwChunk;

/* An application token record (also what an application lexer reports): the kind and four
 * words whose meaning the kind gives (TokCnv). */
typedef struct KgwAppToken {
  uint32_t kind;
  uintptr_t f0;
  uintptr_t f1;
  uintptr_t f2;
  uintptr_t f3;
} KgwAppToken;

/* ---- The dispatch's records. ---- */

/* A (name, name) pair of the style file. */
typedef struct KgwPair {
  char* first;
  char* second;
} KgwPair;

/* A copy pair, newest first. */
typedef struct KgwCopy {
  struct KgwCopy* next;
  char* first;
  char* second;
} KgwCopy;

typedef struct KgwPkg KgwPkg;

/* A gateway session; "SessionNew" writes the gateway's handle into its first word. */
struct KgwSession {
  uintptr_t handle;
  KgwPkg* package;
  void* owner;
  void* context;
  uint8_t collection;     /* 1 when it serves a collection */
  DrvrInstance* instance; /* of the connected gateway */
  char* gateway;          /* "dda" */
  char* repository;
  char* user;
  char* configuration;
  char* table; /* "gwtable"; "DOCUMENTS" with a "table" block that names none */
  char* key;   /* "gwkey"; "DOC" likewise */
  KgwCopy* copies;
  char* charmap_name;   /* "charmap" */
  CSetCharMap* charmap; /* between the internal set and the gateway's, or null */
  uint16_t file_pointers;
  uint16_t config_count;
  char** config_names;
  char** config_values;
  uint16_t batch_limit;
  uint16_t map_count;
  KgwPair* maps; /* (our name, the gateway's name) */
  uint16_t config_capacity;
  uint16_t map_capacity;
};

/* A field of an open table. */
typedef struct KgwField {
  char* name;
  uint16_t size;
  uint16_t reserved;
  uint32_t kind;
} KgwField;

/* An open table; "TableNew" writes the gateway's handle into its first word. */
struct KgwTable {
  uintptr_t handle;
  KgwSession* session;
  char* name;
  uint16_t field_count;
  KgwField* fields;
  uint16_t batch_size;
};

/* What KgwTableRead hands out. */
typedef struct KgwReadResult {
  uint16_t record_count;
  uint16_t field_count;
  char** values;
  HEAP* heap;            /* the converted values, or null */
  KgwReadRecord* record; /* the gateway's record, or null once released */
} KgwReadResult;

/* An open gateway stream; "StreamNew" writes the gateway's handle into its first word. */
typedef struct KgwStream {
  uintptr_t handle;
  KgwTable* table;
  KgwSession* session;
  DrvrRecord* gateway;
  CSetCharMap* charmap;
} KgwStream;

/* ---- Entry points of a gateway (each called with the driver data first). ---- */
typedef int (*KgwSessionNewFn)(void* data, KgwSession* session, const KgwSessionArgs* args);
typedef int (*KgwSessionFreeFn)(void* data, uintptr_t session);
typedef int (*KgwTableNewFn)(void* data, uintptr_t session, KgwTable* table,
                             const KgwTableArgs* args);
typedef int (*KgwTableFreeFn)(void* data, uintptr_t table);
typedef int (*KgwTableGetInfoFn)(void* data, uintptr_t table, const KgwInfoRequest* request,
                                 KgwInfoBlock** info);
typedef int (*KgwTableGetInfoFreeFn)(void* data, uintptr_t table, KgwInfoBlock* info);
typedef int (*KgwTableReadFn)(void* data, uintptr_t table, const KgwReadRequest* request,
                              KgwReadRecord** record);
typedef int (*KgwTableReadFreeFn)(void* data, uintptr_t table, KgwReadRecord* record);
typedef int (*KgwTableExistFn)(void* data, uintptr_t table, KgwExistRequest* request);
typedef int (*KgwTableUpdateFn)(void* data, uintptr_t table, const KgwUpdateRequest* request);
typedef int (*KgwTableDeleteFn)(void* data, uintptr_t table, const KgwDeleteRequest* request);
typedef int (*KgwTableFindFn)(void* data, uintptr_t table, const void* query, void** result);
typedef int (*KgwTableFindFreeFn)(void* data, uintptr_t table, void* result);
typedef int (*KgwStreamNewFn)(void* data, uintptr_t table, KgwStream* stream, KgwStreamArgs* args);
typedef int (*KgwStreamReadFn)(void* data, uintptr_t stream, KgwChunk** chunk);
typedef int (*KgwStreamFreeFn)(void* data, uintptr_t stream);

/* ---- Dispatch. ---- */

/* Opens a gateway session for owner (the API session, or null) serving context (with collection
 * set: the collection's KgwBinding). The style file, when given and present, configures it and
 * names the gateway; else gateway (null: the default). A gateway that cannot be connected is
 * replaced by the stub (warning KGW_E_CONNECT, status KGW_STUB_STANDS_IN). 0, 14 or the positive
 * status of "SessionNew"; negative with *out null on failure. */
ZYN_API int KgwSessionNew(Gsv* gsv, ZynSession* owner, KgwSession** out, const char* style,
                          const char* gateway, void* context, int collection);
ZYN_API int KgwSessionFree(Gsv* gsv, KgwSession* session);
/* 0, or the positive status of the gateway's "TableNew" (13: the table is read-only). The table
 * is handed out through *out also when asking for its fields fails (the failing status is
 * returned; the caller frees it). */
ZYN_API int KgwTableNew(Gsv* gsv, KgwSession* session, KgwTable** out, const char* name,
                        int create);
ZYN_API int KgwTableFree(Gsv* gsv, KgwTable* table);
ZYN_API int KgwTableGetInfo(Gsv* gsv, KgwTable* table, const KgwInfoRequest* request,
                            KgwInfoBlock** info);
ZYN_API int KgwTableGetInfoFree(Gsv* gsv, KgwTable* table, KgwInfoBlock* info);
ZYN_API int KgwTableRead(Gsv* gsv, KgwTable* table, const KgwReadRequest* request,
                         KgwReadResult** out);
ZYN_API int KgwTableReadFree(Gsv* gsv, KgwTable* table, KgwReadResult* result);
ZYN_API int KgwTableExist(Gsv* gsv, KgwTable* table, KgwExistRequest* request);
ZYN_API int KgwTableUpdate(Gsv* gsv, KgwTable* table, const KgwUpdateRequest* request);
ZYN_API int KgwTableDelete(Gsv* gsv, KgwTable* table, const KgwDeleteRequest* request);
ZYN_API int KgwTableFind(Gsv* gsv, KgwTable* table, const void* query, void** result);
ZYN_API int KgwTableFindFree(Gsv* gsv, KgwTable* table, void* result);
ZYN_API int KgwTableBrowse(Gsv* gsv, KgwTable* table, const void* arguments, void** result);
ZYN_API int KgwTableBrowseFree(Gsv* gsv, KgwTable* table, void* result);
ZYN_API int KgwStreamNew(Gsv* gsv, KgwTable* table, KgwStream** out, KgwStreamArgs* args);
ZYN_API int KgwStreamRead(Gsv* gsv, KgwStream* stream, KgwChunk** chunk);
ZYN_API int KgwStreamFree(Gsv* gsv, KgwStream* stream);
/* The gateway's name of a field: the second name of the first "map" pair whose first name equals
 * it ignoring case, else the name itself. */
ZYN_API const char* KgwFieldMap(Gsv* gsv, KgwTable* table, const char* name);

/* ---- The gateway package, the registry and the style file. ---- */

/* Registers the built-in gateways, connects the default and registers KgwPkgDestroy as a close
 * step of the topic context. 0 (also when the package exists) or -2. */
ZYN_API int KgwPkgInit(Gsv* gsv);
ZYN_API void KgwPkgDestroy(Gsv* gsv);
/* A null name gives the default gateway. 0 or -2 with *out null. */
ZYN_API int KgwConnect(Gsv* gsv, const char* name, DrvrRecord** out, int report);
/* Reads a style file (read as untrusted data) into the session record; -2 on a parse or memory
 * failure. */
ZYN_API int kgwCdbRegistryRead(Gsv* gsv, KgwSession* session, const char* path);
/* The "table" and "stream" blocks of a style file's tree (node: the block's keyword node). */
ZYN_API int kgwCdbTableRead(Gsv* gsv, KgwSession* session, CdbNode* node);
ZYN_API int kgwCdbStreamRead(Gsv* gsv, KgwSession* session, CdbNode* node);

/* The record of ZynSessionDefineGateway. The entry points stand in this order; any may be null. */
#define KGW_DEFINE_DEFAULT 11 /* mode: the new gateway becomes the default */
typedef struct ZynDefineGatewayArg {
  uint16_t size; /* sizeof(ZynDefineGatewayArg) */
  uint16_t version;
  void* data;       /* passed first to every entry; null: the session-global state */
  const char* name; /* required */
  KgwSessionNewFn session_new;
  KgwSessionFreeFn session_free;
  KgwTableNewFn table_new;
  KgwTableFreeFn table_free;
  KgwTableGetInfoFn table_get_info;
  KgwTableGetInfoFreeFn table_get_info_free;
  KgwTableReadFn table_read;
  KgwTableReadFreeFn table_read_free;
  KgwTableExistFn table_exist;
  KgwTableUpdateFn table_update;
  KgwTableDeleteFn table_delete;
  KgwStreamNewFn stream_new;
  KgwStreamFreeFn stream_free;
  KgwStreamReadFn stream_read;
  uint32_t mode;
} ZynDefineGatewayArg;

/* The worker: -13 without a name, -2 when the name is registered already. */
ZYN_API int KgwGatewayDefine(Gsv* gsv, const ZynDefineGatewayArg* record);
/* -11, -30 (session), -10 (record missing, of another size or a later version), -21, -91, -13,
 * -2. */
ZYN_API int16_t ZynSessionDefineGateway(ZynSession* session, const ZynDefineGatewayArg* record);

/* ---- Field access and the "Kgw" stream. ---- */

/* Answers an Access operation for a field of the collection's gateway table: the key is key, or
 * read from the entry's "ZynKgwKey" field when null. -2 without a table, for a field the table
 * lacks and for operations it does not answer. */
ZYN_API int KgwFieldAccess(Gsv* gsv, DlstObj* list, uint32_t entry, KgwBinding* collection,
                           const char* key, const char* field, uint16_t op, DlstAccessDesc* desc);
/* The table's field of that name (ignoring case), or null. */
ZYN_API KgwField* KgwFieldFind(Gsv* gsv, KgwTable* table, const char* name);
/* A token stream "Kgw" over a gateway stream opened on the table. 0, or -2 with *out null. */
ZYN_API int KgwTstrNew(Gsv* gsv, Tstr** out, KgwTable* table, KgwStreamArgs* args);

/* ---- Document lists over gateways. ---- */

/* Builds the session's document-list kernel from the list types of the packages started so far
 * (defaults for the others) and registers the gateway document-source kind. 0 or -2. */
ZYN_API int DlstSrvInit(Gsv* gsv);
/* The partition view that holds an entry and the entry inside it. A flat list refuses
 * DLST_ENTRY_LIST and clears DLST_CHILD. -2 when the list's GetPart fails or names no view. */
ZYN_API int DlstSrvRead(Gsv* gsv, DlstObj* list, uint32_t entry, KgwPartView** part,
                        uint16_t* document);
/* A "Generic-KDB" list over a record-database table (count negative: counted from the first of
 * "DOCFORMAT", "_DOCID", "DOC" the table has); null when it cannot be made. */
ZYN_API DlstObj* KgwXgenOpen(Gsv* gsv, KdbHandle* table, int32_t count, KgwBinding* collection);
ZYN_API void KgwXgenLink(void);
ZYN_API void KgwDsrcLink(void);
/* Reads a field (ZYN_KGW_KEY: the key field) of the document a gateway is asked to open, as
 * text into buffer (size bytes, always terminated). -11, -21, -30, -91 or the read's status. */
ZYN_API int16_t ZynKgwDocRead(KgwDocHandle* document, const char* field, char* buffer,
                              uint32_t size);

/* ---- The application lexer stage and token conversion. ---- */

/* An application lexer (filled by its creation callback). */
typedef struct KgwAppLexer {
  uintptr_t word0;
  uintptr_t word1;
  int (*init)(struct KgwAppLexer* lexer, const uintptr_t* args); /* the 7 + 1 init words */
  void (*release)(struct KgwAppLexer* lexer);
  int (*next)(struct KgwAppLexer* lexer); /* the kind of the next token; -1 at the end */
  /* The current token: the text for text kinds, else the four words F0 to F3. */
  uintptr_t data[4];
} KgwAppLexer;

/* The creation callback of an application lexer: (argument, where to store its lexer record);
 * 0 or a failure. */
typedef int (*KgwAppLexerNewFn)(void* argument, KgwAppLexer** lexer);

/* The session context of the "WrapLex" maker. */
typedef struct KgwWrapLexContext {
  Gsv* gsv;
  KgwAppLexerNewFn create;
  void* argument;
} KgwWrapLexContext;

#define KGW_APP_INIT_WORDS 8 /* words of the application init record */

/* A "WrapLex" stage over the application's lexer. 0, or -2 with *out null. */
ZYN_API int WrapLexNew(KgwWrapLexContext* context, Tstr** out);
/* Converts one application token into token (direction 1, into a system token). With a record
 * the words come from it, else from data (four words, or the text for text kinds). copy 1 makes
 * heap copies of every text and block. 0, -2, or a kind below -1 unchanged. */
ZYN_API int TokCnv(Gsv* gsv, int32_t kind, ZynToken* token, const KgwAppToken* record,
                   const uintptr_t* data, int direction, int copy);
/* The application init record: the init record's session, field_source (the document list) and
 * document_entry, the four words it hands on unread to application lexers (lexer_option,
 * lexer_words[3], lexer_words[4], lexer_words[2], in this order), then 1 when its purpose code
 * (purpose) is 0, else 0. */
ZYN_API void TokCnvInitArgs(const TstrInitArgs* args, uintptr_t out[KGW_APP_INIT_WORDS]);

ZYN_END_DECLS

#endif
