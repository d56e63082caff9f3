// Preparation of a transaction's new part: the part's document database made from the style,
// each document given its number, key and gateway fields, the partition build run over the
// transaction's work list, and the databases committed (or, when nothing was prepared or the
// work failed, deleted with every file the preparation made).
//
// The new part carries a part number no other transaction uses, so searches and other passes
// never see it before the add commit lists it in the descriptor.
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include <zyn/admin.h>
#include <zyn/fwbuild.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kgw.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/task.h>
#include <zyn/tpcfile.h>
#include <zyn/trn.h>
#include <zyn/txtfile.h>
#include "collection/prep.h"
#include "collection/prep_internal.h"
#include "runtime/os/kos_lib.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;

namespace zyn_prep {

bool Stopped(ZynCollection* c) {
  if (TaskWaitCond(GsvOf(c), TASK_WAIT_NONE, 0, 0, nullptr) != 0) return true;
  return (SvcFlags(c) & kServiceStop) != 0;
}

void Progress(DocPrepWork* w, uint32_t percent, uint32_t index) {
  if (w != nullptr && w->progress != nullptr) w->progress(w, percent, index);
}

void DeleteDatabase(Gsv* gsv, KdbHandle** db) {
  if (*db != nullptr) KDB_delete(gsv, *db);
  *db = nullptr;
}

void CloseDatabase(Gsv* gsv, KdbHandle** db) {
  if (*db != nullptr) KDB_destroy(gsv, *db);
  *db = nullptr;
}

// Deletes the database at path (with extension) when it exists; quiet.
void DeleteByPath(Gsv* gsv, const char* path) {
  KdbHandle* db = nullptr;
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  if (KDB_open(gsv, &db, path, KDB_MODE_WRITE) == 0 && db != nullptr) KDB_delete(gsv, db);
  MsgClassPushMask(gsv, mask);
}

// The part path with another extension into out (ZYN_PREP_PATH_SIZE bytes).
bool WithExtension(const ZynPrepState* st, const char* extension, char* out) {
  const char* dot = strrchr(st->part_path, '.');
  const size_t n =
      dot != nullptr ? static_cast<size_t>(dot - st->part_path) : strlen(st->part_path);
  return Fmt(out, ZYN_PREP_PATH_SIZE, "%.*s.%s", static_cast<int>(n), st->part_path, extension);
}

// Deletes every database of the state (open or closed) and frees the path record.
void StateDiscard(Gsv* gsv, ZynPrepState* st) {
  DeleteDatabase(gsv, &st->ddd);
  DeleteDatabase(gsv, &st->did);
  DeleteDatabase(gsv, &st->sid);
  if (st->path_set) {
    char path[ZYN_PREP_PATH_SIZE];
    for (const char* e : {"ddd", "did", "sid"})
      if (WithExtension(st, e, path)) DeleteByPath(gsv, path);
  }
}

void StateEnd(Gsv* gsv, ZynPrepState* st, bool keep) {
  if (keep) {
    CloseDatabase(gsv, &st->ddd);
    CloseDatabase(gsv, &st->did);
    CloseDatabase(gsv, &st->sid);
  } else {
    StateDiscard(gsv, st);
  }
  if (st->dbs.root != nullptr) HEAP_free(gsv, nullptr, st->dbs.root);
  st->dbs.root = st->dbs.path = nullptr;
}

bool LargeFlags(ZynCollection* c, uint32_t expected) {
  return c->policy != nullptr && c->policy->defragment_parts != 0 &&
         ((GsvOf(c)->session_flags & kSessionLargeDatabases) != 0 || expected > 100);
}

// The session has a topic directory whose current file is a system topic set.
bool TopicsApply(ZynCore* core) {
  if (core == nullptr || core->topic_dir == nullptr || core->topic_dir_name == nullptr)
    return false;
  Gsv* gsv = core->gsv;
  char file[IO_NAME_SIZE];
  const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
  const bool found = TopicDirFind(gsv, core->topic_dir_name, file) == 0;
  MsgClassPushMask(gsv, mask);
  return found && TopicDirSysTest(gsv, file) == 0;
}

bool FileSystemGateway(ZynCollection* c) {
  const KgwSession* s = c->binding.session;
  return s != nullptr && s->gateway != nullptr && strcasecmp(s->gateway, KGW_FS_GATEWAY) == 0;
}

// Narrows the list's progress phase to its first tenth; the saved phase goes to saved.
void PhaseNarrow(DocPrepWork* w, uint16_t saved[2]) {
  saved[0] = w->first_percent;
  saved[1] = w->last_percent;
  const int span = w->last_percent > w->first_percent ? w->last_percent - w->first_percent : 0;
  w->last_percent = static_cast<uint16_t>(w->first_percent + span / 10);
}

// The rest of the saved phase, after the narrowed part.
void PhaseRest(DocPrepWork* w, const uint16_t saved[2]) {
  w->first_percent = w->last_percent;
  w->last_percent = saved[1];
}

int PartFailed(Gsv* gsv, const ZynPrepState* st) {
  MSG_message(gsv, MCLASS_ERROR, PREP_E_PART, 1, st->part_path);
  return -2;
}

int EnsureWork(Gsv* gsv, TrnTrans* trans, bool fill) {
  if (trans->work != nullptr) return 0;
  if (DocPrepWorkNew(gsv, nullptr, 0, nullptr, &trans->work) != 0) return -2;
  if (!fill) return 0;
  for (int32_t i = 0; i < trans->count; ++i)
    if (trans->keys != nullptr && trans->keys[i] != nullptr &&
        DocPrepWorkAdd(trans->work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(trans->keys[i]), 0,
                       nullptr) != 0)
      return -2;
  return 0;
}

}  // namespace zyn_prep

using namespace zyn_prep;

extern "C" {

ZYN_API uint32_t zynPrepCount(const TrnTrans* trans) {
  if (trans == nullptr || trans->work == nullptr) return 0;
  uint32_t n = 0;
  const DocPrepWork* w = trans->work;
  for (uint32_t i = 0; i < w->count; ++i)
    if ((w->entries[i].flags & ZYN_PREP_INDEXED) && !(w->entries[i].flags & ZYN_PREP_SLOT_DELETED))
      ++n;
  return n;
}

ZYN_API int zynPrepPartOpen(ZynCollection* c, int32_t part, ZynPrepState* st, int create,
                            uint32_t expected) {
  if (c == nullptr || st == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // 1.
  st->start_ms = kos_ticks();
  st->part = part;
  st->collection = c;
  if (zynPddPartPathFormat(c, static_cast<uint32_t>(part), st->part_path) == nullptr ||
      PartPathSet(gsv, &st->dbs, st->part_path) != 0)
    return -2;
  st->path_set = 1;
  if (!Fmt(st->style_base, sizeof st->style_base, "%s.ddd", c->paths[kPathStyleBase])) return -2;
  char base[ZYN_PREP_PATH_SIZE];
  if (!Fmt(base, sizeof base, "%s.ddd", st->part_path)) return -2;
  strcpy(st->part_path, base);
  // 2. and 3.
  int rc = 0;
  if (create) {
    const uint32_t flags = KDB_CACHE_AGE | (LargeFlags(c, expected) ? KDB_LARGE_FILES : 0);
    rc = KDB_open_create(gsv, &st->ddd, st->part_path, 0, flags, st->style_base);
    if (rc == 0) rc = DddPartDescWrite(gsv, st->ddd);
    if (rc == 0) rc = DddStampWrite(gsv, st->ddd, KDATE_now(gsv));
    if (rc == 0) {
      const int security = KDBN_id_quiet(gsv, st->ddd, "_SECURITY");
      if (security >= 0 && KDBF_type(gsv, st->ddd, security) != 1)
        rc = KDBF_write_integer(gsv, st->ddd, security, 0, 0);
    }
  } else {
    rc = KDB_open(gsv, &st->ddd, st->part_path, KDB_CACHE_AGE | KDB_MODE_WRITE);
  }
  // 4.
  if (rc != 0) {
    DeleteDatabase(gsv, &st->ddd);
    DeleteByPath(gsv, st->part_path);
    return -2;
  }
  return 0;
}

ZYN_API int zynPrepPartBuild(ZynCore* core, ZynCollection* c, ZynPrepState* st, TrnTrans* trans) {
  if (core == nullptr || c == nullptr || st == nullptr || trans == nullptr || st->ddd == nullptr)
    return -2;
  Gsv* gsv = GsvOf(c);
  DocPrepWork* w = trans->work;
  // 1.
  uint16_t count = 0;
  if (DddDocCountGet(gsv, st->ddd, &count) != 0) return -2;
  const bool large = LargeFlags(c, w != nullptr ? w->count : 0);
  const bool compact = large && c->policy->defragment_parts != 0;
  if (compact && w != nullptr && w->last_percent >= 5) w->last_percent -= 5;
  // 2.
  char did_path[ZYN_PREP_PATH_SIZE], did_class[ZYN_PREP_PATH_SIZE];
  if (!WithExtension(st, "did", did_path) ||
      !Fmt(did_class, sizeof did_class, "%s.did", c->paths[kPathStyleBase]))
    return -2;
  int rc = KDB_open_create(gsv, &st->did, did_path, 0,
                           KDB_CACHE_AGE | (large ? KDB_LARGE_FILES : 0), did_class);
  if (rc == 0) {
    FwiDrv q{};
    q.owner = &c->index;
    q.source = st->ddd;
    q.index = st->did;
    q.temp_dir = c->paths[kPathTemp];
    q.work = w;
    rc = FwiDrvRun(gsv, &q) == 0 ? 0 : -2;
    FwiDrvClose(gsv, &q);
  }
  // 3.
  if (compact && w != nullptr) w->last_percent += 5;
  if (rc == 0 && KDB_index_update(gsv, st->ddd, 0) < 0) rc = -2;
  if (st->ddd != nullptr) KDB_setflags(gsv, st->ddd, KDB_DEFER_INDEX, 0);
  // 5.
  if (rc == 0 && (KDB_commit(gsv, st->ddd, 0) != 0 || KDB_commit(gsv, st->did, 0) != 0)) rc = -2;
  if (rc != 0) return -2;
  // 4. With a topic directory that applies, the part's sorted-id database is made in the
  // collection's topic-index folder. Its builder reads the committed word index, so it comes
  // after the commit of the ddd and the did; a failure deletes it and the preparation goes on.
  char sid_path[IO_NAME_SIZE] = "";
  if (TopicsApply(core)) {
    char name[16];
    if (Fmt(name, sizeof name, "%8.8ld", static_cast<long>(st->part)) &&
        TopicIdxPathMake(gsv, nullptr, TPC_FILE_SYSTEM, c->paths[kPathTopicIdx], name, sid_path,
                         1) != nullptr &&
        sid_path[0] != '\0' && SidFileCreate(gsv, &c->index, st->ddd, count, sid_path) != 0) {
      DeleteByPath(gsv, sid_path);
      sid_path[0] = '\0';
    }
    if (sid_path[0] != '\0' && !IO_isfile(gsv, sid_path)) sid_path[0] = '\0';
  }
  // Any later failure takes the sorted-id database with the part.
  auto fail = [&]() {
    if (sid_path[0] != '\0') DeleteByPath(gsv, sid_path);
    return -2;
  };
  // 6.
  trans->merge_figure = zynPrepCount(trans);
  if (trans->merge_figure == 0) {
    StateDiscard(gsv, st);
    if (sid_path[0] != '\0') DeleteByPath(gsv, sid_path);
    return 0;
  }
  // 7.
  CloseDatabase(gsv, &st->ddd);
  CloseDatabase(gsv, &st->did);
  if (compact) {
    Progress(w, 20, 0);
    if (Stopped(c)) return fail();
    MSG_message(gsv, MCLASS_INFO, PREP_E_COMPACT, st->part_path);
    if (KdbOptimize(gsv, st->part_path, nullptr) != 0) return fail();
    Progress(w, 60, 0);
    if (Stopped(c)) return fail();
    if (KdbOptimize(gsv, did_path, nullptr) != 0) return fail();
    if (Stopped(c)) return fail();
    if (sid_path[0] != '\0' && c->policy->defragment_parts == 1 &&
        KdbOptimize(gsv, sid_path, nullptr) != 0)
      return fail();
    Progress(w, 99, 0);
  }
  // 8. The new part opens once as a search would, and its value indexes are brought up to date.
  if (const int check = zynRvyPartCheck(c, static_cast<uint32_t>(st->part), 1);
      check != 0 && check != 1)
    return fail();
  // The part's files are committed (with the write-through flag); their folder is flushed too,
  // so that the entries exist on disk before the add commit lists the part.
  if (kos_sync_dir_of(st->part_path) != 0) return fail();
  // 9.
  MSG_message(gsv, MCLASS_INFO, PREP_E_BUILT, static_cast<int>(kos_ticks() - st->start_ms),
              static_cast<int>(trans->merge_figure), st->dbs.path);
  return 0;
}

ZYN_API int zynPrepDocs(ZynCore* core, ZynCollection* c, TrnTrans* trans) {
  if (core == nullptr || c == nullptr || trans == nullptr) return -2;
  Gsv* gsv = GsvOf(c);
  // Old versions an earlier update commit recorded roll forward first (the list is current).
  zynPrepOldWork(core, c);
  if (EnsureWork(gsv, trans, true) != 0) return -2;
  DocPrepWork* w = trans->work;
  // 1.
  uint16_t phase[2];
  PhaseNarrow(w, phase);
  Progress(w, 0, 0);
  // 2.
  ZynPrepState st{};
  int rc = zynPrepPartOpen(c, trans->part, &st, 1, w->count);
  int key_field = -1, id_field = -1;
  if (rc == 0) {
    key_field = KDBN_id(gsv, st.ddd, KGW_KEY_FIELD);
    id_field = KDBN_id(gsv, st.ddd, "_DOCID");
    if (key_field < 0 || id_field < 0) rc = -2;
  }
  if (rc == 0) KDB_setflags(gsv, st.ddd, KDB_DEFER_INDEX, 1);
  // 3.
  int mode = 0, doc_field = -1, gateway_field = -1;
  if (rc == 0 && zynMetaKeyFieldFind(gsv, st.ddd, 0, "DOC", &doc_field, &gateway_field) == 1)
    mode = FileSystemGateway(c) ? 2 : 1;
  ZynMetaPrep meta{c, st.ddd};
  // 4.
  uint32_t n = 0;
  for (uint32_t i = 0; rc == 0 && i < w->count; ++i) {
    Progress(w, 0, i);
    DocPrepEntry& e = w->entries[i];
    const char* key = reinterpret_cast<const char*>(e.key);
    if (key == nullptr) key = "";
    const auto record = static_cast<int32_t>(n);
    if (mode == 2) {
      char resolved[IO_NAME_SIZE];
      const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
      const char* file = zynMetaFileResolve(gsv, &meta, nullptr, key, resolved);
      MsgClassPushMask(gsv, mask);
      if (file == nullptr) {
        e.flags = static_cast<uint16_t>((e.flags | ZYN_PREP_NOT_ADDED) & ~DOC_PREP_VALUE);
        e.value = 0xFFFFFFFFu;
        continue;
      }
      if (zynMetaGatewayStore(gsv, &meta, record, file, doc_field, gateway_field) != 0) rc = -2;
      e.flags |= ZYN_PREP_RESOLVED;
    } else if (mode == 1) {
      if (zynMetaGatewayStore(gsv, &meta, record, key, doc_field, gateway_field) != 0) rc = -2;
    }
    if (rc != 0) break;
    if (KDBF_write_printed(gsv, st.ddd, key_field, record, key) < 0) rc = -2;
    MSG_message(gsv, MCLASS_NOTICE, PREP_E_DOCUMENT, static_cast<int>(n + 1), KGW_KEY_FIELD, key);
    if (rc == 0 && KDBF_write_integer(gsv, st.ddd, id_field, record, kNewDocId) != 0) rc = -2;
    if (rc != 0) break;
    e.value = n;
    e.flags = static_cast<uint16_t>(n != 0 ? e.flags | DOC_PREP_VALUE : e.flags & ~DOC_PREP_VALUE);
    ++n;
  }
  w->flags &= static_cast<uint16_t>(~(DOC_PREP_INDEXED | DOC_PREP_ALL_VALUES));
  // 5.
  if (rc == 0) {
    Progress(w, 100, 0);
    PhaseRest(w, phase);
  } else {
    w->first_percent = phase[0];
    w->last_percent = phase[1];
  }
  // 6.
  trans->merge_figure = n;
  bool keep = false;
  if (rc == 0 && n > 0) {
    rc = zynPrepPartBuild(core, c, &st, trans);
    keep = rc == 0 && trans->merge_figure > 0;
  }
  // 7.
  if (rc != 0 && st.path_set) PartFailed(gsv, &st);
  StateEnd(gsv, &st, keep);
  return rc;
}

}  // extern "C"
