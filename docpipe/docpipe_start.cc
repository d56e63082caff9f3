// The document pipeline's start for a session.
#include "docpipe/docpipe_lib.h"
#include "docpipe/filters/filters_lib.h"
#include "runtime/gsv.h"

int DocPipePkgInit(Gsv* gsv) {
  if (DocPipePkgGet(gsv) == nullptr) return -2;
  gsv->hooks.filter_new = TstrFltFactory;
  return 0;
}
