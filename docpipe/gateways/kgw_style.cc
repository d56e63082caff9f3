// The gateway style file "style.kgw": configuration text with the root keyword "gateway" whose
// values go into a gateway session record.
//
// A style file comes with a collection, so it is read as untrusted data (no commands, no
// includes outside its folder). Its "user", "configuration" and "config" values are the
// gateway's business (they may hold credentials): nothing here writes them into a message or a
// trace.
#include <string.h>

#include <zyn/cdb.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include "docpipe/gateways/kgw_internal.h"

namespace {

using zyn_kgw::Copy;
using zyn_kgw::Free;

// The readers below switch on these numbers. "copy" and "map" have one number inside a table and
// another at the top level, so the same word can be told apart by its place.
enum Id {
  kRoot = 1,
  kDda,
  kRepository,
  kUser,
  kConfiguration,
  kFilePointers,
  kConfig,
  kCharmap,
  kTable,
  kCache,
  kCacheField,
  kTopCopy,
  kTopMap,
  kGwkey,
  kGwtable,
  kStream,
  kStreamKey,
  kStreamFields,
  kStreamOrder,
  kCopy,
  kMap,
  kBatchLimit,
};

// The argument types of a keyword that takes two texts, such as a name and its value.
const CdbArgType* const kStr2[] = {&CdbTypeString, &CdbTypeString};

// After the name and the number come the fewest and the most arguments: "key" takes exactly one,
// while "stream" may have none. The keyword records are defined from the innermost outwards,
// because each parent points at its children's list.
const CdbKwDesc kStreamKeyKw = {"key", kStreamKey, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kStreamFieldsKw = {"field_list", kStreamFields, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kStreamOrderKw = {"order", kStreamOrder, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc* const kStreamChildren[] = {&kStreamKeyKw, &kStreamFieldsKw, &kStreamOrderKw,
                                            nullptr};

const CdbKwDesc kGwkeyKw = {"gwkey", kGwkey, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kGwtableKw = {"gwtable", kGwtable, 1, 1, CdbArgsString, nullptr, 0, 0};
// Its children are described so that a file containing them parses, although kgwCdbStreamRead
// takes no value from the block.
const CdbKwDesc kStreamKw = {"stream",        kStream,       0, 1, CdbArgsString,
                             kStreamChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kCopyKw = {"copy", kCopy, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc kMapKw = {"map", kMap, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc kBatchLimitKw = {"batchLimit", kBatchLimit, 1, 1, CdbArgsInt, nullptr, 0, 0};
const CdbKwDesc* const kTableChildren[] = {&kGwkeyKw, &kGwtableKw,    &kStreamKw, &kCopyKw,
                                           &kMapKw,   &kBatchLimitKw, nullptr};

const CdbKwDesc kCacheFieldKw = {"field", kCacheField, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kCacheChildren[] = {&kCacheFieldKw, nullptr};

const CdbKwDesc kDdaKw = {"dda", kDda, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kRepositoryKw = {"repository", kRepository, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kUserKw = {"user", kUser, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kConfigurationKw = {"configuration", kConfiguration, 1, 1,
                                    CdbArgsString,   nullptr,        0, 0};
const CdbKwDesc kFilePointersKw = {"filePointers", kFilePointers, 1, 1, CdbArgsInt, nullptr, 0, 0};
const CdbKwDesc kConfigKw = {"config", kConfig, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc kCharmapKw = {"charmap", kCharmap, 1, 1, CdbArgsString, nullptr, 0, 0};
// The block may repeat and may carry one argument, which kgwCdbTableRead does not read. Each block
// fills the same session record, so a later "gwkey" or "gwtable" replaces an earlier one.
const CdbKwDesc kTableKw = {"table", kTable, 0, 1, CdbArgsString, kTableChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kCacheKw = {"cache", kCache, 0, 0, nullptr, kCacheChildren, CDB_KW_REPEAT, 0};
// Accepted so that such files parse; only the "copy" and "map" inside a table reach the session.
const CdbKwDesc kTopCopyKw = {"copy", kTopCopy, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc kTopMapKw = {"map", kTopMap, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kRootChildren[] = {
    &kDdaKw,     &kRepositoryKw, &kUserKw,  &kConfigurationKw, &kFilePointersKw, &kConfigKw,
    &kCharmapKw, &kTableKw,      &kCacheKw, &kTopCopyKw,       &kTopMapKw,       nullptr};
const CdbKwDesc kRootKw = {"gateway", kRoot, 0, 0, nullptr, kRootChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kRootKw, nullptr};

// Arguments are counted from 1. The text is copied before the session keeps it, because the tree
// is destroyed at the end of kgwCdbRegistryRead.
const char* Text(Gsv* gsv, CdbNode* node, int i) {
  return reinterpret_cast<const char*>(CDB_get_argval(gsv, node, i));
}

// Limits the value to 16 bits instead of letting it wrap: -5 becomes 0 and 70000 becomes 65535.
uint16_t Number(Gsv* gsv, CdbNode* node) {
  intptr_t v = CDB_get_argval(gsv, node, 1);
  return v < 0 ? 0 : v > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(v);
}

// Replaces *field by a copy of text (a later keyword of the same name wins).
bool Set(Gsv* gsv, char** field, const char* text) {
  // The copy is made before the old value is freed, so failed memory leaves the field unchanged. A
  // null text is stored as an empty string, which keeps null free to mean "not set" when
  // kgwCdbTableRead looks for defaults.
  char* copy = Copy(gsv, text != nullptr ? text : "");
  if (copy == nullptr) return false;
  Free(gsv, *field);
  *field = copy;
  return true;
}

// Resizes *array to n entries of entry bytes; false when memory fails (the array stays).
bool Resize(Gsv* gsv, void** array, uint32_t n, size_t entry) {
  // The callers ask for at most 65535 entries, so the product stays well inside 32 bits: with
  // 8-byte pointers, 524280 bytes for names and 1048560 for pairs.
  void* grown =
      HEAP_realloc_huge(gsv, nullptr, *array, static_cast<uint32_t>(n * entry), HEAP_NO_COLOR);
  if (grown == nullptr) return false;
  *array = grown;
  return true;
}

// The arrays grow by 4 entries when full.
bool AddConfig(Gsv* gsv, KgwSession* s, const char* name, const char* value) {
  // Names and values are two arrays with one shared count and capacity, so entry i of one belongs
  // to entry i of the other.
  if (s->config_count == s->config_capacity) {
    // Four more must still fit the 16-bit capacity: 65531 may grow to 65535, anything above is
    // refused.
    if (s->config_capacity > UINT16_MAX - 4) return false;
    uint32_t n = static_cast<uint32_t>(s->config_capacity) + 4;
    // The capacity is raised only after both arrays have grown. If the second fails, the first is
    // merely longer than recorded, and the next call resizes both again.
    if (!Resize(gsv, reinterpret_cast<void**>(&s->config_names), n, sizeof(char*)) ||
        !Resize(gsv, reinterpret_cast<void**>(&s->config_values), n, sizeof(char*)))
      return false;
    s->config_capacity = static_cast<uint16_t>(n);
  }
  // Both copies are made before either is stored, so a failure leaves the arrays and the count as
  // they were. Copy also gives null for a null text, so a missing argument fails in the same way.
  char* a = Copy(gsv, name);
  char* b = Copy(gsv, value);
  if (a == nullptr || b == nullptr) {
    Free(gsv, a);
    Free(gsv, b);
    return false;
  }
  s->config_names[s->config_count] = a;
  s->config_values[s->config_count] = b;
  ++s->config_count;
  return true;
}

// Works like AddConfig, but a pair sits in one array, so a single resize is enough. The session
// takes over both copies.
bool AddMap(Gsv* gsv, KgwSession* s, const char* first, const char* second) {
  if (s->map_count == s->map_capacity) {
    if (s->map_capacity > UINT16_MAX - 4) return false;
    uint32_t n = static_cast<uint32_t>(s->map_capacity) + 4;
    if (!Resize(gsv, reinterpret_cast<void**>(&s->maps), n, sizeof(KgwPair))) return false;
    s->map_capacity = static_cast<uint16_t>(n);
  }
  char* a = Copy(gsv, first);
  char* b = Copy(gsv, second);
  if (a == nullptr || b == nullptr) {
    Free(gsv, a);
    Free(gsv, b);
    return false;
  }
  s->maps[s->map_count++] = KgwPair{a, b};
  return true;
}

// The copies form a linked list, so no capacity is involved and the number is limited by memory
// alone.
bool AddCopy(Gsv* gsv, KgwSession* s, const char* first, const char* second) {
  auto* c = static_cast<KgwCopy*>(HEAP_alloc(gsv, nullptr, sizeof(KgwCopy), HEAP_NO_COLOR));
  if (c == nullptr) return false;
  c->first = Copy(gsv, first);
  c->second = Copy(gsv, second);
  // Free accepts null, so this one branch cleans up whichever of the two copies was made.
  if (c->first == nullptr || c->second == nullptr) {
    Free(gsv, c->first);
    Free(gsv, c->second);
    Free(gsv, c);
    return false;
  }
  // The list runs against the file's order: "copy" lines A, then B, are walked as B, A.
  c->next = s->copies;  // newest first
  s->copies = c;
  return true;
}

}  // namespace

extern "C" {

// Reads one "table" block into the session. It stops at the first value that cannot be stored;
// values set before that stay in the session, so after -2 the caller holds a partly filled record
// that still has to be freed.
ZYN_API int kgwCdbTableRead(Gsv* gsv, KgwSession* session, CdbNode* node) {
  if (session == nullptr || node == nullptr) return -2;
  bool ok = true;
  // The previous child is handed back to get the next one, and null starts the walk. The test of
  // ok comes first, so the walk ends at a failure.
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); ok && c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    switch (c->id) {
      case kGwkey:
        ok = Set(gsv, &session->key, Text(gsv, c, 1));
        break;
      case kGwtable:
        ok = Set(gsv, &session->table, Text(gsv, c, 1));
        break;
      case kStream:
        ok = kgwCdbStreamRead(gsv, session, c) == 0;
        break;
      case kCopy:
        ok = AddCopy(gsv, session, Text(gsv, c, 1), Text(gsv, c, 2));
        break;
      case kMap:
        ok = AddMap(gsv, session, Text(gsv, c, 1), Text(gsv, c, 2));
        break;
      case kBatchLimit:
        session->batch_limit = Number(gsv, c);
        break;
      default:
        break;
    }
  }
  // The defaults come after the loop, so they fill only what is still unset. A block with just
  // "gwkey" set to ID gives the key ID and the table DOCUMENTS. A file without a "table" block
  // does not run this code, and both fields stay as they were.
  if (ok && session->table == nullptr) ok = Set(gsv, &session->table, "DOCUMENTS");
  if (ok && session->key == nullptr) ok = Set(gsv, &session->key, "DOC");
  return ok ? 0 : -2;
}

ZYN_API int kgwCdbStreamRead(Gsv*, KgwSession* session, CdbNode* node) {
  // A "stream" block is accepted and not used.
  return session != nullptr && node != nullptr ? 0 : -2;
}

// Parses the style file against the schema and moves its values into the session. The session must
// already be initialized, as Set frees the old text of each field it replaces.
ZYN_API int kgwCdbRegistryRead(Gsv* gsv, KgwSession* session, const char* path) {
  if (session == nullptr || path == nullptr) return -2;
  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &tree, path, KGW_E_STYLE_FILE, kSchema, &root, "gateway",
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  // A file that parses but has no "gateway" block fails as well: the loop is skipped and -2
  // returned.
  bool ok = root != nullptr;
  for (CdbNode* c = ok ? CDB_nextchildkw(gsv, root, nullptr, 0) : nullptr; ok && c != nullptr;
       c = CDB_nextchildkw(gsv, root, c, 0)) {
    switch (c->id) {
      case kDda:
        ok = Set(gsv, &session->gateway, Text(gsv, c, 1));
        break;
      case kRepository:
        ok = Set(gsv, &session->repository, Text(gsv, c, 1));
        break;
      case kUser:
        ok = Set(gsv, &session->user, Text(gsv, c, 1));
        break;
      case kConfiguration:
        ok = Set(gsv, &session->configuration, Text(gsv, c, 1));
        break;
      case kFilePointers:
        // A number cannot fail here, since Number brings it into range, so ok is left alone.
        session->file_pointers = Number(gsv, c);
        break;
      case kConfig:
        ok = AddConfig(gsv, session, Text(gsv, c, 1), Text(gsv, c, 2));
        break;
      case kCharmap:
        ok = Set(gsv, &session->charmap_name, Text(gsv, c, 1));
        break;
      case kTable:
        ok = kgwCdbTableRead(gsv, session, c) == 0;
        break;
      default:  // "cache", and "copy" and "map" at the top level: accepted and not used
        break;
    }
  }
  // Reached after both success and failure of the loop. The session holds copies only, so nothing
  // in it points into the tree.
  CDB_destroy(gsv, tree);
  return ok ? 0 : -2;
}

}  // extern "C"
