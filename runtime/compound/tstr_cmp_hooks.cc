// The hooks of the record database's compound fields (runtime/gsv.h): the record database lies
// below the compound stream and knows its member lists only as opaque words and its field access
// block only as six words, which these adapters turn into the compound stream's own types.
#include <zyn/tstrcmp.h>
#include "runtime/compound/tstr_cmp_lib.h"
#include "runtime/gsv.h"

namespace {

int Parse(Gsv* gsv, CdbNode* node, void** list, const char* name) {
  TstrCmpItem* items = nullptr;
  const int rc = TstrCmpParseKw(gsv, node, &items, name);
  *list = rc == 0 ? items : nullptr;
  return rc == 0 ? 0 : -2;
}

void Free(Gsv* gsv, void** list) {
  TstrCmpItem* items = static_cast<TstrCmpItem*>(*list);
  TstrCmpParseFree(gsv, &items);
  *list = nullptr;
}

// The six words: source, entry, and the type, file-name, text and stream operations, each a
// function of exactly the type TstrFieldAccess names.
int New(Gsv* gsv, Tstr** stream, void* list, const uintptr_t access[6]) {
  TstrFieldAccess a{};
  a.source = reinterpret_cast<void*>(access[0]);
  a.entry = reinterpret_cast<void*>(access[1]);
  a.type = reinterpret_cast<decltype(a.type)>(access[2]);
  a.file_name = reinterpret_cast<decltype(a.file_name)>(access[3]);
  a.text = reinterpret_cast<decltype(a.text)>(access[4]);
  a.stream = reinterpret_cast<decltype(a.stream)>(access[5]);
  return TstrCmpNew(gsv, stream, static_cast<TstrCmpItem*>(list), 0, &a) == TSTR_OK ? 0 : -2;
}

}  // namespace

void TstrCmpHooksInit(Gsv* gsv) {
  gsv->hooks.compound_parse = Parse;
  gsv->hooks.compound_free = Free;
  gsv->hooks.compound_new = New;
}
