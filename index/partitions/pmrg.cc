// The partition merge: several partitions into one (their word indexes merged, their documents
// and topic indexes appended in order), or one partition squeezed of its deleted documents.
//
// Durability: the target's databases are committed, stamps last, before any of them takes the
// target's name. A target named like one of its sources is built under a temporary name beside
// it; the old source keeps a second name "_pmerge_" (hard links, so it stays readable under its
// own name until the merged one replaces it) and the merged databases then replace it under the
// name through the record database's crash-safe rename. A crash leaves under the name the old or
// the new database; a word index and documents of different merges are refused by their stamps.
// A failure deletes only what the merge made.
#include <algorithm>
#include <cstring>
#include <string>

#include <zyn/atol.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/task.h>
#include <zyn/wordlists.h>
#include "index/partitions/part_internal.h"
#include "runtime/gsv.h"

namespace {

constexpr uint32_t kTraceSid = 0x4;
constexpr uint32_t kTraceProgress = 0x10;
constexpr uint32_t kTraceDetail = 0x20;
const char kOld[] = "_pmerge_";
const char kNew[] = "_pmerge_new";

bool Tracing(Gsv* gsv, const PmrgReq* q, uint32_t flag) {
  return q->trace != 0 && (gsv->trace & flag) != 0;
}

std::string Dir(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Progress(Gsv* gsv, const PmrgReq* q, int percent) {
  if (gsv->hooks.merge_progress != nullptr) gsv->hooks.merge_progress(gsv, q->collection, percent);
}

bool Cancelled(Gsv* gsv) {
  return TaskWaitCond(gsv, TASK_WAIT_NONE, 0, 0, nullptr) != 0;
}

// The databases the merge made, deleted on failure.
struct Made {
  KdbHandle* ddd = nullptr;
  KdbHandle* did = nullptr;
  KdbHandle* sid = nullptr;
};

void DeleteMade(Gsv* gsv, Made& m) {
  for (KdbHandle** h : {&m.ddd, &m.did, &m.sid})
    if (*h != nullptr) {
      KDB_delete(gsv, *h);
      *h = nullptr;
    }
}

int Create(Gsv* gsv, KdbHandle** out, const std::string& path, const std::string& cls,
           uint32_t flags) {
  return KDB_open_create(gsv, out, path.c_str(), 0, flags, cls.c_str()) == 0 ? 0 : -2;
}

// The squeeze's deletion bitmap (session heap); *all when every document is deleted.
int SqueezeMap(Gsv* gsv, const PmrgReq* q, const char* source, uint8_t** bitmap, bool* all) {
  *bitmap = nullptr;
  *all = false;
  const FwIndexObj* owner = q->owner;
  const char* root = IO_getroot(gsv, source);
  const int32_t number = root != nullptr ? STR_atol(root) : -1;
  if (owner == nullptr || owner->deleted_parts == nullptr || number < 0 ||
      !((owner->deleted_parts[number >> 3] >> (number & 7)) & 1)) {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_SQUEEZE, source);
    return -2;
  }
  KdbHandle* ddd = nullptr;
  const std::string path = std::string(source) + ".ddd";
  if (KDB_open(gsv, &ddd, path.c_str(), 0) != 0) return -2;
  uint16_t count = 0;
  int rc = DddDocCountGet(gsv, ddd, &count);
  if (rc == 0) rc = DddDeletedMap(gsv, ddd, count, bitmap);
  KDB_destroy(gsv, ddd);
  if (rc != 0) return -2;
  if (*bitmap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_SQUEEZE, source);
    return -2;
  }
  uint32_t gone = 0;
  for (uint32_t d = 0; d < count; ++d) gone += ((*bitmap)[d >> 3] >> (d & 7)) & 1;
  *all = gone == count;
  return 0;
}

// The topic index of the (temporary) target: made from "../../<style>.sid", merged from the
// sources' (a squeeze skips the merge), committed. A failure deletes it; a failed creation is
// reported and the merge goes on without one.
int TopicIndex(Gsv* gsv, const PmrgReq* q, const std::string& build, uint32_t stamp,
               const char* const* sources, uint16_t count, Made& made) {
  const GsvPartTopics* h = zyn_index::Topics(gsv);
  char path[IO_NAME_SIZE];
  const char* style = q->owner != nullptr ? q->owner->style_name : nullptr;
  if (h == nullptr || h->index_path == nullptr || style == nullptr ||
      h->index_path(gsv, build.c_str(), path, sizeof path) != 0)
    return 0;
  const std::string cls = Dir(build) + "../../" + style + ".sid";
  const uint32_t flags = KDB_MODE_WRITE | (q->large_files ? KDB_LARGE_FILES : 0u);
  if (Create(gsv, &made.sid, path, cls, flags) != 0) {
    made.sid = nullptr;
    if (gsv->trace & kTraceSid) MSG_message(gsv, MCLASS_ERROR, SID_E_CREATE, style);
    return 0;
  }
  if (Tracing(gsv, q, kTraceProgress)) MSG_message(gsv, MCLASS_INFO, PMRG_M_TOPICS);
  TmrgReq t{};
  t.topic_set = q->topic_set;
  t.target_path = build.c_str();
  t.target = made.sid;
  t.sources = sources;
  t.source_count = count;
  t.trace = q->trace;
  t.stamp_did = stamp;
  t.collection = q->collection;
  t.skip_callback = q->topic_callback;
  t.skip = q->squeeze;
  int rc = TmrgDrvRun(gsv, &t);
  if (rc == 0 && KDB_commit(gsv, made.sid, 0) != 0) rc = -2;
  if (rc != 0) {
    KDB_delete(gsv, made.sid);
    made.sid = nullptr;
    return rc;
  }
  return 0;
}

// The old database of the extension under the target's name keeps the second name "_pmerge_"
// (an older copy of that name replaced).
int KeepOld(Gsv* gsv, const std::string& path, const char* extension) {
  const std::string keep = std::string(kOld) + "." + extension;
  if (IO_fileexists(gsv, path.c_str()) != 1) return 0;
  return KDB_link(gsv, path.c_str(), keep.c_str()) == 0 ? 0 : -2;
}

// The merged database takes the name (file name of path) of the old one.
int Replace(Gsv* gsv, KdbHandle** handle, const std::string& path) {
  const int rc = KDB_rename(gsv, *handle, FileName(path).c_str());
  *handle = nullptr;
  return rc == 0 ? 0 : -2;
}

int Run(Gsv* gsv, const PmrgReq* q, const char* const* sources, uint16_t count) {
  // 2.
  uint8_t* bitmap = nullptr;
  if (q->squeeze) {
    bool all = false;
    if (SqueezeMap(gsv, q, sources[0], &bitmap, &all) != 0) return -2;
    if (all) {
      HEAP_free_huge(gsv, nullptr, bitmap);
      q->target[0] = '\0';
      return 0;
    }
  }
  // 3.
  const std::string target = q->target;
  bool same = false;
  for (uint16_t i = 0; i < count && !same; ++i) same = FileName(sources[i]) == FileName(target);
  const std::string build = same ? Dir(target) + kNew : target;
  if (same && Tracing(gsv, q, kTraceDetail))
    MSG_message(gsv, MCLASS_NOTICE, PMRG_M_TEMPORARY, target.c_str(), kOld);
  if (!same && Tracing(gsv, q, kTraceProgress))
    MSG_message(gsv, MCLASS_INFO, PMRG_M_TARGET, target.c_str());
  // 4.
  Made made;
  const uint32_t large = q->large_files ? KDB_LARGE_FILES : 0u;
  const std::string tmpl = q->template_base;
  int rc = Create(gsv, &made.ddd, build + ".ddd", tmpl + ".ddd", KDB_MODE_WRITE | large);
  if (rc == 0) rc = Create(gsv, &made.did, build + ".did", tmpl + ".did", KDB_MODE_WRITE | large);
  const uint32_t d = KDATE_now(gsv);
  if (rc == 0) Progress(gsv, q, 5);
  // 5.
  if (rc == 0 && q->squeeze) {
    PpckReq p{};
    p.source = sources[0];
    p.target = made.did;
    p.stamp_did = d + 1;
    p.stamp_ddd = d;
    p.deleted = bitmap;
    rc = PpckDrvRun(gsv, &p);
  } else if (rc == 0) {
    if (Tracing(gsv, q, kTraceProgress)) MSG_message(gsv, MCLASS_INFO, PMRG_M_WORDS);
    FwWldBuildReq w{};
    w.database = made.did;
    w.part_number = -1;
    w.sources = sources;
    w.source_count = count;
    w.same_schema = 1;
    w.extension = "did";
    w.temp_dir = q->temp_dir;
    w.verbose = static_cast<uint16_t>(q->trace != 0);
    w.list_limit = q->list_limit;
    w.zone_limit = q->zone_limit;
    w.stamp_ddd = d;
    w.stamp_did = d + 1;
    rc = FwWordListBuild(gsv, &w);
  }
  if (rc == 0 && Cancelled(gsv)) rc = -2;
  if (rc == 0) Progress(gsv, q, 50);
  // 6.
  if (rc == 0) {
    if (Tracing(gsv, q, kTraceProgress)) MSG_message(gsv, MCLASS_INFO, PMRG_M_DOCUMENTS);
    DmrgReq m{};
    m.target = made.ddd;
    m.sources = sources;
    m.source_count = count;
    m.trace = q->trace;
    m.extension = "ddd";
    m.stamp = d;
    m.security = q->security;
    m.no_index_update = q->no_index_update;
    m.deleted = bitmap;
    rc = DmrgDrvRun(gsv, &m);
  }
  if (rc == 0 && Cancelled(gsv)) rc = -2;
  if (rc == 0) Progress(gsv, q, 90);
  // 7.
  if (rc == 0 && q->topic_set != nullptr) {
    rc = TopicIndex(gsv, q, build, d + 1, sources, count, made);
    if (rc == 0 && Cancelled(gsv)) rc = -2;
  }
  if (bitmap != nullptr) HEAP_free_huge(gsv, nullptr, bitmap);
  // Everything is committed before any database takes the target's name.
  for (KdbHandle* h : {made.ddd, made.did, made.sid})
    if (rc == 0 && h != nullptr && KDB_commit(gsv, h, 0) != 0) rc = -2;
  if (rc != 0) {
    DeleteMade(gsv, made);
    return rc;
  }
  // 8. The old databases keep their second name before any is replaced, the word index is
  // replaced first: a crash between the two leaves a pair the stamps refuse, and the old pair
  // whole under "_pmerge_".
  if (same) {
    char sid[IO_NAME_SIZE] = {};
    const GsvPartTopics* h = zyn_index::Topics(gsv);
    if (made.sid != nullptr &&
        (h == nullptr || h->index_path(gsv, target.c_str(), sid, sizeof sid) != 0))
      rc = -2;
    if (rc == 0) rc = KeepOld(gsv, target + ".did", "did");
    if (rc == 0) rc = KeepOld(gsv, target + ".ddd", "ddd");
    if (rc == 0 && made.sid != nullptr) rc = KeepOld(gsv, sid, "sid");
    if (rc == 0) rc = Replace(gsv, &made.did, target + ".did");
    if (rc == 0) rc = Replace(gsv, &made.ddd, target + ".ddd");
    if (rc == 0 && made.sid != nullptr) rc = Replace(gsv, &made.sid, sid);
    if (rc != 0) {
      DeleteMade(gsv, made);
      return -2;
    }
  }
  for (KdbHandle** h : {&made.ddd, &made.did, &made.sid})
    if (*h != nullptr) {
      if (KDB_destroy(gsv, *h) != 0) rc = -2;
      *h = nullptr;
    }
  if (rc != 0) return -2;
  // 9.
  if (q->compact) {
    MSG_message(gsv, MCLASS_INFO, PMRG_M_COMPACT);
    for (const char* ext : {"ddd", "did"}) {
      const std::string path = target + "." + ext;
      if (KdbOptimize(gsv, path.c_str(), nullptr) != 0 || Cancelled(gsv)) return -2;
    }
  }
  // 10.
  if (q->descriptor != nullptr) {
    if (Tracing(gsv, q, kTraceProgress)) MSG_message(gsv, MCLASS_INFO, PMRG_M_DESCRIPTOR);
    const char* add[2] = {q->target, nullptr};
    PrtiReq p{};
    p.descriptor = q->descriptor;
    p.add_paths = add;
    p.remove_patterns = sources;
    p.remove_count = count;
    p.trace = q->trace;
    p.key_floor = -1;
    p.words_mode = q->words_mode;
    p.owner = q->owner;
    if (PrtiDrvRun(gsv, &p) != 0) return -2;
  }
  // 11.
  if (Tracing(gsv, q, kTraceProgress)) MSG_message(gsv, MCLASS_INFO, PMRG_M_DONE, q->target);
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int PmrgDrvInit(Gsv* gsv, const PmrgReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int PmrgDrvTerm(Gsv* gsv, const PmrgReq* request) {
  (void)gsv;
  (void)request;
  return 0;
}

ZYN_API int PmrgDrvRun(Gsv* gsv, const PmrgReq* q) {
  // 1.
  if (q == nullptr || (q->sources == nullptr && q->source_list == nullptr) || q->source_count < 1) {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_NO_SOURCES);
    return -2;
  }
  if (q->sources != nullptr && q->source_list != nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_BOTH);
    return -2;
  }
  if (q->target == nullptr || q->target[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_NO_TARGET);
    return -2;
  }
  if (q->template_base == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_NO_TEMPLATE);
    return -2;
  }
  if (q->squeeze && q->source_count != 1) {
    MSG_message(gsv, MCLASS_ERROR, PMRG_E_SQUEEZE, q->target);
    return -2;
  }
  // A source list becomes an array.
  const char* const* sources = q->sources;
  const char** array = nullptr;
  if (sources == nullptr) {
    array = static_cast<const char**>(
        HEAP_alloc(gsv, nullptr, q->source_count * uint32_t{sizeof(char*)}, HEAP_NO_COLOR));
    if (array == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, PART_E_MEMORY);
      return -2;
    }
    // An empty name ends the list: a list holding fewer names than its count is refused rather
    // than read past its end.
    const char* p = q->source_list;
    for (uint16_t i = 0; i < q->source_count; ++i) {
      if (p[0] == '\0') {
        HEAP_free(gsv, nullptr, array);
        MSG_message(gsv, MCLASS_ERROR, PMRG_E_NO_SOURCES);
        return -2;
      }
      array[i] = p;
      p += strlen(p) + 1;
    }
    sources = array;
  }
  const int rc = Run(gsv, q, sources, q->source_count);
  if (array != nullptr) HEAP_free(gsv, nullptr, array);
  return rc == 0 ? 0 : -2;
}

}  // extern "C"
