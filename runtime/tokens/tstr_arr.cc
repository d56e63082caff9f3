// The array stream "Array": hands out tokens the caller already holds, from its queue, and ends
// when the queue is empty. The tokens stay in the caller's array; TokenFree on them calls
// whatever owner the caller put in them.
#include "runtime/tokens/tstr_internal.h"

namespace {

constexpr char kArray[] = "Array";
constexpr char kCount[] = "Count";

int16_t ArrInit(Tstr* stream, TstrInitArgs* args) {
  TqueFlush(stream->queue);
  TstrTuple* array = TstrTupleFind(args, kArray, kArray);
  TstrTuple* count = TstrTupleFind(args, kArray, kCount);
  if (array == nullptr || count == nullptr) return TSTR_OK;
  return TstrArrReload(stream, reinterpret_cast<ZynToken*>(array->value),
                       static_cast<int16_t>(count->value & 0xFFFF), 0);
}

int16_t ArrService(Tstr*) {
  return TSTR_END;
}

}  // namespace

extern "C" {

ZYN_API int16_t TstrArrNew(Gsv* gsv, Tstr** stream) {
  int16_t r = TstrDefaultNew(gsv, stream, 1, sizeof(Tstr), kArray);
  if (r != TSTR_OK) return r;
  (*stream)->init = ArrInit;
  (*stream)->service = ArrService;
  return TSTR_OK;
}

ZYN_API int16_t TstrArrReload(Tstr* stream, ZynToken* array, int16_t count, int16_t stride) {
  if (stream == nullptr || stream->queue == nullptr) return TSTR_FAIL;
  return TquePutMany(stream->queue, array, count, stride != 0 ? stride : sizeof(ZynToken));
}

}  // extern "C"
