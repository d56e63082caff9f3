/* Feature lists and feature vectors of the document pipeline.
 *
 * A feature list (FvFtrList) holds a document's significant words, numbers and phrases with
 * their weights; the summarizer makes one per document and stores it in the document's
 * "ZYNFEATURES" field in the binary form below (or as text). Feature vectors number the features
 * of a set of documents through a feature table (FvTab) and compare documents by the cosine of
 * their vectors in unsigned 16.16 fixed point.
 *
 * Binary form (little-endian): byte 0 the version 0x10, byte 1 0, bytes 2-3 the total length
 * with the header, bytes 4-5 the number of features; then per feature the kind and flags (a
 * phrase or number: one byte, the kind; a word: 0x80 | flags for flags up to 63, else
 * 0xC0 | (flags & 0x3F) and flags >> 6), the weight (one byte below 128, else (weight & 0x7F) |
 * 0x80 and weight >> 7; weights above 32767 are stored as 32767), a length byte (at most 255)
 * and the text (FvFtrTextGet) without its NUL. A list whose form would pass 65535 bytes is
 * stored with the features that fit. The reader also takes the older version-0 form.
 *
 * Text form: the texts separated by ", ", each followed by "*weight" when the weight is not 0
 * and "=value" when the value is not 0 (neither with FV_ENC_NO_WEIGHTS).
 *
 * Threads: a list, table or vector belongs to one caller at a time. */
#ifndef ZYN_FEATURES_H
#define ZYN_FEATURES_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

struct DlstObj;

/* ---- Feature lists. ---- */

#define FV_KIND_WORD 0
#define FV_KIND_PHRASE 1
#define FV_KIND_NUMBER 2

#define FV_FLAG_CLASS1 1
#define FV_FLAG_CLASS2 2
#define FV_FLAG_CLASS4 4
#define FV_FLAG_CAPITAL 8
#define FV_FLAG_NOSTEM 16 /* keep the text unstemmed */

/* Encoding modes (FvFtrEncode); FvFtrDecode needs FV_ENC_BINARY. */
#define FV_ENC_BINARY 1
#define FV_ENC_TEXT 2
#define FV_ENC_GROW 4       /* the text form's buffer grows; else the text is cut to fit */
#define FV_ENC_NO_WEIGHTS 8 /* the text form without weights and values */

/* Decoding results. */
#define FV_DEC_OK 0
#define FV_DEC_NO_FIELD 1 /* FvFtrFieldRead: the document has no "ZYNFEATURES" value */
#define FV_DEC_VERSION 2  /* a version this reader does not know */
#define FV_DEC_DAMAGED 3  /* the lengths do not agree with the contents */
#define FV_DEC_EMPTY 4    /* no data */

/* The string pool of a list: texts copied NUL-terminated into blocks of block_size bytes; a text
 * never spans two blocks, so a longer one than block_size - 1 is cut. */
typedef struct FvStrPool {
  HEAP* heap;
  char** blocks;
  uint32_t block_count;
  uint32_t block_capacity;
  uint16_t block_size;
  uint32_t used; /* bytes used in the last block */
} FvStrPool;

typedef struct FvFtrEntry {
  char* text;     /* words: the stem key; phrases and numbers: the text */
  char* alt_text; /* the display form, the same pointer as text, or null */
  uint32_t kind;  /* FV_KIND_* */
  uint32_t flags; /* FV_FLAG_* (16 bits used) */
  uint32_t weight;
  uint32_t value; /* 0 unless a caller sets it */
} FvFtrEntry;

typedef struct FvFtrList {
  FvFtrEntry* entries; /* huge block of the list's heap */
  uint32_t count;
  uint32_t capacity;
  uintptr_t value; /* the caller's, copied with the list */
  HEAP* heap;      /* null: the session heap */
  FvStrPool pool;
} FvFtrList;

/* 0 and a new empty list on heap (null: the session heap), or -2 with *out null. */
ZYN_API int FvFtrListNew(Gsv* gsv, HEAP* heap, FvFtrList** out);
ZYN_API void FvFtrListFree(Gsv* gsv, FvFtrList* list);
/* Clears the texts and the entries and makes room for at least n. 0 or -2. */
ZYN_API int FvFtrListReset(Gsv* gsv, FvFtrList* list, uint32_t n);
/* Appends a copy of entry (texts into the pool; an alternate text equal to the text shares it);
 * *added (when given) the new entry. 0 or -2. */
ZYN_API int FvFtrListAppend(Gsv* gsv, FvFtrList* list, const FvFtrEntry* entry, FvFtrEntry** added);
/* target becomes a copy of source with its caller value; on failure target is empty. 0 or -2. */
ZYN_API int FvFtrListCopy(Gsv* gsv, FvFtrList* target, const FvFtrList* source);
ZYN_API void FvFtrListTruncate(Gsv* gsv, FvFtrList* list, uint32_t n);
/* The alternate text when set, else the text. */
ZYN_API const char* FvFtrTextGet(const FvFtrEntry* entry);

/* Encodes the list by mode into *buffer of *size bytes (null or too small: made or grown on the
 * list's heap as a huge block, *size its new size); *length the bytes written (the text form
 * without its NUL). -2 for a mode with neither form. Free the buffer with FvFtrBufFree. */
ZYN_API int FvFtrEncode(Gsv* gsv, FvFtrList* list, uint32_t mode, char** buffer, uint32_t* size,
                        uint32_t* length);
ZYN_API void FvFtrBufFree(Gsv* gsv, FvFtrList* list, char* buffer);
/* Decodes the binary form at data into list (reset first), trusting the header's length:
 * FV_DEC_*, or -2 (mode without FV_ENC_BINARY, no memory). Every result but 0 leaves the list
 * empty. */
ZYN_API int FvFtrDecode(Gsv* gsv, FvFtrList* list, uint32_t mode, const void* data);
/* Reads and decodes the "ZYNFEATURES" value of a list entry: FV_DEC_NO_FIELD (list emptied)
 * without one, else the decoding result. The raw bytes are read into *buffer of *size bytes
 * (a huge block of the session heap, grown as needed and handed back) when buffer is given,
 * else into a block freed before the return. */
ZYN_API int FvFtrFieldRead(Gsv* gsv, FvFtrList* list, struct DlstObj* documents, uint32_t entry,
                           char** buffer, uint32_t* size);

/* ---- Feature vectors, maps, tables and similarity. ---- */

/* The record every vector, map and table is made for: its first word the heap (null: the
 * session heap), then the session. */
typedef struct FvOwner {
  HEAP* heap;
  Gsv* session;
} FvOwner;

/* An unsigned 16.16 value. */
typedef struct FvFixed {
  uint32_t whole;
  uint16_t fraction;
} FvFixed;

#define FV_NORM_VALID 1 /* the cached norm is valid; every change of the values clears it */
#define FV_FIXED_SIZE 2 /* the entry array is neither reallocated nor freed */

typedef struct FvVectEntry {
  uint32_t feature;
  uint16_t whole;
  uint16_t fraction;
} FvVectEntry;

typedef struct FvDenseCell {
  uint32_t whole;
  uint16_t fraction;
} FvDenseCell;

/* A sparse vector. */
typedef struct FvVect {
  FvOwner* owner;
  FvVectEntry* entries;
  uint32_t norm_whole;
  uint16_t norm_fraction;
  uint32_t count;
  uint8_t flags;
} FvVect;

/* A dense vector: one cell per feature number below count. */
typedef struct FvDense {
  FvOwner* owner;
  FvDenseCell* cells;
  uint32_t norm_whole;
  uint16_t norm_fraction;
  uint32_t count;
  uint8_t flags;
} FvDense;

typedef struct FvMapEnt {
  uintptr_t value; /* the caller's document handle */
  FvVect* vector;
} FvMapEnt;

typedef struct FvMap {
  FvOwner* owner;
  FvMapEnt** entries;
  uint32_t count;
  uint32_t capacity;
} FvMap;

/* A table entry: a feature (texts in the table's pool) and its number, counted from 0 in order
 * of insertion in full 32 bits. */
typedef struct FvTabEntry {
  FvFtrEntry entry;
  uint32_t number;
} FvTabEntry;

typedef struct FvTab FvTab;
typedef struct FvBits {
  FvOwner* owner;
  uint32_t bits;
  uint8_t* bytes; /* (bits >> 3) + 1 */
} FvBits;
typedef struct FvInv FvInv;

/* Sparse vectors. All return 0 or -2 unless said. */
ZYN_API int FvVectNew(FvOwner* owner, FvVect** out, uint32_t n);
ZYN_API void FvVectFree(FvVect* vector);
/* The non-zero cells of source as entries of target (feature number = cell index); n -1
 * counts them first, else room for n (a fixed-size target keeps its room). An empty result
 * frees the entries unless target is fixed size. A failure leaves count 0. */
ZYN_API int FvVectCompact(FvVect* target, const FvDense* source, int32_t n);
ZYN_API int FvVectAssign(FvVect* target, const FvVect* source);
/* Copies min(target count, source count) entries. */
ZYN_API void FvVectCopy(FvVect* target, const FvVect* source);
ZYN_API void FvVectClear(FvVect* vector);
ZYN_API uint32_t FvVectCountUsed(const FvVect* vector);
ZYN_API void FvVectSortByFeature(FvVect* vector);
ZYN_API void FvVectSort(FvVect* vector);

/* Dense vectors. */
ZYN_API int FvDenseNew(FvOwner* owner, FvDense** out, uint32_t n);
ZYN_API void FvDenseFree(FvDense* dense);
/* Adds each entry of sparse to the cell of its feature number (16.16 with carry); a feature
 * number beyond the cells is left out. */
ZYN_API void FvDenseAdd(FvDense* dense, const FvVect* sparse);

/* Maps of (document, vector) pairs. */
ZYN_API int FvMapNew(FvOwner* owner, FvMap** out);
/* Frees every entry with its vector, then the map. */
ZYN_API void FvMapFree(FvMap* map);
/* Makes room for n entries. */
ZYN_API int FvMapAlloc(FvMap* map, uint32_t n);
/* Frees every entry; the map stays. */
ZYN_API void FvMapClear(FvMap* map);
/* Appends the entry (the map takes it over). */
ZYN_API int FvMapEntAppend(FvMap* map, FvMapEnt* entry);
typedef int (*FvMapCmpFn)(const FvMapEnt* a, const FvMapEnt* b);
ZYN_API void FvMapSort(FvMap* map, FvMapCmpFn compare);
ZYN_API int FvMapEntNew(FvOwner* owner, FvMapEnt** out, uintptr_t value);
ZYN_API void FvMapEntFree(FvOwner* owner, FvMapEnt* entry);
/* The mean of the vectors of entries start .. start + n - 1 into dense (cleared first); a
 * negative start counts as 0, a negative n or one past the end takes the entries to the end. */
ZYN_API void FvMapSliceMean(const FvMap* map, FvDense* dense, int32_t start, int32_t n);
/* The entry's vector from the feature list: words without an alternate text and without
 * FV_FLAG_NOSTEM are stemmed first (their text becomes the alternate text), every text is found
 * in or added to the table, and the vector is sorted by feature number. */
ZYN_API int FvMapDocAdd(FvOwner* owner, FvMapEnt* entry, FvFtrList* list, FvTab* table);

/* Feature tables. */
ZYN_API int FvTabNew(FvOwner* owner, FvTab** out);
ZYN_API void FvTabFree(FvTab* table);
/* Finds the entry's text or adds a copy under the next number. *added and *number when given. */
ZYN_API int FvTabAdd(FvTab* table, const FvFtrEntry* entry, FvTabEntry** added, uint32_t* number);
/* 0 with the entry of the text, or -2 when there is none. */
ZYN_API int FvTabFind(FvTab* table, const char* text, FvTabEntry** found);
/* The entry of number n, or null. */
ZYN_API FvTabEntry* FvTabNth(FvTab* table, uint32_t n);
ZYN_API uint32_t FvTabCount(const FvTab* table);

/* Bit sets and feature indexes. */
ZYN_API int FvBitsNew(FvOwner* owner, FvBits** out, uint32_t n);
ZYN_API void FvBitsFree(FvBits* bits);
/* Per feature number below features, the map positions whose vectors hold it (only features
 * whose mask cell is non-zero, when a mask is given). */
ZYN_API int FvInvNew(FvOwner* owner, FvInv** out, const FvMap* map, const FvDense* mask,
                     uint32_t features);
ZYN_API void FvInvFree(FvInv* index);
/* Clears bits, then sets the bit of every map position that shares a feature with vector. */
ZYN_API void FvInvMark(const FvInv* index, const FvVect* vector, FvBits* bits);

/* Cosine similarity over the features whose mask cell is non-zero (all without a mask), in
 * 16.16, truncated; 0 when a norm is 0. The norms are cached in the vectors. 0 or -2 (a null
 * vector or out). */
ZYN_API int FvSimSparse(Gsv* gsv, FvVect* a, FvVect* b, const FvDense* mask, FvFixed* out);
ZYN_API int FvSimMixed(Gsv* gsv, FvVect* a, FvDense* b, const FvDense* mask, FvFixed* out);
ZYN_API int FvSimDense(Gsv* gsv, FvDense* a, FvDense* b, const FvDense* mask, FvFixed* out);

ZYN_END_DECLS

#endif
