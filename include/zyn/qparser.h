/* Query parsers: the method record through which every query-parser object is driven, the
 * query-parser registry (the file that lists the parsers living in outside dynamic libraries),
 * the driver-backed parsers and the built-in "Prefix" parser, which parses with the explicit
 * query language (<zyn/pq.h>).
 *
 * A query-parser driver is a driver of kind "QParser" (<zyn/drvr.h>) named by the registry's
 * "dda" text: a bare library name looked up only in the installation's linux64 folder. Its
 * entries "QParserNew" and "QParserFree" (optional), "QParserParse" and "QParserParseFree"
 * (required) are called with the argument words below and return a status (0 success) that
 * fits 16 bits. The records a driver is handed are C structs with natural alignment
 * (pointer-wide fields), each beginning with its size (sizeof) and the version 577, so a driver
 * must be built for this platform (a 32-bit driver cannot be loaded). A driver is connected on
 * the first parse and stays connected until its method record is destroyed; a failed connection
 * is not tried again.
 *
 * Threads: a parser object is used by one API call at a time; driver entries are called through
 * the driver layer, which serialises the calls of one instance. */
#ifndef ZYN_QPARSER_H
#define ZYN_QPARSER_H

#include <zyn/base.h>
#include <zyn/drvr.h>
#include <zyn/frame.h>
#include <zyn/pq.h>
#include <zyn/query.h>

ZYN_BEGIN_DECLS

#define QPARSER_VERSION 577
#define QPARSER_KIND "QParser"

/* ---- Method records ---- */

typedef struct QParserMethods QParserMethods;

/* A parse request: the parser object, the hooks and build context of the parse, the text. */
typedef struct QParserParseRequest {
  ZynQParser* parser;
  const QParserHooks* hooks;
  PqBuildCtx* build;
  const char* text;
} QParserParseRequest;

/* A parse result (on the method record's heap): a rewritten text (parsed again with the simple
 * grammar), else the topic; and the kind's own result word. */
typedef struct QParserParseResult {
  char* text;
  TopicId topic;
  uintptr_t private_word;
} QParserParseResult;

/* The record every query-parser object is driven through; a kind's own words follow. */
struct QParserMethods {
  Gsv* gsv;
  /* The method record of a new parser object made from this one, on heap (null: the session
   * heap). */
  int (*new_instance)(QParserMethods* self, QParserMethods** out, HEAP* heap);
  /* Called once the new object is ready: its name, the caller's extra configuration text and
   * the object. */
  int (*configure)(QParserMethods* self, const char* name, const char* extra, ZynQParser* parser);
  int (*parse)(QParserMethods* self, const QParserParseRequest* request, QParserParseResult** out);
  int (*parse_free)(QParserMethods* self, QParserParseResult* result);
  /* Frees the record and what it owns. */
  int (*destroy)(QParserMethods* self);
  HEAP* heap;
};

/* ---- The registry ---- */

/* An entry: the parser's name, its description, driver specification and configuration text
 * (heap copies; the optional ones null when missing). */
typedef struct QParserRegEntry {
  struct QParserRegEntry* next;
  char* name;
  char* description;
  char* driver;
  char* config;
} QParserRegEntry;

/* The registry's entries in file order, and the default free-text entry (or null). */
typedef struct QParserRegList {
  HEAP* heap;
  QParserRegEntry* first;
  QParserRegEntry* freetext;
} QParserRegList;

/* Reads "<directory>/zyn20.qp", or without a directory the installation's "zyn20.qp" found
 * along the data path, into a list on heap (null: the session heap). A missing file gives an
 * empty list. -2 on a parse failure or no memory. */
ZYN_API int QParserRegRead(Gsv* gsv, HEAP* heap, QParserRegList** out, const char* directory);
ZYN_API int QParserRegFree(Gsv* gsv, QParserRegList* list);

/* ---- Driver records ---- */

/* The creation record of "QParserNew": the application's callback argument of the session, the
 * session locale's language and character-set names, the directory recorded in the locale, the
 * configuration pairs (name=value words of the configuration text) and the parser object. */
typedef struct QParserDrvCreate {
  uint16_t size; /* sizeof(QParserDrvCreate) */
  uint16_t version;
  uintptr_t app_argument;
  const char* language;
  const char* charset;
  const char* directory;
  uint16_t pair_count;
  char* const* pair_names;
  char* const* pair_values;
  ZynQParser* parser;
} QParserDrvCreate;

/* The request record of "QParserParse". */
typedef struct QParserDrvRequest {
  uint16_t size; /* sizeof(QParserDrvRequest) */
  uint16_t version;
  ZynQParser* parser;
  const char* text;
  const QParserHooks* hooks;
  PqBuildCtx* build;
} QParserDrvRequest;

/* What "QParserParse" hands back (the driver's own record; these are its first words): the
 * rewritten query text, or when there is none a topic built through the request's build
 * context. */
typedef struct QParserDrvResult {
  uintptr_t driver_word;
  const char* text;
  uintptr_t topic;
} QParserDrvResult;

/* The entries, in the order they are asked for, and the words each is called with. */
#define QPARSER_ENTRY_NEW "QParserNew"
#define QPARSER_ENTRY_FREE "QParserFree"
#define QPARSER_ENTRY_PARSE "QParserParse"
#define QPARSER_ENTRY_PARSE_FREE "QParserParseFree"
typedef int (*QParserNewFn)(Gsv* gsv, uintptr_t* handle, const QParserDrvCreate* create);
typedef int (*QParserFreeFn)(uintptr_t handle, uintptr_t zero);
typedef int (*QParserParseFn)(uintptr_t handle, const QParserDrvRequest* request,
                              QParserDrvResult** result);
typedef int (*QParserParseFreeFn)(uintptr_t handle, QParserDrvResult* result);

/* The method record of a driver parser: the common words, then its own. */
typedef struct QParserDrvMethods {
  QParserMethods common;
  char* name;
  char* reg_config; /* the registry's configuration text */
  char* config;     /* the current one: the registry's, joined with the caller's extra */
  char* driver_spec;
  DrvrRecord* driver; /* the connected driver, or null */
  DrvrInstance* instance;
  uintptr_t handle; /* the driver's parser handle ("QParserNew"), or 0 */
  int32_t state;    /* 0 not connected, 1 connected, -1 the connection failed */
  ZynQParser* parser;
} QParserDrvMethods;

/* The method record of the Prefix parser. */
typedef struct QexpMethods {
  QParserMethods common;
  PqxLexer* lexer; /* made on the first parse */
  ZynQParser* parser;
} QexpMethods;

/* ---- The builders (the public API makes the objects) ---- */

/* A parser object for a registry entry, named name (null: the entry's name), whose parses go
 * to the entry's driver. 0, or a failure with *out null. */
ZYN_API int QParserDrvDescNew(ZynSession* session, ZynQParser** out, const QParserRegEntry* entry,
                              const char* name);
/* The "Prefix" parser: the explicit query language. */
ZYN_API int QexpPrefixDescNew(ZynSession* session, ZynQParser** out);

ZYN_END_DECLS

#endif
