/* The public API (Zyn*): core set-up, sessions, the service, searches, collections, documents and
 * the other families, the message sink and the API vector. */
#ifndef ZYN_API_H
#define ZYN_API_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
