// The session topic context: made first by the session start, it opens the session's topic sets
// (through the topic-set package's hook) and collects the close steps of the packages started
// after it, which TopSesClose runs once, the last registered first. The list of steps grows as
// needed, so a package that registers late is never dropped.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/pref.h>
#include <zyn/task.h>
#include "retrieval/lists/dlst_internal.h"

namespace {

constexpr uint32_t kFirstSteps = 8;

TopSes* Context(Gsv* gsv, bool make) {
  DlstPkg* pkg = make ? zyn_dlst::Pkg(gsv) : zyn_dlst::PkgIf(gsv);
  if (pkg == nullptr) return nullptr;
  if (pkg->topses != nullptr || !make) return pkg->topses;
  auto* c = static_cast<TopSes*>(HEAP_alloc(gsv, nullptr, sizeof(TopSes), HEAP_NO_COLOR));
  if (c == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_MEMORY);
    return nullptr;
  }
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->task = TaskSelf(gsv);
  pkg->topses = c;
  return c;
}

void SetsClose(Gsv* gsv) {
  const GsvTopicSets* sets = gsv->hooks.topic_sets;
  if (sets != nullptr && sets->sets_close != nullptr) sets->sets_close(gsv);
}

}  // namespace

TopSes* TopSesGet(Gsv* gsv) {
  return Context(gsv, false);
}

extern "C" {

ZYN_API int TopSesInit(Gsv* gsv, const char* prefs_file) {
  TopSes* c = Context(gsv, true);
  if (c == nullptr) return -2;
  c->task = TaskSelf(gsv);
  const GsvTopicSets* sets = gsv->hooks.topic_sets;
  if (prefs_file != nullptr) {
    if (PREF_read(gsv, prefs_file, nullptr) < 0) return -2;
    if (sets != nullptr && sets->pref_tables_load != nullptr && sets->pref_tables_load(gsv) < 0) return -2;
  }
  if (sets == nullptr || c->sets_open) return 0;
  if (sets->sets_open != nullptr &&
      sets->sets_open(gsv, PREF_get_value_string(gsv, "sys_topics")) < 0)
    return -2;
  c->sets_open = 1;
  return TopSesOnClose(gsv, SetsClose);
}

ZYN_API int TopSesOnClose(Gsv* gsv, TopSesCloseFn step) {
  if (step == nullptr) return -2;
  TopSes* c = Context(gsv, true);
  if (c == nullptr) return -2;
  if (c->closed) {
    MSG_message(gsv, MCLASS_ERROR, DLST_E_CONTEXT);
    return -2;
  }
  if (c->step_count == c->step_capacity) {
    uint32_t capacity = c->step_capacity == 0 ? kFirstSteps : c->step_capacity * 2;
    auto* grown = static_cast<TopSesCloseFn*>(
        HEAP_realloc_huge(gsv, nullptr, c->steps,
                          static_cast<uint32_t>(capacity * sizeof(TopSesCloseFn)), HEAP_NO_COLOR));
    if (grown == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, DLST_E_MEMORY);
      return -2;
    }
    c->steps = grown;
    c->step_capacity = capacity;
  }
  c->steps[c->step_count++] = step;
  return 0;
}

ZYN_API void TopSesClose(Gsv* gsv) {
  DlstPkg* pkg = zyn_dlst::PkgIf(gsv);
  TopSes* c = pkg != nullptr ? pkg->topses : nullptr;
  if (c == nullptr || c->closed) return;
  c->closed = 1;
  // A step may register another while the context closes: it is refused, so the loop ends.
  for (uint32_t i = c->step_count; i > 0; --i) c->steps[i - 1](gsv);
  if (c->task != nullptr && c->task != TaskSelf(gsv)) TaskSchedule(gsv, c->task, 0);
  pkg->topses = nullptr;
  if (c->steps != nullptr) HEAP_free_huge(gsv, nullptr, c->steps);
  HEAP_free(gsv, nullptr, c);
}

}  // extern "C"
