/* Queries and topics: topic sets and topics, outline files, knowledge-base gateways, query
 * parsers and their objects, assist databases, query parse, query history and the tree map. */
#ifndef ZYN_QUERY_H
#define ZYN_QUERY_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
