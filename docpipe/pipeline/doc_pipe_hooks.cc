// The builder's stage makers of a session.
#include <zyn/docpipe.h>
#include "docpipe/docpipe_lib.h"

extern "C" {

// Stores a stage maker and its argument, for the lexer or the source, in the session's package;
// DocPipeBuild reads them, and a null maker selects the built-in stage.
ZYN_API int DlstSrvHookSet(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument) {
  DocPipePkg* pkg = DocPipePkgGet(gsv);
  if (pkg == nullptr) return -2;
  pkg->lexer_maker = maker;
  pkg->lexer_arg = argument;
  return 0;
}

ZYN_API int DlstSrvSrcHookSet(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument) {
  DocPipePkg* pkg = DocPipePkgGet(gsv);
  if (pkg == nullptr) return -2;
  pkg->source_maker = maker;
  pkg->source_arg = argument;
  return 0;
}

}  // extern "C"
