/* Profiles and clustering: profile sets (stored queries run on incoming documents) and the
 * clustering of result documents. */
#ifndef ZYN_PROFILES_H
#define ZYN_PROFILES_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
