// The highlighting package's interface to the rest of the library (not exported): its start,
// which the core set-up calls.
#ifndef ZYN_DOCPIPE_HIGHLIGHT_HIGHLIGHT_LIB_H
#define ZYN_DOCPIPE_HIGHLIGHT_HIGHLIGHT_LIB_H

#include <zyn/base.h>

// Starts highlighting for the session: installs the pipe_stage hook, so that the pipeline
// builder makes "HlStr", "HlIdx", "XmlGen" and "Uninvert". The engine start (zynGblEngineStart)
// calls it after the document pipeline and retrieval. 0; the hook goes at tear-down.
int HlPkgInit(Gsv* gsv);

#endif
