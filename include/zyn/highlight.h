/* Highlighting: the highlight engine and stages, the uninvert stage and the XML stage. */
#ifndef ZYN_HIGHLIGHT_H
#define ZYN_HIGHLIGHT_H

#include <zyn/base.h>

ZYN_BEGIN_DECLS

ZYN_END_DECLS

#endif
