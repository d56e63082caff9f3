// Per-topic temporary slots: a scratch value of 1, 2 or 4 bytes for every topic index of a set,
// in a sparse array (only the pages that hold written slots are made), and the session's own
// array of 2-byte slots.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include <zyn/utl.h>
#include "query/topics/tpc_internal.h"
#include "query/topics/tpc_lib.h"

namespace {

// These are the widths that TpcTempSet and TpcTempGet can pack and unpack.
bool WidthOk(int width) {
  return width == 1 || width == 2 || width == 4;
}

// The mode decides where the walk goes below a topic that is not terminal: 0 enters accrue
// operators only, 2 also enters ANY and ALL, and every other value enters all operators.
int Mark(Gsv* gsv, TpcTemp* temp, TpcTemp* seen, TopicId topic, int32_t value, int mode,
         int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  if (TpcTempGet(gsv, seen, topic) != 0) return 0;
  // The topic is noted as seen before its children are walked, so a chain leading back to it stops
  // there. It gets its value before the operator is looked at, so terminals and topics the mode
  // does not enter are marked too.
  if (TpcTempSet(gsv, seen, topic, 1) < 0 || TpcTempSet(gsv, temp, topic, value) < 0) return -2;
  const int32_t op = TpcOpOf(gsv, topic);
  if (TpOp_isterminal(gsv, op)) return 0;
  const int row = op & TPOP_OP_MASK;
  bool down = TpOp_isevaccrue(gsv, op) != 0;
  if (mode == 2) down = down || row == TPOP_ANY || row == TPOP_ALL;
  if (mode != 0 && mode != 2) down = true;
  if (!down) return 0;
  TopicSetDriver* set = TpcSetOfId(gsv, topic);
  if (set == nullptr) return -2;
  TpcChain chain(gsv, set, topic, true);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    int32_t child = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_CNODE, &child) < 0 ||
        Mark(gsv, temp, seen, static_cast<TopicId>(child), value, mode, depth + 1) < 0)
      return -2;
  }
}

TpcTemp* SessionTemp(Gsv* gsv) {
  TpcSessionTab* tab = TpcTab(gsv);
  return tab != nullptr ? tab->temp : nullptr;
}

}  // namespace

extern "C" {

// The set serves only to name the topic in an error message; the array spans TPC_MAX_TOPICS
// indexes whichever set is given.
ZYN_API int TpcTempNew(Gsv* gsv, TpcTemp** out, TopicSetDriver* set, int width) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || !WidthOk(width)) {
    programming_error(gsv, -2);
    return -2;
  }
  auto* temp = static_cast<TpcTemp*>(HEAP_alloc(gsv, nullptr, sizeof(TpcTemp), HEAP_NO_COLOR));
  if (temp != nullptr) {
    *temp = TpcTemp{nullptr, TPC_MAX_TOPICS, width};
    if (ARRSP_alloc(gsv, &temp->array, TPC_MAX_TOPICS, static_cast<uint32_t>(width)) != 0) {
      HEAP_free(gsv, nullptr, temp);
      // Lets both allocation failures end in the one report below.
      temp = nullptr;
    }
  }
  if (temp == nullptr) {
    TpcTopicError(gsv, set != nullptr ? set->base : 0, TPC_E_NO_MEMORY, 0, nullptr);
    return -2;
  }
  *out = temp;
  return 0;
}

ZYN_API int TpcTempFree(Gsv* gsv, TpcTemp* temp) {
  if (temp == nullptr) return 0;
  ARRSP_free(gsv, temp->array);
  HEAP_free(gsv, nullptr, temp);
  return 0;
}

// On a failed allocation the whole temporary is freed, not just left unreset, so after -2 the
// caller must drop its pointer.
ZYN_API int TpcTempReset(Gsv* gsv, TpcTemp* temp) {
  if (temp == nullptr) return -2;
  ARRSP* fresh = nullptr;
  if (ARRSP_alloc(gsv, &fresh, temp->capacity, static_cast<uint32_t>(temp->width)) != 0) {
    TpcTempFree(gsv, temp);
    TpcTopicError(gsv, 0, TPC_E_NO_MEMORY, 0, nullptr);
    return -2;
  }
  // The old array goes only once the new one exists; unwritten slots of the new one read as 0.
  ARRSP_free(gsv, temp->array);
  temp->array = fresh;
  return 0;
}

// Narrow slots keep only the low bits: 300 in a 1-byte slot is stored as 44, and 70000 in a 2-byte
// slot as 4464.
ZYN_API int TpcTempSet(Gsv* gsv, TpcTemp* temp, TopicId topic, int32_t value) {
  if (temp == nullptr) return -2;
  // The set part of the id is dropped, so topics with the same index in different sets share a
  // slot.
  const uint32_t index = topic & TPC_INDEX_MASK;
  if (index >= temp->capacity) return TpcTopicError(gsv, topic, TPC_E_TEMP_RANGE, 1, nullptr);
  uint8_t bytes[4];
  switch (temp->width) {
    case 1:
      bytes[0] = static_cast<uint8_t>(value);
      break;
    case 2: {
      const auto v = static_cast<uint16_t>(value);
      memcpy(bytes, &v, 2);
      break;
    }
    case 4:
      memcpy(bytes, &value, 4);
      break;
    default:
      return 0;
  }
  if (ARRSP_set(gsv, temp->array, index, bytes) != 0)
    return TpcTopicError(gsv, topic, TPC_E_NO_MEMORY, 1, nullptr);
  return 0;
}

// A result of 0 may be a stored 0, a slot never written, a null array or an index out of range.
// Slots of 1 and 2 bytes read back unsigned, so a stored -1 returns as 255 or 65535; only 4-byte
// slots keep the sign.
ZYN_API int32_t TpcTempGet(Gsv* gsv, TpcTemp* temp, TopicId topic) {
  if (temp == nullptr) return 0;
  const uint32_t index = topic & TPC_INDEX_MASK;
  if (index >= temp->capacity) {
    TpcTopicError(gsv, topic, TPC_E_TEMP_RANGE, 1, nullptr);
    return 0;
  }
  uint8_t bytes[4] = {};
  if (ARRSP_get(gsv, temp->array, index, bytes) != 0) return 0;
  switch (temp->width) {
    case 1:
      return bytes[0];
    case 2: {
      uint16_t v;
      memcpy(&v, bytes, 2);
      return v;
    }
    case 4: {
      int32_t v;
      memcpy(&v, bytes, 4);
      return v;
    }
    default:
      return 0;
  }
}

ZYN_API int TpcTempMark(Gsv* gsv, TpcTemp* temp, TopicId topic, int32_t value, int mode) {
  if (temp == nullptr || topic == 0) return -2;
  // Each topic is marked once, however many paths lead to it: the marks come out the same.
  TpcTemp* seen = nullptr;
  // Visits need an array of their own, because the slots in temp may hold older values and the
  // value to write may itself be 0.
  if (TpcTempNew(gsv, &seen, TpcSetOfId(gsv, topic), 1) < 0) return -2;
  const int rc = Mark(gsv, temp, seen, topic, value, mode, 0);
  TpcTempFree(gsv, seen);
  return rc;
}

// Fills only the session's own table, whereas the get, set and mark calls below also use the
// core's array when the session has no table.
ZYN_API int TpcSessionTempNew(Gsv* gsv) {
  TpcSessionTab* tab = TpcSessionTabOwn(gsv);
  if (tab == nullptr) return -2;
  if (tab->temp != nullptr) return 0;
  return TpcTempNew(gsv, &tab->temp, nullptr, 2);
}

ZYN_API int32_t TpcSessionTempGet(Gsv* gsv, TopicId topic) {
  return TpcTempGet(gsv, SessionTemp(gsv), topic);
}

ZYN_API int TpcSessionTempSet(Gsv* gsv, TopicId topic, int32_t value) {
  TpcTemp* temp = SessionTemp(gsv);
  // Without an array a write fails with -2, while TpcSessionTempGet simply returns 0.
  return temp != nullptr ? TpcTempSet(gsv, temp, topic, value) : -2;
}

ZYN_API int TpcSessionTempMark(Gsv* gsv, TopicId topic, int32_t value, int mode) {
  TpcTemp* temp = SessionTemp(gsv);
  return temp != nullptr ? TpcTempMark(gsv, temp, topic, value, mode) : -2;
}

}  // extern "C"
