// Driver parsers: query-parser objects whose parses go to an outside driver of kind "QParser".
//
// The driver is connected on demand (the first parse, or a configure while connected) and stays
// connected until the method record is destroyed; a connection that failed is not tried again,
// so every later parse fails at once. "QParserNew" is handed the configuration text's name=value
// words as pairs. Every driver entry is called through the driver layer, which serialises the
// calls of one instance and catches what a driver throws.
#include <cstring>
#include <initializer_list>

#include <zyn/args.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/qparser.h>
#include "api/frame/frame_lib.h"
#include "query/parsers/qp_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Lets a query parser object hand its parses to an outside driver. QParserDrvDescNew creates the
// object and attaches a record from DrvNew, which holds its own copies of the texts and no
// connection yet. DrvParse calls Connect, passes the request to the driver's parse entry and wraps
// the driver's result; DrvParseFree gives that result back and needs the record to be still
// connected. The state field steers this: 0 is unconnected, 1 connected and -1 failed. The slot
// numbers index both kEntries and the driver's entry table, so their order must agree.
constexpr int kSlotNew = 0;
constexpr int kSlotFree = 1;
constexpr int kSlotParse = 2;
constexpr int kSlotParseFree = 3;
constexpr int kMaxWords = 32;

const char* const kEntries[] = {QPARSER_ENTRY_NEW, QPARSER_ENTRY_FREE, QPARSER_ENTRY_PARSE,
                                QPARSER_ENTRY_PARSE_FREE, nullptr};

QParserDrvMethods* Of(QParserMethods* m) {
  return reinterpret_cast<QParserDrvMethods*>(m);
}

// Null stays null, so a null return means a failed allocation only if text was not null. DrvNew
// and DrvConfigure test both for that reason.
char* Copy(Gsv* gsv, HEAP* heap, const char* text) {
  return text != nullptr ? HEAP_strcpy_big(gsv, heap, text, HEAP_NO_COLOR) : nullptr;
}

void Free(Gsv* gsv, HEAP* heap, char* text) {
  if (text != nullptr) HEAP_free_huge(gsv, heap, text);
}

// A driver may supply fewer entries than kEntries names. With an entry_count of 3, slot 3 fails
// the count test and the table is not read past its end.
bool HasEntry(const QParserDrvMethods* d, int slot) {
  return d->driver != nullptr && d->driver->entry_count > slot &&
         d->driver->entries[slot] != nullptr;
}

// The driver layer takes the kind before the slot, the reverse of the order here. Callers with
// fewer than three values pass 0 for the rest.
int CallEntry(QParserDrvMethods* d, int slot, int kind, uintptr_t a, uintptr_t b, uintptr_t c) {
  return DrvrMakeCallBackX(d->instance, kind, slot, a, b, c, 0, 0,
                           static_cast<int>(CALLBACK_KEEP_API_SEMA));
}

void Disconnect(QParserDrvMethods* d) {
  Gsv* gsv = d->common.gsv;
  if (d->instance != nullptr) {
    // The handle is given back first, while the instance that the call goes through still exists;
    // then the instance is destroyed, and the driver is disconnected last.
    if (HasEntry(d, kSlotFree)) CallEntry(d, kSlotFree, CALLBACK_KIND_A1A2, d->handle, 0, 0);
    DrvrDestroyInstance(d->instance);
    d->instance = nullptr;
  }
  if (d->driver != nullptr) {
    DRVR_disconnect(gsv, d->driver);
    d->driver = nullptr;
  }
  d->handle = 0;
  // Back to 0 and not -1, so the next Connect makes a new attempt.
  d->state = 0;
}

// The name=value words of the configuration text: the name is the text before the first "=",
// the value the text after it up to the first blank; other words give no pair.
struct Pairs {
  // The names and values point into this one buffer, so they are valid only until Release.
  char* text = nullptr;
  char* names[kMaxWords] = {};
  char* values[kMaxWords] = {};
  uint16_t count = 0;

  bool Split(Gsv* gsv, const char* config) {
    if (config == nullptr) return true;
    text = HEAP_strcpy_big(gsv, nullptr, config, HEAP_NO_COLOR);
    if (text == nullptr) return false;
    char* words[kMaxWords + 1] = {};
    int n = 0;
    n = UTL_makeargv(gsv, text, words, &n, kMaxWords);
    for (int i = 0; i < n && i < kMaxWords; ++i) {
      char* w = words[i];
      char* eq = w != nullptr ? strchr(w, '=') : nullptr;
      // "=x" and "mode=" give no pair. "a=b=c" gives the name a with the value "b=c", since only
      // the first equals sign splits.
      if (eq == nullptr || eq == w || eq[1] == '\0') continue;
      *eq = '\0';
      char* value = eq + 1;
      for (char* p = value; *p != '\0'; ++p)
        if (*p == ' ' || *p == '\t') {
          *p = '\0';
          break;
        }
      // A value that began with a blank is empty after the cut above and gives no pair.
      if (value[0] == '\0') continue;
      names[count] = w;
      values[count] = value;
      ++count;
    }
    return true;
  }
  void Release(Gsv* gsv) {
    if (text != nullptr) HEAP_free_huge(gsv, nullptr, text);
    text = nullptr;
  }
};

// Ends either in state 1 or in state -1 with the instance and driver released, so callers have
// nothing to undo after a failure.
int Connect(QParserDrvMethods* d) {
  if (d->state == 1) return 0;
  if (d->state == -1) return -2;
  Gsv* gsv = d->common.gsv;
  int status = -2;
  if (d->driver_spec != nullptr &&
      DRVR_connect(gsv, d->driver_spec, QPARSER_KIND, kEntries, &d->driver) == 0 &&
      DrvrCreateInstance(d->driver, &d->instance, 1) == 0) {
    status = 0;
    // Both entries are required, because a result made by the parse entry has to be handed back
    // through the other. The new and free entries are optional; without a new entry the handle
    // stays 0.
    for (int slot : {kSlotParse, kSlotParseFree}) {
      if (status == 0 && !HasEntry(d, slot)) {
        MSG_message(gsv, MCLASS_ERROR, QP_E_DRIVER_ENTRY, kEntries[slot], d->driver_spec);
        status = -2;
      }
    }
    if (status == 0 && HasEntry(d, kSlotNew)) {
      Pairs pairs;
      if (!pairs.Split(gsv, d->config)) {
        status = -2;
      } else {
        KduLocale* locale = LocSessionLocale(gsv);
        KduCharSet* cs = CSetCurrent(gsv);
        ZynSession* session = d->parser != nullptr ? d->parser->session : nullptr;
        // The pair arrays and their text are gone soon after the call below, so a driver must copy
        // any pair it wants to keep.
        const QParserDrvCreate create = {
            sizeof(QParserDrvCreate),
            QPARSER_VERSION,
            session != nullptr ? session->user_data : 0,
            locale != nullptr && locale->definition != nullptr &&
                    locale->definition->language != nullptr
                ? locale->definition->language
                : (locale != nullptr ? locale->name : nullptr),
            cs != nullptr ? cs->name : nullptr,
            locale != nullptr ? locale->home : nullptr,
            pairs.count,
            pairs.names,
            pairs.values,
            d->parser,
        };
        uintptr_t handle = 0;
        status =
            CallEntry(d, kSlotNew, CALLBACK_KIND_A1A2A3, reinterpret_cast<uintptr_t>(gsv),
                      reinterpret_cast<uintptr_t>(&handle), reinterpret_cast<uintptr_t>(&create));
        if (status == 0) d->handle = handle;
      }
      pairs.Release(gsv);
    }
  }
  if (status != 0) {
    // The driver never got a handle of this connection: "QParserFree" is not called.
    d->handle = 0;
    if (d->instance != nullptr) DrvrDestroyInstance(d->instance);
    d->instance = nullptr;
    if (d->driver != nullptr) DRVR_disconnect(gsv, d->driver);
    d->driver = nullptr;
    d->state = -1;
    // A positive status from the driver's new entry, such as 3, becomes -2, so a failed Connect
    // returns a negative value.
    return status < 0 ? status : -2;
  }
  d->state = 1;
  return 0;
}

QParserDrvMethods* DrvNew(Gsv* gsv, HEAP* heap, const char* name, const char* reg_config,
                          const char* config, const char* driver_spec, ZynQParser* parser);

// The registry text is passed for both texts, so extra text from an earlier DrvConfigure is not
// carried over. The new record shares no connection with this one and makes its own on its first
// parse.
int DrvNewInstance(QParserMethods* self, QParserMethods** out, HEAP* heap) {
  if (out == nullptr) return -2;
  *out = nullptr;
  QParserDrvMethods* d = Of(self);
  QParserDrvMethods* n =
      DrvNew(self->gsv, heap, d->name, d->reg_config, d->reg_config, d->driver_spec, d->parser);
  if (n == nullptr) return -2;
  *out = &n->common;
  return 0;
}

// Both new texts are built before the old ones are freed, so a failed allocation leaves the record
// as it was. The driver is given the configuration only when it is connected, hence the reconnect
// at the end; an unconnected record just keeps the text for its first Connect.
int DrvConfigure(QParserMethods* self, const char* name, const char* extra, ZynQParser* parser) {
  QParserDrvMethods* d = Of(self);
  Gsv* gsv = self->gsv;
  HEAP* heap = self->heap;
  char* new_name = Copy(gsv, heap, name);
  if (name != nullptr && new_name == nullptr) return -2;
  // The registry's text, then one blank, then the extra text; nothing at all gives none.
  char* config = nullptr;
  if (d->reg_config != nullptr || extra != nullptr) {
    const size_t a = d->reg_config != nullptr ? strlen(d->reg_config) : 0;
    const size_t b = extra != nullptr ? strlen(extra) : 0;
    // The 2 extra bytes are the blank and the closing null. "a=1" and "b=2" need 3 + 3 + 2 = 8
    // bytes and give "a=1 b=2".
    config = static_cast<char*>(
        HEAP_alloc_huge(gsv, heap, static_cast<uint32_t>(a + b + 2), HEAP_NO_COLOR));
    if (config == nullptr) {
      Free(gsv, heap, new_name);
      return -2;
    }
    if (a > 0) memcpy(config, d->reg_config, a);
    config[a] = ' ';
    if (b > 0) memcpy(config + a + 1, extra, b);
    config[a + 1 + b] = '\0';
  }
  Free(gsv, heap, d->name);
  d->name = new_name;
  Free(gsv, heap, d->config);
  d->config = config;
  d->parser = parser;
  if (d->state != 1) return 0;
  Disconnect(d);
  return Connect(d);
}

int DrvParse(QParserMethods* self, const QParserParseRequest* request, QParserParseResult** out) {
  if (out == nullptr) return -2;
  *out = nullptr;
  if (request == nullptr) return -2;
  QParserDrvMethods* d = Of(self);
  Gsv* gsv = self->gsv;
  int status = Connect(d);
  if (status != 0) {
    MSG_message(gsv, MCLASS_ERROR, QP_E_DRIVER, d->name != nullptr ? d->name : "");
    return status;
  }
  const QParserDrvRequest r = {sizeof(QParserDrvRequest),
                               QPARSER_VERSION,
                               request->parser,
                               request->text,
                               request->hooks,
                               request->build};
  QParserDrvResult* result = nullptr;
  status = CallEntry(d, kSlotParse, CALLBACK_KIND_A1A2A3, d->handle,
                     reinterpret_cast<uintptr_t>(&r), reinterpret_cast<uintptr_t>(&result));
  // Success without a result counts as failure, because the result is read below.
  if (status == 0 && result == nullptr) status = -2;
  QParserParseResult* p = nullptr;
  if (status == 0) {
    p = static_cast<QParserParseResult*>(
        HEAP_alloc(gsv, self->heap, sizeof(QParserParseResult), HEAP_NO_COLOR));
    if (p == nullptr) status = -2;
  }
  if (status != 0) {
    // The driver may have made a result before the failure, for instance when only the allocation
    // above failed. It is returned here because the caller gets no record to free.
    if (result != nullptr)
      CallEntry(d, kSlotParseFree, CALLBACK_KIND_A1A2, d->handle,
                reinterpret_cast<uintptr_t>(result), 0);
    return status;
  }
  p->text = const_cast<char*>(result->text);
  // A result with text takes precedence: its topic is reported as 0 even if the driver set one.
  // The text is not copied and still belongs to the driver's result.
  p->topic = result->text == nullptr ? static_cast<TopicId>(result->topic) : 0;
  // Keeps the driver's own result so that DrvParseFree can hand it back.
  p->private_word = reinterpret_cast<uintptr_t>(result);
  *out = p;
  return 0;
}

int DrvParseFree(QParserMethods* self, QParserParseResult* result) {
  QParserDrvMethods* d = Of(self);
  if (result == nullptr || d->state != 1) return -2;
  // Read before the record that holds it is freed.
  const uintptr_t driver_result = result->private_word;
  HEAP_free(self->gsv, self->heap, result);
  return CallEntry(d, kSlotParseFree, CALLBACK_KIND_A1A2, d->handle, driver_result, 0);
}

int DrvDestroy(QParserMethods* self) {
  if (self == nullptr) return 0;
  QParserDrvMethods* d = Of(self);
  Gsv* gsv = self->gsv;
  HEAP* heap = self->heap;
  // Must come first, since it uses the handle, instance and driver kept in the record.
  Disconnect(d);
  Free(gsv, heap, d->name);
  Free(gsv, heap, d->reg_config);
  Free(gsv, heap, d->config);
  Free(gsv, heap, d->driver_spec);
  HEAP_free(gsv, heap, d);
  return 0;
}

QParserDrvMethods* DrvNew(Gsv* gsv, HEAP* heap, const char* name, const char* reg_config,
                          const char* config, const char* driver_spec, ZynQParser* parser) {
  auto* d = static_cast<QParserDrvMethods*>(
      HEAP_alloc(gsv, heap, sizeof(QParserDrvMethods), HEAP_NO_COLOR));
  if (d == nullptr) return nullptr;
  // The zeroed fields mean state 0 and null pointers, which lets DrvDestroy run on a record that
  // is only partly filled.
  memset(d, 0, sizeof *d);
  d->common =
      QParserMethods{gsv, DrvNewInstance, DrvConfigure, DrvParse, DrvParseFree, DrvDestroy, heap};
  d->name = Copy(gsv, heap, name);
  d->reg_config = Copy(gsv, heap, reg_config);
  d->config = Copy(gsv, heap, config);
  d->driver_spec = Copy(gsv, heap, driver_spec);
  d->parser = parser;
  if ((name != nullptr && d->name == nullptr) ||
      (reg_config != nullptr && d->reg_config == nullptr) ||
      (config != nullptr && d->config == nullptr) ||
      (driver_spec != nullptr && d->driver_spec == nullptr)) {
    // Frees whichever copies succeeded, as well as the record itself.
    DrvDestroy(&d->common);
    return nullptr;
  }
  return d;
}

}  // namespace

namespace zyn_qp {

Gsv* GsvOf(ZynSession* session) {
  return session != nullptr && session->core != nullptr ? session->core->gsv : nullptr;
}

// Destroys the record the parser already has before storing the new one, so methods must not be
// the record already attached.
void Attach(ZynQParser* parser, QParserMethods* methods) {
  if (parser->methods != nullptr && parser->methods->destroy != nullptr)
    parser->methods->destroy(parser->methods);
  parser->methods = methods;
}

}  // namespace zyn_qp

extern "C" {

ZYN_API int QParserDrvDescNew(ZynSession* session, ZynQParser** out, const QParserRegEntry* entry,
                              const char* name) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Gsv* gsv = zyn_qp::GsvOf(session);
  if (gsv == nullptr || entry == nullptr) return -2;
  const char* parser_name = name != nullptr ? name : entry->name;
  ZynQParserNewArg desc{};
  desc.size = sizeof desc;
  desc.version = QPARSER_VERSION;
  desc.base = -1;
  desc.name = parser_name;
  desc.description = entry->description;
  ZynQParser* parser = nullptr;
  const int status = zynQParserCreate(gsv, session, &parser, &desc);
  if (status < 0) return status;
  QParserDrvMethods* d =
      DrvNew(gsv, nullptr, parser_name, entry->config, entry->config, entry->driver, parser);
  if (d == nullptr) {
    // The parser object was created above but has not reached the caller, so it is discarded here.
    zynQParserDiscard(gsv, parser);
    return -2;
  }
  zyn_qp::Attach(parser, &d->common);
  *out = parser;
  return 0;
}

}  // extern "C"
