// Compiling a new revision of a topic root's system topic set: the current set (or a new one)
// opened as the work file "temp.std", an outline read into it, its backup outline rewritten and,
// when asked, an outline exported. The caller renames the work file to the next revision.
//
// Modes: 1 merges the source into a copy of the current set; 16 rebuilds an empty set; 17
// rebuilds the set from the source; 0 compiles the set again from its own backup outline; an
// export without a source is only an export, of the current file opened read-only. A failed
// compile deletes the work file, so the root keeps its current revision and no work file.
#include <cstring>
#include <vector>

#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdb.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include <zyn/strutil.h>
#include <zyn/tpcfile.h>
#include "query/topics/tpc_internal.h"

namespace {

constexpr int kExportOnly = -1;
constexpr char kWork[] = "temp.std";

bool Exists(Gsv* gsv, const char* path) {
  return path != nullptr && path[0] != '\0' && IO_fileexists(gsv, path) == 1;
}

// The major stamp of a rebuilt set: the time now, but never the stamp of the set it replaces.
int32_t NewMajor(Gsv* gsv, const TcmpRequest* r) {
  auto now = static_cast<int32_t>(kos_time());
  if (!Exists(gsv, r->current)) return now;
  TopicSetDriver* old = nullptr;
  intptr_t major = 0;
  if (TdrvTdbOpen(gsv, &old, r->current, TPC_ACCESS_SYSTEM, 0) == 0) {
    old->methods.header_get(gsv, old, TPC_HDR_MAJOR, &major);
    TdrvTdbClose(gsv, old);
  }
  if (now == static_cast<int32_t>(major) || now == 0) now = static_cast<int32_t>(major) + 1;
  return now;
}

// Copies a revision byte for byte. A revision never changes once it has its name, and the
// session's sets or a knowledge base may have it open through the block cache, so the copy reads
// the file itself; the work file is flushed before it is used.
int CopyFile(Gsv* gsv, const char* from, const char* to) {
  char source[IO_NAME_SIZE], target[IO_NAME_SIZE];
  if (IO_fname_export(gsv, from, source) == nullptr || IO_fname_export(gsv, to, target) == nullptr)
    return MSG_message(gsv, MCLASS_ERROR, TCMP_E_COPY, from, to), -2;
  const int in = kos_open(source, 0);
  const int out = in >= 0 ? kos_open(target, KOS_O_WRONLY | KOS_O_CREAT | KOS_O_TRUNC) : -1;
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const int n = kos_read(in, buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (kos_write(out, buffer.data(), n) != n) ok = false;
  }
  if (ok && kos_fsync(out) != 0) ok = false;
  if (out >= 0 && kos_close(out) != 0) ok = false;
  if (in >= 0) kos_close(in);
  if (!ok) {
    if (out >= 0) kos_unlink(target);
    MSG_message(gsv, MCLASS_ERROR, TCMP_E_COPY, from, to);
    return -2;
  }
  return 0;
}

int Run(Gsv* gsv, TcmpRequest* r, int mode) {
  const bool export_only = mode == kExportOnly;
  const bool rebuild = mode >= 16;
  uint32_t flags;
  const char* file = r->work;
  if (export_only) {
    flags = 0;
    file = r->current;
  } else if (mode == 1) {
    flags = TPC_ACCESS_WRITE | TPC_ACCESS_LEVEL128;
  } else {
    flags = TPC_ACCESS_CREATE | TPC_ACCESS_LEVEL64 | (r->sty ? TPC_ACCESS_STY : 0);
  }
  if (!export_only && !rebuild && CopyFile(gsv, r->current, r->work) < 0) return -2;
  if (r->verbose) {
    if (export_only)
      MSG_message(gsv, MCLASS_INFO, TCMP_M_EXPORT, r->current);
    else if (mode == 0)
      MSG_message(gsv, MCLASS_INFO, TCMP_M_RECOMPILE, r->current);
    else if (mode == 1)
      MSG_message(gsv, MCLASS_INFO, TCMP_M_MERGE, r->current);
    else
      MSG_message(gsv, MCLASS_INFO, TCMP_M_REBUILD, r->next);
  }
  const int32_t rebuilt_major = rebuild ? NewMajor(gsv, r) : 0;
  TopicSetDriver* set = nullptr;
  if (TpcSysSetOpen(gsv, &set, file, flags, 0) < 0) return -2;
  int rc = 0;
  intptr_t major = 0, minor = 0;
  if (rebuild) {
    major = rebuilt_major;
    minor = 1;
    if (set->methods.header_set(gsv, set, TPC_HDR_MAJOR, major) < 0 ||
        set->methods.header_set(gsv, set, TPC_HDR_MINOR, minor) < 0)
      rc = -2;
  } else if (set->methods.header_get(gsv, set, TPC_HDR_MAJOR, &major) < 0 ||
             set->methods.header_get(gsv, set, TPC_HDR_MINOR, &minor) < 0) {
    rc = -2;
  } else if (minor == 0 && !export_only) {
    minor = 1;
    if (set->methods.header_set(gsv, set, TPC_HDR_MINOR, minor) < 0) rc = -2;
  }
  // The outline to read: the source (merge, rebuild from a source), or the set's own backup.
  char backup[IO_NAME_SIZE] = {};
  if (rc == 0 && !export_only) {
    intptr_t path = 0;
    if (set->methods.header_get(gsv, set, TPC_HDR_BACKUP, &path) == 0 && path != 0)
      STR_0ncpy(gsv, backup, reinterpret_cast<const char*>(path), sizeof backup);
  }
  const char* outline = mode == 1 || mode == 17 ? r->source : mode == 0 ? backup : nullptr;
  if (rc == 0 && outline != nullptr) {
    if (r->verbose) MSG_message(gsv, MCLASS_INFO, TCMP_M_OUTLINE, outline);
    int32_t stamps = 0;
    OtlReadRequest read{set,
                        outline,
                        r->verbose,
                        r->otl_warn,
                        r->otl_option3 == 2,
                        r->otl_check,
                        mode == 0 ? &stamps : nullptr};
    // A set compiled again from its backup takes the stamps the backup carries.
    rc = OtlRead(gsv, &read);
  }
  if (rc == 0 && mode == 1 && set->methods.header_set(gsv, set, TPC_HDR_MINOR, minor + 1) < 0)
    rc = -2;
  if (rc == 0 && (mode == 1 || rebuild)) {
    if (r->verbose) MSG_message(gsv, MCLASS_INFO, TCMP_M_BACKUP, backup);
    rc = backup[0] != '\0'
             ? OtlWrite(gsv, set, 0, nullptr, reinterpret_cast<uintptr_t>(backup), OTL_IDS)
             : -2;
  }
  int result = 0;
  if (rc == 0 && r->export_path != nullptr && r->export_path[0] != '\0') {
    TopicId topic = 0;
    if (r->export_topic != nullptr && r->export_topic[0] != '\0' &&
        TpcTopicFindPrefix(gsv, set, &topic, r->export_topic, nullptr) < 0) {
      MSG_message(gsv, MCLASS_INFO, TCMP_E_NO_TOPIC, r->export_topic);
      result = 1;
    } else {
      if (r->verbose) {
        if (topic == 0)
          MSG_message(gsv, MCLASS_INFO, TCMP_M_EXPORT_ALL, r->export_path);
        else
          MSG_message(gsv, MCLASS_INFO, TCMP_M_EXPORT_ONE, r->export_path, r->export_topic);
      }
      if (OtlWrite(gsv, set, topic, nullptr, reinterpret_cast<uintptr_t>(r->export_path),
                   r->export_mode ? OTL_NAMED_TOP : 0) < 0)
        result = 1;
    }
  }
  const int closed = TdrvTdbClose(gsv, set);
  if (rc == 0 && closed < 0) rc = -2;
  if (rc < 0) {
    if (!export_only) IO_delete(gsv, r->work, 0);
    return rc;
  }
  TcmpPrevTouch(gsv, r);
  if (!export_only) r->written = 1;
  return result;
}

}  // namespace

extern "C" {

ZYN_API int TcmpBegin(Gsv* gsv) {
  return TpcSessionTabNew(gsv, 0);
}

ZYN_API int TcmpEnd(Gsv* gsv) {
  return TpcSessionTabClear(gsv);
}

ZYN_API int TcmpCompile(Gsv* gsv, TcmpRequest* r) {
  if (r == nullptr) return -2;
  r->written = 0;
  r->current[0] = r->work[0] = r->next[0] = '\0';
  if (r->root == nullptr || r->root[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, TCMP_E_NO_ROOT);
    return -2;
  }
  // Every file name of the root must fit whole: the root, "/", eight digits and ".std".
  if (strlen(r->root) + 14 > IO_NAME_SIZE) {
    MSG_message(gsv, MCLASS_ERROR, TDIR_E_ROOT_LONG, r->root, IO_NAME_SIZE - 14);
    return -2;
  }
  TopicFileFind(gsv, TPC_FILE_SYSTEM, r->root, r->current);
  if (!Exists(gsv, r->current)) r->current[0] = '\0';
  if (TopicFileNextName(gsv, TPC_FILE_SYSTEM, r->root, r->next) == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, TDIR_E_ROOT_LONG, r->root, IO_NAME_SIZE - 14);
    return -2;
  }
  STR_sprintf(gsv, r->work, sizeof r->work, "%s/%s", r->root, kWork);
  const bool source = r->source != nullptr && r->source[0] != '\0';
  if (source && !Exists(gsv, r->source)) {
    MSG_message(gsv, MCLASS_INFO, TCMP_E_NO_SOURCE, r->source);
    return -2;
  }
  int mode = (r->rebuild ? 16 : 0) + (source ? 1 : 0);
  if (mode == 0 && r->export_path != nullptr && r->export_path[0] != '\0') mode = kExportOnly;
  // Without a current set there is nothing to copy, merge or export: the set is rebuilt.
  if (r->current[0] == '\0' && mode != kExportOnly) mode |= 16;
  if (r->current[0] == '\0' && mode == kExportOnly) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_SYS_OPEN, r->root);
    return -2;
  }
  return Run(gsv, r, mode);
}

ZYN_API int TcmpPrevTouch(Gsv* gsv, const TcmpRequest* r) {
  if (r == nullptr || r->current[0] == '\0' || UtlRevNone(gsv, r->current) != 0 ||
      !Exists(gsv, r->current))
    return 0;
  return KCT_touch(gsv, 2, r->current) < 0 ? -2 : 0;
}

}  // extern "C"
