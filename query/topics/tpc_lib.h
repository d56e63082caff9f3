// The topic sets' interface to the rest of the library (not exported): the package's start, the
// session's topic-set table as the engine frame's core object shares it, and the backup writer
// the topic sets call.
#ifndef ZYN_QUERY_TOPICS_TPC_LIB_H
#define ZYN_QUERY_TOPICS_TPC_LIB_H

#include <zyn/base.h>

struct TpcSessionTab;

// Start of the topic sets for a session, run by the core set-up once the session's state is
// made (any time before the session topic context opens): installs the topic_sets hook, through
// which the topic context loads the engine's preference table and opens and closes the
// session's topic sets. 0, or -2 without a session.
int TpcTopicSetsStart(Gsv* gsv);

// The session's own topic-set table, or null when it has none (made by TpcSessionTabNew).
TpcSessionTab* TpcSessionTabOwn(Gsv* gsv);
// Names where the core object keeps its table: a session without a table of its own uses
// *slot (read at every use, so the core may make or replace its table later). A null slot
// unbinds.
void TpcCoreTableBind(Gsv* gsv, TpcSessionTab* const* slot);

#endif
