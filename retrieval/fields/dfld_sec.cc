// The security filter field: the documents a user may see (a "_SECURITY" filter on the user's
// number), a security query, or both under an And, evaluated as a 1-bit field. The field of user
// 0 without a query becomes the session's default, which a later request of the same kind with
// an empty name reuses without evaluating anything.
#include <string.h>

#include <zyn/dfld.h>
#include <zyn/format.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/tpop.h>

#include "retrieval/retrieval_lib.h"

namespace {

constexpr int32_t kSecOp = 32;  // _Sec, the security filter operator

// Whether the tree's operator has an evaluator in this build.
bool Evaluable(Gsv* gsv, TopicId tree) {
  int32_t op = 0;
  if (TpcAttrIntGet(gsv, tree, TPC_ATTR_OP, &op) != 0) return false;
  const EvProgType* row = EvProgTypeGet(gsv, TpOp_evtype(gsv, op & TPOP_OP_MASK));
  return row != nullptr && row->create != nullptr;
}

int Failed(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, DFLD_E_SECURITY);
  return DFLD_E_SECURITY;
}

}  // namespace

extern "C" {

ZYN_API int DfldSecNew(Gsv* gsv, char* name, uint32_t user, TopicId query) {
  char own[DFLD_NAME_MAX + 1] = DFLD_SECURITY;
  char* n = name != nullptr ? name : own;
  // 2. The session's default field serves a request without query for user 0.
  if (query == 0 && user == 0 && n[0] == '\0') {
    const char* d = DfldDefaultName(gsv, nullptr);
    if (d != nullptr) {
      if (strlen(d) > DFLD_NAME_MAX) return Failed(gsv);
      memcpy(n, d, strlen(d) + 1);
      return DfldAcquire(gsv, n) == 0 ? 0 : Failed(gsv);
    }
  }
  TopicSetDriver* set = TpcDefaultSet(gsv, nullptr);
  TopicId filter = 0, both = 0, normal = 0;
  int rc = 0;
  // 3. The user's filter.
  if (user != DFLD_NO_USER) {
    char value[16];
    STR_sprintf(gsv, value, sizeof value, "%lu", static_cast<unsigned long>(user));
    rc = TPC_filter_create(gsv, set, &filter, nullptr, DFLD_SECURITY_FIELD, kSecOp, value);
  }
  // 4. The tree to evaluate.
  TopicId tree = query != 0 ? query : filter;
  if (rc == 0 && query != 0 && filter != 0) {
    rc = TpcTopicCreate(gsv, set, &both, nullptr, TPOP_AND);
    if (rc == 0) rc = TpcTopicLinkChecked(gsv, nullptr, both, query, -1, nullptr);
    if (rc == 0) rc = TpcTopicLinkChecked(gsv, nullptr, both, filter, -1, nullptr);
    tree = both;
  }
  // 5. Normalised by operator precedence, then made a 1-bit field.
  if (rc == 0 && tree != 0) rc = TpcPrecedenceApply(gsv, set, tree, &normal, 0);
  bool held = true;
  if (rc == 0) {
    DfldSpec spec{};
    spec.kind = DFLD_KIND_VALUE;
    spec.width = 1;
    spec.node = normal != 0 ? normal : tree;
    // A user's filter alone whose evaluator (the field filters') is not in this build makes a
    // field without a program: it has no values, so no document passes it. The filter is never
    // left open, and the session can still start.
    if (query == 0 && !Evaluable(gsv, spec.node)) {
      spec.node = 0;
      held = false;
    }
    rc = DfldNew(gsv, n, &spec);
  }
  if (rc == 0 && user == 0 && DfldDefaultName(gsv, n) == nullptr) rc = -2;
  // 6. The topics made here go when no field holds them. A field's program holds its node (the
  // And, the filter or their rewritten copy) for as long as the field lives: deleting them would
  // leave it a topic id that a later topic may take over, so they stay with the session's set.
  if (rc != 0 || !held) {
    if (both != 0) TpcTopicDelete(gsv, both, 0);
    if (filter != 0) TpcTopicDelete(gsv, filter, 0);
  }
  return rc == 0 ? 0 : Failed(gsv);
}

}  // extern "C"
