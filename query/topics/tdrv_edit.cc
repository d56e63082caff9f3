// Edited topic sets: an in-memory, copy-on-write view of a base set. Every topic and link index
// of the base is visible through the view under the view's own set number; a record is copied
// from the base the first time it changes, new topics and links go past the base's counts, and
// the base is never written. In a view with TPC_ACCESS_FROZEN, the records copied from the base
// are frozen: they may only be chained (Plink of a topic, Pnext of a link).
//
// Records live in two sparse arrays (only the pages in use are made). The name and value orders
// are read from the base until the first change of a Name or Value builds the view's own from
// the base's; finds use the view's own from then on.
#include <cstring>

#include <zyn/arrsp.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>
#include "query/topics/tpc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// The cast holds only while head is the first member of TdrvEdit: TdrvEditNew hands out the
// address of head, and each method turns it back into the whole view here.
TdrvEdit* Ed(TopicSetDriver* set) {
  return reinterpret_cast<TdrvEdit*>(set);
}

// The record slot of a text attribute, or -1.
int TextSlot(int attribute) {
  // The numbers are positions in the text array of a topic record. Value has to stay at 0, because
  // LoadTopic puts a filter's copied Value straight into text[0].
  switch (attribute) {
    case TPC_ATTR_VALUE:
      return 0;
    case TPC_ATTR_NAME:
      return 1;
    case TPC_ATTR_ZONE:
      return 2;
    case TPC_ATTR_ANNOT:
      return 3;
    case TPC_ATTR_DATE:
      return 4;
    case TPC_ATTR_AUTHOR:
      return 5;
    default:
      return -1;
  }
}

// A text slot has three meanings. 0 means that the view has nothing of its own and the base is
// asked; kTextNone means that the view has no text here and the base must not be asked; another
// value is a heap text that the view owns and frees. Mixing up the first two would bring a deleted
// text back from the base.
bool Own(uintptr_t text) {
  return text != 0 && text != kTextNone;
}

// The id of the same item in the base (index 0 included: the anchors).
TopicId BaseId(const TdrvEdit* e, TopicId id) {
  // An item keeps its index in both sets, so only the set part of the id is exchanged. The result
  // names a real item only for indexes below the base's counts.
  return (TPC_ID_IS_LINK(id) ? e->base->link_base : e->base->base) | (id & TPC_INDEX_MASK);
}

int NoMemory(Gsv* gsv, TopicId id) {
  TpcTopicError(gsv, id, TPC_E_NO_MEMORY, 1, nullptr);
  return -2;
}

int ReadFailed(Gsv* gsv, int attribute) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_READ, TpcAttrName(gsv, attribute));
  return -2;
}

int NotSettable(Gsv* gsv, int attribute) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_ATTR_SET, TpcAttrName(gsv, attribute));
  return -2;
}

bool Frozen(const TdrvEdit* e) {
  return (e->head.access & TPC_ACCESS_FROZEN) != 0;
}

// The id names an item the view has (a topic or link made or seen so far).
bool Fits(const TdrvEdit* e, TopicId id, bool link) {
  if (TPC_ID_IS_LINK(id) != link) return false;
  // The next_ counts are one past the last index: with next_topic at 10, the indexes 0 to 9 fit.
  // Index 0 passes on purpose, as the allocators read and write the anchors through the ordinary
  // get and set methods.
  return TPC_ID_INDEX(id) < (link ? e->next_link : e->next_topic);
}

// A re-based reference read from the base: its low 24 bits under the view's base ids.
int32_t Rebase(TdrvEdit* e, int32_t value, bool link) {
  // Whatever set number the value carried is dropped, so base ids and the bare indexes kept in
  // records both work as input. The chain walks test the result against 0 and so depend on TpcIdOf
  // giving 0 for index 0.
  return static_cast<int32_t>(
      TpcIdOf(&e->head, static_cast<uint32_t>(value) & TPC_INDEX_MASK, link));
}

// Reads the record of a topic. absent: no record, and the item is a base topic to read from the
// base. With copy (the caller changes it) an absent base topic is copied first: frozen in a
// frozen view, its Value too when its operator is a filter (unless the Value is what changes).
int LoadTopic(Gsv* gsv, TdrvEdit* e, TopicId id, bool copy, bool setting_value, TdrvEditTopic* r,
              bool* absent) {
  *absent = false;
  const uint32_t index = static_cast<uint32_t>(TPC_ID_INDEX(id));
  // A failed get is taken as an index that has no record yet, which a zeroed record expresses too.
  // State 0 is no record, 1 is a record the view may change, and 2 is a frozen copy of a base
  // record.
  if (ARRSP_get(gsv, e->topics, index, r) != 0) memset(r, 0, sizeof *r);
  if (r->state != 0) return 0;
  if (static_cast<int32_t>(index) >= e->base_topics) return 0;  // an empty record
  if (!copy) {
    *absent = true;
    return 0;
  }
  TopicSetDriver* base = e->base;
  const TopicId b = BaseId(e, id);
  int32_t v[8] = {};
  // The order of this list fixes the meaning of v: v[4] is Clink, v[5] is Plink and v[7] is Op in
  // the assignments below. Change both together.
  const int attrs[8] = {TPC_ATTR_IID,   TPC_ATTR_STAMP, TPC_ATTR_STASH, TPC_ATTR_FLAGS,
                        TPC_ATTR_CLINK, TPC_ATTR_PLINK, TPC_ATTR_OPARG, TPC_ATTR_OP};
  for (int i = 0; i < 8; ++i)
    if (base->methods.int_get(gsv, base, b, attrs[i], &v[i]) < 0) {
      TpcTopicError(gsv, id, TPC_E_BASE_READ, 1, nullptr);
      return -2;
    }
  *r = TdrvEditTopic{};
  // The copy exists only in *r until the caller stores it. Its text slots are still 0 here, so a
  // copied topic goes on showing the base's texts until one of them is set.
  r->state = Frozen(e) ? 2 : 1;
  r->iid = v[0];
  r->stamp = static_cast<int16_t>(v[1]);
  r->stash = static_cast<int16_t>(v[2]);
  r->flags = static_cast<uint16_t>(v[3]);
  // References are kept as bare indexes, without the base's set number; TdrvEditIntGet puts the
  // view's number on when they are read.
  r->clink = static_cast<uint32_t>(v[4]) & TPC_INDEX_MASK;
  r->plink = static_cast<uint32_t>(v[5]) & TPC_INDEX_MASK;
  r->oparg = v[6];
  r->op = static_cast<uint32_t>(v[7]);
  if (TpOp_isfilter(gsv, v[7]) && !setting_value) {
    char* text = nullptr;
    int32_t length = 0;
    if (base->methods.text_get(gsv, base, b, TPC_ATTR_VALUE, &text, &length) < 0) {
      TpcTopicError(gsv, id, TPC_E_BASE_READ, 1, nullptr);
      return -2;
    }
    if (text != nullptr) {
      char* copy_text = HEAP_strcpy_big(gsv, nullptr, text, HEAP_NO_COLOR);
      // The base's text goes back before the copy is checked, so it is returned on the path that
      // runs out of memory as well.
      base->methods.text_free(gsv, base, b, TPC_ATTR_VALUE, text);
      if (copy_text == nullptr) return NoMemory(gsv, id);
      r->text[0] = reinterpret_cast<uintptr_t>(copy_text);
    } else {
      // The base has no Value, and this records that answer, so later reads of the topic do not
      // ask the base again.
      r->text[0] = kTextNone;
    }
  }
  return 0;
}

// The same scheme as LoadTopic, without texts. Threshold is not among the copied attributes,
// because a link record has no place for it.
int LoadLink(Gsv* gsv, TdrvEdit* e, TopicId id, bool copy, TdrvEditLink* r, bool* absent) {
  *absent = false;
  const uint32_t index = static_cast<uint32_t>(TPC_ID_INDEX(id));
  if (ARRSP_get(gsv, e->links, index, r) != 0) memset(r, 0, sizeof *r);
  if (r->state != 0) return 0;
  if (static_cast<int32_t>(index) >= e->base_links) return 0;
  if (!copy) {
    *absent = true;
    return 0;
  }
  TopicSetDriver* base = e->base;
  const TopicId b = BaseId(e, id);
  int32_t v[5] = {};
  const int attrs[5] = {TPC_ATTR_CNODE, TPC_ATTR_PNODE, TPC_ATTR_CNEXT, TPC_ATTR_PNEXT,
                        TPC_ATTR_WEIGHT};
  for (int i = 0; i < 5; ++i)
    if (base->methods.int_get(gsv, base, b, attrs[i], &v[i]) < 0) {
      TpcTopicError(gsv, id, TPC_E_BASE_READ, 0, nullptr);
      return -2;
    }
  *r = TdrvEditLink{};
  r->state = Frozen(e) ? 2 : 1;
  r->cnode = static_cast<uint32_t>(v[0]) & TPC_INDEX_MASK;
  r->pnode = static_cast<uint32_t>(v[1]) & TPC_INDEX_MASK;
  r->cnext = static_cast<uint32_t>(v[2]) & TPC_INDEX_MASK;
  r->pnext = static_cast<uint32_t>(v[3]) & TPC_INDEX_MASK;
  r->weight = static_cast<uint8_t>(v[4]);
  return 0;
}

int StoreTopic(Gsv* gsv, TdrvEdit* e, TopicId id, const TdrvEditTopic& r) {
  if (ARRSP_set(gsv, e->topics, static_cast<uint32_t>(TPC_ID_INDEX(id)), &r) != 0)
    return NoMemory(gsv, id);
  return 0;
}

int StoreLink(Gsv* gsv, TdrvEdit* e, TopicId id, const TdrvEditLink& r) {
  if (ARRSP_set(gsv, e->links, static_cast<uint32_t>(TPC_ID_INDEX(id)), &r) != 0)
    return NoMemory(gsv, id);
  return 0;
}

// The name or value order's comparison: key against the text of the topic at record.
int Compare(Gsv* gsv, MARR1*, uintptr_t context, uintptr_t key, int32_t record) {
  // One comparison serves both orders, and compare_attribute in the view tells it which text to
  // read. It has to be set before each MEMDX call, or names would be compared with values. Case is
  // ignored, under the session's locale, and the sign is that of key against text.
  TdrvEdit* e = reinterpret_cast<TdrvEdit*>(context);
  const TopicId id = e->head.base | (static_cast<uint32_t>(record) & TPC_INDEX_MASK);
  char* text = nullptr;
  int32_t length = 0;
  // Reading through the view's own method means that an entry is compared by its edited text if it
  // has one and by the base's text otherwise.
  TdrvEditTextGet(gsv, &e->head, id, e->compare_attribute, &text, &length);
  const char* k = reinterpret_cast<const char*>(key);
  int c = 1;
  if (k == nullptr || text == nullptr)
    MSG_message(gsv, MCLASS_FATAL, TPC_E_COMPARE);
  else
    c = locStricmp(LocSessionLocale(gsv), k, text);
  if (text != nullptr) TdrvEditTextFree(gsv, &e->head, id, e->compare_attribute, text);
  return c;
}

// The first three members point into the view, so code that works on an Order changes the view's
// own array, size and state, whichever of the two orders it was given.
struct Order {
  MARR1** array;
  int32_t* size;
  int32_t* state;
  int base_attribute;  // Nameidx or Valueidx of the base
  int text_attribute;  // Name or Value
};

Order OrderOf(TdrvEdit* e, bool value) {
  if (value)
    return {&e->value_index, &e->value_size, &e->value_state, TPC_ATTR_VALUEIDX, TPC_ATTR_VALUE};
  return {&e->name_index, &e->name_size, &e->name_state, TPC_ATTR_NAMEIDX, TPC_ATTR_NAME};
}

// Builds the view's own order from the base's: 0, or -2 after TPC_E_INDEX_BUILD (the order is
// then failed for good) or TPC_E_INDEX_FAILED.
int OrderBuild(Gsv* gsv, TdrvEdit* e, const Order& o) {
  if (*o.state < 0) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_INDEX_FAILED);
    return -2;
  }
  // State 0 is still to build, 1 is built, and -1 is failed. A failed build is not tried again,
  // since the first test above turns every later call away.
  if (*o.state > 0) return 0;
  bool ok = MARR1_realloc(gsv, *o.array, static_cast<uint32_t>(*o.size)) == 0;
  for (int32_t p = 0; ok && p < *o.size; ++p) {
    int32_t v = 0;
    // Here the index part of the id is a position in the order, not a topic. If the base lists
    // topics 7, 3 and 9, positions 0, 1 and 2 are read and the array becomes 7, 3, 9. An entry of
    // 0 fails the build, because index 0 is the anchor and not a topic that can be listed.
    ok = e->base->methods.int_get(gsv, e->base, e->base->base | static_cast<uint32_t>(p),
                                  o.base_attribute, &v) == 0 &&
         (v & TPC_INDEX_MASK) != 0 &&
         MARR1_set_long(gsv, *o.array, static_cast<uint32_t>(p), v & TPC_INDEX_MASK) == 0;
  }
  if (!ok) {
    // A half-filled array is emptied before the state turns to -1, so nothing can search an
    // incomplete order.
    MARR1_realloc(gsv, *o.array, 0);
    *o.state = -1;
    MSG_message(gsv, MCLASS_ERROR, TPC_E_INDEX_BUILD);
    return -2;
  }
  *o.state = 1;
  return 0;
}

int IndexUpdate(Gsv* gsv, TdrvEdit* e, TopicId id, int attribute, bool had, const char* text) {
  const Order o = OrderOf(e, attribute == TPC_ATTR_VALUE);
  // The order is built even if no entry changes afterwards. The base still lists the topic under
  // its old text, so the fresh copy holds the entry that operations 2 and 0 expect.
  if (OrderBuild(gsv, e, o) < 0) return -2;
  const bool now = text != nullptr && text[0] != '\0';
  int operation = -1;
  // Operation 2 moves an entry, 1 adds one and 0 removes one. Changing "cat" to "dog" gives 2,
  // naming an unnamed topic gives 1, clearing a name gives 0, and going from none to none leaves
  // -1, so the order stays as it is. An empty string counts as no text.
  if (now && had) operation = 2;
  if (now && !had) operation = 1;
  if (!now && had) operation = 0;
  if (operation >= 0) {
    e->compare_attribute = o.text_attribute;
    if (MEMDX_reindex(gsv, *o.array, Compare, reinterpret_cast<uintptr_t>(e), TPC_ID_INDEX(id),
                      reinterpret_cast<uintptr_t>(text), operation) != 0)
      return NoMemory(gsv, id);
  }
  *o.size = static_cast<int32_t>(MARR1_size(gsv, *o.array));
  return 0;
}

// Frees a record's own texts, and forgets (or, for base texts, frees) the ring entries of id.
void ForgetTexts(Gsv* gsv, TdrvEdit* e, TopicId id, TdrvEditTopic* r) {
  // This has to run before the own texts are freed, because an entry is recognised as own by
  // comparing its pointer with the record's slots. An own text is just dropped from the ring, as
  // the loop below frees it; another text came from the base and goes back there.
  for (TpcRingEntry& entry : e->head.ring) {
    if (entry.text == nullptr || entry.id != id) continue;
    bool own = false;
    for (uintptr_t t : r->text) own = own || (Own(t) && reinterpret_cast<char*>(t) == entry.text);
    if (!own) e->base->methods.text_free(gsv, e->base, BaseId(e, id), entry.attribute, entry.text);
    entry = TpcRingEntry{};
  }
  for (uintptr_t& t : r->text) {
    if (Own(t)) HEAP_free_huge(gsv, nullptr, reinterpret_cast<char*>(t));
    t = kTextNone;
  }
}

void Destroy(Gsv* gsv, TdrvEdit* e) {
  // The ring goes first, while the record arrays that TdrvEditTextFree consults still exist. The
  // base is left alone, since the view does not own it.
  TpcRingFree(gsv, &e->head);
  // The null checks serve TdrvEditNew, which calls this for a view that is only partly made; its
  // memset leaves whatever was not reached at null.
  if (e->topics != nullptr) {
    for (int32_t i = 0; i < e->next_topic; ++i) {
      TdrvEditTopic r{};
      // Indexes without a record are passed over; they have no text of their own to free.
      if (ARRSP_get(gsv, e->topics, static_cast<uint32_t>(i), &r) != 0) continue;
      for (uintptr_t t : r.text)
        if (Own(t)) HEAP_free_huge(gsv, nullptr, reinterpret_cast<char*>(t));
    }
    ARRSP_free(gsv, e->topics);
  }
  if (e->links != nullptr) ARRSP_free(gsv, e->links);
  if (e->name_index != nullptr) MARR1_free(gsv, e->name_index);
  if (e->value_index != nullptr) MARR1_free(gsv, e->value_index);
  TpcSetNumberGive(gsv, &e->head);
  HEAP_free(gsv, nullptr, e);
}

int Limit(Gsv* gsv, int code, int limit) {
  MSG_message(gsv, MCLASS_ERROR, code, limit);
  MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_MEMORY, "");
  return -2;
}

}  // namespace

// Designated initialisers have to follow the order in which the slots are declared. Link, unlink
// and delete are the shared versions, which come back into this table for each read and write, so
// the frozen checks in the set methods below hold for them too. TdrvEditNew copies the table into
// each view.
const TpcDriverMethods kTdrvEditMethods = {
    .text_get = TdrvEditTextGet,
    .text_free = TdrvEditTextFree,
    .text_set = TdrvEditTextSet,
    .int_get = TdrvEditIntGet,
    .int_set = TdrvEditIntSet,
    .topic_alloc = TdrvEditTopicAlloc,
    .topic_free = TdrvEditTopicFree,
    .topic_create = TdrvEditTopicCreate,
    .topic_delete = TdrvCmnDelete,
    .link_alloc = TdrvEditLinkAlloc,
    .link_free = TdrvEditLinkFree,
    .link = TdrvCmnLink,
    .unlink = TdrvCmnUnlink,
    .find = TdrvEditFind,
    .value_find = TdrvEditValueFind,
    .header_get = TdrvEditHeaderGet,
    .header_set = TdrvEditHeaderSet,
    .frozen_test = TdrvEditFrozenTest,
};

extern "C" {

// The base is borrowed: it has to outlive the view, and freeing the view does not free it. On
// failure *out stays null and what was made so far is torn down.
ZYN_API int TdrvEditNew(Gsv* gsv, TopicSetDriver** out, TopicSetDriver* base, uint32_t access) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || base == nullptr) return -2;
  auto* e = static_cast<TdrvEdit*>(HEAP_alloc(gsv, nullptr, sizeof(TdrvEdit), HEAP_NO_COLOR));
  if (e == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_MEMORY, "");
    MSG_message(gsv, MCLASS_ERROR, TPC_E_EDIT_NEW, base->number);
    return -2;
  }
  memset(e, 0, sizeof *e);
  e->head.kind = TPC_KIND_EDIT;
  e->head.methods = kTdrvEditMethods;
  e->head.access = access;
  e->base = base;
  bool ok = TpcSetNumberTake(gsv, &e->head) == 0;
  // The zeros matter: under TPC_HDR_MAXIID a header_get such as TdrvEditHeaderGet reads when
  // *value is 0 and stores the value otherwise.
  intptr_t v[5] = {};
  const int headers[5] = {TPC_HDR_TOPICS, TPC_HDR_LINKS, TPC_HDR_NAMES, TPC_HDR_VALUES,
                          TPC_HDR_MAXIID};
  for (int i = 0; ok && i < 5; ++i)
    ok = base->methods.header_get(gsv, base, headers[i], &v[i]) == 0;
  if (ok) {
    // The counts are taken once and then mark the border: an index below base_topics or base_links
    // falls back to the base when it has no record, and anything from there on belongs to the view
    // alone.
    e->base_topics = static_cast<int32_t>(v[0]);
    e->base_links = static_cast<int32_t>(v[1]);
    e->name_size = static_cast<int32_t>(v[2]);
    e->value_size = static_cast<int32_t>(v[3]);
    e->maxiid = static_cast<int32_t>(v[4]);
    e->next_topic = e->base_topics;
    e->next_link = e->base_links;
    // An empty order of the base has nothing to copy: the view's own is built at once (a base
    // without a file could not be searched).
    if (e->name_size == 0) e->name_state = 1;
    if (e->value_size == 0) e->value_state = 1;
    const bool made = MARR1_alloc(gsv, &e->name_index, 0, 4) == 0 &&
                      MARR1_alloc(gsv, &e->value_index, 0, 4) == 0 &&
                      ARRSP_alloc(gsv, &e->topics, TPC_MAX_TOPICS, sizeof(TdrvEditTopic)) == 0 &&
                      ARRSP_alloc(gsv, &e->links, TPC_MAX_LINKS, sizeof(TdrvEditLink)) == 0;
    if (!made) MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_MEMORY, "");
    ok = made;
  }
  if (ok && e->base_topics <= 0) {
    // A base without topics: the anchors of the free chains are the view's own.
    TdrvEditTopic t{};
    t.state = 1;
    for (uintptr_t& x : t.text) x = kTextNone;
    TdrvEditLink l{};
    l.state = 1;
    ok = ARRSP_set(gsv, e->topics, 0, &t) == 0 && ARRSP_set(gsv, e->links, 0, &l) == 0;
    if (!ok) MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_MEMORY, "");
    e->next_topic = 1;
    if (e->next_link < 1) e->next_link = 1;
  }
  if (!ok) {
    const int number = base->number;
    Destroy(gsv, e);
    MSG_message(gsv, MCLASS_ERROR, TPC_E_EDIT_NEW, number);
    return -2;
  }
  *out = &e->head;
  return 0;
}

ZYN_API int TdrvEditFree(Gsv* gsv, TopicSetDriver* set) {
  if (set == nullptr || set->kind != TPC_KIND_EDIT) return -2;
  // The session may still point to this view in several roles. Those pointers are cleared before
  // the memory goes, or the next use of the current set would reach freed storage.
  if (TpcSessionTab* tab = TpcTab(gsv)) {
    if (tab->edit == set) tab->edit = nullptr;
    if (tab->frozen == set) tab->frozen = nullptr;
    if (tab->current == set) tab->current = nullptr;
  }
  Destroy(gsv, Ed(set));
  return 0;
}

ZYN_API int TdrvEditTextGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char** text,
                            int32_t* length) {
  // The answer comes from the view's record if that has a text or says there is none, and from the
  // base otherwise. A missing text is a success with a null pointer. An own text is returned as
  // the record's buffer itself, not as a copy, so it ends with the next set of that attribute.
  // Give the result back through TdrvEditTextFree either way.
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  TdrvEdit* e = Ed(set);
  const int slot = TextSlot(attribute);
  if (!Fits(e, id, TpcIsLinkAttr(attribute))) return ReadFailed(gsv, attribute);
  const bool base_item = TPC_ID_INDEX(id) < (TPC_ID_IS_LINK(id) ? e->base_links : e->base_topics);
  // An attribute without a record slot cannot be edited, so the base's answer stands for its
  // items, and topics or links made in the view have no such text.
  if (slot < 0) {
    if (!base_item) return 0;
    return e->base->methods.text_get(gsv, e->base, BaseId(e, id), attribute, text, length);
  }
  TdrvEditTopic r;
  bool absent = false;
  if (LoadTopic(gsv, e, id, false, false, &r, &absent) < 0) return -2;
  const uintptr_t t = absent ? 0 : r.text[slot];
  if (t == kTextNone) return 0;
  if (t != 0) {
    char* own = reinterpret_cast<char*>(t);
    if (text != nullptr) *text = own;
    // The length counts the terminator: "ab" gives 3.
    if (length != nullptr) *length = static_cast<int32_t>(strlen(own)) + 1;
    return 0;
  }
  if (!base_item) return 0;
  return e->base->methods.text_get(gsv, e->base, BaseId(e, id), attribute, text, length);
}

ZYN_API int TdrvEditTextFree(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, char* text) {
  if (text == nullptr) return 0;
  TdrvEdit* e = Ed(set);
  const int slot = TextSlot(attribute);
  if (slot >= 0 && !TPC_ID_IS_LINK(id)) {
    TdrvEditTopic r;
    bool absent = false;
    // A text that is still the record's own buffer stays with the record, and freeing it does
    // nothing. Any other pointer is taken as the base's and handed back to it, so a text should be
    // given back before its attribute is set again.
    if (LoadTopic(gsv, e, id, false, false, &r, &absent) == 0 && !absent &&
        reinterpret_cast<char*>(r.text[slot]) == text)
      return 0;
  }
  return e->base->methods.text_free(gsv, e->base, BaseId(e, id), attribute, text);
}

// The order of work is fixed: find out whether there was a text, load or copy the record, release
// the old text, store the new one, and bring the order up to date last, so that the order is
// changed against the stored record.
ZYN_API int TdrvEditTextSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                            const char* text, int32_t length) {
  TdrvEdit* e = Ed(set);
  const int slot = TextSlot(attribute);
  if (slot < 0) return NotSettable(gsv, attribute);
  if (!Fits(e, id, false)) return NotSettable(gsv, attribute);
  if (text == nullptr || length < 0) length = 0;
  // Only Name and Value have orders, and a nonzero index_switch, set through TPC_HDR_NOINDEX,
  // leaves them untouched while texts change.
  const bool indexed =
      !set->index_switch && (attribute == TPC_ATTR_NAME || attribute == TPC_ATTR_VALUE);
  bool had = false;
  if (indexed) {
    char* old = nullptr;
    int32_t old_length = 0;
    if (TdrvEditTextGet(gsv, set, id, attribute, &old, &old_length) < 0) return -2;
    had = old != nullptr && old[0] != '\0';
    // The old text goes back here, while its pointer still matches what TdrvEditTextFree compares
    // it with.
    TdrvEditTextFree(gsv, set, id, attribute, old);
  }
  TdrvEditTopic r;
  bool absent = false;
  if (LoadTopic(gsv, e, id, true, attribute == TPC_ATTR_VALUE, &r, &absent) < 0) return -2;
  if (r.state == 2) return TpcFrozenError(gsv, id);
  if (r.state == 0) {
    // A made topic without a record yet (never: allocation stores one); treat as own.
    r.state = 1;
  }
  if (Own(r.text[slot])) {
    // The ring may still hold the old buffer. It has to forget the pointer before the buffer is
    // freed, or it would later free or hand out dead memory.
    TpcRingForget(set, reinterpret_cast<char*>(r.text[slot]));
    HEAP_free_huge(gsv, nullptr, reinterpret_cast<char*>(r.text[slot]));
  }
  r.text[slot] = kTextNone;
  if (length > 0) {
    // The extra byte makes the copy end in a terminator even if the caller's length left it out.
    // For "ab" with length 3, four bytes are taken and the last two are zero, which does no harm
    // because reads use strlen.
    auto* copy = static_cast<char*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(length) + 1, HEAP_NO_COLOR));
    if (copy == nullptr) {
      // The old text is already gone, so the record is stored with kTextNone even though the call
      // fails; otherwise it would keep pointing to the freed buffer.
      StoreTopic(gsv, e, id, r);
      return NoMemory(gsv, id);
    }
    memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    r.text[slot] = reinterpret_cast<uintptr_t>(copy);
  }
  if (StoreTopic(gsv, e, id, r) < 0) {
    if (Own(r.text[slot])) HEAP_free_huge(gsv, nullptr, reinterpret_cast<char*>(r.text[slot]));
    return -2;
  }
  if (indexed)
    return IndexUpdate(gsv, e, id, attribute, had,
                       Own(r.text[slot]) ? reinterpret_cast<const char*>(r.text[slot]) : nullptr);
  return 0;
}

ZYN_API int TdrvEditIntGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                           int32_t* value) {
  if (value != nullptr) *value = 0;
  TdrvEdit* e = Ed(set);
  if (value == nullptr) return -2;
  TopicSetDriver* base = e->base;
  // For these two attributes the id's index is a position in the order and the result is the topic
  // at that place. Position 2 therefore asks for the third topic by name or by value, not for
  // topic 2.
  if (attribute == TPC_ATTR_NAMEIDX || attribute == TPC_ATTR_VALUEIDX) {
    const Order o = OrderOf(e, attribute == TPC_ATTR_VALUEIDX);
    const int32_t p = TPC_ID_INDEX(id);
    if (TPC_ID_IS_LINK(id) || p >= *o.size) return ReadFailed(gsv, attribute);
    int32_t v = 0;
    // Until the view has an order of its own, the base's is still right for it, so the position is
    // passed through. Both sources may give a number without the view's set part, which Rebase
    // adds.
    if (*o.state == 1)
      v = static_cast<int32_t>(MARR1_get_long(gsv, *o.array, static_cast<uint32_t>(p)));
    else if (base->methods.int_get(gsv, base, base->base | static_cast<uint32_t>(p), attribute,
                                   &v) < 0)
      return -2;
    *value = Rebase(e, v, false);
    return 0;
  }
  // The bits as used here: 8 turns the attribute away, 4 says that it belongs to a link, and 1 or
  // 2 says that its value is a reference, to a link with 1 and to a topic with 2. Values without
  // those two bits, such as Iid or Weight, are returned as they are.
  const int kind = TpcAttrKind(attribute);
  if (attribute < 1 || attribute > TPC_ATTR_COUNT || (kind & 8) != 0)
    return ReadFailed(gsv, attribute);
  const bool link = (kind & 4) != 0;
  if (!Fits(e, id, link)) return ReadFailed(gsv, attribute);
  bool absent = false;
  int32_t v = 0;
  if (link) {
    TdrvEditLink r;
    if (LoadLink(gsv, e, id, false, &r, &absent) < 0) return -2;
    if (!absent) {
      switch (attribute) {
        case TPC_ATTR_PNODE:
          v = static_cast<int32_t>(r.pnode);
          break;
        case TPC_ATTR_CNODE:
          v = static_cast<int32_t>(r.cnode);
          break;
        case TPC_ATTR_PNEXT:
          v = static_cast<int32_t>(r.pnext);
          break;
        case TPC_ATTR_CNEXT:
          v = static_cast<int32_t>(r.cnext);
          break;
        case TPC_ATTR_WEIGHT:
          v = r.weight;
          break;
        default:  // an edited set keeps no threshold
          v = 0;
          break;
      }
    }
  } else {
    TdrvEditTopic r;
    if (LoadTopic(gsv, e, id, false, false, &r, &absent) < 0) return -2;
    if (!absent) {
      switch (attribute) {
        case TPC_ATTR_OP:
          v = static_cast<int32_t>(r.op);
          break;
        case TPC_ATTR_OPARG:
          v = r.oparg;
          break;
        case TPC_ATTR_IID:
          v = r.iid;
          break;
        case TPC_ATTR_STAMP:
          v = r.stamp;
          break;
        case TPC_ATTR_STASH:
          v = r.stash;
          break;
        case TPC_ATTR_FLAGS:
          v = r.flags;
          break;
        case TPC_ATTR_CLINK:
          v = static_cast<int32_t>(r.clink);
          break;
        default:
          v = static_cast<int32_t>(r.plink);
          break;
      }
    }
  }
  if (absent) {
    // Nothing is copied on a read: an untouched item is asked of the base each time, and only a
    // set makes a record.
    if (base->methods.int_get(gsv, base, BaseId(e, id), attribute, &v) < 0) return -2;
    if (attribute == TPC_ATTR_THRESH) v = 0;
  }
  // A reference read from the base carries the base's set number; without this step, a caller
  // following a chain would leave the view and walk the base.
  if (kind & 3) v = Rebase(e, v, (kind & 1) != 0);
  *value = v;
  return 0;
}

ZYN_API int TdrvEditIntSet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                           int32_t value) {
  TdrvEdit* e = Ed(set);
  // A threshold is accepted for a link of the view and dropped, which matches TdrvEditIntGet,
  // where it reads as 0.
  if (attribute == TPC_ATTR_THRESH) return Fits(e, id, true) ? 0 : NotSettable(gsv, attribute);
  // These tests rely on the numbering: the link attributes run without a gap from Pnode to Weight,
  // and the topic attributes from Op to Plink. A new attribute inside either range would be taken
  // by the default branch below.
  const bool link = attribute >= TPC_ATTR_PNODE && attribute <= TPC_ATTR_WEIGHT;
  const bool topic = attribute >= TPC_ATTR_OP && attribute <= TPC_ATTR_PLINK;
  if ((!link && !topic) || !Fits(e, id, link)) return NotSettable(gsv, attribute);
  const uint32_t ref = static_cast<uint32_t>(value) & TPC_INDEX_MASK;
  bool absent = false;
  if (link) {
    TdrvEditLink r;
    if (LoadLink(gsv, e, id, true, &r, &absent) < 0) return -2;
    // Pnext stays open in a frozen link for two reasons: the parent chains of shared topics can
    // still be rewired, and link 0, itself a frozen copy in such a view, can still head the free
    // chain.
    if (r.state == 2 && attribute != TPC_ATTR_PNEXT) return TpcFrozenError(gsv, id);
    if (r.state == 0) r.state = 1;
    switch (attribute) {
      case TPC_ATTR_PNODE:
        r.pnode = ref;
        break;
      case TPC_ATTR_CNODE:
        r.cnode = ref;
        break;
      case TPC_ATTR_PNEXT:
        r.pnext = ref;
        break;
      case TPC_ATTR_CNEXT:
        r.cnext = ref;
        break;
      default:
        r.weight = static_cast<uint8_t>(value);
        break;
    }
    return StoreLink(gsv, e, id, r);
  }
  TdrvEditTopic r;
  if (LoadTopic(gsv, e, id, true, false, &r, &absent) < 0) return -2;
  // Plink stays open so that a frozen topic can be hung under a new parent: TdrvCmnLink changes
  // nothing else in the child. It also lets topic 0 serve as the head of the free topic chain in a
  // frozen view.
  if (r.state == 2 && attribute != TPC_ATTR_PLINK) return TpcFrozenError(gsv, id);
  if (r.state == 0) r.state = 1;
  switch (attribute) {
    case TPC_ATTR_OP:
      r.op = static_cast<uint32_t>(value);
      break;
    case TPC_ATTR_OPARG:
      r.oparg = value;
      break;
    case TPC_ATTR_IID:
      r.iid = value;
      break;
    case TPC_ATTR_STAMP:
      r.stamp = static_cast<int16_t>(value);
      break;
    case TPC_ATTR_STASH:
      r.stash = static_cast<int16_t>(value);
      break;
    case TPC_ATTR_FLAGS:
      r.flags = static_cast<uint16_t>(value);
      break;
    case TPC_ATTR_CLINK:
      r.clink = ref;
      break;
    default:
      r.plink = ref;
      break;
  }
  return StoreTopic(gsv, e, id, r);
}

// Freed topics are used again before the set grows. With the anchor's Plink at 12 and topic 12's
// Plink at 5, topic 12 is handed out and the anchor then leads to 5. Only when the chain is empty
// does next_topic move on.
ZYN_API int TdrvEditTopicAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out) {
  if (out != nullptr) *out = 0;
  TdrvEdit* e = Ed(set);
  const TopicId anchor = set->base;
  int32_t head = 0;
  if (TdrvEditIntGet(gsv, set, anchor, TPC_ATTR_PLINK, &head) < 0) return -2;
  int32_t index = TPC_ID_INDEX(static_cast<uint32_t>(head));
  if (index != 0) {
    if (index >= TPC_MAX_TOPICS) return Limit(gsv, TPC_E_TOPICS, TPC_MAX_TOPICS);
    // The chain holds topic indexes (read back under the link base, as every Plink is).
    const TopicId free_topic = set->base | static_cast<uint32_t>(index);
    int32_t flags = 0, next = 0;
    if (index >= e->next_topic)
      return TpcDamaged(gsv, set, "the free topic chain leads past the topics");
    if (TdrvEditIntGet(gsv, set, free_topic, TPC_ATTR_FLAGS, &flags) < 0 ||
        TdrvEditIntGet(gsv, set, free_topic, TPC_ATTR_PLINK, &next) < 0)
      return -2;
    // TdrvEditTopicFree marks what it puts on the chain, so a topic without the mark is still in
    // use, and handing it out would overwrite it.
    if ((flags & TPC_FLAG_DELETED) == 0)
      return TpcDamaged(gsv, set, "the free topic chain holds a topic in use");
    // The anchor moves on before the record is overwritten below, as the rest of the chain is
    // known only through the old Plink.
    if (TdrvEditIntSet(gsv, set, anchor, TPC_ATTR_PLINK, next) < 0) return -2;
  } else {
    if (e->next_topic >= TPC_MAX_TOPICS) return Limit(gsv, TPC_E_TOPICS, TPC_MAX_TOPICS);
    index = e->next_topic++;
  }
  TdrvEditTopic r{};
  // State 1 holds even for a reused index of the base, so a new topic can be edited in a frozen
  // view too. The text slots need kTextNone because 0 would show the texts that the base has under
  // that index.
  r.state = 1;
  for (uintptr_t& t : r.text) t = kTextNone;
  const TopicId id = set->base | static_cast<uint32_t>(index);
  // A reused topic's old record (a freed own record) has no texts left to free.
  if (StoreTopic(gsv, e, id, r) < 0) return -2;
  if (out != nullptr) *out = id;
  return 0;
}

ZYN_API int TdrvEditTopicFree(Gsv* gsv, TopicSetDriver* set, TopicId topic) {
  TdrvEdit* e = Ed(set);
  // Index 0 is refused because it holds the free chain's head; freeing it would make the chain
  // point to itself.
  if (TPC_ID_INDEX(topic) == 0 || !Fits(e, topic, false)) return NotSettable(gsv, TPC_ATTR_FLAGS);
  int32_t head = 0;
  if (TdrvEditIntGet(gsv, set, set->base, TPC_ATTR_PLINK, &head) < 0) return -2;
  TdrvEditTopic r;
  bool absent = false;
  // In a frozen view only topics made there can be freed. An absent record is a base topic not yet
  // touched and state 2 is one already copied, and both are refused without making a copy.
  if (Frozen(e)) {
    if (LoadTopic(gsv, e, topic, false, false, &r, &absent) < 0 || absent || r.state == 2)
      return TpcFrozenError(gsv, topic);
  } else if (LoadTopic(gsv, e, topic, true, false, &r, &absent) < 0) {
    return -2;
  }
  // The texts are released while the record still holds their pointers, since the next line wipes
  // them. The name and value orders are not changed here, so a caller has to clear those two texts
  // first, as TdrvCmnDelete does.
  ForgetTexts(gsv, e, topic, &r);
  r = TdrvEditTopic{};
  r.state = 1;
  r.flags = TPC_FLAG_DELETED;
  r.plink = static_cast<uint32_t>(head) & TPC_INDEX_MASK;
  for (uintptr_t& t : r.text) t = kTextNone;
  if (StoreTopic(gsv, e, topic, r) < 0) return -2;
  // The topic's record is complete and already leads to the old head before the anchor points to
  // it, so a failed store leaves the free chain as it was.
  return TdrvEditIntSet(gsv, set, set->base, TPC_ATTR_PLINK, TPC_ID_INDEX(topic));
}

ZYN_API int TdrvEditTopicCreate(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                                int32_t op) {
  if (out != nullptr) *out = 0;
  TopicId topic = 0;
  if (TdrvEditTopicAlloc(gsv, set, &topic) < 0) return -2;
  int rc = TdrvEditIntSet(gsv, set, topic, TPC_ATTR_OP, op);
  if (rc == 0 && name != nullptr && name[0] != '\0')
    rc = TdrvEditTextSet(gsv, set, topic, TPC_ATTR_NAME, name,
                         static_cast<int32_t>(strlen(name)) + 1);
  if (rc < 0) {
    // A topic that could not be filled in goes back on the free chain, so a failed create does not
    // leave an unused topic in the view.
    TdrvEditTopicFree(gsv, set, topic);
    return -2;
  }
  if (out != nullptr) *out = topic;
  return 0;
}

// Works like TdrvEditTopicAlloc, with the chain running through Pnext from link 0. The new link
// has no nodes and stands in no chain; TdrvCmnLink fills those in.
ZYN_API int TdrvEditLinkAlloc(Gsv* gsv, TopicSetDriver* set, TopicId* out) {
  if (out != nullptr) *out = 0;
  TdrvEdit* e = Ed(set);
  const TopicId anchor = set->link_base;
  int32_t head = 0;
  if (TdrvEditIntGet(gsv, set, anchor, TPC_ATTR_PNEXT, &head) < 0) return -2;
  int32_t index = TPC_ID_INDEX(static_cast<uint32_t>(head));
  if (index != 0) {
    if (index >= TPC_MAX_LINKS) return Limit(gsv, TPC_E_LINKS, TPC_MAX_LINKS);
    int32_t pnode = 0, cnode = 0, next = 0;
    const TopicId h = set->link_base | static_cast<uint32_t>(index);
    if (index >= e->next_link)
      return TpcDamaged(gsv, set, "the free link chain leads past the links");
    if (TdrvEditIntGet(gsv, set, h, TPC_ATTR_PNODE, &pnode) < 0 ||
        TdrvEditIntGet(gsv, set, h, TPC_ATTR_CNODE, &cnode) < 0 ||
        TdrvEditIntGet(gsv, set, h, TPC_ATTR_PNEXT, &next) < 0)
      return -2;
    // Links have no deleted flag, so a free one is known by both nodes being 0. TdrvEditLinkFree
    // clears them for this test.
    if (pnode != 0 || cnode != 0)
      return TpcDamaged(gsv, set, "the free link chain holds a link in use");
    if (TdrvEditIntSet(gsv, set, anchor, TPC_ATTR_PNEXT, next) < 0) return -2;
  } else {
    if (e->next_link >= TPC_MAX_LINKS) return Limit(gsv, TPC_E_LINKS, TPC_MAX_LINKS);
    index = e->next_link++;
  }
  TdrvEditLink r{};
  r.state = 1;
  const TopicId id = set->link_base | static_cast<uint32_t>(index);
  if (StoreLink(gsv, e, id, r) < 0) return -2;
  if (out != nullptr) *out = id;
  return 0;
}

ZYN_API int TdrvEditLinkFree(Gsv* gsv, TopicSetDriver* set, TopicId link) {
  TdrvEdit* e = Ed(set);
  // The link must already be out of its parent's and its child's chain, as TdrvCmnUnlink sees to:
  // Pnext is given over to the free chain here, and the old followers are lost.
  if (TPC_ID_INDEX(link) == 0 || !Fits(e, link, true)) return NotSettable(gsv, TPC_ATTR_PNEXT);
  int32_t head = 0;
  if (TdrvEditIntGet(gsv, set, set->link_base, TPC_ATTR_PNEXT, &head) < 0) return -2;
  TdrvEditLink r;
  bool absent = false;
  // Only a frozen view needs the old record, to refuse links that come from the base. Elsewhere it
  // is replaced unread, because a link owns no texts that would have to be freed.
  if (Frozen(e) && (LoadLink(gsv, e, link, false, &r, &absent) < 0 || absent || r.state == 2))
    return TpcFrozenError(gsv, link);
  r = TdrvEditLink{};
  r.state = 1;
  r.pnext = static_cast<uint32_t>(head) & TPC_INDEX_MASK;
  if (StoreLink(gsv, e, link, r) < 0) return -2;
  return TdrvEditIntSet(gsv, set, set->link_base, TPC_ATTR_PNEXT, TPC_ID_INDEX(link));
}

ZYN_API int TdrvEditFind(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out) {
  if (out != nullptr) *out = 0;
  TdrvEdit* e = Ed(set);
  if (out == nullptr || mode < 0 || mode > 3) return -2;
  if ((mode == TPC_FIND_EXACT || mode == TPC_FIND_NAME) && key == 0) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_EMPTY_KEY);
    return -2;
  }
  // The key is a topic here, and its set number is cut off because the orders hold bare indexes.
  // The same index is valid in the base, so the key can also be passed on below.
  if (mode == TPC_FIND_POSITION) key &= TPC_INDEX_MASK;
  // These two modes answer with a topic, which needs the view's set number. The other two answer
  // with a position in the order, which must stay a plain number.
  const bool rebase = mode == TPC_FIND_NAME || mode == TPC_FIND_AT;
  // No name has changed in the view so far, so the base's order still describes it and the search
  // can be left to the base.
  if (e->name_state != 1) {
    if (e->name_state < 0) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_INDEX_FAILED);
      return -2;
    }
    int32_t r = 0;
    const int rc = e->base->methods.find(gsv, e->base, mode, key, &r);
    if (rc < 0) return -2;
    *out = rebase ? Rebase(e, r, false) : r;
    return rc;
  }
  e->compare_attribute = TPC_ATTR_NAME;
  const auto context = reinterpret_cast<uintptr_t>(e);
  const int32_t size = static_cast<int32_t>(MARR1_size(gsv, e->name_index));
  int32_t r = -1;
  switch (mode) {
    case TPC_FIND_EXACT:
    case TPC_FIND_POSITION: {
      const int rc = MEMDX_mapindex(gsv, e->name_index, Compare, context, mode, key, &r);
      if (rc < 0) return -2;
      *out = rc == 0 || mode == TPC_FIND_EXACT ? r : 0;
      return rc;
    }
    case TPC_FIND_NAME: {
      // With the names ant, bee and cow, the key "bat" gives r = 0, so the answer is position 1,
      // bee. "aaa" gives -1 and so ant, while "zoo" gives 2, and position 3 is past the end, so
      // *out is 0. The return code still says that the key itself was not found.
      const int rc = MEMDX_mapindex(gsv, e->name_index, Compare, context, 0, key, &r);
      if (rc < 0) return -2;
      // Not found: r is the position before the key; the answer is the first one not below it.
      const int32_t at = rc == 0 ? r : r + 1;
      *out = at >= 0 && at < size ? Rebase(e,
                                           static_cast<int32_t>(MARR1_get_long(
                                               gsv, e->name_index, static_cast<uint32_t>(at))),
                                           false)
                                  : 0;
      return rc;
    }
    default: {
      const auto position = static_cast<int64_t>(key);
      // A position outside the order is no error: the call returns 1 with *out at 0, so a caller
      // can list all names by counting up until it sees 1.
      if (position < 0 || position >= size) return 1;
      *out = Rebase(
          e,
          static_cast<int32_t>(MARR1_get_long(gsv, e->name_index, static_cast<uint32_t>(position))),
          false);
      return 0;
    }
  }
}

// The answer is a position in the value order, not a topic, so it is not re-based even when the
// base supplies it. TdrvEditIntGet with Valueidx turns it into a topic. A null key is refused,
// while an empty string is searched for.
ZYN_API int TdrvEditValueFind(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out) {
  if (out != nullptr) *out = 0;
  TdrvEdit* e = Ed(set);
  if (out == nullptr) return -2;
  if (key == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_EMPTY_KEY);
    return -2;
  }
  if (e->value_state != 1) {
    if (e->value_state < 0) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_INDEX_FAILED);
      return -2;
    }
    return e->base->methods.value_find(gsv, e->base, key, out);
  }
  e->compare_attribute = TPC_ATTR_VALUE;
  int32_t r = -1;
  const int rc = MEMDX_mapindex(gsv, e->value_index, Compare, reinterpret_cast<uintptr_t>(e), 0,
                                reinterpret_cast<uintptr_t>(key), &r);
  if (rc < 0) return -2;
  *out = r;
  return rc;
}

ZYN_API int TdrvEditHeaderGet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value) {
  TdrvEdit* e = Ed(set);
  if (value == nullptr) return -2;
  TopicSetDriver* base = e->base;
  switch (index) {
    case TPC_HDR_MAJOR:
    case TPC_HDR_MINOR:
    case TPC_HDR_PATH:
    case TPC_HDR_BACKUP:
      return base->methods.header_get(gsv, base, index, value);
    case TPC_HDR_MAXIID:
      // *value works in both directions: 0 asks for the highest iid, and anything else replaces
      // it. Callers that mean to read have to clear the variable first.
      if (*value == 0) {
        *value = e->maxiid;
        return 0;
      }
      e->maxiid = static_cast<int32_t>(*value);
      // The view keeps its own; a base that may be written learns it too.
      if (TpcWritable(base)) return base->methods.header_get(gsv, base, index, value);
      return 0;
    case TPC_HDR_TOPICS:
      *value = e->next_topic;
      return 0;
    case TPC_HDR_LINKS:
      *value = e->next_link;
      return 0;
    case TPC_HDR_NAMES:
    case TPC_HDR_VALUES: {
      const Order o = OrderOf(e, index == TPC_HDR_VALUES);
      if (*o.state == 1) {
        *value = *o.size;
        return 0;
      }
      return base->methods.header_get(gsv, base, index, value);
    }
    case TPC_HDR_NOINDEX:
      *value = set->index_switch;
      return 0;
    case TPC_HDR_DATABASE:
      *value = 0;  // an edited set keeps no database of its own
      return 0;
    default:
      programming_error(gsv, -2);
      return -2;
  }
}

ZYN_API int TdrvEditHeaderSet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value) {
  TdrvEdit* e = Ed(set);
  TopicSetDriver* base = e->base;
  switch (index) {
    case TPC_HDR_MAJOR:
    case TPC_HDR_MINOR:
      return base->methods.header_set(gsv, base, index, value);
    case TPC_HDR_MAXIID:
      e->maxiid = static_cast<int32_t>(value);
      if (TpcWritable(base)) return base->methods.header_set(gsv, base, index, value);
      return 0;
    case TPC_HDR_NAMES:
    case TPC_HDR_VALUES: {
      const Order o = OrderOf(e, index == TPC_HDR_VALUES);
      // The view gets its own order first, so that the cut below falls on its copy and not on the
      // base's order.
      if (OrderBuild(gsv, e, o) < 0) return -2;
      const uint32_t n = value < 0 ? 0 : static_cast<uint32_t>(value);
      // The order can only be shortened: from 10 entries, a value of 4 keeps the first four, while
      // 20 changes nothing. Negative values count as 0 and empty it.
      if (n < MARR1_size(gsv, *o.array) && MARR1_realloc(gsv, *o.array, n) < 0) return -2;
      *o.size = static_cast<int32_t>(MARR1_size(gsv, *o.array));
      return 0;
    }
    case TPC_HDR_NOINDEX:
      set->index_switch = static_cast<int32_t>(value);
      return 0;
    default:
      UTL_internal_error(gsv, 2, "TPC info usage (%d)", index);
      return -2;
  }
}

// Nameidx is the one attribute accepted, though the answer concerns the whole item. In a view that
// is not frozen the result is 0 before the id is looked at; otherwise only a record in state 1,
// one made in the view, counts as not frozen.
ZYN_API int TdrvEditFrozenTest(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute,
                               int32_t* out) {
  if (out != nullptr) *out = 0;
  if (attribute != TPC_ATTR_NAMEIDX || out == nullptr) return -2;
  TdrvEdit* e = Ed(set);
  if (!Frozen(e)) return 0;
  bool absent = false;
  uint16_t state = 0;
  if (TPC_ID_IS_LINK(id)) {
    if (!Fits(e, id, true)) return -2;
    TdrvEditLink r;
    if (LoadLink(gsv, e, id, false, &r, &absent) < 0) return -2;
    state = r.state;
  } else {
    if (!Fits(e, id, false)) return -2;
    TdrvEditTopic r;
    if (LoadTopic(gsv, e, id, false, false, &r, &absent) < 0) return -2;
    state = r.state;
  }
  *out = absent || state != 1 ? 1 : 0;
  return 0;
}

// An unknown id, a set of another kind and a failed read all give 0, so a 0 does not prove that
// the topic exists.
ZYN_API int TpcTopicIsEdited(Gsv* gsv, TopicId id) {
  TopicSetDriver* set = TpcSetOfId(gsv, id);
  if (set == nullptr || set->kind != TPC_KIND_EDIT) return 0;
  int32_t flags = 0;
  if (TdrvEditIntGet(gsv, set, id, TPC_ATTR_FLAGS, &flags) < 0) return 0;
  return (flags & TPC_FLAG_EDITED) != 0;
}

// Failures give 0 here as well. With report set, the error message is issued only when the answer
// is 1, so a caller can test and complain in a single call.
ZYN_API int TpcTopicIsFrozen(Gsv* gsv, TopicId id, int report) {
  TopicSetDriver* set = TpcSetOfId(gsv, id);
  if (set == nullptr || set->kind != TPC_KIND_EDIT || !(set->access & TPC_ACCESS_FROZEN)) return 0;
  int32_t frozen = 0;
  if (set->methods.frozen_test(gsv, set, id, TPC_ATTR_NAMEIDX, &frozen) < 0 || !frozen) return 0;
  if (report) TpcFrozenError(gsv, id);
  return 1;
}

}  // extern "C"
