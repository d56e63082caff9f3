/* The index: partitions, the session-key list, the word index, word lists, their builders, the
 * key map and the id-to-collection table. */
#ifndef ZYN_INDEX_H
#define ZYN_INDEX_H

#include <zyn/base.h>
#include <zyn/fw.h> /* the word index */

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
