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
#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/frame.h>
#include <zyn/io.h>
#include <zyn/kdb.h>
#include <zyn/service.h> /* meta files, submission and the index service, declared there */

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

/* ---- The workers of the collection package (the handle is opaque: the package's own). ---- */

/* A mode block: the settings of one policy mode (the name, and the values of the built-in modes */
/* and of the policy file). */
typedef struct ZynMode {
  struct ZynMode* next;
  char* name;
  uint32_t housekeeping_age;
  uint16_t goal_docs;
  uint16_t max_docs;
  uint16_t merge_min_docs;
  uint16_t goal_parts;
  uint16_t max_parts;
  uint16_t min_parts;
  uint32_t work_interval;
  uint32_t est_work_length;
  uint16_t max_new_docs;
  uint16_t lock_retry_count;
  uint16_t general_retry_count;
  uint16_t disable_locking;
  uint32_t min_disk_free;
  uint32_t disk_free_interval;
  uint32_t min_log_size;
  uint32_t max_log_size;
  uint32_t max_new_work;
  uint32_t maintenance_interval;
  uint32_t permissions;
  uint8_t verify_on_submit;
  uint32_t housekeeping_interval;
  uint8_t error_on_bad_update;
  uint8_t read_only;
  uint16_t keep_revisions;
  uint8_t defragment_parts;
  uint8_t compress_deleted;
  uint8_t spanning_words;
  uint8_t merge_parts;
  uint8_t merge_fully;
  uint8_t predefined;
  uint32_t typical_doc_size;
  uint32_t doc_throughput;
  uint32_t doc_latency;
  uint32_t memory_budget;
  uint16_t file_handles;
  uint16_t processors;
  uint32_t autostop_bytes;
  uint32_t zone_autostop_bytes;
  uint32_t max_terms_expansion;
  uint8_t ngram_index;
  uint32_t incremental_squeeze;
} ZynMode;

/* A part entry of the handle's part list (descriptor order). */
typedef struct ZynPddPart {
  struct ZynPddPart* next;
  uint32_t number;
  uint32_t first_key;
  struct PartDbs* part; /* the open partition, or null */
  uint32_t db_date;
  uint16_t docs;
  uint8_t being_merged;
  uint16_t live;
  uint8_t flags; /* kPartLiveKnown, kPartLiveChanged */
  void* deleted;
} ZynPddPart;

#define ZYN_PART_LIVE_KNOWN 1   /* the live count is known */
#define ZYN_PART_LIVE_CHANGED 2 /* the live count changed and is not yet written */

/* One about field (internal character set, heap copies). */
typedef struct ZynAboutField {
  char* name;
  char* external; /* or null */
  char* value;    /* or null */
} ZynAboutField;

/* The open record as the workers read it (the copy of the caller's, strings imported). */
typedef ZynCollectionOpenArg ZynIdxOpenArg;

/* ---- The handle and directory (idx.cc). ---- */

/* A new handle linked at the head of the core's and the session's lists, "DEFAULT" its */
/* policy. 0 or -2 (*out null). */
ZYN_API int zynIdxNew(ZynSession* session, ZynCollection** out);
/* Opens (with create: creates and opens) the collection of the record's path. 1 already open */
/* (that handle), 0, 10 no descriptor loaded, 14 stub gateway, 17 read-only without a gateway */
/* registry; negative: failed, *out null. */
ZYN_API int zynIdxOpen(ZynSession* session, ZynCollection** out, const ZynIdxOpenArg* record,
                       int create);
ZYN_API int zynIdxLayout(ZynCollection* handle, const char* name);
/* "<name>/style/style.<extension>" into buffer (IO_NAME_SIZE bytes; empty when too long). */
ZYN_API char* zynIdxStylePath(ZynCollection* handle, const char* extension, char* buffer);
ZYN_API int zynIdxStyleCreate(ZynCollection* handle, const char* source);
ZYN_API int zynIdxStyleCopy(Gsv* gsv, const char* source, const char* target_base);
ZYN_API int zynIdxDirsCheck(ZynCollection* handle, int create, int* created, int work);
ZYN_API int zynIdxDirEnsure(Gsv* gsv, const char* path, int may_create, int* created);
ZYN_API int zynIdxAboutEnsure(ZynCollection* handle);
ZYN_API int zynIdxServiceSet(ZynCollection* handle, int level);
/* 0, or -12 when the handle is not on its core's list. */
ZYN_API int zynIdxClose(ZynCollection* handle);
ZYN_API int zynIdxFree(ZynCollection* handle);
ZYN_API int zynIdxPathIsCollection(ZynCore* core, const char* path);
ZYN_API uint32_t zynUtlTempOpen(ZynCollection* handle, char* out, const char* directory,
                                const char* extension);
ZYN_API int zynUtlTempCreate(ZynCollection* handle, char* out, const char* directory,
                             const char* extension);
ZYN_API int zynUtlFileClose(Gsv* gsv, uint32_t* slot);
ZYN_API int zynUtlDiskCheck(ZynCollection* handle);
ZYN_API int zynUtlPermsCheck(ZynCollection* handle);
ZYN_API int zynUtlPartNamesNew(ZynCollection* handle, char*** out, int* count);
ZYN_API void zynUtlNamesFree(Gsv* gsv, char** array, int count);

/* ---- Descriptor revisions (pdd.cc). ---- */

/* 0 loaded or unchanged, 1 DOWN, 2 REPAIR, 3 failed. */
ZYN_API int zynPddLoad(ZynCollection* handle);
ZYN_API void zynPddReload(ZynCore* core);
ZYN_API void zynPddPartsClose(ZynCollection* handle);
ZYN_API int zynPddOpen(ZynCollection* handle);
ZYN_API void zynPddClose(ZynCollection* handle);
ZYN_API int zynPddRead(ZynCollection* handle, ZynPddPart** out);
ZYN_API int zynPddMerge(ZynCollection* handle, ZynPddPart* fresh, int refresh);
ZYN_API int zynPddPartsReplace(ZynCollection* handle, uint32_t merged, const uint32_t* replaced,
                               int count);
ZYN_API int zynPddPartsAppend(ZynCollection* handle, const char* const* names, const uint16_t* live,
                              int count);
ZYN_API int zynPddWrite(ZynCollection* handle, const char* path);
/* Writes pdd/temp.pdd listing the handle's parts (revision counter + step); the work pass commits
 * it by rename. 0, -2 or -26624. RewriteOpen then opens every part without a partition. */
ZYN_API int zynPddRewrite(ZynCollection* handle, int32_t target, int step);
ZYN_API int zynPddRewriteOpen(ZynCollection* handle, int32_t target, int step);
ZYN_API int zynPddScan(ZynCollection* handle);
/* The revision names of a pdd folder (out: IO_NAME_SIZE bytes; Last leaves it when none). */
ZYN_API int zynPddRevLastName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynPddRevNextName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynPddRevNoneName(Gsv* gsv, const char* path);
/* "<parts>/%8.8ld" into buffer, or a heap copy without one (null after a report). */
ZYN_API char* zynPddPartPathFormat(ZynCollection* handle, uint32_t number, char* buffer);
ZYN_API uint32_t zynPddPartNumberNext(ZynCollection* handle);
ZYN_API ZynPddPart* zynPddPartNew(Gsv* gsv, uint32_t number, uint32_t first_key, uint16_t docs,
                                  uint16_t live);
ZYN_API void zynPddPartsFree(ZynCollection* handle, ZynPddPart* list);
ZYN_API int zynPddPartOpen(ZynCollection* handle, ZynPddPart* entry);
ZYN_API void zynPddPartClose(ZynCollection* handle, ZynPddPart* entry);
ZYN_API void zynPddPartRefresh(ZynCollection* handle, ZynPddPart* entry);
ZYN_API uint32_t zynPddPartNumber(const char* path);
ZYN_API void zynPddDump(ZynCollection* handle);
/* Withdraws the collection from every search (its key range leaves their document lists and the
 * document fields; with closing the collection also leaves the searches' and sessions' arrays),
 * closes the part list and the descriptor database, and closes every open partition of the
 * collection's key range. 0. */
ZYN_API int zynRvyPartsDrop(ZynCollection* handle, int closing);

/* ---- About records and assist files (about.cc). ---- */

ZYN_API int zynAbtRevLastName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynAbtRevNextName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynAbtRevNoneName(Gsv* gsv, const char* path);
ZYN_API int zynAbtOpen(ZynCollection* handle);
ZYN_API int zynAboutRead(ZynCollection* handle);
ZYN_API int zynAboutWrite(ZynCollection* handle, const char* path);
ZYN_API int zynAbtInstall(ZynCollection* handle, const char* source);
ZYN_API int zynAbtWrite(ZynCollection* handle, int count, const ZynAboutField* fields);
ZYN_API int zynAboutMerge(ZynCollection* handle, OstrStream* stream, int count,
                          const ZynAboutField* fields, int internal);
ZYN_API int zynAboutPurgeDateSet(ZynCollection* handle, uint32_t time);
ZYN_API int zynAboutSqueezeDateSet(ZynCollection* handle, uint32_t time);
ZYN_API int zynAboutFieldSet(ZynCollection* handle, const ZynAboutField* field);
ZYN_API int zynAboutFieldsExport(Gsv* gsv, CSetCharMap* map, ZynCollection* handle, uint16_t* count,
                                 ZynCollAboutField** out);
ZYN_API int zynAboutFieldsImport(ZynCore* core, CSetCharMap* map, int count,
                                 const ZynCollAboutField* fields, ZynAboutField** out);
ZYN_API void zynAboutFieldsFree(Gsv* gsv, uint16_t* count, ZynAboutField* fields);
ZYN_API void zynAboutExportFree(Gsv* gsv, uint16_t* count, ZynCollAboutField* fields);
ZYN_API void zynAboutFieldsClear(ZynCollection* handle);
ZYN_API int zynAstFilesNew(ZynCollection* handle);
ZYN_API void zynAstFilesClose(ZynCollection* handle);
ZYN_API void zynAstFilesFree(ZynCollection* handle);
ZYN_API int zynAstWordListOpen(ZynCollection* handle);
ZYN_API int zynAstWldRevLastName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynAstWldRevNextName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynAstWldRevNoneName(Gsv* gsv, const char* path);
ZYN_API int zynAstNgmRevLastName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynAstNgmRevNextName(Gsv* gsv, const char* directory, char* out);
ZYN_API int zynAstNgmRevNoneName(Gsv* gsv, const char* path);

/* ---- Field schema and aliases (schema.cc). ---- */

ZYN_API int kidxSchemaBuild(ZynCollection* handle);
ZYN_API void kidxSchemaFree(ZynCollection* handle);
ZYN_API int kidxSchemaFieldVisible(Gsv* gsv, KdbHandle* db, int field, const char* name);
ZYN_API int kidxAliListImport(ZynSession* session, int count, const ZynCollAlias* const* records,
                              ZynCollAlias*** out);
ZYN_API int kidxAliSetInfo(ZynCollection* handle, int count, const ZynCollAlias* const* records,
                           ZynCollAlias*** out);
ZYN_API int kidxAliListExport(ZynCollection* handle, int count, const ZynCollAlias* records,
                              ZynCollAlias** out);
ZYN_API void kidxAliFieldsFree(ZynSession* session, int count, ZynCollAlias** list);
ZYN_API void kidxAliInfoFree(ZynCollection* handle, int count, ZynCollAlias** list);
ZYN_API void kidxAliExportFree(Gsv* gsv, int count, ZynCollAlias* list);
ZYN_API int kidxAliNameCheck(ZynCollection* handle, int count, const ZynCollAlias* const* list);
ZYN_API int kidxAliAliasesSet(ZynCollection* handle, int count, const ZynCollAlias* const* list);
/* The aliases of the style document-data database, internal character set (free with */
/* kidxAliExportFree). */
ZYN_API int kidxAliAliasesGet(ZynCollection* handle, uint16_t* count, ZynCollAlias** out);

/* ---- Status (status.cc). ---- */

ZYN_API int kidxStatusWrite(ZynCollection* handle, int kind);
ZYN_API int kidxStatusClear(ZynCollection* handle);
ZYN_API uint32_t kidxStatusRead(ZynCollection* handle);
ZYN_API int kidxStatusReport(ZynCollection* handle);

/* ---- Locks, drops and the collection API workers (coll_api.cc). ---- */

/* A closed collection's key range leaves every search and every document field of the */
/* session; with remove the collection leaves the searches' and sessions' arrays. */
ZYN_API void zynObjCollectionDrop(ZynCollection* handle, int remove);
ZYN_API int zynCollectionOpen(Gsv* gsv, ZynSession* session, ZynCollection** out,
                              const ZynCollectionOpenArg* record);
ZYN_API int zynCollectionClose(ZynCollection* handle);
ZYN_API int zynCollectionOptionsApply(ZynCollection* handle,
                                      const ZynCollectionSetInfoArg* options);
ZYN_API int zynCollectionGetInfo(ZynCollection* handle, const ZynCollectionGetInfoArg* record,
                                 ZynCollectionInfo** out);
ZYN_API void zynCollectionInfoFree(Gsv* gsv, ZynCollectionInfo* block);
ZYN_API int zynCollectionFind(ZynCore* core, const char* path, ZynCollection** out);

/* ---- Policy and modes (modes.cc). ---- */

/* The eight built-in modes on the handle's list ("GENERIC" the policy meanwhile). 0 or -2. */
ZYN_API int zynModesNew(ZynCollection* handle);
/* A new block: a copy of base (or zero), the name, the predefined mark. 0 or -2. */
ZYN_API int zynModeNew(ZynCollection* handle, ZynMode* base, const char* name, ZynMode** out);
ZYN_API void zynModeAdd(ZynCollection* handle, ZynMode* block);
/* The first block of that name (ASCII case ignored). 0, or -2 (COLL_E_MODE when loud). */
ZYN_API int zynModeFind(ZynCollection* handle, const char* name, ZynMode** out, int loud);
ZYN_API void zynModesFree(ZynCollection* handle);
/* Reads style/style.plc into the list. 0 or -2. */
ZYN_API int zynPlcRead(ZynCollection* handle, const char* path);
/* Applies one "mode" block of the policy file to block. 0 or -2. */
ZYN_API int zynPlcModeApply(ZynCollection* handle, CdbNode* mode, ZynMode* block, const char* file);
/* Writes a policy file marking the collection read-only (from source, or afresh). 0 or -2. */
ZYN_API int zynUpgdPolicy(Gsv* gsv, const char* source, const char* target);

ZYN_END_DECLS

#endif
