/* The index: the session's open partitions and their document databases, the session-key list,
 * the partition topic index, the partition descriptor build and the key map. The word index and
 * its builders are declared in <zyn/fw.h> and <zyn/fwbuild.h>.
 *
 * A partition is a folder-less group of record databases that share a path: the document
 * database "ddd" (one record per document: its key, its fields, its security value), the word
 * index "did" and the topic index "sid". A session sees the documents of every open partition
 * through one key space: each open partition owns a consecutive range of 32-bit session keys
 * (the top byte is the collection's slot, so one collection's keys stay below 0x1000000 within
 * their slot), and each of its documents may also carry an external key, listed in the
 * document-index table (_DOCIDX) of its document database. The partition area of the session
 * (made by the first PartSvcStart or PartPkgOpen) keeps the open partitions in maps by map key,
 * number, sequence, path (compared byte for byte), session key and external key.
 *
 * A partition descriptor ("pdd") lists the partitions that form an index; PrtiDrvRun writes one
 * and its companions "pil" (the partitions' paths), "words.wld" (their merged word list) and
 * "choices.chd" (the distinct values of chosen fields).
 *
 * Files are input: every table, descriptor entry and notes map read from a database is read
 * within the size it has, and 16-bit limits fail with a message, never wrap.
 *
 * Results: 0 (or a positive result where a function says so), -2 after the failure was
 * reported, unless said otherwise.
 *
 * Threads: everything here is used under the API semaphore, by one task at a time. */
#ifndef ZYN_INDEX_H
#define ZYN_INDEX_H

#include <zyn/base.h>
#include <zyn/doclists.h>
#include <zyn/fw.h> /* the word index */
#include <zyn/kdb.h>
#include <zyn/kgw.h>

ZYN_BEGIN_DECLS

/* ---- The open partitions. ---- */

/* PartDbs.state */
#define PART_STATE_OPEN 0
#define PART_STATE_FAILED 2

/* PartDbs.open_flags */
#define PART_OPEN_SHARED 8 /* the databases open in the shared-read modes */

/* PartDbs.given: the databases the opener handed in (never closed here). */
#define PART_GIVEN_DDD 1
#define PART_GIVEN_DID 2
#define PART_GIVEN_SID 4
#define PART_GIVEN_FOURTH 8

/* Levels of PartDbsOpen: 2 the document database and its table, 3 the document count, 4 count
 * and table; 1 (and any other level) every database. */
#define PART_LEVEL_ALL 1
#define PART_LEVEL_DDD 2
#define PART_LEVEL_COUNT 3
#define PART_LEVEL_TABLE 4

/* PartClose flags */
#define PART_CLOSE_QUIET 1     /* no message when the partition leaves its maps badly */
#define PART_CLOSE_KEEP_KEYS 2 /* its external keys stay registered */

/* Bits of the partition area's open mode that open the topic index at level 1. */
#define PART_MODE_TOPICS 0x70

/* An open partition. The four databases are the partition view's (a document list hands the
 * view out); the word-index view is what its word-index handles read. */
typedef struct PartDbs {
  uint32_t first_key; /* session keys first_key to first_key + doc_count - 1 */
  /* The document-index table: pairs {external key, documents} ended by a zero key (keys with
   * the collection's prefix added), or null. */
  uint32_t* docidx;
  uint32_t docidx_pairs; /* pairs before the zero key */
  FwIndexObj* owner;     /* the owning collection's index object, or null */
  char* root;            /* the root name, then the full path, in one block */
  char* path;
  KgwPartView view; /* documents "ddd", words "did", topics[0] "sid", topics[1], count */
  FwPartView words; /* database, documents, owner, first_doc, number, doc_count */
  uint16_t map_key; /* the partition's key in the session's ordered map */
  uint16_t doc_count;
  int32_t number;
  int32_t sequence;
  uint8_t state;
  uint8_t open_flags;
  uint8_t given;
  uint32_t deleted; /* documents marked deleted since the collection last counted them */
  uint8_t retrieval_flags; /* PART_SKIP_RETRIEVAL: searches skip the partition */
  /* Documents from this number on are not searched (0: none are); PART_VISIBLE_ALL (the value
   * PartOpen sets) searches every document. */
  int32_t visible;
} PartDbs;

#define PART_SKIP_RETRIEVAL 1 /* PartDbs.retrieval_flags: no candidates, set by a search */
#define PART_VISIBLE_ALL (-1)

/* What PartOpen is given. */
typedef struct PartOpenReq {
  const char* path;
  int32_t level;          /* 0: level 4, or nothing opened when count and table are given */
  const uint32_t* docidx; /* pairs ended by a zero key, or null */
  uint32_t doc_count;
  KdbHandle* ddd; /* databases handed in (each optional) */
  KdbHandle* did;
  KdbHandle* sid;
  KdbHandle* fourth;
  int32_t number;     /* 0: the next sequence number */
  int32_t sequence;   /* -1: the next sequence number */
  uint32_t first_key; /* 0: the next free key */
  uint8_t open_flags;
  uint8_t copy_table;  /* the table is copied (else it is taken over: a session-heap block) */
  uint8_t no_external; /* the external keys are not registered */
  FwIndexObj* owner;
} PartOpenReq;

/* What PartPkgOpen and PartModeSet are given. */
typedef struct PartPkgReq {
  const char* descriptor; /* base name of a partition descriptor ("-" or null: none) */
  const char* pattern;    /* partitions to open by file pattern, or null */
  const char* paths;      /* paths, each ended by a zero, the list by an empty path; or null */
  uint32_t open_flags;    /* of the partitions opened (8) */
  uint32_t first_key;     /* 0: 1 */
  uint32_t key_limit;     /* 0: 10000000 (kept, not read) */
  uint8_t mode;           /* the open mode (PART_MODE_TOPICS bits) */
} PartPkgReq;

/* Client kinds of the partition services. */
#define PART_CLIENT_API 1
#define PART_CLIENT_NO_START 9 /* counted without starting the services */

/* Counts a client in. The first start (a kind other than 9) registers the close steps of the
 * document fields, the document-list types (DlstSrvInit and the session-key list), the close
 * steps of the document lists and of retrieval, opens the assist descriptor named by "part_index"
 * (when the retrieval package is there) and the partition package of "part_index" and
 * "_part_list". A failure runs the registered steps (TopSesClose) and gives -2. */
ZYN_API int PartSvcStart(Gsv* gsv, int client);
/* Counts a client out; the last stop runs the close steps (TopSesClose), which closes every
 * partition. */
ZYN_API int PartSvcStop(Gsv* gsv, int client);
/* Makes (or clears) the partition area, then opens the request's paths, else the files of its
 * pattern, else the partitions its descriptor lists. Any failure closes the package: -2. */
ZYN_API int PartPkgOpen(Gsv* gsv, const PartPkgReq* request);
/* Closes every open partition and frees the area. */
ZYN_API int PartPkgClose(Gsv* gsv);
/* Closes the topic index and fourth database of every partition and takes the request's mode. */
ZYN_API int PartModeSet(Gsv* gsv, const PartPkgReq* request);
ZYN_API int PartOpen(Gsv* gsv, PartDbs** out, const PartOpenReq* request);
/* flags: PART_CLOSE_*. */
ZYN_API int PartClose(Gsv* gsv, PartDbs* record, int flags);
/* Closes every partition whose first session key lies in [first, first + count], both ends
 * included. */
ZYN_API int PartCloseRange(Gsv* gsv, uint32_t first, uint32_t count);
/* Opens the databases up to the level: 0, 1 when nothing had to be opened (levels 2 to 4), or
 * a failure code (state 2). At level 1 a topic index that cannot be opened gives PART_E_SID
 * without failing the open. */
ZYN_API int PartDbsOpen(Gsv* gsv, PartDbs* record, int level);
/* Closes the databases (not those handed in) and frees the document-index table. */
ZYN_API int PartDbsClose(Gsv* gsv, PartDbs* record);
/* Stores the root name (the path's file name without directory and extension) and the path. */
ZYN_API int PartPathSet(Gsv* gsv, PartDbs* record, const char* path);
/* The partition of a map key, its databases opened to the level when level is not 0; null when
 * there is none or the open failed. */
ZYN_API PartDbs* PartGet(Gsv* gsv, uint16_t map_key, int level);
/* The open partition of that path (byte for byte); null, after OLDKHASH_E_NOT_FOUND naming the
 * map "Partition" when report is set. */
ZYN_API PartDbs* PartFind(Gsv* gsv, const char* path, int report);
/* The partition whose key range holds the session key and the key's offset in it; -2 (no
 * message) when none does. */
ZYN_API int PartSesFind(Gsv* gsv, uint32_t key, PartDbs** record, uint16_t* offset);
/* The session key of an external key, 0 when none. */
ZYN_API uint32_t PartPriFind(Gsv* gsv, uint32_t external);
/* The open partition with the smallest sequence number above high; when there is none and low
 * is not 0, the one with the largest number below low. Null when neither exists. */
ZYN_API PartDbs* PartMapNext(Gsv* gsv, uint32_t low, uint32_t high);
/* The open partition with the smallest sequence number above *cursor (start with 0), which
 * becomes that number; null at the end. */
ZYN_API PartDbs* PartLstLoop(Gsv* gsv, uint32_t* cursor);
/* The next sequence number and that number - 1, the open partitions' documents and their number;
 * each output only when given. */
ZYN_API int PartMapTotals(Gsv* gsv, uint32_t* next, uint32_t* last, uint32_t* documents,
                          uint16_t* partitions);
/* "(map key root-count <first key>)" into buffer; returns buffer. */
ZYN_API char* PartPrint(Gsv* gsv, char* buffer, int size, uint16_t map_key, const PartDbs* record);
/* The summaries' score of a word: 100 when its stem lookup and the frequency pairs of its first
 * four matches can be read (also without matches), else 0 and -2. context is not read. */
ZYN_API int PartIndStemFreq(Gsv* gsv, FwHandle* handle, void* context, const char* word,
                            int32_t* score);

/* ---- Document databases. ---- */

/* The number of entries of the key field (ZynKgwKey, else _DOCID, DOCFORMAT, DOC); -2 after
 * DDD_E_NO_KEY, or DDD_E_TOO_MANY above 65535. */
ZYN_API int DddDocCountGet(Gsv* gsv, KdbHandle* ddd, uint16_t* count);
/* Entry 0 of _DDDSTAMP. */
ZYN_API int DddStampRead(Gsv* gsv, KdbHandle* ddd, uint32_t* stamp);
ZYN_API int DddStampWrite(Gsv* gsv, KdbHandle* ddd, uint32_t stamp);
/* Writes _PARTDESC: "program (version) - date". */
ZYN_API int DddPartDescWrite(Gsv* gsv, KdbHandle* ddd);
/* A bitmap of (count >> 3) + 1 bytes (session heap, HEAP_free_huge) with a bit per deleted
 * document: _SECURITY failing the security test, else _DELETE not "0"; *out null when the
 * database has neither. count 0 takes the document count. */
ZYN_API int DddDeletedMap(Gsv* gsv, KdbHandle* ddd, uint32_t count, uint8_t** out);

/* ---- The partition topic index. ---- */

/* The indexed topics of a topic set and their evaluation programs. */
typedef struct XidTable {
  void* context;      /* the evaluation context */
  uint32_t count;     /* collected topics */
  uint32_t capacity;  /* grown by 64 */
  uint32_t below;     /* collected topics below another collected topic */
  uint32_t* topics;   /* the collected topic ids */
  void** programs;    /* one per collected topic */
  uint32_t set_count; /* the set's two counts */
  uint32_t set_second;
} XidTable;

/* Creates the topic index of a new partition at path and fills it: 0 also when no topic index
 * can be made (a partition without one), -2 on failure. Without the retrieval package nothing is
 * made. */
ZYN_API int SidFileOpen(Gsv* gsv, FwIndexObj* owner, PartDbs* part, const char* path);
/* The same for an existing document database. */
ZYN_API int SidFileCreate(Gsv* gsv, FwIndexObj* owner, KdbHandle* ddd, uint16_t count,
                          const char* path);
/* Collects the indexed topics of the session's topic set into *holder (a new table). */
ZYN_API int XidTableBuild(Gsv* gsv, XidTable** holder);
/* Evaluates the collected topics over one partition into its topic index (the partition's sid).
 * A failed topic makes the result -2 and the others go on. */
ZYN_API int XidBuild(Gsv* gsv, XidTable* table, PartDbs* part);
/* Frees *holder and clears it (null holder: the session's own table). */
ZYN_API int XidTableFree(Gsv* gsv, XidTable** holder);

/* ---- The partition descriptor build. ---- */

/* PrtiReq.words_mode and choices_mode */
#define PRTI_NONE 0
#define PRTI_UPDATE 1 /* words: merge the new partitions in; choices: add their values */
#define PRTI_REBUILD 2
#define PRTI_DELETE 3

typedef struct PrtiReq {
  const char* descriptor; /* base name; the descriptor is it with extension "pdd" */
  const char* add_pattern;
  const char* remove_path; /* used when there is no removal pattern */
  const char* const* remove_patterns;
  int32_t remove_count;
  int32_t create;          /* 0: must exist; -1: no directories made; else made when missing */
  int32_t trace;           /* status messages */
  int32_t key_floor;       /* -1: documents without keys stay unnumbered */
  const char* schema_base; /* null: "fashion" in the descriptor's folder */
  int32_t words_mode;      /* PRTI_* */
  const char* choice_pattern;
  int32_t choices_mode;
  const char* const* add_paths; /* null-ended, instead of the add pattern */
  int32_t no_list;              /* no "pil" file */
  FwIndexObj* owner;            /* descriptor template, document database, revision */
} PrtiReq;

ZYN_API int PrtiDrvInit(Gsv* gsv, const PrtiReq* request);
ZYN_API int PrtiDrvTerm(Gsv* gsv, const PrtiReq* request);
/* Runs the build: 0 or the first failure (the descriptor is committed in either case; a new one
 * whose commit fails is deleted). */
ZYN_API int PrtiDrvRun(Gsv* gsv, const PrtiReq* request);
/* Writes the descriptor schema text at path (through a temporary file renamed into place). */
ZYN_API int PddSchemaWrite(Gsv* gsv, const char* path);

/* ---- The word-index pack, the topic-index merge and the partition merge. ---- */

/* The pack: the source partition's word index (its path with extension "did") written into the
 * target without the documents of the bitmap (a bit per document, least significant first);
 * lists purged and renumbered, emptied level-1 zones dropped, the stamps and the document count
 * written last. The target is committed on success and forgotten on failure. */
typedef struct PpckReq {
  const char* source;     /* the source partition's path without extension */
  KdbHandle* target;      /* the target word index (open) */
  uint32_t stamp_did;     /* the kind-2 stamp */
  uint32_t stamp_ddd;     /* the kind-1 stamp */
  const uint8_t* deleted; /* the deletion bitmap of the source's documents */
} PpckReq;

ZYN_API int PpckDrvInit(Gsv* gsv, const PpckReq* request);
ZYN_API int PpckDrvTerm(Gsv* gsv, const PpckReq* request);
ZYN_API int PpckDrvRun(Gsv* gsv, const PpckReq* request);

/* Asked when a topic-index merge is skipped: non-zero makes the merge's result -3. */
typedef int (*TmrgSkipFn)(Gsv* gsv, void* collection, uintptr_t first, uintptr_t second,
                          KdbHandle* target);

/* The topic-index merge: topic by topic, the sources' stored results (each source's documents
 * after those of the sources before it) into the target topic index. */
typedef struct TmrgReq {
  const char* topic_set;     /* the topic set's name (required) */
  const char* target_path;   /* the target partition's path */
  KdbHandle* target;         /* the target topic index (open; committed when given) */
  const char* const* sources; /* the source partitions' paths (without extension) */
  uint16_t source_count;
  int32_t trace;
  uint16_t set_number;       /* 0: 16 */
  uint32_t stamp_did;        /* the word index's kind-2 stamp, for _DIDSTAMP */
  void* collection;
  TmrgSkipFn skip_callback;
  int32_t skip;              /* the merge is skipped */
  uintptr_t skip_first;
  uintptr_t skip_second;
} TmrgReq;

ZYN_API int TmrgDrvInit(Gsv* gsv, const TmrgReq* request);
ZYN_API int TmrgDrvTerm(Gsv* gsv, const TmrgReq* request);
/* 0, -3 (a skipped merge the callback answered), or a negative code. */
ZYN_API int TmrgDrvRun(Gsv* gsv, const TmrgReq* request);

/* The document merge: the sources' records in order into the target document database. */
typedef struct DmrgReq {
  const char* target_name; /* opened (and closed, or deleted on failure) when no handle is given */
  KdbHandle* target;       /* committed, not closed */
  const void* sources;     /* IO_flist_init arguments (source_count texts) with the extension */
  KdbHandle* const* handles; /* or the sources' handles, in order */
  uint16_t source_count;
  int32_t trace;
  const char* extension; /* of the sources ("ddd") */
  uint32_t stamp;        /* the target's _DDDSTAMP */
  int32_t security;      /* withheld documents blanked, dispatch fields with their archives */
  int32_t no_index_update;
  const uint8_t* deleted; /* the single source's deleted documents (squeeze), or null */
} DmrgReq;

ZYN_API int DmrgDrvInit(Gsv* gsv, const DmrgReq* request);
ZYN_API int DmrgDrvTerm(Gsv* gsv, const DmrgReq* request);
/* 0, DMRG_E_TOO_MANY past 65520 documents, or -2. */
ZYN_API int DmrgDrvRun(Gsv* gsv, const DmrgReq* request);
/* Creates the empty merge marker path + ".mrg"; 0 or -2. */
ZYN_API int DmrgMarkCreate(Gsv* gsv, const char* path);

/* The partition merge: the sources into the target partition (word index, documents, topic
 * index), or the single source squeezed of its deleted documents. */
typedef struct PmrgReq {
  char* target;              /* the target partition's path without extension; a squeeze of a
                                partition whose documents are all deleted empties it */
  const char* template_base; /* the classes of the databases: it with "ddd" and "did" */
  const char* topic_set;     /* null: no topic index */
  const char* temp_dir;
  int32_t trace;
  int32_t compact; /* KdbOptimize the new databases */
  int32_t squeeze; /* one source; its deleted documents are dropped */
  const char* const* sources; /* source paths (without extension), or */
  const char* source_list;    /* paths each ended by a zero */
  uint16_t source_count;
  uint32_t list_limit; /* handed to the word-list build */
  uint32_t zone_limit;
  const char* descriptor; /* null: no descriptor update */
  int32_t words_mode;     /* PRTI_* */
  int32_t security;
  int32_t no_index_update;
  int32_t large_files; /* databases with separate area files */
  FwIndexObj* owner;   /* the owning collection's index object: deletions, style */
  void* collection;    /* handed to the progress hook and the topic callback */
  TmrgSkipFn topic_callback;
} PmrgReq;

ZYN_API int PmrgDrvInit(Gsv* gsv, const PmrgReq* request);
ZYN_API int PmrgDrvTerm(Gsv* gsv, const PmrgReq* request);
/* Progress (5, 50, 90 percent) goes to the merge_progress hook. 0 or -2. */
ZYN_API int PmrgDrvRun(Gsv* gsv, const PmrgReq* request);

/* ---- The key map. ---- */

/* The document id (partition key base + record) of the first document whose "ZynKgwKey" is key
 * and that passes the session's security test, over the open partitions (of collection when
 * given, the API collection of their index objects); -2 without a message when there is none.
 * No frame checks. */
ZYN_API int ZynMapKey(Gsv* gsv, void* collection, const char* key, uint32_t* id);
/* Looks up the selected entries of a work list (names as keys) over the open partitions, as
 * ZynMapKey does, giving each found entry its id (flag DOC_PREP_VALUE); *found the number found.
 * Always 0. */
ZYN_API int zynDocSecurityCheck(Gsv* gsv, void* collection, DocPrepWork* request, uint32_t* found);
/* The open collection of core that a document id belongs to: the first whose slot is
 * (id >> 24) + 1, found through the open partitions (a collection without an open partition has
 * no documents to find). 0; -2 (no message) with *collection null when none matches. */
ZYN_API int zynDocIdCollection(ZynCore* core, uint32_t id, ZynCollection** collection);

ZYN_END_DECLS

#endif
