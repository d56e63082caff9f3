// AVL range tree: nodes are disjoint key ranges with an owner-defined data block.

#include <zyn/avl.h>

#include <algorithm>
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/session/session_lib.h"

namespace {

constexpr uint32_t kAvlColour = 33;
constexpr uint8_t kRightChild = 1;  // flags bit 0: the node is its parent's right child

struct AvlNode {
  AvlNode* left;
  AvlNode* right;
  AvlNode* parent;
  int16_t balance;  // height(right) - height(left)
  uint8_t flags;
  AvlRange range;  // followed by data_size bytes
};

static_assert(offsetof(AvlNode, range) % 8 == 0, "range data must be pointer-aligned");

}  // namespace

struct AvlTree {
  AvlNode* root;
  AvlNode* cursor;
  uint32_t type;
  uint16_t data_size;
  int32_t merge_limit;
  AvlCutFn cut;
  AvlWriteFn write;
  AvlReadFn read;
  AvlCountFn count;
  AvlFreeFn free_fn;
};

namespace {

uint64_t End(const AvlNode* n) {
  return uint64_t{n->range.start} + n->range.length;
}

bool Joinable(const AvlTree* t, uint64_t merged_length) {
  if (t->merge_limit == AVL_MERGE_ALWAYS) return true;
  if (t->merge_limit == AVL_MERGE_NEVER) return false;
  return merged_length <= static_cast<uint32_t>(t->merge_limit);
}

AvlNode* NewNode(Gsv* gsv, AvlTree* t, uint32_t start, uint32_t length) {
  auto* n = static_cast<AvlNode*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(sizeof(AvlNode) + t->data_size), kAvlColour));
  if (n == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, AVL_E_NOMEM);
    return nullptr;
  }
  n->range.start = start;
  n->range.length = length;
  return n;
}

// Frees a node that is no longer linked (free callback first).
void FreeNode(Gsv* gsv, AvlTree* t, AvlNode* n) {
  if (t->free_fn != nullptr) t->free_fn(gsv, &n->range);
  HEAP_free(gsv, nullptr, n);
}

AvlNode* Leftmost(AvlNode* n) {
  while (n != nullptr && n->left != nullptr) n = n->left;
  return n;
}

AvlNode* Successor(AvlNode* n) {
  if (n->right != nullptr) return Leftmost(n->right);
  while (n->parent != nullptr && (n->flags & kRightChild)) n = n->parent;
  return n->parent;
}

// Links child below parent on the given side (parent null: child becomes the root).
void Link(AvlTree* t, AvlNode* parent, bool right, AvlNode* child) {
  if (parent == nullptr) {
    t->root = child;
  } else if (right) {
    parent->right = child;
  } else {
    parent->left = child;
  }
  if (child != nullptr) {
    child->parent = parent;
    child->flags = right ? (child->flags | kRightChild) : (child->flags & ~kRightChild);
  }
}

AvlNode* ChildOn(const AvlNode* n, bool right) {
  return right ? n->right : n->left;
}

// Rotates x down towards the side opposite `right`: its child on side `right` rises into x's
// place (right true is a left rotation). Parent links and side flags are kept; balances are set
// by the caller.
AvlNode* Rotate(AvlTree* t, AvlNode* x, bool right) {
  AvlNode* y = ChildOn(x, right);
  AvlNode* p = x->parent;
  bool side = x->flags & kRightChild;
  Link(t, x, right, ChildOn(y, !right));
  Link(t, y, !right, x);
  Link(t, p, side, y);
  return y;
}

// Rebalances p whose balance reached +-2; returns the new subtree root. After an insertion the
// subtree's height is back to what it was; after a deletion it may be one lower (*shrunk).
// The two heavy sides mirror each other: `heavy` is +1 when p leans right, -1 when it leans left.
AvlNode* Rebalance(AvlTree* t, AvlNode* p, bool* shrunk) {
  const bool right = p->balance == 2;
  const int16_t heavy = right ? 1 : -1;
  AvlNode* c = ChildOn(p, right);
  if (c->balance * heavy >= 0) {  // c leans the same way as p, or not at all: one rotation
    Rotate(t, p, right);
    if (c->balance == 0) {
      p->balance = heavy;
      c->balance = static_cast<int16_t>(-heavy);
      *shrunk = false;
    } else {
      p->balance = 0;
      c->balance = 0;
      *shrunk = true;
    }
    return c;
  }
  // c leans the other way: its inner child g rises over both.
  AvlNode* g = ChildOn(c, !right);
  Rotate(t, c, !right);
  Rotate(t, p, right);
  p->balance = static_cast<int16_t>(g->balance == heavy ? -heavy : 0);
  c->balance = static_cast<int16_t>(g->balance == -heavy ? heavy : 0);
  g->balance = 0;
  *shrunk = true;
  return g;
}

// Fixes balances after n was linked as a new leaf.
void AfterInsert(AvlTree* t, AvlNode* n) {
  AvlNode* child = n;
  for (AvlNode* p = n->parent; p != nullptr; child = p, p = p->parent) {
    p->balance += (child->flags & kRightChild) ? 1 : -1;
    if (p->balance == 0) return;
    if (p->balance == 1 || p->balance == -1) continue;
    bool shrunk;
    Rebalance(t, p, &shrunk);
    return;
  }
}

// Links n (not in the tree) as a leaf at its in-order place.
void InsertLeaf(AvlTree* t, AvlNode* n) {
  n->left = n->right = nullptr;
  n->balance = 0;
  n->flags = 0;
  AvlNode* p = nullptr;
  bool right = false;
  for (AvlNode* c = t->root; c != nullptr;) {
    p = c;
    right = n->range.start > c->range.start;
    c = right ? c->right : c->left;
  }
  Link(t, p, right, n);
  AfterInsert(t, n);
}

// Swaps n with its in-order successor m (the leftmost node of n's right subtree) by relinking,
// so that pointers to either node stay valid.
void SwapWithSuccessor(AvlTree* t, AvlNode* n, AvlNode* m) {
  AvlNode* np = n->parent;
  bool nside = n->flags & kRightChild;
  AvlNode* nl = n->left;
  AvlNode* nr = n->right;
  AvlNode* mp = m->parent;
  AvlNode* mr = m->right;
  if (mp == n) {
    Link(t, m, true, n);
  } else {
    Link(t, mp, false, n);
    Link(t, m, true, nr);
  }
  Link(t, m, false, nl);
  n->left = nullptr;
  n->right = nullptr;
  Link(t, n, true, mr);
  Link(t, np, nside, m);
  std::swap(n->balance, m->balance);
}

// Unlinks n and rebalances; the node itself is not freed.
void Unlink(AvlTree* t, AvlNode* n) {
  if (n->left != nullptr && n->right != nullptr) SwapWithSuccessor(t, n, Leftmost(n->right));
  AvlNode* child = n->left != nullptr ? n->left : n->right;
  AvlNode* p = n->parent;
  bool side = n->flags & kRightChild;
  Link(t, p, side, child);
  if (t->cursor == n) t->cursor = nullptr;
  // Walk up: the subtree on `side` of p became one lower.
  while (p != nullptr) {
    p->balance += side ? -1 : 1;
    AvlNode* top = p;
    bool shrunk;
    if (p->balance == 1 || p->balance == -1) return;
    if (p->balance == 0) {
      shrunk = true;
    } else {
      top = Rebalance(t, p, &shrunk);
    }
    if (!shrunk) return;
    side = top->flags & kRightChild;
    p = top->parent;
  }
}

// ---- consistency check and dump ----

unsigned long Addr(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

int CheckNode(Gsv* gsv, const AvlNode* n, const AvlNode* parent, const char* label, bool* bad) {
  if (n == nullptr) return 0;
  if (n->parent != parent) {
    MSG_message(gsv, MCLASS_FATAL, AVL_E_CHECK_PARENT, label, Addr(n->parent), Addr(n),
                Addr(parent), Addr(n->left), Addr(n->right));
    *bad = true;
  }
  if (parent != nullptr) {
    bool is_right = parent->right == n;
    if (is_right != static_cast<bool>(n->flags & kRightChild)) {
      MSG_message(gsv, MCLASS_FATAL, AVL_E_CHECK_FLAG, label, static_cast<unsigned>(n->flags),
                  Addr(n), Addr(parent), Addr(parent->left), Addr(parent->right));
      *bad = true;
    }
  }
  int lh = CheckNode(gsv, n->left, n, label, bad);
  int rh = CheckNode(gsv, n->right, n, label, bad);
  if (rh - lh > 1 || lh - rh > 1) {
    MSG_message(gsv, MCLASS_FATAL, AVL_E_CHECK_HEIGHT, label, Addr(n), lh, rh);
    *bad = true;
  }
  if (n->balance != rh - lh) {
    MSG_message(gsv, MCLASS_FATAL, AVL_E_CHECK_BALANCE, label, static_cast<int>(n->balance),
                Addr(n), lh, rh);
    *bad = true;
  }
  return std::max(lh, rh) + 1;
}

void Check(Gsv* gsv, AvlTree* t, const char* label) {
  if (gsv == nullptr || !(gsv->debug & UTL_DEBUG_AVL_CHECK)) return;
  bool bad = false;
  CheckNode(gsv, t->root, nullptr, label, &bad);
  if (bad) AvlDump(gsv, t);
}

void DumpNode(Gsv* gsv, const AvlNode* n, int indent, char side) {
  UtlOutputf(gsv, 1,
             "%*s%c:: Key: %lu, Range: %lu, Node: 0x%lx, LL: 0x%lx, RL: 0x%lx, PL: 0x%lx, Bal: %d, "
             "Flag: 0x%x\n",
             indent, "", side, static_cast<unsigned long>(n->range.start),
             static_cast<unsigned long>(n->range.length), Addr(n), Addr(n->left), Addr(n->right),
             Addr(n->parent), static_cast<int>(n->balance), static_cast<unsigned>(n->flags));
  if (n->left != nullptr) DumpNode(gsv, n->left, indent + 4, 'L');
  if (n->right != nullptr) DumpNode(gsv, n->right, indent + 4, 'R');
}

// Deletes a node (free callback, unlink, free) and checks the tree with the given place.
void DeleteNode(Gsv* gsv, AvlTree* t, AvlNode* n, const char* label) {
  Unlink(t, n);
  FreeNode(gsv, t, n);
  Check(gsv, t, label);
}

// The node holding key, or the next one above it; null when none.
AvlNode* AtOrAbove(const AvlTree* t, uint32_t key) {
  AvlNode* best = nullptr;
  for (AvlNode* c = t->root; c != nullptr;) {
    if (key < c->range.start) {
      best = c;
      c = c->left;
    } else if (key >= End(c)) {
      c = c->right;
    } else {
      return c;
    }
  }
  return best;
}

// The node with the greatest start not above key; null when none.
AvlNode* AtOrBelow(const AvlTree* t, uint32_t key) {
  AvlNode* best = nullptr;
  for (AvlNode* c = t->root; c != nullptr;) {
    if (key < c->range.start) {
      c = c->left;
    } else {
      best = c;
      c = c->right;
    }
  }
  return best;
}

bool Wraps(const AvlRange* r) {
  return r->length == 0 || uint64_t{r->start} + r->length > 0xFFFFFFFFu;
}

void FreeAll(Gsv* gsv, AvlTree* t, AvlNode* n) {
  while (n != nullptr) {
    FreeAll(gsv, t, n->left);
    AvlNode* right = n->right;
    FreeNode(gsv, t, n);
    n = right;
  }
}

// A write that touches no stored range: a new node of the request's range, filled by the write
// callback and linked as a leaf; the cursor stays on it.
int InsertNew(Gsv* gsv, AvlTree* t, AvlRange* req, uint32_t type) {
  AvlNode* n = NewNode(gsv, t, req->start, req->length);
  if (n == nullptr) return -2;
  if (t->write != nullptr && t->write(gsv, req, &n->range, type, 0, 0, req->length) != 0) {
    FreeNode(gsv, t, n);
    return -2;
  }
  InsertLeaf(t, n);
  t->cursor = n;
  return 0;
}

int DoWrite(Gsv* gsv, AvlTree* t, AvlRange* req, uint32_t type) {
  const uint32_t s = req->start;
  const uint64_t e = uint64_t{s} + req->length;
  if (t->root == nullptr) return InsertNew(gsv, t, req, type);

  // The start node: the one holding s, or ending at s when joining is allowed; else the next
  // range when it begins inside the request, or at its end when joining is allowed.
  AvlNode* first = nullptr;
  AvlNode* below = AtOrBelow(t, s);
  if (below != nullptr &&
      (s < End(below) ||
       (End(below) == s && Joinable(t, uint64_t{below->range.length} + req->length))))
    first = below;
  if (first == nullptr) {
    AvlNode* next = below != nullptr ? Successor(below) : Leftmost(t->root);
    if (next != nullptr &&
        (next->range.start < e ||
         (next->range.start == e && Joinable(t, uint64_t{next->range.length} + req->length))))
      first = next;
  }

  if (first == nullptr) return InsertNew(gsv, t, req, type);

  if (first->range.start <= s && e <= End(first)) {
    t->cursor = first;
    if (t->write != nullptr &&
        t->write(gsv, req, &first->range, type, 0, s - first->range.start, req->length) != 0)
      return -2;
    return 0;
  }

  // Merge: the new node spans the start node and every following node the request overlaps or
  // (within the limit) touches.
  const uint32_t mstart = std::min(s, first->range.start);
  AvlNode* last = first;
  for (AvlNode* next = Successor(first); next != nullptr; next = Successor(next)) {
    if (next->range.start < e || (next->range.start == e && Joinable(t, End(next) - mstart)))
      last = next;
    else
      break;
  }
  const uint64_t mend = std::max(e, End(last));
  AvlNode* n = NewNode(gsv, t, mstart, static_cast<uint32_t>(mend - mstart));
  if (n == nullptr) return -2;
  const uint32_t prefix = first->range.start < s ? s - first->range.start : 0;
  bool ok = true;
  if (t->write != nullptr) {
    if (prefix > 0) ok = t->write(gsv, &first->range, &n->range, t->type, 0, 0, prefix) == 0;
    if (ok) ok = t->write(gsv, req, &n->range, type, 0, prefix, req->length) == 0;
    if (ok && End(last) > e)
      ok = t->write(gsv, &last->range, &n->range, t->type,
                    static_cast<uint32_t>(e - last->range.start), prefix + req->length,
                    static_cast<uint32_t>(End(last) - e)) == 0;
  }
  if (!ok) {
    FreeNode(gsv, t, n);
    return -2;
  }
  // Delete the swallowed nodes after the start node, then put the new node in its place.
  while (last != first) {
    AvlNode* victim = Successor(first);
    if (victim == last) last = first;
    DeleteNode(gsv, t, victim, "Successful avlDelnode(gsv, ) in AvlWrite:");
  }
  AvlNode* p = first->parent;
  bool side = first->flags & kRightChild;
  n->balance = first->balance;
  n->flags = first->flags;
  AvlNode* l = first->left;
  AvlNode* r = first->right;
  Link(t, n, false, l);
  Link(t, n, true, r);
  Link(t, p, side, n);
  FreeNode(gsv, t, first);
  t->cursor = n;
  return 0;
}

// Splits node x around the removed keys s..e-1 (x begins before s and ends after e).
int Split(Gsv* gsv, AvlTree* t, AvlNode* x, uint32_t s, uint32_t e) {
  const uint32_t tail = static_cast<uint32_t>(End(x) - e);
  AvlNode* n = NewNode(gsv, t, e, tail);
  if (n == nullptr) return -2;
  if (t->write != nullptr &&
      t->write(gsv, &x->range, &n->range, t->type, e - x->range.start, 0, tail) != 0) {
    FreeNode(gsv, t, n);
    return -2;
  }
  if (t->cut != nullptr && t->cut(gsv, &x->range, s - x->range.start, e - s + tail) != 0) {
    FreeNode(gsv, t, n);
    return -2;
  }
  x->range.length = s - x->range.start;
  InsertLeaf(t, n);
  t->cursor = n;
  Check(gsv, t, "End avlSplit:");
  return 0;
}

}  // namespace

extern "C" {

int AvlCreate(Gsv* gsv, AvlTree** out, uint32_t type, int32_t merge_limit, uint16_t data_size,
              AvlCutFn cut, AvlWriteFn write, AvlReadFn read, AvlCountFn count, AvlFreeFn free_fn) {
  if (out == nullptr) return -2;
  auto* t = static_cast<AvlTree*>(HEAP_alloc(gsv, nullptr, sizeof(AvlTree), kAvlColour));
  *out = t;
  if (t == nullptr) return MSG_message(gsv, MCLASS_ERROR, AVL_E_NOMEM);
  t->type = type;
  t->merge_limit = merge_limit;
  t->data_size = data_size;
  t->cut = cut;
  t->write = write;
  t->read = read;
  t->count = count;
  t->free_fn = free_fn;
  return 0;
}

uint32_t AvlGetType(Gsv*, const AvlTree* tree) {
  return tree != nullptr ? tree->type : 0;
}

int AvlInit(Gsv* gsv, AvlTree* tree) {
  if (tree == nullptr) return -2;
  FreeAll(gsv, tree, tree->root);
  tree->root = nullptr;
  tree->cursor = nullptr;
  return 0;
}

int AvlDestroy(Gsv* gsv, AvlTree* tree) {
  if (tree == nullptr) return 0;
  FreeAll(gsv, tree, tree->root);
  HEAP_free(gsv, nullptr, tree);
  return 0;
}

int AvlWrite(Gsv* gsv, AvlTree* tree, AvlRange* request, uint32_t type) {
  if (tree == nullptr || request == nullptr || Wraps(request)) return -2;
  if (type == 0) type = tree->type;
  Check(gsv, tree, "Enter AvlWrite:");
  int rc = DoWrite(gsv, tree, request, type);
  Check(gsv, tree, "End AvlWrite:");
  return rc;
}

int AvlDelete(Gsv* gsv, AvlTree* tree, AvlRange* request) {
  if (tree == nullptr || request == nullptr || Wraps(request)) return -2;
  Check(gsv, tree, "Enter AvlDelete:");
  const uint32_t s = request->start;
  const uint64_t e = uint64_t{s} + request->length;
  AvlNode* x = AtOrAbove(tree, s);
  while (x != nullptr && x->range.start < e) {
    const uint64_t xend = End(x);
    if (x->range.start < s) {
      if (xend > e) return Split(gsv, tree, x, s, static_cast<uint32_t>(e));
      if (tree->cut != nullptr &&
          tree->cut(gsv, &x->range, s - x->range.start, static_cast<uint32_t>(xend - s)) != 0)
        return -2;
      x->range.length = s - x->range.start;
      if (xend == e) return 0;
      x = Successor(x);
    } else if (xend <= e) {
      AvlNode* next = xend == e ? nullptr : Successor(x);
      DeleteNode(gsv, tree, x, "Successful avlDelnode(gsv, ) in AvlDelete:");
      x = next;
    } else {
      const uint32_t cut = static_cast<uint32_t>(e - x->range.start);
      if (tree->cut != nullptr && tree->cut(gsv, &x->range, 0, cut) != 0) return -2;
      x->range.start = static_cast<uint32_t>(e);
      x->range.length -= cut;
      return 0;
    }
  }
  return 0;
}

int AvlRead(Gsv* gsv, AvlTree* tree, AvlRange* request, int partial) {
  if (tree == nullptr || request == nullptr || Wraps(request)) return -2;
  const uint64_t e = uint64_t{request->start} + request->length;
  if (!partial) {
    AvlNode* x = AtOrAbove(tree, request->start);
    if (x == nullptr || x->range.start > request->start || End(x) < e) return -2;
    tree->cursor = x;
    if (tree->read == nullptr) return 0;
    return tree->read(gsv, request, &x->range, 0, request->start - x->range.start,
                      request->length) == 0
               ? 0
               : -2;
  }
  AvlNode* x = AtOrAbove(tree, request->start);
  if (x == nullptr || x->range.start >= e) return -2;
  tree->cursor = x;
  if (x->range.start > request->start) {
    request->length = static_cast<uint32_t>(e - x->range.start);
    request->start = x->range.start;
  }
  if (End(x) < uint64_t{request->start} + request->length)
    request->length = static_cast<uint32_t>(End(x) - request->start);
  if (tree->read == nullptr) return 0;
  return tree->read(gsv, request, &x->range, 0, request->start - x->range.start, request->length) ==
                 0
             ? 0
             : -2;
}

int AvlReadRange(Gsv* gsv, AvlTree* tree, AvlRange* request) {
  if (tree == nullptr || request == nullptr || Wraps(request)) return -2;
  if (tree->read == nullptr) return 0;
  const uint32_t s = request->start;
  const uint64_t e = uint64_t{s} + request->length;
  uint64_t at = s;  // next key to deliver
  for (AvlNode* x = AtOrAbove(tree, s); x != nullptr && x->range.start < e; x = Successor(x)) {
    if (x->range.start > at) {
      if (tree->read(gsv, request, nullptr, static_cast<uint32_t>(at - s), 0,
                     static_cast<uint32_t>(x->range.start - at)) != 0)
        return -2;
      at = x->range.start;
    }
    const uint64_t to = std::min(e, End(x));
    if (tree->read(gsv, request, &x->range, static_cast<uint32_t>(at - s),
                   static_cast<uint32_t>(at - x->range.start), static_cast<uint32_t>(to - at)) != 0)
      return -2;
    at = to;
  }
  if (at < e && tree->read(gsv, request, nullptr, static_cast<uint32_t>(at - s), 0,
                           static_cast<uint32_t>(e - at)) != 0)
    return -2;
  return 0;
}

int AvlCount(Gsv* gsv, AvlTree* tree, AvlRange* request) {
  if (tree == nullptr || request == nullptr || Wraps(request)) return -2;
  if (tree->count == nullptr) return 0;
  const uint32_t s = request->start;
  const uint64_t e = uint64_t{s} + request->length;
  for (AvlNode* x = AtOrAbove(tree, s); x != nullptr && x->range.start < e; x = Successor(x)) {
    const uint64_t from = std::max<uint64_t>(s, x->range.start);
    const uint64_t to = std::min(e, End(x));
    if (tree->count(gsv, request, &x->range, static_cast<uint32_t>(from - s),
                    static_cast<uint32_t>(from - x->range.start),
                    static_cast<uint32_t>(to - from)) != 0)
      return -2;
    if (End(x) >= e) break;
  }
  return 0;
}

int AvlCopy(Gsv* gsv, AvlTree* destination, AvlTree* source) {
  if (destination == nullptr || source == nullptr) return -2;
  for (AvlNode* x = Leftmost(source->root); x != nullptr; x = Successor(x))
    if (AvlWrite(gsv, destination, &x->range, source->type) != 0) return -2;
  return 0;
}

AvlRange* AvlSearch(Gsv*, AvlTree* tree, uint32_t key, int direction) {
  if (tree == nullptr) return nullptr;
  AvlNode* below = AtOrBelow(tree, key);
  AvlNode* found = nullptr;
  if (below != nullptr && key < End(below)) {
    found = below;
  } else if (direction != AVL_EXACT) {
    AvlNode* above = below != nullptr ? Successor(below) : Leftmost(tree->root);
    switch (direction) {
      case AVL_ABOVE:
        found = above;
        break;
      case AVL_BELOW:
        found = below;
        break;
      case AVL_ABOVE_OR:
        found = above != nullptr ? above : below;
        break;
      case AVL_BELOW_OR:
        found = below != nullptr ? below : above;
        break;
      default:
        break;
    }
  }
  tree->cursor = found;
  return found != nullptr ? &found->range : nullptr;
}

AvlRange* AvlFirst(Gsv*, AvlTree* tree) {
  if (tree == nullptr) return nullptr;
  tree->cursor = Leftmost(tree->root);
  return tree->cursor != nullptr ? &tree->cursor->range : nullptr;
}

AvlRange* AvlNext(Gsv*, AvlTree* tree) {
  if (tree == nullptr || tree->cursor == nullptr) return nullptr;
  tree->cursor = Successor(tree->cursor);
  return tree->cursor != nullptr ? &tree->cursor->range : nullptr;
}

AvlRange* AvlCur(Gsv*, AvlTree* tree) {
  if (tree == nullptr || tree->cursor == nullptr) return nullptr;
  return &tree->cursor->range;
}

int AvlDump(Gsv* gsv, AvlTree* tree) {
  if (tree == nullptr || tree->root == nullptr) return UtlOutputf(gsv, 1, "<Empty Tree>\n");
  DumpNode(gsv, tree->root, 0, ' ');
  return 0;
}

}  // extern "C"
