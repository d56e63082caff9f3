// The start of the topic sets for a session: the topic_sets hook, through which the session
// topic context (a lower package) loads the engine's preference table and opens and closes the
// session's topic sets.
#include <zyn/query.h>
#include "query/topics/tpc_internal.h"
#include "query/topics/tpc_lib.h"

namespace {

const GsvTopicSets kTopicSets = {
    .pref_tables_load = PrefTablesLoad,
    .sets_open = TpcSessionSetsOpen,
    .sets_close = TpcSessionSetsClose,
};

}  // namespace

int TpcTopicSetsStart(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  gsv->hooks.topic_sets = &kTopicSets;
  return 0;
}
