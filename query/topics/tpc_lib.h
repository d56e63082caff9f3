// The topic sets' interface to the rest of the library (not exported): the package's start, the
// session's topic-set table as the engine frame's core object shares it and as a knowledge base
// switches to a table of its own, and the topic directory on a record's own slot.
#ifndef ZYN_QUERY_TOPICS_TPC_LIB_H
#define ZYN_QUERY_TOPICS_TPC_LIB_H

#include <zyn/base.h>

struct TpcSessionTab;

// Start of the topic sets for a session, run by the core set-up once the session's state is
// made (any time before the session topic context opens): installs the topic_sets hook, through
// which the topic context loads the engine's preference table and opens and closes the
// session's topic sets, and registers the query package's knowledge-base gateways (once per
// state). 0, or -2.
int TpcTopicSetsStart(Gsv* gsv);

// The session's own topic-set table, or null when it has none (made by TpcSessionTabNew).
TpcSessionTab* TpcSessionTabOwn(Gsv* gsv);
// Names where the core object keeps its table: a session without a table of its own uses
// *slot (read at every use, so the core may make or replace its table later). A null slot
// unbinds.
void TpcCoreTableBind(Gsv* gsv, TpcSessionTab* const* slot);

// Puts tab in force as the session's own topic-set table and returns the one in force before
// (null: the session falls back on the core object's table). A knowledge base with a topic
// context of its own switches to it for each operation and back.
TpcSessionTab* TpcSessionTabSwap(Gsv* gsv, TpcSessionTab* tab);
// Clears the session's own table (TpcSessionTabClear) and frees it; the session then has none.
void TpcSessionTabFree(Gsv* gsv);

// The topic directory operations on a slot of a record's own (TopicDirOpen and its relatives
// use the core's slot): the gateway of a topic directory that is not the session's keeps one.
struct TopicDir;
int TopicDirOpenIn(Gsv* gsv, TopicDir** slot, const char* path, int strict);
int TopicDirCloseIn(Gsv* gsv, TopicDir** slot);
int TopicDirRefreshIn(Gsv* gsv, TopicDir** slot, int reload, int force);
// Reopens the session's topic sets from the directory whatever the date of its file (after a
// command that closed them). 0 or -2 (the directory is then closed).
int TopicDirReopen(Gsv* gsv, TopicDir** slot, int reload);

#endif
