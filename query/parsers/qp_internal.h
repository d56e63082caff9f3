// The query parsers' own helpers: the settings record of a parser object.
#ifndef ZYN_QUERY_PARSERS_QP_INTERNAL_H
#define ZYN_QUERY_PARSERS_QP_INTERNAL_H

#include <zyn/qparser.h>

#include "query/qparse/qparse_lib.h"

namespace zyn_qp {

// The settings of a parser object, or null.
inline QParserSettings* SettingsOf(ZynQParser* parser) {
  return parser != nullptr ? reinterpret_cast<QParserSettings*>(parser->settings) : nullptr;
}

// The session-global state of a session object, or null.
Gsv* GsvOf(ZynSession* session);

// Replaces a parser object's method record by methods (destroying the one it had).
void Attach(ZynQParser* parser, QParserMethods* methods);

}  // namespace zyn_qp

#endif
