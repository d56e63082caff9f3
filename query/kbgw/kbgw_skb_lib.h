// The SKB knowledge-base gateway's registration (see kbgw_thes_lib.h).
#ifndef ZYN_QUERY_KBGW_KBGW_SKB_LIB_H
#define ZYN_QUERY_KBGW_KBGW_SKB_LIB_H

#include <zyn/base.h>

int KbgwSkbRegister(Gsv* gsv);

#endif
