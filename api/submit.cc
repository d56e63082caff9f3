// The shell of document submission: the frame's checks, the entries converted from the character
// set of the session that opened the collection into the internal one (bulk file names also into
// the internal file-name form), the worker, and the mapping of -2 to the stored error.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/fname.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/service.h>

#include "api/api_lib.h"
#include "collection/collection_lib.h"

namespace {

constexpr size_t kSubmitMax = sizeof(ZynCollectionSubmitArg);

bool IsBulk(uint32_t operation) {
  return operation >= ZYN_SUBMIT_BULK_ADD && operation <= ZYN_SUBMIT_BULK_DELETE;
}

// The converted entries on a heap of their own (destroyed with the scope).
struct Converted {
  Gsv* gsv;
  HEAP* heap = nullptr;
  char** entries = nullptr;
  explicit Converted(Gsv* g) : gsv(g) {}
  ~Converted() {
    if (heap != nullptr) HEAP_destroy(gsv, heap);
  }
  Converted(const Converted&) = delete;
  Converted& operator=(const Converted&) = delete;
};

// Converts the copy's entries in place of the caller's: 0 or -2.
int Convert(Gsv* gsv, ZynSession* session, ZynCollectionSubmitArg* copy, Converted* out) {
  if (copy->entries == nullptr || copy->count == 0) return 0;
  const auto count = static_cast<int16_t>(copy->count & 0xFFFF);
  if (CSetCharMapArray(gsv, session != nullptr ? session->charmap : nullptr, 0,
                       const_cast<char**>(copy->entries), count, &out->entries, &out->heap) != 0)
    return -2;
  if (IsBulk(copy->operation)) {
    for (int i = 0; i < count; ++i) {
      char* entry = out->entries[i];
      if (entry == nullptr) continue;
      char name[IO_NAME_SIZE];
      // A name that does not convert stays as it is: the queueing step refuses it with its
      // message.
      if (IO_fname_import(gsv, entry, name) == nullptr) continue;
      const size_t n = strlen(name);
      if (n > strlen(entry)) {
        auto* grown = static_cast<char*>(
            HEAP_alloc_huge(gsv, out->heap, static_cast<uint32_t>(n + 1), HEAP_NO_COLOR));
        if (grown == nullptr) return -2;
        out->entries[i] = grown;
        entry = grown;
      }
      memcpy(entry, name, n + 1);
    }
  }
  copy->entries = out->entries;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int16_t ZynCollectionSubmit(ZynCollection* collection,
                                    const ZynCollectionSubmitArg* record) {
  Gsv* gsv = FrameGsvOf(collection, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  if (zynCheckRecord(record, ZYN_COLLECTION_SUBMIT_MIN, kSubmitMax) != 0) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, collection, ZYN_TYPE_COLLECTION))
    return static_cast<int16_t>(status);
  ZynCore* core = collection->core;
  if (int status = zynCheckCore(core)) return static_cast<int16_t>(status);
  int status = 0;
  // 1. Too many entries are refused before anything is converted.
  if (record->count > ZYN_SUBMIT_MAX) {
    MSG_message(gsv, MCLASS_ERROR, SUBMIT_E_TOO_MANY, ZYN_SUBMIT_MAX,
                static_cast<int>(record->count));
    status = ZYN_E_VALUE;
  }
  // 2. to 4.
  ZynCollectionSubmitArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  copy.size = record->size;  // the worker reads the verification switch only when it was given
  Converted converted(gsv);
  if (status == 0 && Convert(gsv, collection->session, &copy, &converted) != 0) status = -2;
  // 5.
  if (status == 0) status = zynCollectionSubmit(gsv, collection, &copy);
  const int16_t result = zynSysError(core, status);
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

}  // extern "C"
