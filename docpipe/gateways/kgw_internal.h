// The gateway package's own records and helpers: the package record of a session, the calling
// of an operation by number, the built-in gateways' registration records, and the gateway
// document-source kind.
#ifndef ZYN_DOCPIPE_GATEWAYS_KGW_INTERNAL_H
#define ZYN_DOCPIPE_GATEWAYS_KGW_INTERNAL_H

#include <zyn/kgw.h>

#include "runtime/gsv.h"

// The gateway package of a session: made on first use, freed when the topic context closes.
struct KgwPkg {
  Gsv* gsv;
  DrvrRecord* default_gateway;  // connected (one use counted here)
};

namespace zyn_kgw {

// The entry names asked of a connected gateway: the operation names, then the same names with
// the prefix "Kgw" (a library may list either); slot n or n + KGW_OPS serves operation n.
extern const char* const kEntryNames[2 * KGW_OPS + 1];
extern const char* const kOpNames[KGW_OPS];

// The function of operation op of a connected gateway, or null.
void* Entry(DrvrRecord* gateway, int op);
// The connected gateway of a session, or null.
DrvrRecord* Gateway(KgwSession* session);
// Calls operation op of the session's gateway with the driver data first. -2 (no message) when
// the gateway does not answer it.
int Call(Gsv* gsv, KgwSession* session, int op, uintptr_t a, uintptr_t b, uintptr_t c);

// The registration records of the built-in gateways, in registration order.
int BuiltinCount();
const DriverDescriptor* Builtins();
extern const uintptr_t kStubInfo[];
extern const uintptr_t kFileSystemInfo[];

// The gateway document-source kind (kind 4).
const DlstSrcKind* GatewaySourceKind();

// The internal character set's name: the session's current set, or "850".
const char* InternalCharset(Gsv* gsv);

// Copies a text onto the session heap (huge from 8192 bytes on); Free releases such a copy.
char* Copy(Gsv* gsv, const char* text);
void Free(Gsv* gsv, void* block);

}  // namespace zyn_kgw

#endif
