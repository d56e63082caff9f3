// The pipeline builder: makes the stages a request asks for and does not bring, links them from
// the head the caller reads down to the document, and hands back the head; and the service that
// writes one field of a document into a temporary file.
//
// Nothing is linked before every stage is made, so a failure destroys exactly the stages this
// call made, each alone, and leaves the caller's stages untouched.
#include <zyn/dlst.h>
#include <zyn/docpipe.h>
#include <zyn/lexstage.h>
#include <zyn/msg.h>
#include <zyn/summary.h>
#include <zyn/tstrfmt.h>
#include "docpipe/docpipe_lib.h"
#include "runtime/gsv.h"

namespace {

// A stage of a package above (highlight): made through the pipe_stage hook.
int PipeStage(Gsv* gsv, const char* name, Tstr** stage, const DocPipeRequest* request) {
  *stage = nullptr;
  if (gsv->hooks.pipe_stage == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DOCPIPE_E_NO_STAGE, name);
    return -2;
  }
  if (gsv->hooks.pipe_stage(gsv, name, stage, request) != 0 || *stage == nullptr) {
    *stage = nullptr;
    return -2;
  }
  return 0;
}

int Make(Gsv* gsv, DlstSrvMakerFn maker, uintptr_t argument, Tstr** stage) {
  *stage = nullptr;
  if (maker(gsv, stage, argument) != 0 || *stage == nullptr) {
    *stage = nullptr;
    return -2;
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int DocPipeBuild(Gsv* gsv, Tstr** head, const DocPipeRequest* request) {
  if (head != nullptr) *head = nullptr;
  if (gsv == nullptr || head == nullptr || request == nullptr) return -2;
  DocPipePkg* pkg = DocPipePkgGet(gsv);
  if (pkg == nullptr) return -2;
  // The chain from the head to the document, and which of its stages this call makes.
  enum { kFormatter, kSummary, kHighlight, kLexer, kSource, kStages };
  Tstr* chain[kStages] = {request->formatter, request->summary, request->highlight, request->lexer,
                          request->source};
  bool made[kStages] = {};
  int r = 0;
  auto make = [&](int slot, int status) {
    if (status != 0 || chain[slot] == nullptr) {
      chain[slot] = nullptr;
      r = -2;
    } else {
      made[slot] = true;
    }
  };
  // 1.
  if (chain[kFormatter] == nullptr && request->make_formatter) {
    const DocPipeFmtArgs& f = request->formatter_args;
    make(kFormatter,
         TstrFmtNew(gsv, &chain[kFormatter], f.heap, f.binding, f.max, f.live_limit, f.flags));
  }
  // 2.
  if (r == 0 && chain[kHighlight] == nullptr) {
    if (request->hl_positions != nullptr)
      make(kHighlight, PipeStage(gsv, "HlIdx", &chain[kHighlight], request));
    else if (request->make_hlstr)
      make(kHighlight, PipeStage(gsv, "HlStr", &chain[kHighlight], request));
  }
  // 3.
  if (r == 0 && chain[kSummary] == nullptr) {
    if (request->make_xml)
      make(kSummary, PipeStage(gsv, "XmlGen", &chain[kSummary], request));
    else if (request->make_summarizer)
      make(kSummary, TstrSumNew(gsv, &chain[kSummary], request->summarizer_config));
  }
  // 4.
  if (r == 0 && chain[kLexer] == nullptr && request->make_lexer) {
    if (pkg->lexer_maker != nullptr)
      make(kLexer, Make(gsv, pkg->lexer_maker, pkg->lexer_arg, &chain[kLexer]));
    else
      make(kLexer, LexSupervisorNew(gsv, &chain[kLexer]));
  }
  // 5. A source is always there.
  if (r == 0 && chain[kSource] == nullptr) {
    if (pkg->source_maker != nullptr)
      make(kSource, Make(gsv, pkg->source_maker, pkg->source_arg, &chain[kSource]));
    else
      make(kSource, TstrDocformatNew(gsv, &chain[kSource]));
  }
  if (r != 0) {
    for (int i = 0; i < kStages; ++i)
      if (made[i]) TstrCallDest(chain[i]);
    return -2;
  }
  Tstr* below = nullptr;
  for (int i = kStages - 1; i >= 0; --i) {
    if (chain[i] == nullptr) continue;
    if (i != kSource) TstrLink(chain[i], below);
    below = chain[i];
  }
  *head = below;
  return 0;
}

ZYN_API int DlstSrvFieldToFile(Gsv* gsv, Tstr** stream, DlstObj* list, uint32_t entry,
                               const char* field) {
  if (stream != nullptr) *stream = nullptr;
  if (stream == nullptr || field == nullptr) return -2;
  Tstr* value = nullptr;
  if (DlstEntRdTstr(gsv, list, entry, field, &value, TSTR_FILE_BUFFERS, 0) != 0 || value == nullptr)
    return -2;
  int r = TstrToFileNew(gsv, stream, value);
  TstrCallDest(value);
  return r == 0 ? 0 : -2;
}

}  // extern "C"
