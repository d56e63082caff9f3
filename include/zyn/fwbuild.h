/* The word-index build: the build driver that turns the documents of a new partition into its
 * word index, the inversion of documents in memory, the frequency pairs of items, the notes test
 * and the document renumbering map.
 *
 * FwiDrvRun reads every document of the source document database that its work list names
 * through the document pipeline, inverts the tokens into terms (words, zones, attributes) with
 * chains of instances in 1 MiB pages, and writes one list per term through the list codecs, the
 * cluster columns, the frequency pairs, the per-document word counts and the word b-tree. When
 * the memory budget runs short the documents are inverted in chunks, each into a temporary word
 * index (created exclusively), and the chunks are merged at the end (FwWordListBuild,
 * <zyn/wordlists.h>). The two index stamps are written last, in the final commit: an index cut
 * short by a failure or a crash has no stamps and is refused by the partition open.
 *
 * Stop lists ("stp") and go lists ("go") beside the source's style descriptor are compiled into
 * a lexer, cached beside them as "stc" (renamed into place) and in the build state between runs.
 *
 * Threads: builds run in the calling task; they test for cancellation (TaskWaitCond) and let the
 * application run (UTL_yield) at fixed points. */
#ifndef ZYN_FWBUILD_H
#define ZYN_FWBUILD_H

#include <zyn/base.h>
#include <zyn/dlst.h>
#include <zyn/doclists.h>
#include <zyn/fw.h>
#include <zyn/kdb.h>
#include <zyn/lexer.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

/* ---- Frequency pairs. ---- */

/* The frequency codes: FwFreqTable[k] is the largest count code k stands for (k below 64: k),
 * ascending to FwFreqTable[254], then a 0. A count x has the code x below 64, else the first k
 * with x <= FwFreqTable[k], or k - 1 when x lies in the lower half of (FwFreqTable[k - 1],
 * FwFreqTable[k]]; code c of 64 or more reads as the middle of that interval. */
ZYN_API extern const uint32_t FwFreqTable[256];
/* Writes the item's FWFREQ value (code(documents) << 8 | code(instances)); -2 without FWFREQ. */
ZYN_API int FwFreqWrite(Gsv* gsv, FwHandle* handle, int32_t item, uint32_t documents,
                        uint32_t instances);
/* Reads and decodes it; -2 (outputs 0) without FWFREQ or when the read fails. */
ZYN_API int FwFreqRead(Gsv* gsv, FwHandle* handle, int32_t item, uint32_t* documents,
                       uint32_t* instances);

/* ---- The notes test (qualifier mode FW_QUALIFY_NOTES). ---- */

/* 100 when the instance lies in the notes field its term asks for (the term's qualifier value
 * less 1), by the document's notes map (_notes_fieldpara of the partition's document database);
 * else 0. A map that cannot be read, or is damaged, rejects. */
ZYN_API int FwNotesTest(Gsv* gsv, FwHandle* handle, const FwQualifyRec* record);
/* Frees the handle's notes state; nothing without one. */
ZYN_API int FwNotesClose(Gsv* gsv, FwHandle* handle);

/* ---- The renumbering map of deleted documents. ---- */

#define FW_DELTA_DELETED 65535

/* One 16-bit value per document (session heap): FW_DELTA_DELETED for a deleted document (its bit
 * of deleted, least significant first), else its number less the deleted documents before it.
 * -2 after FW_E_NO_MEMORY. */
ZYN_API int FwDeltaMapNew(Gsv* gsv, uint16_t** out, const uint8_t* deleted, uint32_t count);
ZYN_API int FwDeltaMapFree(Gsv* gsv, uint16_t* map);

/* ---- Inversion. ---- */

#define FWI_HASH_BUCKETS 32768
#define FWI_MAX_PAGES 2000
#define FWI_MAX_TEXT 250        /* bytes of an indexed word, zone or attribute at most */
#define FWI_MAX_DOCS 65520      /* documents of a build source at most */
#define FWI_ZONE_NAME 64        /* the last zone name's buffer */
#define FWI_SKIPPED 0x80000000u /* _SECURITY of a document the build skipped */

/* Work-list entry flags of the build (DocPrepEntry.flags). */
#define FWI_WORK_SKIP_QUIET 0x4000 /* skip without a message */
#define FWI_WORK_SKIP 0x0004       /* skip with message FWI_M_SKIPPED */
#define FWI_WORK_INDEXED 0x0002    /* set: indexed */
#define FWI_WORK_SKIPPED 0x0204    /* set: skipped */
#define FWI_WORK_NO_STREAM 0x0300  /* set: the document's token stream did not start */

/* A block of term entries or texts of a chunk. */
typedef struct FwiBlock {
  struct FwiBlock* next;
  uint32_t used;
  uint32_t size;
} FwiBlock;

/* The build state of a request: made by the first run, kept until FwiDrvClose (the pipeline and
 * the stop-list lexer live between runs, the rest for one run or one chunk). Callers read it, the
 * build writes it. */
typedef struct FwiState {
  FwHandle* handle; /* over the word index or the chunk's temporary one */
  FwSchema* schema;
  Tstr* pipeline;        /* made once by DocPipeBuild */
  uint32_t terms;        /* terms with instances in the chunk */
  FwBuildTerm** buckets; /* FWI_HASH_BUCKETS chains through FwBuildTerm.next */
  FwiBlock* entries;     /* the chunk's term entries (blocks of 8192), newest first */
  FwiBlock* texts;       /* the chunk's texts (64 KiB blocks), newest first */
  DlstObj* list;         /* the generic document list over the source */
  HEAP* heap;            /* "FWI": the run's own blocks */
  HEAP* entry_heap;      /* "FWI_ENTRY": terms and texts of a chunk */
  HEAP* page_heap;       /* "FWI_PAGES": instance pages of a chunk */
  char** temps;          /* names of the temporary word indexes */
  uint32_t temp_capacity;
  uint32_t temp_count;
  uint32_t page_slot; /* the next slot of the current page (65535: none yet) */
  FwBuilder builder;  /* the pages (1 to FWI_MAX_PAGES) and their side pages */
  char* style_base;   /* the source's style descriptor without extension */
  LEX* stop;          /* the stop- or go-list lexer, or null */
  char* stop_name;    /* the list it was compiled from */
  uint8_t stop_case;  /* the case flag it was compiled with */
  uint8_t stop_go;    /* 1: a go list */
  uint16_t noindex;   /* depth of "NoIndex" zones */
  char last_zone[FWI_ZONE_NAME];
  uint8_t skip_next; /* the next word is not indexed */
  char* temp_dir;
  DocPrepWork* work;
  uint16_t* numwords;     /* one count per document, or null */
  uint32_t doc_count;     /* of the source */
  uint32_t budget_kb;     /* the chunk's memory budget */
  int32_t chunk_start_kb; /* memory in use when the chunk began */
  uint16_t chunk_docs;    /* documents inverted in the chunk */
  uint16_t chunk_doc;     /* the current document's ordinal in the chunk */
  uint8_t chunk_full;     /* no room for an instance: the chunk ends */
  uint8_t doc_full;       /* no room in an empty chunk: the document is cut short */
  char** pending;         /* word-info texts waiting for the next word */
  uint32_t pending_count;
  uint32_t pending_capacity;
} FwiState;

/* The build request (the caller's). */
typedef struct FwiDrv {
  FwIndexObj* owner;       /* the owning collection's, or null */
  const char* source_name; /* the document database, opened when source is null */
  KdbHandle* source;
  const char* index_name; /* the word index, created when index is null */
  KdbHandle* index;
  uint32_t list_limit; /* largest word and zone lists; 0: the defaults */
  uint32_t zone_limit;
  const char* temp_dir; /* null: the word index's folder */
  FwSchema* schema;     /* to share, or null */
  FwiState* state;
  const char* index_template; /* the class of the temporary word indexes; null: the index's */
  DocPrepWork* work;          /* names and document numbers to index */
} FwiDrv;

/* Inverts documents from *document until the chunk is full or count are done: 0 with *document
 * the first document not inverted, or -2 (failure or cancellation). */
ZYN_API int FwiDocsInvert(Gsv* gsv, FwiState* state, KdbHandle* source, uint32_t* document,
                          uint32_t count);
/* Gives every mergeable multi-entry field of the database an entry up to record and writes
 * _DOCIDX entry 0 as 12 zero bytes. */
ZYN_API int FwiFieldsBlank(Gsv* gsv, KdbHandle* database, int32_t record);
/* Builds the word index; on failure the build state is closed. 0 or the failing code. */
ZYN_API int FwiDrvRun(Gsv* gsv, FwiDrv* request);
/* Frees the stop-list lexer, the pipeline and the build state; nothing without one. */
ZYN_API int FwiDrvClose(Gsv* gsv, FwiDrv* request);

ZYN_END_DECLS

#endif
