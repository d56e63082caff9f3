/* Knowledge bases: knowledge-base handles and content, topic expansion and assist objects.
 *
 * A knowledge base (ZynKB, object type 28) is a named store of topics (named query definitions)
 * that a session opens by path. Its content is reached only through a knowledge-base gateway
 * (<zyn/kbgw.h>): a topic-set folder (KGW_STD_GATEWAY), an SKB text file (extension "skb",
 * KGW_SKB_GATEWAY), a thesaurus database ("syd" or "thd", KGW_THES_GATEWAY), or the gateway a
 * ".kgw" style file in the knowledge base's folder names. Opens of one path (compared byte for
 * byte) in any session of a core share one connection: one gateway session and one table "KB".
 * A path that begins with "@", or whose extension is "kbm" in any case, names a map file that
 * opens many knowledge bases at once (configuration text, read as data):
 *   kbases:
 *   {
 *     kb: <name>
 *     {
 *       kb-path: <path, relative to the map file's folder unless absolute>
 *     }
 *   }
 * A topic is referred to by its name, or qualified as "<knowledge base>:<topic>" (the name
 * compared ignoring case; "." the enclosing or default knowledge base). Query parses expand such
 * references against the open knowledge bases (the definition's "EXPANSION" field is parsed in
 * place of the reference); a topic is not expanded inside its own expansion, a chain of distinct
 * topics stops after KB_EXPAND_DEPTH_MAX levels, and a definition of more than KB_DEFINITION_MAX
 * characters is left unexpanded (both with a message).
 *
 * Writes (save, delete, import) go through the gateway, which holds the knowledge base's lock
 * file for the whole read-modify-write and makes the new file current by rename.
 *
 * Records are C structs with natural alignment; each record's size is sizeof. Texts are in the
 * session's character map. The workers (Kb*, lower case zyn*) run without the frame's checks and
 * only under the API semaphore (the qualified-name parser shares a work buffer of the core).
 * Threads: every Zyn* call runs the frame (the API semaphore). */
#ifndef ZYN_KNOWLEDGE_H
#define ZYN_KNOWLEDGE_H

#include <zyn/base.h>
#include <zyn/frame.h>
#include <zyn/pq.h>
#include <zyn/qparse.h>

ZYN_BEGIN_DECLS

#define KB_NAME_PART_MAX 256    /* bytes of a qualified name's part (a longer one is not found) */
#define KB_DEFINITION_MAX 16383 /* characters of a topic definition that is expanded */
#define KB_EXPAND_DEPTH_MAX 64  /* nested topic expansions of one parse */
#define KB_CONN_USES_MAX 65535  /* opens that share one connection */

/* Name values of the open and set-info records besides a text. */
#define ZYN_KB_NAME_INVALID ((const char*)(intptr_t)-1) /* open: the default; set-info: -14 */
#define ZYN_KB_NAME_DEFAULT ((const char*)(intptr_t)-2) /* the connection's default name */

/* ZynKBOpen. */
typedef struct ZynKBOpenArg {
  uint16_t size;
  uint16_t version;
  uintptr_t user_data; /* reported by ZynKBGetInfo */
  const char* path;    /* required; a map file opens each of its entries and gives no handle */
  uint32_t create;     /* ZYN_YES: a knowledge base that does not exist is made */
  const char* name;    /* null, ZYN_KB_NAME_INVALID or ZYN_KB_NAME_DEFAULT: the default name */
} ZynKBOpenArg;

/* ZynKBSetInfo. */
typedef struct ZynKBSetInfoArg {
  uint16_t size;
  uint16_t version;
  uintptr_t user_data; /* 0: unchanged */
  const char* name;    /* null: unchanged; letters, digits, '-' and '_' only */
} ZynKBSetInfoArg;

typedef struct ZynKBInfo ZynKBInfo;
/* Called as callback(argument, block or null, status). */
typedef int (*ZynKBInfoFn)(void* argument, ZynKBInfo* block, int status);

/* ZynKBGetInfo. */
typedef struct ZynKBGetInfoArg {
  uint16_t size;
  uint16_t version;
  ZynKBInfoFn callback; /* optional; required without an out-pointer */
  void* callback_arg;
} ZynKBGetInfoArg;

/* The information block (freed with ZynKBGetInfoFree). */
struct ZynKBInfo {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  ZynKB* kb;
  uintptr_t user_data;
  char* path; /* platform form */
  char* name;
  uint32_t read_only; /* ZYN_YES or ZYN_NO */
};

/* ZynKBSaveQuery: either the query text or the items. */
typedef struct ZynKBSaveQueryArg {
  uint16_t size;
  uint16_t version;
  const char* name;  /* required; plain, or qualified with "." or this knowledge base's name */
  const char* query; /* the query text */
  intptr_t parser;   /* of the query text (0: the session's default) */
  uint16_t item_count;
  const ZynQueryItem* const* items;
  uint16_t kb_count; /* the knowledge bases the items' topics expand from (0: the session's) */
  ZynKB* const* kbs;
  const char* category; /* the topic's group, or null */
} ZynKBSaveQueryArg;

/* ZynKBDelete. */
typedef struct ZynKBDeleteArg {
  uint16_t size;
  uint16_t version;
  const char* name; /* required */
  const char* unused;
} ZynKBDeleteArg;

/* ZynKBImportOtl: the options are handed to the topic-set gateway's import (<zyn/kbgw.h>). */
typedef struct ZynKBImportArg {
  uint16_t size;
  uint16_t version;
  uint32_t rebuild;  /* ZYN_YES: on */
  uint32_t warnings; /* ZYN_NO: the reader's warnings for made references off */
  uint32_t checks;   /* ZYN_NO: precedence checks off */
  const char* path;  /* the outline file; required */
  int32_t stamps;    /* 2: stamps renewed */
} ZynKBImportArg;

/* ZynKBExportOtl. */
typedef struct ZynKBExportArg {
  uint16_t size;
  uint16_t version;
  int32_t mode;      /* 0, 1 or 2 (2: named topics once at the top) */
  const char* path;  /* the outline file; required */
  const char* topic; /* the topic to export, or null for every topic */
} ZynKBExportArg;

ZYN_API int16_t ZynKBOpen(ZynSession* session, ZynKB** out, const ZynKBOpenArg* record);
/* The open knowledge base of path in the session (or the core's first session): *out, or null
 * with 0 when path is no knowledge base; -2 when it is one that is not open. */
ZYN_API int16_t ZynKBFromPath(ZynSession* session, const char* path, ZynKB** out);
ZYN_API int16_t ZynKBClose(ZynKB* kb);
ZYN_API int16_t ZynKBSetInfo(ZynKB* kb, const ZynKBSetInfoArg* record);
ZYN_API int16_t ZynKBGetInfo(ZynKB* kb, const ZynKBGetInfoArg* record, ZynKBInfo** out);
ZYN_API int16_t ZynKBGetInfoFree(ZynKBInfo* block);
ZYN_API int16_t ZynKBSaveQuery(ZynKB* kb, const ZynKBSaveQueryArg* record);
ZYN_API int16_t ZynKBDelete(ZynKB* kb, const ZynKBDeleteArg* record);
ZYN_API int16_t ZynKBImportOtl(ZynKB* kb, const ZynKBImportArg* record);
ZYN_API int16_t ZynKBExportOtl(ZynKB* kb, const ZynKBExportArg* record);

/* ---- Workers (texts in the internal character set; only under the API semaphore) ---- */

typedef struct KbConn KbConn;
typedef struct KbExpNode KbExpNode;

/* The knowledge base (or map file) of the record in the session. 0 with *out (null for a map
 * file); -13, -14, or -2 after the report. */
ZYN_API int KbObjOpen(Gsv* gsv, ZynSession* session, ZynKB** out, const ZynKBOpenArg* record);
ZYN_API int KbObjClose(Gsv* gsv, ZynKB* kb);
ZYN_API int KbObjSetInfo(Gsv* gsv, ZynKB* kb, const ZynKBSetInfoArg* record);
/* A new information block of the knowledge base (texts exported to the session's map). */
ZYN_API int KbObjGetInfo(Gsv* gsv, ZynKB* kb, ZynKBInfo** out);
ZYN_API void KbObjInfoFree(Gsv* gsv, ZynKBInfo* block);
/* ZynKBFromPath's worker. */
ZYN_API int KbObjFind(Gsv* gsv, ZynSession* session, const char* path, ZynKB** out);
/* The connection of path for kb (shared when one is open in the core; a use more than
 * KB_CONN_USES_MAX is refused). 0 or -2. */
ZYN_API int KbConnOpen(Gsv* gsv, ZynSession* session, KbConn** out, ZynKB* kb, const char* path,
                       int create);
ZYN_API int KbConnRelease(Gsv* gsv, KbConn* conn, ZynKB* kb);
/* The gateway of path: *gateway a built-in gateway's name, or null with *style a ".kgw" file of
 * the folder (IO_NAME_SIZE bytes). 0, or -2 (reported unless quiet). */
ZYN_API int KbGatewaySelect(Gsv* gsv, const char* path, const char** gateway, char* style,
                            int create, int quiet);
/* 1 when no gateway recognises path. */
ZYN_API int KbGatewayProbe(Gsv* gsv, const char* path);
/* The core's qualified-name work buffer. */
ZYN_API int KbExpandBufAlloc(Gsv* gsv, ZynCore* core);
ZYN_API void KbExpandBufFree(Gsv* gsv, ZynCore* core);

/* Parses "[kb:]name" over count knowledge bases (searched from the last; handle values -16 to
 * -1 skipped). *kb the named one (null: none named), *name a session-heap copy of the topic
 * part or the plain name, or nothing with *not_found set (a knowledge base that is not in the
 * list, "." without a default, a part over KB_NAME_PART_MAX bytes). A qualified name whose topic
 * part has one character gives nothing and no flag. 0 or -2. */
ZYN_API int KbQualNameParse(Gsv* gsv, int count, ZynKB* const* kbs, const char* text, ZynKB** kb,
                            char** name, int* not_found, ZynKB* default_kb);
/* 1 when the knowledge base holds the topic, 0 when not or on any failure. */
ZYN_API int KbTopicExists(Gsv* gsv, ZynKB* kb, const char* name);
/* One field of one topic into a new session-heap text of at most maximum - 1 bytes (its length
 * in *length). 0 or -2. */
ZYN_API int KbTopicFieldRead(Gsv* gsv, ZynKB* kb, const char* name, const char* field, char** out,
                             uint32_t maximum, uint32_t* length);

/* The expansion node of one parse over count knowledge bases (0: the session's; negative:
 * none). 0, or -2 with *out null. */
ZYN_API int KbExpNodeNew(ZynSession* session, KbExpNode** out, int count, ZynKB* const* kbs,
                         int keep_ids);
ZYN_API void KbExpNodeFree(Gsv* gsv, KbExpNode* node);
ZYN_API ZynKB* KbExpNodeTopKb(KbExpNode* node);
/* The knowledge base that holds the referenced topic, or null; *name (when given) a session-heap
 * copy of the topic's name; *cached (when given) the result of an earlier expansion in this
 * parse, or 0. */
ZYN_API ZynKB* KbTopicResolve(Gsv* gsv, KbExpNode* node, const char* reference, char** name,
                              TopicId* cached);
/* 0 with *definition (the reference pushed on the expansion stack), 1 when the reference is no
 * topic to expand here, -2 on failure. */
ZYN_API int KbExpandText(Gsv* gsv, KbExpNode* node, const char* reference, char** definition);
/* The expansion hook of query parses (its argument the node): 1 with *out, else 0. */
ZYN_API int KbExpandTopicRef(Gsv* gsv, const PqHookCall* call, TopicId* out);
/* Pops the expansion stack and frees the definition; -2 when the stack is empty. */
ZYN_API int KbExpandPop(Gsv* gsv, KbExpNode* node, char* definition);

/* The query text of text with its topic references expanded over the knowledge bases (count 0:
 * the session's), printed back (*out a session-heap text, or null when nothing came of it). 0
 * or -2. */
ZYN_API int KastExpandBuild(Gsv* gsv, ZynSession* session, uint16_t kb_count, ZynKB* const* kbs,
                            const char* text, char** out);

/* The knowledge package's start for a state: the teardown of knowledge bases and the expansion
 * hook of query parses; its stop. */
ZYN_API void KbPkgStart(Gsv* gsv);
ZYN_API void KbPkgStop(Gsv* gsv);

/* The worker of ZynQueryMap (no frame checks): the record's items (texts in the internal
 * character set) mapped into a new result block of the session: kinds 1 and 2 a query text,
 * kind 3 a tree. 0 with *out; -14 for a weight from 101 to 65533; -2 after the report (nothing
 * left). */
ZYN_API int zynQueryMapText(Gsv* gsv, ZynSession* session, const ZynQueryMapArg* record,
                            ZynQueryMapResult** out, ZynQueryCallbacks* callbacks);

ZYN_END_DECLS

#endif
