// ZynSessionGetInfo and ZynSessionGetInfoFree: a block that describes a session, its core and
// the runtime, with the lists the caller asks for. Its strings are exported into the session's
// character set; its arrays are its own, except the core's query parsers, which it only shows.
#include <string.h>

#include <initializer_list>

#include <zyn/api.h>
#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/frame.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/mem.h>
#include <zyn/task.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "query/qparse/qparse_lib.h"
#include "runtime/seams.h"

namespace {

// Reports on a session by building one heap block whose scalar values and strings are filled for
// every request and whose lists are filled on demand, then handing it out through a pointer, a
// callback or both. Build stops at its first failure and Release frees what is there, so the two
// must agree on which fields the block owns. Without a session, a shared static block is handed
// out instead. The free call finds the core through the block's session pointer, so a block has to
// be freed while its session still passes the session check.
constexpr uint16_t kNoticeCount = 6;
const char* const kNotices[kNoticeCount] = {
    "Zyn full-text engine 2.0",
    "Copyright the Zyn developers",
    "Full-text indexing and retrieval",
    "Interface version 577",
    "Platform linux64",
    ("Built " __DATE__),
};

// Fields not set here stay zero, so this block has no session and no lists. Its address is the
// mark by which ZynSessionGetInfoFree knows it.
const ZynSessionInfo kStaticInfo = [] {
  ZynSessionInfo info{};
  info.size = sizeof info;
  info.version = ZYN_VERSION;
  info.interface_version = ZYN_VERSION;
  info.notice_count = kNoticeCount;
  info.notices = kNotices;
  return info;
}();

// Compares for equality, so a nonzero value other than ZYN_YES does not select a list.
bool Asked(uint32_t request) {
  return request == ZYN_YES;
}

// The cast from void* adjusts nothing, so a listed object must have its ZynListed part at its very
// start.
void* Next(void* listed) {
  return static_cast<ZynListed*>(listed)->next;
}

// Counting ends at ZYN_OBJ_ARRAY_MAX + 1, which is enough for FromLists to refuse the list and
// keeps the walk finite even on a circular one.
int ListLength(void* head) {
  int n = 0;
  for (void* p = head; p != nullptr && n <= ZYN_OBJ_ARRAY_MAX; p = Next(p)) ++n;
  return n;
}

// A new array of the block: the objects of up to two lists, in list order, or of an array.
template <typename T>
bool FromLists(Gsv* gsv, void* first, void* second, uint16_t* count, T*** out) {
  const int n = ListLength(first) + ListLength(second);
  *count = 0;
  *out = nullptr;
  // An empty result is a success with count 0 and a null array; nothing is allocated.
  if (n == 0) return true;
  // A list that is too long fails the whole request instead of being cut short, and the test comes
  // before n is narrowed to 16 bits.
  if (n > ZYN_OBJ_ARRAY_MAX) return false;
  auto** entries = static_cast<T**>(
      HEAP_alloc_huge(gsv, gsv->heap, static_cast<uint32_t>(n * sizeof(T*)), ZYN_HEAP_TAG));
  if (entries == nullptr) return false;
  int i = 0;
  // With lists of 3 and 2 objects, n is 5: the first list takes slots 0 to 2, the second slots 3
  // and 4. The bound on i keeps the writes inside the array.
  for (void* head : {first, second})
    for (void* p = head; p != nullptr && i < n; p = Next(p)) entries[i++] = static_cast<T*>(p);
  *count = static_cast<uint16_t>(n);
  *out = entries;
  return true;
}

// Copies the pointers of an object array into a new array of the block; the objects themselves are
// shared. Count and array are set only after the copy, so a failure leaves them at 0 and null.
template <typename T>
bool FromArray(Gsv* gsv, const ZynObjArray& array, bool reversed, uint16_t* count, T*** out) {
  *count = 0;
  *out = nullptr;
  if (array.count == 0) return true;
  auto** entries = static_cast<T**>(HEAP_alloc_huge(
      gsv, gsv->heap, static_cast<uint32_t>(array.count * sizeof(T*)), ZYN_HEAP_TAG));
  if (entries == nullptr) return false;
  // Reversed with a count of 3, this reads entries 2, 1, 0.
  for (int i = 0; i < array.count; ++i)
    entries[i] = static_cast<T*>(array.entries[reversed ? array.count - 1 - i : i]);
  *count = array.count;
  *out = entries;
  return true;
}

// An exported copy of text (null stays null); false when the export fails.
bool Export(Gsv* gsv, ZynSession* session, const char* text, const char** out) {
  *out = nullptr;
  // Null text is a success, so callers must go by the return value and not by a null *out.
  if (text == nullptr) return true;
  *out = CSetStrExport(gsv, session->charmap, text);
  return *out != nullptr;
}

// Lists that were empty or not asked for are null here and are skipped.
void FreeArray(Gsv* gsv, void* entries) {
  if (entries != nullptr) HEAP_free_huge(gsv, gsv->heap, entries);
}

// Frees what the block owns and the block.
void Release(Gsv* gsv, ZynSessionInfo* b) {
  // Build may have stopped before reaching some of these fields, so this relies on a new block
  // starting out with them null.
  for (const char* text : {b->topic_dir, b->data_path, b->log_file, b->date_input, b->date_output,
                           b->string1, b->security_query, b->code_page})
    CSetStrFree(gsv, const_cast<char*>(text));
  // core_parsers is left out because that array belongs to the core; freeing it here would pull it
  // from under the core.
  for (void* entries :
       {static_cast<void*>(b->core_collections), static_cast<void*>(b->all_kbs),
        static_cast<void*>(b->second_collections), static_cast<void*>(b->collections),
        static_cast<void*>(b->searches), static_cast<void*>(b->parsers),
        static_cast<void*>(b->text_fields), static_cast<void*>(b->kbs),
        static_cast<void*>(b->kb_array), static_cast<void*>(b->histories)})
    FreeArray(gsv, entries);
  zynObjInfoFree(gsv, gsv->heap, b);
}

// Fills the block; false when memory or an export fails (what was filled is released with it).
bool Build(Gsv* gsv, ZynSession* s, const ZynSessionInfoArg& r, ZynSessionInfo* b) {
  ZynCore* core = s->core;
  b->interface_version = ZYN_VERSION;
  // The notices point at the static table, so Release has nothing to free for them. ZYN_INFO_DUMP
  // writes the memory and heap dumps instead and leaves the notices unset.
  if (Asked(r.notices)) {
    b->notice_count = kNoticeCount;
    b->notices = kNotices;
  } else if (r.notices == ZYN_INFO_DUMP) {
    MEM_dump(gsv);
    HEAP_dump(gsv, nullptr);
  }
  b->scheduler = TaskRunQueueIsEmpty(gsv);
  b->debug_flags = gsv->debug;
  b->out_mask = core->out_mask;
  b->log_mask = core->log_mask;
  b->session = s;
  b->user_data = s->user_data;
  // A stored 0 means no default parser and is reported as -1.
  b->default_parser = s->default_parser != 0 ? s->default_parser : -1;
  b->security_number = s->security_number;
  b->event_mask = s->event_mask;
  b->history = s->history;
  // The chain stops at the first failed export; strings already stored in the block are left for
  // Release. A session without a code page reports "850".
  if (!Export(gsv, s, core->topic_dir_name, &b->topic_dir) ||
      !Export(gsv, s, core->data_path, &b->data_path) ||
      !Export(gsv, s, core->log_name, &b->log_file) ||
      !Export(gsv, s, LocGetDateInputFormat(gsv), &b->date_input) ||
      !Export(gsv, s, LocGetDateOutputFormat(gsv), &b->date_output) ||
      !Export(gsv, s, s->string1, &b->string1) ||
      !Export(gsv, s, s->security_query, &b->security_query) ||
      !Export(gsv, s, s->code_page != nullptr ? s->code_page : "850", &b->code_page))
    return false;
  ZynSession* first = core->first;
  if (Asked(r.core_collections) && !FromArray(gsv, core->collection_array, false,
                                              &b->core_collection_count, &b->core_collections))
    return false;
  // The session's own list comes first, then that of the core's first session. When s is that
  // first session the second list is null, so its entries are not listed twice.
  if (Asked(r.all_kbs) &&
      !FromLists(gsv, s->kbs, first != s && first != nullptr ? first->kbs : nullptr,
                 &b->all_kb_count, &b->all_kbs))
    return false;
  if (Asked(r.second_collections) &&
      !FromArray(gsv, s->collection_array2, false, &b->second_collection_count,
                 &b->second_collections))
    return false;
  if (Asked(r.collections) &&
      !FromArray(gsv, s->collection_array, false, &b->collection_count, &b->collections))
    return false;
  if (Asked(r.searches) && !FromLists(gsv, s->searches, nullptr, &b->search_count, &b->searches))
    return false;
  if (Asked(r.parsers) && !FromLists(gsv, s->parsers, nullptr, &b->parser_count, &b->parsers))
    return false;
  // Text fields are reported by their handles once their family stands (their handle is their
  // name, and their list is the family's own).
  if (Asked(r.kbs) && !FromLists(gsv, s->kbs, nullptr, &b->kb_count, &b->kbs)) return false;
  // The one array copied back to front: its last entry is reported first.
  if (Asked(r.kb_array) && !FromArray(gsv, s->kb_array, true, &b->kb_array_count, &b->kb_array))
    return false;
  if (Asked(r.histories) &&
      !FromLists(gsv, s->histories, nullptr, &b->history_count, &b->histories))
    return false;
  if (Asked(r.core_parsers)) {
    // Has to run before the count and entries are read from the core's parser array.
    if (zynQParsersInit(core) < 0) return false;
    b->core_parser_count = core->parser_array.count;
    // Points straight into the core's array, so this view is good only as long as that array stays
    // in place.
    b->core_parsers = reinterpret_cast<ZynQParser**>(core->parser_array.entries);
  }
  return true;
}

}  // namespace

extern "C" {

ZYN_API int16_t ZynSessionGetInfo(ZynSession* session, const ZynSessionInfoArg* record,
                                  ZynSessionInfo** out) {
  const bool callback = record != nullptr && record->callback != nullptr;
  // The block needs at least one receiver, out or the callback; otherwise nobody could free it.
  if (out == nullptr && !callback) return ZYN_E_VALUE;
  // Cleared up front so that the error returns below leave the caller with null.
  if (out != nullptr) *out = nullptr;
  if (session == nullptr) {
    // The library's static block: its Free does nothing.
    auto* block = const_cast<ZynSessionInfo*>(&kStaticInfo);
    if (out != nullptr) *out = block;
    if (callback)
      MakeCallBackX(nullptr, CALLBACK_KIND_A1A2A5,
                    reinterpret_cast<MakeCallBackFn>(record->callback),
                    reinterpret_cast<uintptr_t>(record->callback_arg),
                    reinterpret_cast<uintptr_t>(block), 0, 0, 0, 0);
    return 0;
  }
  if (zynCheckRecord(record, ZYN_SESSION_INFO_ARG_MIN, ZYN_SESSION_INFO_ARG_MAX) != 0)
    return ZYN_E_RECORD;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  // The session is checked with the gate held, and its core is read only after that.
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynSessionInfoArg copy;
  // Build and the callback work from this copy, not from the caller's record.
  zynRecordCopy(&copy, sizeof copy, record);

  int status = 0;
  auto* block = static_cast<ZynSessionInfo*>(zynObjInfoNew(gsv, gsv->heap, sizeof(ZynSessionInfo)));
  if (block == nullptr) {
    status = ZYN_E_FAILED;
  } else if (!Build(gsv, session, copy, block)) {
    // Every Build failure is noted as a memory error, including a list over the limit.
    zynErrorSet(gsv, ZYN_E_MEMORY);
    Release(gsv, block);
    block = nullptr;
    status = ZYN_E_FAILED;
  }
  const int16_t result = zynSysError(core, status);
  if (result >= 0) {
    if (out != nullptr) *out = block;
    // The callback gets the same block as out, so it must be freed only once between them.
    if (copy.callback != nullptr)
      MakeCallBackX(gsv, CALLBACK_KIND_A1A2A5, reinterpret_cast<MakeCallBackFn>(copy.callback),
                    reinterpret_cast<uintptr_t>(copy.callback_arg),
                    reinterpret_cast<uintptr_t>(block), 0, 0, result, 0);
  }
  // Comes last: the result is already taken, and neither the core nor gsv is used afterwards.
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynSessionGetInfoFree(ZynSessionInfo* block) {
  // Tested before the lookup, since the static block belongs to no session's state.
  if (block == &kStaticInfo) return 0;
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, block, ZYN_SESSION_INFO_MIN, ZYN_SESSION_INFO_MAX) != 0)
    return ZYN_E_RECORD;
  // Read before Release, which frees the block holding this pointer.
  ZynSession* session = block->session;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  Release(gsv, block);
  const int16_t result = zynSysError(core, 0);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
