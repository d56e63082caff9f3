/* The records of the knowledge-base gateways: what a knowledge base hands a gateway session to
 * say where its content lies, and the find and browse records of the table "KB" (the gateway's
 * own records of the operations "TableFind" and "TableBrowse", <zyn/kgw.h>).
 *
 * Records are C structs with natural alignment, each beginning with its size (sizeof) and the
 * version 577 (KGW_VERSION). Results are the gateway's; they are released through the
 * operation's Free. */
#ifndef ZYN_KBGWREC_H
#define ZYN_KBGWREC_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* The knowledge base's location record, the context of its gateway session: its second word is
 * the path of the knowledge base (a thesaurus database, an SKB file, a topic directory). */
typedef struct KbgwLocation {
  uint16_t uses;
  const char* path;
} KbgwLocation;

/* "TableFind": mode 1 names whose content holds the text, mode 2 the group of a name. */
#define KBGW_FIND_SUBSTRING 1
#define KBGW_FIND_GROUP 2
typedef struct KbgwFindRequest {
  uint16_t size;
  uint16_t version;
  uint32_t mode;
  const char* text;
  uint32_t maximum; /* names returned at most */
} KbgwFindRequest;

typedef struct KbgwFindResult {
  uint16_t size; /* sizeof(KbgwFindResult) */
  uint16_t version;
  uint32_t matches; /* every match counted */
  uint32_t count;   /* names returned */
  char** names;
} KbgwFindResult;

/* "TableBrowse": a window of names around an anchor (the start name, else the position in
 * thousandths of the list). */
#define KBGW_BROWSE_ANY 0       /* kind: positional, or a wildcard window for a pattern */
#define KBGW_BROWSE_POSITION 10 /* kind word of a positional window */
#define KBGW_BROWSE_WILDCARD 11 /* kind: the names that match the start text as a pattern */
#define KBGW_BROWSE_DEFAULT_WINDOW 128
typedef struct KbgwBrowseRequest {
  uint16_t size;
  uint16_t version;
  uint32_t groups_only; /* only group names (when the knowledge base has groups) */
  uint32_t kind;        /* KBGW_BROWSE_ANY or KBGW_BROWSE_WILDCARD */
  const char* start;    /* null: anchor at position */
  uint16_t position;    /* thousandths of the list */
  uint32_t before;      /* names wanted before the anchor */
  uint16_t window;      /* names wanted; 0: KBGW_BROWSE_DEFAULT_WINDOW */
} KbgwBrowseRequest;

typedef struct KbgwBrowseResult {
  uint16_t size; /* sizeof(KbgwBrowseResult) */
  uint16_t version;
  uint32_t reserved[2];
  uint32_t total;        /* names of the list */
  char* start;           /* a copy of the start name, or null */
  uint32_t kind;         /* KBGW_BROWSE_POSITION or KBGW_BROWSE_WILDCARD */
  uint16_t window_start; /* thousandths */
  uint16_t window_size;  /* thousandths */
  int32_t anchor;        /* the start name's offset in the window, or -1 */
  uint32_t count;        /* names returned */
  char** names;
} KbgwBrowseResult;

ZYN_END_DECLS

#endif
