// The retrieval package's start for a session: its record, the evaluators' rows and its hooks.
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/utl.h>

#include <zyn/dfld.h>

#include "retrieval/retrieval_lib.h"

namespace {

// Attaches the retrieval record to a session once, starts the evaluators and hooks, and undoes
// this at session teardown. The teardown clears the hooks first, then frees the registries while
// the record still exists, and the record last.
int TearDown(Gsv* gsv, uintptr_t) {
  gsv->hooks.part_topics = nullptr;
  gsv->hooks.field_access = nullptr;
  gsv->hooks.topics_changed = nullptr;
  if (gsv->retrieval == nullptr) return 0;
  PretRegistryFree(gsv);
  RetEngSpareFree(gsv);
  DfldRegistryFree(gsv);
  HEAP_free(gsv, nullptr, gsv->retrieval);
  gsv->retrieval = nullptr;
  return 0;
}

}  // namespace

RetPkg* RetPkgGet(Gsv* gsv) {
  return gsv != nullptr ? gsv->retrieval : nullptr;
}

int RetPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->retrieval != nullptr) return 0;
  auto* pkg = static_cast<RetPkg*>(HEAP_alloc(gsv, nullptr, sizeof(RetPkg), HEAP_NO_COLOR));
  // The teardown is registered before the record is attached; if that fails, the record is freed
  // here because nothing else would free it.
  if (pkg == nullptr || UTL_push_destroy(gsv, TearDown, 0) != 0) {
    if (pkg != nullptr) HEAP_free(gsv, nullptr, pkg);
    return EvNoMemory(gsv);
  }
  *pkg = RetPkg{};
  gsv->retrieval = pkg;
  // The chain stops at the first failure, leaving the record attached for TearDown to free.
  return EvWrdStart(gsv) == 0 && EvAccStart(gsv) == 0 && EvPxeStart(gsv) == 0 &&
                 EvFldStart(gsv) == 0 &&
                 RetTopicsInstall(gsv) == 0 && DfldHooksInstall(gsv) == 0 &&
                 RetViewsRegister(gsv) == 0
             ? 0
             : -2;
}

int EvNoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, XID_E_EVAL_MEMORY);  // -30592, shared with the index build
  return -2;
}
