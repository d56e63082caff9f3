// The topic-set knowledge-base gateway's interface to the rest of the library: its
// registration with the driver layer, which the query package's start runs.
#ifndef ZYN_QUERY_KBGW_KBGW_STD_LIB_H
#define ZYN_QUERY_KBGW_KBGW_STD_LIB_H

#include <zyn/base.h>

// Registers "OstrelKBStdGateway" (KGW_STD_GATEWAY) as a built-in driver of the state. 0, or -2
// (reported).
int KbgwStdRegister(Gsv* gsv);

#endif
