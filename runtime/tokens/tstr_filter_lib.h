// The filter seam's interface to the rest of the library (not exported): the document pipeline
// installs its factory of filter stages here at start-up.
#ifndef ZYN_RUNTIME_TOKENS_TSTR_FILTER_LIB_H
#define ZYN_RUNTIME_TOKENS_TSTR_FILTER_LIB_H

#include <zyn/tstrflt.h>

// Installs factory (null: none) and returns the one installed before.
TstrFilterFactory TstrFltSetFactory(TstrFilterFactory factory);

#endif
