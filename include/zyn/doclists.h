/* Document lists: the list kernel and its registered list types, entry accessors, document
 * sources, score arithmetic and score vectors, the position counter, work lists, word marks and
 * the session topic context. */
#ifndef ZYN_DOCLISTS_H
#define ZYN_DOCLISTS_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
