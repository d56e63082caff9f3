// A document names its own format: any "DOCFORMAT" and "_STYLE" values (and any definition the
// collection's style holds) must give the document's tokens or a reported failure, never a
// crash, an overrun or a file read outside the style. The input: one byte choosing how
// "DOCFORMAT" is there (0 absent, 1 a text, 2 a stream), the "DOCFORMAT" value up to a line
// feed, the "_STYLE" value (the style folder's name prefixed) up to the next, and the rest the
// definition "fmt.dft" of that folder.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

std::string Line(const uint8_t*& data, size_t& size) {
  const void* end = memchr(data, '\n', size);
  size_t n = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - data) : size;
  std::string line(reinterpret_cast<const char*>(data), n);
  const size_t used = end != nullptr ? n + 1 : n;
  data += used;
  size -= used;
  return line.substr(0, strnlen(line.c_str(), line.size()));  // a value ends at a NUL
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  static const bool started = zynGblEngineStart(gsv, nullptr) == 0;
  if (!started || size == 0) return 0;
  const int presence = data[0] % 3;
  ++data;
  --size;
  const std::string format = Line(data, size);
  const std::string style = zyn_fuzz::ScratchDir() + "/" + Line(data, size);
  zyn_fuzz::WriteScratchFile("fmt.dft", data, size);

  DlstDocSrcOpenArgs open = {DLST_SRC_TEXT, zyn_fuzz::ScratchDir().c_str(), {0, 0, 0}};
  DlstDocSrc* source = nullptr;
  if (DlstDocSrcOpen(gsv, &source, &open) != 0) abort();
  DlstDocSrcDocArgs doc = {0, nullptr, DLST_SRC_TEXT, nullptr, DLST_SRC_TEXT, "the text", 0, 0};
  int32_t n = -1;
  if (DlstDocSrcDocNew(gsv, source, &n, &doc) != 0) abort();
  DlstSrcDoc* document = source->documents[n];
  const DlstDocSrcField style_field = {"_STYLE", style.c_str(), 0};
  DlstDocSrcFieldSet(source, document, &style_field, DLST_VT_TEXT, DLST_SRC_OWN_VALUE);
  // A source's documents always have "DOCFORMAT": "absent" renames it.
  const DlstDocSrcField format_field = {presence == 0 ? "NOFORMAT" : "DOCFORMAT", format.c_str(),
                                        0};
  DlstDocSrcFieldSet(source, document, &format_field, presence == 2 ? 4 : DLST_VT_TEXT,
                     DLST_SRC_OWN_NAME | DLST_SRC_OWN_VALUE);

  Tstr* stage = nullptr;
  if (TstrDocformatNew(gsv, &stage) != 0) abort();
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  args.field_source = &source->list;
  args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(n));
  for (int round = 0; round < 2; ++round) {  // the second reads through the kept definition
    if (TstrCallInit(stage, &args) != 0) break;
    ZynToken* t = nullptr;
    for (int i = 0; i < 100000 && TstrCallGet(stage, &t) == 0; ++i) TokenFree(t);
  }
  const char* name = nullptr;
  const int mode = TstrDocformatMode(stage, &name);
  if (mode < 1 || mode > 4 || (mode != 4 && name == nullptr)) abort();
  TstrCallDest(stage);
  DlstObjFree(gsv, &source->list);
  return 0;
}
