// Filter topics: a field compared with a value by a filter operator of the operator vocabulary.
// The operator is the topic's Op; the Value holds the field name, one blank and the value. A
// field whose name begins with "$" or "#" marks the topic with Iid -1 (it is never indexed).
#include <cstring>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// A null field counts as an ordinary one, and only the first character is looked at.
bool Special(const char* field) {
  return field != nullptr && (field[0] == '$' || field[0] == '#');
}

// Returns -2 so that callers can report and fail in one statement; the message carries the field
// text and the operator's name.
int NotFilter(Gsv* gsv, int32_t op, const char* text) {
  MSG_message(gsv, MCLASS_ERROR, TPC_E_VALUE, text != nullptr ? text : "",
              TpOp_name_withoparg(gsv, op, 0));
  return -2;
}

}  // namespace

extern "C" {

// Null parts count as empty, so the text holds a blank even when both are missing. The length
// includes the terminator: "Size" and "10" give "Size 10" with length 4 + 2 + 2 = 8. The caller
// owns the text and releases it with HEAP_free_huge.
ZYN_API char* TpcFilterTextJoin(Gsv* gsv, const char* field, const char* value, int32_t* length) {
  if (length != nullptr) *length = 0;
  if (field == nullptr) field = "";
  if (value == nullptr) value = "";
  const size_t f = strlen(field), v = strlen(value);
  auto* text = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(f + v + 2), HEAP_NO_COLOR));
  if (text == nullptr) return nullptr;
  memcpy(text, field, f);
  text[f] = ' ';
  memcpy(text + f + 1, value, v + 1);
  if (length != nullptr) *length = static_cast<int32_t>(f + v + 2);
  return text;
}

ZYN_API int TPC_filter_create(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* name,
                              const char* field, int32_t op, const char* value) {
  if (out != nullptr) *out = 0;
  // Checked before anything is allocated or created, so a wrong operator leaves the set untouched.
  if (!TpOp_isfilter(gsv, op)) return NotFilter(gsv, op, field);
  int32_t length = 0;
  char* text = TpcFilterTextJoin(gsv, field, value, &length);
  if (text == nullptr) return -2;
  TopicId topic = 0;
  int rc = TpcTopicCreate(gsv, set, &topic, name, op);
  // -1 differs from 0, so Walk in tpc_info.cc, which numbers only topics whose Iid is 0, passes
  // over this topic.
  if (rc == 0 && Special(field)) rc = TpcAttrIntSet(gsv, topic, TPC_ATTR_IID, -1);
  if (rc == 0) rc = TpcTopicTextSet(gsv, topic, TPC_ATTR_VALUE, text, length);
  HEAP_free_huge(gsv, nullptr, text);
  if (rc < 0) {
    // Takes back a topic whose Iid or Value could not be set; topic is still 0 when there is
    // nothing to delete.
    if (topic != 0) TpcTopicDelete(gsv, topic, 0);
    return -2;
  }
  if (out != nullptr) *out = topic;
  return 0;
}

// Splits at the first blank, so the value may hold blanks itself: "Size 10 20" gives "Size" and
// "10 20". Each output may be null when it is not wanted, and all are cleared before the first
// check that can fail. The value is a heap copy that the caller frees, as TPC_filter_modify does.
ZYN_API int TPC_filter_dissect(Gsv* gsv, TopicId topic, char* field, int field_size, int32_t* op,
                               char** value) {
  if (value != nullptr) *value = nullptr;
  if (op != nullptr) *op = 0;
  if (field != nullptr && field_size > 0) field[0] = '\0';
  const int32_t code = TpcOpOf(gsv, topic);
  if (!TpOp_isfilter(gsv, code)) return -2;
  char* text = nullptr;
  int32_t length = 0;
  if (TpcTopicTextGet(gsv, topic, TPC_ATTR_VALUE, &text, &length) < 0) return -2;
  const char* all = text != nullptr ? text : "";
  const char* blank = strchr(all, ' ');
  const size_t f = blank != nullptr ? static_cast<size_t>(blank - all) : strlen(all);
  if (field != nullptr && field_size > 0) {
    // A long field is cut without an error, leaving room for the terminator: with field_size 4,
    // "Size" becomes "Siz".
    const size_t n =
        f < static_cast<size_t>(field_size) - 1 ? f : static_cast<size_t>(field_size) - 1;
    memcpy(field, all, n);
    field[n] = '\0';
  }
  int rc = 0;
  if (value != nullptr) {
    *value = HEAP_strcpy_big(gsv, nullptr, blank != nullptr ? blank + 1 : "", HEAP_NO_COLOR);
    // No early return here, because the topic's text must still be released below.
    if (*value == nullptr) rc = -2;
  }
  TpcTopicTextFree(gsv, topic, TPC_ATTR_VALUE, text);
  if (op != nullptr) *op = code;
  return rc;
}

// A null field or value keeps the present part, and op 0 keeps the operator; an empty string is a
// real new value.
ZYN_API int TPC_filter_modify(Gsv* gsv, TopicId topic, const char* field, int32_t op,
                              const char* value) {
  const int32_t old_op = TpcOpOf(gsv, topic);
  bool op_changed = false;
  if (op != 0 && op != old_op) {
    if (!TpOp_isfilter(gsv, op)) return NotFilter(gsv, op, field);
    if (TpcTopicOpSet(gsv, topic, 1, op, 0, 0) < 0) return -2;
    op_changed = true;
  }
  if (field == nullptr && value == nullptr) return 0;
  char old_field[TPC_FILTER_FIELD_SIZE];
  char* old_value = nullptr;
  int32_t code = 0;
  // Runs after the operator change, so the topic is judged by its new operator. Both old parts are
  // needed because the Value is rewritten whole even when one part changes.
  if (TPC_filter_dissect(gsv, topic, old_field, sizeof old_field, &code, &old_value) < 0) return -2;
  const char* new_field = old_field;
  const char* new_value = old_value;
  bool differs = false;
  // Fields are compared ignoring case but values exactly: "size" for "Size" alone rewrites
  // nothing, while "abc" for "ABC" does.
  if (field != nullptr && locStricmp(LocSessionLocale(gsv), field, old_field) != 0) {
    new_field = field;
    differs = true;
  }
  if (value != nullptr && strcmp(value, old_value) != 0) {
    new_value = value;
    differs = true;
  }
  int rc = 0;
  if (differs) {
    if (new_field == field && Special(field)) rc = TpcAttrIntSet(gsv, topic, TPC_ATTR_IID, -1);
    int32_t length = 0;
    char* text = rc == 0 ? TpcFilterTextJoin(gsv, new_field, new_value, &length) : nullptr;
    // The text is also null when the Iid could not be set, since the join is then skipped; both
    // cases end as -2.
    if (text == nullptr) rc = -2;
    if (rc == 0) rc = TpcTopicTextSet(gsv, topic, TPC_ATTR_VALUE, text, length) < 0 ? -2 : 0;
    HEAP_free_huge(gsv, nullptr, text);
    if (rc == 0 && !op_changed) rc = TpcTopicTouch(gsv, nullptr, topic, TPC_TOUCH_CONTENT, nullptr);
  }
  HEAP_free_huge(gsv, nullptr, old_value);
  return rc < 0 ? -2 : 0;
}

}  // extern "C"
