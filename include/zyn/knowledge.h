/* Knowledge bases: knowledge-base handles and content, topic expansion and assist objects. */
#ifndef ZYN_KNOWLEDGE_H
#define ZYN_KNOWLEDGE_H

#include <zyn/base.h>
#include <zyn/qparse.h>

ZYN_BEGIN_DECLS

/* The worker of ZynQueryMap (no frame checks): the record's items (texts in the internal
 * character set) mapped into a new result block of the session: kinds 1 and 2 a query text,
 * kind 3 a tree. 0 with *out; -14 for a weight from 101 to 65533; -2 after the report (nothing
 * left). */
ZYN_API int zynQueryMapText(Gsv* gsv, ZynSession* session, const ZynQueryMapArg* record,
                            ZynQueryMapResult** out, ZynQueryCallbacks* callbacks);

ZYN_END_DECLS

#endif
