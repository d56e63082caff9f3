// Sessions: the application's handles on the engine. ZynSessionNew builds the core and a first
// session, ZynSessionSpawn adds sessions on the core, ZynSessionSetInfo changes a session's
// settings and ZynSessionFree tears a session and what it owns down, the core with the last one.
#include <string.h>

#include <zyn/api.h>
#include <zyn/charmap.h>
#include <zyn/dfld.h>
#include <zyn/drvr.h>
#include <zyn/frame.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/pref.h>
#include <zyn/search.h>
#include <zyn/service.h>
#include <zyn/sync.h>
#include <zyn/knowledge.h>
#include <zyn/task.h>

#include "api/api_lib.h"
#include "api/docstream_lib.h"
#include "api/frame/frame_lib.h"
#include "collection/collection_lib.h"
#include "query/qparse/qparse_lib.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/seams.h"

namespace {

constexpr uint32_t kNoSecurity = 0xFFFFFFFFu;
constexpr uint16_t kTasksFlag = ZYN_TASKS;
constexpr uint16_t kApiSemaFlag = ZYN_API_SEMA;
constexpr int kMostDescriptors = 65536;

ZynSession* FirstSession(ZynCore* core) {
  return core != nullptr ? core->first : nullptr;
}

bool Listed(ZynCore* core, ZynSession* session) {
  for (ZynSession* s = core->sessions; s != nullptr; s = s->next)
    if (s == session) return true;
  return false;
}

void Unlink(ZynCore* core, ZynSession* session) {
  for (ZynSession** at = &core->sessions; *at != nullptr; at = &(*at)->next) {
    if (*at == session) {
      *at = session->next;
      return;
    }
  }
}

// Empties one of the session's lists from its head, each object through its family's teardown;
// a list whose head does not go (no family to tear it down) is left as it is.
template <typename T>
void EmptyList(Gsv* gsv, T* const* head, int slot) {
  while (*head != nullptr) {
    T* first = *head;
    if (gsv->hooks.obj_free[slot] == nullptr) return;
    gsv->hooks.obj_free[slot](gsv, first);
    if (*head == first) return;
  }
}

// The session's root-task field is shared with the task's own thread, which may run the body
// (on the service's thread) before the creator has stored the task or while the session goes:
// every access is atomic, and the creator publishes the task only while the body has not run
// (the field holds kRootPending until then). The one who takes the task out of the field owns
// its end: the body ends it by returning, the teardown by cancelling and waiting for it.
char g_root_pending;
Task* const kRootPending = reinterpret_cast<Task*>(&g_root_pending);

int SessionRootBody(Gsv*, uintptr_t argument, Thread*) {
  __atomic_store_n(&reinterpret_cast<ZynSession*>(argument)->root_task, nullptr, __ATOMIC_RELEASE);
  return 0;
}

// The internal character set's name: the session locale's, "850" when it names none.
const char* InternalSet(Gsv* gsv) {
  KduLocale* locale = LocSessionLocale(gsv);
  if (locale != nullptr && locale->charset != nullptr && locale->charset->name != nullptr)
    return locale->charset->name;
  return "850";
}

char* Import(Gsv* gsv, ZynSession* session, const char* text) {
  return CSetStrImport(gsv, session->charmap, text);
}

// Tears the session down (steps 2 to 8 of zynSessionFree); the session is gone afterwards.
void Teardown(Gsv* gsv, ZynSession* session) {
  ZynCore* core = session->core;
  // 2. The index services of the session's collections are asked to stop (a flag of each
  // collection's handle): the collection family does it when it lands, through its teardown.
  // 4.
  zynSessionPendingRun(core);
  core->freeing = session;
  // 5. With tasks, the collections' index services are stopped one by one by their family's
  // teardown below (zynIdxServiceSet), before the collections close.
  // 6.
  if (gsv->session_flags & kTasksFlag) {
    if (Task* task = zynSessionRootTake(session)) {
      TaskCancel(gsv, task, -2);
      TaskWaitCond(gsv, TASK_WAIT_TASK, reinterpret_cast<uintptr_t>(task), 0, nullptr);
    }
  }
  // 7. Streams first: they hold references to the document sources.
  EmptyList(gsv, &session->streams, GsvObjFreeSlot(ZYN_TYPE_DOCSTREAM));
  zynDocStreamBlocksFree(gsv, session);
  EmptyList(gsv, &session->searches, GsvObjFreeSlot(ZYN_TYPE_SEARCH));
  if (session->has_security_field) {
    DfldRelease(gsv, session->security_field[0] != '\0' ? session->security_field : DFLD_SECURITY);
    session->has_security_field = 0;
  }
  EmptyList(gsv, &session->text_fields, kGsvTextFieldSlot);
  EmptyList(gsv, &session->parsers, GsvObjFreeSlot(ZYN_TYPE_QPARSER));
  EmptyList(gsv, &session->histories, GsvObjFreeSlot(ZYN_TYPE_QHISTORY));
  EmptyList(gsv, &session->sources, GsvObjFreeSlot(ZYN_TYPE_DOCSOURCE));
  EmptyList(gsv, &session->collections, GsvObjFreeSlot(ZYN_TYPE_COLLECTION));
  EmptyList(gsv, &session->kbs, GsvObjFreeSlot(ZYN_TYPE_KB));
  // 8.
  Unlink(core, session);
  zynObjArrayFree(gsv, nullptr, &session->collection_array);
  zynObjArrayFree(gsv, nullptr, &session->collection_array2);
  zynObjArrayFree(gsv, nullptr, &session->kb_array);
  CSetStrFree(gsv, session->string1);
  CSetStrFree(gsv, session->string2);
  CSetStrFree(gsv, session->security_query);
  HEAP_free(gsv, gsv->heap, session->code_page);
  if (session->charmap != nullptr) CSetFreeCharMap(gsv, session->charmap);
  if (core->first == session) core->first = core->sessions;
  core->freeing = nullptr;
  zynObjFree(gsv, nullptr, session);
}

// The knowledge bases of a record, from the last to the first.
int AppendKbs(Gsv* gsv, ZynSession* session, uint16_t count, ZynKB* const* kbs) {
  if (kbs == nullptr) return ZYN_E_VALUE;
  for (int i = count - 1; i >= 0; --i) {
    if (zynCheckObject(kbs[i], ZYN_TYPE_KB) != 0) {
      zynErrorSet(gsv, ZYN_E_HANDLE);
      return ZYN_E_FAILED;
    }
    if (zynObjArrayAppend(gsv, nullptr, &session->kb_array, kbs[i]) < 0) return ZYN_E_FAILED;
  }
  return 0;
}

// The session's half of the spawn, steps 3 to 11; the session is linked already.
int Build(Gsv* gsv, ZynSession* s, ZynSession* parent, const ZynSessionSpawnArg* r) {
  ZynCore* core = s->core;
  // 3.
  if (zynGblDriversSet(gsv, r->drivers, r->driver_count) < 0) return ZYN_E_FAILED;
  // 4. The character map between the application's code page and the internal set.
  const char* code_page = r->code_page;
  if (code_page == nullptr || code_page[0] == '\0')
    code_page = PREF_get_value_string(gsv, "charmap");
  if (code_page != nullptr && code_page[0] != '\0') {
    if (CSetNewCharMap(gsv, InternalSet(gsv), code_page, &s->charmap) != 0 || s->charmap == nullptr)
      return ZYN_E_RESERVED;
    s->code_page = HEAP_strcpy(gsv, gsv->heap, code_page, ZYN_HEAP_TAG);
    if (s->code_page == nullptr) return ZYN_E_MEMORY;
  }
  // 5.
  if (r->string1 != nullptr && (s->string1 = Import(gsv, s, r->string1)) == nullptr)
    return ZYN_E_MEMORY;
  if (r->string2 != nullptr && (s->string2 = Import(gsv, s, r->string2)) == nullptr)
    return ZYN_E_MEMORY;
  // 6. Collections: none, the record's, or the parent session's.
  if (r->collection_count == ZYN_COUNT_NONE) {
  } else if (r->collection_count != 0) {
    if (r->collections == nullptr) return ZYN_E_VALUE;
    if (zynObjArraySet(gsv, nullptr, ZYN_TYPE_COLLECTION, &s->collection_array, r->collection_count,
                       reinterpret_cast<void* const*>(r->collections)) < 0)
      return ZYN_E_FAILED;
  } else if (parent != nullptr && parent->collection_array.count != 0) {
    if (zynObjArraySet(gsv, nullptr, 0, &s->collection_array, parent->collection_array.count,
                       parent->collection_array.entries) < 0)
      return ZYN_E_FAILED;
  }
  // 7. Knowledge bases likewise.
  if (r->kb_count == ZYN_COUNT_NONE) {
  } else if (r->kb_count != 0) {
    if (int status = AppendKbs(gsv, s, r->kb_count, r->kbs)) return status;
  } else if (parent != nullptr && parent->kb_array.count != 0) {
    if (zynObjArraySet(gsv, nullptr, 0, &s->kb_array, parent->kb_array.count,
                       parent->kb_array.entries) < 0)
      return ZYN_E_FAILED;
  }
  // 8. The security number. No preference clears it; a spawned session given the first
  // session's number has none.
  s->security_number = r->security_number;
  ZynSession* first = FirstSession(core);
  if (parent != nullptr && first != nullptr && r->security_number == first->security_number)
    s->security_number = kNoSecurity;
  // 9. The security filter field.
  if (r->security_query != nullptr && r->security_query[0] != '\0') {
    s->security_query = Import(gsv, s, r->security_query);
    if (s->security_query == nullptr) return ZYN_E_MEMORY;
  }
  if (s->security_query != nullptr || s->security_number != kNoSecurity) {
    TopicId tree = 0;
    if (s->security_query != nullptr) {
      const intptr_t parser = r->security_parser != 0 ? r->security_parser : s->default_parser;
      if (ZynQueryParse(s, parser, s->security_query, 0, nullptr, &tree, s->kb_array.count,
                        reinterpret_cast<ZynKB* const*>(s->kb_array.entries), s->history, nullptr,
                        nullptr) < 0)
        return ZYN_E_FAILED;
    }
    // The first session's field is "$SECURITY"; a spawned session's name is kept with it.
    const int status =
        DfldSecNew(gsv, parent == nullptr ? nullptr : s->security_field, s->security_number, tree);
    if (status < 0) return ZYN_E_FAILED;
    s->has_security_field = 1;
  }
  // 10. The query history.
  ZynSessionSetInfoArg history{};
  history.size = sizeof history;
  history.version = ZYN_VERSION;
  history.history_size = r->history_size;
  if (int status = zynSessionSetInfo(gsv, s, &history)) return status;
  // 11.
  if (gsv->session_flags & kTasksFlag) {
    Task* group = core->task_group != nullptr ? core->task_group : TASK_ROOT;
    __atomic_store_n(&s->root_task, kRootPending, __ATOMIC_RELEASE);
    Task* task = nullptr;
    if (TaskCreate(gsv, &task, group, 0, SessionRootBody, reinterpret_cast<uintptr_t>(s), -1,
                   "SessionRoot") < 0) {
      __atomic_store_n(&s->root_task, nullptr, __ATOMIC_RELEASE);
      return ZYN_E_FAILED;
    }
    // Published unless the body ran meanwhile (then the field is null and stays so).
    Task* pending = kRootPending;
    __atomic_compare_exchange_n(&s->root_task, &pending, task, false, __ATOMIC_ACQ_REL,
                                __ATOMIC_ACQUIRE);
  }
  return 0;
}

// Counts the descriptors the device layer lends before it refuses, then gives them back.
int DescriptorsCount(Gsv* gsv) {
  int n = 0;
  while (n < kMostDescriptors && KDEV_borrow_fptr(gsv, 1) >= 0) ++n;
  if (n > 0) KDEV_borrow_fptr(gsv, -n);
  return n;
}

bool DateFormatGiven(const char* format) {
  const auto word = reinterpret_cast<intptr_t>(format);
  return format != nullptr && word != -1 && word != -2;
}

// The date formats of a record: each imported unless it is 0, -1 or -2 (passed on as they are).
int DateFormatsSet(Gsv* gsv, ZynSession* session, const char* input, const char* output) {
  if (input == nullptr && output == nullptr) return 0;
  char* in = DateFormatGiven(input) ? Import(gsv, session, input) : const_cast<char*>(input);
  char* out = DateFormatGiven(output) ? Import(gsv, session, output) : const_cast<char*>(output);
  int status = 0;
  if ((DateFormatGiven(input) && in == nullptr) || (DateFormatGiven(output) && out == nullptr)) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  } else if (LocSetDateFormats(LocSessionLocale(gsv), in, out) < 0) {
    status = ZYN_E_FAILED;
  }
  if (DateFormatGiven(input)) CSetStrFree(gsv, in);
  if (DateFormatGiven(output)) CSetStrFree(gsv, out);
  return status;
}

int SetDataPath(Gsv* gsv, ZynSession* session, const char* path) {
  ZynCore* core = session->core;
  char* text = Import(gsv, session, path);
  if (text == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_FAILED;
  }
  int status = IO_set_datapath(gsv, text, nullptr) < 0 ? ZYN_E_FAILED : 0;
  CSetStrFree(gsv, text);
  if (status != 0) return status;
  char* ascii = IO_path_make_ascii(gsv, IO_get_datapath(gsv));
  char* copy = ascii != nullptr ? HEAP_strcpy(gsv, gsv->heap, ascii, ZYN_HEAP_TAG) : nullptr;
  HEAP_free(gsv, gsv->heap, ascii);
  if (copy == nullptr) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    return ZYN_E_FAILED;
  }
  HEAP_free(gsv, gsv->heap, core->data_path);
  core->data_path = copy;
  return 0;
}

}  // namespace

Task* zynSessionRootTake(ZynSession* session) {
  Task* task = __atomic_exchange_n(&session->root_task, nullptr, __ATOMIC_ACQ_REL);
  return task != kRootPending ? task : nullptr;
}

int16_t ApiFinish(ZynGate& gate, Gsv* gsv, ZynCore* core, int status) {
  const int16_t result = zynSysError(core, status);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

bool ApiPendingAtEnd(Gsv* gsv, ZynCore* core) {
  if (zynApiNest(gsv) != 0 || core->object.header.closing == ZYN_CLOSING_END) return false;
  zynSessionPendingRun(core);
  // A core torn down meanwhile destroyed the semaphore (and unbound the thread of a state that
  // stays with the application).
  return !FrameLive(core, FrameKind::kObject);
}

int zynSessionSetInfo(Gsv* gsv, ZynSession* session, const ZynSessionSetInfoArg* r) {
  ZynCore* core = session->core;
  // The reserved word must stay 0 when a history size is given.
  if (r->history_size != 0 && r->reserved64 != 0) return ZYN_E_VALUE;
  if (r->user_data != 0) IO_set_kos_context(gsv, static_cast<uint32_t>(r->user_data));
  if (r->data_path != nullptr && SetDataPath(gsv, session, r->data_path) < 0) return ZYN_E_FAILED;
  // The masks (either resets the message classes), then the log.
  if (r->log_mask != 0 || r->log_file != nullptr) {
    char* name = r->log_file != nullptr ? Import(gsv, session, r->log_file) : nullptr;
    if (r->log_file != nullptr && name == nullptr) {
      zynErrorSet(gsv, ZYN_E_MEMORY);
      return ZYN_E_FAILED;
    }
    const int status = zynGblLogSet(core, r->out_mask, r->log_mask, name);
    CSetStrFree(gsv, name);
    if (status < 0) return ZYN_E_FAILED;
  } else if (r->out_mask != 0) {
    zynGblLogSet(core, r->out_mask, 0, nullptr);
  }
  if (r->event_mask != 0) session->event_mask = r->event_mask;
  if (r->debug_flags != 0) gsv->debug = r->debug_flags;  // the runtime's debug word
  if (r->default_parser != 0) session->default_parser = r->default_parser;
  if (r->user_data != 0) session->user_data = r->user_data;
  if (r->collection_count == ZYN_COUNT_NONE) {
    session->collection_array.count = 0;
  } else if (r->collection_count != 0) {
    if (r->collections == nullptr) return ZYN_E_VALUE;
    if (zynObjArraySet(gsv, nullptr, ZYN_TYPE_COLLECTION, &session->collection_array,
                       r->collection_count, reinterpret_cast<void* const*>(r->collections)) < 0)
      return ZYN_E_FAILED;
  }
  if (r->kb_count == ZYN_COUNT_NONE) {
    session->kb_array.count = 0;
  } else if (r->kb_count != 0) {
    session->kb_array.count = 0;
    if (int status = AppendKbs(gsv, session, r->kb_count, r->kbs)) return status;
  }
  if (r->action == ZYN_ACTION_PROBE_FILES) {
    DescriptorsCount(gsv);
  } else if (r->action == ZYN_ACTION_REFRESH) {
    zynMultPartsRefresh(core, 1);
  }
  if (r->driver_count != 0 && zynGblDriversSet(gsv, r->drivers, r->driver_count) < 0)
    return ZYN_E_FAILED;
  if (DateFormatsSet(gsv, session, r->date_input, r->date_output) < 0) return ZYN_E_FAILED;
  // Last the history (a zero size counts too): the session's is resized, or one is made. The
  // history package keeps its capacity; a history of the asked size is left alone there.
  if (session->history != nullptr) {
    ZynQHistorySetInfoArg change{};
    change.size = sizeof change;
    change.version = ZYN_VERSION;
    change.capacity = r->history_size;
    // Only the size changes: the numbering and the kept value stay, so that references keep
    // naming the entries they named.
    change.base = session->history->base;
    change.value = session->history->value;
    return zynQHistorySetInfo(gsv, session->history, &change) < 0 ? ZYN_E_FAILED : 0;
  }
  ZynQHistoryNewArg make{};
  make.size = sizeof make;
  make.version = ZYN_VERSION;
  make.capacity = r->history_size;
  if (r->history_size == 0) return 0;  // no history for the size 0
  return zynQHistoryNew(gsv, session, &session->history, &make) < 0 ? ZYN_E_FAILED : 0;
}

extern "C" {

ZYN_API int zynSessionSpawn(Gsv* gsv, void* parent, ZynSession** out,
                            const ZynSessionSpawnArg* record) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || parent == nullptr || out == nullptr || record == nullptr)
    return ZYN_E_VALUE;
  // 1.
  if (record->history_size != 0 && record->history != nullptr) return ZYN_E_VALUE;
  auto* parent_object = static_cast<ZynObject*>(parent);
  ZynSession* parent_session =
      parent_object->header.type == ZYN_TYPE_SESSION ? static_cast<ZynSession*>(parent) : nullptr;
  ZynCore* core = parent_session != nullptr ? parent_session->core : static_cast<ZynCore*>(parent);
  // 2.
  auto* s = static_cast<ZynSession*>(zynObjNew(gsv, nullptr, sizeof(ZynSession), ZYN_TYPE_SESSION));
  if (s == nullptr) return ZYN_E_MEMORY;
  s->object.parent = core;
  s->core = core;
  s->next = core->sessions;
  core->sessions = s;
  s->user_data = record->user_data;
  s->default_parser = record->default_parser;
  s->event_mask = record->event_mask != 0 ? record->event_mask : ZYN_EVENT_ERROR;
  s->event_callback = reinterpret_cast<MakeCallBackFn>(record->event_callback);
  s->event_arg = record->event_arg;
  s->history = record->history;
  s->security_number = kNoSecurity;
  const int status = Build(gsv, s, parent_session, record);
  if (status != 0) {
    // The half-built session goes; the parent and the core stay as they were.
    Teardown(gsv, s);
    return status;
  }
  *out = s;
  return 0;
}

ZYN_API int zynSessionFree(Gsv* gsv, ZynSession* session) {
  ZynCore* core = session->core;
  // 1.
  if (!Listed(core, session)) return ZYN_E_NOT_LISTED;
  // 3. A session freed inside a callback of a call, or while another session is being freed,
  // waits for the next pending run.
  if (zynSessionDeferFree(core, nullptr, session) == 0) return 0;
  Teardown(gsv, session);
  // 9. The last session takes the core with it, unless the core's teardown runs already.
  if (core->sessions != nullptr || core->closing) return 0;
  return zynGblFree(core) == 0 ? 1 : 0;
}

ZYN_API int16_t ZynSessionNew(ZynSession** out, ZynSessionNewArg* record) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || record == nullptr) return ZYN_E_VALUE;
  // The reserved word is read only where the stated size holds it.
  if (record->size < offsetof(ZynSessionNewArg, reserved104) + sizeof record->reserved104)
    return ZYN_E_RECORD;
  if (record->reserved104 != 0) return ZYN_E_RESERVED;
  if (zynCheckRecord(record, ZYN_SESSION_NEW_MIN, ZYN_SESSION_NEW_MAX) != 0) return ZYN_E_RECORD;
  // 1.
  ZynSessionNewArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.old_locale != nullptr && copy.locale == nullptr) copy.locale = copy.old_locale;
  // 2.
  ZynCore* core = nullptr;
  int status = zynGblInit(&core, &copy);
  if (status != 0) return static_cast<int16_t>(status);
  Gsv* gsv = core->gsv;
  const bool sema = (gsv->session_flags & kApiSemaFlag) != 0 && gsv->api_sema != nullptr;
  // 3. The first session.
  ZynSessionSpawnArg spawn{};
  spawn.size = sizeof spawn;
  spawn.version = ZYN_VERSION;
  spawn.user_data = copy.user_data;
  spawn.default_parser = copy.default_parser;
  spawn.string1 = copy.string1;
  spawn.string2 = copy.string2;
  spawn.security_query = copy.security_query;
  spawn.security_parser = copy.security_parser;
  spawn.security_number = copy.security_number;
  spawn.event_callback = copy.event_callback;
  spawn.event_arg = copy.event_arg;
  spawn.event_mask = copy.event_mask;
  const char* prefs_page = PREF_get_value_string(gsv, "charmap");
  spawn.code_page = prefs_page != nullptr && prefs_page[0] != '\0' ? prefs_page : copy.code_page;
  spawn.history_size = copy.history_size;
  ZynSession* session = nullptr;
  status = zynSessionSpawn(gsv, core, &session, &spawn);
  if (status == 0) {
    core->first = session;
    // 4. The collection of the record.
    if (copy.collection != nullptr && copy.collection[0] != '\0') {
      ZynCollectionOpenArg open{};
      open.size = sizeof open;
      open.version = ZYN_VERSION;
      open.path = copy.collection;
      ZynCollection* collection = nullptr;
      if (zynCollectionOpen(gsv, session, &collection, &open) < 0) status = ZYN_E_START_OPEN;
    }
  }
  // 5. The knowledge base of the record. 6. The topic directory as a knowledge base, when it
  // found a topic set: with the query package (a stand-in opens no topic directory).
  if (status == 0 && copy.kb != nullptr && copy.kb[0] != '\0') {
    char* path = Import(gsv, session, copy.kb);
    if (path == nullptr) {
      status = ZYN_E_MEMORY;
    } else {
      ZynKBOpenArg open{};
      open.size = sizeof open;
      open.version = ZYN_VERSION;
      open.path = path;
      ZynKB* kb = nullptr;
      if (KbObjOpen(gsv, session, &kb, &open) < 0) status = ZYN_E_START_KB;
      CSetStrFree(gsv, path);
    }
  }
  // 7.
  if (status != 0) {
    if (session != nullptr) {
      zynSessionFree(gsv, session);  // the last session: the core goes with it
    } else {
      zynGblFree(core);
    }
    return static_cast<int16_t>(status);
  }
  *out = session;
  // 8.
  if (copy.install_dir != nullptr && strcmp(copy.install_dir, "-") == 0) record->argc = copy.argc;
  if (sema) {
    TaskUnbind(gsv);
    SemaGive(gsv, gsv->api_sema);
  }
  return 0;
}

ZYN_API int16_t ZynSessionSpawn(ZynSession* session, ZynSession** out,
                                const ZynSessionSpawnArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  if (zynCheckRecord(record, ZYN_SESSION_SPAWN_MIN, ZYN_SESSION_SPAWN_MAX) != 0)
    return ZYN_E_RECORD;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynSessionSpawnArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  const int status = zynSessionSpawn(gsv, session, out, &copy);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynSessionSetInfo(ZynSession* session, const ZynSessionSetInfoArg* record) {
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, session, ZYN_TYPE_SESSION))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, ZYN_SESSION_SET_INFO_MIN, ZYN_SESSION_SET_INFO_MAX) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckCoreOf(session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynSessionSetInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  const int status = zynSessionSetInfo(gsv, session, &copy);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynSessionFree(ZynSession* session) {
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  const int status = zynSessionFree(gsv, session);
  if (status == 1) {
    // The core teardown destroyed the semaphore (and, with a runtime of its own, the state).
    gate.Forget();
    return 0;
  }
  if (status == 0 && ApiPendingAtEnd(gsv, core)) gate.Forget();
  return static_cast<int16_t>(status);
}

}  // extern "C"
