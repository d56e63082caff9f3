// Field values as token streams: KDBF_read_stream and KDBF_write_stream, the default stream of a
// kind without one (the printed value in a memory stream), and TstrIntoKct, which drains a token
// stream into a container file.
#include <cstring>

#include <zyn/heap.h>
#include <zyn/kct.h>
#include <zyn/msg.h>
#include <zyn/tstrflt.h>
#include "storage/kdb/kdb_internal.h"

namespace {

// Moves field values in and out as token streams, passing each call to the driver of the field's
// type. A type without a stream reader falls back to its printed value in a memory stream, whereas
// writing has no fallback and fails. Errors of both directions end in Failed, which reports them
// and hands back the message code. Apart from fields, a stream can be drained into a container
// file, and a filter stream made through the session's hook.
constexpr int32_t kPrinted = 256;

int Failed(Gsv* gsv, KdbHandle* h, int field, int code, int32_t record, int32_t value) {
  char label[24];
  MSG_message(gsv, MCLASS_ERROR, code, h != nullptr ? h->display : "",
              KdbFieldLabel(h, field, label), record, value);
  return code;
}

}  // namespace

// Takes charge of block in either case: the stream gets it on success and it is freed here on
// failure, so a caller must not free it afterwards.
int KdbTextStream(Gsv* gsv, Tstr** out, char* block) {
  if (TstrBufNew(gsv, out, block, -1, TSTR_BUF_TAKE) == TSTR_OK) return 0;
  HEAP_free_huge(gsv, nullptr, block);
  return -2;
}

int KdbPrintedStream(Gsv* gsv, KdbHandle* h, KdbField* f, Tstr** out, int32_t record, int) {
  // Fixes the longest default stream: text is cut to 255 bytes, and a hex value to (256 - 3) / 2 =
  // 126 bytes, or 254 characters.
  char* block = static_cast<char*>(HEAP_alloc_huge(gsv, nullptr, kPrinted, HEAP_NO_COLOR));
  if (block == nullptr) return KdbNoMemory(gsv);
  if (KDBF_read_printed(gsv, h, f->number, record, block, kPrinted, 0) < 0) {
    HEAP_free_huge(gsv, nullptr, block);
    return -2;
  }
  return KdbTextStream(gsv, out, block);
}

extern "C" {

ZYN_API int TstrIntoKct(Gsv* gsv, uint32_t handle, Tstr* stream, int32_t* count) {
  if (count != nullptr) *count = 0;
  int64_t written = 0;
  for (;;) {
    ZynToken* token = nullptr;
    int16_t status = TstrCallGet(stream, &token);
    if (status == TSTR_END) break;
    if (status != TSTR_OK || token == nullptr) {
      if (token != nullptr) TokenFree(token);
      return -2;
    }
    const int32_t n = token->length;
    int32_t put = 0;
    if (n > 0 && token->text != nullptr) put = KCT_write(gsv, handle, -1, n, token->text);
    // Freed before the result is tested, so a short write does not leak the token. A token with a
    // length but no text leaves put at 0 and fails the same test.
    TokenFree(token);
    if (n > 0 && put != n) return -2;
    if (n > 0) written += n;
    // Updated after each token, so after a failure it still tells how much was written by complete
    // tokens. The total is kept in 64 bits and the reported count stops at INT32_MAX.
    if (count != nullptr) *count = static_cast<int32_t>(written > INT32_MAX ? INT32_MAX : written);
  }
  return 0;
}

ZYN_API int TstrFltNew(Gsv* gsv, Tstr** stream, const char* specification, int* reads_files) {
  if (stream != nullptr) *stream = nullptr;
  if (reads_files != nullptr) *reads_files = 0;
  if (gsv == nullptr || stream == nullptr) return TSTR_FAIL;
  // Without a hook or a specification the failure is reported below; when the hook itself fails,
  // no message is added here.
  if (gsv->hooks.filter_new != nullptr && specification != nullptr) {
    if (gsv->hooks.filter_new(gsv, stream, specification, reads_files) >= 0) return 0;
    *stream = nullptr;
    return TSTR_FAIL;
  }
  MSG_message(gsv, MCLASS_ERROR, TSTR_E_NO_FILTER, specification != nullptr ? specification : "");
  return TSTR_FAIL;
}

ZYN_API int KDBF_read_stream(Gsv* gsv, Tstr** out, KdbHandle* h, int field, int32_t record,
                             int mode) {
  if (out != nullptr) *out = nullptr;
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr && out != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    int rc = d->read_stream != nullptr ? d->read_stream(gsv, h, f, out, record, mode)
                                       : KdbPrintedStream(gsv, h, f, out, record, mode);
    if (rc == 0) return 0;
    *out = nullptr;
  }
  return Failed(gsv, h, field, KDB_E_READ_STREAM, record, mode);
}

ZYN_API int KDBF_write_stream(Gsv* gsv, Tstr* stream, KdbHandle* h, int field, int32_t record) {
  KdbField* f = KdbFieldOf(gsv, h, field);
  if (f != nullptr && stream != nullptr) {
    const KdbFieldDriver* d = KdbDriverOf(f->type);
    int rc;
    if (d->write_stream == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_NO_OPERATION);
      rc = -2;
    } else {
      // A value written as a stream is not kept in the field's index: it is rebuilt later.
      rc = KdbIndexRoom(gsv, h, f, int64_t{record} + 1);
      // The index is marked stale before the value changes, so a write that fails halfway cannot
      // leave it looking current. If the mark cannot be set, nothing is written.
      if (rc == 0 && (f->ix >= 0 || f->mi >= 0 || f->mx >= 0))
        rc = KdbStateSet(gsv, h, f->number, kStateStale, true);
      if (rc == 0) rc = d->write_stream(gsv, h, f, stream, record);
    }
    if (rc == 0) return 0;
  }
  return Failed(gsv, h, field, KDB_E_WRITE_STREAM, record, 0);
}

}  // extern "C"
