// The topic directory of the process and the files of a topic root: the next revision, the
// topic indexes of partitions, the topic stamps that partitions record, and the directory record
// that notices a new revision and reopens the session's topic sets.
//
// Changes are seen by the modification time, at full resolution, of the file the directory knows:
// a compile touches the revision it replaced after the new one is in place, so another process
// that still knows the old one looks for the new one. The checks are at most 30 seconds apart
// on the monotonic clock (kos_ticks), which tests can set.
#include <strings.h>

#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include <zyn/strutil.h>
#include <zyn/tpcfile.h>
#include "api/frame/frame_lib.h"
#include "query/topics/tpc_internal.h"
#include "query/topics/tpc_lib.h"

namespace {

constexpr uint32_t kCheckInterval = 30000;  // milliseconds between two checks
constexpr char kPattern[] = "????????.std";

// The modification time of an internal name in nanoseconds; false when it has none.
bool FileTime(Gsv* gsv, const char* name, int64_t* ns) {
  char platform[IO_NAME_SIZE];
  KosStat st{};
  if (name == nullptr || name[0] == '\0' || IO_fname_export(gsv, name, platform) == nullptr ||
      kos_stat(platform, &st) != 0)
    return false;
  *ns = st.mtime * 1000000000 + st.mtime_nsec;
  return true;
}

void PatternPath(Gsv* gsv, TopicDir* d) {
  if (STR_sprintf(gsv, d->file, sizeof d->file, "%s/%s", d->root, kPattern) < 0 ||
      strlen(d->root) + sizeof kPattern + 1 > sizeof d->file)
    d->file[0] = '\0';
}

// The topic indexes the partitions keep open were evaluated with the old topic sets; they are to
// be closed here, partition by partition (PartLstLoop), once the index keeps a list of its open
// partitions. Until then no partition is open, and there is nothing to close.
void PartitionTopicIndexesClose(Gsv*) {}

// Opens the session's topic sets without a root, so that the topic context keeps sets after the
// topic directory failed to reopen them.
void SetsWithoutRoot(Gsv* gsv) {
  TpcSessionSetsClose(gsv);
  TpcSessionSetsOpen(gsv, nullptr);
}

}  // namespace

int TopicDirOpenIn(Gsv* gsv, TopicDir** slot, const char* path, int strict) {
  if (slot == nullptr || path == nullptr) return -2;
  if (strlen(path) > TOPIC_ROOT_MAX) {
    MSG_message(gsv, MCLASS_ERROR, TDIR_E_ROOT_LONG, path, TOPIC_ROOT_MAX);
    return strict ? -2 : 0;
  }
  if (*slot != nullptr) TopicDirCloseIn(gsv, slot);
  char root[IO_NAME_SIZE];
  if (IO_fname_import(gsv, path, root) == nullptr) return -2;
  auto* d = static_cast<TopicDir*>(HEAP_alloc(gsv, nullptr, sizeof(TopicDir), HEAP_NO_COLOR));
  if (d == nullptr) return -2;
  memset(d, 0, sizeof *d);
  d->root = HEAP_strcpy(gsv, nullptr, root, HEAP_NO_COLOR);
  if (d->root == nullptr) {
    HEAP_free(gsv, nullptr, d);
    return -2;
  }
  PatternPath(gsv, d);
  *slot = d;
  if (TopicDirRefreshIn(gsv, slot, 1, 1) < 0) return strict ? -2 : 0;
  if (strict) return 0;
  if (TopicDirSysTest(gsv, (*slot)->file) == 1) {
    MSG_message(gsv, MCLASS_WARNING, TDIR_E_NO_SET, (*slot)->root);
    TopicDirCloseIn(gsv, slot);
  }
  return 0;
}

int TopicDirCloseIn(Gsv* gsv, TopicDir** slot) {
  if (slot == nullptr || *slot == nullptr) return 0;
  HEAP_free(gsv, nullptr, (*slot)->root);
  HEAP_free(gsv, nullptr, *slot);
  *slot = nullptr;
  return 0;
}

int TopicDirRefreshIn(Gsv* gsv, TopicDir** slot, int reload, int force) {
  TopicDir* d = slot != nullptr ? *slot : nullptr;
  if (d == nullptr) return 0;
  const uint32_t now = kos_ticks();
  if (!force && d->ever_checked && now - d->checked < kCheckInterval) return 0;
  d->checked = now;
  d->ever_checked = 1;
  int64_t seen = 0;
  const bool known = d->date != 0 && FileTime(gsv, d->file, &seen);
  const bool revision = UtlRevNone(gsv, d->file) == 0;
  // A revision that did not change ends the check; a file of the older layout does too unless
  // a revision appeared beside it.
  if (known && revision && seen == d->mtime_ns) return 0;
  char path[IO_NAME_SIZE];
  if (TopicDirFind(gsv, d->root, path) != 0) return 0;
  if (known && seen == d->mtime_ns && strcmp(path, d->file) == 0) return 0;

  TpcSessionTab* tab = TpcTab(gsv);
  const int32_t old_major = tab != nullptr ? tab->major : 0;
  TpcSessionSetsClose(gsv);
  uint32_t date = 0;
  int64_t mtime = 0;
  bool ok = TpcSessionSetsOpen(gsv, d->root) == 0;
  // The file the sets came from: a revision may have come between the look and the opening.
  TopicSetDriver* system = ok ? TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0) : nullptr;
  intptr_t file = 0;
  if (ok && (system == nullptr ||
             system->methods.header_get(gsv, system, TPC_HDR_PATH, &file) < 0 || file == 0))
    ok = false;
  if (ok) {
    STR_0ncpy(gsv, path, reinterpret_cast<const char*>(file), sizeof path);
    ok = IO_filekdate(gsv, path, &date) == 0 && date != 0 && FileTime(gsv, path, &mtime);
  }
  if (!ok) {
    SetsWithoutRoot(gsv);
    TopicDirCloseIn(gsv, slot);
    return -2;
  }
  memcpy(d->file, path, strlen(path) + 1);
  d->date = date;
  d->mtime_ns = mtime;
  tab = TpcTab(gsv);
  const int32_t new_major = tab != nullptr ? tab->major : 0;
  if (reload) {
    d->topics_changed = 1;
    PartitionTopicIndexesClose(gsv);
    if (!(old_major == new_major && new_major != 0) && gsv->hooks.topics_changed != nullptr)
      gsv->hooks.topics_changed(gsv);
  }
  return 0;
}

int TopicDirReopen(Gsv* gsv, TopicDir** slot, int reload) {
  if (slot == nullptr || *slot == nullptr) return 0;
  (*slot)->date = 0;
  (*slot)->mtime_ns = 0;
  PatternPath(gsv, *slot);
  return TopicDirRefreshIn(gsv, slot, reload, 1);
}

extern "C" {

ZYN_API int TopicDirOpen(ZynCore* owner, const char* path, int strict) {
  if (owner == nullptr) return -2;
  auto* d = static_cast<TopicDir*>(owner->topic_dir);
  const int rc = TopicDirOpenIn(owner->gsv, &d, path, strict);
  owner->topic_dir = d;
  return rc;
}

ZYN_API int TopicDirClose(ZynCore* owner) {
  if (owner == nullptr) return 0;
  auto* d = static_cast<TopicDir*>(owner->topic_dir);
  TopicDirCloseIn(owner->gsv, &d);
  owner->topic_dir = nullptr;
  return 0;
}

ZYN_API int TopicDirRefresh(ZynCore* owner, int reload, int force) {
  if (owner == nullptr) return 0;
  auto* d = static_cast<TopicDir*>(owner->topic_dir);
  const int rc = TopicDirRefreshIn(owner->gsv, &d, reload, force);
  owner->topic_dir = d;
  return rc;
}

ZYN_API int TopicDirFind(Gsv* gsv, const char* root, char* out) {
  return TopicFileFind(gsv, TPC_FILE_SYSTEM, root, out) != nullptr ? 0 : -2;
}

ZYN_API int TopicDirSysTest(Gsv* gsv, const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  if (strstr(path, "systop") != nullptr) return 0;
  return UtlRevNone(gsv, path) == 0 ? 0 : 1;
}

ZYN_API char* TopicFileNextName(Gsv* gsv, int kind, const char* root, char* out) {
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  if (root == nullptr || (kind != TPC_FILE_SYSTEM && kind != TPC_FILE_USER)) return nullptr;
  const char* ext = kind == TPC_FILE_SYSTEM ? "std" : "utd";
  char pattern[16];
  STR_sprintf(gsv, pattern, sizeof pattern, "????????.%s", ext);
  // The next name must fit the caller's buffer whole: the root, "/", eight digits and ".std".
  if (strlen(root) + 14 > IO_NAME_SIZE) return nullptr;
  char next[IO_NAME_SIZE + 16] = {};
  if (UtlRevNextName(gsv, root, next, pattern, ext) != 0 || next[0] == '\0' ||
      strlen(next) >= IO_NAME_SIZE)
    return nullptr;
  memcpy(out, next, strlen(next) + 1);
  return out;
}

ZYN_API int TopicFileExtTest(Gsv* gsv) {
  TpcSessionTab* tab = TpcTab(gsv);
  if (tab == nullptr || tab->readonly_file[0] == '\0') return 1;
  const char* ext = IO_get_extension(gsv, tab->readonly_file);
  return ext != nullptr && strcasecmp(ext, ".std") == 0 ? 0 : 1;
}

ZYN_API char* TopicIdxPathMake(Gsv* gsv, const TopicIdxPart* part, int kind, const char* root,
                               const char* name, char* out, int make) {
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  if (root == nullptr) {
    TpcSessionTab* tab = TpcTab(gsv);
    root = tab != nullptr ? tab->root : nullptr;
  }
  if (root == nullptr || root[0] == '\0' || name == nullptr ||
      (kind != TPC_FILE_SYSTEM && kind != TPC_FILE_USER))
    return nullptr;
  const bool system = kind == TPC_FILE_SYSTEM;
  const char* ext = system ? "sid" : "uid";
  char path[IO_NAME_SIZE + 64];
  int n;
  if (part != nullptr && part->kind >= 5 && part->kind <= 7 && part->directory != nullptr) {
    char current[IO_NAME_SIZE];
    if (TopicFileFind(gsv, kind, root, current) == nullptr || UtlRevNone(gsv, current) != 0)
      return nullptr;
    char last[IO_NAME_SIZE];
    STR_0ncpy(gsv, last, IO_getfname(gsv, root), sizeof last);
    size_t l = strlen(last);
    while (l > 0 && last[l - 1] == '/') last[--l] = '\0';
    char revision[64];
    STR_0ncpy(gsv, revision, IO_getroot(gsv, current), sizeof revision);
    char first[IO_NAME_SIZE + 64], second[IO_NAME_SIZE + 64];
    if (STR_sprintf(gsv, first, sizeof first, "%s/%s", part->directory, last) < 0 ||
        STR_sprintf(gsv, second, sizeof second, "%s/%s", first, revision) < 0 ||
        strlen(second) >= IO_NAME_SIZE)
      return nullptr;
    if (make) {
      if (IO_isdir(gsv, first) != 1 && IO_mkdir(gsv, first) != 0) return nullptr;
      if (IO_isdir(gsv, second) != 1 && IO_mkdir(gsv, second) != 0) return nullptr;
    }
    n = STR_sprintf(gsv, path, sizeof path, "%s/%s.%s", second, name, ext);
  } else {
    n = STR_sprintf(gsv, path, sizeof path, "%s/%s/%s.%s", root, system ? "sysind" : "usrind", name,
                    ext);
  }
  if (n < 0 || strlen(path) >= IO_NAME_SIZE) return nullptr;
  memcpy(out, path, strlen(path) + 1);
  return out;
}

ZYN_API int TopicStampCheck(Gsv* gsv, KdbHandle* db, uint32_t document_stamp, intptr_t, int write) {
  if (db == nullptr) return write ? -2 : 1;
  TpcSessionTab* tab = TpcTab(gsv);
  const int32_t major = tab != nullptr ? tab->major : 0;
  const int32_t minor = tab != nullptr ? tab->minor : 0;
  if (write) {
    int rc = KDBN_write_integer(gsv, db, "TOPSTAMP_MAJ", 0, major);
    if (rc == 0) rc = KDBN_write_integer(gsv, db, "TOPSTAMP_MIN", 0, minor);
    if (rc == 0 && document_stamp != 0)
      rc = KDBN_write_integer(gsv, db, "_DIDSTAMP", 0, static_cast<int32_t>(document_stamp));
    return rc == 0 ? 0 : -2;
  }
  // A field that is missing or cannot be read counts as differing.
  auto read = [&](const char* field, int32_t* value) {
    const int id = KDBN_id_quiet(gsv, db, field);
    return id >= 0 && KDBF_num_entries(gsv, db, id) > 0 &&
           KDBF_read_integer(gsv, db, id, 0, value) == 0;
  };
  int32_t v = 0;
  if (document_stamp != 0 && (!read("_DIDSTAMP", &v) || static_cast<uint32_t>(v) != document_stamp))
    return 1;
  if (!read("TOPSTAMP_MAJ", &v) || v != major) return 2;
  if (!read("TOPSTAMP_MIN", &v) || v != minor) return 3;
  return 0;
}

ZYN_API int TopicStampWrite(Gsv* gsv, KdbHandle* db, intptr_t ignored) {
  return TopicStampCheck(gsv, db, 0, ignored, 1);
}

}  // extern "C"
