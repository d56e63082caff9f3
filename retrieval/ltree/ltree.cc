// The leaf tree: document keys in leaves ordered by their sort-key values, inner nodes counting
// the entries beneath them, lazy stable sorting of leaves, doubling and splitting, the threshold
// once the tree holds more than its limit, removals, trimming, rebalancing and deep copies.
#include <string.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include <zyn/heap.h>
#include <zyn/ltree.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>

namespace {

constexpr LtreeTuning kTuning{512, 16, 64, 8192, 1, 3, 1024};

// Reports the failure and hands back the error code, so that a caller can report and return in one
// statement.
int NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, RSL_E_MEMORY);
  return -2;
}

// A leaf keeps its number in entries and an inner node in count, and the other field stays 0, so
// the sum works for both kinds. Code that turns one kind into the other must clear the field it
// leaves.
int32_t Size(const LtreeNode* n) {
  return n == nullptr ? 0 : n->count + n->entries;
}

bool IsLeaf(const LtreeNode* n) {
  return (n->flags & LTREE_LEAF) != 0;
}

// A value of the integer classes holds its integer; others their text.
int CompareValue(const DlstValue& a, const DlstValue& b) {
  // Text sorts before integers when the kinds differ. Two integers compare as signed when either
  // is of class 0x10 and as unsigned otherwise, so the bits 0xFFFFFFFF are below 0 in the first
  // case and above everything else in the second.
  const bool ia = (a.type & 0x30) != 0, ib = (b.type & 0x30) != 0;
  if (ia != ib) return ia ? 1 : -1;
  if (ia) {
    int32_t x = 0, y = 0;
    memcpy(&x, a.data, 4);
    memcpy(&y, b.data, 4);
    if ((a.type & 0xF0) == 0x10 || (b.type & 0xF0) == 0x10) return x < y ? -1 : x > y ? 1 : 0;
    const uint32_t u = static_cast<uint32_t>(x), v = static_cast<uint32_t>(y);
    return u < v ? -1 : u > v ? 1 : 0;
  }
  // The comparison is bounded by the size of the data, so text that fills it needs no terminator.
  const int c = strncmp(a.data, b.data, sizeof a.data);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Key by key in each key's mode.
int DefaultCompare(Gsv*, LtreeCtx* tree, const DlstValue* a, const DlstValue* b) {
  // The first key that differs decides, and a falling key turns its result round. With no keys all
  // entries are equal and stay in arrival order.
  for (uint8_t k = 0; k < tree->key_count; ++k) {
    const int c = CompareValue(a[k], b[k]);
    if (c == 0) continue;
    return tree->keys[k].mode == LTREE_MODE_FALLING ? -c : c;
  }
  return 0;
}

// A light pair of session and tree, built on the stack for each call; it owns nothing. Its methods
// keep these rules: a leaf has a key array and no children, an inner node has two children and no
// array, and between insertions a leaf has at least one free slot. Values below a node's split go
// left, values equal to it or above go right.
struct Tree {
  Gsv* gsv;
  LtreeCtx* t;

  size_t ValuesBytes() const { return sizeof(DlstValue) * t->key_count; }
  DlstValue* NewValues() {
    // At least 8 bytes are requested even with no sort keys, so that a null result can only mean
    // that the allocation failed.
    auto* v = static_cast<DlstValue*>(HEAP_alloc(
        gsv, t->heap, static_cast<uint32_t>(std::max<size_t>(ValuesBytes(), 8)), HEAP_NO_COLOR));
    if (v != nullptr) memset(v, 0, ValuesBytes());
    return v;
  }
  void FreeValues(DlstValue* v) {
    if (v != nullptr) HEAP_free(gsv, t->heap, v);
  }
  int Compare(const DlstValue* a, const DlstValue* b) { return t->compare(gsv, t, a, b); }
  int Read(uint32_t key, DlstValue* into) { return t->read(gsv, t, key, into); }

  // A new empty leaf of the capacity; null after the report.
  LtreeNode* NewLeaf(int32_t capacity, LtreeNode* parent) {
    auto* n = static_cast<LtreeNode*>(HEAP_alloc(gsv, t->heap, sizeof(LtreeNode), HEAP_NO_COLOR));
    if (n == nullptr) return nullptr;
    *n = LtreeNode{};
    n->flags = LTREE_LEAF | LTREE_SORTED;
    n->capacity = capacity;
    n->parent = parent;
    n->keys = static_cast<uint32_t*>(
        HEAP_alloc_huge(gsv, t->heap, static_cast<uint32_t>(capacity) * 4u, HEAP_NO_COLOR));
    n->smallest = NewValues();
    n->largest = NewValues();
    n->split = NewValues();
    if (n->keys == nullptr || n->smallest == nullptr || n->largest == nullptr ||
        n->split == nullptr) {
      // The record was cleared when it was made, so FreeNode sees null for whatever was not
      // allocated and releases the rest.
      FreeNode(n);
      return nullptr;
    }
    memset(n->keys, 0xFF, static_cast<size_t>(capacity) * 4u);
    return n;
  }
  // Releases a whole subtree but not the parent's link to it, which the caller must clear or
  // overwrite.
  void FreeNode(LtreeNode* n) {
    if (n == nullptr) return;
    FreeNode(n->left);
    FreeNode(n->right);
    if (n->keys != nullptr) HEAP_free_huge(gsv, t->heap, n->keys);
    FreeValues(n->smallest);
    FreeValues(n->largest);
    FreeValues(n->split);
    HEAP_free(gsv, t->heap, n);
  }

  // Sorts a leaf stably by its entries' values: 0 or -2.
  int Sort(LtreeNode* n) {
    if (!IsLeaf(n) || (n->flags & LTREE_SORTED)) return 0;
    const int32_t e = n->entries;
    // The values of every entry are read once before sorting, so comparisons do not call the
    // reader, and a failed read returns before any key has moved.
    std::vector<DlstValue> values(static_cast<size_t>(e) * t->key_count);
    for (int32_t i = 0; i < e; ++i)
      if (Read(n->keys[i], &values[static_cast<size_t>(i) * t->key_count]) != 0) return -2;
    std::vector<int32_t> order(static_cast<size_t>(e));
    std::iota(order.begin(), order.end(), 0);
    // Stability matters: entries with equal values keep their arrival order, which Insert relies
    // on when it appends an equal value and leaves the leaf marked as sorted.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return Compare(&values[static_cast<size_t>(a) * t->key_count],
                     &values[static_cast<size_t>(b) * t->key_count]) < 0;
    });
    std::vector<uint32_t> keys(n->keys, n->keys + e);
    for (int32_t i = 0; i < e; ++i) n->keys[i] = keys[static_cast<size_t>(order[i])];
    n->flags |= LTREE_SORTED;
    return 0;
  }

  int32_t Granule(int32_t c) const {
    const int32_t g = t->tuning->granule;
    // Rounds up to a multiple of the granule: with a granule of 10, 25 becomes 30. Zero stays
    // zero, which is why Split also applies a lower bound.
    return c % g == 0 ? c : (c / g + 1) * g;
  }

  // A full leaf doubles or splits; 0 or -2 (it keeps its capacity).
  int Full(LtreeNode* n) {
    // Runs when an insertion has used the last slot. The leaf doubles while it is below both the
    // largest size and the tree's limit, and splits after that; either way a free slot exists
    // again for the next insertion.
    if (n->entries < t->tuning->largest && n->entries < t->limit) {
      const int32_t c = n->capacity * 2;
      auto* keys = static_cast<uint32_t*>(
          HEAP_realloc_huge(gsv, t->heap, n->keys, static_cast<uint32_t>(c) * 4u, HEAP_NO_COLOR));
      if (keys == nullptr) return NoMemory(gsv);
      memset(keys + n->capacity, 0xFF, static_cast<size_t>(c - n->capacity) * 4u);
      n->keys = keys;
      n->capacity = c;
      return 0;
    }
    return Split(n);
  }

  // Turns a full leaf into an inner node with a small left leaf and a larger right one. Both
  // leaves are built completely before the node changes, so an error return leaves it a leaf.
  int Split(LtreeNode* n) {
    const int32_t parent_capacity = n->capacity;
    const int32_t left_capacity =
        std::max(Granule(parent_capacity / t->tuning->divisor / 2), t->tuning->granule);
    int32_t right_capacity = left_capacity * t->tuning->right_factor;
    if (right_capacity > 65536) right_capacity = parent_capacity;
    // The cut may move down to 0 and send every entry right, so the right leaf must hold them all
    // and still have a slot free.
    right_capacity = std::max(right_capacity, n->entries + 1);
    if (Sort(n) != 0) return -2;
    int32_t m = std::min(left_capacity / 2, n->entries);
    DlstValue* split = NewValues();
    DlstValue* below = NewValues();
    if (split == nullptr || below == nullptr) {
      FreeValues(split);
      FreeValues(below);
      return NoMemory(gsv);
    }
    int rc = Read(n->keys[m], split);
    // The cut moves back over equal values so that they all land on the right, where Insert and
    // Search look for them. With values 1 2 5 5 5 7 and a cut at 4 it moves to 2: the left leaf
    // gets 1 2, the right 5 5 5 7, and the split is 5.
    while (rc == 0 && m > 0) {
      if ((rc = Read(n->keys[m - 1], below)) != 0 || Compare(below, split) != 0) break;
      --m;
    }
    // A run of equal values that reaches the start would pass every entry to a right leaf no
    // larger than this one, and nothing would be gained. The cut then returns to the middle, and
    // some values equal to the split stay on the left.
    if (rc == 0 && m == 0 && right_capacity == parent_capacity) {
      m = std::min(left_capacity / 2, n->entries);
      rc = Read(n->keys[m], split);
    }
    FreeValues(below);
    if (rc != 0) {
      FreeValues(split);
      return -2;
    }
    LtreeNode* left = NewLeaf(left_capacity, n);
    LtreeNode* right = NewLeaf(right_capacity, n);
    if (left == nullptr || right == nullptr) {
      FreeNode(left);
      FreeNode(right);
      FreeValues(split);
      return NoMemory(gsv);
    }
    memcpy(left->keys, n->keys, static_cast<size_t>(m) * 4u);
    left->entries = m;
    memcpy(right->keys, n->keys + m, static_cast<size_t>(n->entries - m) * 4u);
    right->entries = n->entries - m;
    for (LtreeNode* c : {left, right}) {
      // The left leaf is empty when the cut ended at 0. It has no first or last key to read, and
      // Insert sets its bounds with its first entry.
      if (c->entries == 0) continue;
      if (Read(c->keys[0], c->smallest) != 0 || Read(c->keys[c->entries - 1], c->largest) != 0) {
        FreeNode(left);
        FreeNode(right);
        FreeValues(split);
        return -2;
      }
    }
    // No step from here on can fail. The node changes in place, so its parent's link and the root
    // pointer stay valid, and a threshold flag on it survives because just the two leaf flags are
    // cleared.
    memcpy(n->split, split, ValuesBytes());
    FreeValues(split);
    n->count = n->entries;
    n->entries = 0;
    n->capacity = 0;
    HEAP_free_huge(gsv, t->heap, n->keys);
    n->keys = nullptr;
    n->flags &= ~(LTREE_LEAF | LTREE_SORTED);
    n->left = left;
    n->right = right;
    return 0;
  }

  // The leaf holding a position and the position inside it (and the leaf's first position).
  LtreeNode* Locate(int32_t position, int32_t* index, int32_t* base) {
    // Expects a position below the tree's size. With 5 entries on the left, position 7 goes right
    // and ends as index 2 with base 5. The leaf may be unsorted, so the caller has to sort it
    // before the index names the right key.
    LtreeNode* n = t->root;
    *base = 0;
    while (!IsLeaf(n)) {
      const int32_t l = Size(n->left);
      if (position < l) {
        n = n->left;
      } else {
        position -= l;
        *base += l;
        n = n->right;
      }
    }
    *index = position;
    return n;
  }

  // Keeps the lowest changed position; -1 means no change so far.
  void Changed(int32_t position) {
    if (t->first_changed < 0 || position < t->first_changed) t->first_changed = position;
  }

  // Removes entry i of a leaf; the counts above go down, an inner node left empty becomes an
  // empty leaf again.
  void RemoveAt(LtreeNode* leaf, int32_t i) {
    // Closing the gap keeps the remaining order, so the sorted flag stays correct. The smallest
    // and largest values are not narrowed; at worst a later insertion marks the leaf as unsorted
    // without need.
    memmove(leaf->keys + i, leaf->keys + i + 1, static_cast<size_t>(leaf->entries - i - 1) * 4u);
    leaf->keys[leaf->entries - 1] = LTREE_FREE_KEY;
    --leaf->entries;
    for (LtreeNode* a = leaf->parent; a != nullptr; a = a->parent) {
      if (--a->count > 0) continue;
      // Empty: its children go and it takes entries again (a first leaf's capacity).
      auto* keys = static_cast<uint32_t*>(HEAP_alloc_huge(
          gsv, t->heap, static_cast<uint32_t>(t->tuning->first) * 4u, HEAP_NO_COLOR));
      if (keys == nullptr) continue;  // stays an empty inner node: its leaves still take entries
      // This frees the leaf the entry was removed from along with its sibling, so callers must not
      // use their leaf pointer after RemoveAt. The climb goes on from the surviving node, since
      // its ancestors still have to count down and may become empty too.
      FreeNode(a->left);
      FreeNode(a->right);
      a->left = a->right = nullptr;
      memset(keys, 0xFF, static_cast<size_t>(t->tuning->first) * 4u);
      a->keys = keys;
      a->capacity = t->tuning->first;
      a->entries = 0;
      a->count = 0;
      a->flags = (a->flags & LTREE_THRESHOLD) | LTREE_LEAF | LTREE_SORTED;
    }
  }

  // Finds the key below n whose values are v: true with its position below n.
  bool Search(LtreeNode* n, uint32_t key, const DlstValue* v, bool sort, LtreeNode** leaf,
              int32_t* index, int32_t* position) {
    if (IsLeaf(n)) {
      if (sort && Sort(n) != 0) return false;
      // The scan goes by key, not by value, so it works on an unsorted leaf as well; the position
      // then tells the arrival slot instead of the rank. Callers that need the rank pass sort as
      // true.
      for (int32_t i = 0; i < n->entries; ++i)
        if (n->keys[i] == key) {
          *leaf = n;
          *index = i;
          *position = i;
          return true;
        }
      return false;
    }
    const int c = Compare(v, n->split);
    if (c >= 0 && Search(n->right, key, v, sort, leaf, index, position)) {
      *position += Size(n->left);
      return true;
    }
    // Equal values normally stand on the right; a split that fell back to the middle leaves
    // some on the left.
    if (c <= 0) return Search(n->left, key, v, sort, leaf, index, position);
    return false;
  }

  // Heights are not stored, so each call walks the whole subtree.
  int Height(const LtreeNode* n) {
    if (n == nullptr || IsLeaf(n)) return 0;
    return 1 + std::max(Height(n->left), Height(n->right));
  }

  // Links the new node where the old one hung, at the root too, and moves the threshold flag
  // along. The old node's own parent link is left for the rotation to set.
  void Replace(LtreeNode* old_node, LtreeNode* new_node) {
    LtreeNode* p = old_node->parent;
    new_node->parent = p;
    if (p == nullptr)
      t->root = new_node;
    else if (p->left == old_node)
      p->left = new_node;
    else
      p->right = new_node;
    // The threshold bit belongs to the root.
    const uint32_t bit = old_node->flags & LTREE_THRESHOLD;
    old_node->flags &= ~LTREE_THRESHOLD;
    new_node->flags |= bit;
  }

  // Turns n(l(A, B), C) into l(A, n(B, C)). The order of the entries and the meaning of both
  // splits are unchanged. The count of n must be computed before that of l, which now contains it.
  // The left child has to be an inner node.
  LtreeNode* RotateRight(LtreeNode* n) {
    LtreeNode* l = n->left;
    Replace(n, l);
    n->left = l->right;
    n->left->parent = n;
    l->right = n;
    n->parent = l;
    n->count = Size(n->left) + Size(n->right);
    l->count = Size(l->left) + Size(l->right);
    return l;
  }
  LtreeNode* RotateLeft(LtreeNode* n) {
    LtreeNode* r = n->right;
    Replace(n, r);
    n->right = r->left;
    n->right->parent = n;
    r->left = n;
    n->parent = r;
    n->count = Size(n->left) + Size(n->right);
    r->count = Size(r->left) + Size(r->right);
    return r;
  }

  void Rebalance(LtreeNode* n, int depth = 0) {
    if (n == nullptr || IsLeaf(n) || depth > 200) return;
    for (int guard = 0; guard < 64 && !IsLeaf(n); ++guard) {
      const int hl = Height(n->left), hr = Height(n->right);
      LtreeNode* l = n->left;
      LtreeNode* r = n->right;
      // Rotates when the outer grandchild is more than 2 levels taller than both the opposite side
      // and its own sibling. With heights 3 for that grandchild and 0 for the other two subtrees,
      // the total falls from 5 to 4. A tall inner grandchild is left alone, as one rotation would
      // just move it across.
      if (hl > hr && !IsLeaf(l) && Height(l->left) > hr + 2 &&
          Height(l->left) > Height(l->right) + 2) {
        n = RotateRight(n);
      } else if (hr > hl && !IsLeaf(r) && Height(r->right) > hl + 2 &&
                 Height(r->right) > Height(r->left) + 2) {
        n = RotateLeft(n);
      } else {
        break;
      }
    }
    if (!IsLeaf(n)) {
      Rebalance(n->left, depth + 1);
      Rebalance(n->right, depth + 1);
    }
  }

  // Drops whole right subtrees holding n entries beyond the limit.
  void DropRight(LtreeNode* node, int32_t n) {
    while (node != nullptr && !IsLeaf(node) && n > 0) {
      LtreeNode* r = node->right;
      const int32_t size = Size(r);
      // A right subtree larger than the surplus is entered instead of dropped. With a surplus of
      // 10 and 25 entries on the right, the walk goes down there; if its right part holds 8 they
      // go and 2 remain to be found. The walk ends at a leaf, which is kept whole, so the tree may
      // stay somewhat above its limit.
      if (size > n) {
        node = r;
        continue;
      }
      LtreeNode* l = node->left;
      FreeNode(r);
      // The left child's content moves into the node.
      const uint32_t bit = node->flags & LTREE_THRESHOLD;
      // The value rows are swapped, not copied, so each node still owns one of each and FreeNode
      // on the left child releases the ones no longer needed.
      std::swap(node->split, l->split);
      std::swap(node->smallest, l->smallest);
      std::swap(node->largest, l->largest);
      node->flags = l->flags | bit;
      node->count = l->count;
      node->capacity = l->capacity;
      node->entries = l->entries;
      node->keys = l->keys;
      node->left = l->left;
      node->right = l->right;
      if (node->left != nullptr) node->left->parent = node;
      if (node->right != nullptr) node->right->parent = node;
      // The child gives up its keys and children before it is freed; otherwise FreeNode would
      // release what the node has just taken over.
      l->keys = nullptr;
      l->left = l->right = nullptr;
      FreeNode(l);
      for (LtreeNode* a = node->parent; a != nullptr; a = a->parent) a->count -= size;
      n -= size;
    }
  }

  // Step 2 of an insertion: the threshold once the root holds more than the limit.
  int Bound() {
    LtreeNode* root = t->root;
    if (IsLeaf(root) || root->count <= t->limit) return 0;
    int32_t index = 0, base = 0;
    LtreeNode* leaf = Locate(t->limit, &index, &base);
    LtreeNode* ancestor = nullptr;
    // Climbs from the leaf holding the first entry past the limit to the nearest ancestor that has
    // it on its left. Everything right of that ancestor's split is beyond the limit, so the split
    // can serve as the bound. Without such an ancestor the leaf is on the right edge.
    for (LtreeNode* c = leaf; c->parent != nullptr; c = c->parent)
      if (c->parent->left == c) {
        ancestor = c->parent;
        break;
      }
    const DlstValue* bound = ancestor != nullptr ? ancestor->split : leaf->largest;
    const bool set = (root->flags & LTREE_THRESHOLD) != 0;
    // On the right edge the leaf's largest values serve, when it has any.
    if (ancestor == nullptr && leaf->entries == 0) return 0;
    // The threshold can only tighten: a bound at or above the one in force is ignored.
    if (set && Compare(bound, t->threshold) >= 0) return 0;
    // The copy has to come before DropRight, which may swap or free the node whose values the
    // bound points to.
    memcpy(t->threshold, bound, ValuesBytes());
    root->flags |= LTREE_THRESHOLD;
    // A new bound: what lies at or after it is beyond the limit.
    if (ancestor != nullptr) {
      DropRight(root, Size(root) - t->limit);
      Rebalance(t->root);
    }
    return 0;
  }

  // Returns 0 when the key went in, 1 when the threshold turned it away and -2 on failure. A value
  // equal to the threshold is refused too, so earlier entries win ties. Bound runs before the key
  // is placed, so it judges the tree as earlier insertions left it.
  int Insert(uint32_t key) {
    DlstValue* v = t->scratch[0];
    if (Read(key, v) != 0) return -2;
    Bound();
    if ((t->root->flags & LTREE_THRESHOLD) && Compare(v, t->threshold) >= 0) return 1;
    LtreeNode* n = t->root;
    int32_t base = 0;
    while (!IsLeaf(n)) {
      // The counts go up on the way down, before it is known that the key can be stored, so each
      // failure path below has to climb back and take them down again.
      ++n->count;
      if (Compare(v, n->split) < 0) {
        n = n->left;
      } else {
        base += Size(n->left);
        n = n->right;
      }
    }
    const uint32_t was = n->flags;
    DlstValue* smallest = NewValues();
    DlstValue* largest = NewValues();
    if (smallest == nullptr || largest == nullptr) {
      FreeValues(smallest);
      FreeValues(largest);
      for (LtreeNode* a = n->parent; a != nullptr; a = a->parent) --a->count;
      return NoMemory(gsv);
    }
    memcpy(smallest, n->smallest, ValuesBytes());
    memcpy(largest, n->largest, ValuesBytes());
    if (n->entries == 0) {
      memcpy(n->smallest, v, ValuesBytes());
      memcpy(n->largest, v, ValuesBytes());
      n->flags |= LTREE_SORTED;
    } else if (Compare(v, n->largest) >= 0) {
      // After (or equal to) the largest: arrival order keeps the leaf sorted.
      memcpy(n->largest, v, ValuesBytes());
    } else {
      if (Compare(v, n->smallest) < 0) memcpy(n->smallest, v, ValuesBytes());
      n->flags &= ~LTREE_SORTED;
    }
    n->keys[n->entries++] = key;
    int rc = 0;
    if (n->entries >= n->capacity) rc = Full(n);
    if (rc != 0) {
      // The tree stays as it was.
      n->keys[--n->entries] = LTREE_FREE_KEY;
      n->flags = was;
      memcpy(n->smallest, smallest, ValuesBytes());
      memcpy(n->largest, largest, ValuesBytes());
      for (LtreeNode* a = n->parent; a != nullptr; a = a->parent) --a->count;
    } else {
      // The leaf's first position is reported, not the key's own, because the leaf may be sorted
      // later and any of its entries may move.
      Changed(base);
    }
    FreeValues(smallest);
    FreeValues(largest);
    if (rc != 0) return -2;
    // Rebalancing measures heights across the tree, so it runs just when the root's count is a
    // multiple of the period.
    if (!IsLeaf(t->root) && t->root->count % t->period == 0) Rebalance(t->root);
    return 0;
  }

  LtreeNode* Copy(const LtreeNode* n, LtreeNode* parent) {
    // Inner nodes are also made through NewLeaf, to get their value rows; their one-slot key array
    // is released again below. The flags are copied with the rest, so an unsorted leaf stays
    // unsorted and each tree sorts its own copy when needed.
    LtreeNode* c = NewLeaf(IsLeaf(n) ? std::max(n->capacity, 1) : 1, parent);
    if (c == nullptr) return nullptr;
    c->flags = n->flags;
    c->count = n->count;
    c->entries = n->entries;
    memcpy(c->split, n->split, ValuesBytes());
    memcpy(c->smallest, n->smallest, ValuesBytes());
    memcpy(c->largest, n->largest, ValuesBytes());
    if (IsLeaf(n)) {
      c->capacity = n->capacity;
      memcpy(c->keys, n->keys, static_cast<size_t>(n->capacity) * 4u);
      return c;
    }
    HEAP_free_huge(gsv, t->heap, c->keys);
    c->keys = nullptr;
    c->capacity = 0;
    c->left = Copy(n->left, c);
    c->right = c->left != nullptr ? Copy(n->right, c) : nullptr;
    if (c->right == nullptr) {
      FreeNode(c);
      return nullptr;
    }
    return c;
  }
};

// Takes null and half-built records, as NewCtx and LtreeNew use it to clean up. The record goes
// last because every other release reads the heap from it.
void FreeCtx(Gsv* gsv, LtreeCtx* t) {
  if (t == nullptr) return;
  Tree tree{gsv, t};
  tree.FreeNode(t->root);
  for (uint8_t k = 0; k < t->key_count && t->keys != nullptr; ++k)
    if (t->keys[k].name != nullptr) HEAP_free(gsv, t->heap, t->keys[k].name);
  if (t->keys != nullptr) HEAP_free(gsv, t->heap, t->keys);
  if (t->sources != nullptr) HEAP_free(gsv, t->heap, t->sources);
  tree.FreeValues(t->scratch[0]);
  tree.FreeValues(t->scratch[1]);
  tree.FreeValues(t->threshold);
  HEAP_free(gsv, t->heap, t);
}

// A new record from the description (nodes not made); null after the report.
LtreeCtx* NewCtx(Gsv* gsv, const LtreeDesc* d) {
  auto* t = static_cast<LtreeCtx*>(HEAP_alloc(gsv, nullptr, sizeof(LtreeCtx), HEAP_NO_COLOR));
  if (t == nullptr) {
    NoMemory(gsv);
    return nullptr;
  }
  *t = LtreeCtx{};
  t->tuning = &kTuning;
  t->limit = std::max<int32_t>(d->limit, 0);
  t->first_changed = -1;
  t->read = d->read;
  t->compare = d->compare != nullptr ? d->compare : DefaultCompare;
  t->user = d->user;
  // A limit of 10 gives a period of 16, a limit of 400 gives 400, and above 1024 it is an eighth
  // of the limit up to the cap. The result is at least 1, as Insert divides by it.
  const int32_t p =
      t->limit > 1024 ? std::min(t->limit / 8, kTuning.period_cap) : std::max(t->limit, 16);
  t->period = std::max(p, 1);
  Tree tree{gsv, t};
  bool ok = true;
  if (d->source_count > 0 && d->sources != nullptr) {
    t->sources = static_cast<uintptr_t*>(HEAP_alloc(
        gsv, nullptr, static_cast<uint32_t>(sizeof(uintptr_t) * d->source_count), HEAP_NO_COLOR));
    ok = t->sources != nullptr;
    if (ok) {
      // Sources, key descriptions and names are copied, so the description may go away after the
      // call.
      memcpy(t->sources, d->sources, sizeof(uintptr_t) * d->source_count);
      t->source_count = d->source_count;
    }
  }
  if (ok && d->key_count > 0) {
    t->keys = static_cast<LtreeKeyDesc*>(HEAP_alloc(
        gsv, nullptr, static_cast<uint32_t>(sizeof(LtreeKeyDesc) * d->key_count), HEAP_NO_COLOR));
    ok = t->keys != nullptr;
    if (ok) {
      // Cleared before key_count is set, so that FreeCtx skips the names not made yet if a later
      // copy fails.
      memset(t->keys, 0, sizeof(LtreeKeyDesc) * d->key_count);
      t->key_count = d->key_count;
      for (uint8_t k = 0; k < d->key_count && ok; ++k) {
        const LtreeKeyDesc& in = d->keys[k];
        t->keys[k].flags = in.flags;
        t->keys[k].mode = (in.flags & LTREE_KEY_FALLING) ? LTREE_MODE_FALLING : LTREE_MODE_RISING;
        if (in.name != nullptr) {
          t->keys[k].name = HEAP_strcpy(gsv, nullptr, in.name, HEAP_NO_COLOR);
          ok = t->keys[k].name != nullptr;
        }
      }
    }
  }
  if (ok) {
    t->scratch[0] = tree.NewValues();
    t->scratch[1] = tree.NewValues();
    t->threshold = tree.NewValues();
    ok = t->scratch[0] != nullptr && t->scratch[1] != nullptr && t->threshold != nullptr;
  }
  if (!ok) {
    FreeCtx(gsv, t);
    NoMemory(gsv);
    return nullptr;
  }
  if (d->threshold != nullptr) memcpy(t->threshold, d->threshold, tree.ValuesBytes());
  return t;
}

}  // namespace

extern "C" {

ZYN_API int LtreeNew(Gsv* gsv, const LtreeDesc* description, LtreeCtx** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (description == nullptr || description->read == nullptr) return -2;
  LtreeCtx* t = NewCtx(gsv, description);
  if (t == nullptr) return -2;
  Tree tree{gsv, t};
  t->root = tree.NewLeaf(kTuning.first, nullptr);
  if (t->root == nullptr) {
    FreeCtx(gsv, t);
    return NoMemory(gsv);
  }
  // A threshold takes effect through the root's flag, and a first value of type 0 means that none
  // was given.
  if (description->threshold != nullptr && description->threshold[0].type != 0)
    t->root->flags |= LTREE_THRESHOLD;
  *out = t;
  return 0;
}

ZYN_API int LtreeFree(Gsv* gsv, LtreeCtx* tree) {
  FreeCtx(gsv, tree);
  return 0;
}

ZYN_API int LtreeInsert(Gsv* gsv, LtreeCtx* tree, uint32_t key) {
  if (tree == nullptr) return -2;
  return Tree{gsv, tree}.Insert(key);
}

ZYN_API int32_t LtreeSize(Gsv* gsv, LtreeCtx* tree) {
  (void)gsv;
  return tree != nullptr ? Size(tree->root) : 0;
}

ZYN_API int LtreeAt(Gsv* gsv, LtreeCtx* tree, int32_t position, uint32_t* key) {
  if (tree == nullptr || key == nullptr || position < 0 || position >= Size(tree->root)) return -2;
  Tree t{gsv, tree};
  int32_t index = 0, base = 0;
  LtreeNode* leaf = t.Locate(position, &index, &base);
  // Just the leaf that is asked for gets sorted. Reading can therefore reorder keys, and readers
  // on several threads need the same locking as writers.
  if (t.Sort(leaf) != 0) return -2;
  *key = leaf->keys[index];
  return 0;
}

ZYN_API int LtreeFind(Gsv* gsv, LtreeCtx* tree, uint32_t key, int32_t* position) {
  if (tree == nullptr || position == nullptr) return -2;
  Tree t{gsv, tree};
  // The search is steered by the values the reader returns now, so a key whose values changed
  // after its insertion may be looked for in the wrong leaf. A key that is not found returns -2,
  // like a failure.
  if (t.Read(key, tree->scratch[1]) != 0) return -2;
  LtreeNode* leaf = nullptr;
  int32_t index = 0;
  if (!t.Search(tree->root, key, tree->scratch[1], true, &leaf, &index, position)) return -2;
  return 0;
}

ZYN_API int32_t LtreeGetKeys(Gsv* gsv, LtreeCtx* tree, uint32_t* array, int32_t n) {
  if (tree == nullptr || array == nullptr) return -2;
  Tree t{gsv, tree};
  n = std::min(std::max(n, 0), Size(tree->root));
  int32_t done = 0;
  // In order over the leaves.
  std::vector<LtreeNode*> stack{tree->root};
  while (!stack.empty() && done < n) {
    LtreeNode* c = stack.back();
    stack.pop_back();
    if (!IsLeaf(c)) {
      // The right child is pushed first so that the left one is popped first and the leaves come
      // in order.
      stack.push_back(c->right);
      stack.push_back(c->left);
      continue;
    }
    if (t.Sort(c) != 0) return -2;
    for (int32_t i = 0; i < c->entries && done < n; ++i) array[done++] = c->keys[i];
  }
  return done;
}

ZYN_API int32_t LtreeFirstChanged(Gsv* gsv, LtreeCtx* tree) {
  (void)gsv;
  return tree != nullptr ? tree->first_changed : -1;
}

ZYN_API int LtreeRemoveKey(Gsv* gsv, LtreeCtx* tree, uint32_t key) {
  if (tree == nullptr) return -2;
  Tree t{gsv, tree};
  if (t.Read(key, tree->scratch[1]) != 0) return -2;
  LtreeNode* leaf = nullptr;
  int32_t index = 0, position = 0;
  // No sorting is needed here: position minus index is the leaf's first position whatever the
  // order inside it.
  if (!t.Search(tree->root, key, tree->scratch[1], false, &leaf, &index, &position)) return -2;
  t.Changed(position - index);
  t.RemoveAt(leaf, index);
  return 0;
}

ZYN_API int32_t LtreeRemoveRange(Gsv* gsv, LtreeCtx* tree, uint32_t first, uint32_t length) {
  if (tree == nullptr) return 0;
  Tree t{gsv, tree};
  int32_t removed = 0;
  // The range is one of key values, not positions, and excludes its end. The 64-bit sum keeps a
  // range near the top of the 32-bit keys from wrapping round to small ones.
  const uint64_t end = uint64_t{first} + length;
  for (;;) {
    // The first entry in the range, with its leaf's first position.
    LtreeNode* found = nullptr;
    int32_t index = 0, base = 0, at = 0;
    // The walk starts again at the root for each removal, because RemoveAt may have freed the leaf
    // and nodes still on the stack.
    std::vector<LtreeNode*> stack{tree->root};
    while (!stack.empty() && found == nullptr) {
      LtreeNode* c = stack.back();
      stack.pop_back();
      if (!IsLeaf(c)) {
        stack.push_back(c->right);
        stack.push_back(c->left);
        continue;
      }
      for (int32_t i = 0; i < c->entries; ++i)
        if (c->keys[i] >= first && c->keys[i] < end) {
          found = c;
          index = i;
          base = at;
          break;
        }
      at += c->entries;
    }
    if (found == nullptr) break;
    t.Changed(base);
    t.RemoveAt(found, index);
    ++removed;
  }
  return removed;
}

ZYN_API int LtreeTrim(Gsv* gsv, LtreeCtx* tree, int32_t from, int32_t to) {
  if (tree == nullptr) return -2;
  Tree t{gsv, tree};
  const int32_t size = Size(tree->root);
  if (size == 0) return 0;
  from = std::clamp(from, 0, size - 1);
  to = std::clamp(to, 0, size - 1);
  if (to >= tree->limit - 1) {
    // Entries beyond the limit are removed from the last one down, so the positions still to be
    // visited do not shift. Each leaf is sorted first, or the index could name an entry that
    // belongs inside the limit.
    for (int32_t p = Size(tree->root) - 1; p >= tree->limit; --p) {
      int32_t index = 0, base = 0;
      LtreeNode* leaf = t.Locate(p, &index, &base);
      if (t.Sort(leaf) != 0) return -2;
      t.Changed(p);
      t.RemoveAt(leaf, index);
    }
  }
  const int32_t now = Size(tree->root);
  // Sorts the leaves that cover the requested positions, so that later reads there find them
  // ready. The size is taken again above because the removals may have ended below to; each step
  // jumps to the next leaf by at least one position.
  for (int32_t p = from; p <= to && p < now;) {
    int32_t index = 0, base = 0;
    LtreeNode* leaf = t.Locate(p, &index, &base);
    if (t.Sort(leaf) != 0) return -2;
    p = base + std::max(leaf->entries, 1);
  }
  return 0;
}

ZYN_API int LtreeSnapshot(Gsv* gsv, LtreeCtx** out, LtreeCtx* tree) {
  if (out == nullptr) return -2;
  // The tree already in the out pointer is released first, so it must hold null or a valid tree,
  // and not the one being copied, which is read afterwards.
  FreeCtx(gsv, *out);
  *out = nullptr;
  if (tree == nullptr) return -2;
  LtreeDesc d{};
  d.source_count = tree->source_count;
  d.sources = tree->sources;
  d.limit = tree->limit;
  d.key_count = tree->key_count;
  d.keys = tree->keys;
  d.threshold = tree->threshold;
  d.read = tree->read;
  d.compare = tree->compare;
  d.user = tree->user;
  LtreeCtx* c = NewCtx(gsv, &d);
  if (c == nullptr) return -2;
  // The period is taken over as it stands instead of the one NewCtx derived from the limit.
  // Whether the threshold is in force comes with the root's flags in Copy.
  c->period = tree->period;
  Tree copy{gsv, c};
  c->root = copy.Copy(tree->root, nullptr);
  if (c->root == nullptr) {
    FreeCtx(gsv, c);
    return NoMemory(gsv);
  }
  c->first_changed = -1;
  *out = c;
  return 0;
}

}  // extern "C"
