/* The record database: typed values kept in columns of container files.
 *
 * A database is a set of tables; a table is a set of fields that share one record numbering.
 * What a database holds is not written into its data files: a descriptor (configuration text
 * with the root keyword "descriptor") names its tables and fields, and every field is stored by
 * one of nine storage kinds (the low four bits of its type byte) and holds values of one value
 * type (the high four bits). A database is either packed (one packed directory file holding a
 * header entry "$$$", the reserved table "$$f" and heap "$$v" and one entry per area) or
 * unpacked (a descriptor file and one file per area, named by the area's name as extension).
 *
 * Callers open a database with KDB_open or KDB_open_create, address fields by number (KDBF_*)
 * or by name (KDBN_*), commit with KDB_commit and end the handle with KDB_destroy. Databases of
 * one class share the class's descriptor, which is read once per session and kept among the
 * session's named instances.
 *
 * Results: 0 or a positive result, or -2 after the failure was reported; the entry-level field
 * operations (read, write, columns, streams, integers) return the code they reported.
 *
 * Every count, offset and length read from a database file is checked against the file's size
 * and the field's layout before it is used, and record numbers and file positions never pass
 * 2^31 - 1: a damaged file gives a clear error.
 *
 * Threads: no lock of its own. Callers are serialised by the public API's semaphore and the
 * task scheduler, as for the container layer beneath. */
#ifndef ZYN_KDB_H
#define ZYN_KDB_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

typedef struct KdbHandle KdbHandle;
typedef struct KdbField KdbField;

/* ---- The type byte: storage kind in the low four bits, value type in the high four. ---- */

#define KDB_KIND_MASK 0x0F
#define KDB_CON 1 /* "constant": one value for every record, kept in the descriptor */
#define KDB_FIX 2 /* "fixwidth": a slot of each row of the table */
#define KDB_VAR 3 /* "varwidth": values in a heap file, located by the _OF companion */
#define KDB_DSP 4 /* "dispatch": the value lies in a file named per record */
#define KDB_CMP 5 /* "_compound": assembled by a compound token stream */
#define KDB_IND 6 /* "indirect": an entry of a table of distinct values */
#define KDB_EXT 7 /* "external": served by a field driver loaded by name */
#define KDB_AUT 8 /* "autoval": derived from the database's own names */
#define KDB_WRM 9 /* "worm": one value per database, written once */

#define KDB_VALUE_MASK 0xF0
#define KDB_TEXT 0x00
#define KDB_SIGNED 0x10
#define KDB_UNSIGNED 0x20
#define KDB_DATE 0x30
#define KDB_FLOAT 0x40
#define KDB_XDATE 0x50

/* Field flags. */
#define KDB_FIELD_HEX 0x80          /* "_hexdata": printed in hexadecimal */
#define KDB_FIELD_INDEXED 0x40      /* "indexed": keeps a sort index (_IX) */
#define KDB_FIELD_CASE 0x20         /* "case-sensitive" */
#define KDB_FIELD_NOFAST 0x10       /* "_nofast": variable-width writes do not track contiguity */
#define KDB_FIELD_NOCACHE 0x08      /* "_nocache": reported to callers only */
#define KDB_FIELD_MINMAX 0x04       /* "minmax": keeps bounds (_MI, _MX) */
#define KDB_FIELD_IMPLIED_SIZE 0x02 /* "_implied_size": size from the next value's offset */

/* Handle flags (the caller's open flags and the layer's own). */
#define KDB_SEARCH_MASK 0x0007    /* search kind of IO_findfile; 0 means 1 */
#define KDB_MODE_MASK 0x00F0      /* container open mode, shifted left by four */
#define KDB_MODE_WRITE 0x0010     /* access 1: read and write */
#define KDB_MODE_CREATE 0x0020    /* access 2: create or truncate */
#define KDB_MODE_TERMINATE 0x0080 /* variable-width column reads terminate every value */
#define KDB_DEFER_INDEX 0x0100    /* writes mark indexes and bounds stale instead */
#define KDB_LAZY_WRITE 0x0200     /* files open for reading until the first write */
#define KDB_REGISTER 0x0400       /* register the handle among the named instances */
#define KDB_CACHE_AGE 0x0800      /* adds flag 0x40 to every container open */
#define KDB_LARGE_FILES 0x1000    /* areas not named with "$" are separate files */
#define KDB_STYLE_PATH 0x2000     /* a packed database's class is "../style/style<ext>" */
#define KDB_CLASS_HANDLE 0x200000
#define KDB_BORROWED 0x400000
#define KDB_RETAINING 0x800000

/* Descriptor flags. */
#define KDB_DESC_PACKED 0x01
#define KDB_DESC_DDF 0x02  /* has the "$$f" table */
#define KDB_DESC_SWAP 0x04 /* "_encrypt": stored bytes have their nibbles swapped */
#define KDB_DESC_COLLECTION 0x08

/* One alias of KdbAliasesSet and KdbAliasesGet: a further name of a field and its companions. */
typedef struct KdbAlias {
  char* alias;
  char* field;     /* null in KdbAliasesSet: remove the alias */
  uint8_t display; /* the alias is also the field's display name */
} KdbAlias;

/* What the FILTER entry of an external field driver ("KDBFIELD") receives besides its data word
 * and the expanded argument text. find looks each of count values up in the named field of the
 * database and sets the bit of the record it finds inside the range; 0, or -2 when a lookup
 * fails. */
typedef int (*KdbExtFindFn)(Gsv* gsv, uintptr_t context, const char* field,
                            const char* const* values, int count);
typedef struct KdbExtFilter {
  const char* op;    /* the operator's name with its modifiers */
  const char* value; /* the value text */
  uint8_t* bits;     /* one bit per record of the range, least significant first */
  int32_t count;     /* records in the range */
  int32_t first;     /* its first record */
  KdbExtFindFn find;
  uintptr_t context;
} KdbExtFilter;

/* ---- Opening, creating and the session's named instances. ---- */

/* Creates or clears the package state (start-up). */
ZYN_API int KDBE_initialize(Gsv* gsv);
/* Opens an existing database; *out is the handle, or null on failure. */
ZYN_API int KDB_open(Gsv* gsv, KdbHandle** out, const char* name, uint32_t flags);
/* With reuse, first an open for reading and writing with messages silenced: success returns at
 * once; only a database that does not exist is then created (as an instance of cls); any other
 * failure of that open is reported and nothing is created or truncated. */
ZYN_API int KDB_open_create(Gsv* gsv, KdbHandle** out, const char* name, int reuse, uint32_t flags,
                            const char* cls);
/* Opens (or finds among the named instances) a class descriptor. */
ZYN_API int KDB_open_class(Gsv* gsv, KdbHandle** out, const char* cls);
/* Leaves an empty database of the class on disk. */
ZYN_API int KDB_make_instance(Gsv* gsv, const char* name, const char* cls);
/* Opens a database, creating it (and a folder for a path without extension) when missing. */
ZYN_API int KDB_autocreate(Gsv* gsv, KdbHandle** out, const char* path, const char* cls,
                           uint32_t flags);
ZYN_API int KDB_setflags(Gsv* gsv, KdbHandle* handle, uint32_t mask, int on);
/* Sets to 1 the entries (by field number) of the fields that merges must not copy. */
ZYN_API int KDB_nomerge_mask(Gsv* gsv, KdbHandle* handle, uint8_t* mask);
ZYN_API int KDB_num_fields(Gsv* gsv, KdbHandle* handle);
/* The database's path name and its file-name part. */
ZYN_API const char* KDB_descriptor(Gsv* gsv, KdbHandle* handle);
ZYN_API const char* KDB_name(Gsv* gsv, KdbHandle* handle);
/* The handle that owns the descriptor: the handle itself or its class handle. */
ZYN_API KdbHandle* KDB_sire(Gsv* gsv, KdbHandle* handle);
/* "FIX-unsg" and the like into buffer (16 bytes); returns buffer. */
ZYN_API char* KDBF_type_name(Gsv* gsv, int type, char* buffer);
ZYN_API KdbHandle* KDB_instance_find(Gsv* gsv, const char* name);
ZYN_API int KDB_instance_add(Gsv* gsv, KdbHandle* handle, const char* name);
/* Destroys every registered handle that owns its descriptor and lends it to nobody. */
ZYN_API int KDB_gc_byname(Gsv* gsv);
ZYN_API int KDB_dump(Gsv* gsv);
ZYN_API int KDB_describe(Gsv* gsv, const char* label, KdbHandle* handle, const char* count_field,
                         const char* stamp_field);

/* ---- Files. ---- */

/* 1 with the style path (IO_NAME_SIZE bytes) for a packed database, 2 for descriptor text. */
ZYN_API int KDB_read_packed_header(Gsv* gsv, KdbHandle* handle, char* style_path);
ZYN_API int KDB_write_packed_header(Gsv* gsv, KdbHandle* handle, const char* style_path);
ZYN_API int KDB_open_fields(Gsv* gsv, KdbHandle* handle);
/* Writes an instance descriptor naming cls (with version_tag: "zyn20.<cls>"); the file gets
 * the session's creation modes. 0 or -32752. */
ZYN_API int KDB_wrap_instance(Gsv* gsv, const char* path, const char* cls, int version_tag);

/* ---- Ending handles, commits, retains, renames and optimisation. ---- */

/* Commits are all or nothing: a handle that may write keeps a rollback file beside its database
 * ("<database>.jnl"), which saves every committed byte before it changes on the disk. A commit
 * (every file written through) empties it; the next open after a crash (or a power cut, whatever
 * part of the unflushed writes it keeps) rolls the database back to its last commit.
 *
 * One handle at a time may write a database, in this process or in any other: a handle that may
 * write (KDB_MODE_WRITE, KDB_MODE_CREATE, KDB_LAZY_WRITE) holds a lock on the database file from
 * its open to its end, and a second such open fails with -32386 before it touches anything.
 * Readers are never refused.
 *
 * The files of a database's folder (the database file, the area files, the rollback file and the
 * files it names) are opened without following links and must be regular files of the folder: a
 * folder that came with data cannot make an open read or write elsewhere. A rollback file that is
 * no such file, or names one, fails the open with -32385 and nothing is written. */

/* Ends a handle when its open count falls to 0, writing every file through (a commit). */
ZYN_API int KDB_destroy(Gsv* gsv, KdbHandle* handle);
/* Writes every file through with flags | 4; on success the changes are on the disk. -2 after
 * -32389 while retaining: release the retain first. */
ZYN_API int KDB_commit(Gsv* gsv, KdbHandle* handle, int flags);
/* Writes every file through, then reads sizes and record counts again (what other handles
 * committed becomes visible). While retaining, what was written stays under the retain: its
 * release without commit still undoes it. */
ZYN_API int KDB_refresh(Gsv* gsv, KdbHandle* handle);
/* Removes the database's files and ends the handle; -2 for a class handle. */
ZYN_API int KDB_delete(Gsv* gsv, KdbHandle* handle);
/* Empties every table and heap (a packed file keeps its header); record counts follow. */
ZYN_API int KDB_truncate(Gsv* gsv, KdbHandle* handle);
/* Empties the table of a field (and the field's heap when it is variable-width). */
ZYN_API int KDBF_truncate_table(Gsv* gsv, KdbHandle* handle, int field);
/* Refreshes the tables and heaps of the fields whose names match the wildcard pattern (the whole
 * database when more than 16 of either would be needed); KDBF_refresh: of one field. */
ZYN_API int KDBN_refresh_pattern(Gsv* gsv, KdbHandle* handle, const char* pattern);
ZYN_API int KDBF_refresh(Gsv* gsv, KdbHandle* handle, int field);
/* A retain begins at a commit; its release commits (commit non-zero) or drops every change made
 * since, also what of them reached the disk meanwhile. -32498 retaining twice, -32497 releasing
 * without a retain. */
ZYN_API int KDB_begin_retain(Gsv* gsv, KdbHandle* handle);
ZYN_API int KDB_release_retain(Gsv* gsv, KdbHandle* handle, int commit);
/* KCT_setflags, KCT_release on every file; KDB_forget synchronises (closing) and releases. */
ZYN_API int KDB_kct_setflags(Gsv* gsv, KdbHandle* handle, int access, int bits, int on);
ZYN_API int KDB_release(Gsv* gsv, KdbHandle* handle);
ZYN_API int KDB_forget(Gsv* gsv, KdbHandle* handle);
/* Renames the database (new name in its folder, replacing a database of that name, whose
 * rollback file is applied first) and ends the handle. Fails, renaming nothing, when a file is
 * open elsewhere, or (-32387) while another handle in any process has the database, or the one
 * the new name would replace, open for writing; no writer can start until the files have their
 * new names. The names change in one step through a rename record "<new name>.rnm": a crash
 * leaves under the new name the old database or the new one, whole, never a mixture (separate
 * area files included), and the next open of the name finishes a change a crash interrupted. */
ZYN_API int KDB_rename(Gsv* gsv, KdbHandle* handle, const char* name);
/* Gives the database at path a second name in its folder: hard links of its database file and
 * of every separate area file, replacing a database of that name as KDB_rename does. Neither
 * may be open for writing. The two names share their files: a later write through one changes
 * the other (for a copy kept while the first name is replaced). */
ZYN_API int KDB_link(Gsv* gsv, const char* path, const char* name);
/* Rewrites a packed database in the compact layout: into output, or (null or empty output) in
 * place of the database, which stays readable as old or new at every moment. 0 also when
 * there is nothing to do. In place, -2 after -32388 while a handle in any process has the
 * database open for writing; no writer can start until the rewrite is done. A rewrite into output
 * only reads the database, as a reader does, and is made while a writer has it open. */
ZYN_API int KdbOptimize(Gsv* gsv, const char* path, const char* output);
/* 1 when an area of b (other than "$" ones) is also one of a, 0 when none is; -2 after -32507
 * when an area of either is named "ddd", "did" or "wld". */
ZYN_API int KdbSegmentsUnique(Gsv* gsv, KdbHandle* a, KdbHandle* b);

/* ---- Indexes and find. ----
 *
 * A field can keep a sort index (_IX: entry i is the record with the i-th key; the top bit of an
 * entry is a cluster mark that readers clear) and bounds (_MI, _MX: write-once, the smallest and
 * the largest key). Writes keep both in step unless the handle has KDB_DEFER_INDEX, which marks
 * them stale instead; a stale field is searched by scans until KDB_index_update rebuilds it.
 *
 * A comparator answers negative, 0 or positive as key sorts before, with or after the entry of
 * size bytes. The key is the integer itself for signed, unsigned, date and extended-date fields,
 * a pointer to the 8 bytes of a decimal float, and a pointer to the text for text fields. */

typedef int (*KdbCompareFn)(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
/* callback(gsv, argument, position, entry without its mark); non-zero stops the walk. */
typedef int (*KdbClusterFn)(Gsv* gsv, uintptr_t argument, int32_t position, int32_t entry);

/* The comparator of the field's value type (text: case-sensitive or not by the field's flag). */
ZYN_API KdbCompareFn KDB_field_comparator(Gsv* gsv, KdbHandle* handle, int field);
/* Text comparators over the session's character set; the entry ends at size bytes. */
ZYN_API int kdbfn_strcmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
ZYN_API int kdbfn_strncmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
ZYN_API int kdbfn_stricmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
ZYN_API int kdbfn_strnicmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
/* The key against the stem of the entry, ignoring case. */
ZYN_API int kdbfn_stemcmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);
/* The key (a soundex code) against the soundex code of the entry, as unsigned numbers. */
ZYN_API int kdbfn_soundexcmp(Gsv* gsv, uintptr_t key, const void* entry, int32_t size);

/* Searches count records from start (count below 0: all) of field, or with an index field (-1
 * for none) the records that column lists; a null comparator takes the field's. sorted: binary
 * search. 0 found, 1 not found (position: the last examined, or start - 1 when the key sorts
 * before the first), -2 after -32494. Never gives a record outside the field's table. */
ZYN_API int KDB_find(Gsv* gsv, KdbHandle* handle, int index, int field, int32_t start,
                     int32_t count, KdbCompareFn cmp, uintptr_t key, int sorted, int32_t* position,
                     int32_t* record);
/* KDB_find through the field's usable index (binary), else over all records (linear). */
ZYN_API int KDB_find_ez(Gsv* gsv, KdbHandle* handle, int field, uintptr_t key, int32_t* position,
                        int32_t* record);
/* The usable companions (all -1 when the field has none or they are stale). */
ZYN_API int KDB_index_id(Gsv* gsv, KdbHandle* handle, int field, int* index, int* minimum,
                         int* maximum);
/* The target of an indirect field, else -1. */
ZYN_API int KDB_choices_id(Gsv* gsv, KdbHandle* handle, int field, int* target);
/* Rebuilds (mode 0: the stale fields only) or checks (1: and rewrites what differs; 2 or more:
 * only reports; negative: reports and leaves the stale marks) every index and bounds. -2 when one
 * failed, 1 when something differed, else 0. */
ZYN_API int KDB_index_update(Gsv* gsv, KdbHandle* handle, int mode);
/* Rebuilds one field's index and bounds; 1 when it has neither. */
ZYN_API int KdbIndexForceUpdate(Gsv* gsv, KdbHandle* handle, int field);
/* Decides a filter from the bounds minimum and maximum as record holds them (0 for the database's
 * own bounds; a partition index keeps one pair per partition record): 0 with *answer 0 (no
 * record passes) or 1 (all pass), 1 when only a scan can tell, -2 on failure. value as
 * KDBu_filter_pre converts it. */
ZYN_API int KDBu_IDX_minmax_filter(Gsv* gsv, KdbHandle* handle, KdbField* entry, int minimum,
                                   int maximum, int32_t record, int op, uintptr_t value,
                                   int* answer);
/* Calls callback for position of the index column field and its neighbours of the same cluster
 * (before it, then after it); 0, or -2 (also when a callback answers non-zero). */
ZYN_API int KdbExpandCluster(Gsv* gsv, KdbHandle* handle, int field, int32_t position,
                             KdbClusterFn callback, uintptr_t argument);
/* A caller-kept index column (record numbers of field in key order, -1 after the used part):
 * mode 0 the position of the key value, 1 the position holding record number value (1 when
 * absent), 2 the record of the key value, 3 the record at position value. */
ZYN_API int KDB_mapindex(Gsv* gsv, KdbHandle* handle, int index, int field, KdbCompareFn cmp,
                         int mode, uintptr_t value, int32_t* out);
/* Keeps a caller-kept column in step with record: operation 0 removes it, 1 inserts it by key,
 * 2 moves it (0 then 1). */
ZYN_API int KDB_reindex(Gsv* gsv, KdbHandle* handle, int index, int field, int32_t record,
                        KdbCompareFn cmp, uintptr_t key, int operation);

/* ---- Field access by number. ---- */

ZYN_API const char* KDBF_name(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int KDBF_type(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int KDBF_physical_width(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int KDBF_table_width(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int32_t KDBF_num_entries(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int32_t KDBF_max_entries(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int32_t KDBF_positive_entries(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int KDBF_is_nocache(Gsv* gsv, KdbHandle* handle, int field);
ZYN_API int KDBF_entry_is_empty(Gsv* gsv, KdbHandle* handle, int field, int32_t record);
ZYN_API int KDBF_dispatch_fids(Gsv* gsv, KdbHandle* handle, int field, int* size_field,
                               int* offset_field, int* name_field);
ZYN_API int KDBF_varwidth_fids(Gsv* gsv, KdbHandle* handle, int field, int* size_field,
                               int* offset_field);
/* The file a dispatch field's record names, inside the database's folder: a name from the record
 * that leads outside it (absolute, "..", or through a link) is refused with -32390, for reads as
 * well. */
ZYN_API int KDBF_dispatch_fname(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                                char* buffer, int size);

/* The size of the value; -2 after -32383. */
ZYN_API int32_t KDBF_entry_size(Gsv* gsv, KdbHandle* handle, int field, int32_t record);
ZYN_API int KDBF_read_entry(Gsv* gsv, KdbHandle* handle, int field, int32_t record, void* buffer,
                            int32_t size);
ZYN_API int KDBF_write_entry(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                             const void* data, int32_t length);
ZYN_API int KDBF_read_huge(Gsv* gsv, KdbHandle* handle, int field, int32_t record, void* buffer,
                           int32_t size);
ZYN_API int KDBF_write_huge(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                            const void* data, int32_t length);
ZYN_API int KDBF_read_column(Gsv* gsv, KdbHandle* handle, int field, int32_t first, int32_t end,
                             void* buffer, int32_t size);
ZYN_API int KDBF_write_column(Gsv* gsv, KdbHandle* handle, int field, int32_t first, int32_t end,
                              const void* data, int32_t size);
ZYN_API int KDBF_read_stream(Gsv* gsv, Tstr** out, KdbHandle* handle, int field, int32_t record,
                             int mode);
ZYN_API int KDBF_write_stream(Gsv* gsv, Tstr* stream, KdbHandle* handle, int field, int32_t record);
ZYN_API int KDBF_write_string(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                              const char* text);
ZYN_API int KDBF_read_integer(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                              int32_t* value);
ZYN_API int KDBF_write_integer(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                               int32_t value);
/* The value in a new session-heap block of its exact size (null for size 0); free it with
 * KDBF_read_free. The "h" forms go through KDBF_read_huge and huge blocks. */
ZYN_API int KDBF_read_alloc(Gsv* gsv, KdbHandle* handle, int field, int32_t record, void** block,
                            int32_t* size);
ZYN_API int KDBF_read_free(Gsv* gsv, void* block);
ZYN_API int KDBF_read_alloch(Gsv* gsv, KdbHandle* handle, int field, int32_t record, void** block,
                             int32_t* size);
ZYN_API int KDBF_read_freeh(Gsv* gsv, void* block);
ZYN_API int KDBF_null_to_record(Gsv* gsv, KdbHandle* handle, int field, int32_t count);
ZYN_API int KDBF_blank_to_record(Gsv* gsv, KdbHandle* handle, int field, int32_t count);
/* Flags 2: line breaks and tabs become blanks. */
ZYN_API int KDBF_read_printed(Gsv* gsv, KdbHandle* handle, int field, int32_t record, char* buffer,
                              int size, int flags);
/* 0, 1 when bad text stored a zero, or -2. */
ZYN_API int KDBF_write_printed(Gsv* gsv, KdbHandle* handle, int field, int32_t record,
                               const char* text);
ZYN_API int KDBF_copy(Gsv* gsv, KdbHandle* destination, int destination_field,
                      int32_t destination_first, KdbHandle* source, int source_field,
                      int32_t source_first, int32_t source_end, const uint8_t* skip);
ZYN_API int KDBF_move(Gsv* gsv, KdbHandle* handle, int field, int32_t from, int32_t to,
                      int32_t count);

/* ---- Filters. ---- */

/* Checks the operator and converts the text by the field's value type into *value (for decimal
 * floats *value must point at the caller's 8-byte buffer). */
ZYN_API int KDBu_filter_pre(Gsv* gsv, KdbHandle* handle, int field, int op, const char* text,
                            KdbField** entry, uintptr_t* value);
ZYN_API int KDBu_filter_test(Gsv* gsv, int type, int width, int op, const void* entry,
                             uintptr_t value);
/* Sets the bits of the records of [first, end) that pass; a cancelled scan (the scheduler
 * answered non-zero) reports that and gives -2, never partial bits as success. */
ZYN_API int KDBF_filter(Gsv* gsv, KdbHandle* handle, int field, int32_t first, int32_t end, int op,
                        const char* text, uint8_t* bits, void* work, int32_t work_size,
                        int merge_mode, int skip);
/* 0 with *answer 0 (no record passes) or 1 (every record passes); 1 when only a scan can tell. */
ZYN_API int KDBF_filter_fast(Gsv* gsv, KdbHandle* handle, int field, int op, const char* text,
                             int* answer);

/* ---- Token streams into container files. ---- */

/* Pulls tokens from stream until it ends and writes the text of each (its bytes and length as
 * the token holds them) at the file's current position, one write per token, freeing each
 * token after it; *count (when given) receives the bytes written. 0 when the stream ended, -2
 * when a token could not be had or a write came up short (writing stops there). */
ZYN_API int TstrIntoKct(Gsv* gsv, uint32_t handle, Tstr* stream, int32_t* count);

/* TstrFltNew, the filter stages by name, is declared in <zyn/tstrflt.h>. */

/* ---- Field access by name. ---- */

ZYN_API int KDBN_id_quiet(Gsv* gsv, KdbHandle* handle, const char* name);
ZYN_API int KDBN_id(Gsv* gsv, KdbHandle* handle, const char* name);
ZYN_API int32_t KDBN_num_entries(Gsv* gsv, KdbHandle* handle, const char* name);
ZYN_API int32_t KDBN_entry_size(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record);
ZYN_API int KDBN_read_entry(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                            void* buffer, int32_t size);
ZYN_API int KDBN_write_entry(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                             const void* data, int32_t length);
ZYN_API int KDBN_read_column(Gsv* gsv, KdbHandle* handle, const char* name, int32_t first,
                             int32_t end, void* buffer, int32_t size);
ZYN_API int KDBN_write_string(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                              const char* text);
ZYN_API int KDBN_read_integer(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                              int32_t* value);
ZYN_API int KDBN_write_integer(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                               int32_t value);
ZYN_API int KDBN_read_printed(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                              char* buffer, int size, int flags);
ZYN_API int KDBN_write_printed(Gsv* gsv, KdbHandle* handle, const char* name, int32_t record,
                               const char* text);

/* ---- Aliases. ---- */

ZYN_API int KdbAliasesInit(Gsv* gsv, KdbHandle* handle);
ZYN_API int KdbAliasesSet(Gsv* gsv, KdbHandle* handle, int count, const KdbAlias* entries);
/* The main aliases in a new array (free with KdbAliasesGetFree); count 0 and null when none. */
ZYN_API int KdbAliasesGet(Gsv* gsv, KdbHandle* handle, int* count, KdbAlias** entries);
ZYN_API int KdbAliasesGetFree(Gsv* gsv, int count, KdbAlias* entries);

ZYN_END_DECLS

#endif
