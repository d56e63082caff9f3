// Configuration trees: creation, the tree's heap, walking, arguments and changes.
//
// Every block of a tree comes from the tree's own heap and goes with it; blocks are given back one
// by one only where a replaced argument array or a refused string copy would otherwise linger.
#include <cstring>

#include <zyn/charset.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/ostr.h>
#include "runtime/cdb/cdb_internal.h"
#include "runtime/charset/cset_lib.h"

namespace {

// Builds and edits a tree whose nodes, arguments and text copies come from one heap that also
// holds the tree record, so destroying that heap ends them together. Small blocks are cut from
// chunks through TreeAlloc, while CDB_alloc takes single heap blocks that can be given back.
// Children form a singly linked list, and lookups and counts see just the nodes marked present.
// Setting a raw text clears that mark, because the converted value no longer fits it; setting a
// value puts it back.
constexpr int kHeapNameMax = 31;
constexpr uint32_t kChunk = 16384;

bool Present(const CdbNode* n) {
  return (n->flags & CDB_NODE_PRESENT) != 0;
}

// An id of 0 works as a wildcard, so a node whose own id is 0 cannot be searched for by id alone.
bool IdMatches(const CdbNode* n, int id) {
  return id == 0 || n->id == id;
}

// A null name matches every node, but a node without a name fails against any name that is given.
bool NameMatches(Gsv* gsv, const CdbNode* n, const char* name) {
  if (name == nullptr) return true;
  return n->name != nullptr && zyn_cdb::SameName(gsv, n->name, name);
}

}  // namespace

namespace zyn_cdb {

// A tree is made of many small blocks that live as long as it: they are cut from chunks, so that
// reading a text costs one heap allocation per chunk rather than several per statement. Blocks
// larger than a quarter of a chunk come from the heap itself.
void* TreeAlloc(Gsv* gsv, CDB* tree, size_t size) {
  // Sizes are rounded up to a multiple of 8 (13 becomes 16), which keeps every later block in the
  // chunk on an 8-byte step.
  size = (size + 7) & ~size_t{7};
  if (size > kChunk / 4) return CDB_alloc(gsv, tree, static_cast<uint32_t>(size));
  // The rest of the old chunk is given up when it is too short. Requests here are at most 4096
  // bytes, so less than that is lost. If the new chunk fails, the old one stays current.
  if (tree->arena == nullptr || tree->arena_left < size) {
    auto* chunk = static_cast<char*>(CDB_alloc(gsv, tree, kChunk));
    if (chunk == nullptr) return nullptr;
    tree->arena = chunk;
    tree->arena_left = kChunk;
  }
  // The block is an inner part of a chunk, not a block the heap knows, so it must not be passed to
  // CDB_free or CDB_realloc.
  void* block = tree->arena;
  tree->arena += size;
  tree->arena_left -= static_cast<uint32_t>(size);
  return block;
}

// The length decides what is copied, so the bytes may contain zeros; the terminator is added on
// top. With length 0, bytes may be null.
char* CopyBytes(Gsv* gsv, CDB* tree, const char* bytes, size_t length) {
  auto* copy = static_cast<char*>(TreeAlloc(gsv, tree, length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// The name and file pointers are stored, not copied, and must live as long as the node. Fields not
// set here keep what the allocation delivered, so callers rely on zeroed memory for the links,
// arguments and flags.
CdbNode* NewNode(Gsv* gsv, CDB* tree, const char* name, uint32_t origin, const char* file,
                 uint32_t line) {
  auto* node = static_cast<CdbNode*>(TreeAlloc(gsv, tree, sizeof(CdbNode)));
  if (node == nullptr) return nullptr;
  node->name = const_cast<char*>(name);
  node->origin = origin;
  node->file = file;
  node->line = line;
  node->last_line = line;
  return node;
}

// The count leaves out the name. Without lengths each text is measured up to its terminator, and a
// null text becomes an empty one.
bool SetRawArgs(Gsv* gsv, CDB* tree, CdbNode* node, int count, const char* const* texts,
                const uint16_t* lengths) {
  if (count <= 0) {
    node->count = 0;
    node->args = nullptr;
    return true;
  }
  auto* args = static_cast<CdbArg*>(TreeAlloc(gsv, tree, sizeof(CdbArg) * count));
  if (args == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    const char* t = texts[i] != nullptr ? texts[i] : "";
    size_t n = lengths != nullptr ? lengths[i] : strlen(t);
    args[i].raw = CopyBytes(gsv, tree, t, n);
    if (args[i].raw == nullptr) return false;
    args[i].length = static_cast<uint16_t>(n);
  }
  // The node is changed only after every copy has succeeded, so a failure leaves its former
  // arguments in place.
  node->args = args;
  node->count = count;
  return true;
}

// Nodes go in at the front: linking A and then B makes the root's children read B, A.
void LinkFirst(CDB* tree, CdbNode* node) {
  node->next = tree->root.child;
  tree->root.child = node;
}

}  // namespace zyn_cdb

using namespace zyn_cdb;

extern "C" {

ZYN_API int CDB_create(Gsv* gsv, CDB** out, const char* name) {
  // The result is cleared first, so the caller finds null after any later failure.
  if (out != nullptr) *out = nullptr;
  if (out == nullptr) return Report(gsv, kNoMemory);
  char heap_name[64];
  const char* base = IO_getfname(gsv, name != nullptr ? name : "");
  STR_sprintf(gsv, heap_name, kHeapNameMax + 1, "CDB(%s)", base != nullptr ? base : "");
  HEAP* heap = HEAP_create(gsv, 0, 0, heap_name);
  if (heap == nullptr) return Report(gsv, kNoMemory);
  // The tree record lives in its own heap. Its arena and usage fields are not set here but are
  // read later, so the block has to arrive zeroed.
  auto* tree = static_cast<CDB*>(HEAP_alloc(gsv, heap, sizeof(CDB), HEAP_NO_COLOR));
  if (tree == nullptr) {
    HEAP_destroy(gsv, heap);
    return Report(gsv, kNoMemory);
  }
  tree->heap = heap;
  *out = tree;
  return 0;
}

ZYN_API int CDB_destroy(Gsv* gsv, CDB* tree) {
  if (tree == nullptr) return 0;
  // The usage stream is closed while the tree record can still be read; once the heap is
  // destroyed, the tree pointer is dead.
  if (tree->usage != nullptr) {
    OSTR_putline(gsv, tree->usage, "$$");
    OSTR_destroy(gsv, tree->usage);
    tree->usage = nullptr;
  }
  // The tree record itself lives on the heap.
  return HEAP_destroy(gsv, tree->heap);
}

ZYN_API void* CDB_alloc(Gsv* gsv, CDB* tree, uint32_t size) {
  if (tree == nullptr || size == 0) return nullptr;
  return HEAP_alloc_huge(gsv, tree->heap, size, HEAP_NO_COLOR);
}

ZYN_API void* CDB_realloc(Gsv* gsv, CDB* tree, void* block, uint32_t size) {
  // A size of 0 returns null without freeing the block, so the caller still holds the old one.
  if (tree == nullptr || size == 0) return nullptr;
  if (block == nullptr) return CDB_alloc(gsv, tree, size);
  return HEAP_realloc_huge(gsv, tree->heap, block, size, HEAP_NO_COLOR);
}

ZYN_API char* CDB_strcpy(Gsv* gsv, CDB* tree, const char* text) {
  if (tree == nullptr || text == nullptr) return nullptr;
  const size_t n = strlen(text);
  auto* copy = static_cast<char*>(CDB_alloc(gsv, tree, static_cast<uint32_t>(n + 1)));
  if (copy != nullptr) memcpy(copy, text, n + 1);
  return copy;
}

ZYN_API int CDB_free(Gsv* gsv, CDB* tree, void* block) {
  if (tree != nullptr && block != nullptr) HEAP_free_huge(gsv, tree->heap, block);
  return 0;
}

// ---- Walking ----

ZYN_API CdbNode* CDB_get_rootkw(Gsv*, CDB* tree) {
  return tree != nullptr ? &tree->root : nullptr;
}

// The index n starts at 0 and counts matches only. With child ids 5, 7, 5, asking for id 5 and n 1
// skips the 7 and returns the third child.
ZYN_API CdbNode* CDB_get_childkw(Gsv*, CdbNode* node, int id, int n) {
  if (node == nullptr || n < 0) return nullptr;
  for (CdbNode* c = node->child; c != nullptr; c = c->next) {
    if (!Present(c) || !IdMatches(c, id)) continue;
    if (n-- == 0) return c;
  }
  return nullptr;
}

// The search goes on from the link in after, so a loop that removes nodes must fetch the following
// one first: CDB_remove_childkw clears that link.
ZYN_API CdbNode* CDB_nextchildkw(Gsv*, CdbNode* parent, CdbNode* after, int id) {
  if (parent == nullptr) return nullptr;
  CdbNode* c = after != nullptr ? after->next : parent->child;
  for (; c != nullptr; c = c->next)
    if (Present(c) && IdMatches(c, id)) return c;
  return nullptr;
}

ZYN_API int CDB_get_childct(Gsv*, CdbNode* node, int id) {
  if (node == nullptr) return 0;
  int n = 0;
  for (CdbNode* c = node->child; c != nullptr; c = c->next)
    if (Present(c) && IdMatches(c, id)) ++n;
  return n;
}

ZYN_API CdbNode* CDBN_get_childkw(Gsv* gsv, CdbNode* node, const char* name, int n) {
  if (node == nullptr || n < 0) return nullptr;
  for (CdbNode* c = node->child; c != nullptr; c = c->next) {
    if (!Present(c) || !NameMatches(gsv, c, name)) continue;
    if (n-- == 0) return c;
  }
  return nullptr;
}

ZYN_API int CDBN_get_childct(Gsv* gsv, CdbNode* node, const char* name) {
  if (node == nullptr) return 0;
  int n = 0;
  for (CdbNode* c = node->child; c != nullptr; c = c->next)
    if (Present(c) && NameMatches(gsv, c, name)) ++n;
  return n;
}

// ---- Arguments ----

ZYN_API int CDB_get_argct(Gsv*, CdbNode* node) {
  if (node == nullptr || !Present(node)) return 0;
  // The name counts as argument 0, so a node with two arguments gives 3.
  return node->count + 1;
}

// Index -1 is the id, 0 the name and 1 onwards the arguments. The result 0 also stands for an
// index out of range, so callers check CDB_get_argct when the difference matters.
ZYN_API intptr_t CDB_get_argval(Gsv*, CdbNode* node, int i) {
  if (node == nullptr) return 0;
  if (i == -1) return node->id;
  if (i == 0) return reinterpret_cast<intptr_t>(node->name);
  if (i < 0 || i > node->count || node->args == nullptr) return 0;
  return node->args[i - 1].value;
}

ZYN_API char* CDB_get_argval_raw(Gsv*, CdbNode* node, int i) {
  if (node == nullptr) return nullptr;
  if (i == 0) return node->name;
  if (i < 1 || i > node->count || node->args == nullptr) return nullptr;
  return node->args[i - 1].raw;
}

// ---- Changes ----

ZYN_API CdbNode* CDB_add_childkw(Gsv* gsv, CDB* tree, CdbNode* parent, CdbNode* after,
                                 const char* name, int id) {
  if (tree == nullptr || parent == nullptr) return nullptr;
  // The present mark is not set here, so lookups pass over the new node until CDB_set_argval, or
  // CDB_set_argct with n 1, sets it.
  CdbNode* node = NewNode(gsv, tree, name, CDB_ORIGIN_PROGRAM, nullptr, 0);
  if (node == nullptr) return nullptr;
  node->id = id;
  if (after == nullptr) {
    node->next = parent->child;
    parent->child = node;
  } else {
    node->next = after->next;
    after->next = node;
  }
  return node;
}

ZYN_API int CDB_remove_childkw(Gsv*, CDB*, CdbNode* parent, CdbNode* node) {
  if (parent == nullptr || node == nullptr) return -2;
  // Walking the links rather than the nodes lets the first child be removed in the same way as a
  // later one. The node's memory stays with the tree.
  for (CdbNode** link = &parent->child; *link != nullptr; link = &(*link)->next) {
    if (*link != node) continue;
    *link = node->next;
    node->next = nullptr;
    return 0;
  }
  return -2;
}

ZYN_API int CDB_set_argct(Gsv* gsv, CDB* tree, CdbNode* node, int n) {
  if (node == nullptr || n < 1) return -2;
  // The caller's n includes the name: 3 means two arguments.
  const int count = n - 1;
  // A replaced array stays with the tree until it is destroyed (it may be part of a chunk).
  if (count == 0) {
    node->args = nullptr;
    node->count = 0;
    node->flags |= CDB_NODE_PRESENT;
    return 0;
  }
  // A shrinking node keeps its array but forgets the spare room: after going from four arguments
  // to two, a third needs a new array.
  if (count <= node->count && node->args != nullptr) {
    // Clearing uses the old count, so it must come before the new one is stored. Earlier arguments
    // are lost here and when growing alike.
    memset(node->args, 0, sizeof(CdbArg) * node->count);
    node->count = count;
    return 0;
  }
  auto* args = static_cast<CdbArg*>(TreeAlloc(gsv, tree, sizeof(CdbArg) * count));
  // The array is stored before the check, so a failed allocation leaves a node with no array and
  // count 0, which the getters handle.
  node->args = args;
  if (args == nullptr) {
    node->count = 0;
    return -2;
  }
  node->count = count;
  return 0;
}

ZYN_API int CDB_set_argval(Gsv*, CDB*, CdbNode* node, int i, intptr_t value) {
  if (node == nullptr || i < -1 || i > node->count) return -2;
  if (i == -1)
    node->id = static_cast<int32_t>(value);
  else if (i == 0)
    node->name = reinterpret_cast<char*>(value);
  else
    node->args[i - 1].value = value;
  // One value marks the whole node present, whatever the state of its other arguments.
  node->flags |= CDB_NODE_PRESENT;
  return 0;
}

ZYN_API int CDB_set_argval_raw(Gsv*, CDB*, CdbNode* node, int i, const char* text, int length) {
  if (node == nullptr || i < 1 || i > node->count || node->args == nullptr) return -2;
  if (length < 0) length = text != nullptr ? static_cast<int>(strlen(text)) : 0;
  // The text is not copied, so it must outlive the node's use of it; CDB_set_argval_string makes a
  // copy instead.
  node->args[i - 1].raw = const_cast<char*>(text);
  node->args[i - 1].length = static_cast<uint16_t>(length);
  node->flags &= static_cast<uint16_t>(~CDB_NODE_PRESENT);
  node->origin = CDB_ORIGIN_PROGRAM;
  return 0;
}

ZYN_API int CDB_set_argval_string(Gsv* gsv, CDB* tree, CdbNode* node, int i, const char* text,
                                  CdbSchema schema) {
  if (node == nullptr || i < 1 || i > node->count || node->args == nullptr) return -2;
  const char* t = text != nullptr ? text : "";
  uint32_t length = locStrlen(CSetCurrent(gsv), t);
  // The copy is a heap block of its own, not part of a chunk, because a refused string is freed
  // again below.
  auto* copy = static_cast<char*>(CDB_alloc(gsv, tree, length + 1));
  if (copy == nullptr) return -2;
  memcpy(copy, t, length);
  CdbArg& arg = node->args[i - 1];
  // The old state is saved so that a string refused by the schema leaves this argument as it was.
  char* old_raw = arg.raw;
  uint16_t old_length = arg.length;
  intptr_t old_value = arg.value;
  arg.raw = copy;
  arg.length = static_cast<uint16_t>(length);
  if (schema == nullptr) {
    node->flags &= static_cast<uint16_t>(~CDB_NODE_PRESENT);
    return 0;
  }
  // The schema is applied to the whole node, not just to the argument that changed.
  int rc = CDB_parse_kw(gsv, tree, node, schema);
  if (rc < 0) {
    arg.raw = old_raw;
    arg.length = old_length;
    arg.value = old_value;  // the failed parse may have converted the copy already
    CDB_free(gsv, tree, copy);
    return rc;
  }
  return 0;
}

}  // extern "C"
