// Topic access: the two accessors, the dispatchers that forward driver slots to the set of an id,
// and the helpers every file of the package shares (attribute kinds, bounded chain walks, write
// checks, the reports of damaged sets and of too deep walks).
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "query/topics/tpc_internal.h"

namespace {

// Kind bits of each attribute: 1 link reference, 2 topic reference, 4 link attribute, 8 text.
constexpr int kKinds[TPC_ATTR_COUNT + 1] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 8, 2, 8,
                                            2, 6, 6, 5, 5, 4, 4, 8, 8, 8, 9};

// The set of an id, reported when there is none.
TopicSetDriver* SetOf(Gsv* gsv, TopicId id) {
  TopicSetDriver* set = TpcSetOfId(gsv, id);
  // Ids 0 and 1 without a set stay silent, but the caller still gets null and must handle it as a
  // failure.
  if (set == nullptr && id != 0 && id != 1)
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_NUMBER, TPC_ID_SET(id));
  return set;
}

}  // namespace

// Kind bits can be combined: attribute 13 gives 6, a link attribute (4) whose value is a topic
// reference (2). A number outside 0 to TPC_ATTR_COUNT gives 0, so it matches no kind test.
int TpcAttrKind(int attribute) {
  return attribute >= 0 && attribute <= TPC_ATTR_COUNT ? kKinds[attribute] : 0;
}

// Folds the driver's result into two codes: any negative one becomes -2, anything else 0. The
// value pointer must not be null, as it is cleared before the set is tested.
int TpcGet(Gsv* gsv, TopicSetDriver* set, TopicId id, int attribute, int32_t* value) {
  *value = 0;
  if (set == nullptr) return -2;
  return set->methods.int_get(gsv, set, id, attribute, value) < 0 ? -2 : 0;
}

// A failed read also gives 0 here, so 0 does not prove that the topic was read.
int32_t TpcOpOf(Gsv* gsv, TopicId topic) {
  return TPC_sugar_int(gsv, topic, TPC_ATTR_OP);
}

int TpcWriteCheck(Gsv* gsv, TopicSetDriver* set, TopicId id) {
  if (TpcWritable(set)) return 0;
  TpcTopicError(gsv, id, TPC_E_READ_ONLY, 1, nullptr);
  return -2;
}

int TpcNestingError(Gsv* gsv, TopicId topic) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_NESTING, TpcTopicLabel(gsv, topic, 1), TPC_NEST_LIMIT);
  return -2;
}

// Names a TDB set by its file path and any other set, or one whose path can't be read, by its
// number; without a set the name stays empty. The result is always -2, so a caller can return it
// directly.
int TpcDamaged(Gsv* gsv, TopicSetDriver* set, const char* what) {
  char name[IO_NAME_SIZE] = {};
  intptr_t path = 0;
  if (set != nullptr && set->kind == TPC_KIND_TDB &&
      set->methods.header_get(gsv, set, TPC_HDR_PATH, &path) == 0 && path != 0)
    STR_sprintf(gsv, name, sizeof name, "%s", reinterpret_cast<const char*>(path));
  else if (set != nullptr)
    STR_sprintf(gsv, name, sizeof name, "%d", set->number);
  MSG_message(gsv, MCLASS_ERROR, TPC_E_DAMAGED, name, what);
  return -2;
}

// The set's link count caps a chain walk, since a sound chain can't hold more links than the set
// has. An unreadable or zero count still gives 1.
int64_t TpcLinkBound(Gsv* gsv, TopicSetDriver* set) {
  intptr_t links = 0;
  if (set == nullptr || set->methods.header_get(gsv, set, TPC_HDR_LINKS, &links) < 0) return 1;
  return links > 1 ? links : 1;
}

TpcChain::TpcChain(Gsv* gsv, TopicSetDriver* set, TopicId topic, bool children)
    : gsv_(gsv), set_(set), topic_(topic), children_(children) {
  left_ = TpcLinkBound(gsv, set);
}

// Returns 0 both for a link and for the end of the chain; a zero in *link marks the end. The first
// call reads the chain's head from the topic, later ones follow the link returned last.
int TpcChain::Next(TopicId* link) {
  *link = 0;
  int32_t v = 0;
  int rc;
  if (!started_) {
    started_ = true;
    rc = TpcGet(gsv_, set_, topic_, children_ ? TPC_ATTR_CLINK : TPC_ATTR_PLINK, &v);
  } else if (link_ == 0) {
    return 0;
  } else {
    rc = TpcGet(gsv_, set_, link_, children_ ? TPC_ATTR_CNEXT : TPC_ATTR_PNEXT, &v);
  }
  if (rc < 0) return -2;
  link_ = static_cast<TopicId>(v);
  if (link_ == 0) return 0;
  // The end test comes first, so with a bound of 3 three links pass (left_ falls to 2, 1, 0) and a
  // following zero ends normally; a fourth link makes it -1 and is reported as a loop.
  if (--left_ < 0 || !TPC_ID_IS_LINK(link_)) {
    char what[96];
    STR_sprintf(gsv_, what, sizeof what, "the %s chain of %s does not end",
                children_ ? "child" : "parent", TpcTopicLabel(gsv_, topic_, 0));
    // Clearing the link makes a further call return the end instead of walking on through the
    // damage.
    link_ = 0;
    return TpcDamaged(gsv_, set_, what);
  }
  *link = link_;
  return 0;
}

// Matches the pointer, not the characters, and drops the entry without freeing it, so the ring
// won't later free a text it no longer owns.
void TpcRingForget(TopicSetDriver* set, const char* text) {
  if (text == nullptr) return;
  for (TpcRingEntry& e : set->ring)
    if (e.text == text) e = TpcRingEntry{};
}

void TpcRingFree(Gsv* gsv, TopicSetDriver* set) {
  for (TpcRingEntry& e : set->ring) {
    if (e.text != nullptr) set->methods.text_free(gsv, set, e.id, e.attribute, e.text);
    e = TpcRingEntry{};
  }
}

extern "C" {

ZYN_API int32_t TPC_sugar_int(Gsv* gsv, TopicId id, int attribute) {
  TopicSetDriver* set = TpcSetOfId(gsv, id);
  int32_t value = 0;
  if (set == nullptr || set->methods.int_get(gsv, set, id, attribute, &value) < 0) return 0;
  return value;
}

// The ring keeps the returned text and frees it when its slot comes round again, so it outlasts at
// least TPC_RING - 1 further calls on the same set. Copy it to keep it longer.
ZYN_API const char* TPC_sugar_text(Gsv* gsv, TopicId id, int attribute) {
  TopicSetDriver* set = TpcSetOfId(gsv, id);
  if (set == nullptr) return nullptr;
  const int next = (set->ring_position + 1) % TPC_RING;
  TpcRingEntry& entry = set->ring[next];
  if (entry.text != nullptr) {
    set->methods.text_free(gsv, set, entry.id, entry.attribute, entry.text);
    entry = TpcRingEntry{};
  }
  char* text = nullptr;
  int32_t length = 0;
  if (set->methods.text_get(gsv, set, id, attribute, &text, &length) < 0 || text == nullptr)
    return nullptr;
  entry = TpcRingEntry{id, attribute, text};
  // The position moves only on success; after a failed read the next call uses the same, now
  // empty, slot.
  set->ring_position = next;
  return text;
}

// Unlike TPC_sugar_text, this puts nothing in the ring: the caller hands the text back through
// TpcTopicTextFree with the same id and attribute.
ZYN_API int TpcTopicTextGet(Gsv* gsv, TopicId id, int attribute, char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  TopicSetDriver* set = SetOf(gsv, id);
  if (set == nullptr) return -2;
  return set->methods.text_get(gsv, set, id, attribute, text, length);
}

ZYN_API int TpcTopicTextFree(Gsv* gsv, TopicId id, int attribute, char* text) {
  if (text == nullptr) return 0;
  TopicSetDriver* set = SetOf(gsv, id);
  if (set == nullptr) return -2;
  return set->methods.text_free(gsv, set, id, attribute, text);
}

ZYN_API int TpcTopicTextSet(Gsv* gsv, TopicId id, int attribute, const char* text, int32_t length) {
  TopicSetDriver* set = SetOf(gsv, id);
  // The set is tested first, so a missing set gives only its own message and the write check never
  // sees null.
  if (set == nullptr || TpcWriteCheck(gsv, set, id) < 0) return -2;
  return set->methods.text_set(gsv, set, id, attribute, text, length);
}

ZYN_API int TpcAttrIntGet(Gsv* gsv, TopicId id, int attribute, int32_t* value) {
  if (value != nullptr) *value = 0;
  TopicSetDriver* set = SetOf(gsv, id);
  if (set == nullptr || value == nullptr) return -2;
  return set->methods.int_get(gsv, set, id, attribute, value);
}

ZYN_API int TpcAttrIntSet(Gsv* gsv, TopicId id, int attribute, int32_t value) {
  TopicSetDriver* set = SetOf(gsv, id);
  if (set == nullptr || TpcWriteCheck(gsv, set, id) < 0) return -2;
  return set->methods.int_set(gsv, set, id, attribute, value);
}

// For TPC_FIND_ID, 0 means found, 1 no such live topic and -2 a failure. TPC_FIND_INDEX only masks
// the key and does not check that the topic exists.
ZYN_API int TpcTopicFind(Gsv* gsv, TopicSetDriver* set, int mode, uintptr_t key, int32_t* out) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || out == nullptr) return -2;
  switch (mode) {
    case TPC_FIND_INDEX:
      *out = static_cast<int32_t>(key & TPC_INDEX_MASK);
      return 0;
    case TPC_FIND_ID: {
      const uint32_t index = static_cast<uint32_t>(key) & TPC_INDEX_MASK;
      intptr_t topics = 0;
      if (index == 0) return 1;
      if (set->methods.header_get(gsv, set, TPC_HDR_TOPICS, &topics) < 0) return -2;
      // Index 0 is never a topic and the count is an exclusive limit: with a count of 5, indexes 1
      // to 4 go on to the flag read.
      if (index >= topics) return 1;
      // The key's bits above the index are replaced by this set's base, so an id from another set
      // is looked up here by its index alone.
      const TopicId id = set->base | index;
      int32_t flags = 0;
      if (TpcGet(gsv, set, id, TPC_ATTR_FLAGS, &flags) < 0) return -2;
      if (flags & TPC_FLAG_DELETED) return 1;
      *out = static_cast<int32_t>(id);
      return 0;
    }
    case TPC_FIND_EXACT:
    case TPC_FIND_POSITION:
    case TPC_FIND_NAME:
    case TPC_FIND_AT:
      return set->methods.find(gsv, set, mode, key, out);
    default:
      return -2;
  }
}

ZYN_API int TpcValueFind(Gsv* gsv, TopicSetDriver* set, const char* key, int32_t* out) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || out == nullptr) return -2;
  return set->methods.value_find(gsv, set, key, out);
}

ZYN_API int TpcSetValueGet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t* value) {
  set = TpcDefaultSet(gsv, set);
  // On this failure *value is left as it was, not cleared as in the other getters.
  if (set == nullptr || value == nullptr) return -2;
  return set->methods.header_get(gsv, set, index, value);
}

ZYN_API int TpcSetValueSet(Gsv* gsv, TopicSetDriver* set, int index, intptr_t value) {
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr) return -2;
  return set->methods.header_set(gsv, set, index, value);
}

}  // extern "C"
