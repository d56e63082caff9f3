// The topic-set knowledge-base gateway "OstrelKBStdGateway": a topic directory served as the
// table "KB" of a knowledge base (<zyn/kbgw.h>). Reads, existence tests, finds and browsing run
// against the system topic set loaded from the directory; the update operation imports and
// exports outlines (kbgw_std_cmd.cc).
//
// When the directory is the session's own topic directory, the table works on the session's
// topic sets; otherwise it keeps a topic context (topic-set table and topic directory) of its
// own, and every operation switches the session to it and back.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <zyn/drvr.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include "api/frame/frame_lib.h"
#include "query/kbgw/kbgw_std_internal.h"
#include "query/kbgw/kbgw_std_lib.h"
#include "runtime/charset/cset_lib.h"

namespace zyn_kbgw {

namespace {

// Counted from the last check of each table; StdTableNew also stamps it, so a table just opened is
// not refreshed by its first operations.
constexpr uint32_t kCheckInterval = 30000;  // milliseconds between two refreshes
// Definition prints twice with this same room: the second print tells an empty text from one that
// did not fit, so the two sizes must stay equal.
constexpr int32_t kPrintSize = 16384;       // room of a printed definition
constexpr int kWindowMax = 256;             // names of a browse window
// An average, not a limit on one name: a longer name takes its bytes from the others and the
// window may then end early.
constexpr uint32_t kNameRoom = 32;          // bytes of the name buffer per wanted name
constexpr uint32_t kBufferMin = 1000;
constexpr uint32_t kBufferMax = 65500;
constexpr char kTopicRef = 3;  // leads a topic reference

// The table has this single field, which is why StdTableRead returns an array of exactly one
// value.
const KgwFieldDesc kExpansion = {"EXPANSION", 2048, 0, KGW_KIND_TEXT};
const KgwFieldDesc* const kFields[] = {&kExpansion};

}  // namespace

// Puts the table's topic-set table and directory in force for the life of the object and keeps the
// session's in tab_ and dir_. An own table already works on the session's context, so nothing is
// swapped and active_ is not set here.
Switch::Switch(Gsv* gsv, StdTable* t) : gsv_(gsv), t_(t) {
  if (t == nullptr || t->own) return;
  tab_ = TpcSessionTabSwap(gsv, t->tab);
  if (gsv->core != nullptr) {
    dir_ = gsv->core->topic_dir;
    gsv->core->topic_dir = t->dir;
  }
  active_ = true;
}

Switch::~Switch() {
  if (!active_) return;
  // The table's context may have been made afresh meanwhile (a reload keeps the same table).
  t_->tab = TpcSessionTabSwap(gsv_, tab_);
  // Only the session's directory is put back; t->dir is not read from the core's slot. Code that
  // replaces the directory must therefore update t->dir itself, as Refresh and Reload do by
  // passing its address.
  if (gsv_->core != nullptr) gsv_->core->topic_dir = dir_;
}

// An own table has a null t->dir for life, so its directory is read from the core at each call and
// a reopened one is picked up.
TopicDir* Dir(Gsv* gsv, StdTable* t) {
  if (!t->own) return t->dir;
  return gsv->core != nullptr ? static_cast<TopicDir*>(gsv->core->topic_dir) : nullptr;
}

// Needs the table's context in force, because the system set is looked up in the session's current
// topic-set table.
void NoSetRenew(Gsv* gsv, StdTable* t) {
  TopicDir* d = Dir(gsv, t);
  t->no_set = d == nullptr || TopicDirSysTest(gsv, d->file) != 0 ||
              TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0) == nullptr;
  // A topic id remembered by StdTableExist means nothing in another generation of the sets, so the
  // remembered name and id are dropped together.
  if (TpcSessionGenCheck(gsv, &t->generation)) {
    t->exist_name[0] = '\0';
    t->exist_topic = 0;
  }
}

// Keeps the core's slot on the table's directory while the table's context is in force.
void SyncCore(Gsv* gsv, StdTable* t) {
  // The refresh and reopen calls take the address of t->dir and may replace the pointer; without
  // this line the core would go on using the old one until the Switch ends.
  if (!t->own && gsv->core != nullptr) gsv->core->topic_dir = t->dir;
}

// Every operation calls this right after its Switch. Between checks, no_set and the remembered
// topic stay as the last check left them.
void Refresh(Gsv* gsv, StdTable* t, bool force) {
  const uint32_t now = kos_ticks();
  // The unsigned difference stays right when the tick counter wraps: checked 0xFFFFFF00 and now
  // 0x00000100 give 512 milliseconds.
  if (!force && t->ever_checked && now - t->checked < kCheckInterval) return;
  // Stamped before the refresh and whatever comes of it, so a directory that cannot be refreshed
  // is not tried again at each operation.
  t->checked = now;
  t->ever_checked = 1;
  if (t->own) {
    if (gsv->core != nullptr) TopicDirRefresh(gsv->core, 1, 1);
  } else {
    TopicDirRefreshIn(gsv, &t->dir, 0, 1);
    SyncCore(gsv, t);
  }
  NoSetRenew(gsv, t);
}

// Reopens the directory whatever its age. The steps after the reopening run on failure too, so the
// table's state matches what is left, and rc is handed back last.
int Reload(Gsv* gsv, StdTable* t) {
  int rc;
  if (t->own) {
    if (gsv->core == nullptr || gsv->core->topic_dir == nullptr) {
      rc = -2;
    } else {
      // The core's slot has no directory type, so the reopening works on a typed local pointer,
      // which is stored back even when it fails because it may have changed.
      auto* d = static_cast<TopicDir*>(gsv->core->topic_dir);
      rc = TopicDirReopen(gsv, &d, 1);
      gsv->core->topic_dir = d;
    }
  } else if (t->dir != nullptr) {
    rc = TopicDirReopen(gsv, &t->dir, 0);
  } else {
    // A table left without a directory is not stuck: it is opened again from its root path.
    rc = TopicDirOpenIn(gsv, &t->dir, t->root, 1);
  }
  SyncCore(gsv, t);
  // Cleared here without asking, since NoSetRenew clears it only when the generation check reports
  // a change.
  t->exist_name[0] = '\0';
  t->exist_topic = 0;
  NoSetRenew(gsv, t);
  return rc;
}

namespace {

StdTable* Table(uintptr_t handle) {
  return reinterpret_cast<StdTable*>(handle);
}

const char* Root(StdTable* t) {
  return t->root;
}

// Returns -2 so that a caller can report and leave in one statement. StdTableExist does not use
// it: there a missing set is the answer "no".
int NoSet(Gsv* gsv, StdTable* t) {
  MSG_message(gsv, MCLASS_ERROR, KBSTD_E_NO_SET, Root(t));
  return -2;
}

// The answer depends on the context in force, so callers hold a Switch for their table.
TopicSetDriver* System(Gsv* gsv) {
  return TpcSessionSetGet(gsv, TPC_SET_SYSTEM, 0);
}

// The topic named exactly name in the system set, or 0.
TopicId Find(Gsv* gsv, const char* name) {
  TopicSetDriver* set = System(gsv);
  if (set == nullptr || name == nullptr || name[0] == '\0') return 0;
  int32_t found = 0;
  // The return value must be tested, not just found: the same search can give a neighbouring topic
  // for a name that does not exist, which StdTableBrowse uses to place its anchor.
  if (set->methods.find(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>(name), &found) != 0)
    return 0;
  return static_cast<TopicId>(found);
}

bool SameName(Gsv* gsv, const char* a, const char* b) {
  return CSetTextStricmp(gsv, a, b) == 0;
}

// Null becomes an empty string, so a null result means only that memory failed. The copy is
// released with HEAP_free_huge.
char* Copy(Gsv* gsv, const char* text) {
  return HEAP_strcpy_big(gsv, nullptr, text != nullptr ? text : "", HEAP_NO_COLOR);
}

// ---- Sessions ----

int StdSessionNew(uintptr_t data, uintptr_t session_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  auto* session = reinterpret_cast<KgwSession*>(session_arg);
  auto* args = reinterpret_cast<const KgwSessionArgs*>(args_arg);
  if (session == nullptr || args == nullptr) return -2;
  const auto* location = static_cast<const KbgwLocation*>(args->context);
  if (location == nullptr || location->path == nullptr || location->path[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, KBSTD_E_NO_PATH);
    return -2;
  }
  // The gateway session: the knowledge base's record and the top-level object.
  auto** record = static_cast<void**>(HEAP_alloc(gsv, nullptr, 2 * sizeof(void*), HEAP_NO_COLOR));
  if (record == nullptr) return -2;
  // StdTableNew reads these two slots by index. The location is borrowed, not copied, and each
  // table keeps the pointer as well, so it must outlive them.
  record[0] = const_cast<KbgwLocation*>(location);
  record[1] = gsv->core;
  session->handle = reinterpret_cast<uintptr_t>(record);
  return 0;
}

// Frees only the two-slot record; what its slots point to belongs to others.
int StdSessionFree(uintptr_t data, uintptr_t handle) {
  if (handle != 0) HEAP_free(G(data), nullptr, reinterpret_cast<void*>(handle));
  return 0;
}

// ---- Tables ----

void TableClose(Gsv* gsv, StdTable* t) {
  // Also serves a table that is only half made: without a topic-set table there is nothing to
  // close but the record. An own table borrows the session's context, which must stay open.
  if (!t->own && t->tab != nullptr) {
    // The closing calls work on the topic-set table in force, so the table's own one must be
    // swapped in first; otherwise the session's sets would be closed. The session's is put back
    // last.
    TpcSessionTab* before = TpcSessionTabSwap(gsv, t->tab);
    TpcSessionSetsClose(gsv);
    TopicDirCloseIn(gsv, &t->dir);
    TpcSessionTabFree(gsv);
    TpcSessionTabSwap(gsv, before);
  }
  HEAP_free(gsv, nullptr, t);
}

int StdTableNew(uintptr_t data, uintptr_t session, uintptr_t table_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  auto** record = reinterpret_cast<void**>(session);
  auto* table = reinterpret_cast<KgwTable*>(table_arg);
  auto* args = reinterpret_cast<const KgwTableArgs*>(args_arg);
  if (record == nullptr || table == nullptr || args == nullptr) return -2;
  if (args->table == nullptr || CSetTextStricmp(gsv, args->table, "KB") != 0) {
    MSG_message(gsv, MCLASS_ERROR, KBSTD_E_TABLE, args->table != nullptr ? args->table : "");
    return -2;
  }
  const auto* location = static_cast<const KbgwLocation*>(record[0]);
  auto* t = static_cast<StdTable*>(HEAP_alloc(gsv, nullptr, sizeof(StdTable), HEAP_NO_COLOR));
  if (t == nullptr) return -2;
  // The zeros matter on the failure paths: own, tab and dir at zero tell TableClose that no
  // context exists yet.
  memset(t, 0, sizeof *t);
  t->location = location;
  t->core = static_cast<ZynCore*>(record[1]);
  if (IO_fname_import(gsv, location->path, t->root) == nullptr) {
    HEAP_free(gsv, nullptr, t);
    return -2;
  }
  if (args->flags & KGW_TABLE_CREATE) {
    if (IO_isdir(gsv, t->root) != 1 && IO_fileexists(gsv, t->root) != 1) {
      MSG_message(gsv, MCLASS_WARNING, API_E_TOPICDIR_MADE, t->root);
      if (IO_mkdir(gsv, t->root) != 0) {
        HEAP_free(gsv, nullptr, t);
        return -2;
      }
    }
    // The 8 extra bytes hold "/sysind" and its terminator, so a root that is too long shows up as
    // a length of IO_NAME_SIZE or more and is refused below instead of being cut.
    char sysind[IO_NAME_SIZE + 8];
    STR_sprintf(gsv, sysind, sizeof sysind, "%s/%s", t->root, "sysind");
    if (strlen(sysind) >= IO_NAME_SIZE ||
        (IO_isdir(gsv, sysind) != 1 && IO_mkdir(gsv, sysind) != 0)) {
      HEAP_free(gsv, nullptr, t);
      return -2;
    }
  }
  ZynCore* core = gsv->core;
  auto* own = core != nullptr ? static_cast<TopicDir*>(core->topic_dir) : nullptr;
  // The paths are compared byte for byte, so another spelling of the session's directory gets a
  // context of its own.
  if (own != nullptr && own->root != nullptr && strcmp(own->root, t->root) == 0) {
    t->own = 1;
  } else {
    // A topic context of the table's own: a fresh topic-set table, and the directory opened in it.
    TpcSessionTab* before = TpcSessionTabSwap(gsv, nullptr);
    // With a null table swapped in, the new one is made beside the session's and not over it. The
    // session's table is back in place before the result is looked at, so the failure return needs
    // no further undoing.
    const bool made = TpcSessionTabNew(gsv, 0) == 0;
    t->tab = TpcSessionTabOwn(gsv);
    TpcSessionTabSwap(gsv, before);
    if (!made || t->tab == nullptr) {
      TableClose(gsv, t);
      return -2;
    }
    // A failed opening leaves the table without a directory: it is closed below.
    Switch context(gsv, t);
    TopicDirOpenIn(gsv, &t->dir, t->root, 1);
  }
  int rc = 0;
  {
    // The Switch above was made while t->dir was still null and put that null in the core's slot.
    // This second one puts the opened directory in force before NoSetRenew looks for the system
    // set.
    Switch context(gsv, t);
    // Only a table with its own context must have a directory here; for an own table t->dir is
    // null by design.
    if (!t->own && t->dir == nullptr) rc = -2;
    t->checked = kos_ticks();
    t->ever_checked = 1;
    // A directory without a system set is not an error: the table opens with no_set on, and read,
    // find and browse report it later.
    if (rc == 0) NoSetRenew(gsv, t);
  }
  // Tested after the block has ended, because TableClose frees t and the Switch destructor still
  // writes to it.
  if (rc < 0) {
    TableClose(gsv, t);
    return -2;
  }
  table->handle = reinterpret_cast<uintptr_t>(t);
  // The table stands and may be written (its writes are commands under the folder's lock).
  return 0;
}

int StdTableFree(uintptr_t data, uintptr_t handle) {
  if (handle != 0) TableClose(G(data), Table(handle));
  return 0;
}

int StdTableGetInfo(uintptr_t data, uintptr_t, uintptr_t request_arg, uintptr_t out_arg) {
  Gsv* gsv = G(data);
  auto* request = reinterpret_cast<const KgwInfoRequest*>(request_arg);
  auto** out = reinterpret_cast<KgwInfoBlock**>(out_arg);
  if (out == nullptr) return -2;
  *out = nullptr;
  auto* block =
      static_cast<KgwInfoBlock*>(HEAP_alloc(gsv, nullptr, sizeof(KgwInfoBlock), HEAP_NO_COLOR));
  if (block == nullptr) return -2;
  // A null request counts as a request for the fields; any other item gets a valid block with no
  // fields.
  const bool fields = request == nullptr || request->item == KGW_INFO_FIELDS;
  *block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, static_cast<uint16_t>(fields ? 1 : 0),
                        fields ? kFields : nullptr, 0};
  *out = block;
  return 0;
}

int StdTableGetInfoFree(uintptr_t data, uintptr_t, uintptr_t info_arg) {
  // The field list is static, so the block is all there is to free.
  if (info_arg != 0) HEAP_free(G(data), nullptr, reinterpret_cast<void*>(info_arg));
  return 0;
}

// The definition of a topic: a reference to it for the session's own topic sets, else its query
// text (its name in double quotes when it prints as nothing).
char* Definition(Gsv* gsv, StdTable* t, TopicId topic) {
  // A topic id has meaning only inside the session's own sets, so only an own table may answer
  // with one. Topic 4660 gives the byte 3 followed by "0x1234".
  if (t->own) {
    char text[32];
    STR_sprintf(gsv, text, sizeof text, "%c0x%lX", kTopicRef, static_cast<unsigned long>(topic));
    return Copy(gsv, text);
  }
  char* printed = TPCbplus_print(gsv, topic, nullptr, kPrintSize, 0);
  if (printed != nullptr) return printed;
  // Nothing printed: an empty print, or one that did not fit (which a print into a buffer of the
  // same room still shows).
  std::vector<char> probe(kPrintSize);
  // Text here means that the definition exists but is too long, and the read fails. Null means
  // there was nothing to print, so a topic named cat yields "cat" with its quotes.
  if (TPCbplus_print(gsv, topic, probe.data(), kPrintSize, 0) != nullptr) return nullptr;
  const char* name = TPC_sugar_text(gsv, topic, TPC_ATTR_NAME);
  return Copy(gsv, (std::string("\"") + (name != nullptr ? name : "") + "\"").c_str());
}

// Reads the first key only. On every failure *out stays null, and on success the record owns the
// value until StdTableReadFree.
int StdTableRead(uintptr_t data, uintptr_t handle, uintptr_t request_arg, uintptr_t out_arg) {
  Gsv* gsv = G(data);
  StdTable* t = Table(handle);
  auto* request = reinterpret_cast<const KgwReadRequest*>(request_arg);
  auto** out = reinterpret_cast<KgwReadRecord**>(out_arg);
  if (out == nullptr) return -2;
  *out = nullptr;
  if (t == nullptr || request == nullptr || request->key_count == 0 || request->keys == nullptr ||
      request->keys[0] == nullptr)
    return -2;
  Switch context(gsv, t);
  Refresh(gsv, t, false);
  if (t->no_set) return NoSet(gsv, t);
  const char* key = request->keys[0];
  TopicId topic = 0;
  // An existence test is often followed by a read of the same name, and this saves the second
  // search. It must come after Refresh, which may have dropped the remembered topic.
  if (t->exist_topic != 0 && SameName(gsv, t->exist_name, key))
    topic = t->exist_topic;
  else
    topic = Find(gsv, key);
  if (topic == 0) {
    MSG_message(gsv, MCLASS_ERROR, KBSTD_E_NO_TOPIC, Root(t), key);
    return -2;
  }
  char* value = Definition(gsv, t, topic);
  if (value == nullptr) return -2;
  auto* record =
      static_cast<KgwReadRecord*>(HEAP_alloc(gsv, nullptr, sizeof(KgwReadRecord), HEAP_NO_COLOR));
  auto** values = static_cast<char**>(HEAP_alloc(gsv, nullptr, sizeof(char*), HEAP_NO_COLOR));
  if (record == nullptr || values == nullptr) {
    HEAP_free_huge(gsv, nullptr, value);
    HEAP_free(gsv, nullptr, record);
    HEAP_free(gsv, nullptr, values);
    return -2;
  }
  values[0] = value;
  *record = KgwReadRecord{sizeof(KgwReadRecord), KGW_VERSION, 1, 1, values};
  *out = record;
  return 0;
}

int StdTableReadFree(uintptr_t data, uintptr_t, uintptr_t record_arg) {
  Gsv* gsv = G(data);
  auto* record = reinterpret_cast<KgwReadRecord*>(record_arg);
  if (record == nullptr) return 0;
  if (record->values != nullptr) {
    // The value came from the big-block allocator and the array and record from the plain one, so
    // each goes back through its own free call, innermost first.
    HEAP_free_huge(gsv, nullptr, record->values[0]);
    HEAP_free(gsv, nullptr, record->values);
  }
  HEAP_free(gsv, nullptr, record);
  return 0;
}

int StdTableExist(uintptr_t data, uintptr_t handle, uintptr_t request_arg) {
  Gsv* gsv = G(data);
  StdTable* t = Table(handle);
  auto* request = reinterpret_cast<KgwExistRequest*>(request_arg);
  if (t == nullptr || request == nullptr || request->key_count == 0 || request->keys == nullptr ||
      request->flags == nullptr)
    return -2;
  Switch context(gsv, t);
  Refresh(gsv, t, false);
  request->flags[0] = 0;
  const char* key = request->keys[0];
  // A table without a set and a null key both answer "no" with a return of 0; only a malformed
  // request fails.
  if (t->no_set || key == nullptr) return 0;
  const TopicId topic = Find(gsv, key);
  // A group without content counts as missing here, though StdTableRead does not make this test.
  if (topic == 0 || TpcEmptyGroupTest(gsv, topic)) return 0;
  request->flags[0] = 1;
  STR_0ncpy(gsv, t->exist_name, key, sizeof t->exist_name);
  // A key longer than kNameMax is cut in exist_name, and the cut form could match a different key
  // in StdTableRead. Topic 0 keeps such an entry from being used.
  t->exist_topic = strlen(key) <= static_cast<size_t>(kNameMax) ? topic : 0;
  return 0;
}

int StdTableUpdate(uintptr_t data, uintptr_t handle, uintptr_t request_arg) {
  Gsv* gsv = G(data);
  StdTable* t = Table(handle);
  if (t == nullptr) return -2;
  Switch context(gsv, t);
  Refresh(gsv, t, false);
  // The no_set state is not tested here, unlike in read, find and browse; the request goes to
  // Command as it came, null included.
  return Command(gsv, t, reinterpret_cast<const KgwUpdateRequest*>(request_arg));
}

// ---- Find ----

void FindFree(Gsv* gsv, KbgwFindResult* r) {
  if (r == nullptr) return;
  // Only count names are freed, which is right for a half-filled result too, since StdTableFind
  // raises count after each successful copy.
  for (uint32_t i = 0; r->names != nullptr && i < r->count; ++i)
    HEAP_free_huge(gsv, nullptr, r->names[i]);
  if (r->names != nullptr) HEAP_free_huge(gsv, nullptr, r->names);
  HEAP_free(gsv, nullptr, r);
}

int StdTableFind(uintptr_t data, uintptr_t handle, uintptr_t query_arg, uintptr_t out_arg) {
  Gsv* gsv = G(data);
  StdTable* t = Table(handle);
  auto* query = reinterpret_cast<const KbgwFindRequest*>(query_arg);
  auto** out = reinterpret_cast<KbgwFindResult**>(out_arg);
  if (out == nullptr) return -2;
  *out = nullptr;
  if (t == nullptr) return -2;
  Switch context(gsv, t);
  Refresh(gsv, t, false);
  if (t->no_set) return NoSet(gsv, t);
  if (query == nullptr || query->text == nullptr) return -2;
  // Other modes succeed with *out left null, so a return of 0 does not promise a result.
  if (query->mode != KBGW_FIND_GROUP) return 0;
  auto* r =
      static_cast<KbgwFindResult*>(HEAP_alloc(gsv, nullptr, sizeof(KbgwFindResult), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  *r = KbgwFindResult{sizeof(KbgwFindResult), KGW_VERSION, 0, 0, nullptr};
  const TopicId topic = Find(gsv, query->text);
  TopicSetDriver* set = System(gsv);
  // The named topics above: every parent link is followed; an unnamed parent passes through to
  // its own parents. Each topic is visited once.
  std::vector<std::string> names;
  std::unordered_set<TopicId> seen;
  std::vector<TopicId> queue;
  // An unknown name leaves the queue empty and gives a result with no matches, not an error.
  if (topic != 0) queue.push_back(topic);
  bool ok = true;
  // A chain of parent links is walked at most as many steps as the set has links.
  intptr_t links = 0;
  if (set->methods.header_get(gsv, set, TPC_HDR_LINKS, &links) < 0) ok = false;
  while (ok && !queue.empty()) {
    const TopicId at = queue.back();
    queue.pop_back();
    intptr_t steps = 0;
    for (auto link = static_cast<TopicId>(TPC_sugar_int(gsv, at, TPC_ATTR_PLINK)); link != 0;
         link = static_cast<TopicId>(TPC_sugar_int(gsv, link, TPC_ATTR_PNEXT))) {
      // No parent chain can be longer than the number of links in the set. With 3 links a fourth
      // step proves that the chain loops, and the find fails instead of running forever.
      if (++steps > links) {
        ok = false;
        break;
      }
      const auto parent = static_cast<TopicId>(TPC_sugar_int(gsv, link, TPC_ATTR_PNODE));
      // The parent is marked before its name is looked at, so one reached by several paths is
      // counted once and an unnamed one is expanded once.
      if (parent == 0 || !seen.insert(parent).second) continue;
      const char* name = TPC_sugar_text(gsv, parent, TPC_ATTR_NAME);
      if (name != nullptr && name[0] != '\0') {
        // Every named parent is counted but only the first maximum names are kept: 5 parents with
        // a maximum of 3 give matches 5 and count 3.
        ++r->matches;
        if (names.size() < query->maximum) names.emplace_back(name);
      } else {
        queue.push_back(parent);
      }
    }
  }
  if (ok && !names.empty()) {
    // The array grows by 8 names.
    const size_t capacity = (names.size() + 7) / 8 * 8;
    // Nine names get room for 16 pointers. The slots past count are not filled, so readers must go
    // by count.
    r->names = static_cast<char**>(HEAP_alloc_huge(
        gsv, nullptr, static_cast<uint32_t>(capacity * sizeof(char*)), HEAP_NO_COLOR));
    ok = r->names != nullptr;
    for (size_t i = 0; ok && i < names.size(); ++i) {
      r->names[i] = Copy(gsv, names[i].c_str());
      ok = r->names[i] != nullptr;
      if (ok) ++r->count;
    }
  }
  if (!ok) {
    FindFree(gsv, r);
    return -2;
  }
  *out = r;
  return 0;
}

int StdTableFindFree(uintptr_t data, uintptr_t, uintptr_t result_arg) {
  FindFree(G(data), reinterpret_cast<KbgwFindResult*>(result_arg));
  return 0;
}

// ---- Browse ----

// The groups: the named topics without parents, in internal-id order.
struct Group {
  int32_t iid;
  TopicId topic;
};

int CollectGroup(Gsv* gsv, uintptr_t argument, TopicId topic) {
  auto* groups = reinterpret_cast<std::vector<Group>*>(argument);
  // A link of 0 means no parent, which makes the topic a root. Topics passed over return 0 like
  // those taken, so a skip is not taken for a failure of the walk.
  if (TPC_sugar_int(gsv, topic, TPC_ATTR_PLINK) != 0) return 0;
  const char* name = TPC_sugar_text(gsv, topic, TPC_ATTR_NAME);
  if (name == nullptr || name[0] == '\0') return 0;
  groups->push_back(Group{TPC_sugar_int(gsv, topic, TPC_ATTR_IID), topic});
  return 0;
}

void BrowseFree(Gsv* gsv, KbgwBrowseResult* r) {
  if (r == nullptr) return;
  HEAP_free_huge(gsv, nullptr, r->start);
  if (r->names != nullptr) {
    // The first name starts at offset 0, so names[0] is the address of the whole buffer and the
    // other names must not be freed. With count 0 the buffer has already been released by
    // StdTableBrowse.
    if (r->count > 0) HEAP_free_huge(gsv, nullptr, r->names[0]);  // the one name buffer
    HEAP_free_huge(gsv, nullptr, r->names);
  }
  HEAP_free(gsv, nullptr, r);
}

int StdTableBrowse(uintptr_t data, uintptr_t handle, uintptr_t request_arg, uintptr_t out_arg) {
  Gsv* gsv = G(data);
  StdTable* t = Table(handle);
  auto* request = reinterpret_cast<const KbgwBrowseRequest*>(request_arg);
  auto** out = reinterpret_cast<KbgwBrowseResult**>(out_arg);
  if (out == nullptr) return -2;
  *out = nullptr;
  if (t == nullptr || request == nullptr) return -2;
  Switch context(gsv, t);
  Refresh(gsv, t, false);
  if (t->no_set) return NoSet(gsv, t);
  TopicSetDriver* set = System(gsv);
  const bool groups_only = request->groups_only != 0;
  const char* start =
      request->start != nullptr && request->start[0] != '\0' ? request->start : nullptr;
  // The list: its length, where the anchor stands, and the name at a place.
  std::vector<Group> groups;
  uint32_t total = 0;
  if (groups_only) {
    if (TpcSetForEach(gsv, set, TPC_HDR_TOPICS, CollectGroup,
                      reinterpret_cast<uintptr_t>(&groups)) < 0)
      return -2;
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.iid < b.iid; });
    total = static_cast<uint32_t>(groups.size());
  } else {
    intptr_t names = 0;
    // The full list is not collected: its length comes from the set's header, and the window's
    // names are fetched by place later.
    if (set->methods.header_get(gsv, set, TPC_HDR_NAMES, &names) < 0) return -2;
    total = static_cast<uint32_t>(names);
  }
  uint32_t anchor = 0;
  bool found = false;
  if (start != nullptr) {
    if (groups_only) {
      // A start name that is not a group leaves the anchor at 0 and found false, so the window
      // opens at the head of the list.
      const TopicId topic = Find(gsv, start);
      for (uint32_t i = 0; topic != 0 && i < total; ++i)
        if (groups[i].topic == topic) {
          anchor = i;
          found = true;
          break;
        }
    } else {
      int32_t position = 0;
      if (set->methods.find(gsv, set, TPC_FIND_EXACT, reinterpret_cast<uintptr_t>(start),
                            &position) == 0) {
        anchor = static_cast<uint32_t>(position);
        found = true;
      } else {
        // Where the name would stand: the place of the first name not below it.
        int32_t topic = 0;
        const int rc =
            set->methods.find(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>(start), &topic);
        // The end of the list is the fallback when no name stands at or after the wanted one; the
        // clamp below turns it into the last entry.
        int32_t at = static_cast<int32_t>(total);
        if (rc >= 0 && topic != 0 &&
            set->methods.find(gsv, set, TPC_FIND_POSITION, static_cast<uintptr_t>(topic), &at) != 0)
          at = static_cast<int32_t>(total);
        anchor = static_cast<uint32_t>(at);
      }
    }
  } else {
    // The position is in thousandths of the list: 500 of 240 names gives 120. The product is taken
    // in 64 bits because it can pass 32 bits on a large set.
    anchor = static_cast<uint32_t>(static_cast<uint64_t>(request->position) * total / 1000);
  }
  // Position 1000 gives an anchor equal to total, one past the end, and is brought back to the
  // last name.
  if (anchor >= total) anchor = total > 0 ? total - 1 : 0;
  uint32_t window = request->window;
  // A window of 0 asks for the whole list, still subject to kWindowMax.
  if (window == 0 || window > total) window = total;
  if (window > kWindowMax) window = kWindowMax;
  // The test keeps the unsigned subtraction from wrapping when fewer names precede the anchor than
  // were asked for.
  uint32_t first = request->before < anchor ? anchor - request->before : 0;
  // Near the end the window slides back to stay full: with 240 names, a window of 20 and first at
  // 230, it starts at 220. The window is never larger than total, so this cannot wrap.
  if (first + window > total) first = total - window;

  auto* r = static_cast<KbgwBrowseResult*>(
      HEAP_alloc(gsv, nullptr, sizeof(KbgwBrowseResult), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  // The zeros let BrowseFree run at any later stage, when the names are not yet there.
  memset(r, 0, sizeof *r);
  r->size = sizeof(KbgwBrowseResult);
  r->version = KGW_VERSION;
  r->total = total;
  r->kind = KBGW_BROWSE_POSITION;
  // The anchor is given as an index into the window, or -1 when the name was not found and only
  // its place was used.
  r->anchor = found ? static_cast<int32_t>(anchor - first) : -1;
  if (start != nullptr && (r->start = Copy(gsv, start)) == nullptr) {
    BrowseFree(gsv, r);
    return -2;
  }
  // An empty list returns 1 with a valid result that the caller still frees. Leaving here also
  // keeps total from being a zero divisor below.
  if (total == 0) {
    *out = r;
    return 1;
  }
  // The window's names, in one buffer of kNameRoom bytes a wanted name; the window ends early
  // when the buffer is full.
  uint32_t room = window * kNameRoom;
  // Ten names would ask for 320 bytes and get 1000; a full window of 256 gets 8192.
  room = std::min(std::max(room, kBufferMin), kBufferMax);
  auto* buffer = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, room, HEAP_NO_COLOR));
  r->names = static_cast<char**>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>((window > 0 ? window : 1) * sizeof(char*)),
      HEAP_NO_COLOR));
  if (buffer == nullptr || r->names == nullptr) {
    // Until names[0] points to it, the buffer is not reachable from r, so it is released
    // separately.
    HEAP_free_huge(gsv, nullptr, buffer);
    BrowseFree(gsv, r);
    return -2;
  }
  uint32_t used = 0;
  for (uint32_t i = 0; i < window; ++i) {
    TopicId topic = 0;
    if (groups_only) {
      topic = groups[first + i].topic;
    } else {
      int32_t at = 0;
      if (set->methods.find(gsv, set, TPC_FIND_AT, first + i, &at) != 0) break;
      topic = static_cast<TopicId>(at);
    }
    const char* name = TPC_sugar_text(gsv, topic, TPC_ATTR_NAME);
    // A missing name is stored as an empty string, so each entry keeps its place in the window.
    const size_t n = name != nullptr ? strlen(name) + 1 : 1;
    // A name that does not fit ends the window; it is never stored cut.
    if (used + n > room) break;
    memcpy(buffer + used, name != nullptr ? name : "", n);
    r->names[r->count++] = buffer + used;
    used += static_cast<uint32_t>(n);
  }
  // With no name stored nothing points to the buffer, and BrowseFree could not find it.
  if (r->count == 0) HEAP_free_huge(gsv, nullptr, buffer);
  // Both figures are thousandths of the list, so they fit 16 bits: first 120 of 240 gives 500, and
  // 20 names give 83. The size uses the names really returned, not the window asked for.
  r->window_start = static_cast<uint16_t>(static_cast<uint64_t>(first) * 1000 / total);
  r->window_size = static_cast<uint16_t>(static_cast<uint64_t>(r->count) * 1000 / total);
  *out = r;
  return 0;
}

int StdTableBrowseFree(uintptr_t data, uintptr_t, uintptr_t result_arg) {
  BrowseFree(G(data), reinterpret_cast<KbgwBrowseResult*>(result_arg));
  return 0;
}

uintptr_t F(void* function) {
  return reinterpret_cast<uintptr_t>(function);
}

// After the leading "Kgw" come pairs of a method's name and its function, ended by a pair of
// zeros. A name without its function would shift every pair after it.
const uintptr_t kStdInfo[] = {
    reinterpret_cast<uintptr_t>("Kgw"),
    reinterpret_cast<uintptr_t>("SessionNew"),
    F(reinterpret_cast<void*>(StdSessionNew)),
    reinterpret_cast<uintptr_t>("SessionFree"),
    F(reinterpret_cast<void*>(StdSessionFree)),
    reinterpret_cast<uintptr_t>("TableNew"),
    F(reinterpret_cast<void*>(StdTableNew)),
    reinterpret_cast<uintptr_t>("TableFree"),
    F(reinterpret_cast<void*>(StdTableFree)),
    reinterpret_cast<uintptr_t>("TableGetInfo"),
    F(reinterpret_cast<void*>(StdTableGetInfo)),
    reinterpret_cast<uintptr_t>("TableGetInfoFree"),
    F(reinterpret_cast<void*>(StdTableGetInfoFree)),
    reinterpret_cast<uintptr_t>("TableRead"),
    F(reinterpret_cast<void*>(StdTableRead)),
    reinterpret_cast<uintptr_t>("TableReadFree"),
    F(reinterpret_cast<void*>(StdTableReadFree)),
    reinterpret_cast<uintptr_t>("TableExist"),
    F(reinterpret_cast<void*>(StdTableExist)),
    reinterpret_cast<uintptr_t>("TableUpdate"),
    F(reinterpret_cast<void*>(StdTableUpdate)),
    reinterpret_cast<uintptr_t>("TableFind"),
    F(reinterpret_cast<void*>(StdTableFind)),
    reinterpret_cast<uintptr_t>("TableFindFree"),
    F(reinterpret_cast<void*>(StdTableFindFree)),
    reinterpret_cast<uintptr_t>("TableBrowse"),
    F(reinterpret_cast<void*>(StdTableBrowse)),
    reinterpret_cast<uintptr_t>("TableBrowseFree"),
    F(reinterpret_cast<void*>(StdTableBrowseFree)),
    0,
    0,
};

}  // namespace

}  // namespace zyn_kbgw

int KbgwStdRegister(Gsv* gsv) {
  const DriverDescriptor descriptor = {KGW_STD_GATEWAY, zyn_kbgw::kStdInfo, 0};
  // Any negative result is reported as -2, and zero or a positive one as 0.
  return DriverRegister(gsv, &descriptor) < 0 ? -2 : 0;
}
