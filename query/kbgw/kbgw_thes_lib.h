// The thesaurus and SKB knowledge-base gateways' interface to the rest of the library (not
// exported): their registration by name with the driver layer, run by the query package's start.
#ifndef ZYN_QUERY_KBGW_KBGW_THES_LIB_H
#define ZYN_QUERY_KBGW_KBGW_THES_LIB_H

#include <zyn/base.h>

// Registers "OstrelKBThesGateway" and "OstrelKBSkbGateway" (once per session-global state; a
// second registration is warned about by the driver layer). 0, or -2.
int KbgwThesSkbStart(Gsv* gsv);

// Each gateway alone.
int KbgwThesRegister(Gsv* gsv);

#endif
