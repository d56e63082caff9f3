// A small driver library loaded by the driver tests with dlopen. It is not linked with the
// library: like any driver it reaches the runtime through the function table of the state block
// it receives as the property "GSV".
//
// Drivers: "testdrv" (free-threaded; entries "add", "boom", "note"), "keepdrv" (asks never to be
// unloaded) and "badinfo" (its information entry fails). The creation entry's second word is the
// address, in hexadecimal, of a test-owned log buffer of kLogSize bytes that outlives the
// library; every entry appends what happened to it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>

#include <zyn/drvr.h>
#include "runtime/gsv.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kLogSize = 512;

struct Context {
  char* log;
  Gsv* gsv;
  const DrvrFunctionTable* table;
};

void Append(char* log, const char* text) {
  if (log == nullptr) return;
  size_t n = strnlen(log, kLogSize);
  size_t m = strlen(text);
  if (n + m + 1 >= kLogSize) return;
  memcpy(log + n, text, m + 1);
}

uintptr_t Property(const uintptr_t* properties, const char* name) {
  for (const uintptr_t* p = properties; p[0] != 0; p += 2)
    if (strcmp(reinterpret_cast<const char*>(p[0]), name) == 0) return p[1];
  return 0;
}

intptr_t Create(uintptr_t data, uintptr_t count, uintptr_t words_arg, uintptr_t properties_arg) {
  auto** words = reinterpret_cast<char**>(words_arg);
  auto* properties = reinterpret_cast<const uintptr_t*>(properties_arg);
  Gsv* gsv = reinterpret_cast<Gsv*>(Property(properties, "GSV"));
  if (gsv == nullptr || count < 2) return 1;
  const auto* table = static_cast<const DrvrFunctionTable*>(gsv->drvr_table);
  // The context lives in the session heap, through the table's allocator.
  auto* ctx = static_cast<Context*>(table->alloc(gsv, sizeof(Context)));
  if (ctx == nullptr) return 1;
  ctx->log = reinterpret_cast<char*>(strtoull(words[1], nullptr, 16));
  ctx->gsv = gsv;
  ctx->table = table;
  char line[64];
  table->format(gsv, line, sizeof line, "new:%d;", static_cast<int>(count));
  Append(ctx->log, line);
  *reinterpret_cast<uintptr_t*>(data) = reinterpret_cast<uintptr_t>(ctx);
  return 0;
}

intptr_t Free(uintptr_t data, uintptr_t) {
  auto* ctx = reinterpret_cast<Context*>(data);
  Append(ctx->log, "free;");
  // The unbind entry still needs the log: keep it in the context until then.
  return 0;
}

intptr_t Unbind(uintptr_t data, uintptr_t) {
  auto* ctx = reinterpret_cast<Context*>(data);
  Append(ctx->log, "unbind;");
  ctx->table->free(ctx->gsv, ctx);
  return 0;
}

// add(context, a, out): *out = a + 1.
intptr_t Add(uintptr_t data, uintptr_t a, uintptr_t out) {
  auto* ctx = reinterpret_cast<Context*>(data);
  Append(ctx->log, "add;");
  *reinterpret_cast<uintptr_t*>(out) = a + 1;
  return 0;
}

intptr_t Boom(uintptr_t, uintptr_t) {
  throw std::runtime_error("driver failed");
}

// note(context, code): reports message code through the table at class 2.
intptr_t Note(uintptr_t data, uintptr_t code) {
  auto* ctx = reinterpret_cast<Context*>(data);
  ctx->table->message(ctx->gsv, 2, static_cast<int>(code));
  return 7;
}

const uintptr_t kTestInfo[] = {reinterpret_cast<uintptr_t>("Test"),
                               reinterpret_cast<uintptr_t>("DriverNew"),
                               reinterpret_cast<uintptr_t>(&Create),
                               reinterpret_cast<uintptr_t>("DriverFree"),
                               reinterpret_cast<uintptr_t>(&Free),
                               reinterpret_cast<uintptr_t>("DriverUnbind"),
                               reinterpret_cast<uintptr_t>(&Unbind),
                               reinterpret_cast<uintptr_t>("Multithreading"),
                               2,
                               reinterpret_cast<uintptr_t>("add"),
                               reinterpret_cast<uintptr_t>(&Add),
                               reinterpret_cast<uintptr_t>("boom"),
                               reinterpret_cast<uintptr_t>(&Boom),
                               reinterpret_cast<uintptr_t>("note"),
                               reinterpret_cast<uintptr_t>(&Note),
                               reinterpret_cast<uintptr_t>("unasked"),
                               1,
                               0};

const uintptr_t kKeepInfo[] = {
    reinterpret_cast<uintptr_t>("Test"),  reinterpret_cast<uintptr_t>("CREATE"),
    reinterpret_cast<uintptr_t>(&Create), reinterpret_cast<uintptr_t>("DESTROY"),
    reinterpret_cast<uintptr_t>(&Free),   reinterpret_cast<uintptr_t>("DriverUnbind"),
    reinterpret_cast<uintptr_t>(&Unbind), reinterpret_cast<uintptr_t>("Unload"),
    reinterpret_cast<uintptr_t>("no"),    0};

}  // namespace

EXPORT intptr_t testdrv(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kTestInfo;
  return 0;
}

EXPORT intptr_t keepdrv(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kKeepInfo;
  return 0;
}

EXPORT intptr_t badinfo(uintptr_t, uintptr_t) {
  return 5;
}
