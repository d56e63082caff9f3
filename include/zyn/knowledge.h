/* Knowledge bases: knowledge-base handles and content, topic expansion and assist objects. */
#ifndef ZYN_KNOWLEDGE_H
#define ZYN_KNOWLEDGE_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
