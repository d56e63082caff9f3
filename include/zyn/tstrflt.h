/* Filter stages by name: the token-stream stages of the document pipeline's filters, which the
 * compound stream puts between a member and its tokens.
 *
 * The document pipeline, a layer above, provides the filters: at start-up it installs its
 * factory here. Until one is installed no filter exists, and every name is reported as
 * unknown. */
#ifndef ZYN_TSTRFLT_H
#define ZYN_TSTRFLT_H

#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

/* Makes (or takes from the session's cache of stages) the filter stage a specification names:
 * its first word the filter's name, the rest its arguments. 0 with *stream, and *reads_files
 * (when given) 1 when the stage reads the document from a file name, 0 when it reads tokens;
 * -2 with *stream null after TSTR_E_NO_FILTER (with the specification) when no filter of that
 * name exists. Link its source with TstrLink, initialise it with TstrCallInit and destroy it
 * with TstrCallDest. */
ZYN_API int TstrFltNew(Gsv* gsv, Tstr** stream, const char* specification, int* reads_files);

/* The factory TstrFltNew hands every specification to; it reports its own failures. */
typedef int (*TstrFilterFactory)(Gsv* gsv, Tstr** stream, const char* specification,
                                 int* reads_files);

ZYN_END_DECLS

#endif
