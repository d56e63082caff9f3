/* Retrieval: the retrieval engine, evaluators, result lists, views, document fields and sorting. */
#ifndef ZYN_RETRIEVAL_H
#define ZYN_RETRIEVAL_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
