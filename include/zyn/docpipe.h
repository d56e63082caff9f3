/* The document pipeline: gateways, filters, lexer stages, the pipeline builder, highlight terms,
 * summaries and features.
 *
 * This header holds the pipeline builder's stage makers. Filters and filter drivers are in
 * <zyn/filters.h>, the formatter and the stream sinks in <zyn/tstrfmt.h>, the lexer stages in
 * <zyn/lexstage.h>.
 *
 * Threads: the pipeline's state is the session's and is used under the public API's semaphore;
 * a pipeline belongs to one caller at a time. */
#ifndef ZYN_DOCPIPE_H
#define ZYN_DOCPIPE_H

#include <zyn/base.h>
#include <zyn/tstr.h>

ZYN_BEGIN_DECLS

/* A stage maker of the builder: maker(state, out stage, argument) -> 0, or a failure with
 * *stage null (reported by the maker). */
typedef int (*DlstSrvMakerFn)(Gsv* gsv, Tstr** stage, uintptr_t argument);

/* The maker of the lexer stage the builder puts into a pipeline (null: the "LexSupervisor"
 * stage), and the maker of its first stage (null: the "Docformat" stage), with the argument
 * each is called with. 0, or -2 (reported) when the session's record cannot be made: nothing is
 * stored then. */
ZYN_API int DlstSrvHookSet(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument);
ZYN_API int DlstSrvSrcHookSet(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument);

ZYN_END_DECLS

#endif
