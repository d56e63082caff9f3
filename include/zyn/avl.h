/* The AVL range tree: an ordered store of disjoint ranges of unsigned 32-bit keys, each range
 * carrying a fixed-size data block that the tree never interprets.
 *
 * Owns its nodes and its header (session-heap blocks, colour 33). The data of a node belongs to
 * the owner, who gives five callbacks at creation to move, read, count, cut and free it; the tree
 * calls them with the node's range (start, length, then the data) and, for requests, with the
 * caller's request record of the same shape (an AvlRange first, then request data). Callbacks
 * return 0 or a failure code; the tree turns a failure into -2. A callback must not call the
 * tree it serves (the tree is mid-change while it runs).
 *
 * Writing a range merges it with every range it overlaps and, within the merge limit, with the
 * ranges it touches; deleting a range cuts, splits or removes nodes. With debug flag
 * UTL_DEBUG_AVL_CHECK set the whole tree is checked around writes and deletes (class 1 messages
 * AVL_E_CHECK_PARENT to AVL_E_CHECK_HEIGHT, then a dump).
 *
 * The range maps (<zyn/nmap.h>) and key-value tables (<zyn/tdim.h>) are
 * built on this tree; other code should normally use one of those.
 *
 * Threads: none. A tree belongs to one owner, and its single cursor means a traversal with
 * AvlFirst/AvlNext must not be interleaved with searches, writes or deletes on the same tree. */
#ifndef ZYN_AVL_H
#define ZYN_AVL_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

/* A range: the keys start to start + length - 1 (length at least 1, start + length not past
 * 2^32 - 1). Data follows it at the next 8-byte boundary, so it may hold pointers. */
typedef struct __attribute__((aligned(8))) AvlRange {
  uint32_t start;
  uint32_t length;
} AvlRange;

/* The data block that follows a range. */
#define AVL_RANGE_DATA(range) ((void*)((AvlRange*)(range) + 1))

typedef struct AvlTree AvlTree;

/* Merge limits. Any other value merges touching ranges while the merged length stays within it. */
#define AVL_MERGE_NEVER 0
#define AVL_MERGE_ALWAYS (-1)

/* Consistency-check reports (class 1), each followed by a dump of the tree. Arguments:
 *   AVL_E_CHECK_HEIGHT (const char* label, unsigned long node, int left height, int right height)
 *   AVL_E_CHECK_BALANCE (const char* label, int balance, unsigned long node, int left height,
 *           int right height)
 *   AVL_E_CHECK_FLAG (const char* label, unsigned flags, unsigned long node, unsigned long parent,
 *           unsigned long parent's left, unsigned long parent's right)
 *   AVL_E_CHECK_PARENT (const char* label, unsigned long parent link, unsigned long node,
 *           unsigned long expected parent, unsigned long left, unsigned long right) */

/* length units at offset of the node are about to be removed; the units after them move down. */
typedef int (*AvlCutFn)(Gsv* gsv, AvlRange* node, uint32_t offset, uint32_t length);
/* Move length units from source (a request or an old node) at source_offset into destination at
 * destination_offset. type is the tree's own for old nodes, else the type given to AvlWrite. */
typedef int (*AvlWriteFn)(Gsv* gsv, const AvlRange* source, AvlRange* destination, uint32_t type,
                          uint32_t source_offset, uint32_t destination_offset, uint32_t length);
/* Deliver length units of node (null: a gap where nothing is stored) into the request. */
typedef int (*AvlReadFn)(Gsv* gsv, AvlRange* request, const AvlRange* node, uint32_t request_offset,
                         uint32_t node_offset, uint32_t length);
/* Account for length units of node. */
typedef int (*AvlCountFn)(Gsv* gsv, AvlRange* request, const AvlRange* node,
                          uint32_t request_offset, uint32_t node_offset, uint32_t length);
/* node is about to be freed. */
typedef int (*AvlFreeFn)(Gsv* gsv, AvlRange* node);

/* An empty tree. Every callback may be null. 0, or AVL_E_NOMEM (*out null). */
ZYN_API int AvlCreate(Gsv* gsv, AvlTree** out, uint32_t type, int32_t merge_limit,
                      uint16_t data_size, AvlCutFn cut, AvlWriteFn write, AvlReadFn read,
                      AvlCountFn count, AvlFreeFn free_fn);
ZYN_API uint32_t AvlGetType(Gsv* gsv, const AvlTree* tree);
/* Frees every node (free callback first) and empties the tree; -2 for a null tree, else 0. */
ZYN_API int AvlInit(Gsv* gsv, AvlTree* tree);
/* Frees every node (free callback first) and the header; nothing for a null tree. */
ZYN_API int AvlDestroy(Gsv* gsv, AvlTree* tree);

/* Stores the request's range, merging as described above; type 0 means the tree's own.
 * 0, or -2 for a wrapping or empty range, a failing callback or no memory (tree unchanged). */
ZYN_API int AvlWrite(Gsv* gsv, AvlTree* tree, AvlRange* request, uint32_t type);
/* Removes the request's range, cutting and splitting nodes as needed. 0 or -2. */
ZYN_API int AvlDelete(Gsv* gsv, AvlTree* tree, AvlRange* request);
/* Reads the request's range from one node. partial 0: the node holding start must hold the whole
 * range. partial set: the first node at or above start is taken, the request is moved up to its
 * start and cut to what it holds. 0, or -2 when nothing fitting is stored. */
ZYN_API int AvlRead(Gsv* gsv, AvlTree* tree, AvlRange* request, int partial);
/* Reads the whole range in order, gaps (node null) included. 0 or -2. */
ZYN_API int AvlReadRange(Gsv* gsv, AvlTree* tree, AvlRange* request);
/* Calls the count callback for every node the range meets. 0 or -2. */
ZYN_API int AvlCount(Gsv* gsv, AvlTree* tree, AvlRange* request);
/* Writes every range of source, in order, into destination with source's type. 0, or -2 at the
 * first failure. */
ZYN_API int AvlCopy(Gsv* gsv, AvlTree* destination, AvlTree* source);

/* Search directions. */
#define AVL_EXACT 0       /* the range holding the key, or null */
#define AVL_ABOVE 1       /* else the next range above */
#define AVL_BELOW (-1)    /* else the next range below */
#define AVL_ABOVE_OR (2)  /* else the next above, or else the next below */
#define AVL_BELOW_OR (-2) /* else the next below, or else the next above */

/* The range holding key, or per direction a neighbour; sets the cursor to it. Null when none. */
ZYN_API AvlRange* AvlSearch(Gsv* gsv, AvlTree* tree, uint32_t key, int direction);
ZYN_API AvlRange* AvlFirst(Gsv* gsv, AvlTree* tree);
/* The range after the cursor (and moves the cursor there); null at the end or with no cursor. */
ZYN_API AvlRange* AvlNext(Gsv* gsv, AvlTree* tree);
ZYN_API AvlRange* AvlCur(Gsv* gsv, AvlTree* tree);
/* Prints the tree, one line per node, through IO_printf. */
ZYN_API int AvlDump(Gsv* gsv, AvlTree* tree);

ZYN_END_DECLS

#endif
