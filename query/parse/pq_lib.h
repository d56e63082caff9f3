// The query parse package's interface to the rest of the library (not exported).
#ifndef ZYN_QUERY_PARSE_PQ_LIB_H
#define ZYN_QUERY_PARSE_PQ_LIB_H

#include <zyn/pq.h>

// TpcTextTopicBuild with the caller's build context (null: a temporary one over the set).
int TpcTextTopicBuildWith(Gsv* gsv, TopicSetDriver* set, TopicId* out, const char* text,
                          const QParserSettings* settings, const QParserHooks* hooks,
                          PqBuildCtx* build);

#endif
