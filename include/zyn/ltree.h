/* The leaf tree: document keys ordered by their sort-key values, in a tree of two children per
 * inner node whose leaves are chunks of keys, every inner node counting the entries beneath it,
 * so that the n-th key is found by descending on counts. Leaves are sorted when first read by
 * position, searched or split (stable: keys of equal values keep their arrival order), grow by
 * doubling and split in two when full. Once the tree holds more than its limit it keeps a
 * threshold and turns away every later key that would not sort strictly before it.
 *
 * Values are DlstValue records (<zyn/dlst.h>): an integer in the first four data bytes for the
 * integer classes, else a text of at most 80 bytes (texts equal in their 80 bytes tie).
 *
 * A tree is used by one task at a time: no lock. Results: 0, or -2 after the failure was
 * reported (out of memory: RSL_E_MEMORY), unless a function says otherwise. */
#ifndef ZYN_LTREE_H
#define ZYN_LTREE_H

#include <zyn/base.h>
#include <zyn/dlst.h>

ZYN_BEGIN_DECLS

/* Key flags. */
#define LTREE_KEY_FALLING 0x0001 /* falling order */
#define LTREE_KEY_DOCKEY 0x0100  /* the key is the document key itself */

/* Compare modes of a key. */
#define LTREE_MODE_RISING 3
#define LTREE_MODE_FALLING 5

/* Node flags. */
#define LTREE_LEAF 0x1
#define LTREE_THRESHOLD 0x2 /* the threshold is in force (the root only) */
#define LTREE_SORTED 0x4    /* the leaf's entries are in order */

#define LTREE_FREE_KEY 0xFFFFFFFFu /* a free place of a leaf */

typedef struct LtreeKeyDesc {
  char* name; /* the field's name (the tree's own copy) */
  uint16_t flags;
  uint32_t mode; /* LTREE_MODE_*, set by LtreeNew */
} LtreeKeyDesc;

struct LtreeCtx;
/* Reads the values of a document key, one per sort key; 0 or -2. */
typedef int (*LtreeReadFn)(Gsv* gsv, struct LtreeCtx* tree, uint32_t key, DlstValue* values);
/* -1, 0 or 1 as the first set of values sorts before, equal to or after the second. */
typedef int (*LtreeCompareFn)(Gsv* gsv, struct LtreeCtx* tree, const DlstValue* a,
                              const DlstValue* b);

typedef struct LtreeTuning {
  int32_t unused;
  int32_t granule;      /* 16: capacities are multiples of it */
  int32_t first;        /* 64: the capacity of a first leaf */
  int32_t largest;      /* 8192: a leaf this full splits instead of doubling */
  int32_t divisor;      /* 1 */
  int32_t right_factor; /* 3 */
  int32_t period_cap;   /* 1024 */
} LtreeTuning;

typedef struct LtreeNode {
  uint32_t flags;
  int32_t count;       /* entries beneath (inner nodes) */
  DlstValue* split;    /* inner: an entry that compares before them lies on the left */
  int32_t capacity;    /* leaf */
  int32_t entries;     /* leaf */
  uint32_t* keys;      /* leaf: capacity places, free ones LTREE_FREE_KEY */
  DlstValue* smallest; /* leaf bounds (not tightened by removals) */
  DlstValue* largest;
  struct LtreeNode* parent;
  struct LtreeNode* left;
  struct LtreeNode* right;
} LtreeNode;

/* What LtreeNew takes. */
typedef struct LtreeDesc {
  int16_t source_count;
  const uintptr_t* sources; /* the first: the owner document list the values are read through */
  int32_t limit;
  uint8_t key_count;
  const LtreeKeyDesc* keys;
  const DlstValue* threshold; /* key_count values, or null */
  LtreeReadFn read;
  LtreeCompareFn compare; /* null: key by key in each key's mode */
  uintptr_t user;         /* kept with the tree and copied with it */
} LtreeDesc;

typedef struct LtreeCtx {
  int16_t source_count;
  uintptr_t* sources;
  const LtreeTuning* tuning;
  int32_t limit;
  LtreeKeyDesc* keys;
  uint8_t key_count;
  DlstValue* scratch[2];
  int32_t first_changed; /* -1: no change */
  LtreeNode* root;
  uint32_t threshold_flags;
  DlstValue* threshold;
  LtreeReadFn read;
  LtreeCompareFn compare;
  uintptr_t user;
  HEAP* heap;     /* null: the session heap */
  int32_t period; /* rebalance every this many insertions */
} LtreeCtx;

ZYN_API int LtreeNew(Gsv* gsv, const LtreeDesc* description, LtreeCtx** out);
/* Frees every node, buffer and descriptor and the record; null is ignored. 0. */
ZYN_API int LtreeFree(Gsv* gsv, LtreeCtx* tree);
/* 0 inserted, 1 turned away by the threshold, -2 failure (the tree unchanged). */
ZYN_API int LtreeInsert(Gsv* gsv, LtreeCtx* tree, uint32_t key);
/* The key at a position; -2 outside the tree. */
ZYN_API int LtreeAt(Gsv* gsv, LtreeCtx* tree, int32_t position, uint32_t* key);
/* The position of a key; -2 when it is not in the tree. */
ZYN_API int LtreeFind(Gsv* gsv, LtreeCtx* tree, uint32_t key, int32_t* position);
/* Copies the keys of positions 0 to n-1 (n clamped to the tree's size) into array: their
 * number, or -2. */
ZYN_API int32_t LtreeGetKeys(Gsv* gsv, LtreeCtx* tree, uint32_t* array, int32_t n);
/* The lowest position whose entry changed, -1 for none (or no tree). */
ZYN_API int32_t LtreeFirstChanged(Gsv* gsv, LtreeCtx* tree);
/* The number of keys in the tree (0 for no tree). */
ZYN_API int32_t LtreeSize(Gsv* gsv, LtreeCtx* tree);
/* Removes the key; -2 when it is not in the tree. */
ZYN_API int LtreeRemoveKey(Gsv* gsv, LtreeCtx* tree, uint32_t key);
/* Removes every key in [first, first + length): their number. */
ZYN_API int32_t LtreeRemoveRange(Gsv* gsv, LtreeCtx* tree, uint32_t first, uint32_t length);
/* Positions clamped to the tree; when to reaches limit - 1 the entries from the last down to the
 * limit go; the leaves over from..to are sorted. */
ZYN_API int LtreeTrim(Gsv* gsv, LtreeCtx* tree, int32_t from, int32_t to);
/* Frees what *out held and makes it a deep copy of tree (first changed -1). */
ZYN_API int LtreeSnapshot(Gsv* gsv, LtreeCtx** out, LtreeCtx* tree);

ZYN_END_DECLS

#endif
