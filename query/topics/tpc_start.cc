// The start of the topic sets for a session: the topic_sets hook, through which the session
// topic context (a lower package) loads the engine's preference table and opens and closes the
// session's topic sets; and the registration of the query package's knowledge-base gateways.
#include <zyn/query.h>
#include "query/kbgw/kbgw_std_lib.h"
#include "query/kbgw/kbgw_thes_lib.h"
#include "query/topics/tpc_internal.h"
#include "query/topics/tpc_lib.h"

namespace {

const GsvTopicSets kTopicSets = {
    .pref_tables_load = PrefTablesLoad,
    .sets_open = TpcSessionSetsOpen,
    .sets_close = TpcSessionSetsClose,
};

// The knowledge-base gateways of the query package, registered once per state with the driver
// layer, where the gateway package finds them by name.
int GatewaysRegister(Gsv* gsv) {
  TpcPkg* pkg = TpcPkgOf(gsv);
  if (pkg == nullptr) return -2;
  if (pkg->gateways) return 0;
  if (KbgwStdRegister(gsv) < 0 || KbgwThesSkbStart(gsv) < 0) return -2;
  pkg->gateways = 1;
  return 0;
}

}  // namespace

int TpcTopicSetsStart(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  gsv->hooks.topic_sets = &kTopicSets;
  return GatewaysRegister(gsv);
}
