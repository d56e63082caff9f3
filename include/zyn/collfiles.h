/* A collection's own text files: its log (sysinfo.log), collection maps (files that group
 * collections under one name, so that one handle searches them all) and the style files
 * generated from a schema description.
 *
 * The log: every error and warning reported while a collection is the core's current one is
 * appended to that collection's sysinfo.log under the lock file sysinfo.lck (through the
 * collection's lock callback). A failure to append turns logging off for the handle; the
 * message being logged is not retried. Trimming keeps the newest min_log_size kilobytes once
 * the log reaches max_log_size kilobytes; the new log replaces the old one by a rename (never a
 * delete first), and when trimming fails after the old log was set aside its entries are put
 * back, so no entry is ever lost by a trim.
 *
 * Maps: a name that begins with "@" or whose extension is "clm" (any case) names a map file.
 * Map files and schema descriptions come with data: they are read in the configuration
 * reader's data mode (no commands, no includes outside their folder). A map that names itself
 * or a map it lies inside is refused; so is a tree of more than 65535 collections.
 *
 * Style generation writes names, aliases and separators into configuration text unquoted, so
 * a name that would not read back as one word (empty, a blank, a quote, a brace, a line end, a
 * leading "$") is refused; a line longer than 255 bytes is refused, never cut.
 *
 * Threads: every call runs under the API semaphore of its caller. */
#ifndef ZYN_COLLFILES_H
#define ZYN_COLLFILES_H

#include <zyn/base.h>
#include <zyn/cdb.h>
#include <zyn/collection.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

/* ---- The collection log (collection/log.cc). ---- */

/* Appends "date\nsource(number): text\n" to the log of the core's current collection when there
 * is one and its logging is on. */
ZYN_API void zynLogLine(Gsv* gsv, int number, const char* source, const char* text);
/* Trims the handle's log (see above). 0 (also without a log file) or -2. */
ZYN_API int zynLogTrim(ZynCore* core, ZynCollection* handle);

/* ---- Collection maps (collection/collmap.cc). ---- */

/* One entry of a map's member listing (ZynCollectionInfo.members points at such entries). */
typedef struct ZynCollMapEntry {
  const char* name;                /* the member's short name (owned by the member) */
  ZynCollection* collection;       /* the member's handle */
  uint32_t count;                  /* a map's listed members, 0 otherwise */
  struct ZynCollMapEntry* members; /* the first of them, in the same block, or null */
} ZynCollMapEntry;

/* 1 when name denotes a map ("@..." or the extension "clm", any case), else 0. */
ZYN_API int zynCollMapIs(Gsv* gsv, const char* name);
/* name without a leading "@" into buffer (IO_NAME_SIZE bytes); buffer, or null (buffer empty)
 * when it does not fit. */
ZYN_API char* zynCollMapPath(Gsv* gsv, const char* name, char* buffer);
/* Reads the map file path into handle (a map handle in open state 3) and opens its members.
 * 0 or -2. */
ZYN_API int zynCollMapOpen(Gsv* gsv, const char* path, ZynCollection* handle);
/* Opens the members named by the "node" children of node into handle; path is the map file (its
 * folder resolves relative member paths). 0 or -2. */
ZYN_API int zynCollMapNodesOpen(Gsv* gsv, ZynCollection* handle, CdbNode* node, const char* path);
/* Fills block's member listing down to depth levels (0, or a handle without members: none).
 * 0 or -2. */
ZYN_API int zynCollMapMembers(ZynCore* core, ZynCollection* handle, int depth,
                              ZynCollectionInfo* block);
ZYN_API void zynCollMapMembersFree(ZynCore* core, ZynCollectionInfo* block);
/* The collections a search over handle visits, in order, into out (null: only counted; else
 * room for the handle's tree count, at least one slot); members that are DOWN or REPAIR are
 * left out. 0 with *count, or -2. */
ZYN_API int zynCollMapFlatten(Gsv* gsv, ZynCollection* handle, ZynCollection** out, int* count);
/* The collections in handle's tree below it (a plain collection: 0). */
ZYN_API int zynCollMapTreeCount(ZynCollection* handle);
/* A closing collection leaves every map of its core that lists it. */
ZYN_API void zynCollMapForget(ZynCollection* handle);

/* ---- Style file generation (collection/ccf.cc). ---- */

/* Writes style.ufl, style.prm, style.zon, style.dft and style.tde (as the description asks)
 * into directory from the schema description at path; the first failure stops it (files
 * already written stay). 0 or -2. */
ZYN_API int zynCcfGenerate(Gsv* gsv, const char* path, const char* directory);

ZYN_END_DECLS

#endif
