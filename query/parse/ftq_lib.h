// Free text's interface to the rest of the query package (not exported).
#ifndef ZYN_QUERY_PARSE_FTQ_LIB_H
#define ZYN_QUERY_PARSE_FTQ_LIB_H

#include <zyn/query.h>

// Loads the stop words the settings' stop-list specification names into their handle, once:
// 0 or -1 none; -2 the default list "zyn20.stp" (product files, then the data path; none when it
// is missing and the locale tokenizer flags stop words itself, capability 0x10); else a file
// name along the data path. The set is the session's, kept until the session ends. 0, or -2
// after FTQ_E_NO_STOPLIST naming the file (the handle is then marked failed for good).
int FtqStopListLoad(Gsv* gsv, QParserSettings* settings);

#endif
