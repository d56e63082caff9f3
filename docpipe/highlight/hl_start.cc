// The highlighting package's start: the pipe_stage hook through which the pipeline builder below
// makes the highlight, XML and uninvert stages.
#include <string.h>

#include <zyn/highlight.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/utl.h>

#include "docpipe/highlight/highlight_lib.h"
#include "runtime/gsv.h"

namespace {

// Chooses the constructor for a named pipeline stage and hangs that choice on the session.
// HlPkgInit sets the hook and registers TearDown, which clears it again. When the hook is called,
// PipeStage hands the matching constructor its part of the request. An unknown name, or a stage
// missing the request it needs, ends in an error message and -2.
int PipeStage(Gsv* gsv, const char* name, Tstr** out, const void* args) {
  if (out == nullptr) return -2;
  *out = nullptr;
  const auto* request = static_cast<const DocPipeRequest*>(args);
  int r = -2;
  if (name != nullptr && request != nullptr && strcmp(name, "HlStr") == 0) {
    r = TstrHlStrNew(gsv, out, &request->hl_options, request->word_count_mode);
  } else if (name != nullptr && request != nullptr && strcmp(name, "HlIdx") == 0) {
    r = TstrHlIdxNew(gsv, out, static_cast<HlInst*>(request->hl_positions),
                     request->word_count_mode);
  } else if (name != nullptr && request != nullptr && strcmp(name, "XmlGen") == 0) {
    r = TstrXmlNew(gsv, out, static_cast<const TstrXmlOptions*>(request->xml_options));
  } else if (name != nullptr && strcmp(name, "Uninvert") == 0) {
    // The one stage that takes nothing from the request, so null args are accepted here.
    r = TstrUninvertNew(gsv, out);
  } else {
    MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_NO_STAGE, name != nullptr ? name : "");
  }
  if (r != 0) *out = nullptr;
  return r == 0 ? 0 : -2;
}

int TearDown(Gsv* gsv, uintptr_t) {
  gsv->hooks.pipe_stage = nullptr;
  return 0;
}

}  // namespace

int HlPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  // A second call must not push TearDown again.
  if (gsv->hooks.pipe_stage == PipeStage) return 0;
  // Registered before the hook is set, so a failure here leaves the hook as it was.
  if (UTL_push_destroy(gsv, TearDown, 0) != 0) return -2;
  gsv->hooks.pipe_stage = PipeStage;
  return 0;
}
