// A gateway library loaded by name from the test installation's platform folder: a driver of
// kind "Kgw" whose information list names its operations. It is not linked with the library and
// keeps its memory with malloc. Its one table "NAMES" has the field "Name"; a read gives
// "read:<key>", a find gives the names that begin with the query and a browse the number of
// names before a word.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <zyn/kgw.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kNames[] = {"alpha", "alpine", "beta", "gamma"};
const KgwFieldDesc kName = {"Name", 64, 0, KGW_KIND_TEXT};
const KgwFieldDesc* const kFields[] = {&kName};

struct Found {
  uint16_t count;
  const char* names[4];
};

int TableNew(uintptr_t, uintptr_t, uintptr_t table, uintptr_t) {
  reinterpret_cast<KgwTable*>(table)->handle = 0x7e57;
  return 0;
}
int TableGetInfo(uintptr_t, uintptr_t, uintptr_t, uintptr_t out) {
  auto* block = static_cast<KgwInfoBlock*>(calloc(1, sizeof(KgwInfoBlock)));
  if (block == nullptr) return -2;
  *block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, 1, kFields, 8};
  *reinterpret_cast<KgwInfoBlock**>(out) = block;
  return 0;
}
int TableGetInfoFree(uintptr_t, uintptr_t, uintptr_t block) {
  free(reinterpret_cast<void*>(block));
  return 0;
}
int TableRead(uintptr_t, uintptr_t, uintptr_t request_arg, uintptr_t out) {
  auto* request = reinterpret_cast<const KgwReadRequest*>(request_arg);
  auto* record = static_cast<KgwReadRecord*>(calloc(1, sizeof(KgwReadRecord)));
  auto** values = static_cast<char**>(calloc(request->key_count + 1u, sizeof(char*)));
  if (record == nullptr || values == nullptr) return -2;
  for (uint16_t i = 0; i < request->key_count; ++i) {
    size_t n = strlen(request->keys[i]) + 6;
    values[i] = static_cast<char*>(malloc(n));
    strcpy(values[i], "read:");
    strcat(values[i], request->keys[i]);
  }
  *record = KgwReadRecord{sizeof(KgwReadRecord), KGW_VERSION, request->key_count, 1, values};
  *reinterpret_cast<KgwReadRecord**>(out) = record;
  return 0;
}
int TableReadFree(uintptr_t, uintptr_t, uintptr_t record_arg) {
  auto* record = reinterpret_cast<KgwReadRecord*>(record_arg);
  for (uint16_t i = 0; i < record->record_count; ++i) free(record->values[i]);
  free(record->values);
  free(record);
  return 0;
}
int TableFind(uintptr_t, uintptr_t, uintptr_t query, uintptr_t out) {
  const char* prefix = reinterpret_cast<const char*>(query);
  auto* found = static_cast<Found*>(calloc(1, sizeof(Found)));
  if (found == nullptr || prefix == nullptr) return -2;
  for (const char* name : kNames)
    if (strncmp(name, prefix, strlen(prefix)) == 0) found->names[found->count++] = name;
  *reinterpret_cast<Found**>(out) = found;
  return 0;
}
int TableFindFree(uintptr_t, uintptr_t, uintptr_t result) {
  free(reinterpret_cast<void*>(result));
  return 0;
}
int TableBrowse(uintptr_t, uintptr_t, uintptr_t word, uintptr_t out) {
  auto* before = static_cast<int*>(malloc(sizeof(int)));
  if (before == nullptr) return -2;
  *before = 0;
  for (const char* name : kNames)
    if (strcmp(name, reinterpret_cast<const char*>(word)) < 0) ++*before;
  *reinterpret_cast<int**>(out) = before;
  return 0;
}
int TableBrowseFree(uintptr_t, uintptr_t, uintptr_t result) {
  free(reinterpret_cast<void*>(result));
  return 0;
}

template <typename F>
uintptr_t U(F f) {
  return reinterpret_cast<uintptr_t>(f);
}

const uintptr_t kInfo[] = {
    U("Kgw"),
    U("TableNew"),
    U(TableNew),
    U("TableGetInfo"),
    U(TableGetInfo),
    U("TableGetInfoFree"),
    U(TableGetInfoFree),
    U("KgwTableRead"),
    U(TableRead),
    U("KgwTableReadFree"),
    U(TableReadFree),
    U("TableFind"),
    U(TableFind),
    U("TableFindFree"),
    U(TableFindFree),
    U("TableBrowse"),
    U(TableBrowse),
    U("TableBrowseFree"),
    U(TableBrowseFree),
    0,
    0,
};

}  // namespace

// The information entry: the driver's name.
EXPORT int zyntestgw(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kInfo;
  return 0;
}
