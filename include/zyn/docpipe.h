/* The document pipeline: gateways, filters, lexer stages, the pipeline builder, highlight terms,
 * summaries and features. */
#ifndef ZYN_DOCPIPE_H
#define ZYN_DOCPIPE_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
