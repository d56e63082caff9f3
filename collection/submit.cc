// Document submission: a submission becomes a work file of the collection's transaction log
// (deletions also take effect at once), which the index service works later, or the submitting
// call itself when it asks for immediate work.
//
// The state checks come first (a DOWN or REPAIR collection, a read-only one), then the request's
// own (immediate work without an index service, no entries, too many, an unknown code); a
// refused submission writes nothing. The policy's verify_on_submit setting is forced only for the
// queueing step and restored on every path.
#include <zyn/msg.h>
#include <zyn/trn.h>

#include "collection/service.h"

namespace {

constexpr int kStatusRefused = -33;
constexpr int kReadOnly = -37;
// Service-level bits of a collection with a background service task.
constexpr uint16_t kServicedBits = 2 | 32;

// The caller's code and the transaction-log command, in the order they are searched.
struct CodePair {
  uint32_t caller;
  int command;
};
constexpr CodePair kCodes[] = {{1, 1}, {3, 5}, {2, 3}, {4, 2}, {5, 4}, {6, 7}};

int CommandOf(uint32_t caller) {
  for (const CodePair& p : kCodes)
    if (p.caller == caller) return p.command;
  return -1;
}

// Clears the immediate-work byte on every return after the immediate-work check.
struct ImmediateScope {
  ZynCollection* c;
  ~ImmediateScope() { c->immediate = 0; }
};

// Forces verification for the queueing step and restores it.
struct VerifyScope {
  ZynMode* mode;
  uint8_t saved;
  VerifyScope(ZynMode* m, bool force)
      : mode(force ? m : nullptr), saved(m ? m->verify_on_submit : 0) {
    if (mode != nullptr) mode->verify_on_submit = 1;
  }
  ~VerifyScope() {
    if (mode != nullptr) mode->verify_on_submit = saved;
  }
};

}  // namespace

extern "C" {

ZYN_API int zynCollectionSubmit(Gsv* gsv, ZynCollection* c, const ZynCollectionSubmitArg* r) {
  if (gsv == nullptr || c == nullptr || r == nullptr) return -2;
  ZynCore* core = c->core;
  // 2. and 3.
  if (c->status != kStatusOk) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STATUS, c->name);
    return kStatusRefused;
  }
  if (c->policy != nullptr && c->policy->read_only) {
    MSG_message(gsv, MCLASS_ERROR, KGW_E_READ_ONLY, c->name);
    return kReadOnly;
  }
  // 4.
  const bool immediate = r->immediate == kSubmitImmediate;
  if (immediate && (c->service_level & kServicedBits) == 0) return ZYN_E_VALUE;
  ImmediateScope clear{c};
  // 5. to 7.
  if (r->entries == nullptr || r->count == 0) {
    MSG_message(gsv, MCLASS_ERROR, SUBMIT_E_NONE);
    return ZYN_E_MISSING;
  }
  if (r->count > kSubmitMaxEntries) {
    MSG_message(gsv, MCLASS_ERROR, SUBMIT_E_TOO_MANY, static_cast<int>(kSubmitMaxEntries),
                static_cast<int>(r->count));
    return ZYN_E_VALUE;
  }
  const int command = CommandOf(r->operation);
  if (command < 0) return ZYN_E_VALUE;
  // 8.
  if (immediate) {
    c->immediate = 1;
    c->last_work = 0;
    c->last_refresh = 0;
  }
  // 9. Verification is read only from a record that is longer than its minimum.
  {
    const bool force = r->size > ZYN_COLLECTION_SUBMIT_MIN && r->verify == kSubmitYes;
    VerifyScope verify(c->policy, force);
    if (zynWorkQueue(core, c, command, r->entries, static_cast<uint16_t>(r->count), r->bulk_start,
                     r->bulk_count, static_cast<int>(r->delete_files)) != 0)
      return -2;
  }
  // 10.
  if (immediate) return zynMultWorkNow(c);
  // 11.
  if (c->service_level == 1) return 0;
  c->last_work = 0;
  c->last_refresh = 0;
  if (gsv->hooks.service_wake != nullptr) gsv->hooks.service_wake(gsv, 0, 0);
  return 0;
}

}  // extern "C"
