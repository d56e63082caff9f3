// The document pipeline's start for a session.
#include "docpipe/docpipe_lib.h"
#include "runtime/gsv.h"

int DocPipePkgInit(Gsv* gsv) {
  return DocPipePkgGet(gsv) != nullptr ? 0 : -2;
}
