// The start of the topic sets for a session: the topic_sets hook, through which the session
// topic context (a lower package) loads the engine's preference table and opens and closes the
// session's topic sets.
#include <zyn/query.h>
#include "query/kbgw/kbgw_thes_lib.h"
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
  const bool started = gsv->hooks.topic_sets == &kTopicSets;
  gsv->hooks.topic_sets = &kTopicSets;
  // The knowledge-base gateways of the query package register once per state.
  if (!started && KbgwThesSkbStart(gsv) < 0) return -2;
  return 0;
}
