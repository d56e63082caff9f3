// The read-only stub gateway "OstrelStubROKgw": it stands in for a gateway that cannot be
// connected, so that a collection stays open for searching while its documents cannot be had.
// It answers only the stream operations: every document opens as an empty stream (the end token
// at once) with a warning naming the document. The table "DOCUMENTS" still opens through the
// dispatch's fallback; every other table operation fails.
//
// Also the registry of the built-in gateways, in their order: the stub, the three
// knowledge-base gateways (registered by the packages that build them; until then a style file
// that names one gets the stub), and the file-system gateway.
#include <zyn/msg.h>
#include "docpipe/gateways/kgw_internal.h"

namespace {

// The stream handle every stub stream shares, and its one chunk of one end token. Nothing
// writes them after start-up, so sessions on several threads may share them.
char stub_handle;
constexpr ZynToken EofToken() {
  ZynToken t{};
  t.type = TOKEN_EOF;
  return t;
}
ZynToken stub_token = EofToken();
KgwChunk stub_chunk = {sizeof(KgwChunk), KGW_VERSION, sizeof(ZynToken), 0, 1, &stub_token};

int StubStreamNew(uintptr_t data, uintptr_t, uintptr_t stream_arg, uintptr_t args_arg) {
  auto* stream = reinterpret_cast<KgwStream*>(stream_arg);
  auto* args = reinterpret_cast<const KgwStreamArgs*>(args_arg);
  if (stream == nullptr) return -2;
  stream->handle = reinterpret_cast<uintptr_t>(&stub_handle);
  const char* field = args != nullptr && args->field != nullptr ? args->field : "";
  const char* key = args != nullptr && args->key != nullptr ? args->key : "";
  const char* name =
      args != nullptr && args->collection != nullptr && args->collection->path1 != nullptr
          ? args->collection->path1
          : "";
  MSG_message(reinterpret_cast<Gsv*>(data), MCLASS_WARNING, KGW_E_STUB_DOC, field, key, name);
  return 0;
}

int StubStreamRead(uintptr_t, uintptr_t, uintptr_t chunk_arg) {
  auto** chunk = reinterpret_cast<KgwChunk**>(chunk_arg);
  if (chunk == nullptr) return -2;
  *chunk = &stub_chunk;
  return 0;
}

int StubStreamFree(uintptr_t, uintptr_t) {
  return 0;
}

}  // namespace

namespace zyn_kgw {

const uintptr_t kStubInfo[] = {
    reinterpret_cast<uintptr_t>("Kgw"),
    reinterpret_cast<uintptr_t>("StreamNew"),
    reinterpret_cast<uintptr_t>(&StubStreamNew),
    reinterpret_cast<uintptr_t>("StreamRead"),
    reinterpret_cast<uintptr_t>(&StubStreamRead),
    reinterpret_cast<uintptr_t>("StreamFree"),
    reinterpret_cast<uintptr_t>(&StubStreamFree),
    0,
    0,
};

namespace {
// The knowledge-base gateways ("OstrelKBSkbGateway", "OstrelKBStdGateway",
// "OstrelKBThesGateway") stand between these two when their packages register them.
const DriverDescriptor kBuiltins[] = {
    {KGW_STUB_GATEWAY, kStubInfo, 0},
    {KGW_FS_GATEWAY, kFileSystemInfo, 0},
};
}  // namespace

int BuiltinCount() {
  return static_cast<int>(sizeof kBuiltins / sizeof kBuiltins[0]);
}

const DriverDescriptor* Builtins() {
  return kBuiltins;
}

}  // namespace zyn_kgw
