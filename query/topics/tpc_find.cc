// Finding and making word and filter topics: equal leaves of query trees and outlines are shared
// by looking them up in the set's value order before a new topic is made.
//
// A look-up finds the value-order position of the exact value and tests the positions around it:
// downward while values equal the key ignoring case, then upward. The upward scan stops at the
// first value that differs from the key ignoring case: the order is sorted ignoring case, so no
// later value can equal the key exactly, and the answers are those of a scan to the end.
#include <cstring>
#include <string>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int kMatch = 0;
constexpr int kGoOn = 1;
constexpr int kStop = 2;
constexpr size_t kPrefixMax = 256;

struct Look {
  Gsv* gsv;
  TopicSetDriver* set;
  const char* name;  // TPC_ANY_NAME: any
  const char* key;   // the exact Value looked for
  int32_t op;
  int32_t argument;  // word topics only
  bool filter;
  TopicId found = 0;
};

bool NameMatch(Gsv* gsv, TopicId topic, const char* name) {
  if (name == TPC_ANY_NAME) return true;
  const char* own = TPC_sugar_text(gsv, topic, TPC_ATTR_NAME);
  const bool own_none = own == nullptr || own[0] == '\0';
  const bool none = name == nullptr || name[0] == '\0';
  if (own_none || none) return own_none && none;
  return locStricmp(LocSessionLocale(gsv), own, name) == 0;
}

// The length of the field part (before the first blank) of a filter text.
size_t FieldLength(const char* text) {
  const char* blank = strchr(text, ' ');
  return blank != nullptr ? static_cast<size_t>(blank - text) : strlen(text);
}

int Candidate(Look& l, int32_t position, bool upward) {
  int32_t id = 0;
  TopicSetDriver* set = l.set;
  if (set->methods.int_get(l.gsv, set, set->base | static_cast<uint32_t>(position),
                           TPC_ATTR_VALUEIDX, &id) < 0)
    return -2;
  const auto topic = static_cast<TopicId>(id);
  if (topic == 0) return kStop;
  const char* value = TPC_sugar_text(l.gsv, topic, TPC_ATTR_VALUE);
  if (value == nullptr) return l.filter ? kStop : kGoOn;
  KduLocale* locale = LocSessionLocale(l.gsv);
  if (strcmp(value, l.key) != 0) {
    if (upward && locStricmp(locale, l.key, value) != 0) return kStop;
    if (l.filter) {
      const size_t n = FieldLength(value);
      return locStrnicmp(locale, l.key, value, static_cast<uint32_t>(n)) > 0 ? kStop : kGoOn;
    }
    return locStricmp(locale, l.key, value) > 0 ? kStop : kGoOn;
  }
  if (TpcOpOf(l.gsv, topic) != l.op) return kGoOn;
  if (!l.filter && TPC_sugar_int(l.gsv, topic, TPC_ATTR_OPARG) != l.argument) return kGoOn;
  if (!NameMatch(l.gsv, topic, l.name)) return kGoOn;
  l.found = topic;
  return kMatch;
}

// 0 with l.found, -2 when no topic matches.
int Scan(Look& l) {
  int32_t position = 0;
  const int rc = l.set->methods.value_find(l.gsv, l.set, l.key, &position);
  if (rc != 0) return -2;
  intptr_t count = 0;
  if (l.set->methods.header_get(l.gsv, l.set, TPC_HDR_VALUES, &count) < 0) return -2;
  int r = Candidate(l, position, false);
  if (r == kMatch) return 0;
  if (r < 0) return -2;
  for (int32_t p = position - 1; p >= 0; --p) {
    r = Candidate(l, p, false);
    if (r == kMatch) return 0;
    if (r != kGoOn) break;
  }
  for (intptr_t p = position + 1; p < count; ++p) {
    r = Candidate(l, static_cast<int32_t>(p), true);
    if (r == kMatch) return 0;
    if (r != kGoOn) break;
  }
  return -2;
}

// 0 when no topic has the name (exactly, ignoring case); -2 after TPC_E_NAME_TAKEN or a failure.
int NameFree(Gsv* gsv, TopicSetDriver* set, const char* name) {
  if (name == TPC_ANY_NAME || name == nullptr || name[0] == '\0') return 0;
  int32_t found = 0;
  const int rc =
      set->methods.find(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>(name), &found);
  if (rc < 0) return -2;
  if (rc == 0) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NAME_TAKEN, name);
    return -2;
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int TpcValueTopicFind(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                              const char* value, int32_t op, int32_t argument) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || out == nullptr || value == nullptr) return -2;
  Look l{gsv, set, name, value, op, argument, false};
  if (Scan(l) < 0) return -2;
  *out = l.found;
  return 0;
}

ZYN_API int TpcWordTopicMake(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                             const char* value, int32_t op, int32_t argument, int reuse) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || out == nullptr) return -2;
  if (reuse && value != nullptr && TpcValueTopicFind(gsv, set, out, name, value, op, argument) == 0)
    return 1;
  if (NameFree(gsv, set, name) < 0) return -2;
  TopicId topic = 0;
  int rc = TpcTopicCreate(gsv, set, &topic, nullptr, op);
  if (rc == 0 && name != TPC_ANY_NAME && name != nullptr && name[0] != '\0')
    rc = TpcTopicRename(gsv, topic, name);
  if (rc == 0 && value != nullptr) rc = TpcTopicValueSet(gsv, topic, value);
  if (rc == 0 && argument != 0) rc = TpcTopicOpSet(gsv, topic, 2, 0, argument, 0);
  if (rc < 0) {
    if (topic != 0) TpcTopicDelete(gsv, topic, 1);
    return -2;
  }
  *out = topic;
  return 0;
}

ZYN_API int TpcFilterTopicFind(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                               const char* field, int32_t op, const char* value) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || out == nullptr) return -2;
  int32_t length = 0;
  char* key = TpcFilterTextJoin(gsv, field, value, &length);
  if (key == nullptr) return -2;
  Look l{gsv, set, name, key, op, 0, true};
  const int rc = Scan(l);
  HEAP_free_huge(gsv, nullptr, key);
  if (rc < 0) return -2;
  *out = l.found;
  return 0;
}

ZYN_API int TpcFilterTopicMake(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                               const char* field, int32_t op, const char* value, TopicId existing) {
  if (out != nullptr) *out = 0;
  if (existing != 0) {
    if (out != nullptr) *out = existing;
    return TPC_filter_modify(gsv, existing, field, op, value);
  }
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || NameFree(gsv, set, name) < 0) return -2;
  return TPC_filter_create(gsv, set, out, name == TPC_ANY_NAME ? nullptr : name, field, op, value);
}

ZYN_API int TpcTopicFindPrefix(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                               const char* delimiters) {
  if (out != nullptr) *out = 0;
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr || out == nullptr || text == nullptr) return -2;
  size_t n = delimiters != nullptr ? strcspn(text, delimiters) : strlen(text);
  if (n == 0 || n >= kPrefixMax) return -2;
  const std::string key(text, n);
  int32_t found = 0;
  const int rc =
      set->methods.find(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>(key.c_str()), &found);
  if (rc != 0) return -2;
  *out = static_cast<TopicId>(found);
  return 0;
}

}  // extern "C"
