// Knowledge-base handles: the object a session opens by path, the connection every open of one
// path in the core shares (one gateway session, one table "KB"), the choice of the gateway from
// what the path names, and the map files that open many knowledge bases at once.
//
// Paths are POSIX paths and compared byte for byte, both when an open looks for a connection to
// share and when ZynKBFromPath looks for an open knowledge base: two knowledge bases whose paths
// differ only in case are two knowledge bases. A connection counts its uses in 16 bits; the open
// that would pass KB_CONN_USES_MAX is refused, so the count never wraps to a value that frees a
// connection other objects still use.
//
// A map file comes with data: it is read as untrusted configuration text (no commands, no
// includes outside its folder), and a map that names a map being read in the same chain (itself
// included) is refused, so no chain of maps opens one map twice or recurses without end.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/dir.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kgw.h>
#include <zyn/knowledge.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/paths.h>
#include <zyn/tpc.h>

#include "api/frame/frame_lib.h"
#include "knowledge/kb_internal.h"
#include "knowledge/kb_lib.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// KbConnOpen treats this code as success and marks the connection read-only.
constexpr int kTableReadOnly = 13;  // "TableNew": the table opened read-only

// The chain of map files being read, innermost first.
struct MapChain {
  // Borrowed from the KbMapOpen call that reads this map; that call's frame outlives every link
  // further in.
  const char* path;
  const MapChain* outer;
};

// Declared ahead because the two functions call each other: a map opens its entries, and an entry
// can be a map.
int KbObjOpenIn(Gsv* gsv, ZynSession* session, ZynKB** out, const ZynKBOpenArg* record,
                const MapChain* chain);

// The extension after the last '.' of the last component, or null without one.
const char* Extension(const char* path) {
  // The search starts after the last slash, so a dot in a folder name does not count: "/a.b/c" has
  // no extension, "/a.b/c.skb" has "skb". A trailing dot gives an empty string, not null.
  const char* slash = strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  const char* dot = strrchr(base, '.');
  return dot != nullptr ? dot + 1 : nullptr;
}

bool AsciiIEqual(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  // Equal only if both strings end together, so "skb" does not match "skbx".
  return *a == *b;
}

// The map file a path names ("@file" or "*.kbm"), or null.
const char* MapName(const char* path) {
  // "@/maps/all" yields "/maps/all" whatever its extension, while "/maps/all.KBM" is returned
  // whole.
  if (path[0] == '@') return path + 1;
  const char* ext = Extension(path);
  return ext != nullptr && AsciiIEqual(ext, "kbm") ? path : nullptr;
}

void FreeText(Gsv* gsv, char* text) {
  if (text != nullptr) HEAP_free(gsv, nullptr, text);
}

// ---- Map files ----

enum MapId { kMapRoot = 1, kMapKb, kMapPath, kMapAlias };

// The descriptors are written from the leaves up, because each parent points at the
// null-terminated list of its children.
const CdbKwDesc kPathKw = {"kb-path", kMapPath, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kAliasKw = {"kb-alias", kMapAlias, 1, 1, CdbArgsString, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kKbChildren[] = {&kPathKw, &kAliasKw, nullptr};
const CdbKwDesc kKbKw = {"kb", kMapKb, 0, 1, CdbArgsString, kKbChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kRootChildren[] = {&kKbKw, nullptr};
const CdbKwDesc kRootKw = {"kbases", kMapRoot, 0, 0, nullptr, kRootChildren, 0, 0};
const CdbKwDesc* const kMapSchema[] = {&kRootKw, nullptr};

int KbMapOpen(Gsv* gsv, ZynSession* session, const char* map, const MapChain* chain) {
  char own[IO_NAME_SIZE];
  // The name is brought into its imported form first, because the chain check below and the
  // connection lookup both compare that form.
  if (IO_fname_import(gsv, map, own) == nullptr || IO_isfile(gsv, own) != 1) {
    MSG_message(gsv, MCLASS_ERROR, KB_E_MAP_MISSING, map);
    return ZYN_E_FAILED;
  }
  // If a.kbm names b.kbm and b.kbm names a.kbm, the chain is b, a when a.kbm comes up again, and
  // the match stops it. Two sibling entries naming one map are not in each other's chain and pass.
  for (const MapChain* c = chain; c != nullptr; c = c->outer) {
    if (strcmp(c->path, own) == 0) {
      MSG_message(gsv, MCLASS_ERROR, KB_E_MAP_NESTED, own);
      return ZYN_E_FAILED;
    }
  }
  // Lives on this stack frame, which is enough because nested opens use it only until they return.
  const MapChain link{own, chain};
  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &tree, own, 0, kMapSchema, &root, "kbases", CDB_READ_UNTRUSTED) < 0)
    return ZYN_E_FAILED;
  // The base folder: the map's path up to and including its last separator.
  char base[IO_NAME_SIZE] = "";
  // "/etc/kb/all.kbm" gives "/etc/kb/". Without a slash the base stays empty, and relative entries
  // are used as written.
  if (const char* slash = strrchr(own, '/')) {
    const size_t n = static_cast<size_t>(slash - own) + 1;
    memcpy(base, own, n);
    base[n] = '\0';
  }
  int status = 0;
  for (CdbNode* kb = root != nullptr ? CDB_nextchildkw(gsv, root, nullptr, kMapKb) : nullptr;
       kb != nullptr; kb = CDB_nextchildkw(gsv, root, kb, kMapKb)) {
    // The name is optional; null lets KbObjOpenIn use the default name. It points into the tree,
    // which is destroyed only after the loop, and KbObjSetInfo keeps a copy.
    const char* name = CDB_get_argct(gsv, kb) > 1
                           ? reinterpret_cast<const char*>(CDB_get_argval(gsv, kb, 1))
                           : nullptr;
    CdbNode* path_node = CDB_get_childkw(gsv, kb, kMapPath, 0);
    const char* path = path_node != nullptr
                           ? reinterpret_cast<const char*>(CDB_get_argval(gsv, path_node, 1))
                           : nullptr;
    // An entry without a path ends the reading of the map with a failure, but knowledge bases
    // opened by earlier entries stay open. An entry that merely fails to open is reported, and the
    // loop goes on.
    if (path == nullptr || path[0] == '\0') {
      MSG_message(gsv, MCLASS_ERROR, KB_E_MAP_PATH, name != nullptr ? name : "[No name]");
      status = ZYN_E_FAILED;
      break;
    }
    char full[IO_NAME_SIZE];
    int r = 0;
    if (path[0] != '/' && path[0] != '@') {
      // The two lengths together must stay below the buffer size to leave room for the terminator.
      // With the base "/etc/kb/", the entry "news" becomes "/etc/kb/news".
      if (STR_sprintf(gsv, full, sizeof full, "%s%s", base, path) < 0 ||
          strlen(base) + strlen(path) >= sizeof full)
        r = ZYN_E_FAILED;
    } else if (path[0] == '@') {
      // A nested map named relative to this one: "@" stays in front.
      if (path[1] != '/' && strlen(base) + strlen(path) < sizeof full)
        STR_sprintf(gsv, full, sizeof full, "@%s%s", base, path + 1);
      else if (strlen(path) < sizeof full)
        STR_sprintf(gsv, full, sizeof full, "%s", path);
      else
        r = ZYN_E_FAILED;
    } else if (strlen(path) < sizeof full) {
      STR_sprintf(gsv, full, sizeof full, "%s", path);
    } else {
      r = ZYN_E_FAILED;
    }
    if (r == 0) {
      ZynKBOpenArg open{};
      open.size = sizeof open;
      open.version = ZYN_VERSION;
      open.path = full;
      // A map only opens what exists; a missing knowledge base is reported, not created.
      open.create = ZYN_NO;
      open.name = name;
      // The handle is not passed on, since one map can open many. The objects are reached through
      // the session's list instead.
      ZynKB* made = nullptr;
      r = KbObjOpenIn(gsv, session, &made, &open, &link);
    }
    if (r < 0) {
      MSG_message(gsv, MCLASS_ERROR, KB_E_MAP_OPEN, r, path);
      MSG_message(gsv, MCLASS_ERROR, KB_E_MAP_ENTRY, path);
    }
  }
  CDB_destroy(gsv, tree);
  return status;
}

// ---- Gateways ----

struct KgwScan {
  // The caller's buffer, which must hold IO_NAME_SIZE bytes.
  char* style;
  bool found;
};

int KgwMatch(Gsv*, uintptr_t argument, const char* path, IoDir*) {
  auto* scan = reinterpret_cast<KgwScan*>(argument);
  const size_t n = strlen(path);
  // A path that would not fit with its terminator is passed over and leaves found as it was.
  if (n < IO_NAME_SIZE) {
    memcpy(scan->style, path, n + 1);
    scan->found = true;
  }
  return 0;
}

// The default name: the path's root with every character that is no letter or digit of the
// session locale, '-' or '_' replaced by '-'.
char* DefaultName(Gsv* gsv, const char* path) {
  char root[IO_NAME_SIZE];
  const char* r = IO_getroot(gsv, path);
  snprintf(root, sizeof root, "%s", r != nullptr ? r : "");
  if (root[0] == '\0') {
    const size_t n = strlen(path);
    // A path with a trailing slash can leave the root empty, so the root is asked for again
    // without that slash. The copy relies on the path fitting IO_NAME_SIZE, as the caller's buffer
    // ensures.
    if (n > 1 && path[n - 1] == '/') {
      char trimmed[IO_NAME_SIZE];
      memcpy(trimmed, path, n - 1);
      trimmed[n - 1] = '\0';
      r = IO_getroot(gsv, trimmed);
      snprintf(root, sizeof root, "%s", r != nullptr ? r : "");
    }
  }
  // The last resort is the whole path, whose slashes the loop below turns into '-', so "/" becomes
  // "-".
  if (root[0] == '\0') snprintf(root, sizeof root, "%s", path);
  KduCharSet* cs = CSetCurrent(gsv);
  KduLocale* locale = LocSessionLocale(gsv);
  char out[IO_NAME_SIZE];
  size_t used = 0;
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, root, 0);
  for (;;) {
    const uint32_t start = it.position;
    uint32_t code = 0;
    const int n = locNextChar(cs, &it, &code);
    // Room is kept for a character of four bytes and the terminator, so a long name is cut between
    // characters, never inside one.
    if (n == 0 || used + 4 >= sizeof out) break;
    // A negative n, an unreadable character, also becomes '-'. This is the rule KbObjSetInfo
    // applies to given names, which is why it takes the default name without checking it.
    const bool keep = n > 0 && ((locCtype(locale, code) & (LOC_LETTER | LOC_DIGIT)) != 0 ||
                                code == '-' || code == '_');
    if (keep) {
      // Copies the original bytes between the two iterator positions, which keeps multi-byte
      // characters intact.
      memcpy(out + used, root + start, it.position - start);
      used += it.position - start;
    } else {
      out[used++] = '-';
    }
  }
  out[used] = '\0';
  return HEAP_strcpy(gsv, nullptr, out, HEAP_NO_COLOR);
}

// Also handles a connection that was only partly built: KbConnOpen zeroes the block first, so
// members not reached yet are null. The table goes before the session it was made in.
void ConnFree(Gsv* gsv, KbConn* conn) {
  if (conn == nullptr) return;
  if (conn->table != nullptr) KgwTableFree(gsv, conn->table);
  if (conn->session != nullptr) KgwSessionFree(gsv, conn->session);
  FreeText(gsv, conn->path);
  FreeText(gsv, conn->default_name);
  HEAP_free(gsv, nullptr, conn);
}

// Removes kb from every session's default list and from the core's.
void ArraysRemove(ZynCore* core, ZynKB* kb) {
  // Each removal repeats until it fails, because an array can hold the same object more than once
  // and no entry may be left pointing at freed memory.
  for (ZynSession* s = core->sessions; s != nullptr; s = s->next)
    while (zynObjArrayRemove(&s->kb_array, kb) == 0) {
    }
  while (zynObjArrayRemove(&core->kb_array, kb) == 0) {
  }
}

int KbObjOpenIn(Gsv* gsv, ZynSession* session, ZynKB** out, const ZynKBOpenArg* record,
                const MapChain* chain) {
  // Cleared before any check, so a failed open leaves null. So does a successful open of a map,
  // which has no single object to return.
  if (out != nullptr) *out = nullptr;
  if (record == nullptr || record->path == nullptr || record->path[0] == '\0') return ZYN_E_MISSING;
  // 1.
  if (const char* map = MapName(record->path)) return KbMapOpen(gsv, session, map, chain);
  // 2.
  auto* kb = static_cast<ZynKB*>(zynObjNew(gsv, nullptr, sizeof(ZynKB), ZYN_TYPE_KB));
  if (kb == nullptr) return ZYN_E_FAILED;
  kb->object.parent = session;
  kb->core = session->core;
  kb->session = session;
  KbConn* conn = nullptr;
  int status = KbConnOpen(gsv, session, &conn, kb, record->path, record->create == ZYN_YES);
  // 3.
  if (status == 0) {
    ZynKBSetInfoArg info{};
    info.size = sizeof info;
    info.version = ZYN_VERSION;
    info.user_data = record->user_data;
    // The two special names are told apart by address, not by text. Here the invalid name also
    // falls back to the default, whereas KbObjSetInfo refuses it.
    const bool given = record->name != nullptr && record->name != ZYN_KB_NAME_INVALID &&
                       record->name != ZYN_KB_NAME_DEFAULT;
    info.name = given ? record->name : ZYN_KB_NAME_DEFAULT;
    status = KbObjSetInfo(gsv, kb, &info);
  }
  // 4.
  if (status == 0) {
    ZynCore* core = session->core;
    // The object enters the lists only once it has a connection and a name. From the append to the
    // core's array on, later opens of the same path find its connection and share it.
    if (zynObjArrayAppend(gsv, nullptr, &session->kb_array, kb) < 0) {
      status = ZYN_E_FAILED;
    } else if (zynObjArrayAppend(gsv, nullptr, &core->kb_array, kb) < 0) {
      // Takes back the first append, so that the session's array does not keep an object that is
      // about to be freed.
      zynObjArrayRemove(&session->kb_array, kb);
      status = ZYN_E_FAILED;
    }
  }
  // KbConnOpen leaves conn null when it fails, so a connection is released only if this object
  // really holds a use of it.
  if (status != 0) {
    // 5.
    if (kb->conn != nullptr) KbConnRelease(gsv, kb->conn, kb);
    FreeText(gsv, kb->name);
    zynObjFree(gsv, nullptr, kb);
    return status;
  }
  // Linked in last, when nothing can fail any more. New objects go to the front, so a search of
  // the list meets the newest first.
  kb->next = session->kbs;
  session->kbs = kb;
  if (out != nullptr) *out = kb;
  return 0;
}

}  // namespace

// Judges by the name alone; the file need not exist. Null and an empty path are no map names.
bool KbIsMapName(const char* path) {
  return path != nullptr && MapName(path) != nullptr;
}

extern "C" {

ZYN_API int KbExpandBufAlloc(Gsv* gsv, ZynCore* core) {
  if (core == nullptr) return ZYN_E_FAILED;
  core->kb_buffer = HEAP_alloc(gsv, nullptr, kCoreKbBufferSize, HEAP_NO_COLOR);
  return core->kb_buffer != nullptr ? 0 : ZYN_E_FAILED;
}

ZYN_API void KbExpandBufFree(Gsv* gsv, ZynCore* core) {
  if (core == nullptr || core->kb_buffer == nullptr) return;
  HEAP_free(gsv, nullptr, core->kb_buffer);
  // Clearing the pointer makes a second call harmless.
  core->kb_buffer = nullptr;
}

// On success exactly one answer is given: either gateway is set, or gateway stays null and style
// holds the path of the style file. KbConnOpen hands both on to the gateway session.
ZYN_API int KbGatewaySelect(Gsv* gsv, const char* path, const char** gateway, char* style,
                            int create, int quiet) {
  *gateway = nullptr;
  if (style != nullptr) style[0] = '\0';
  // Stands for a path that exists but is not recognized; step 3 replaces it when there is neither
  // a folder nor a file.
  int code = KB_E_NOT_KB;
  if (IO_isdir(gsv, path) == 1) {
    // 1. A topic-set folder, or a folder whose ".kgw" style file names the gateway.
    char sysind[IO_NAME_SIZE + 8];
    char current[IO_NAME_SIZE];
    // The buffer has 8 extra bytes for "/sysind" and its terminator. The length check that follows
    // keeps a name too long for IO_NAME_SIZE away from IO_isdir.
    STR_sprintf(gsv, sysind, sizeof sysind, "%s/%s", path, "sysind");
    if ((strlen(sysind) < IO_NAME_SIZE && IO_isdir(gsv, sysind) == 1) ||
        TopicFileFind(gsv, TPC_FILE_SYSTEM, path, current) != nullptr) {
      *gateway = KGW_STD_GATEWAY;
      return 0;
    }
    char found[IO_NAME_SIZE] = "";
    KgwScan scan{found, false};
    char pattern[16];
    STR_sprintf(gsv, pattern, sizeof pattern, "*.%s", "kgw");
    IO_dirscan(gsv, path, pattern, 0, KgwMatch, reinterpret_cast<uintptr_t>(&scan));
    // Without a style buffer the file found cannot be reported, and the folder then counts as not
    // recognized.
    if (scan.found && style != nullptr) {
      memcpy(style, found, strlen(found) + 1);
      return 0;
    }
  } else if (IO_isfile(gsv, path) == 1) {
    // 2.
    const char* ext = Extension(path);
    // A file is judged by its extension alone; it is not opened here.
    if (ext != nullptr && (AsciiIEqual(ext, "syd") || AsciiIEqual(ext, "thd"))) {
      *gateway = KGW_THES_GATEWAY;
      return 0;
    }
    if (ext != nullptr && AsciiIEqual(ext, "skb")) {
      *gateway = KGW_SKB_GATEWAY;
      return 0;
    }
  } else {
    // 3.
    code = KB_E_MISSING;
  }
  // 4.
  if (!create) {
    // quiet suppresses only the message, not the failure.
    if (!quiet) MSG_message(gsv, MCLASS_ERROR, code, path);
    return ZYN_E_FAILED;
  }
  // With create set, any path not recognized above gets a gateway from its extension:
  // "/kb/news.skb" the KGW_SKB_GATEWAY one, "/kb/news" the standard one.
  const char* ext = Extension(path);
  *gateway = ext != nullptr && AsciiIEqual(ext, "skb") ? KGW_SKB_GATEWAY : KGW_STD_GATEWAY;
  return 0;
}

// The sense is inverted: 1 means that no gateway takes the path, 0 that one does. The style buffer
// is needed even though its content is dropped, or folders with a style file would not be
// recognized.
ZYN_API int KbGatewayProbe(Gsv* gsv, const char* path) {
  const char* gateway = nullptr;
  char style[IO_NAME_SIZE];
  return KbGatewaySelect(gsv, path, &gateway, style, 0, 1) < 0 ? 1 : 0;
}

ZYN_API int KbConnOpen(Gsv* gsv, ZynSession* session, KbConn** out, ZynKB* kb, const char* path,
                       int create) {
  *out = nullptr;
  ZynCore* core = session->core;
  // 1.
  char own[IO_NAME_SIZE];
  if (IO_fname_import(gsv, path, own) == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KB_E_MISSING, path);
    return ZYN_E_FAILED;
  }
  // 2. A connection of the same path (byte for byte) is shared.
  for (uint16_t i = 0; i < core->kb_array.count; ++i) {
    auto* other = static_cast<ZynKB*>(core->kb_array.entries[i]);
    // An object can be without a connection, for instance while it is being closed, so that is
    // tested before the path is read.
    if (other == nullptr || other->conn == nullptr || strcmp(other->conn->path, own) != 0) continue;
    KbConn* conn = other->conn;
    if (conn->uses >= KB_CONN_USES_MAX) {
      MSG_message(gsv, MCLASS_ERROR, KB_E_SHARED_FULL, own, static_cast<int>(conn->uses));
      return ZYN_E_FAILED;
    }
    // Sharing ends the work here: create is not looked at, and no new gateway session or table is
    // opened.
    ++conn->uses;
    kb->conn = conn;
    *out = conn;
    return 0;
  }
  // 3.
  auto* conn = static_cast<KbConn*>(HEAP_alloc(gsv, nullptr, sizeof(KbConn), HEAP_NO_COLOR));
  if (conn == nullptr) return ZYN_E_FAILED;
  // The zeroed block lets ConnFree clean up after a failure at any later step.
  memset(conn, 0, sizeof *conn);
  conn->uses = 1;
  conn->path = HEAP_strcpy(gsv, nullptr, own, HEAP_NO_COLOR);
  const char* gateway = nullptr;
  char style[IO_NAME_SIZE] = "";
  // A failed copy is carried in status rather than returned at once, so every failure from here on
  // reaches the one cleanup at the end.
  int status = conn->path != nullptr ? 0 : ZYN_E_FAILED;
  if (status == 0) status = KbGatewaySelect(gsv, own, &gateway, style, create, 0);
  // 5.
  if (status == 0) {
    conn->default_name = DefaultName(gsv, own);
    if (conn->default_name == nullptr) status = ZYN_E_FAILED;
  }
  // 6. The object knows its connection before the gateway session opens, so that the gateway
  // can reach its owner.
  if (status == 0) {
    kb->conn = conn;
    // An empty style is passed as null, leaving the gateway name to decide; with a style file it
    // is the gateway that is null.
    if (KgwSessionNew(gsv, session, &conn->session, style[0] != '\0' ? style : nullptr, gateway,
                      conn, 0) < 0)
      status = ZYN_E_FAILED;
  }
  if (status == 0) {
    const int t = KgwTableNew(gsv, conn->session, &conn->table, "KB", create);
    if (t == kTableReadOnly)
      conn->read_only = 1;
    else if (t != 0)
      status = ZYN_E_FAILED;
  }
  if (status == 0) {
    // 4.
    const char* chosen = gateway != nullptr ? gateway : conn->session->gateway;
    conn->skb = chosen != nullptr && AsciiIEqual(chosen, KGW_SKB_GATEWAY) ? 1 : 0;
    conn->std = chosen != nullptr && AsciiIEqual(chosen, KGW_STD_GATEWAY) ? 1 : 0;
    *out = conn;
    return 0;
  }
  // 7.
  kb->conn = nullptr;
  // The object's pointer is cleared before this, or the cleanup in KbObjOpenIn would release a
  // connection that is already freed.
  ConnFree(gsv, conn);
  return status;
}

ZYN_API int KbConnRelease(Gsv* gsv, KbConn* conn, ZynKB* kb) {
  if (conn == nullptr) return 0;
  // The object loses its pointer even if the connection lives on, so a repeated release through
  // kb->conn passes null and does nothing.
  if (kb != nullptr && kb->conn == conn) kb->conn = nullptr;
  // With two objects on one path uses is 2: the first release lowers it to 1, the second frees the
  // connection.
  if (conn->uses > 1) {
    --conn->uses;
    return 0;
  }
  ConnFree(gsv, conn);
  return 0;
}

ZYN_API int KbObjOpen(Gsv* gsv, ZynSession* session, ZynKB** out, const ZynKBOpenArg* record) {
  // The null chain marks an open that does not come from a map.
  return KbObjOpenIn(gsv, session, out, record, nullptr);
}

ZYN_API int KbObjSetInfo(Gsv* gsv, ZynKB* kb, const ZynKBSetInfoArg* record) {
  // 1.
  if (record->user_data != 0) kb->user_data = record->user_data;
  // 2.
  const char* name = record->name;
  if (name == nullptr) return 0;
  // Both special values are compared as pointers before anything reads the name as text.
  if (name == ZYN_KB_NAME_INVALID) return ZYN_E_VALUE;
  if (name == ZYN_KB_NAME_DEFAULT) {
    name = kb->conn != nullptr ? kb->conn->default_name : nullptr;
    if (name == nullptr) return ZYN_E_FAILED;
  } else {
    // 3.
    KduCharSet* cs = CSetCurrent(gsv);
    KduLocale* locale = LocSessionLocale(gsv);
    CSetStringIteratorState it{};
    CSetInitStringIteratorState(gsv, cs, &it, name, 0);
    for (;;) {
      uint32_t code = 0;
      const int n = locNextChar(cs, &it, &code);
      if (n == 0) break;
      // Unlike DefaultName, which replaces a character outside the rule, a given name is refused
      // as a whole.
      if (n > 0 &&
          ((locCtype(locale, code) & (LOC_LETTER | LOC_DIGIT)) != 0 || code == '-' || code == '_'))
        continue;
      MSG_message(gsv, MCLASS_ERROR, KB_E_NAME, name, kb->conn != nullptr ? kb->conn->path : "");
      return ZYN_E_VALUE;
    }
  }
  // 4.
  char* copy = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  // The old name is freed only once the copy exists, so a failure keeps it, and passing the
  // object's current name works too.
  if (copy == nullptr) return ZYN_E_FAILED;
  FreeText(gsv, kb->name);
  kb->name = copy;
  kb->name_length = static_cast<uint32_t>(strlen(copy));
  return 0;
}

ZYN_API int KbObjGetInfo(Gsv* gsv, ZynKB* kb, ZynKBInfo** out) {
  *out = nullptr;
  auto* block = static_cast<ZynKBInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynKBInfo)));
  if (block == nullptr) return ZYN_E_FAILED;
  block->session = kb->session;
  block->kb = kb;
  block->user_data = kb->user_data;
  block->read_only = kb->conn != nullptr && kb->conn->read_only ? ZYN_YES : ZYN_NO;
  CSetCharMap* map = kb->session->charmap;
  char platform[IO_NAME_SIZE];
  // An object without a connection has no path to report, and the call fails at the check below.
  bool ok = kb->conn != nullptr && IO_fname_export(gsv, kb->conn->path, platform) != nullptr;
  char* path = ok ? CSetStrExport(gsv, map, platform) : nullptr;
  char* name = kb->name != nullptr ? CSetStrExport(gsv, map, kb->name) : nullptr;
  // The exported strings go back through CSetStrFree, so the block gets heap copies of its own for
  // KbObjInfoFree to release.
  if (path != nullptr) block->path = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
  if (name != nullptr) block->name = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (path != nullptr) CSetStrFree(gsv, path);
  if (name != nullptr) CSetStrFree(gsv, name);
  // The path is required; a missing name is an error only if the object has one.
  if (block->path == nullptr || (kb->name != nullptr && block->name == nullptr)) {
    KbObjInfoFree(gsv, block);
    return ZYN_E_FAILED;
  }
  *out = block;
  return 0;
}

ZYN_API void KbObjInfoFree(Gsv* gsv, ZynKBInfo* block) {
  if (block == nullptr) return;
  FreeText(gsv, block->path);
  FreeText(gsv, block->name);
  block->path = nullptr;
  block->name = nullptr;
  zynObjInfoFree(gsv, nullptr, block);
}

// Has three outcomes: 0 with the object, 0 with null when the path is empty, a map or no knowledge
// base, and ZYN_E_FAILED when it names a knowledge base that is not open in the sessions searched.
ZYN_API int KbObjFind(Gsv* gsv, ZynSession* session, const char* path, ZynKB** out) {
  *out = nullptr;
  if (path == nullptr || path[0] == '\0') return 0;
  char own[IO_NAME_SIZE];
  if (IO_fname_import(gsv, path, own) == nullptr) return 0;
  ZynSession* first = session->core->first;
  // The given session is searched before the core's first one; if they are the same, the second
  // slot is null and skipped.
  for (ZynSession* s : {session, first != session ? first : nullptr}) {
    if (s == nullptr) continue;
    for (ZynKB* kb = s->kbs; kb != nullptr; kb = kb->next) {
      if (kb->conn != nullptr && strcmp(kb->conn->path, own) == 0) {
        *out = kb;
        return 0;
      }
    }
  }
  if (MapName(own) != nullptr || KbGatewayProbe(gsv, own)) return 0;
  return ZYN_E_FAILED;
}

ZYN_API int KbObjClose(Gsv* gsv, ZynKB* kb) {
  // Other objects on the same path keep the connection; only the last close frees it.
  const int status = KbConnRelease(gsv, kb->conn, kb);
  ZynSession* session = kb->session;
  // Walks the links rather than the objects, so the head of the list needs no case of its own. An
  // object not in the list is passed over.
  for (ZynKB** link = &session->kbs; *link != nullptr; link = &(*link)->next) {
    if (*link == kb) {
      *link = kb->next;
      break;
    }
  }
  // Must come before the object is freed, since other sessions can have it in their default lists
  // and KbConnOpen reads the core's array.
  ArraysRemove(session->core, kb);
  FreeText(gsv, kb->name);
  kb->name = nullptr;
  zynObjFree(gsv, nullptr, kb);
  return status;
}

}  // extern "C"
