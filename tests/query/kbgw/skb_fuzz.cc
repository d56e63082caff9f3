// SKB files are plain text that users and other programs edit: any file must read with clear
// warnings, answer reads, finds and browses, and take updates and deletes that write it back
// sound, never a wild read, a hang or a leak.
//
// The input: a flags byte (bit 0: update a flat name, bit 1: update a grouped name, bit 2:
// delete, bit 3: read back through a fresh session), then the file's bytes.
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

ZynSession* g_api = nullptr;

void Drop(Gsv*, uintptr_t, int, int, const char*, const char*) {}

void Free() {
  if (g_api != nullptr) ZynSessionFree(g_api);
  g_api = nullptr;
}

// A session of the public API: its set-up registers the knowledge-base gateways.
Gsv* Api() {
  if (g_api != nullptr) return ZynSessionGetGsv(g_api);
  ZynSessionNewArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = ZYN_FUZZ_INSTALL_DIR "/common";
  r.start_flags = UTL_DEBUG_NO_EXIT | UTL_DEBUG_QUIET;
  if (ZynSessionNew(&g_api, &r) != 0) abort();
  atexit(Free);
  Gsv* gsv = ZynSessionGetGsv(g_api);
  MsgHandlerSet(gsv, Drop, 0);
  return gsv;
}

struct Kb {
  Gsv* gsv;
  KgwSession* session = nullptr;
  KgwTable* table = nullptr;
  Kb(Gsv* g, const KbgwLocation* location) : gsv(g) {
    if (KgwSessionNew(gsv, nullptr, &session, nullptr, KGW_SKB_GATEWAY,
                      const_cast<KbgwLocation*>(location), 0) < 0)
      session = nullptr;
    if (session != nullptr && KgwTableNew(gsv, session, &table, "KB", 0) < 0) {
      KgwTableFree(gsv, table);
      table = nullptr;
    }
  }
  ~Kb() {
    if (table != nullptr) KgwTableFree(gsv, table);
    if (session != nullptr) KgwSessionFree(gsv, session);
  }
  void Exercise() {
    if (table == nullptr) return;
    for (const char* key : {"a", "$ROOT", "x", ""}) {
      const char* keys[] = {key};
      const char* fields[] = {"EXPANSION"};
      KgwReadRequest read = {sizeof read, KGW_VERSION, 1, keys, 1, fields, 0};
      KgwReadResult* result = nullptr;
      if (KgwTableRead(gsv, table, &read, &result) == 0) KgwTableReadFree(gsv, table, result);
      uint8_t flag = 0;
      KgwExistRequest exist = {sizeof exist, KGW_VERSION, 1, keys, &flag};
      KgwTableExist(gsv, table, &exist);
      for (uint32_t mode : {1u, 2u}) {
        KbgwFindRequest find = {sizeof find, KGW_VERSION, mode, key, 5};
        void* out = nullptr;
        if (KgwTableFind(gsv, table, &find, &out) == 0) KgwTableFindFree(gsv, table, out);
      }
    }
    for (uint32_t groups : {0u, 1u}) {
      KbgwBrowseRequest browse{};
      browse.size = sizeof browse;
      browse.version = KGW_VERSION;
      browse.groups_only = groups;
      browse.start = groups ? "m" : nullptr;
      browse.position = 700;
      browse.before = 3;
      browse.window = 7;
      void* out = nullptr;
      if (KgwTableBrowse(gsv, table, &browse, &out) >= 0 && out != nullptr)
        KgwTableBrowseFree(gsv, table, out);
    }
  }
  void Update(const char* name, const char* group) {
    if (table == nullptr) return;
    const char* keys[] = {name};
    const char* fields[] = {"CATEGORY", "QUERY"};
    const char* values[] = {group, "some expansion"};
    KgwUpdateRequest update = {sizeof update, KGW_VERSION, 1, keys, 2, fields, values};
    KgwTableUpdate(gsv, table, &update);
  }
  void Delete(const char* name) {
    if (table == nullptr) return;
    const char* keys[] = {name};
    KgwDeleteRequest del = {sizeof del, KGW_VERSION, 1, keys};
    KgwTableDelete(gsv, table, &del);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Gsv* gsv = Api();
  const std::string path = zyn_fuzz::WriteScratchFile("kb.skb", data + 1, size - 1);
  KbgwLocation location{};
  location.path = path.c_str();
  {
    Kb kb(gsv, &location);
    kb.Exercise();
    if (data[0] & 1) kb.Update("flat", nullptr);
    if (data[0] & 2) kb.Update("member", "group");
    if (data[0] & 4) {
      kb.Delete("a");
      kb.Delete("group");
    }
  }
  if (data[0] & 8) {
    Kb again(gsv, &location);
    again.Exercise();
  }
  return 0;
}
