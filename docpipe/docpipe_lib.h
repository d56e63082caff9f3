// The document pipeline's interface to the rest of the library (not exported): its start, which
// the core set-up calls, and the package record its folders share.
#ifndef ZYN_DOCPIPE_DOCPIPE_LIB_H
#define ZYN_DOCPIPE_DOCPIPE_LIB_H

#include <zyn/docpipe.h>

struct TstrFilter;
struct SumStopCache;

// The package's record in the state block (gsv->docpipe).
struct DocPipePkg {
  // The session's filter pool: filters given back, newest first, linked through their next.
  struct TstrFilter* pool;
  // Set while the pool is emptied at tear-down: a filter given back then is destroyed for good.
  bool closing;
  // Driver entries running that keep the API semaphore (atomic): their callers hold it for them.
  int kept_calls;
  // The builder's stage makers (null: the built-in stages) and their arguments.
  DlstSrvMakerFn lexer_maker;
  uintptr_t lexer_arg;
  DlstSrvMakerFn source_maker;
  uintptr_t source_arg;
  // The summarizer's stop words (docpipe/stages/sum.cc), with a tear-down step of their own.
  struct SumStopCache* stops;
};

// Starts the document pipeline for the session: makes its record and installs the filter_new
// hook, so that TstrFltNew (<zyn/tstrflt.h>) makes filters. The engine start
// (zynGblEngineStart, <zyn/api.h>) calls it after the document-list kernel, before any filter
// or pipeline is made; a second call does nothing. 0, or -2 when the record cannot be made. The
// record and every pooled filter go at tear-down.
int DocPipePkgInit(Gsv* gsv);

// The package record, made by the start (or by the first stage maker set on a session that was
// not started, as the makers' record is made on first use), with its tear-down step, installing
// filter_new; null when it cannot be made (reported) or while it is torn down.
DocPipePkg* DocPipePkgGet(Gsv* gsv);

// The builder's lexer maker over an application's lexer: a "WrapLex" stage (WrapLexNew,
// <zyn/kgw.h>) of the context (a KgwWrapLexContext the caller keeps while the maker is set).
int WrapLexMake(Gsv* gsv, Tstr** stage, uintptr_t context);

#endif
