// The node table: links and combinations, the allocator of evaluation slots, and the operations
// that share, free, reference and relocate nodes of the network.
//
// Freeing never recurses: a node left without parent links goes on a pending list (threaded
// through its empty parent field), and the list is worked off one node at a time, so a network
// of any depth comes apart in constant stack.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/tpop.h>

#include "knowledge/profiles/prf_internal.h"

namespace {

// Holds the network of a profile set together: links tie a parent node to a child, and each link
// sits in two lists, the parent's children and the child's parents. The attached flags say which
// of the lists a link is really in, and the unlinking, freeing and relocating code trusts them
// rather than the pointers. A node lives as long as some link holds it; when the last one goes,
// the node is freed and its own children may follow. The same table hands out offsets into the
// evaluation area, starting at kPrfDataStart, and takes them back by size class.
PrfComb* Comb(PrfNode* node) {
  return reinterpret_cast<PrfComb*>(node);
}

// The pending list of nodes to free, chained through their (empty) parent field.
struct Pending {
  PrfNode* head = nullptr;
  // The node's parent list must be empty, since its head is overwritten here.
  void Push(PrfNode* node) {
    node->parents = reinterpret_cast<PrfLink*>(head);
    head = node;
  }
  PrfNode* Pop() {
    PrfNode* node = head;
    if (node != nullptr) {
      head = reinterpret_cast<PrfNode*>(node->parents);
      // Cleared so that the chain pointer is not later taken for a parent link.
      node->parents = nullptr;
    }
    return node;
  }
};

void UnlinkFromParent(PrfLink* link) {
  PrfNode* parent = link->parent;
  // A link can name a parent without being in its list; the flag tells, and saves a useless walk.
  if (parent != nullptr && (link->attached & PRF_LINK_IN_PARENT) != 0)
    for (PrfLink** at = &parent->children; *at != nullptr; at = &(*at)->next_sibling)
      if (*at == link) {
        *at = link->next_sibling;
        break;
      }
  link->attached &= static_cast<uint8_t>(~PRF_LINK_IN_PARENT);
}

void UnlinkFromChild(PrfLink* link) {
  PrfNode* child = link->child;
  // parent_slot is the address of the pointer that leads to this link, either the child's list
  // head or the previous link's next_parent, so the link comes out without a walk.
  if (child != nullptr && (link->attached & PRF_LINK_IN_CHILD) != 0) {
    *link->parent_slot = link->next_parent;
    if (link->next_parent != nullptr) link->next_parent->parent_slot = link->parent_slot;
    link->next_parent = nullptr;
    link->parent_slot = nullptr;
    // A count that has reached PRF_PARENTS_MAX stands for that many or more, so it is no longer
    // lowered. Whether a node is free is judged by its empty parent list, not by this count.
    if (child->parent_count != PRF_PARENTS_MAX && child->parent_count != 0) --child->parent_count;
  }
  link->attached &= static_cast<uint8_t>(~PRF_LINK_IN_CHILD);
}

// Gives one link back; its child, left without parents, becomes pending.
void ReleaseLink(PrfSet* set, PrfLink* link, Pending* pending) {
  UnlinkFromParent(link);
  // Read before UnlinkFromChild clears the flag; it decides below whether the child may be freed.
  const bool in_child = (link->attached & PRF_LINK_IN_CHILD) != 0;
  UnlinkFromChild(link);
  // The child is fetched before the link's entry goes back to its pool.
  PrfNode* child = link->child;
  PrfPoolRelease(set->pools[kPoolLink], link);
  // A link that never joined its child's parents (a link still being built) leaves the child
  // to whoever holds it.
  if (child != nullptr && in_child && child->parents == nullptr && child->kind != PRF_KIND_QUERY)
    pending->Push(child);
}

void NegationLeave(PrfSet* set, PrfNode* node) {
  for (PrfNode** at = &set->negation; *at != nullptr; at = &Comb(*at)->next_negation)
    if (*at == node) {
      *at = Comb(node)->next_negation;
      if (set->negation_count > 0) --set->negation_count;
      return;
    }
}

// Frees a node without parents: its child links (children left without parents become
// pending), then the node by its kind.
void FreeBody(PrfSet* set, PrfNode* node, Pending* pending) {
  for (PrfLink* link = node->children; link != nullptr;) {
    PrfLink* next = link->next_sibling;
    // The whole child list is being dropped, so the flag is cleared first and ReleaseLink does not
    // search the list for each link.
    link->attached &= static_cast<uint8_t>(~PRF_LINK_IN_PARENT);
    ReleaseLink(set, link, pending);
    link = next;
  }
  node->children = nullptr;
  switch (node->kind) {
    case PRF_KIND_WORD:
      LtabWordRemove(set, node);
      break;
    case PRF_KIND_ZONE:
      LtabZoneRemove(set, node);
      break;
    case PRF_KIND_ATTR:
      LtabAttrRemove(set, node);
      break;
    case PRF_KIND_FIELD:
      FtabFldRemove(set, reinterpret_cast<PrfFld*>(node));
      break;
    case PRF_KIND_ACCRUE:
    case PRF_KIND_POSITIONAL:
      // The size must be the one the slot was allocated with, or it would land on the free list of
      // another class.
      PrfSlotFree(set, node->slot, (node->flags & PRF_NODE_SLOT16) != 0 ? 16 : 8);
      if ((node->flags & PRF_NODE_NEG) != 0) {
        // The node leaves the negation list before its entry is released, because the list runs
        // through the node itself.
        NegationLeave(set, node);
        PrfPoolRelease(set->pools[kPoolNegComb], node);
      } else {
        PrfPoolRelease(set->pools[kPoolComb], node);
      }
      break;
    default:
      break;  // query records belong to the query table
  }
}

void Drain(PrfSet* set, Pending* pending) {
  while (PrfNode* node = pending->Pop()) FreeBody(set, node, pending);
}

// Compares position by position, so the same children in another order do not match, nor does a
// list that is only the beginning of the other.
bool LinksEqual(const PrfLink* a, const PrfLink* b) {
  for (; a != nullptr && b != nullptr; a = a->next_sibling, b = b->next_sibling)
    if (a->child != b->child || a->weight != b->weight || a->flags != b->flags) return false;
  return a == nullptr && b == nullptr;
}

// Relocation of a link: the lists that hold it point at its new place.
int RelocateLink(void* owner, void* new_entry, void* old_entry) {
  (void)owner;
  auto* moved = static_cast<PrfLink*>(new_entry);
  auto* old = static_cast<PrfLink*>(old_entry);
  // The new entry already carries the old one's fields, so parent_slot still leads to the pointer
  // that named the old place. The following link's parent_slot pointed into the old entry and
  // needs the new address.
  if ((moved->attached & PRF_LINK_IN_CHILD) != 0 && moved->child != nullptr) {
    *moved->parent_slot = moved;
    if (moved->next_parent != nullptr) moved->next_parent->parent_slot = &moved->next_parent;
  }
  // The children list has no back pointer, so the old address is searched for from the parent's
  // first child.
  if ((moved->attached & PRF_LINK_IN_PARENT) != 0 && moved->parent != nullptr)
    for (PrfLink** at = &moved->parent->children; *at != nullptr; at = &(*at)->next_sibling)
      if (*at == old) {
        *at = moved;
        break;
      }
  return 0;
}

int RelocateNode(void* owner, void* new_entry, void* old_entry) {
  PrfNodeRelocate(static_cast<PrfSet*>(owner), static_cast<PrfNode*>(new_entry),
                  static_cast<PrfNode*>(old_entry));
  return 0;
}

PrfPool* PoolOfCode(PrfSet* set, uint32_t code) {
  switch (code) {
    case PRF_REF_QRY:
      return set->pools[kPoolQry];
    case PRF_REF_LINK:
      return set->pools[kPoolLink];
    case PRF_REF_COMB:
      return set->pools[kPoolComb];
    case PRF_REF_NEGCOMB:
      return set->pools[kPoolNegComb];
    case PRF_REF_LEAF:
      return set->pools[kPoolLeaf];
    case PRF_REF_WILD:
      return set->pools[kPoolWild];
    case PRF_REF_FLD:
      return set->pools[kPoolFld];
    case PRF_REF_FLDVALUE:
      return set->pools[kPoolFldValue];
    default:
      return nullptr;
  }
}

}  // namespace

int PrfNodePoolCode(const PrfNode* node) {
  switch (node->kind) {
    case PRF_KIND_QUERY:
      return PRF_REF_QRY;
    case PRF_KIND_ACCRUE:
    case PRF_KIND_POSITIONAL:
      // Must match the pool FreeBody releases a combination to, as a reference is an index within
      // that pool.
      return (node->flags & PRF_NODE_NEG) != 0 ? PRF_REF_NEGCOMB : PRF_REF_COMB;
    case PRF_KIND_WORD:
    case PRF_KIND_ZONE:
    case PRF_KIND_ATTR:
      return (node->op & TPOP_OP_MASK) == TPOP_WILDCARD ? PRF_REF_WILD : PRF_REF_LEAF;
    case PRF_KIND_FIELD:
      return PRF_REF_FLD;
    default:
      return 0;
  }
}

extern "C" {

ZYN_API int PrfNtabCreate(PrfSet* set) {
  Gsv* gsv = set->gsv;
  HEAP* heap = HEAP_create(gsv, 0, 0, "PrfNtab");
  auto* t =
      heap != nullptr ? static_cast<PrfNtab*>(HEAP_alloc(gsv, heap, sizeof(PrfNtab), 0)) : nullptr;
  // Covers a failed heap as well as a failed record.
  if (t == nullptr) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  t->heap = heap;
  // The first slot begins after the fixed part, so no node gets an offset below 128.
  t->data_size = kPrfDataStart;
  if (PrfPoolNew(set, &set->pools[kPoolLink], heap, "Link", sizeof(PrfLink), PRF_PER_PAGE_LINK) !=
          0 ||
      PrfPoolNew(set, &set->pools[kPoolComb], heap, "Comb", sizeof(PrfComb), PRF_PER_PAGE_COMB) !=
          0 ||
      PrfPoolNew(set, &set->pools[kPoolNegComb], heap, "NegComb", sizeof(PrfComb),
                 PRF_PER_PAGE_NEGCOMB) != 0 ||
      PrfPoolNew(set, &t->free_records, heap, "PrfDataFree", sizeof(PrfSlotFreeRecord), 0) != 0) {
    // The pools go with the heap, so the set's pointers to them are cleared before the failure is
    // returned. The table itself is entered in the set only on success.
    set->pools[kPoolLink] = set->pools[kPoolComb] = set->pools[kPoolNegComb] = nullptr;
    HEAP_destroy(gsv, heap);
    return -2;
  }
  set->ntab = t;
  return 0;
}

ZYN_API void PrfNtabDestroy(PrfSet* set) {
  if (set == nullptr || set->ntab == nullptr) return;
  // Links and combinations are not freed one by one, since they lie on this heap; the negation
  // list runs through combinations and ends with them.
  set->pools[kPoolLink] = set->pools[kPoolComb] = set->pools[kPoolNegComb] = nullptr;
  set->negation = nullptr;
  set->negation_count = 0;
  HEAP_destroy(set->gsv, set->ntab->heap);
  set->ntab = nullptr;
}

ZYN_API uint32_t PrfSlotAlloc(PrfSet* set, uint32_t size) {
  PrfNtab* t = set->ntab;
  // Rounds up to words: 8 bytes give class 2, whose free list is free[1], and 9 bytes give class
  // 3.
  const uint32_t c = (size + 3) / 4;
  if (c >= 1 && c <= kSlotClasses && t->free[c - 1] != nullptr) {
    PrfSlotFreeRecord* r = t->free[c - 1];
    t->free[c - 1] = r->next;
    // Read before the record goes back to its pool.
    const uint32_t offset = r->offset;
    PrfPoolRelease(t->free_records, r);
    return offset;
  }
  // With no freed slot of that class, or for more than 32 bytes, the area grows. A first slot of 8
  // bytes gets offset 128, and the next one 136.
  const uint32_t offset = t->data_size;
  t->data_size += 4 * c;
  return offset;
}

// Takes new space at a multiple of 8 and does not look at the free lists, whose offsets are only
// sure to be multiples of 4. With data_size at 132, a size of 12 gives offset 136 and moves the
// end to 148; the 4 skipped bytes stay unused.
ZYN_API uint32_t PrfSlotAlloc8(PrfSet* set, uint32_t size) {
  PrfNtab* t = set->ntab;
  const uint32_t offset = (t->data_size + 7) & ~7u;
  t->data_size = offset + ((size + 3) & ~3u);
  return offset;
}

ZYN_API void PrfSlotFree(PrfSet* set, uint32_t offset, uint32_t size) {
  PrfNtab* t = set->ntab;
  // Lets nodes be freed after the node table is gone.
  if (t == nullptr) return;
  const uint32_t c = (size + 3) / 4;
  // Slots larger than 32 bytes have no free list and are not used again.
  if (c < 1 || c > kSlotClasses) return;
  auto* r = static_cast<PrfSlotFreeRecord*>(PrfPoolAlloc(t->free_records));
  if (r == nullptr) return;  // the slot is simply not reused
  r->offset = offset;
  r->next = t->free[c - 1];
  t->free[c - 1] = r;
}

// The highest end reached so far, which freed slots do not lower. Without a table it is the fixed
// part alone.
ZYN_API uint32_t PrfDataSize(PrfSet* set) {
  return set->ntab != nullptr ? set->ntab->data_size : kPrfDataStart;
}

ZYN_API PrfLink* PrfLinkNew(PrfSet* set) {
  auto* link = static_cast<PrfLink*>(PrfPoolAlloc(set->pools[kPoolLink]));
  if (link == nullptr) {
    PrfNoMemory(set->gsv, "PrfLinkNew");
    return nullptr;
  }
  link->weight = PRF_WEIGHT_UNSET;
  return link;
}

// Puts the link at the head of the node's parent list. The link must not be in a parent list
// already, since its old neighbours would not be told.
ZYN_API void PrfLinkAttach(PrfLink* link, PrfNode* node) {
  link->child = node;
  link->next_parent = node->parents;
  // The former head is now reached through this link's next_parent, so its back pointer moves
  // there.
  if (node->parents != nullptr) node->parents->parent_slot = &link->next_parent;
  node->parents = link;
  link->parent_slot = &node->parents;
  link->attached |= PRF_LINK_IN_CHILD;
  // The count stops at its maximum instead of wrapping round to a small number.
  if (node->parent_count != PRF_PARENTS_MAX) ++node->parent_count;
}

// Takes over a finished chain of siblings. Earlier children are not released, so the node should
// have none.
ZYN_API void PrfNodeSetChildren(PrfNode* node, PrfLink* first) {
  node->children = first;
  for (PrfLink* l = first; l != nullptr; l = l->next_sibling) {
    l->parent = node;
    l->attached |= PRF_LINK_IN_PARENT;
  }
}

// May free far more than the link: a child held by nothing else goes too, and so on down the
// network.
ZYN_API void PrfLinkFree(PrfSet* set, PrfLink* link) {
  if (link == nullptr) return;
  Pending pending;
  ReleaseLink(set, link, &pending);
  Drain(set, &pending);
}

ZYN_API void PrfLinksFree(PrfSet* set, PrfLink* first) {
  Pending pending;
  for (PrfLink* link = first; link != nullptr;) {
    // Read first, because ReleaseLink gives the link's entry back.
    PrfLink* next = link->next_sibling;
    ReleaseLink(set, link, &pending);
    link = next;
  }
  Drain(set, &pending);
}

// Frees a node even while parents still hold it; each of those parents simply loses the child.
ZYN_API void PrfNodeFree(PrfSet* set, PrfNode* node) {
  if (node == nullptr) return;
  // The parent links go first, without their child, so that they do not come back to it.
  for (PrfLink* link = node->parents; link != nullptr;) {
    PrfLink* next = link->next_parent;
    UnlinkFromParent(link);
    link->child = nullptr;
    // With no child and no flags left, nothing later can treat the link as part of a list.
    link->attached = 0;
    PrfPoolRelease(set->pools[kPoolLink], link);
    link = next;
  }
  node->parents = nullptr;
  node->parent_count = 0;
  // For a query only the parent links are dropped; its record and children stay as they are.
  if (node->kind == PRF_KIND_QUERY) return;
  Pending pending;
  FreeBody(set, node, &pending);
  Drain(set, &pending);
}

// Finds an existing combination with the same operator, argument and children, so that equal parts
// of queries are one node. Such a node must be among the parents of each of its children, so one
// child's list is enough. The child with the fewest parents is taken: of two with 40 and 2
// parents, only the 2 are checked. Null means there is no match.
ZYN_API PrfNode* PrfNodeShare(PrfLink* first, uint16_t op, int32_t argument) {
  PrfNode* pick = nullptr;
  for (PrfLink* l = first; l != nullptr; l = l->next_sibling)
    if (l->child != nullptr && (pick == nullptr || l->child->parent_count <= pick->parent_count))
      pick = l->child;
  if (pick == nullptr) return nullptr;
  for (PrfLink* p = pick->parents; p != nullptr; p = p->next_parent) {
    PrfNode* parent = p->parent;
    // Links still being built, such as those of the given chain once attached to their children,
    // have no parent yet and are passed over.
    if (parent == nullptr ||
        (parent->kind != PRF_KIND_ACCRUE && parent->kind != PRF_KIND_POSITIONAL))
      continue;
    if (parent->op == op && Comb(parent)->argument == argument &&
        LinksEqual(parent->children, first))
      return parent;
  }
  return nullptr;
}

ZYN_API uint32_t PrfNodeRef(PrfSet* set, PrfNode* node) {
  if (node == nullptr) return PRF_REF_NONE;
  const int code = PrfNodePoolCode(node);
  const int32_t index = PrfPoolIndexOf(PoolOfCode(set, static_cast<uint32_t>(code)), node);
  if (index < 0) return PRF_REF_NONE;
  // The pool code fills the top four bits and the index the rest: code 3 with index 5 would be
  // 0x30000005. PrfNodeAt takes it apart the same way.
  return static_cast<uint32_t>(code) << 28 | static_cast<uint32_t>(index);
}

ZYN_API PrfNode* PrfNodeAt(PrfSet* set, uint32_t reference) {
  if (reference == PRF_REF_NONE) return nullptr;
  PrfPool* pool = PoolOfCode(set, reference >> 28);
  return static_cast<PrfNode*>(
      PrfPoolAt(pool, static_cast<int32_t>(reference & PRF_POOL_MAX_INDEX)));
}

// Mends what points at a node after it has moved; the new entry must already hold the old one's
// contents. The old address is only compared, not read.
ZYN_API void PrfNodeRelocate(PrfSet* set, PrfNode* new_node, PrfNode* old_node) {
  for (PrfLink* l = new_node->children; l != nullptr; l = l->next_sibling) l->parent = new_node;
  for (PrfLink* l = new_node->parents; l != nullptr; l = l->next_parent) l->child = new_node;
  // Only the first parent link points back into the node itself; the others point into the link
  // before them.
  if (new_node->parents != nullptr) new_node->parents->parent_slot = &new_node->parents;
  // Negated combinations are also held by the set's negation list, so the pointer there is changed
  // in place and the order stays.
  if ((new_node->flags & PRF_NODE_NEG) != 0)
    for (PrfNode** at = &set->negation; *at != nullptr; at = &Comb(*at)->next_negation)
      if (*at == old_node) {
        *at = new_node;
        break;
      }
}

// Moves links and combinations, so pointers to them kept outside the network's lists are stale
// afterwards. Slot offsets stay as they are.
ZYN_API int PrfNtabPack(PrfSet* set) {
  PrfPoolPack(set->pools[kPoolLink], set, RelocateLink);
  PrfPoolPack(set->pools[kPoolComb], set, RelocateNode);
  PrfPoolPack(set->pools[kPoolNegComb], set, RelocateNode);
  return 0;
}

}  // extern "C"
