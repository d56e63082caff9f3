// Documents by id: deleting them (DEL submissions of their keys, collection by collection),
// mapping an id to its key and a key to its id, writing one field value straight into a
// document's partition, and resolving the document of a call from an id or a search rank.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <zyn/admin.h>
#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/collection.h>
#include <zyn/docread.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/kdb.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/retrieval.h>
#include <zyn/service.h>
#include <zyn/strutil.h>

#include "api/api_lib.h"
#include "api/doc_lib.h"
#include "api/search_lib.h"
#include "collection/collection_lib.h"

namespace {

// The keys gathered for one collection, on the session heap.
struct Gathered {
  Gsv* gsv;
  // Stays null until the first key is stored. After that, the keys held at one time belong to this
  // one collection.
  ZynCollection* collection = nullptr;
  std::vector<char*> keys;
  explicit Gathered(Gsv* g) : gsv(g) {}
  // Frees the keys on the way out when DeleteIds leaves early or a vector throws.
  ~Gathered() { Clear(); }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  void Clear() {
    for (char* k : keys) HEAP_free_huge(gsv, nullptr, k);
    keys.clear();
  }
};

// Submits the gathered keys to their collection as DEL submissions of at most
// ZYN_DOC_DELETE_PIECE keys each, then frees them. 0 or -2.
int SubmitGathered(Gsv* gsv, Gathered* g) {
  int status = 0;
  // Each turn takes the next slice of the key list. If the limit were 100, 250 keys would go out
  // as 100, 100 and 50.
  for (size_t at = 0; status == 0 && at < g->keys.size(); at += ZYN_DOC_DELETE_PIECE) {
    const size_t n = std::min<size_t>(ZYN_DOC_DELETE_PIECE, g->keys.size() - at);
    ZynCollectionSubmitArg s{};
    s.size = sizeof s;
    s.version = ZYN_VERSION;
    s.operation = ZYN_SUBMIT_DELETE;
    s.count = static_cast<uint32_t>(n);
    s.entries = g->keys.data() + at;
    s.bulk_start = -1;
    // Only a negative result counts as a failure. It ends the loop, so later pieces are not sent,
    // while pieces already submitted are not taken back.
    if (zynCollectionSubmit(gsv, g->collection, &s) < 0) status = -2;
  }
  // The keys are released after a failure too, so the same list is not submitted twice.
  g->Clear();
  return status;
}

// The key of a document ("ZynKgwKey" through the session-key list) as a new huge block of the
// session heap, or null.
char* KeyOf(Gsv* gsv, DlstObj* keys, uint32_t id) {
  // The route may replace both the list and the entry number. Both are local to this function, so
  // the caller's list pointer stays as it was for the next id.
  uint32_t entry = id;
  zynDocRoute(gsv, id, KGW_KEY_FIELD, &keys, &entry);
  const int32_t size = DlstEntSize(gsv, keys, entry, KGW_KEY_FIELD);
  if (size <= 0) return nullptr;
  auto* key = static_cast<char*>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(size) + 1, HEAP_NO_COLOR));
  if (key == nullptr) return nullptr;
  // An empty key is handled like a failed read: the block is freed and the caller sees a document
  // without a key.
  if (DlstEntRdPrn(gsv, keys, entry, KGW_KEY_FIELD, key, static_cast<uint32_t>(size) + 1, 0) != 0 ||
      key[0] == '\0') {
    HEAP_free_huge(gsv, nullptr, key);
    return nullptr;
  }
  return key;
}

// A session is restricted when it has a security number other than 0xFFFFFFFF or a security query
// that is not empty. Either one is enough.
bool Restricted(const ZynSession* session) {
  return session->security_number != 0xFFFFFFFFu ||
         (session->security_query != nullptr && session->security_query[0] != '\0');
}

// Accepts null, which is what ZynDocMap passes after a failed mapping. The key goes first because
// it is reached through the block.
void MapInfoFree(Gsv* gsv, ZynDocMapInfo* block) {
  if (block == nullptr) return;
  if (block->key != nullptr) HEAP_free_huge(gsv, nullptr, block->key);
  zynObjInfoFree(gsv, nullptr, block);
}

// The frame of ZynDocDelete, ZynDocMap and ZynDocWrite before the worker: the session, the exact
// record size and version, the gate, the session and its core.
int Frame(ZynSession* session, const void* record, size_t size, ZynGate& gate, Gsv** gsv) {
  *gsv = FrameGsvOf(session, FrameKind::kObject);
  if (*gsv == nullptr) return ZYN_E_HANDLE;
  const auto* h = static_cast<const ZynArgHeader*>(record);
  // The size must match exactly, where zynCheckRecord would accept a range. A null record gives
  // the same status.
  if (h == nullptr || h->size != size) return ZYN_E_RECORD;
  if (h->version > ZYN_VERSION) return ZYN_E_VERSION;
  // The gate belongs to the calling shell, so it stays entered after this function returns and is
  // left when the shell ends.
  if (int status = gate.Enter(*gsv)) return status;
  // The session is checked only now, because the call this one waited for at the gate may have
  // freed it.
  return zynCheckSessionIn(gate, session);
}

int DeleteIds(Gsv* gsv, ZynSession* session, const ZynDocDeleteArg* r);

}  // namespace

extern "C" {

ZYN_API int zynDocDelete(Gsv* gsv, ZynSession* session, const ZynDocDeleteArg* r) {
  // 1.
  if (r->count == 0) return 0;
  if (r->ids == nullptr) return ZYN_E_MISSING;
  // The vectors used by the worker can throw, and the exception is turned into a status here so
  // that it does not leave a C function.
  try {
    return DeleteIds(gsv, session, r);
  } catch (const std::bad_alloc&) {
    return ZYN_E_MEMORY;
  }
}

}  // extern "C"

namespace {

int DeleteIds(Gsv* gsv, ZynSession* session, const ZynDocDeleteArg* r) {
  // 2.
  std::vector<uint32_t> ids(r->ids, r->ids + r->count);
  // Sorting brings equal ids together so that a key is not submitted twice: 9, 4, 9 becomes 4, 9.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  DlstObj* keys = zynDocKeys(session->core);
  Gathered g(gsv);
  // 3. and 4. Ids without a collection, refused by the access test, deleted already or without
  // a key are skipped silently.
  for (uint32_t id : ids) {
    ZynCollection* c = nullptr;
    if (zynDocReach(gsv, session, id, &c) != 0) continue;
    char* key = KeyOf(gsv, keys, id);
    if (key == nullptr) continue;
    // A change of collection sends off what was gathered so far. Documents in collections A, A, B
    // give one submission of two keys to A here and one of a single key to B after the loop. The
    // new key is not in the list yet, so a failure must free it separately.
    if (c != g.collection && !g.keys.empty() && SubmitGathered(gsv, &g) != 0) {
      HEAP_free_huge(gsv, nullptr, key);
      return -2;
    }
    // Set only after the submission above, which still needs the previous collection.
    g.collection = c;
    g.keys.push_back(key);
  }
  // 5.
  return g.keys.empty() ? 0 : SubmitGathered(gsv, &g);
}

}  // namespace

extern "C" {

ZYN_API int zynDocMap(Gsv* gsv, ZynSession* session, const ZynDocMapArg* r, ZynDocMapInfo** out) {
  *out = nullptr;
  ZynCore* core = session->core;
  // 1.
  if (r->id == 0 && (r->key == nullptr || r->key[0] == '\0')) return ZYN_E_MISSING;
  // 2.
  auto* b = static_cast<ZynDocMapInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynDocMapInfo)));
  if (b == nullptr) return -2;
  b->session = session;
  int status = 0;
  ZynCollection* c = nullptr;
  if (r->id != 0) {
    // 3.
    status = zynDocReach(gsv, session, r->id, &c);
    // A caller that names a collection gets only documents of that collection, even when the
    // session can reach the id elsewhere.
    if (status == 0 && r->collection != nullptr && r->collection != c) status = ZYN_E_NO_DOCUMENT;
    char* key = nullptr;
    if (status == 0) {
      key = KeyOf(gsv, zynDocKeys(core), r->id);
      if (key == nullptr) status = ZYN_E_NO_DOCUMENT;
    }
    if (status == 0) {
      // The key read from the list is in the internal character set and is converted for the
      // application. The result is then copied to the session heap, because MapInfoFree releases
      // the block's key with HEAP_free_huge and not with CSetStrFree.
      char* exported = CSetStrExport(gsv, session->charmap, key);
      b->key =
          exported != nullptr ? HEAP_strcpy_big(gsv, nullptr, exported, HEAP_NO_COLOR) : nullptr;
      if (exported != nullptr) CSetStrFree(gsv, exported);
      if (b->key == nullptr) status = ZYN_E_MEMORY;
      b->id = r->id;
    }
    if (key != nullptr) HEAP_free_huge(gsv, nullptr, key);
  } else {
    // 4. The key map applies the access test of the core's first session; the document found
    // must pass this session's too.
    char* key = CSetStrImport(gsv, session->charmap, r->key);
    if (key == nullptr) status = ZYN_E_MEMORY;
    uint32_t id = 0;
    // A first miss is not final. The named collection, or the whole core when none is named, is
    // loaded again and the key is looked up once more; only a second miss means there is no such
    // document.
    if (status == 0 && ZynMapKey(gsv, r->collection, key, &id) != 0) {
      if (r->collection != nullptr)
        zynPddLoad(r->collection);
      else
        zynPddReload(core);
      if (ZynMapKey(gsv, r->collection, key, &id) != 0) status = ZYN_E_NO_DOCUMENT;
    }
    if (key != nullptr) CSetStrFree(gsv, key);
    if (status == 0) status = zynDocReach(gsv, session, id, &c);
    if (status == 0 && r->collection != nullptr && r->collection != c) status = ZYN_E_NO_DOCUMENT;
    if (status == 0) {
      // The caller's own spelling of the key is returned. It is already in the application's
      // character set, so no export is needed.
      b->key = HEAP_strcpy_big(gsv, nullptr, r->key, HEAP_NO_COLOR);
      if (b->key == nullptr) status = ZYN_E_MEMORY;
      b->id = id;
    }
  }
  // 5.
  if (status != 0) {
    // Also releases a key that was already stored in the block. The caller's pointer is still null
    // at this point.
    MapInfoFree(gsv, b);
    return status;
  }
  b->collection = c;
  *out = b;
  return 0;
}

ZYN_API int zynDocWrite(Gsv* gsv, ZynSession* session, const ZynDocWriteArg* r) {
  // 1.
  if (r->field == nullptr || r->field[0] == '\0') return ZYN_E_MISSING;
  // With the kind limited to this range, the switch below can treat what is neither integer nor
  // raw as text.
  if (r->kind < ZYN_DOCVAL_INTEGER || r->kind > ZYN_DOCVAL_TEXT) return ZYN_E_VALUE;
  // A document's access value and its key are not its reader's to change.
  if (Restricted(session) &&
      (strcasecmp(r->field, "_SECURITY") == 0 || strcasecmp(r->field, KGW_KEY_FIELD) == 0)) {
    MSG_message(gsv, MCLASS_ERROR, DOC_E_PROTECTED, r->field);
    return ZYN_E_VALUE;
  }
  ZynCore* core = session->core;
  ZynCollection* c = nullptr;
  if (int status = zynDocReach(gsv, session, r->id, &c)) return status;
  DlstObj* keys = zynDocKeys(core);
  // The partition's document database takes the value when it has the field: then the write is
  // committed under the collection's write lock, and a partition being merged refuses it.
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (PartSesFind(gsv, r->id, &part, &offset) != 0 || part == nullptr) return ZYN_E_NO_DOCUMENT;
  KdbHandle* db = part->view.documents;
  // A field unknown to the document database is still written through the list, but without the
  // lock, commit and scan that follow for a stored one.
  const bool stored = db != nullptr && KDBN_id_quiet(gsv, db, r->field) >= 0;
  char merge[IO_NAME_SIZE] = "";
  if (stored) {
    // Five bytes are kept for ".mrg" and the closing NUL, so the longest accepted path has
    // IO_NAME_SIZE - 5 characters.
    if (strlen(part->path) + 5 > sizeof merge) return -2;
    STR_0ncpy(gsv, merge, part->path, sizeof merge);
    if (IO_add_extension(gsv, merge, "mrg", 1) == nullptr) return -2;
    if (IO_fileexists(gsv, merge) > 0) {
      MSG_message(gsv, MCLASS_ERROR, DOC_E_MERGING, part->path, r->field,
                  static_cast<unsigned long>(r->id));
      return -2;
    }
    // Once the lock is held, failures are only recorded in status and nothing returns before the
    // unlock in step 3.
    if (zynCollWriteLock(core, c) != 0) return -2;
  }
  // 2.
  uint32_t entry = r->id;
  zynDocRoute(gsv, r->id, r->field, &keys, &entry);
  char* text = nullptr;
  int status = 0;
  switch (r->kind) {
    case ZYN_DOCVAL_INTEGER:
      // The value is passed as 32 bits, so -1 arrives as 0xFFFFFFFF.
      status = DlstEntWrInt(gsv, keys, entry, r->field, static_cast<uint32_t>(r->value));
      break;
    case ZYN_DOCVAL_RAW:
      // Null data is written with length zero, whatever byte count the record gives.
      status =
          DlstEntWrBin(gsv, keys, entry, r->field, r->data, r->data != nullptr ? r->byte_count : 0);
      break;
    default: {
      const char* value = r->data != nullptr ? static_cast<const char*>(r->data) : "";
      // Without a character map the text is taken as already internal and text stays null, so
      // nothing is freed at the end.
      if (session->charmap != nullptr) {
        text = CSetStrImport(gsv, session->charmap, value);
        if (text == nullptr) status = ZYN_E_MEMORY;
        value = text;
      }
      if (status == 0) status = DlstEntWrPrn(gsv, keys, entry, r->field, value);
    }
  }
  if (status > 0) status = 0;
  // Other failures become -2, which the shell replaces with the stored error. The two statuses
  // named here pass through unchanged.
  if (status != 0 && status != ZYN_E_MEMORY && status != ZYN_E_READ_ONLY) status = -2;
  // 3.
  if (stored) {
    // The merge file is looked for again under the lock, since a merge may have begun after the
    // first look. If it is there, the value is not committed.
    if (status == 0 && (IO_fileexists(gsv, merge) > 0 || KDB_commit(gsv, db, 0) != 0)) status = -2;
    // Runs even when the write or commit failed, and its own failure does not replace an earlier
    // status.
    if (zynCollWriteUnlock(core, c) != 0 && status == 0) status = -2;
    // The scan comes after the unlock and only follows a committed value.
    if (status == 0 && zynPddScan(c) < 0) status = -2;
  }
  // 4.
  if (text != nullptr) CSetStrFree(gsv, text);
  return status;
}

ZYN_API int zynDocResolve(Gsv* gsv, uint32_t* id, const char** highlight,
                          ZynCollection** collection, ZynSearch* search, uint32_t position,
                          int text_required) {
  DlstObj* list = zynSearchList(search);
  // 1.
  if (*id == 0) {
    if (search == nullptr || list == nullptr) return ZYN_E_MISSING;
    uint32_t child = 0;
    // The position is checked before the cast to a signed type, where 2147483648 would turn
    // negative.
    if (position > INT32_MAX || DlstNthChild(gsv, list, zynSearchListValue(search),
                                             static_cast<int32_t>(position), &child) != 0)
      return -2;
    *id = DlstGetSesKey(gsv, list, child);
    // Zero means "no id given" in this function, so it cannot be passed on as a result. An id
    // found here stays with the caller even if a later step fails.
    if (*id == 0) return -2;
  }
  // 2.
  if (highlight != nullptr && *highlight == nullptr) {
    // Reached only when the caller wants a highlight text and gave none. The search supplies it
    // from its result list, or from its retrieval when it has no list.
    if (search != nullptr) {
      const char* text = nullptr;
      if (list != nullptr) {
        const uintptr_t v = DlstGetValue(gsv, list, DLST_INFO_PRIMARY);
        // DlstGetValue reports failure as -2 in a pointer-sized integer, which must not be used as
        // an address.
        if (v != static_cast<uintptr_t>(-2)) text = reinterpret_cast<const char*>(v);
      } else if (Pret* pret = zynSearchRetrieval(search)) {
        uintptr_t v = 0;
        if (PretGetInfo(gsv, pret, PRET_INFO_QUERY_FIELD, &v) == 0)
          text = reinterpret_cast<const char*>(v);
      }
      if (text == nullptr) return ZYN_E_MISSING;
      *highlight = text;
    } else if (text_required) {
      return ZYN_E_MISSING;
    }
  }
  // 3.
  if (collection != nullptr) {
    ZynCore* core = zynCoreOf(gsv);
    if (int status = zynDocCollection(core, *id, collection)) return status;
  }
  return 0;
}

// ---- The shells. ----

ZYN_API int16_t ZynDocDelete(ZynSession* session, const ZynDocDeleteArg* record) {
  ZynGate gate;
  Gsv* gsv = nullptr;
  if (int status = Frame(session, record, sizeof(ZynDocDeleteArg), gate, &gsv))
    return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynDocDeleteArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  return ApiFinish(gate, gsv, core, zynDocDelete(gsv, session, &copy));
}

ZYN_API int16_t ZynDocMap(ZynSession* session, const ZynDocMapArg* record, ZynDocMapInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  // With neither an out-pointer nor a callback there would be nobody to receive the block.
  if (out == nullptr && record->callback == nullptr) return ZYN_E_VALUE;
  ZynGate gate;
  Gsv* gsv = nullptr;
  if (int status = Frame(session, record, sizeof(ZynDocMapArg), gate, &gsv))
    return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynDocMapArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  if (copy.collection != nullptr) {
    // zynCheckObjectIn asks the registry only when the gate took the semaphore. This handle comes
    // from the record and Frame has not looked it up, so it is looked up here before its header is
    // read.
    if (!FrameLiveIn(copy.collection, FrameKind::kObject, gsv)) return ZYN_E_HANDLE;
    if (int status = zynCheckObjectIn(gate, copy.collection, ZYN_TYPE_COLLECTION))
      return static_cast<int16_t>(status);
  }
  ZynDocMapInfo* block = nullptr;
  // The stored error is fetched and cleared before the callback, so the callback and the caller
  // get the same final status.
  const int16_t result = zynSysError(core, zynDocMap(gsv, session, &copy, &block));
  if (copy.callback != nullptr)
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A3, reinterpret_cast<MakeCallBackFn>(copy.callback),
                  reinterpret_cast<uintptr_t>(copy.callback_arg),
                  reinterpret_cast<uintptr_t>(block),
                  static_cast<uintptr_t>(static_cast<intptr_t>(result)), 0, 0, 0);
  // With an out-pointer the caller owns the block and returns it through ZynDocMapFree. Without
  // one the block is freed here, so the callback may use it only while it runs.
  if (out != nullptr)
    *out = block;
  else
    MapInfoFree(gsv, block);
  // The gate must not touch a semaphore that a teardown has destroyed, so it is told to forget it
  // before its destructor runs.
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynDocMapFree(ZynDocMapInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // The registry is asked again behind the gate and before the size is read, because the block may
  // have been freed during the wait.
  if (!FrameLiveIn(block, FrameKind::kBlock, gsv) || block->size != sizeof(ZynDocMapInfo))
    return ZYN_E_RECORD;
  if (block->version > ZYN_VERSION) return ZYN_E_VERSION;
  if (zynCheckBlockIn(gate, block, sizeof(ZynDocMapInfo), sizeof(ZynDocMapInfo)) != 0)
    return ZYN_E_RECORD;
  // Taken out before the block is freed, since the session and core are still needed to finish the
  // call.
  ZynSession* session = block->session;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  MapInfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

ZYN_API int16_t ZynDocWrite(ZynSession* session, const ZynDocWriteArg* record) {
  ZynGate gate;
  Gsv* gsv = nullptr;
  if (int status = Frame(session, record, sizeof(ZynDocWriteArg), gate, &gsv))
    return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynDocWriteArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  const int16_t result = zynSysError(core, zynDocWrite(gsv, session, &copy));
  // A write has no result block, so the callback gets 0 in that place and the status as its third
  // argument.
  if (copy.callback != nullptr)
    MakeCallBackX(gsv, CALLBACK_KIND_A1A2A3, reinterpret_cast<MakeCallBackFn>(copy.callback),
                  reinterpret_cast<uintptr_t>(copy.callback_arg), 0,
                  static_cast<uintptr_t>(static_cast<intptr_t>(result)), 0, 0, 0);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
