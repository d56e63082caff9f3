// LIST: singly linked lists with a signature word.

#include <zyn/list.h>

#include <zyn/heap.h>
#include <zyn/utl.h>

namespace {

// Keeps pointer-sized values in a singly linked list that is addressed by position from 0. Most
// entry points first run Check, which tests the signature, the agreement of count with the end
// pointers, and the position, and reports a failure through programming_error. Insert and Remove
// then do the linking and trust that their position was checked. The last pointer lets an append
// skip the walk, while access by position follows the links from the front. Items come from the
// heap stored in the list and go back to it.
constexpr uint32_t kListColour = 12;

struct ListItem {
  uintptr_t value;
  ListItem* next;
};

}  // namespace

// count is 0 exactly when first and last are both null; Check enforces this, and Insert and Remove
// keep it so.
struct LIST {
  int32_t count;
  ListItem* first;
  ListItem* last;
  HEAP* heap;
  uint32_t signature;
};

namespace {

// Programming-error codes of the checks.
constexpr int kBadSignature = 1;
constexpr int kBadLinks = 2;
constexpr int kBadPosition = 3;

// Checks the list and that position lies in 0..limit; a failure is a programming error.
bool Check(Gsv* gsv, const LIST* list, int32_t position, int32_t limit) {
  int code = 0;
  // The signature is tested before the other fields are looked at, and a null list gets the same
  // code as a wrong signature.
  if (list == nullptr || list->signature != LIST_SIGNATURE)
    code = kBadSignature;
  else if (list->count == 0 ? (list->first != nullptr || list->last != nullptr)
                            : (list->count < 0 || list->first == nullptr || list->last == nullptr))
    code = kBadLinks;
  else if (position < 0 || position > limit)
    code = kBadPosition;
  if (code == 0) return true;
  programming_error(gsv, code);
  return false;
}

// The item before position (null for position 0).
ListItem* Before(const LIST* list, int32_t position) {
  // Null stands for "before the first item", so callers continue with list->first in that case and
  // with p->next otherwise. Position 2 returns the item at position 1.
  ListItem* p = nullptr;
  for (int32_t i = 0; i < position; ++i) p = p == nullptr ? list->first : p->next;
  return p;
}

int Insert(Gsv* gsv, LIST* list, int32_t position, uintptr_t value) {
  auto* item = static_cast<ListItem*>(HEAP_alloc(gsv, list->heap, sizeof(ListItem), kListColour));
  if (item == nullptr) return -2;
  item->value = value;
  // This branch also takes the first insert into an empty list, where position and count are both
  // 0 and first must be set as well.
  if (position == list->count) {
    // Appending is the common case: no walk.
    if (list->last != nullptr) list->last->next = item;
    list->last = item;
    if (list->first == nullptr) list->first = item;
  } else if (position == 0) {
    // The list is not empty here, since position 0 of an empty list went the other way, so last
    // stays valid.
    item->next = list->first;
    list->first = item;
  } else {
    ListItem* p = Before(list, position);
    item->next = p->next;
    p->next = item;
  }
  list->count++;
  return 0;
}

int Remove(Gsv* gsv, LIST* list, int32_t position) {
  ListItem* p = Before(list, position);
  ListItem* item = p == nullptr ? list->first : p->next;
  if (p == nullptr)
    list->first = item->next;
  else
    p->next = item->next;
  // Removing the only item leaves p null, so first and last both become null.
  if (list->last == item) list->last = p;
  list->count--;
  HEAP_free(gsv, list->heap, item);
  return 0;
}

}  // namespace

extern "C" {

LIST* LIST_create(Gsv* gsv, HEAP* heap) {
  auto* list = static_cast<LIST*>(HEAP_alloc(gsv, heap, sizeof(LIST), kListColour));
  if (list == nullptr) return nullptr;
  list->heap = heap;
  list->signature = LIST_SIGNATURE;
  return list;
}

int LIST_destroy(Gsv* gsv, LIST* list) {
  // Position 0 with limit 0 always passes the range test, so only the signature and the links are
  // checked.
  if (!Check(gsv, list, 0, 0)) return -2;
  for (ListItem* i = list->first; i != nullptr;) {
    // The link is saved first because the item is gone after the free.
    ListItem* next = i->next;
    HEAP_free(gsv, list->heap, i);
    i = next;
  }
  // Cleared before the block is released, so that the word no longer matches LIST_SIGNATURE.
  list->signature = 0;
  HEAP_free(gsv, list->heap, list);
  return 0;
}

int LIST_insert(Gsv* gsv, LIST* list, int32_t position, uintptr_t value) {
  // The limit is worked out before Check runs, hence the null test here. It is count itself, not
  // count - 1, because inserting at the end is allowed.
  if (!Check(gsv, list, position, list != nullptr ? list->count : 0)) return -2;
  return Insert(gsv, list, position, value);
}

int LIST_append(Gsv* gsv, LIST* list, uintptr_t value) {
  if (!Check(gsv, list, 0, 0)) return -2;
  return Insert(gsv, list, list->count, value);
}

uintptr_t LIST_get(Gsv* gsv, LIST* list, int32_t position) {
  // On an empty list the limit is -1, so each position fails. The result 0 can also be a stored
  // value.
  if (!Check(gsv, list, position, list != nullptr ? list->count - 1 : -1)) return 0;
  ListItem* p = Before(list, position);
  return (p == nullptr ? list->first : p->next)->value;
}

int LIST_remove(Gsv* gsv, LIST* list, int32_t position) {
  if (!Check(gsv, list, position, list != nullptr ? list->count - 1 : -1)) return -2;
  return Remove(gsv, list, position);
}

int LIST_replace(Gsv* gsv, LIST* list, int32_t position, uintptr_t value) {
  if (!Check(gsv, list, position, list != nullptr ? list->count - 1 : -1)) return -2;
  // Insert first so that running out of memory leaves the list as it was.
  if (Insert(gsv, list, position, value) != 0) return -2;
  // The new item now sits at position and has pushed the old one to position + 1. Replacing
  // position 1 of A, B, C gives A, X, B, C and then A, X, C.
  return Remove(gsv, list, position + 1);
}

int32_t LIST_member(Gsv*, LIST* list, uintptr_t value) {
  if (list == nullptr) return -2;
  int32_t position = 0;
  for (ListItem* i = list->first; i != nullptr; i = i->next, ++position)
    if (i->value == value) return position;
  return -2;
}

int LIST_empty(Gsv* gsv, LIST* list) {
  if (list == nullptr) return -2;
  for (ListItem* i = list->first; i != nullptr;) {
    ListItem* next = i->next;
    // Nonzero values are taken as blocks of the list's own heap and freed, unlike in LIST_destroy,
    // which frees only the items. Call this only on lists whose values are such blocks.
    if (i->value != 0) HEAP_free(gsv, list->heap, reinterpret_cast<void*>(i->value));
    HEAP_free(gsv, list->heap, i);
    i = next;
  }
  list->first = list->last = nullptr;
  list->count = 0;
  return 0;
}

int32_t LIST_size(Gsv*, const LIST* list) {
  return list != nullptr ? list->count : 0;
}

HEAP* LIST_heap(Gsv*, const LIST* list) {
  return list != nullptr ? list->heap : nullptr;
}

uintptr_t* LIST_2arr(Gsv* gsv, LIST* list) {
  if (!Check(gsv, list, 0, 0)) return nullptr;
  if (static_cast<uint32_t>(list->count) > LIST_2ARR_MAX_ITEMS) return nullptr;
  auto* out = static_cast<uintptr_t*>(HEAP_alloc_huge(
      gsv, list->heap, static_cast<uint32_t>((list->count + 1) * sizeof(uintptr_t)), kListColour));
  if (out == nullptr) return nullptr;
  int32_t k = 0;
  for (ListItem* i = list->first; i != nullptr; i = i->next) out[k++] = i->value;
  // The extra element ends the array with 0, so a reader that stops at 0 would also stop at a
  // stored 0.
  out[k] = 0;
  return out;
}

LIST* LIST_arr2(Gsv* gsv, const uintptr_t* values, int32_t n, HEAP* heap) {
  LIST* list = LIST_create(gsv, heap);
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    // A failed insert destroys the partly built list, so the caller gets all n values or null.
    // With n of 0 or less the list is returned empty.
    if (Insert(gsv, list, list->count, values[i]) != 0) {
      LIST_destroy(gsv, list);
      return nullptr;
    }
  }
  return list;
}

int32_t LIST_iterate(Gsv* gsv, LIST* list, ListIterateFn function, uintptr_t argument) {
  if (list == nullptr || function == nullptr) return -2;
  int32_t position = 0;
  // A function result of 0 stops the walk and its position is returned; -2 means that no call
  // stopped it. The link is read after the call, so the function must not remove the current item.
  for (ListItem* i = list->first; i != nullptr; i = i->next, ++position)
    if (function(gsv, i->value, argument, position) == 0) return position;
  return -2;
}

}  // extern "C"
