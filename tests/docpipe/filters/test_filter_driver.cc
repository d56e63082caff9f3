// Filter drivers for the filter tests, loaded with dlopen like any outside driver: the library is
// not linked with libzyn and reaches it only through the driver record and the function table of
// the state block. The tests copy it into a test installation's platform folder under the name
// of each driver (a bare name is the library's and the driver's name at once).
//
// The specification's second word is the address, in hexadecimal, of a test-owned log of
// kLogSize bytes; every entry appends what it did. Drivers:
//   tflt        Get: the source's text tokens upper-cased, in tokens of its own (TstrTokenFree);
//               Init, Free, Capabilities (files); "TstrNew" gives 1 when a word "files" follows
//   tfltsvc     Service: passes each source token on through the put-back callback
//   tfltone     Get: hands out its embedded token with "one", then the end
//   tfltnonew   no "TstrNew"                       tfltnoget   neither Get nor Service
//   tfltfail    "TstrNew" fails                    tfltother   a driver of another kind
//   tfltthread  Get: takes the source token on a thread of its own, then as tflt
//   tfltkeep    the same, keeping the API semaphore ("UnlockGate" "No")
//   flt_inso    as tflt (the outside filter "auto" stands for)
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <thread>

#include <zyn/drvr.h>
#include <zyn/filters.h>
#include "runtime/gsv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kLogSize = 1024;

TstrFltDriverRecord* Rec(uintptr_t r) {
  return reinterpret_cast<TstrFltDriverRecord*>(r);
}

const DrvrFunctionTable* Table(TstrFltDriverRecord* r) {
  return static_cast<const DrvrFunctionTable*>(r->session->drvr_table);
}

// The log named by the second word, when that word is a hexadecimal number.
char* Log(TstrFltDriverRecord* r) {
  const char* blank = strchr(r->specification, ' ');
  if (blank == nullptr) return nullptr;
  char* end = nullptr;
  unsigned long long address = strtoull(blank + 1, &end, 16);
  bool hex = end != blank + 1 && (*end == '\0' || *end == ' ');
  for (const char* p = blank + 1; hex && p < end; ++p)
    hex = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
  return hex ? reinterpret_cast<char*>(address) : nullptr;
}

void Append(TstrFltDriverRecord* r, const char* text) {
  char* log = Log(r);
  if (log == nullptr) return;
  size_t n = strnlen(log, kLogSize);
  size_t m = strlen(text);
  if (n + m + 1 < kLogSize) memcpy(log + n, text, m + 1);
}

intptr_t New(uintptr_t r, uintptr_t) {
  Append(Rec(r), "new;");
  return strstr(Rec(r)->specification, " files") != nullptr ? 1 : 0;
}

intptr_t FailNew(uintptr_t r, uintptr_t) {
  Append(Rec(r), "new;");
  return -5;
}

intptr_t Init(uintptr_t r, uintptr_t) {
  Append(Rec(r), "init;");
  Rec(r)->user = 0;
  return 0;
}

intptr_t Free(uintptr_t r, uintptr_t) {
  Append(Rec(r), "free;");
  return 0;
}

intptr_t Caps(uintptr_t, uintptr_t record) {
  reinterpret_cast<TstrFltCapRecord*>(record)->capabilities = TSTR_FLT_CAP_FILES;
  return 0;
}

// A token of the driver's with the upper-cased text of src.
ZynToken* Upper(TstrFltDriverRecord* r, const ZynToken* src) {
  size_t n = src->text != nullptr && src->length > 0 ? static_cast<size_t>(src->length) : 0;
  auto* t = static_cast<ZynToken*>(Table(r)->alloc(r->session, sizeof(ZynToken) + n + 1));
  if (t == nullptr) return nullptr;
  memset(t, 0, sizeof *t);
  char* text = reinterpret_cast<char*>(t + 1);
  for (size_t i = 0; i < n; ++i)
    text[i] = src->text[i] >= 'a' && src->text[i] <= 'z' ? src->text[i] - 32 : src->text[i];
  text[n] = '\0';
  t->owner = r->filter;
  t->type = TOKEN_BUFFER;
  t->text = text;
  t->length = static_cast<int32_t>(n);
  t->payload1 = n;
  t->payload2 = reinterpret_cast<uintptr_t>(text);
  return t;
}

intptr_t Hand(TstrFltDriverRecord* r, int status, ZynToken* src, uintptr_t out) {
  if (status != 0) return status;
  ZynToken* t = Upper(r, src);
  r->callbacks->free_token(src);
  if (t == nullptr) return -2;
  *reinterpret_cast<ZynToken**>(out) = t;
  return 0;
}

intptr_t Get(uintptr_t r, uintptr_t out) {
  ZynToken* src = nullptr;
  int status = Rec(r)->callbacks->get_token(Rec(r)->filter, &src);
  return Hand(Rec(r), status, src, out);
}

// The source's token is taken on another thread, which calls back while this entry waits.
intptr_t ThreadGet(uintptr_t r, uintptr_t out) {
  ZynToken* src = nullptr;
  int status = -2;
  std::thread worker([&] { status = Rec(r)->callbacks->get_token(Rec(r)->filter, &src); });
  worker.join();
  return Hand(Rec(r), status, src, out);
}

intptr_t TokenFree(uintptr_t r, uintptr_t token) {
  Append(Rec(r), "tokfree;");
  Table(Rec(r))->free(Rec(r)->session, reinterpret_cast<void*>(token));
  return 0;
}

intptr_t Service(uintptr_t r, uintptr_t) {
  ZynToken* src = nullptr;
  int status = Rec(r)->callbacks->get_token(Rec(r)->filter, &src);
  if (status != 0) return status;
  if (Rec(r)->callbacks->put_back(Rec(r)->filter, src) != 0) {
    Rec(r)->callbacks->free_token(src);
    return -2;
  }
  return 0;
}

intptr_t OneGet(uintptr_t r, uintptr_t out) {
  if (Rec(r)->user != 0) return -1;
  Rec(r)->user = 1;
  ZynToken* t = Rec(r)->callbacks->use_one_token(Rec(r)->filter);
  t->type = TOKEN_BUFFER;
  t->text = const_cast<char*>("one");
  t->length = 3;
  *reinterpret_cast<ZynToken**>(out) = t;
  return 0;
}

#define W(x) reinterpret_cast<uintptr_t>(x)

const uintptr_t kFull[] = {W("TstrIOFilter"), W("TstrNew"),
                           W(&New),           W("TstrInit"),
                           W(&Init),          W("TstrTokGet"),
                           W(&Get),           W("TstrTokenFree"),
                           W(&TokenFree),     W("TstrFree"),
                           W(&Free),          W("TstrCapabilities"),
                           W(&Caps),          0};
const uintptr_t kSvc[] = {W("TstrIOFilter"), W("TstrNew"),  W(&New),  W("TstrService"),
                          W(&Service),       W("TstrFree"), W(&Free), 0};
const uintptr_t kOne[] = {W("TstrIOFilter"), W("TstrNew"),    W(&New),    W("TstrInit"),
                          W(&Init),          W("TstrTokGet"), W(&OneGet), 0};
const uintptr_t kNoNew[] = {W("TstrIOFilter"), W("TstrTokGet"), W(&Get), 0};
const uintptr_t kNoGet[] = {W("TstrIOFilter"), W("TstrNew"), W(&New), W("TstrFree"), W(&Free), 0};
const uintptr_t kFail[] = {W("TstrIOFilter"), W("TstrNew"), W(&FailNew),
                           W("TstrTokGet"),   W(&Get),      0};
const uintptr_t kOther[] = {W("OtherKind"), W("TstrNew"), W(&New), W("TstrTokGet"), W(&Get), 0};
const uintptr_t kThread[] = {W("TstrIOFilter"), W("TstrNew"),       W(&New),       W("TstrTokGet"),
                             W(&ThreadGet),     W("TstrTokenFree"), W(&TokenFree), 0};
const uintptr_t kKeep[] = {
    W("TstrIOFilter"),  W("TstrNew"),  W(&New),         W("TstrTokGet"), W(&ThreadGet),
    W("TstrTokenFree"), W(&TokenFree), W("UnlockGate"), W("No"),         0};

intptr_t Info(uintptr_t out, const uintptr_t* info) {
  *reinterpret_cast<const uintptr_t**>(out) = info;
  return 0;
}

}  // namespace

EXPORT intptr_t tflt(uintptr_t out, uintptr_t) {
  return Info(out, kFull);
}
EXPORT intptr_t flt_inso(uintptr_t out, uintptr_t) {
  return Info(out, kFull);
}
EXPORT intptr_t tfltsvc(uintptr_t out, uintptr_t) {
  return Info(out, kSvc);
}
EXPORT intptr_t tfltone(uintptr_t out, uintptr_t) {
  return Info(out, kOne);
}
EXPORT intptr_t tfltnonew(uintptr_t out, uintptr_t) {
  return Info(out, kNoNew);
}
EXPORT intptr_t tfltnoget(uintptr_t out, uintptr_t) {
  return Info(out, kNoGet);
}
EXPORT intptr_t tfltfail(uintptr_t out, uintptr_t) {
  return Info(out, kFail);
}
EXPORT intptr_t tfltother(uintptr_t out, uintptr_t) {
  return Info(out, kOther);
}
EXPORT intptr_t tfltthread(uintptr_t out, uintptr_t) {
  return Info(out, kThread);
}
EXPORT intptr_t tfltkeep(uintptr_t out, uintptr_t) {
  return Info(out, kKeep);
}
