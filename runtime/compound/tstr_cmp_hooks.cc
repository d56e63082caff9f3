// The hooks the record database reaches compound streams through. Its compound fields hand over
// a field access block of six words (source, entry and the four operations, each of the exact
// type of the matching member of TstrFieldAccess); the stream does not own the member list,
// which lives as long as the descriptor.
#include <zyn/tstrcmp.h>
#include "runtime/compound/tstr_cmp_lib.h"
#include "runtime/gsv.h"

namespace {

int Parse(Gsv* gsv, CdbNode* node, void** list, const char* name) {
  TstrCmpItem* items = nullptr;
  int rc = TstrCmpParseKw(gsv, node, &items, name);
  *list = items;
  return rc;
}

void Free(Gsv* gsv, void** list) {
  auto* items = static_cast<TstrCmpItem*>(*list);
  TstrCmpParseFree(gsv, &items);
  *list = nullptr;
}

int New(Gsv* gsv, Tstr** stream, void* list, const uintptr_t access[6]) {
  TstrFieldAccess a{};
  a.source = reinterpret_cast<void*>(access[0]);
  a.entry = reinterpret_cast<void*>(access[1]);
  a.type = reinterpret_cast<decltype(a.type)>(access[2]);
  a.file_name = reinterpret_cast<decltype(a.file_name)>(access[3]);
  a.text = reinterpret_cast<decltype(a.text)>(access[4]);
  a.stream = reinterpret_cast<decltype(a.stream)>(access[5]);
  return TstrCmpNew(gsv, stream, static_cast<TstrCmpItem*>(list), 0, &a);
}

}  // namespace

int TstrCmpPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  gsv->hooks.compound_parse = Parse;
  gsv->hooks.compound_free = Free;
  gsv->hooks.compound_new = New;
  return 0;
}
