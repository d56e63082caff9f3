/* Bulk meta files, document submission and the scheduling of the collections' index service.
 *
 * A submission (ZynCollectionSubmit) becomes a work file of the collection's transaction log; the
 * index service works it later: a task "IdxService" per collection with tasks, the application's
 * ZynService calls without them, or the submitting call itself when it asks for immediate work.
 * Bulk submissions name meta files: text files of field lines, one block per document.
 *
 * Threads: every call runs under the API semaphore of its caller. */
#ifndef ZYN_SERVICE_H
#define ZYN_SERVICE_H

#include <zyn/base.h>
#include <zyn/charmap.h>
#include <zyn/doclists.h>
#include <zyn/frame.h>
#include <zyn/kdb.h>
#include <zyn/thread.h>
#include <zyn/txtfile.h>

ZYN_BEGIN_DECLS

/* ---- Meta files of bulk submissions (meta.cc). ----
 *
 * A meta file is a text file of field lines "name: value", one block per document ended by a line
 * "<<EOD>>"; empty lines and lines beginning with "#" are skipped. Names are at most 64 characters
 * (a longer name is cut), values at most 8192 bytes after quotes and escapes are resolved (a
 * longer value is cut and reported). No line, name or value is ever written past its buffer. */

#define ZYN_META_NAME_SIZE 65    /* a field name and its NUL */
#define ZYN_META_VALUE_SIZE 8193 /* a value and its NUL */

/* One field line of a meta file: one heap block holding the record and the value. */
typedef struct ZynMetaEntry {
  struct ZynMetaEntry* next;
  char name[ZYN_META_NAME_SIZE];
  char* value; /* internal character set; points into the entry's own block */
} ZynMetaEntry;

/* The state of one meta-file reader (zeroed by its maker, file_name and charmap set). */
typedef struct ZynMetaReader {
  int32_t position;       /* reading position in the file, after the last read */
  ZynMetaEntry* entries;  /* the current document's entries, newest first */
  ZynMetaEntry* reported; /* field names already reported as not in the database */
  ZynMetaEntry* key;      /* the last key entry ("ZynKgwKey"), one of entries */
  int32_t key_count;      /* key entries read into the list */
  const char* file_name;  /* the meta file's name (not owned) */
  CSetCharMap* charmap;   /* the file's character set to the internal one; null: none */
  char name[ZYN_META_NAME_SIZE];
  char value[ZYN_META_VALUE_SIZE];
} ZynMetaReader;

/* What a document's fields are stored into: the collection and the part database being built. */
typedef struct ZynMetaPrep {
  ZynCollection* collection;
  KdbHandle* database;
} ZynMetaPrep;

/* The next entry: 0 with *entry (appended to nothing: the caller keeps it), 0 with *entry null (a
 * malformed line), 1 at "<<EOD>>", -1 at the end of the file, -2 on failure. */
ZYN_API int zynMetaEntryRead(Gsv* gsv, TxtFile* file, ZynMetaReader* reader, ZynMetaEntry** entry);
/* Empties the list and reads one document into it: 0 at its end (also a last document that the
 * file ends without "<<EOD>>"), -1 at the end of the file, else the failure. */
ZYN_API int zynMetaListRead(Gsv* gsv, TxtFile* file, ZynMetaReader* reader);
/* Empties the list and collects the key entries of the following documents until n are kept
 * (reading to the end of the document that holds the n-th): 0, -1 at the end of the file, -2 for
 * n below 1. */
ZYN_API int zynMetaListReadN(Gsv* gsv, TxtFile* file, ZynMetaReader* reader, int n);
/* Frees the entry list and clears the key entry; with all also the reported names and the reader
 * itself (a block of the session heap). 0. */
ZYN_API int ZynMetaFree(Gsv* gsv, ZynMetaReader* reader, int all);
/* Stores the current document's entries into record of the database: 0, 1 when storing the key
 * failed, -2 on failure. */
ZYN_API int zynMetaDocFields(Gsv* gsv, ZynMetaPrep* preparation, ZynMetaReader* reader,
                             int32_t record, DocPrepEntry* status);
/* Resolves a file name of the meta file into buffer (IO_NAME_SIZE bytes): buffer, or null after
 * a message. */
ZYN_API char* zynMetaFileResolve(Gsv* gsv, ZynMetaPrep* preparation, ZynMetaReader* reader,
                                 const char* name, char* buffer);
/* Stores a file name into record: 0 or -2. */
ZYN_API int zynMetaFileFieldStore(Gsv* gsv, ZynMetaPrep* preparation, ZynMetaReader* reader,
                                  int32_t record, const char* name, int field, int gateway_field,
                                  DocPrepEntry* status);
ZYN_API int zynMetaGatewayStore(Gsv* gsv, ZynMetaPrep* preparation, int32_t record,
                                const char* name, int field, int gateway_field);
/* The fields that receive a name (file_name_entry: a "<base>_FN" name): 1 when found (*field, and
 * *gateway_field or -1), else 0. */
ZYN_API int zynMetaKeyFieldFind(Gsv* gsv, KdbHandle* database, int file_name_entry,
                                const char* name, int* field, int* gateway_field);

/* ---- Document submission (submit.cc, the shell in the API). ---- */

/* Operation codes of the caller. */
#define ZYN_SUBMIT_ADD 1
#define ZYN_SUBMIT_UPDATE 2
#define ZYN_SUBMIT_DELETE 3
#define ZYN_SUBMIT_BULK_ADD 4
#define ZYN_SUBMIT_BULK_UPDATE 5
#define ZYN_SUBMIT_BULK_DELETE 6
#define ZYN_SUBMIT_IMMEDIATE 10 /* immediate: the pending work runs inside the call */
#define ZYN_SUBMIT_MAX 8000     /* entries of one submission */

/* The argument record of ZynCollectionSubmit (sizes 28 to 36 bytes in its 32-bit layout; here
 * ZYN_COLLECTION_SUBMIT_MIN to sizeof). */
typedef struct ZynCollectionSubmitArg {
  uint16_t size;
  uint16_t version;
  uint32_t operation;         /* ZYN_SUBMIT_ADD .. ZYN_SUBMIT_BULK_DELETE */
  uint32_t count;             /* entries, 1 to 8000 */
  const char* const* entries; /* keys, or bulk file names (the caller's character set) */
  uint32_t immediate;         /* ZYN_SUBMIT_IMMEDIATE asks for immediate work */
  uint32_t delete_files;      /* ZYN_YES: each bulk file is deleted once processed */
  int32_t bulk_start;         /* first document of each bulk file; negative: document form */
  int32_t bulk_count;         /* documents taken from each bulk file */
  uint32_t verify;            /* ZYN_YES: each entry is verified (only beyond the minimum size) */
} ZynCollectionSubmitArg;
#define ZYN_COLLECTION_SUBMIT_MIN offsetof(ZynCollectionSubmitArg, verify)

/* Hands documents to the collection: 0, the status of the immediate work, or a negative error
 * (-10 record, -11/-30 handle, -13 no entries, -14 bad value, -33 DOWN or REPAIR, -37
 * read-only, -91 gate). */
ZYN_API int16_t ZynCollectionSubmit(ZynCollection* collection,
                                    const ZynCollectionSubmitArg* record);
/* The worker (entries in the internal character set; record of the newest size, its size field
 * telling what the caller gave). */
ZYN_API int zynCollectionSubmit(Gsv* gsv, ZynCollection* collection,
                                const ZynCollectionSubmitArg* record);

/* ---- Index service scheduling (idx_service.cc). ---- */

/* The body of a collection's task "IdxService" (argument: the collection). */
ZYN_API int zynIdxServiceTask(Gsv* gsv, uintptr_t collection, Thread* thread);
/* Sends the collection event (4096 pass starts, 8192 idle or ended) to its status callback when
 * its mask has the bit. 0. */
ZYN_API int zynIdxStatusEvent(Gsv* gsv, ZynCollection* collection, uint16_t event);
/* After a failed pass: the collection leaves every search and its service is switched off. */
ZYN_API void zynIdxServiceFail(ZynCollection* collection);
/* One pass over every serviced collection: 1 when all are idle, 0 when work remains. */
ZYN_API int zynMultWorkAll(ZynCore* core);
/* Runs the collection's pending work now: the last pass's result, 0 when nothing ran, -91 when
 * the semaphore or the task binding was lost. */
ZYN_API int16_t zynMultWorkNow(ZynCollection* collection);
/* Reloads the partition lists of open collections that are due (force: the topic directory
 * too): the seconds until the next refresh is due (at most 30). */
ZYN_API int zynMultPartsRefresh(ZynCore* core, int force);
/* The body of the task "SearchPrep" (argument: the core). */
ZYN_API int zynSearchPrepTask(Gsv* gsv, uintptr_t core, Thread* thread);

ZYN_END_DECLS

#endif
