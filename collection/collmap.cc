// Collection maps: a configuration text that groups collections (and other maps) under one
// name, opened into a read-only map handle (open state 3) that holds no parts of its own.
//
// Invariants:
// - The member graph has no cycle. While a map opens, the maps being opened (the chain from the
//   outermost down) are known; a member that is one of them, by path or by handle, is refused,
//   so flattening and listing always end.
// - A map's tree count (the collections below it, each member 1 plus its own count) fits in 16
//   bits, and every array sized by it has room for what the walks put there.
// - A member handle stays valid while a map lists it: a collection that closes leaves every map
//   of its core (zynCollMapForget), and a map closes only the members it opened itself.
#include <cstring>

#include <zyn/cdb.h>
#include <zyn/collfiles.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>

#include "collection/collection_lib.h"

namespace {

constexpr int kPathSize = IO_NAME_SIZE;
// Limit of the 16-bit fields that take these numbers: `map_tree_count`, and the `alias_count` that
// `OpenMember` and the options record cast to `uint16_t`. Raising it without widening those fields
// would cut counts off.
constexpr int kMaxTree = 0xFFFF;
// The outermost map has depth 0 and an open at depth 64 is refused, so depths 0 to 63 give 64
// nested levels.
constexpr int kMaxDepth = 64;  // nesting of maps inside maps, file nodes and map files alike

enum : int32_t { kRoot = 1, kNode = 2, kPath = 3, kHost = 4, kAlias = 5, kPreferred = 6 };

// Declared ahead because `node` may contain `node`: `kNodeChildren` needs the address of `kNodeKw`
// before `kNodeKw` itself is defined.
extern const CdbKwDesc kNodeKw;

const CdbArgType* const kTwoStrings[] = {&CdbTypeString, &CdbTypeString};
const CdbKwDesc kPreferredKw = {"preferred", kPreferred, 0, 0, nullptr, nullptr, 0, 0};
const CdbKwDesc* const kAliasChildren[] = {&kPreferredKw, nullptr};
const CdbKwDesc kPathKw = {"collection-path", kPath, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kHostKw = {"host-name", kHost, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kAliasKw = {"alias", kAlias, 2, 2, kTwoStrings, kAliasChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kNodeChildren[] = {&kPathKw, &kHostKw, &kAliasKw, &kNodeKw, nullptr};
const CdbKwDesc kNodeKw = {"node", kNode, 1, 1, CdbArgsString, kNodeChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kRootChildren[] = {&kNodeKw, nullptr};
const CdbKwDesc kRootKw = {"virtual-collection", kRoot, 0, 1, CdbArgsString, kRootChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kRootKw, nullptr};

// The maps being opened on this thread, innermost first (every open runs under the API
// semaphore, so only one chain grows at a time; the chain lives on the stack of the opens).
struct Opening {
  ZynCollection* handle;
  const char* path;  // the map file's canonical path, or null for a map node inside a file
  const Opening* up;
  int depth;
};
// Null while no map is opening. The links are stack objects, so an entry must be popped before the
// function that made it returns; `ChainScope` sees to that.
thread_local const Opening* g_chain = nullptr;

class ChainScope {
 public:
  // Reads `g_chain` before replacing it, so the new link points at the map that encloses this one.
  // A map file holding a node that holds another node gives depths 0, 1 and 2. The chain keeps the
  // address of `link_`, which is why copying is deleted.
  ChainScope(ZynCollection* handle, const char* path)
      : link_{handle, path, g_chain, g_chain != nullptr ? g_chain->depth + 1 : 0} {
    g_chain = &link_;
  }
  ~ChainScope() { g_chain = link_.up; }
  ChainScope(const ChainScope&) = delete;
  ChainScope& operator=(const ChainScope&) = delete;
  int depth() const { return link_.depth; }

 private:
  Opening link_;
};

// Either key may be null and is then not compared. The path finds a map file before there is a
// handle for it; the handle finds map nodes, whose links carry no path of their own.
bool InChain(const ZynCollection* handle, const char* path) {
  for (const Opening* o = g_chain; o != nullptr; o = o->up) {
    if (handle != nullptr && o->handle == handle) return true;
    if (path != nullptr && o->path != nullptr && strcmp(o->path, path) == 0) return true;
  }
  return false;
}

bool IsFile(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0 && (st.mode & 0170000) == 0100000;
}

// A missing argument comes back as an empty string, so callers can compare and print it without a
// null test. Nothing is copied here; a caller that keeps the text makes its own copy, as `Rename`
// does.
const char* Arg(Gsv* gsv, CdbNode* n, int i) {
  const char* s = reinterpret_cast<const char*>(CDB_get_argval(gsv, n, i));
  return s != nullptr ? s : "";
}

// A member path found along the map file's folder: a relative path that names an entry there
// is taken from there, any other stays as given. The result is canonical when the entry exists.
bool Resolve(const char* map_path, const char* member, char* out) {
  char joined[kPathSize];
  const char* use = member;
  if (member[0] != '/') {
    const char* slash = strrchr(map_path, '/');
    if (slash != nullptr) {
      // Length of the folder without its slash. For the map "/data/maps/a.clm" and the member
      // "news", n is 10 and the path tried is "/data/maps/news". A map directly under the root
      // gives n = 0 and the path tried is "/news".
      const int n = static_cast<int>(slash - map_path);
      KosStat st{};
      // The entry must exist beside the map to be taken from there. If the joined path does not
      // fit or names nothing, `use` keeps the member text as given.
      if (zyn_coll::Fmt(joined, sizeof joined, "%.*s/%s", n, map_path, member) &&
          kos_stat(joined, &st) == 0)
        use = joined;
    }
  }
  // `kos_realpath` fails for a path that does not exist; the text is then passed on unresolved, so
  // that the later open reports the failure for this member. False is returned only when that text
  // does not fit.
  if (kos_realpath(use, out, kPathSize) != nullptr) return true;
  return zyn_coll::Fmt(out, kPathSize, "%s", use);
}

// The aliases of a node as the open and options records take them.
struct Aliases {
  Gsv* gsv;
  int count = 0;
  ZynCollAlias* records = nullptr;
  const ZynCollAlias** pointers = nullptr;
  explicit Aliases(Gsv* g) : gsv(g) {}
  // Frees the arrays at the end of the scope, also after a `Collect` that got only one of them.
  // The open or options call that uses `pointers` must therefore finish while this object lives.
  ~Aliases() {
    zyn_coll::Free(gsv, records);
    zyn_coll::Free(gsv, static_cast<void*>(pointers));
  }
  Aliases(const Aliases&) = delete;
  Aliases& operator=(const Aliases&) = delete;
  // True with `count` 0 when the node has no alias, in which case both arrays stay null. False
  // means too many aliases or no memory.
  bool Collect(CdbNode* node) {
    const int n = CDB_get_childct(gsv, node, kAlias);
    if (n <= 0) return true;
    if (n > kMaxTree) return false;
    records = static_cast<ZynCollAlias*>(
        HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(sizeof(ZynCollAlias) * n), HEAP_NO_COLOR));
    pointers = static_cast<const ZynCollAlias**>(
        HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(sizeof(ZynCollAlias*) * n), HEAP_NO_COLOR));
    if (records == nullptr || pointers == nullptr) return false;
    // The `count < n` test ties the walk to the number that sized the arrays, whatever the child
    // walk returns.
    for (CdbNode* a = CDB_nextchildkw(gsv, node, nullptr, kAlias); a != nullptr && count < n;
         a = CDB_nextchildkw(gsv, node, a, kAlias)) {
      ZynCollAlias& r = records[count];
      r = ZynCollAlias{};
      r.size = sizeof r;
      r.version = ZYN_VERSION;
      r.alias = Arg(gsv, a, 1);
      r.field = Arg(gsv, a, 2);
      r.kind = CDB_get_childkw(gsv, a, kPreferred, 0) != nullptr ? ZYN_YES : 0;
      // Pointing into `records` holds because that array is allocated once at full size and is not
      // moved afterwards.
      pointers[count] = &r;
      ++count;
    }
    return true;
  }
};

// Reports and returns the failure code in one step, so callers can write `return Memory(gsv)`.
int Memory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMORY);
  return -2;
}

// The copy is made before the old name is freed: a failed copy leaves the member with its former
// name, and `name` may even point at the old text.
bool Rename(Gsv* gsv, ZynCollection* member, const char* name) {
  char* copy = zyn_coll::Copy(gsv, name);
  if (copy == nullptr) return false;
  zyn_coll::Free(gsv, member->short_name);
  member->short_name = copy;
  return true;
}

// Opens a member through the collection-open worker: 0 with *out (and *was_open for a handle
// that was open before), or -2.
int OpenMember(Gsv* gsv, ZynCollection* map, const char* path, const Aliases& aliases,
               ZynCollection** out, bool* was_open) {
  // The member takes over the map's session, user data, callbacks and framework values, so the
  // application is called for it as for the map. `create` is off: listing a path that does not
  // exist must not make a collection.
  ZynCollectionOpenArg r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.path = path;
  r.create = ZYN_NO;
  r.service_level = 1;
  r.user_data = map->user_data;
  r.status_callback = map->status_callback;
  r.status_arg = map->status_arg;
  r.lock_callback = map->lock_callback;
  r.lock_arg = map->lock_arg;
  r.fw_value1 = map->fw_values[0];
  r.fw_value2 = map->fw_values[1];
  r.alias_count = static_cast<uint16_t>(aliases.count);
  r.aliases = aliases.pointers;
  const int rc = zynCollectionOpen(gsv, map->session, out, &r);
  *was_open = rc == 1;
  // Positive codes other than 1 still count as an open as long as a handle came back.
  // `zynIdxOpen`, for one, uses such codes for collections that opened with a reservation.
  return rc < 0 || *out == nullptr ? -2 : 0;
}

}  // namespace

// A leading "@" makes any name a map; otherwise the extension decides. The dot is searched after
// the last slash, so "/a.clm/news" is not a map although its folder ends in ".clm".
int zynCollMapIs(Gsv*, const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (name[0] == '@') return 1;
  const char* slash = strrchr(name, '/');
  const char* dot = strrchr(slash != nullptr ? slash + 1 : name, '.');
  return dot != nullptr && zyn_coll::SameName(dot + 1, "clm") ? 1 : 0;
}

// Removes a single leading "@". The buffer must hold `kPathSize` bytes, and null comes back when
// the name does not fit.
char* zynCollMapPath(Gsv*, const char* name, char* buffer) {
  if (name == nullptr) name = "";
  if (!zyn_coll::Fmt(buffer, kPathSize, "%s", name[0] == '@' ? name + 1 : name)) return nullptr;
  return buffer;
}

// Parses the map file and passes its root to `zynCollMapNodesOpen`. On failure the handle may
// already own opened members; they stay recorded on it, and the caller's `zynIdxClose` closes
// them.
int zynCollMapOpen(Gsv* gsv, const char* path, ZynCollection* handle) {
  if (path == nullptr || !IsFile(path)) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_MAP_MISSING);
    return -2;
  }
  char canonical[kPathSize];
  if (kos_realpath(path, canonical, sizeof canonical) == nullptr &&
      !zyn_coll::Fmt(canonical, sizeof canonical, "%s", path))
    return Memory(gsv);
  // Tested before this map is put on the chain, as it would otherwise find itself. The canonical
  // path lets two spellings of one file count as the same map.
  if (InChain(handle, canonical)) {
    MSG_message(gsv, MCLASS_ERROR, MAP_E_CYCLE, canonical);
    return -2;
  }
  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &tree, path, COLL_E_PARSE, kSchema, &root, "virtual-collection",
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  int rc = 0;
  if (root == nullptr) {
    rc = -2;
    MSG_message(gsv, MCLASS_ERROR, COLL_E_MAP_MISSING);
  }
  // The argument count includes the keyword, so the name is argument 1 and needs a count above 1.
  // Without a name the handle keeps the short name derived from its file.
  if (rc == 0 && CDB_get_argct(gsv, root) > 1) {
    const char* name = Arg(gsv, root, 1);
    if (name[0] != '\0' && !Rename(gsv, handle, name)) rc = Memory(gsv);
  }
  if (rc == 0) {
    // The inner block limits the chain entry to the opening of the members, and it is removed on
    // failure as well.
    ChainScope scope(handle, canonical);
    rc = zynCollMapNodesOpen(gsv, handle, root, canonical);
  }
  // The nodes walked by `zynCollMapNodesOpen` belong to this tree, so it is destroyed only once
  // that call has returned.
  CDB_destroy(gsv, tree);
  return rc;
}

// Opens the `node` children one by one and records them on the handle, calling itself for nodes
// that are maps written in place. An unusable member is mostly reported and skipped with
// `continue`; lack of memory, a passed limit or a failed inner map ends the whole open with -2.
// Members recorded until then are left for the close of the handle.
int zynCollMapNodesOpen(Gsv* gsv, ZynCollection* handle, CdbNode* node, const char* path) {
  if (g_chain != nullptr && g_chain->depth >= kMaxDepth) {
    MSG_message(gsv, MCLASS_ERROR, MAP_E_DEPTH, path, kMaxDepth);
    return -2;
  }
  const int slots = CDB_get_childct(gsv, node, kNode);
  if (slots > kMaxTree) {
    MSG_message(gsv, MCLASS_ERROR, MAP_E_COUNT, path, kMaxTree);
    return -2;
  }
  // Zeroed before the arrays are replaced, so that a failed allocation leaves a handle whose close
  // walks no members.
  handle->map_count = 0;
  handle->map_tree_count = 0;
  if (slots <= 0) return 0;
  zyn_coll::Free(gsv, handle->map_members);
  zyn_coll::Free(gsv, handle->map_owned);
  handle->map_members = static_cast<ZynCollection**>(HEAP_alloc(
      gsv, nullptr, static_cast<uint32_t>(sizeof(ZynCollection*) * slots), HEAP_NO_COLOR));
  handle->map_owned =
      static_cast<uint8_t*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(slots), HEAP_NO_COLOR));
  if (handle->map_members == nullptr || handle->map_owned == nullptr) return Memory(gsv);
  int tree = 0;
  for (CdbNode* n = CDB_nextchildkw(gsv, node, nullptr, kNode); n != nullptr;
       n = CDB_nextchildkw(gsv, node, n, kNode)) {
    const char* name = Arg(gsv, n, 1);
    // Built anew for each node and freed at the end of each pass, also when `continue` or `return`
    // leaves it early.
    Aliases aliases(gsv);
    if (!aliases.Collect(n)) return Memory(gsv);
    CdbNode* p = CDB_get_childkw(gsv, n, kPath, 0);
    CdbNode* h = CDB_get_childkw(gsv, n, kHost, 0);
    ZynCollection* member = nullptr;
    bool was_open = false;
    // A path comes first, even if a host is given too. A host alone is skipped with a warning.
    // With neither, the node names an open collection or is itself a map.
    if (p != nullptr) {
      const char* given = Arg(gsv, p, 1);
      char resolved[kPathSize];
      char member_path[kPathSize + 1];
      const bool is_map = zynCollMapIs(gsv, given) == 1;
      char file[kPathSize];
      if (!Resolve(path, is_map ? zynCollMapPath(gsv, given, file) != nullptr ? file : "" : given,
                   resolved)) {
        MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMBER, name);
        continue;
      }
      if (is_map) {
        // Refused by path before anything is opened. If a.clm lists b.clm and b.clm lists a.clm,
        // the chain holds both files when the second a.clm is reached, and the recursion stops
        // there.
        if (InChain(nullptr, resolved)) {
          MSG_message(gsv, MCLASS_ERROR, MAP_E_CYCLE, resolved);
          MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMBER, name);
          continue;
        }
        // The "@" makes the member open as a map whatever its extension; `member_path` has one
        // byte more than a path for it.
        zyn_coll::Fmt(member_path, sizeof member_path, "@%s", resolved);
      } else {
        ZynCollection* open = nullptr;
        if (zynCollectionFind(handle->core, resolved, &open) == 0 && open != nullptr) {
          // A handle that is open already belongs to someone else and is not renamed, so it can be
          // listed only under the short name it has. The node's aliases are not applied to it
          // either.
          if (InChain(open, nullptr) || !zyn_coll::SameName(open->short_name, name)) {
            if (!InChain(open, nullptr))
              MSG_message(gsv, MCLASS_ERROR, MAP_E_SHORT_NAME, open->short_name, name);
            MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMBER, name);
            continue;
          }
          member = open;
          was_open = true;
        }
        zyn_coll::Fmt(member_path, sizeof member_path, "%s", resolved);
      }
      if (member == nullptr) {
        if (OpenMember(gsv, handle, member_path, aliases, &member, &was_open) != 0) {
          MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMBER, name);
          continue;
        }
        // Checked again by handle, because the open may return one that was open already. It is
        // closed here only if this call opened it.
        if (InChain(member, nullptr)) {
          MSG_message(gsv, MCLASS_ERROR, MAP_E_CYCLE, name);
          MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMBER, name);
          if (!was_open) zynIdxClose(member);
          continue;
        }
        // A new member takes the node's name in place of the one derived from its path: a node
        // "Press" with the path "/data/news" is listed as "Press", not "news".
        if (!was_open && !Rename(gsv, member, name)) {
          zynIdxClose(member);
          return Memory(gsv);
        }
      }
    } else if (h != nullptr) {
      MSG_message(gsv, MCLASS_WARNING, MAP_W_REMOTE, Arg(gsv, h, 1));
      continue;
    } else {
      // The map itself is passed over. New handles are put at the front of the core's list, so of
      // several with this name the newest is found.
      for (ZynCollection* x = handle->core->collections; x != nullptr; x = x->next_core) {
        if (x != handle && x->short_name != nullptr && zyn_coll::SameName(x->short_name, name)) {
          member = x;
          break;
        }
      }
      // With node A holding node B holding node A, the inner A finds the outer one, which is still
      // opening, and is refused.
      if (member != nullptr && InChain(member, nullptr)) {
        MSG_message(gsv, MCLASS_ERROR, MAP_E_CYCLE, name);
        MSG_message(gsv, MCLASS_ERROR, MAP_E_MEMBER, name);
        continue;
      }
      if (member != nullptr) {
        // The existing handle is listed as it is; nodes written below this one are not opened.
        MSG_message(gsv, MCLASS_WARNING, MAP_W_OPEN_NODE, name);
        was_open = true;
      } else {
        // No file stands behind such a node, so the handle is set up here instead of in
        // `zynIdxOpen`, with the same map state and read-only marks.
        if (zynIdxNew(handle->session, &member) != 0) return -2;
        member->open_state = kOpenMap;
        member->forced_read_only = 1;
        member->policy->read_only = 1;
        member->user_data = handle->user_data;
        member->status_callback = handle->status_callback;
        member->status_arg = handle->status_arg;
        member->lock_callback = handle->lock_callback;
        member->lock_arg = handle->lock_arg;
        member->fw_values[0] = handle->fw_values[0];
        member->fw_values[1] = handle->fw_values[1];
        member->name = zyn_coll::Copy(gsv, "");
        member->given_path = zyn_coll::Copy(gsv, "");
        int rc =
            member->name != nullptr && member->given_path != nullptr && Rename(gsv, member, name)
                ? 0
                : Memory(gsv);
        if (rc == 0) {
          ChainScope scope(member, nullptr);
          // `path` is still the enclosing map file, so relative member paths at any nesting are
          // taken from that file's folder. The chain entry has no path and is matched by its
          // handle.
          rc = zynCollMapNodesOpen(gsv, member, n, path);
        }
        if (rc == 0 && aliases.count > 0) {
          ZynCollectionSetInfoArg o{};
          o.size = sizeof o;
          o.version = ZYN_VERSION;
          o.alias_count = static_cast<uint16_t>(aliases.count);
          o.aliases = aliases.pointers;
          rc = zynCollectionOptionsApply(member, &o);
        }
        // The member is not yet in `map_members`, so closing the outer map would not reach it.
        if (rc != 0) {
          zynIdxClose(member);
          return -2;
        }
      }
    }
    const int own = zynCollMapTreeCount(member);
    // Checked before the member is recorded. With a tree of 65530 and a member map counting 5, the
    // sum is 65536 and the open fails; a plain collection has `own` 0 and adds 1.
    if (tree + 1 + own > kMaxTree) {
      MSG_message(gsv, MCLASS_ERROR, MAP_E_COUNT, path, kMaxTree);
      if (!was_open) zynIdxClose(member);
      return -2;
    }
    tree += 1 + own;
    handle->map_members[handle->map_count] = member;
    // Mind the sense: 1 marks a handle that was open before, which `zynIdxClose` leaves alone; 0
    // marks one this map opened and must close.
    handle->map_owned[handle->map_count] = was_open ? 1 : 0;
    ++handle->map_count;
    // Kept in step with `map_count` on each pass, so a map whose open breaks off still has
    // matching counts.
    handle->map_tree_count = static_cast<uint16_t>(tree);
  }
  return 0;
}

int zynCollMapTreeCount(ZynCollection* handle) {
  return handle != nullptr && handle->open_state == kOpenMap ? handle->map_tree_count : 0;
}

// Entries are set to null, not removed, so the indexes keep matching `map_owned`. `map_count` and
// `map_tree_count` stay as they were and become upper bounds. The inner loop goes on after a hit,
// as a map may list one collection twice.
void zynCollMapForget(ZynCollection* handle) {
  for (ZynCollection* x = handle->core->collections; x != nullptr; x = x->next_core) {
    if (x->open_state != kOpenMap || x->map_members == nullptr) continue;
    for (int i = 0; i < x->map_count; ++i)
      if (x->map_members[i] == handle) x->map_members[i] = nullptr;
  }
}

namespace {

// Appends the collections below handle to out from *at (out may be null: only counted).
void Flatten(ZynCollection* handle, ZynCollection** out, int* at) {
  // Null stands for a member that has closed. A map whose status is not OK is left out together
  // with everything below it.
  if (handle == nullptr || handle->status != kStatusOk) return;
  if (handle->open_state != kOpenMap) {
    if (out != nullptr) out[*at] = handle;
    ++*at;
    return;
  }
  for (int i = 0; i < handle->map_count; ++i) Flatten(handle->map_members[i], out, at);
}

}  // namespace

// With `out` null the walk only counts, which gives the size for a second call. A plain collection
// yields itself and a count of 1. No terminator is written after the last entry, but for an
// unusable handle `out[0]` is set to null, so a given array needs at least one slot.
int zynCollMapFlatten(Gsv*, ZynCollection* handle, ZynCollection** out, int* count) {
  *count = 0;
  if (handle == nullptr || handle->status != kStatusOk) {
    if (out != nullptr) out[0] = nullptr;
    return 0;
  }
  int at = 0;
  Flatten(handle, out, &at);
  *count = at;
  return 0;
}

namespace {

// Fills the entries of handle's live members into entries from *next on and, while depth is
// above 1, their own members after them, level by level. Returns the number of entries of this
// level.
int Fill(ZynCollection* handle, int depth, ZynCollMapEntry* entries, int* next) {
  // Members of one map lie side by side. For a map listing A and N, where N lists B and C, depth 2
  // puts A and N at 0 and 1 and B and C at 2 and 3; N then has `members` at entry 2 and a `count`
  // of 2.
  const int first = *next;
  int live = 0;
  for (int i = 0; i < handle->map_count; ++i) {
    ZynCollection* m = handle->map_members[i];
    if (m == nullptr) continue;
    ZynCollMapEntry& e = entries[first + live];
    e.name = m->short_name;
    e.collection = m;
    // Stays 0 for a map at the depth limit too, so there a map and a plain collection look alike
    // in these fields.
    e.count = 0;
    e.members = nullptr;
    ++live;
  }
  *next = first + live;
  if (depth <= 1) return live;
  for (int i = 0; i < live; ++i) {
    ZynCollMapEntry& e = entries[first + i];
    if (e.collection->open_state != kOpenMap || e.collection->map_count == 0) continue;
    const int sub = *next;
    // `sub` is read before the call because `Fill` moves `*next` past the whole subtree, not just
    // this level.
    const int n = Fill(e.collection, depth - 1, entries, next);
    e.count = static_cast<uint32_t>(n);
    e.members = n > 0 ? &entries[sub] : nullptr;
  }
  return live;
}

int Live(ZynCollection* handle) {
  int n = 0;
  for (int i = 0; i < handle->map_count; ++i) n += handle->map_members[i] != nullptr;
  return n;
}

}  // namespace

int zynCollMapMembers(ZynCore* core, ZynCollection* handle, int depth, ZynCollectionInfo* block) {
  Gsv* gsv = core->gsv;
  block->member_count = 0;
  block->members = nullptr;
  if (depth <= 0 || handle->open_state != kOpenMap || Live(handle) == 0) return 0;
  // Both are upper bounds, since closed members still count in them. Depth 1 needs the direct
  // members only; anything deeper gets room for the full tree.
  const int room = depth == 1 ? handle->map_count : handle->map_tree_count;
  if (room <= 0) return 0;
  auto* entries = static_cast<ZynCollMapEntry*>(HEAP_alloc(
      gsv, nullptr, static_cast<uint32_t>(sizeof(ZynCollMapEntry) * room), HEAP_NO_COLOR));
  auto** pointers = static_cast<void**>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(sizeof(void*) * room), HEAP_NO_COLOR));
  if (entries == nullptr || pointers == nullptr) {
    zyn_coll::Free(gsv, entries);
    zyn_coll::Free(gsv, pointers);
    return Memory(gsv);
  }
  int next = 0;
  Fill(handle, depth, entries, &next);
  // The pointers cover the entries of every level filled, while `member_count` below counts the
  // top level only. `pointers[0]` is also the start of the single `entries` block, which the free
  // routine depends on.
  for (int i = 0; i < next; ++i) pointers[i] = &entries[i];
  for (int i = next; i < room; ++i) pointers[i] = nullptr;
  block->member_count = static_cast<uint16_t>(Live(handle));
  block->members = pointers;
  return 0;
}

// The first pointer frees the entries of all levels, as the nested `members` point into that same
// block. A caller must not reorder the array before this. Clearing the block makes a second call
// do nothing.
void zynCollMapMembersFree(ZynCore* core, ZynCollectionInfo* block) {
  if (block == nullptr || block->members == nullptr) return;
  Gsv* gsv = core->gsv;
  zyn_coll::Free(gsv, block->members[0]);
  zyn_coll::Free(gsv, block->members);
  block->members = nullptr;
  block->member_count = 0;
}
