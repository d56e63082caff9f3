/* Collections and their work: the collection directory and handle, policy, revisions, the
 * transaction log and work passes; the lock request, write lock, status, meta and argument files.
 *
 * A collection is a directory tree: "style" (the style databases style.ddd, style.did and
 * style.pdd, the optional policy style.plc and gateway registry style.kgw), "pdd" (descriptor
 * revisions NNNNNNNN.pdd), "parts", "assists" (about records NNNNNNNN.abt), and, once work is
 * enabled, "trans", "work", "temp", "morgue" and "topicidx"; the status file collectn.stp marks
 * it DOWN or REPAIR.
 *
 * Durability: a collection is created all or nothing (its style folder is filled under a
 * temporary name and renamed into place when complete), and every revision (descriptor, about
 * record) and the status file become current only by the rename of a complete, flushed file.
 * Files that come with a collection (policy, about records, status, old-format descriptors) are
 * read as untrusted text, in bounded amounts.
 *
 * Collection paths are canonical and compared byte for byte; mode, field and alias names ignore
 * (ASCII) case; a path too long for its buffer is refused, never cut.
 *
 * Threads: every call runs under the API semaphore of its caller (the shells of <zyn/api.h>). */
#ifndef ZYN_COLLECTION_H
#define ZYN_COLLECTION_H

#include <zyn/base.h>
#include <zyn/frame.h>

ZYN_BEGIN_DECLS

/* ---- Records of the collection family. Pointer-wide fields hold callbacks, their arguments,
 * user data and strings; the _MIN constants are the smallest accepted sizes. ---- */

/* An about field of the caller (strings in the session's character set). */
typedef struct ZynCollAboutField {
  const char* name;
  const char* external; /* display name; empty: keep the existing one */
  const char* value;    /* empty: remove the field */
} ZynCollAboutField;

/* A field description of the caller (one per alias, passed as an array of pointers). */
typedef struct ZynCollAlias {
  uint16_t size; /* sizeof(ZynCollAlias) */
  uint16_t version;
  const char* alias;
  const char* field;
  uint32_t kind; /* ZYN_YES sets the alias's flag */
} ZynCollAlias;

/* An entry of a collection's field schema. */
typedef struct ZynCollField {
  uint32_t reserved;
  const char* name;
  uint32_t type;   /* 1 text, 2 signed, 3 unsigned, 4 date, 5 decimal float, 6 stream text */
  uint32_t origin; /* 1 style database field, 2 gateway field */
  uint32_t width;
  uint32_t flag; /* ZYN_YES or ZYN_NO */
} ZynCollField;

/* The status record a collection's status callback receives. */
typedef struct ZynCollStatusRecord {
  uint16_t size; /* sizeof(ZynCollStatusRecord) */
  uint16_t version;
  ZynSession* session;
  ZynCollection* collection;
  uint16_t zero12;
  uint16_t event; /* 2 status, 1024 progress, 2048 partition list reloaded, ... */
  uint32_t zero16[2];
  uint32_t status; /* event 2: 1 normal, 2 DOWN, 3 REPAIR, 0 other */
  uint32_t activity;
  uint32_t one;
  uint32_t progress;
  uint32_t zero40[2];
  uint16_t message_count;
  const char* const* messages;
} ZynCollStatusRecord;

typedef int (*ZynCollStatusFn)(void* argument, const ZynCollStatusRecord* record);

/* ZynCollectionOpen. */
typedef struct ZynCollectionOpenArg {
  uint16_t size;
  uint16_t version;
  uintptr_t user_data;
  const char* path;  /* required */
  const char* style; /* a style folder or file for a collection being created; optional */
  uint32_t create;   /* ZYN_YES: create the collection when the path holds none */
  uint32_t unused20;
  const char* mode;        /* policy mode; null: "DEFAULT" */
  uint16_t service_level;  /* 0 keep, 1 no index service, other values start it */
  uint32_t status_request; /* 1 clear, 2 DOWN, 3 REPAIR */
  uint32_t add_to_session; /* ZYN_NO: not added to the session's collection array */
  ZynCollStatusFn status_callback;
  void* status_arg;
  uint16_t status_mask; /* 0: 0x0803 */
  ZynLockFn lock_callback;
  void* lock_arg;
  uintptr_t fw_value1;
  uintptr_t fw_value2;
  uint16_t about_count;
  const ZynCollAboutField* about;
  uint16_t alias_count;
  const ZynCollAlias* const* aliases;
  uintptr_t gateway_value1;
  uintptr_t gateway_value2;
} ZynCollectionOpenArg;
#define ZYN_COLLECTION_OPEN_MIN offsetof(ZynCollectionOpenArg, about)

/* ZynCollectionSetInfo (the options both Open and SetInfo apply). */
typedef struct ZynCollectionSetInfoArg {
  uint16_t size;
  uint16_t version;
  uintptr_t user_data; /* non-zero: replaces the user data */
  const char* mode;    /* given: selects the mode */
  uint16_t service_level;
  uint32_t status_request; /* 1 clear, 2 DOWN, 3 REPAIR */
  uint16_t status_mask;    /* non-zero: replaces the mask */
  uint16_t about_count;
  const ZynCollAboutField* about;
  uint16_t alias_count;
  const ZynCollAlias* const* aliases;
} ZynCollectionSetInfoArg;
#define ZYN_COLLECTION_SET_INFO_MIN offsetof(ZynCollectionSetInfoArg, about)

typedef struct ZynCollectionInfo ZynCollectionInfo;
typedef int (*ZynCollInfoFn)(void* argument, ZynCollectionInfo** block);

/* ZynCollectionGetInfo. */
typedef struct ZynCollectionGetInfoArg {
  uint16_t size;
  uint16_t version;
  ZynCollInfoFn callback; /* optional */
  void* callback_arg;
  uint32_t schema;  /* ZYN_YES: the field schema */
  uint32_t about;   /* ZYN_YES: the about fields */
  uint16_t members; /* member listing of a collection map */
  uint32_t aliases; /* ZYN_YES: the aliases */
} ZynCollectionGetInfoArg;
#define ZYN_COLLECTION_GET_INFO_MIN offsetof(ZynCollectionGetInfoArg, members)
#define ZYN_COLLECTION_GET_INFO_ALIASES offsetof(ZynCollectionGetInfoArg, aliases)

/* The information block (the caller frees it with ZynCollectionGetInfoFree). */
struct ZynCollectionInfo {
  uint16_t size;
  uint16_t version;
  ZynSession* session;
  ZynCollection* collection;
  uintptr_t user_data;
  char* path;       /* external form, the caller's character set */
  char* short_name; /* owned by the collection */
  uint32_t open_state;
  const char* mode; /* owned by the collection */
  uint16_t service_level;
  uint32_t status;   /* 1 normal, 2 DOWN, 3 REPAIR, 0 other */
  uint32_t first_id; /* ((slot - 1) << 24) + 1 */
  uint32_t last_id;  /* the next document id minus one */
  uint16_t status_mask;
  uint16_t field_count;
  const ZynCollField* fields; /* owned by the collection */
  uint16_t about_count;
  ZynCollAboutField* about;
  uint16_t member_count;
  void** members;
  uint16_t alias_count;
  ZynCollAlias* aliases;
};
#define ZYN_COLLECTION_INFO_MIN offsetof(ZynCollectionInfo, alias_count)

/* ---- The collection family of the public interface (shells over the workers). ---- */

ZYN_API int16_t ZynCollectionOpen(ZynSession* session, ZynCollection** collection,
                                  const ZynCollectionOpenArg* record);
ZYN_API int16_t ZynCollectionClose(ZynCollection* collection);
ZYN_API int16_t ZynCollectionSetInfo(ZynCollection* collection,
                                     const ZynCollectionSetInfoArg* record);
ZYN_API int16_t ZynCollectionGetInfo(ZynCollection* collection,
                                     const ZynCollectionGetInfoArg* record,
                                     ZynCollectionInfo** block);
ZYN_API int16_t ZynCollectionGetInfoFree(ZynCollectionInfo* block);
ZYN_API int16_t ZynCollectionFromPath(ZynSession* session, const char* path,
                                      ZynCollection** collection);

/* ---- The lock request. ---- */

/* Asks the collection's lock callback (ZynLockDefault when none) for operation on the lock file;
 * with locking disabled by policy or ZynLockNoop: operation ZYN_LOCK_HELD -2, others 0, no disk.
 * An application's callback is called even with locking disabled. 0 or -2. */
ZYN_API int zynLockRequest(ZynCollection* collection, const char* file, uint16_t retries,
                           uint32_t operation);

ZYN_END_DECLS

#endif
