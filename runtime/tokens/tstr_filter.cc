// Filter stages by name: the seam through which the document pipeline provides its filters.
#include "runtime/tokens/tstr_filter_lib.h"

#include <atomic>

#include <zyn/msg.h>

namespace {

// Hands filter requests to one process-wide factory. TstrFltNew clears its outputs, then turns the
// factory's result into 0 or TSTR_FAIL; without a factory or a specification it reports
// TSTR_E_NO_FILTER.
std::atomic<TstrFilterFactory> g_factory{nullptr};

}  // namespace

TstrFilterFactory TstrFltSetFactory(TstrFilterFactory factory) {
  return g_factory.exchange(factory);
}

extern "C" {

ZYN_API int TstrFltNew(Gsv* gsv, Tstr** stream, const char* specification, int* reads_files) {
  if (stream != nullptr) *stream = nullptr;
  if (reads_files != nullptr) *reads_files = 0;
  if (stream == nullptr) return TSTR_FAIL;
  // One load serves both the null test and the call, so a concurrent exchange cannot slip in
  // between.
  TstrFilterFactory factory = g_factory.load();
  if (factory != nullptr && specification != nullptr) {
    int rc = factory(gsv, stream, specification, reads_files);
    if (rc < 0) *stream = nullptr;
    return rc < 0 ? TSTR_FAIL : 0;
  }
  MSG_message(gsv, MCLASS_ERROR, TSTR_E_NO_FILTER, specification != nullptr ? specification : "");
  return TSTR_FAIL;
}

}  // extern "C"
