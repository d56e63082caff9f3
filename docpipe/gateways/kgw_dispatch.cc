// The gateway dispatch: gateway sessions, tables and streams, and the calling of the 18
// operations by number with the conversions between the internal character set and the
// gateway's.
//
// The API semaphore: session and table operations give it up around a collection session's call
// (the application's gateway may take time and call back) and keep it for knowledge bases and
// document streams; find and browse keep it; stream operations always give it up, so that a
// gateway may call ZynKgwDocRead from inside "StreamNew".
#include <string.h>

#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include "api/frame/frame_lib.h"
#include "docpipe/gateways/kgw_internal.h"
#include "runtime/charset/cset_lib.h"

namespace {

using zyn_kgw::Call;
using zyn_kgw::Copy;
using zyn_kgw::Entry;
using zyn_kgw::Free;
using zyn_kgw::Gateway;

// The one field of a table that a gateway without "TableGetInfo" serves.
const KgwFieldDesc kDocField = {"DOC", 32767, 0, KGW_KIND_STREAM};
// The address of this array also marks the blocks made by the fallback in KgwTableGetInfo:
// KgwTableGetInfoFree frees a block itself only when its fields pointer is this one.
const KgwFieldDesc* const kDocFields[] = {&kDocField};

uintptr_t W(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// Takes a session at any stage of building, because KgwSessionNew zeroes the memory first and uses
// this on its failure paths. It does not call the gateway's own session free operation;
// KgwSessionFree does that beforehand, while the instance still stands.
void FreeSession(Gsv* gsv, KgwSession* s) {
  for (char* text :
       {s->gateway, s->repository, s->user, s->configuration, s->table, s->key, s->charmap_name})
    Free(gsv, text);
  // The next pointer is read before the node is freed.
  for (KgwCopy* c = s->copies; c != nullptr;) {
    KgwCopy* next = c->next;
    Free(gsv, c->first);
    Free(gsv, c->second);
    Free(gsv, c);
    c = next;
  }
  for (uint16_t i = 0; i < s->config_count; ++i) {
    Free(gsv, s->config_names[i]);
    Free(gsv, s->config_values[i]);
  }
  Free(gsv, s->config_names);
  Free(gsv, s->config_values);
  for (uint16_t i = 0; i < s->map_count; ++i) {
    Free(gsv, s->maps[i].first);
    Free(gsv, s->maps[i].second);
  }
  Free(gsv, s->maps);
  if (s->charmap != nullptr) CSetFreeCharMap(gsv, s->charmap);
  // The driver record is fetched before the instance is destroyed and disconnected after it, so
  // the driver stays connected while its instance is taken down.
  DrvrRecord* gateway = Gateway(s);
  if (s->instance != nullptr) DrvrDestroyInstance(s->instance);
  if (gateway != nullptr) DRVR_disconnect(gsv, gateway);
  Free(gsv, s);
}

// The name of what a session serves, for messages: the collection's, or "<kbase>".
const char* ServedName(KgwSession* s) {
  if (s->collection && s->context != nullptr) {
    const char* name = static_cast<KgwBinding*>(s->context)->path1;
    if (name != nullptr) return name;
  }
  return "<kbase>";
}

// The root path handed to a collection session: the collection's paths, else the owner's
// strings, else the style file's "user" string, joined as "%s/%s".
char* RootPath(Gsv* gsv, KgwSession* s) {
  // The result is a new string that the caller frees, or null for a session that is no collection,
  // for a collection with none of the three sources, and when memory runs out.
  if (!s->collection) return nullptr;
  const char* first = nullptr;
  const char* second = nullptr;
  auto* binding = static_cast<KgwBinding*>(s->context);
  if (binding != nullptr && binding->path1 != nullptr) {
    first = binding->path1;
    second = binding->path2;
  } else if (s->owner != nullptr && static_cast<ZynSession*>(s->owner)->string1 != nullptr) {
    first = static_cast<ZynSession*>(s->owner)->string1;
    second = static_cast<ZynSession*>(s->owner)->string2;
  } else {
    return s->user != nullptr ? Copy(gsv, s->user) : nullptr;
  }
  // The 2 covers the slash and the terminator. "docs" and "en" need 4 + 2 + 2 = 8 bytes for
  // "docs/en"; without a second part the slash stays, and "docs/" takes 6.
  size_t n = strlen(first) + (second != nullptr ? strlen(second) : 0) + 2;
  if (n > UINT32_MAX) return nullptr;
  auto* root =
      static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n), HEAP_NO_COLOR));
  if (root == nullptr) return nullptr;
  memcpy(root, first, strlen(first));
  root[strlen(first)] = '/';
  size_t m = second != nullptr ? strlen(second) : 0;
  if (m > 0) memcpy(root + strlen(first) + 1, second, m);
  root[strlen(first) + 1 + m] = '\0';
  return root;
}

// Converts n strings into the gateway's character set (export) or back (import) on heap.
char** ConvertArray(Gsv* gsv, HEAP* heap, CSetCharMap* map, bool to_gateway,
                    const char* const* strings, uint32_t n) {
  // An empty list still gets one slot, so that a null result means failure and never just "no
  // strings".
  uint64_t bytes = static_cast<uint64_t>(n > 0 ? n : 1) * sizeof(char*);
  if (bytes > UINT32_MAX) return nullptr;
  auto** out =
      static_cast<char**>(HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  if (out == nullptr) return nullptr;
  // A null input string is skipped below and keeps the null set here, so positions in the result
  // match those of the input.
  memset(out, 0, static_cast<size_t>(bytes));
  for (uint32_t i = 0; i < n; ++i) {
    if (strings == nullptr || strings[i] == nullptr) continue;
    out[i] = to_gateway ? CSetStrExportX(gsv, heap, -1, map, strings[i])
                        : CSetStrImportX(gsv, heap, -1, map, strings[i]);
    // Strings converted so far stay on the heap; the callers destroy that heap whole, on success
    // and on failure.
    if (out[i] == nullptr) return nullptr;
  }
  return out;
}

// The field names mapped through the session's map pairs, on heap.
const char** MapFields(Gsv* gsv, HEAP* heap, KgwTable* table, const char* const* fields,
                       uint16_t n) {
  // Only the pointer array is on the heap. The names in it belong to the session's map or to the
  // caller, so both must outlast the call that uses the array.
  auto** out = static_cast<const char**>(
      HEAP_alloc(gsv, heap, static_cast<uint32_t>((n > 0 ? n : 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (out == nullptr) return nullptr;
  for (uint16_t i = 0; i < n; ++i)
    out[i] = fields != nullptr ? KgwFieldMap(gsv, table, fields[i]) : nullptr;
  return out;
}

// A heap for the conversions of one call.
HEAP* CallHeap(Gsv* gsv) {
  return HEAP_create(gsv, 0, 0, "CMapArr0");
}

// Guards the table operations before they reach through table->session to the gateway.
bool TableReady(KgwTable* table) {
  return table != nullptr && table->session != nullptr && table->session->instance != nullptr;
}

}  // namespace

extern "C" {

// The steps depend on each other: the style file may name the gateway, the instance needs the
// connected driver, and the gateway's own session is opened last, when the settings and the
// character map are in place. Returns -2 on failure with *out null. Otherwise it returns
// KGW_STUB_STANDS_IN when the stub replaced the wanted gateway, or else the status of the session
// operation, 0 if the gateway has none.
ZYN_API int KgwSessionNew(Gsv* gsv, ZynSession* owner, KgwSession** out, const char* style,
                          const char* gateway, void* context, int collection) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (gsv == nullptr || KgwPkgInit(gsv) < 0) return -2;
  auto* s = static_cast<KgwSession*>(HEAP_alloc(gsv, nullptr, sizeof(KgwSession), HEAP_NO_COLOR));
  if (s == nullptr) return -2;
  // FreeSession walks the lists and counts of this structure, so they must be zero before the
  // first step that can fail.
  memset(static_cast<void*>(s), 0, sizeof *s);
  s->package = gsv->kgw;
  s->owner = owner;
  s->context = context;
  s->collection = collection ? 1 : 0;
  // A missing style file is no error: the session then goes on without its settings. Only a file
  // that exists and cannot be read as a registry ends the call.
  if (style != nullptr && style[0] != '\0' && IO_isfile(gsv, style) == 1 &&
      kgwCdbRegistryRead(gsv, s, style) < 0) {
    FreeSession(gsv, s);
    return -2;
  }
  // The style file's gateway wins over the argument.
  const char* name = s->gateway != nullptr ? s->gateway : gateway;
  int status = 0;
  DrvrRecord* driver = nullptr;
  if (KgwConnect(gsv, name, &driver, s->collection) < 0) {
    const char* shown = name != nullptr ? name : KGW_FS_GATEWAY;
    MSG_message(gsv, MCLASS_WARNING, KGW_E_CONNECT, shown, ServedName(s));
    // Falling back to the stub is only a warning. The status is kept to the end, so the caller can
    // tell a working session from one served by the stub.
    status = KGW_STUB_STANDS_IN;
    if (KgwConnect(gsv, KGW_STUB_GATEWAY, &driver, 0) < 0) {
      MSG_message(gsv, MCLASS_ERROR, KGW_E_CONNECT, KGW_STUB_GATEWAY, ServedName(s));
      FreeSession(gsv, s);
      return -2;
    }
  }
  if (DrvrCreateInstance(driver, &s->instance, 1) < 0) {
    // So far the connection is known only through the local driver pointer, so it is given up here
    // before the session is freed.
    DRVR_disconnect(gsv, driver);
    FreeSession(gsv, s);
    return -2;
  }
  if (s->charmap_name != nullptr &&
      CSetNewCharMap(gsv, zyn_kgw::InternalCharset(gsv), s->charmap_name, &s->charmap) < 0) {
    // Keeps FreeSession from freeing a map that was never made.
    s->charmap = nullptr;
    FreeSession(gsv, s);
    return -2;
  }
  // The operation is optional: a gateway without it gets no call, and the session's handle stays
  // 0.
  if (Entry(driver, KGW_OP_SESSION_NEW) != nullptr) {
    char* root = RootPath(gsv, s);
    KgwSessionArgs args = {};
    args.size = sizeof args;
    args.version = KGW_VERSION;
    args.owner = owner;
    args.context = context;
    args.collection = s->collection ? context : nullptr;
    args.repository = s->repository;
    args.root = root;
    args.configuration = s->configuration;
    args.config_count = s->config_count;
    args.config_names = s->config_names;
    args.config_values = s->config_values;
    int r = Call(gsv, s, KGW_OP_SESSION_NEW, W(s), W(&args), 0);
    // The root string and the argument block live only for the call, so a gateway that needs them
    // later must keep its own copies.
    Free(gsv, root);
    if (r < 0) {
      s->handle = 0;
      FreeSession(gsv, s);
      return -2;
    }
    // A stub's status is not overwritten by what its session operation returns.
    if (status == 0) status = r;
  }
  *out = s;
  return status;
}

// The gateway closes its session first, while its instance exists. If that fails the result is -2,
// but the memory is released all the same and the pointer is dead.
ZYN_API int KgwSessionFree(Gsv* gsv, KgwSession* session) {
  if (session == nullptr) return 0;
  int result = 0;
  if (Entry(Gateway(session), KGW_OP_SESSION_FREE) != nullptr &&
      Call(gsv, session, KGW_OP_SESSION_FREE, session->handle, 0, 0) < 0)
    result = -2;
  FreeSession(gsv, session);
  return result;
}

// Opens the table in the gateway, then asks for its description and copies the fields and the
// batch limit into the table. A positive status from opening is returned only if everything after
// it succeeds.
ZYN_API int KgwTableNew(Gsv* gsv, KgwSession* session, KgwTable** out, const char* name,
                        int create) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (session == nullptr || session->instance == nullptr) return -2;
  auto* t = static_cast<KgwTable*>(HEAP_alloc(gsv, nullptr, sizeof(KgwTable), HEAP_NO_COLOR));
  if (t == nullptr) return -2;
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->session = session;
  t->name = Copy(gsv, name != nullptr ? name : "");
  // The session's limit is the upper bound; the table's own description can only lower it further
  // down.
  t->batch_size = session->batch_limit > 0 ? session->batch_limit : 1;
  if (t->name == nullptr) {
    KgwTableFree(gsv, t);
    return -2;
  }
  int opened = 0;  // a positive status of "TableNew" (13: read-only) reaches the caller
  if (Entry(Gateway(session), KGW_OP_TABLE_NEW) != nullptr) {
    KgwTableArgs args = {};
    args.size = sizeof args;
    args.version = KGW_VERSION;
    args.owner = session->owner;
    args.context = session->context;
    args.collection = session->collection ? session->context : nullptr;
    // A table named in the session's settings replaces the caller's name for the gateway, while
    // t->name keeps the caller's.
    args.table = session->table != nullptr ? session->table : t->name;
    args.key = session->key;
    args.flags = create ? KGW_TABLE_CREATE : 0;
    args.batch_limit = session->batch_limit;
    int r = Call(gsv, session, KGW_OP_TABLE_NEW, session->handle, W(t), W(&args));
    if (r < 0) {
      // With handle 0, KgwTableFree skips the gateway's free operation for a table that was never
      // opened.
      t->handle = 0;
      KgwTableFree(gsv, t);
      return r;
    }
    opened = r;
  }
  *out = t;
  // From here on *out is set, so a negative status comes with a table that the caller still has to
  // free with KgwTableFree.
  KgwInfoRequest request = {sizeof request, KGW_VERSION, KGW_INFO_FIELDS};
  KgwInfoBlock* info = nullptr;
  int status = KgwTableGetInfo(gsv, t, &request, &info);
  if (status < 0 || info == nullptr) return status < 0 ? status : -2;
  uint16_t n = info->fields != nullptr ? info->field_count : 0;
  if (n > 0) {
    t->fields = static_cast<KgwField*>(
        HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(n * sizeof(KgwField)), HEAP_NO_COLOR));
    if (t->fields == nullptr) status = -2;
  }
  for (uint16_t i = 0; status >= 0 && i < n; ++i) {
    const KgwFieldDesc* d = info->fields[i];
    KgwField& f = t->fields[i];
    // The array comes from the heap without being cleared, so each entry is set before anything
    // can skip it or fail.
    f = KgwField{nullptr, 0, 0, 0};
    if (d == nullptr) continue;
    f.name = Copy(gsv, d->name != nullptr ? d->name : "");
    f.size = d->size;
    f.reserved = d->reserved;
    f.kind = d->kind;
    if (f.name == nullptr) status = -2;
    // The count grows with the loop so that KgwTableFree visits only entries already set, even
    // after a failed copy. Descriptions A, null, B give counts 1, 1, 3, with a nameless entry in
    // the middle; a null at the end is not counted.
    t->field_count = static_cast<uint16_t>(i + 1);
  }
  // The size tells whether the gateway's block reaches as far as batch_limit, which must not be
  // read otherwise. With a session limit of 50, a reported 20 gives 20, a reported 80 or 0 leaves
  // 50, and a block too short for the member gives 1.
  if (info->size > offsetof(KgwInfoBlock, batch_limit)) {
    if (info->batch_limit > 0 && info->batch_limit < t->batch_size)
      t->batch_size = info->batch_limit;
  } else {
    t->batch_size = 1;
  }
  KgwTableGetInfoFree(gsv, t, info);
  return status < 0 ? status : opened;
}

// Also takes a half-built table. It reads through table->session, so tables have to be freed
// before their session. A failing gateway gives -2, but the memory goes anyway.
ZYN_API int KgwTableFree(Gsv* gsv, KgwTable* table) {
  if (table == nullptr) return 0;
  int result = 0;
  if (table->handle != 0 && TableReady(table) &&
      Entry(Gateway(table->session), KGW_OP_TABLE_FREE) != nullptr &&
      Call(gsv, table->session, KGW_OP_TABLE_FREE, table->handle, 0, 0) < 0)
    result = -2;
  Free(gsv, table->name);
  for (uint16_t i = 0; i < table->field_count; ++i) Free(gsv, table->fields[i].name);
  Free(gsv, table->fields);
  Free(gsv, table);
  return result;
}

ZYN_API int KgwTableGetInfo(Gsv* gsv, KgwTable* table, const KgwInfoRequest* request,
                            KgwInfoBlock** info) {
  if (info == nullptr) return -2;
  *info = nullptr;
  if (!TableReady(table)) return -2;
  // A gateway that has the operation answers alone: its failure is returned and the fallback is
  // not tried.
  if (Entry(Gateway(table->session), KGW_OP_TABLE_GET_INFO) != nullptr)
    return Call(gsv, table->session, KGW_OP_TABLE_GET_INFO, table->handle, W(request), W(info));
  // The fallback: the table "DOCUMENTS" with its one field "DOC".
  if (table->name == nullptr || CSetTextStricmp(gsv, table->name, "DOCUMENTS") != 0) return -2;
  // A null request counts as asking for the fields, the one item the fallback can describe.
  if (request != nullptr && request->item != KGW_INFO_FIELDS) return -2;
  auto* block =
      static_cast<KgwInfoBlock*>(HEAP_alloc(gsv, nullptr, sizeof(KgwInfoBlock), HEAP_NO_COLOR));
  if (block == nullptr) return -2;
  *block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, 1, kDocFields, 0};
  *info = block;
  return 0;
}

ZYN_API int KgwTableGetInfoFree(Gsv* gsv, KgwTable* table, KgwInfoBlock* info) {
  if (info == nullptr) return 0;
  if (TableReady(table) && Entry(Gateway(table->session), KGW_OP_TABLE_GET_INFO_FREE) != nullptr)
    return Call(gsv, table->session, KGW_OP_TABLE_GET_INFO_FREE, table->handle, W(info), 0);
  // A block can come from a gateway that has no free operation, so size and version are tested
  // before the fields pointer is looked at. A refused block is left untouched.
  if (info->size != sizeof(KgwInfoBlock)) return -10;
  if (info->version > KGW_VERSION) return -30;
  // Only the fallback's own block is freed here: a block a gateway made is the gateway's memory.
  if (info->fields != kDocFields) return 0;
  Free(gsv, info);
  return 0;
}

// Works on a shallow copy of the request, so the caller's own key and field pointers stay as they
// were. Keys are converted only when the session has a character map; field names are always
// mapped.
ZYN_API int KgwTableRead(Gsv* gsv, KgwTable* table, const KgwReadRequest* request,
                         KgwReadResult** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (!TableReady(table) || request == nullptr ||
      Entry(Gateway(table->session), KGW_OP_TABLE_READ) == nullptr)
    return -2;
  KgwSession* s = table->session;
  HEAP* heap = CallHeap(gsv);
  if (heap == nullptr) return -2;
  KgwReadRequest copy = *request;
  bool ok = true;
  if (s->charmap != nullptr) {
    char** keys = ConvertArray(gsv, heap, s->charmap, true, request->keys, request->key_count);
    ok = keys != nullptr;
    copy.keys = keys;
  }
  if (ok) {
    copy.fields = MapFields(gsv, heap, table, request->fields, request->field_count);
    ok = copy.fields != nullptr;
  }
  KgwReadRecord* record = nullptr;
  int r = ok ? Call(gsv, s, KGW_OP_TABLE_READ, table->handle, W(&copy), W(&record)) : -2;
  // The converted keys and the field array die here, so the gateway's record must not point into
  // them.
  HEAP_destroy(gsv, heap);
  if (r < 0) return r;
  // Gives the gateway its record back; a gateway without the free operation is not called.
  auto release = [&] {
    if (record != nullptr && Entry(Gateway(s), KGW_OP_TABLE_READ_FREE) != nullptr)
      Call(gsv, s, KGW_OP_TABLE_READ_FREE, table->handle, W(record), 0);
  };
  if (record == nullptr) return -2;
  auto* result =
      static_cast<KgwReadResult*>(HEAP_alloc(gsv, nullptr, sizeof(KgwReadResult), HEAP_NO_COLOR));
  if (result == nullptr) {
    release();
    return -2;
  }
  *result =
      KgwReadResult{record->record_count, record->field_count, record->values, nullptr, record};
  // Without a map the result borrows the gateway's values, and the record must live until
  // KgwTableReadFree. With a map the values are copied in converted form to a heap of their own,
  // so the record can go back at once.
  if (s->charmap != nullptr) {
    // The values lie in one flat array: 3 records of 4 fields make 12 strings.
    uint32_t n = static_cast<uint32_t>(record->record_count) * record->field_count;
    result->heap = CallHeap(gsv);
    result->values = result->heap != nullptr
                         ? ConvertArray(gsv, result->heap, s->charmap, false, record->values, n)
                         : nullptr;
    release();
    // Tells KgwTableReadFree that the record has already been given back, so it is not released
    // twice.
    result->record = nullptr;
    if (result->values == nullptr) {
      if (result->heap != nullptr) HEAP_destroy(gsv, result->heap);
      Free(gsv, result);
      return -2;
    }
  }
  *out = result;
  return r;
}

// A result holds either the gateway's record or a heap of converted values, and the pointer that
// is set decides what is released. The values are gone after this call in both cases.
ZYN_API int KgwTableReadFree(Gsv* gsv, KgwTable* table, KgwReadResult* result) {
  if (result == nullptr) return 0;
  int r = 0;
  if (result->record != nullptr && TableReady(table) &&
      Entry(Gateway(table->session), KGW_OP_TABLE_READ_FREE) != nullptr)
    r = Call(gsv, table->session, KGW_OP_TABLE_READ_FREE, table->handle, W(result->record), 0);
  if (result->heap != nullptr) HEAP_destroy(gsv, result->heap);
  Free(gsv, result);
  return r;
}

ZYN_API int KgwTableExist(Gsv* gsv, KgwTable* table, KgwExistRequest* request) {
  if (!TableReady(table) || request == nullptr) return -2;
  KgwSession* s = table->session;
  if (Entry(Gateway(s), KGW_OP_TABLE_EXIST) == nullptr) return -2;
  // With no character map there is nothing to convert, and the caller's request goes to the
  // gateway directly.
  if (s->charmap == nullptr) return Call(gsv, s, KGW_OP_TABLE_EXIST, table->handle, W(request), 0);
  HEAP* heap = CallHeap(gsv);
  if (heap == nullptr) return -2;
  KgwExistRequest copy = *request;
  char** keys = ConvertArray(gsv, heap, s->charmap, true, request->keys, request->key_count);
  copy.keys = keys;
  int r = keys != nullptr ? Call(gsv, s, KGW_OP_TABLE_EXIST, table->handle, W(&copy), 0) : -2;
  HEAP_destroy(gsv, heap);
  return r;
}

// Follows the pattern of KgwTableRead, but the new values are converted along with the keys. The
// heap is needed even without a character map, because the mapped field array is put on it.
ZYN_API int KgwTableUpdate(Gsv* gsv, KgwTable* table, const KgwUpdateRequest* request) {
  if (!TableReady(table) || request == nullptr) return -2;
  KgwSession* s = table->session;
  if (Entry(Gateway(s), KGW_OP_TABLE_UPDATE) == nullptr) return -2;
  HEAP* heap = CallHeap(gsv);
  if (heap == nullptr) return -2;
  KgwUpdateRequest copy = *request;
  bool ok = true;
  if (s->charmap != nullptr) {
    // One value for each key and field: 2 keys with 3 fields make 6 strings.
    uint32_t n = static_cast<uint32_t>(request->key_count) * request->field_count;
    char** keys = ConvertArray(gsv, heap, s->charmap, true, request->keys, request->key_count);
    char** values =
        keys != nullptr ? ConvertArray(gsv, heap, s->charmap, true, request->values, n) : nullptr;
    copy.keys = keys;
    copy.values = values;
    // One test covers both arrays, since values is null whenever the keys could not be converted.
    ok = values != nullptr;
  }
  if (ok) {
    copy.fields = MapFields(gsv, heap, table, request->fields, request->field_count);
    ok = copy.fields != nullptr;
  }
  int r = ok ? Call(gsv, s, KGW_OP_TABLE_UPDATE, table->handle, W(&copy), 0) : -2;
  HEAP_destroy(gsv, heap);
  return r;
}

// Only the keys are converted; the request's field names, if it has any, are not mapped here.
ZYN_API int KgwTableDelete(Gsv* gsv, KgwTable* table, const KgwDeleteRequest* request) {
  if (!TableReady(table) || request == nullptr) return -2;
  KgwSession* s = table->session;
  if (Entry(Gateway(s), KGW_OP_TABLE_DELETE) == nullptr) return -2;
  if (s->charmap == nullptr) return Call(gsv, s, KGW_OP_TABLE_DELETE, table->handle, W(request), 0);
  HEAP* heap = CallHeap(gsv);
  if (heap == nullptr) return -2;
  KgwDeleteRequest copy = *request;
  char** keys = ConvertArray(gsv, heap, s->charmap, true, request->keys, request->key_count);
  copy.keys = keys;
  int r = keys != nullptr ? Call(gsv, s, KGW_OP_TABLE_DELETE, table->handle, W(&copy), 0) : -2;
  HEAP_destroy(gsv, heap);
  return r;
}

// Query and result pass through untouched, with no character conversion and no field mapping, so
// both are in the gateway's own terms. The result goes back through KgwTableFindFree.
ZYN_API int KgwTableFind(Gsv* gsv, KgwTable* table, const void* query, void** result) {
  if (result == nullptr) return -2;
  *result = nullptr;
  if (!TableReady(table)) return -2;
  return Call(gsv, table->session, KGW_OP_TABLE_FIND, table->handle, W(query), W(result));
}

ZYN_API int KgwTableFindFree(Gsv* gsv, KgwTable* table, void* result) {
  if (!TableReady(table)) return -2;
  return Call(gsv, table->session, KGW_OP_TABLE_FIND_FREE, table->handle, W(result), 0);
}

// Like KgwTableFind, hands arguments and result through without conversion; the result is given
// back with KgwTableBrowseFree.
ZYN_API int KgwTableBrowse(Gsv* gsv, KgwTable* table, const void* arguments, void** result) {
  if (result == nullptr) return -2;
  *result = nullptr;
  if (!TableReady(table)) return -2;
  return Call(gsv, table->session, KGW_OP_TABLE_BROWSE, table->handle, W(arguments), W(result));
}

ZYN_API int KgwTableBrowseFree(Gsv* gsv, KgwTable* table, void* result) {
  if (!TableReady(table)) return -2;
  return Call(gsv, table->session, KGW_OP_TABLE_BROWSE_FREE, table->handle, W(result), 0);
}

// The stream is filled in before the gateway is called, because the gateway receives it and may
// already use it during the call. It borrows the table, the session and the session's character
// map, so it must be freed before them. On failure only the stream's own memory is released.
ZYN_API int KgwStreamNew(Gsv* gsv, KgwTable* table, KgwStream** out, KgwStreamArgs* args) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (!TableReady(table) || args == nullptr) return -2;
  KgwSession* s = table->session;
  if (Entry(Gateway(s), KGW_OP_STREAM_NEW) == nullptr) return -2;
  auto* stream =
      static_cast<KgwStream*>(HEAP_alloc(gsv, nullptr, sizeof(KgwStream), HEAP_NO_COLOR));
  if (stream == nullptr) return -2;
  *stream = KgwStream{0, table, s, Gateway(s), s->charmap};
  // Written into the caller's own argument block, so any value the caller put there is replaced.
  args->session_handle = s->handle;
  int r = Call(gsv, s, KGW_OP_STREAM_NEW, table->handle, W(stream), W(args));
  if (r < 0) {
    Free(gsv, stream);
    return r;
  }
  *out = stream;
  return r;
}

// The chunk comes from the gateway as it is; no conversion takes place here.
ZYN_API int KgwStreamRead(Gsv* gsv, KgwStream* stream, KgwChunk** chunk) {
  if (chunk == nullptr) return -2;
  *chunk = nullptr;
  if (stream == nullptr || stream->session == nullptr) return -2;
  return Call(gsv, stream->session, KGW_OP_STREAM_READ, stream->handle, W(chunk), 0);
}

// The gateway is called only for a stream with a handle; the stream's memory is released whatever
// the gateway answers.
ZYN_API int KgwStreamFree(Gsv* gsv, KgwStream* stream) {
  if (stream == nullptr) return 0;
  int r = 0;
  if (stream->handle != 0 && stream->session != nullptr &&
      Entry(Gateway(stream->session), KGW_OP_STREAM_FREE) != nullptr)
    r = Call(gsv, stream->session, KGW_OP_STREAM_FREE, stream->handle, 0, 0);
  Free(gsv, stream);
  return r;
}

// The first pair whose left name matches without regard to case wins: with a pair "Title" and
// "doc_title", "TITLE" gives "doc_title". A pair without a right side, or no match, gives the name
// back. The result is borrowed from the session or the caller and must not be freed.
ZYN_API const char* KgwFieldMap(Gsv* gsv, KgwTable* table, const char* name) {
  if (table == nullptr || table->session == nullptr || name == nullptr) return name;
  KgwSession* s = table->session;
  for (uint16_t i = 0; i < s->map_count; ++i)
    if (s->maps[i].first != nullptr && CSetTextStricmp(gsv, s->maps[i].first, name) == 0)
      return s->maps[i].second != nullptr ? s->maps[i].second : name;
  return name;
}

}  // extern "C"
