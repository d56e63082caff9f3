/* Knowledge-base gateways: the gateways (<zyn/kgw.h>) through which a knowledge base reaches its
 * topics, each serving one table "KB" whose keys are topic names and whose one field
 * "EXPANSION" holds a topic's definition as query text, or the byte 3, "0x" and a topic id in
 * hexadecimal for a topic of the session's own topic sets.
 *
 * This header holds what the knowledge-base gateways share: the record of the knowledge base a
 * gateway session serves, and the requests and results of the find and browse operations, which
 * cross the dispatch unconverted.
 *
 * The topic-set gateway KGW_STD_GATEWAY presents a topic directory (numbered topic-set files
 * "????????.std" and the subdirectory "sysind") as a knowledge base. Its update operation is a
 * command channel: one record whose key is "I" imports the outline (or topic-set file) named by
 * its first value into the directory, and "E" exports topics to the outline named by its first
 * value; the values travel in the place of the field names (the style file must not map them). A
 * value counts as set when it is given, not empty and not "0".
 *   "I": source; rebuild (also when the directory has no topic set yet); the reader's warnings
 *        for made references off; stamps renewed; precedence checks off.
 *   "E": outline; the topic to export (none: every topic); named topics once at the top.
 * Each command compiles a new revision under the directory's lock file (other processes wait),
 * renames it into place, reloads the directory and keeps the newest 25 revisions. */
#ifndef ZYN_KBGW_H
#define ZYN_KBGW_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* The knowledge base a gateway session serves (the context of its "SessionNew"): the knowledge
 * package's connection record begins with these two words. */
typedef struct KbgwLocation {
  uintptr_t reserved;
  const char* path; /* the knowledge base's directory or file */
} KbgwLocation;

/* "TableFind". */
#define KBGW_FIND_TEXT 1  /* names whose entries hold the text */
#define KBGW_FIND_GROUP 2 /* the named topics above the named topic */
typedef struct KbgwFindRequest {
  uint16_t size; /* sizeof(KbgwFindRequest) */
  uint16_t version;
  uint32_t mode;
  const char* text;
  uint32_t max; /* names returned at most */
} KbgwFindRequest;

typedef struct KbgwFindResult {
  uint16_t size; /* sizeof(KbgwFindResult) */
  uint16_t version;
  uint32_t matches; /* every match, counted */
  uint32_t count;   /* names returned */
  char** names;
} KbgwFindResult;

/* "TableBrowse": a window of names placed around an anchor, the start name's place or a position
 * in thousandths of the list. */
#define KBGW_BROWSE_KIND 10
typedef struct KbgwBrowseRequest {
  uint16_t size; /* sizeof(KbgwBrowseRequest) */
  uint16_t version;
  uint32_t groups;   /* non-zero: the groups only (topics without parents) */
  const char* field; /* not read */
  const char* start; /* the anchor's name, or null */
  uint16_t position; /* without a start name: the anchor in thousandths of the list */
  uint32_t before;   /* names wanted before the anchor */
  uint16_t window;   /* names wanted (0 or above the list's length: all; at most 256) */
} KbgwBrowseRequest;

typedef struct KbgwBrowseResult {
  uint16_t size; /* sizeof(KbgwBrowseResult) */
  uint16_t version;
  uintptr_t reserved;
  uint32_t total;        /* names in the list */
  char* start;           /* copy of the start name, or null */
  uint32_t kind;         /* KBGW_BROWSE_KIND */
  uint16_t window_start; /* in thousandths of the list */
  uint16_t window_size;  /* in thousandths of the list */
  int32_t anchor;        /* the start name's offset in the window, or -1 */
  uint32_t count;        /* names returned */
  char** names;          /* pointers into one buffer */
} KbgwBrowseResult;

ZYN_END_DECLS

#endif
