// The collection handle and directory: making and linking the handle, the open (and create) of a
// collection, its layout paths, the style folder, the working directories, the service level,
// close and free, and the temporary files, disk and permission checks.
//
// A create is all or nothing: the style folder is filled under a temporary name beside it and
// renamed into place when complete, so no half-filled "style" is ever left for the next create
// to skip. Two creates at once: both fill temporaries, the first rename wins, the second finds
// "style" there and drops its temporary; both then open the one whole collection. The other
// directories are made empty, and each may exist already.
#include <cstring>
#include <initializer_list>

#include <zyn/charset.h>
#include <zyn/collfiles.h>
#include <zyn/dir.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include <zyn/search.h>
#include <zyn/strutil.h>
#include <zyn/task.h>
#include "collection/collection_lib.h"
#include "collection/service.h"
#include "collection/trn.h"
#include "runtime/seams.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace {

// Path buffers here have this size, and functions that take a bare `char*` to fill, such as
// `zynIdxStylePath` and `zynUtlTempOpen`, write up to this many bytes into it.
constexpr int kPathSize = IO_NAME_SIZE;
// The session flag of the task scheduler (the interface's ZYN_TASKS).
constexpr uint16_t kTasksFlag = 16;

// The file layer's existence cache, on for a scope and restored on every way out.
class FileCache {
 public:
  // The former setting is kept because scopes nest: a map's open opens its members, and the inner
  // scope must put back "on" rather than switch the cache off under the outer one.
  explicit FileCache(Gsv* gsv) : gsv_(gsv), previous_(IO_isfile_cache(gsv, 1)) {}
  ~FileCache() { IO_isfile_cache(gsv_, previous_); }
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

 private:
  Gsv* gsv_;
  int previous_;
};

// Only an answer of exactly 1 counts, so an error code from the file layer is not taken for a
// folder.
bool IsDir(Gsv* gsv, const char* path) {
  return IO_isdir(gsv, path) == 1;
}

bool IsFile(const char* path) {
  KosStat st{};
  return kos_stat(path, &st) == 0 && (st.mode & 0170000) == 0100000;
}

// Removes a folder of plain files made by this process (a temporary style folder).
void RemoveFlat(Gsv* gsv, const char* dir) {
  // Clears up as far as it can and reports nothing. Subfolders are not descended into; one left
  // inside would keep the final `kos_rmdir` from succeeding.
  IoDir* d = nullptr;
  if (IO_diropen(gsv, &d, dir, "*", 0) == 0) {
    char p[kPathSize];
    while (IO_dirread(gsv, d, p) == 0) kos_unlink(p);
    IO_dirclose(gsv, d);
  }
  kos_rmdir(dir);
}

void Unlink(ZynCollection* c) {
  ZynCore* core = c->core;
  // `p` points at the link that leads to the handle, so the head of the list and a later element
  // are removed in the same way. A handle that is not on the list changes nothing.
  for (ZynCollection** p = &core->collections; *p != nullptr; p = &(*p)->next_core) {
    if (*p == c) {
      *p = c->next_core;
      break;
    }
  }
  if (c->session != nullptr) {
    for (ZynCollection** p = &c->session->collections; *p != nullptr; p = &(*p)->next_session) {
      if (*p == c) {
        *p = c->next_session;
        break;
      }
    }
    zynObjArrayRemove(&c->session->collection_array, c);
  }
  zynObjArrayRemove(&core->collection_array, c);
}

bool OnCoreList(ZynCollection* c) {
  for (ZynCollection* x = c->core->collections; x != nullptr; x = x->next_core)
    if (x == c) return true;
  return false;
}

// The lowest free slot of the core (1 to 128), or 0 when all are taken.
uint16_t FreeSlot(ZynCore* core) {
  // One bit for each slot: slot 10 is byte 1, bit 1. Handles outside the range are passed over,
  // which covers maps, as they take no slot, and the handle being opened, which is on the list
  // before its slot is given. Slots are derived from the list, so unlinking a handle frees its
  // slot.
  uint8_t used[kSlotCount / 8] = {};
  for (ZynCollection* x = core->collections; x != nullptr; x = x->next_core)
    if (x->slot >= 1 && x->slot <= kSlotCount) used[(x->slot - 1) / 8] |= 1 << ((x->slot - 1) % 8);
  for (int i = 0; i < kSlotCount; ++i)
    if ((used[i / 8] & (1 << (i % 8))) == 0) return static_cast<uint16_t>(i + 1);
  return 0;
}

// The root of a path: its last component without extension.
char* ShortName(Gsv* gsv, const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  char buffer[kPathSize];
  if (!Fmt(buffer, sizeof buffer, "%s", base)) return nullptr;
  // Only the last extension goes: "/data/news.v2.ft" gives "news.v2". A dot at the very start is
  // kept, so ".news" does not become an empty name.
  char* dot = strrchr(buffer, '.');
  if (dot != nullptr && dot != buffer) *dot = '\0';
  return zyn_coll::Copy(gsv, buffer);
}

}  // namespace

// ---- The handle. ----

int zynIdxNew(ZynSession* session, ZynCollection** out) {
  *out = nullptr;
  ZynCore* core = session->core;
  Gsv* gsv = core->gsv;
  auto* c = static_cast<ZynCollection*>(
      zynObjNew(gsv, nullptr, sizeof(ZynCollection), ZYN_TYPE_COLLECTION));
  if (c == nullptr) return -2;
  c->object.parent = core;
  c->core = core;
  c->session = session;
  // The opener's own reference. A running service task takes a second one in `zynIdxServiceSet`.
  c->use_count = 1;
  c->service_level = 1;
  c->work_pending = 1;
  c->status = kStatusOk;
  // The counter names temporary and work files. A consumed work file's name is free again, and
  // a work file is known by its name and its date in seconds, so handles (of this process or
  // another) must not walk the same names: the start is spread over the 28 bits in use.
  {
    uint64_t h = (static_cast<uint64_t>(KDATE_milli(gsv)) * 0x9E3779B97F4A7C15ull) ^
                 (reinterpret_cast<uintptr_t>(c) * 0xC2B2AE3D27D4EB4Full);
    // Multiplication carries bits only upward, so the shifts bring the high half back down into
    // the 32 bits kept by the cast. `zynUtlTempOpen` later uses the low 28 of them.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    c->temp_counter = static_cast<uint32_t>(h);
  }
  // Put at the front of both lists, so the newest handle comes first. This happens before the
  // modes exist, so the failure path below has to unlink it again.
  c->next_core = core->collections;
  core->collections = c;
  c->next_session = session->collections;
  session->collections = c;
  ZynMode* mode = nullptr;
  if (zynModesNew(c) != 0 || zynModeFind(c, "DEFAULT", &mode, 1) != 0 ||
      zynObjArrayAppend(gsv, nullptr, &core->collection_array, c) != 0) {
    // Off the lists before the memory goes, or the next walk over the core's collections would
    // reach a freed handle.
    Unlink(c);
    zynModesFree(c);
    zynObjFree(gsv, nullptr, c);
    return -2;
  }
  // From here on `policy` is set for each handle given out; map opens write to it straight after
  // this call without a test.
  c->policy = mode;
  *out = c;
  return 0;
}

// Builds the paths from a table and replaces earlier ones, so it can run again on the same handle.
// For "/data/news" it gives "/data/news/pdd/temp.pdd" and "/data/news/trans/data.trn", for
// example. A path that does not fit fails the whole layout.
int zynIdxLayout(ZynCollection* c, const char* name) {
  Gsv* gsv = GsvOf(c);
  struct Step {
    ZynLayoutPath which;
    const char* format;
    int base;  // 0 the collection, 1 the pdd folder, 2 the trans folder, -1 none
    const char* arg;
  };
  // The order matters: entries with base 1 or 2 read the pdd or trans path that an earlier row of
  // this same loop has stored.
  const Step steps[] = {
      {kPathPddDir, "%s/%s", 0, "pdd"},
      {kPathPddTemp, "%s/temp.%s", 1, "pdd"},
      {kPathWork, "%s/%s", 0, "work"},
      {kPathMorgue, "%s/%s", 0, "morgue"},
      {kPathTemp, "%s/%s", 0, "temp"},
      {kPathTopicIdx, "%s/%s", 0, "topicidx"},
      {kPathStyleBase, "../%s/%s", -1, "style"},
      {kPathPartsName, "/%s", -1, "parts"},
      {kPathParts, "%s/%s", 0, "parts"},
      {kPathLock, "%s/collectn.lck", 0, nullptr},
      {kPathStatus, "%s/collectn.stp", 0, nullptr},
      {kPathTrans, "%s/%s", 0, "trans"},
      {kPathDataLog, "%s/data.trn", 2, nullptr},
      {kPathTempLog, "%s/temp.trn", 2, nullptr},
      {kPathLog, "%s/sysinfo.log", 0, nullptr},
      {kPathLogLock, "%s/sysinfo.lck", 0, nullptr},
      {kPathPddCurrent, "%s/%s", 1, "????????.pdd"},
  };
  for (const Step& s : steps) {
    char buffer[kPathSize];
    bool ok;
    const char* base = s.base == 0   ? name
                       : s.base == 1 ? c->paths[kPathPddDir]
                       : s.base == 2 ? c->paths[kPathTrans]
                                     : nullptr;
    // These two are name pieces without a folder in front. The style base uses its argument twice
    // and becomes "../style/style".
    if (s.base < 0)
      ok = s.which == kPathStyleBase ? Fmt(buffer, sizeof buffer, s.format, s.arg, s.arg)
                                     : Fmt(buffer, sizeof buffer, s.format, s.arg);
    else if (s.arg != nullptr)
      ok = Fmt(buffer, sizeof buffer, s.format, base, s.arg);
    else
      ok = Fmt(buffer, sizeof buffer, s.format, base);
    if (!ok) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_PATH_LONG, kPathSize - 1);
      return -2;
    }
    zyn_coll::Free(gsv, c->paths[s.which]);
    c->paths[s.which] = HEAP_strcpy(gsv, nullptr, buffer, HEAP_NO_COLOR);
    if (c->paths[s.which] == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -26624;
    }
  }
  if (IsDir(gsv, c->paths[kPathPddDir])) {
    char latest[kPathSize];
    STR_0ncpy(gsv, latest, c->paths[kPathPddCurrent], sizeof latest);
    if (zynPddRevLastName(gsv, c->paths[kPathPddDir], latest) != 0) return -2;
    char* copy = zyn_coll::Copy(gsv, latest);
    if (copy == nullptr) return -26624;
    zyn_coll::Free(gsv, c->paths[kPathPddCurrent]);
    c->paths[kPathPddCurrent] = copy;
  }
  return 0;
}

// Gives "/data/news/style/style.ddd" for the extension "ddd". A path that does not fit leaves an
// empty string, not null, so callers can pass the result straight on and have the open or file
// test fail.
char* zynIdxStylePath(ZynCollection* c, const char* extension, char* buffer) {
  if (!Fmt(buffer, kPathSize, "%s/%s/%s.%s", c->name, "style", "style", extension))
    buffer[0] = '\0';
  return buffer;
}

// `*created` becomes 1 only for the caller whose own `kos_mkdir` succeeded. `zynIdxDirsCheck`
// builds on this, so that of two concurrent creates just one sets up the transaction logs.
int zynIdxDirEnsure(Gsv* gsv, const char* path, int may_create, int* created) {
  if (created != nullptr) *created = 0;
  if (IsDir(gsv, path)) return 0;
  if (!may_create) return -2;
  if (kos_mkdir(path) == 0) {
    if (created != nullptr) *created = 1;
    return 0;
  }
  // Made concurrently by another create.
  return IsDir(gsv, path) ? 0 : -2;
}

// Copies files under a new root: "legal.ddd" in the folder "/lib/legal" becomes "style.ddd" when
// `target_base` ends in "/style". A source that is no folder, or has no matching file, returns 0
// with nothing copied. After a failure the files copied so far remain for the caller to remove.
int zynIdxStyleCopy(Gsv* gsv, const char* source, const char* target_base) {
  // Every file "<root>.*" of the source, root being the source folder's own name.
  const char* slash = strrchr(source, '/');
  const char* root = slash != nullptr ? slash + 1 : source;
  char pattern[kPathSize];
  if (!Fmt(pattern, sizeof pattern, "%s.*", root)) return -2;
  // The durable copy is given the target's folder as well as the file name. A base without a slash
  // lies in the current folder, ".".
  const char* target_dir_end = strrchr(target_base, '/');
  char target_dir[kPathSize] = ".";
  if (target_dir_end != nullptr) {
    const size_t n = static_cast<size_t>(target_dir_end - target_base);
    memcpy(target_dir, target_base, n);
    target_dir[n] = '\0';
  }
  IoDir* d = nullptr;
  if (!IsDir(gsv, source) || IO_diropen(gsv, &d, source, pattern, 0) != 0) return 0;
  bool any = false, ddd = false, did = false, pdd = false;
  int rc = 0;
  char from[kPathSize];
  while (IO_dirread(gsv, d, from) == 0) {
    // The search for the dot starts at the last slash, so a dot in a folder name is not taken for
    // an extension. `dot` keeps the dot itself and is appended to the base as it is.
    const char* leaf = strrchr(from, '/');
    const char* dot = strrchr(leaf != nullptr ? leaf : from, '.');
    if (dot == nullptr) continue;
    any = true;
    char to[kPathSize];
    if (!Fmt(to, sizeof to, "%s%s", target_base, dot) ||
        zyn_coll::CopyFileDurable(gsv, to, from, target_dir) != 0) {
      rc = -2;
      break;
    }
    ddd |= zyn_coll::SameName(dot + 1, "ddd");
    did |= zyn_coll::SameName(dot + 1, "did");
    pdd |= zyn_coll::SameName(dot + 1, "pdd");
  }
  IO_dirclose(gsv, d);
  // The open needs all three descriptions, so a folder with some style files but not these is
  // refused here, before its copy can become the collection's style.
  if (rc == 0 && any && !(ddd && did && pdd)) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_FILES, source);
    rc = -2;
  }
  return rc;
}

// Picks the source in three ways: no name means the installed default folder, a file means the
// default folder plus what is generated from that file, and a folder is copied as it is. An
// existing "style" folder ends the call with 0 before the source is looked at.
int zynIdxStyleCreate(ZynCollection* c, const char* source) {
  Gsv* gsv = GsvOf(c);
  char style[kPathSize];
  // Adds a closing message that names the collection, after the more exact one given at the place
  // of failure.
  auto fail = [&]() {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE, c->name);
    return -2;
  };
  if (!Fmt(style, sizeof style, "%s/style", c->name)) return fail();
  if (zynIdxDirEnsure(gsv, c->name, 1, nullptr) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_DIR, c->name);
    return fail();
  }
  if (IsDir(gsv, style)) return 0;
  char dir[kPathSize];
  const char* file = nullptr;
  if (source == nullptr || source[0] == '\0' || IsFile(source)) {
    // The installation's default style folder: "style" in its data folder.
    const char* home = IO_get_install_dir(gsv);
    const size_t hl = home != nullptr ? strlen(home) : 0;
    // Avoids a doubled slash: "/opt/x/" and "/opt/x" both lead to "/opt/x/style".
    const char* sep = hl > 0 && home[hl - 1] == '/' ? "" : "/";
    if (home == nullptr ||
        !((Fmt(dir, sizeof dir, "%s%sstyle", home, sep) && IsDir(gsv, dir)) ||
          (Fmt(dir, sizeof dir, "%s%scommon/style", home, sep) && IsDir(gsv, dir)))) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_SOURCE, "style");
      return fail();
    }
    if (source != nullptr && source[0] != '\0') file = source;
  } else if (IsDir(gsv, source)) {
    if (!Fmt(dir, sizeof dir, "%s", source)) return fail();
  } else {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_SOURCE, source);
    return fail();
  }
  // The style folder is filled under a temporary name and renamed into place when complete.
  // (The generated name lies in the file layer's own buffer.)
  const char* temp = IO_gentmp_in(gsv, c->name);
  // The temporary is asked for inside the collection folder, beside "style", so the later rename
  // stays within one file system and is a single step.
  char work[kPathSize];
  const bool named = temp != nullptr && Fmt(work, sizeof work, "%s", temp);
  if (!named || kos_mkdir(work) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_DIR, c->name);
    return fail();
  }
  char base[kPathSize];
  int rc = Fmt(base, sizeof base, "%s/style", work) ? zynIdxStyleCopy(gsv, dir, base) : -2;
  if (rc == 0 && file != nullptr) {
    // Runs after the default files are in place, and the definition file itself is then copied
    // next to what it generated.
    rc = zynCcfGenerate(gsv, file, work);
    if (rc == 0) {
      const char* slash = strrchr(file, '/');
      char to[kPathSize];
      rc = Fmt(to, sizeof to, "%s/%s", work, slash != nullptr ? slash + 1 : file)
               ? zyn_coll::CopyFileDurable(gsv, to, file, work)
               : -2;
    }
  }
  if (rc == 0 && kos_rename(work, style) != 0) {
    // Another create put its style folder there first: that one stands.
    rc = IsDir(gsv, style) ? 1 : -2;
  }
  // Here 0 means this call's folder was put in place, 1 that another create's folder stands, and a
  // negative value an error. In the last two cases the temporary still exists and is removed.
  if (rc != 0) RemoveFlat(gsv, work);
  if (rc < 0) return fail();
  // Set only when the rename succeeded, so a create that lost the race does not count the
  // collection as its own.
  if (rc == 0) c->being_created = 1;
  return 0;
}

// `work` alone makes the working folders of a writable collection, while the pdd, parts and
// assists folders are made only with `create` and must otherwise exist. A read-only policy skips
// the first group altogether, so the policy has to be settled before this is called.
int zynIdxDirsCheck(ZynCollection* c, int create, int* created, int work) {
  Gsv* gsv = GsvOf(c);
  if (created != nullptr) *created = 0;
  auto ensure = [&](const char* path, int may) {
    int made = 0;
    if (zynIdxDirEnsure(gsv, path, may, &made) != 0) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_DIR, path);
      return -1;
    }
    if (made && created != nullptr) *created = 1;
    return made;
  };
  if ((create || work) && !c->policy->read_only) {
    const int trans = ensure(c->paths[kPathTrans], 1);
    if (trans < 0) return -2;
    // The logs are made only by the call that made the folder; for a folder that was there
    // already, `trans` is 0 and its logs are left untouched.
    if (trans == 1 && trnLogCreate(c) != 0) return -2;
    for (ZynLayoutPath p : {kPathWork, kPathMorgue, kPathTemp, kPathTopicIdx})
      if (ensure(c->paths[p], 1) < 0) return -2;
  }
  if (ensure(c->paths[kPathPddDir], create) < 0 || ensure(c->paths[kPathParts], create) < 0 ||
      ensure(c->assists->directory, create) < 0)
    return -2;
  return 0;
}

// Writes a first about file when the assists folder has none yet. A read-only collection without
// one returns 0 and stays without.
int zynIdxAboutEnsure(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  char path[kPathSize];
  if (!Fmt(path, sizeof path, "%s/????????.abt", c->assists->directory)) return -2;
  if (zynAbtRevLastName(gsv, c->assists->directory, path) != 0) return -2;
  if (UtlRevNone(gsv, path) != 1 || c->policy->read_only || c->forced_read_only) return 0;
  if (zynAbtRevNextName(gsv, c->assists->directory, c->assists->about_path) != 0) return -2;
  return zynAboutWrite(c, c->assists->about_path);
}

// ---- Open. ----

namespace {

// Steps 11 to 23 of the open on a handle with its slot and layout.
int OpenStyle(ZynCollection* c, const ZynIdxOpenArg* r, int create, int* result) {
  // On failure this returns at once and leaves what it has opened on the handle; `zynIdxOpen` then
  // closes the handle, and `zynIdxFree` releases whatever is set.
  Gsv* gsv = GsvOf(c);
  char path[kPathSize];
  if (create && zynIdxStyleCreate(c, r->style) != 0) return -2;
  if (KDB_open_class(gsv, &c->style_ddd, zynIdxStylePath(c, "ddd", path)) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_DDD, c->name);
    return -2;
  }
  // The session-key list reaches the documents' stored fields through this description.
  c->binding.fields = c->style_ddd;
  if (KDB_open_class(gsv, &c->style_did, zynIdxStylePath(c, "did", path)) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_DID, c->name);
    return -2;
  }
  if (KDB_open_class(gsv, &c->style_pdd, zynIdxStylePath(c, "pdd", path)) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
    return -2;
  }
  if (FwSchemaNew(gsv, &c->fw_schema, c->style_did) != 0) return -2;
  const int unique = KdbSegmentsUnique(gsv, c->style_ddd, c->style_did);
  bool old = false;
  if (unique == 1) {
    MSG_message(gsv, MCLASS_WARNING, COLL_E_SEGMENTS, c->name);
    old = true;
  } else if (unique < 0) {
    return ZYN_E_COLLECTION;
  }
  char version[65] = "";
  // A style without a version entry counts as the old form, while an entry that exists but cannot
  // be read is an error.
  if (KDBN_id_quiet(gsv, c->style_pdd, "_DBVERSION") < 0) {
    old = true;
  } else if (zyn_coll::ReadText(gsv, c->style_pdd, "_DBVERSION", version, sizeof version) < 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
    return -2;
  }
  // Only the first five characters count, in either case. Any other version text leaves the
  // `kOpenCurrent` that `zynIdxOpen` set before.
  if (old || strncasecmp(version, "zyn10", 5) == 0)
    c->open_state = kOpen10;
  else if (strncasecmp(version, "zyn11", 5) == 0)
    c->open_state = kOpen11;
  if (c->open_state == kOpen10) {
    ZynMode *def = nullptr, *compat = nullptr;
    if (zynModeFind(c, "DEFAULT", &def, 1) != 0 || zynModeFind(c, "_ZYN10COMPAT", &compat, 1) != 0)
      return -2;
    // The structure copy below also overwrites the list link and the name. Both are put back from
    // `keep`; otherwise the mode list would lose the entries after DEFAULT, and DEFAULT could no
    // longer be found by name.
    ZynMode keep = *def;
    *def = *compat;
    def->next = keep.next;
    def->name = keep.name;
    // Keeps the test further down from swapping this mode, which already has the compatibility
    // settings, when DEFAULT is asked for by name.
    def->predefined = 0;
  }
  char plc[kPathSize];
  zynIdxStylePath(c, "plc", plc);
  // A policy file that cannot be read is reported, but the open goes on with the modes as they
  // are.
  if (IsFile(plc) && zynPlcRead(c, plc) != 0) MSG_message(gsv, MCLASS_ERROR, COLL_E_POLICY, plc);
  ZynMode* mode = nullptr;
  const bool named = r->mode != nullptr && r->mode[0] != '\0';
  if (zynModeFind(c, named ? r->mode : "DEFAULT", &mode, 1) != 0) return -2;
  // In the old form, a predefined writable mode asked for by name gives way to the compatibility
  // mode. Read-only modes and modes that are not predefined are used as asked.
  if (c->open_state == kOpen10 && named && mode->predefined && !mode->read_only &&
      !zyn_coll::SameName(mode->name, "_ZYN10COMPAT") &&
      zynModeFind(c, "_ZYN10COMPAT", &mode, 1) != 0)
    return -2;
  c->policy = mode;
  // The gateway: a collection without a usable style.kgw is opened read-only (17).
  char kgw[kPathSize];
  zynIdxStylePath(c, "kgw", kgw);
  int gw = -2;
  if (IsFile(kgw)) {
    KgwSession* s = nullptr;
    gw = KgwSessionNew(gsv, c->session, &s, kgw, nullptr, &c->binding, 1);
    if (gw >= 0) c->binding.session = s;
  }
  // A session that opened must also yield its table and the index schema, or the open fails. Only
  // a missing or failed session falls back to read-only.
  if (gw >= 0) {
    *result = gw == KGW_STUB_STANDS_IN ? 14 : 0;
    KgwTable* t = nullptr;
    const int tr = KgwTableNew(gsv, c->binding.session, &t, "DOCUMENTS", 0);
    c->binding.table = t;
    if (tr < 0 || kidxSchemaBuild(c) != 0) return -2;
  } else {
    c->forced_read_only = 1;
    *result = 17;
  }
  // The intervals go to the largest 32-bit value, so that periodic work does not come due on a
  // collection that must not be written.
  if (c->forced_read_only) {
    c->policy->read_only = 1;
    c->policy->work_interval = c->policy->disk_free_interval = 0xFFFFFFFFu;
    c->policy->maintenance_interval = c->policy->housekeeping_interval = 0xFFFFFFFFu;
  }
  // Placed after the mode and the gateway are settled, since either can make the collection
  // read-only and then no folder may be made.
  if (zynIdxDirsCheck(c, create && !c->policy->read_only, nullptr, 0) != 0) return -2;
  if (zynIdxAboutEnsure(c) != 0) return -2;
  c->index.style_name = c->paths[kPathStyleBase];
  // Slots run from 1 to 128, so the narrowing cast loses nothing.
  c->index.slot = static_cast<uint8_t>(c->slot);
  c->index.binding = &c->binding;
  c->index.collection = c;
  c->index.schema = c->fw_schema;
  // A failed load does not stop the open; it sets the result to 10, replacing a 14 or 17 from the
  // gateway.
  if (zynPddLoad(c) != 0) *result = 10;
  if (UtlRevNone(gsv, c->paths[kPathPddCurrent]) != 1) {
    if (zynPddOpen(c) != 0) return -2;
    // Stands for a part description without a version entry, which is taken as the old form.
    char v[65] = "zyn10";
    if (KDBN_id_quiet(gsv, c->pdd, "_DBVERSION") >= 0 &&
        zyn_coll::ReadText(gsv, c->pdd, "_DBVERSION", v, sizeof v) < 0) {
      zynPddClose(c);
      MSG_message(gsv, MCLASS_ERROR, COLL_E_STYLE_PDD, c->name);
      return -2;
    }
    zynPddClose(c);
    if (strncasecmp(v, "zyn", 3) != 0) {
      MSG_message(gsv, MCLASS_WARNING, COLL_E_VERSION_TEXT, c->name, v);
    } else {
      long n = 0;
      // Reads the digits after "zyn"; the bound on n keeps a long run of digits from overflowing.
      for (const char* p = v + 3; *p >= '0' && *p <= '9' && n < 100000; ++p)
        n = n * 10 + (*p - '0');
      long built = 24;
      // Two-digit versions are scaled to compare with three-digit ones: "zyn11" becomes 110 and
      // the built-in 24 becomes 240, so "zyn11" passes silently and "zyn250" is reported as newer.
      if (n < 100) n *= 10;
      if (built < 100) built *= 10;
      if (n > built)
        MSG_message(gsv, MCLASS_WARNING, COLL_E_VERSION_NEWER, c->name, static_cast<int>(built),
                    static_cast<int>(n));
      else if (n == 200)
        MSG_message(gsv, MCLASS_WARNING, COLL_E_VERSION_200, c->name, 200);
    }
  }
  const int about = zynAbtOpen(c);
  if (about != 0) return about;
  return 0;
}

}  // namespace

// Returns 1 with the existing handle when the path is open already; the other values in `r` are
// then ignored. A new handle gives 0 or a positive code such as 10, 14 or 17, which still means an
// open collection. On a negative code `*out` is null.
int zynIdxOpen(ZynSession* session, ZynCollection** out, const ZynIdxOpenArg* r, int create) {
  *out = nullptr;
  ZynCore* core = session->core;
  Gsv* gsv = core->gsv;
  FileCache cache(gsv);
  char name[kPathSize];
  // A map is opened by its file's path: the name without its leading "@".
  const bool map = r->path != nullptr && zynCollMapIs(gsv, r->path) == 1;
  char file[kPathSize];
  const char* given = map ? zynCollMapPath(gsv, r->path, file) : r->path;
  if (given == nullptr || IO_fname_import(gsv, given, name) == nullptr || name[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NOT_FOUND, r->path != nullptr ? r->path : "");
    return -2;
  }
  // Canonical: an existing path resolves its links, "." and ".."; a new one is made absolute.
  char canonical[kPathSize];
  if (kos_realpath(name, canonical, sizeof canonical) != nullptr) {
    STR_0ncpy(gsv, name, canonical, sizeof name);
  } else if (name[0] != '/') {
    // A path that does not exist yet cannot be resolved, so it is only put behind the working
    // folder: "news" in "/home/x" becomes "/home/x/news".
    char cwd[kPathSize];
    if (kos_getcwd(cwd, sizeof cwd) == nullptr ||
        !Fmt(canonical, sizeof canonical, "%s/%s", cwd, name)) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_PATH_LONG, kPathSize - 1);
      return -2;
    }
    STR_0ncpy(gsv, name, canonical, sizeof name);
  }
  // Compares canonical names over the whole core, so another spelling or another session finds the
  // same handle instead of opening the collection twice.
  for (ZynCollection* x = core->collections; x != nullptr; x = x->next_core) {
    if (x->name != nullptr && strcmp(x->name, name) == 0) {
      *out = x;
      return 1;
    }
  }
  // Checked before a handle is made, so a wrong path costs no slot and needs no cleanup. A create
  // may name something that does not exist yet, and a map is checked by its own open.
  if (!map && !create && zynIdxPathIsCollection(core, name) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NOT_FOUND, name);
    return -2;
  }
  ZynCollection* c = nullptr;
  if (zynIdxNew(session, &c) != 0) return -2;
  c->given_path = zyn_coll::Copy(gsv, r->path);
  c->name = zyn_coll::Copy(gsv, name);
  c->short_name = ShortName(gsv, name);
  c->binding.path1 = c->name;
  c->binding.path2 = c->given_path;
  c->binding.session_handle = session;
  c->user_data = c->binding.user_data = r->user_data;
  c->status_callback = r->status_callback;
  c->status_arg = r->status_arg;
  c->lock_callback = r->lock_callback;
  c->lock_arg = r->lock_arg;
  c->fw_values[0] = r->fw_value1;
  c->fw_values[1] = r->fw_value2;
  c->gateway_values[0] = r->gateway_value1;
  c->gateway_values[1] = r->gateway_value2;
  // The three copies are tested together once the handle exists, so that lack of memory takes the
  // same way out as later failures.
  int status = c->given_path != nullptr && c->name != nullptr && c->short_name != nullptr ? 0 : -2;
  int result = 0;
  // A map needs no slot, layout or style files; it goes straight to its member list, and from
  // there back into opens for its members.
  if (status == 0 && map) {
    c->open_state = kOpenMap;
    c->forced_read_only = 1;
    c->policy->read_only = 1;
    status = zynCollMapOpen(gsv, name, c);
  } else if (status == 0) {
    c->slot = FreeSlot(core);
    if (c->slot == 0) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_SLOTS, kSlotCount);
      status = -2;
    } else {
      // The set low bit keeps the first key from being 0, which the delete code treats as no key.
      c->next_key = ZynSlotBase(c->slot) | 1;
      c->open_state = kOpenCurrent;
      if (IsFile(name)) {
        MSG_message(gsv, MCLASS_ERROR, COLL_E_OLD_FORMAT, "Open");
        status = -2;
      }
    }
    // Both must come before `OpenStyle`, which reads the paths and takes the assists folder from
    // the handle.
    if (status == 0 && (zynIdxLayout(c, name) != 0 || zynAstFilesNew(c) != 0)) status = -2;
    if (status == 0) status = OpenStyle(c, r, create, &result);
  }
  // `status` carries failures and `result` the reservations, so a positive code does not close the
  // handle. The close also closes members that a failing map had opened.
  if (status < 0) {
    zynIdxClose(c);
    return status;
  }
  *out = c;
  return result;
}

// ---- Service level, close and free. ----

int zynIdxServiceSet(ZynCollection* c, int level) {
  Gsv* gsv = GsvOf(c);
  // Level 1 means no background service, and 0 is taken as 1. A read-only collection is held at 1
  // whatever is asked for.
  if (level == 0) level = 1;
  if (level != 1 && (c->forced_read_only || c->policy->read_only)) level = 1;
  if (level == c->service_level) return 0;
  // Leaving level 1 needs the working folders; bit 0x200 also allows the main ones to be made. On
  // failure the old level stays in force.
  if (c->service_level == 1 && zynIdxDirsCheck(c, (level & 0x200) != 0, nullptr, 1) != 0) return -2;
  c->service_level = static_cast<uint16_t>(level);
  c->last_work = 0;
  c->last_refresh = 0;
  if (gsv->session_flags & kTasksFlag) {
    if (level != 1 && c->service_task == nullptr) {
      // The task's reference is counted before the task exists, so it cannot run on a handle that
      // does not count it; a failed start takes it back. The idle flag is stored first for the
      // same reason, to give the task a defined start.
      ++c->use_count;
      SvcStore(c, kServiceIdle);
      if (TaskCreate(gsv, &c->service_task, TASK_ROOT, 0, zynIdxServiceTask,
                     reinterpret_cast<uintptr_t>(c), 2, "IdxService") != 0) {
        --c->use_count;
        c->service_task = nullptr;
        return -2;
      }
    } else if (level == 1 && c->service_task != nullptr && !(SvcFlags(c) & kServiceEnding)) {
      Task* t = c->service_task;
      // The stop flag first, then the idle flag is read (see the task's idle step). Set here
      // only to end the task, it goes again once the task has ended (a close keeps its own).
      const bool stopping = (SvcSet(c, kServiceStop) & kServiceStop) != 0;
      // A busy task is left to finish its step and see the stop flag, while an idle one is
      // cancelled. The wait below covers both, so afterwards no task uses the handle.
      if (!(SvcFlags(c) & kServiceIdle)) {
        MSG_message(gsv, MCLASS_INFO, COLL_E_SERVICE_WAIT);
      } else {
        TaskCancel(gsv, t, -2);
      }
      TaskWaitCond(gsv, TASK_WAIT_TASK, reinterpret_cast<uintptr_t>(t), 0, nullptr);
      // `zynIdxClose` sets the stop flag before it calls this. `stopping` is then true and the
      // flag remains, so the closing handle stays marked.
      if (!stopping) SvcClear(c, kServiceStop);
      c->service_task = nullptr;
      if (c->use_count > 1) --c->use_count;
    }
  }
  if (level != 1 && gsv->hooks.service_wake != nullptr) gsv->hooks.service_wake(gsv, 0, 0);
  return 0;
}

// Releases what the handle holds but does not take it off any list; `zynIdxClose` does that first.
// The gateway table goes before the session it was made from. Most members are tested before their
// release, as a failed open can arrive here half built.
int zynIdxFree(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  zynAstFilesFree(c);
  zynPddPartsClose(c);
  kidxSchemaFree(c);
  if (c->binding.table != nullptr) KgwTableFree(gsv, c->binding.table);
  if (c->binding.session != nullptr) KgwSessionFree(gsv, c->binding.session);
  c->binding.table = nullptr;
  c->binding.session = nullptr;
  c->binding.fields = nullptr;
  if (c->style_ddd != nullptr) KDB_destroy(gsv, c->style_ddd);
  if (c->style_did != nullptr) KDB_destroy(gsv, c->style_did);
  if (c->fw_schema != nullptr) FwSchemaFree(gsv, c->fw_schema);
  if (c->style_pdd != nullptr) KDB_destroy(gsv, c->style_pdd);
  zynModesFree(c);
  for (char*& p : c->paths) {
    zyn_coll::Free(gsv, p);
    p = nullptr;
  }
  zyn_coll::Free(gsv, c->part_marks);
  zyn_coll::Free(gsv, c->given_path);
  zyn_coll::Free(gsv, c->name);
  zyn_coll::Free(gsv, c->short_name);
  zyn_coll::Free(gsv, c->map_members);
  zyn_coll::Free(gsv, c->map_owned);
  // The core's error record may still name this handle and would otherwise point at freed memory.
  if (c->core->error.collection == c) c->core->error.collection = nullptr;
  zynObjFree(gsv, nullptr, c);
  return 0;
}

// Ends the service, unlinks the handle, closes the members it opened and frees it. A handle no
// longer on the core's list is refused, so a repeated close is not carried out on an unlinked one.
int zynIdxClose(ZynCollection* c) {
  if (!OnCoreList(c)) return ZYN_E_NOT_LISTED;
  Gsv* gsv = GsvOf(c);
  SvcSet(c, kServiceStop);
  zynObjCollectionDrop(c, 1);
  // While work is running on the core, the free can be handed to the session. The call then
  // returns 0 with the handle still linked and its stop flag set.
  if (c->core->work_count > 0 && zynSessionDeferFree(c->core, c->session, c) == 0) return 0;
  if ((gsv->session_flags & kTasksFlag) && c->service_task != nullptr) zynIdxServiceSet(c, 1);
  Unlink(c);
  // Clears this handle from the maps that list it before its memory goes. It is off the list
  // itself by now, so its own `map_members` stays as it is for the loop below.
  zynCollMapForget(c);
  zynPddPartsClose(c);
  // A map closes the members it opened itself, the last first, while they are still open.
  for (int i = c->map_count - 1; i >= 0; --i) {
    // A null entry has closed earlier and is passed over. The value 0 in `map_owned` marks a
    // member this map opened; a member listed twice has 1 at its second place, so it is closed
    // once.
    ZynCollection* m = c->map_members != nullptr ? c->map_members[i] : nullptr;
    if (m != nullptr && (c->map_owned == nullptr || c->map_owned[i] == 0)) zynIdxClose(m);
  }
  c->map_count = 0;
  if (c->use_count > 0) --c->use_count;
  // With a service task still attached the memory is not freed here, since that task works on the
  // handle.
  if (c->service_task == nullptr) zynIdxFree(c);
  return 0;
}

int zynIdxPathIsCollection(ZynCore* core, const char* path) {
  Gsv* gsv = core->gsv;
  char p[kPathSize];
  if (IsDir(gsv, path)) {
    const char* dot = strrchr(path, '.');
    if (dot != nullptr && strcmp(dot, ".ft") == 0 && Fmt(p, sizeof p, "%s/partind.pdd", path) &&
        IsFile(p))
      return 0;
    for (const char* d : {"style", "pdd", "parts"})
      if (!Fmt(p, sizeof p, "%s/%s", path, d) || !IsDir(gsv, p)) return -2;
    for (const char* f : {"ddd", "did", "pdd"})
      if (!Fmt(p, sizeof p, "%s/style/style.%s", path, f) || !IsFile(p)) return -2;
    return 0;
  }
  if (IsFile(path) && zynCollMapIs(gsv, path) == 1) return 0;
  return -2;
}

// ---- Temporary files and checks. ----

uint32_t zynUtlTempOpen(ZynCollection* c, char* out, const char* directory, const char* extension) {
  Gsv* gsv = GsvOf(c);
  // A retry count below 1 allows no attempt; the call fails at once and leaves `out` as it was.
  const int tries = c->policy->general_retry_count;
  if (tries < 1) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_TEMP, directory);
    return 0;
  }
  for (int i = 0; i < tries; ++i) {
    // The mask keeps 28 bits, which is seven hex digits: a counter of 0x1a2b and the extension
    // "tmp" give "t0001a2b.tmp".
    const bool ok = Fmt(out, kPathSize, "%s/t%7.7lx.%s", directory,
                        static_cast<unsigned long>(c->temp_counter & 0xFFFFFFF), extension);
    // Advanced after success too, so the next call starts with another name.
    ++c->temp_counter;
    if (!ok) break;
    // Exclusive mode makes the open fail when the file exists, so two processes that reach the
    // same name cannot both get it.
    const uint32_t h = IO_open(gsv, out, 2 | IO_MODE_EXCL | IO_MODE_QUIET);
    if (h != 0) return h;
    // Jumps ahead by a clock-dependent step of at least 255 instead of trying the next number, so
    // it leaves a run of names that another handle is working through.
    c->temp_counter += (KDATE_milli(gsv) & 0xFFFFFFF) + 255;
  }
  MSG_message(gsv, MCLASS_ERROR, COLL_E_TEMP, directory);
  out[0] = '\0';
  return 0;
}

// Leaves an empty closed file behind, which reserves the name until the caller opens or removes
// it.
int zynUtlTempCreate(ZynCollection* c, char* out, const char* directory, const char* extension) {
  const uint32_t h = zynUtlTempOpen(c, out, directory, extension);
  if (h == 0) return -2;
  IO_close(GsvOf(c), h);
  return 0;
}

// A slot of 0 means no open file. The slot is cleared even if the close fails, so a second call
// does not close the same number again.
int zynUtlFileClose(Gsv* gsv, uint32_t* slot) {
  if (*slot == 0) return 0;
  const int rc = IO_close(gsv, *slot);
  *slot = 0;
  return rc < 0 ? -2 : 0;
}

// Free space equal to the minimum still passes. If the free space cannot be read, the check fails
// without a message of its own.
int zynUtlDiskCheck(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  int32_t kb = 0;
  if (IO_kbytes_free(gsv, c->name, &kb) != 0) return -2;
  if (static_cast<uint32_t>(kb) >= c->policy->min_disk_free) return 0;
  MSG_message(gsv, MCLASS_ERROR, COLL_E_DISK, static_cast<int>(kb),
              static_cast<int>(c->policy->min_disk_free));
  return -2;
}

// Goes through everything and reports each failure, so one call shows all the paths to correct.
// Modes 4 and 2 ask for read and write access.
int zynUtlPermsCheck(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  int rc = 0;
  char style[kPathSize];
  Fmt(style, sizeof style, "%s/style", c->name);
  const char* dirs[] = {c->paths[kPathPddDir],
                        c->paths[kPathParts],
                        c->paths[kPathWork],
                        c->paths[kPathTemp],
                        c->paths[kPathMorgue],
                        c->paths[kPathTrans],
                        style};
  for (const char* d : dirs) {
    if (kos_access(d, 4) != 0 || kos_access(d, 2) != 0) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_PERMS, d);
      rc = -2;
    }
  }
  const ZynLayoutPath files[] = {kPathPddCurrent, kPathLock, kPathDataLog, kPathTempLog,
                                 kPathPddTemp,    kPathLog,  kPathLogLock, kPathStatus};
  for (ZynLayoutPath f : files) {
    const char* p = c->paths[f];
    // Files that do not exist are passed over, as some appear only with use, whereas a missing
    // folder above counts as a failure.
    if (!IsFile(p)) continue;
    if (kos_access(p, 4) != 0 || kos_access(p, 2) != 0) {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_PERMS, p);
      rc = -2;
    }
  }
  return rc;
}

// The parts are counted first and then named in a second walk, so the part list must not change in
// between. The caller owns the array and its strings and releases them with `zynUtlNamesFree`.
int zynUtlPartNamesNew(ZynCollection* c, char*** out, int* count) {
  Gsv* gsv = GsvOf(c);
  *out = nullptr;
  *count = 0;
  int n = 0;
  for (ZynPddPart* p = c->parts; p != nullptr; p = p->next) ++n;
  auto** a = static_cast<char**>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>((n + 1) * sizeof(char*)), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -26624;
  }
  int i = 0;
  for (ZynPddPart* p = c->parts; p != nullptr; p = p->next, ++i) {
    a[i] = zynPddPartPathFormat(c, p->number, nullptr);
    if (a[i] == nullptr) {
      // Only the first i names are set and no null end is written yet, so the exact count is
      // passed.
      zynUtlNamesFree(gsv, a, i);
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -26624;
    }
  }
  a[n] = nullptr;
  *out = a;
  *count = n;
  return 0;
}

// A negative count walks to the null that ends a complete array; an unfinished array needs its
// real count. A null array is accepted.
void zynUtlNamesFree(Gsv* gsv, char** array, int count) {
  if (array == nullptr) return;
  for (int i = 0; count < 0 ? array[i] != nullptr : i < count; ++i) zyn_coll::Free(gsv, array[i]);
  HEAP_free(gsv, nullptr, array);
}
