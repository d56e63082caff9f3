// The gateway package of a session: the registry of the built-in gateways, the default gateway,
// connecting a gateway by name, the calling of an operation by number, and the gateways an
// application defines of its own entry points.
//
// Connections are counted by the driver layer: every gateway session holds one use of its
// gateway and gives it back when it closes; the package holds one of the default gateway.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/msg.h>
#include "api/frame/frame_lib.h"
#include "docpipe/gateways/kgw_internal.h"
#include "retrieval/lists/dlst_lib.h"
#include "runtime/charset/cset_lib.h"

namespace zyn_kgw {

// The index is the operation number: SessionNew is 0, TableDelete 10, StreamFree 17. kEntryNames,
// kKinds and the range tests in Call depend on this order, so a change here must be made in all of
// them.
const char* const kOpNames[KGW_OPS] = {
    "SessionNew",       "SessionFree", "TableNew",      "TableFree",   "TableGetInfo",
    "TableGetInfoFree", "TableRead",   "TableReadFree", "TableExist",  "TableUpdate",
    "TableDelete",      "TableFind",   "TableFindFree", "TableBrowse", "TableBrowseFree",
    "StreamNew",        "StreamRead",  "StreamFree",
};

// The second half repeats the first in the same order, because Entry and Call add KGW_OPS to reach
// it: TableRead is slot 6 and KgwTableRead slot 24. The null ends the list.
const char* const kEntryNames[2 * KGW_OPS + 1] = {
    "SessionNew",
    "SessionFree",
    "TableNew",
    "TableFree",
    "TableGetInfo",
    "TableGetInfoFree",
    "TableRead",
    "TableReadFree",
    "TableExist",
    "TableUpdate",
    "TableDelete",
    "TableFind",
    "TableFindFree",
    "TableBrowse",
    "TableBrowseFree",
    "StreamNew",
    "StreamRead",
    "StreamFree",
    "KgwSessionNew",
    "KgwSessionFree",
    "KgwTableNew",
    "KgwTableFree",
    "KgwTableGetInfo",
    "KgwTableGetInfoFree",
    "KgwTableRead",
    "KgwTableReadFree",
    "KgwTableExist",
    "KgwTableUpdate",
    "KgwTableDelete",
    "KgwTableFind",
    "KgwTableFindFree",
    "KgwTableBrowse",
    "KgwTableBrowseFree",
    "KgwStreamNew",
    "KgwStreamRead",
    "KgwStreamFree",
    nullptr,
};

// The plain name wins when a library lists both. The entry count is checked against both halves,
// so neither index can run past the array; operation 15 reads slot 15, then 33.
void* Entry(DrvrRecord* gateway, int op) {
  if (gateway == nullptr || op < 0 || op >= KGW_OPS || gateway->entry_count < 2 * KGW_OPS)
    return nullptr;
  return gateway->entries[op] != nullptr ? gateway->entries[op] : gateway->entries[op + KGW_OPS];
}

DrvrRecord* Gateway(KgwSession* session) {
  return session != nullptr ? DrvrInstanceGetDrvr(session->instance) : nullptr;
}

// The argument list of each operation, the driver data included: an entry is called with exactly
// the words it takes.
constexpr int kKinds[KGW_OPS] = {
    CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2,     CALLBACK_KIND_A1A2A3A4, CALLBACK_KIND_A1A2,
    CALLBACK_KIND_A1A2A3A4, CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2A3A4, CALLBACK_KIND_A1A2A3,
    CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2A3A4,
    CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2A3A4, CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2A3A4,
    CALLBACK_KIND_A1A2A3,   CALLBACK_KIND_A1A2,
};

// Finds the slot that serves the operation and calls it through the session's instance, with the
// gateway's data as the first word. The caller passes only the words that follow, and those the
// operation does not take are ignored.
int Call(Gsv*, KgwSession* session, int op, uintptr_t a, uintptr_t b, uintptr_t c) {
  DrvrRecord* gateway = Gateway(session);
  // This also covers a null session or gateway and an operation out of range, so the lines below
  // can index the entries directly.
  if (Entry(gateway, op) == nullptr) return -2;
  // The driver layer wants the slot rather than the function, so the choice made in Entry is
  // repeated here and must stay the same.
  int slot = gateway->entries[op] != nullptr ? op : op + KGW_OPS;
  int flags = 0;
  // The ranges follow the operation order. Operations 0 to 10 keep the API semaphore only when the
  // session has no collection, the find and browse group 11 to 14 keeps it in every case, and the
  // stream operations 15 to 17 pass no flag.
  if (op <= KGW_OP_TABLE_DELETE)
    flags = session->collection ? 0 : static_cast<int>(CALLBACK_KEEP_API_SEMA);
  else if (op <= KGW_OP_TABLE_BROWSE_FREE)
    flags = static_cast<int>(CALLBACK_KEEP_API_SEMA);
  return DrvrMakeCallBackX(session->instance, kKinds[op], slot, gateway->data, a, b, c, 0, flags);
}

const char* InternalCharset(Gsv* gsv) {
  KduCharSet* set = CSetCurrent(gsv);
  return set != nullptr && set->name != nullptr && set->name[0] != '\0' ? set->name : "850";
}

// Null gives null, so a caller that must tell a missing text from failed memory has to pass ""
// instead, as the style reader's Set does.
char* Copy(Gsv* gsv, const char* text) {
  return text != nullptr ? HEAP_strcpy_big(gsv, nullptr, text, HEAP_NO_COLOR) : nullptr;
}

void Free(Gsv* gsv, void* block) {
  if (block != nullptr) HEAP_free_huge(gsv, nullptr, block);
}

}  // namespace zyn_kgw

namespace {

using zyn_kgw::kEntryNames;

// Each connection uses the same name list, which is what makes the slot numbers of Entry and Call
// valid for it.
int ConnectByName(Gsv* gsv, const char* name, DrvrRecord** out, int report) {
  return DRVR_connectx(gsv, name, "Kgw", kEntryNames, out, report);
}

}  // namespace

extern "C" {

// Safe to call again: an existing package is left as it is and 0 is returned.
ZYN_API int KgwPkgInit(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->kgw != nullptr) return 0;
  auto* pkg = static_cast<KgwPkg*>(HEAP_alloc(gsv, nullptr, sizeof(KgwPkg), HEAP_NO_COLOR));
  if (pkg == nullptr) return -2;
  *pkg = KgwPkg{gsv, nullptr};
  // A gateway registered by an earlier package of this state stays registered (the driver layer
  // warns of the second registration and keeps the first).
  const DriverDescriptor* builtins = zyn_kgw::Builtins();
  // Once a step fails, ok skips the remaining ones. Registration comes before connecting, since
  // the default gateway is found by its registered name.
  bool ok = true;
  for (int i = 0; ok && i < zyn_kgw::BuiltinCount(); ++i)
    ok = DriverRegister(gsv, &builtins[i]) >= 0;
  ok = ok && ConnectByName(gsv, KGW_FS_GATEWAY, &pkg->default_gateway, 1) == 0;
  // Stored before the outcome is tested, because KgwPkgDestroy finds the package through this
  // pointer, both in the failure branch and when the topic context closes.
  gsv->kgw = pkg;
  if (ok && TopSesOnClose(gsv, KgwPkgDestroy) < 0) ok = false;
  if (!ok) {
    KgwPkgDestroy(gsv);
    return -2;
  }
  return 0;
}

// Gives back the package's one use of the default gateway, then frees the record. With no package
// it does nothing, so repeated calls are harmless.
ZYN_API void KgwPkgDestroy(Gsv* gsv) {
  KgwPkg* pkg = gsv != nullptr ? gsv->kgw : nullptr;
  if (pkg == nullptr) return;
  if (pkg->default_gateway != nullptr) DRVR_disconnect(gsv, pkg->default_gateway);
  gsv->kgw = nullptr;
  HEAP_free(gsv, nullptr, pkg);
}

ZYN_API int KgwConnect(Gsv* gsv, const char* name, DrvrRecord** out, int report) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (gsv == nullptr) return -2;
  // An empty name means the default gateway. The package must already exist, as it is not made
  // here.
  if (name == nullptr || name[0] == '\0') {
    KgwPkg* pkg = gsv->kgw;
    if (pkg == nullptr || pkg->default_gateway == nullptr) return -2;
    // Connecting again by its key counts one more use of the same connection.
    return ConnectByName(gsv, pkg->default_gateway->key, out, report);
  }
  return ConnectByName(gsv, name, out, report);
}

// Turns the record's function pointers into a registration like those of the built-in gateways. In
// the default mode it also makes the new gateway the one that an empty name connects to.
ZYN_API int KgwGatewayDefine(Gsv* gsv, const ZynDefineGatewayArg* record) {
  if (record == nullptr) return -2;
  if (record->name == nullptr || record->name[0] == '\0') return ZYN_E_MISSING;
  // Makes sure that gsv->kgw exists before the default gateway is replaced below.
  if (KgwPkgInit(gsv) < 0) return -2;
  // The entry points in the record's order.
  const struct {
    const char* name;
    uintptr_t function;
  } entries[] = {
      {"SessionNew", reinterpret_cast<uintptr_t>(record->session_new)},
      {"SessionFree", reinterpret_cast<uintptr_t>(record->session_free)},
      {"TableNew", reinterpret_cast<uintptr_t>(record->table_new)},
      {"TableFree", reinterpret_cast<uintptr_t>(record->table_free)},
      {"TableGetInfo", reinterpret_cast<uintptr_t>(record->table_get_info)},
      {"TableGetInfoFree", reinterpret_cast<uintptr_t>(record->table_get_info_free)},
      {"TableRead", reinterpret_cast<uintptr_t>(record->table_read)},
      {"TableReadFree", reinterpret_cast<uintptr_t>(record->table_read_free)},
      {"TableExist", reinterpret_cast<uintptr_t>(record->table_exist)},
      {"TableUpdate", reinterpret_cast<uintptr_t>(record->table_update)},
      {"TableDelete", reinterpret_cast<uintptr_t>(record->table_delete)},
      {"StreamNew", reinterpret_cast<uintptr_t>(record->stream_new)},
      {"StreamFree", reinterpret_cast<uintptr_t>(record->stream_free)},
      {"StreamRead", reinterpret_cast<uintptr_t>(record->stream_read)},
  };
  // The information list: the kind, the application data, the entries given, the end.
  uintptr_t info[1 + 2 + 2 * 14 + 2] = {};
  // At most 1 + 2 + 28 = 31 words are filled. The array has 33 and starts zeroed, so the two
  // closing zeros are already there. A new entry point needs two more words.
  int n = 0;
  info[n++] = reinterpret_cast<uintptr_t>("Kgw");
  if (record->data != nullptr) {
    info[n++] = reinterpret_cast<uintptr_t>("AppData");
    info[n++] = reinterpret_cast<uintptr_t>(record->data);
  }
  // A function the application did not give is left out of the list altogether.
  for (const auto& e : entries) {
    if (e.function == 0) continue;
    info[n++] = reinterpret_cast<uintptr_t>(e.name);
    info[n++] = e.function;
  }
  const DriverDescriptor descriptor = {record->name, info, 1};
  // Any result but 0 fails here, while KgwPkgInit stops only at a negative one and so accepts a
  // gateway that is already registered.
  if (DriverRegister(gsv, &descriptor) != 0) return -2;
  if (record->mode != KGW_DEFINE_DEFAULT) return 0;
  DrvrRecord* gateway = nullptr;
  // The new gateway is connected before the old one is let go, so a failed connection leaves the
  // earlier default in use.
  if (ConnectByName(gsv, record->name, &gateway, 1) < 0) return -2;
  KgwPkg* pkg = gsv->kgw;
  if (pkg->default_gateway != nullptr) DRVR_disconnect(gsv, pkg->default_gateway);
  // The use counted by the connection now belongs to the package, and KgwPkgDestroy gives it back.
  pkg->default_gateway = gateway;
  return 0;
}

ZYN_API int16_t ZynSessionDefineGateway(ZynSession* session, const ZynDefineGatewayArg* record) {
  int r = zynCheckObject(session, ZYN_TYPE_SESSION);
  if (r < 0) return static_cast<int16_t>(r);
  // The size must match exactly, and it is checked before any other member is read. The version
  // may be older than the library's but not newer.
  if (record == nullptr || record->size != sizeof(ZynDefineGatewayArg))
    return static_cast<int16_t>(ZYN_E_RECORD);
  if (record->version > ZYN_VERSION) return static_cast<int16_t>(ZYN_E_VERSION);
  // The session must pass this check before its core and state are followed.
  r = zynCheckSession(session);
  if (r < 0) return static_cast<int16_t>(r);
  ZynCore* core = session->core;
  Gsv* gsv = core->gsv;
  ZynGate gate;
  if (gate.Enter(gsv) < 0) return static_cast<int16_t>(ZYN_E_GATE);
  r = KgwGatewayDefine(gsv, record);
  return ZynSysErrorX(core, r);
}

}  // extern "C"
