// Query-parser objects (type 25): the worker that makes one from a descriptor record, the core's
// built-in parsers and their slots, lookups by number or handle, and the frees.
//
// A derived parser owns copies of everything its settings point to (default field, zone topic,
// stop-list file name) and a clone of its base's driver instance, so a parser and the one it was
// derived from may be freed in either order. The stop-word set is the session's cached set and
// is owned by neither.
#include <cstring>

#include <zyn/ftq.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/pq.h>
#include <zyn/qparser.h>
#include <zyn/tpop.h>

#include "query/qparse/qparse_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr uint32_t kOn = ZYN_YES;
constexpr uint32_t kOff = ZYN_NO;

QParserSettings* Settings(ZynQParser* p) {
  return reinterpret_cast<QParserSettings*>(p->settings);
}

bool Marker(uintptr_t value) {
  return value == static_cast<uintptr_t>(-1) || value == static_cast<uintptr_t>(-2);
}

// A stop list that is a file name (not 0 and not a marker).
bool OwnedStopList(uintptr_t value) {
  return value != 0 && !Marker(value);
}

// The core slot of a built-in number, or -1.
int SlotOf(intptr_t number) {
  if (number == 0) number = -1;
  if (number >= -6 && number <= -1) return static_cast<int>(-number - 1);
  if (number == -99) return 6;
  return -1;
}

bool BuiltinNumber(intptr_t value) {
  return SlotOf(value) >= 0 && value != 0;
}

char* Copy(Gsv* gsv, const char* text) {
  return HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
}

// A new In topic of the default topic set holding a copy of the zone of spec; 0 on failure.
TopicId ZoneTopic(Gsv* gsv, const TpcZoneSpec* spec) {
  PqBuildCtx* b = PqBuildCtxNew(gsv, nullptr);
  if (b == nullptr) return 0;
  TopicId t = 0;
  if (b->create(gsv, b->set, &t, TPOP_IN) != 0) {
    t = 0;
  } else if (b->zone_set(gsv, b->set, t, spec) != 0) {
    b->remove(gsv, b->set, t);
    t = 0;
  }
  PqBuildCtxFree(gsv, b);
  return t;
}

// A copy of the zone topic of another parser (its own topic); 0 for none. False on failure.
bool ZoneCopy(Gsv* gsv, TopicId zone, TopicId* out) {
  *out = 0;
  if (zone == 0) return true;
  TpcZoneSpec* spec = nullptr;
  if (TpcZoneOfTopic(gsv, zone, &spec) != 0 || spec == nullptr) return false;
  *out = ZoneTopic(gsv, spec);
  TpcZoneSpecDestroy(gsv, spec);
  return *out != 0;
}

// Releases what a settings record owns.
void SettingsRelease(Gsv* gsv, QParserSettings* s) {
  if (s->deffield != nullptr) HEAP_free(gsv, nullptr, s->deffield);
  s->deffield = nullptr;
  if (s->zone != 0) TPCbplus_delete(gsv, s->zone);
  s->zone = 0;
  if (OwnedStopList(s->stop_list)) HEAP_free(gsv, nullptr, reinterpret_cast<char*>(s->stop_list));
  s->stop_list = 0;
}

// Applies a record switch: 11 on, another non-zero value off, 0 as derived.
void Switch(uint8_t* field, uint32_t value) {
  if (value == kOn)
    *field = 1;
  else if (value != 0)
    *field = 0;
}

bool NameMarker(const char* name) {
  return Marker(reinterpret_cast<uintptr_t>(name));
}

// An operator name of the record: false after a report when it is no operator. A null or empty
// name leaves the operator as derived; the markers -1 and -2 clear it.
bool Operator(Gsv* gsv, const char* name, uint32_t* op, uint32_t* argument) {
  if (name == nullptr) return true;
  if (NameMarker(name)) {
    *op = 0;
    if (argument != nullptr) *argument = 0;
    return true;
  }
  if (name[0] == '\0') return true;
  int32_t arg = 0;
  const int code = TpOp_byname(gsv, name, &arg, 1);
  if (code == 0) {
    MSG_message(gsv, MCLASS_ERROR, QRY_E_OPERATOR, name);
    return false;
  }
  *op = static_cast<uint32_t>(code);
  if (argument != nullptr) *argument = static_cast<uint32_t>(arg);
  return true;
}

// The core a worker runs for: the session's, else the state's.
ZynCore* CoreFor(Gsv* gsv, ZynSession* session) {
  return session != nullptr ? session->core : zynCoreOf(gsv);
}

// A session record made by the core set-up for its own parsers: no live session (only its core
// is read by the builders), so the parser belongs to the core.
bool OwnedByCore(ZynSession* session) {
  return session == nullptr || session->object.header.type != ZYN_TYPE_SESSION;
}

void Unlink(ZynQParser* parser) {
  ZynSession* s = parser->session;
  if (s == nullptr) return;
  for (ZynQParser** at = &s->parsers; *at != nullptr; at = &(*at)->next) {
    if (*at == parser) {
      *at = parser->next;
      break;
    }
  }
  parser->next = nullptr;
}

}  // namespace

int zynQParserCreate(Gsv* gsv, ZynSession* session, ZynQParser** out,
                     const ZynQParserNewArg* record) {
  if (out == nullptr) return ZYN_E_FAILED;
  *out = nullptr;
  if (gsv == nullptr || record == nullptr) return ZYN_E_FAILED;
  const bool core_owned = OwnedByCore(session);
  ZynCore* core = CoreFor(gsv, session);
  if (core == nullptr) return ZYN_E_FAILED;
  // 2. The base: the built-in parsers are made first unless one of them is being made.
  ZynQParser* base = zynQParserFind(core, record->base, core_owned ? 0 : 1);
  if (base == nullptr && record->base != 0) return ZYN_E_HANDLE;
  // 1.
  auto* p = static_cast<ZynQParser*>(zynObjNew(gsv, nullptr, sizeof(ZynQParser), ZYN_TYPE_QPARSER));
  if (p == nullptr) return ZYN_E_MEMORY;
  p->object.parent = core;
  p->core = core;
  p->session = core_owned ? nullptr : session;
  if (p->session != nullptr) {
    p->next = session->parsers;
    session->parsers = p;
  }
  QParserSettings* s = Settings(p);
  bool ok = true;
  if (base != nullptr) {
    const QParserSettings* from = Settings(base);
    *s = *from;
    s->deffield = nullptr;
    s->zone = 0;
    s->stop_words = 0;
    s->stop_list = Marker(from->stop_list) ? from->stop_list : 0;
    if (from->deffield != nullptr) ok = (s->deffield = Copy(gsv, from->deffield)) != nullptr;
    if (ok && OwnedStopList(from->stop_list)) {
      char* copy = Copy(gsv, reinterpret_cast<const char*>(from->stop_list));
      ok = copy != nullptr;
      s->stop_list = reinterpret_cast<uintptr_t>(copy);
    }
    if (ok) ok = ZoneCopy(gsv, from->zone, &s->zone);
    if (ok && base->methods != nullptr && base->methods->new_instance != nullptr)
      ok = base->methods->new_instance(base->methods, &p->methods, nullptr) == 0;
  }
  s->owner = p;
  s->reserved = 0;
  // 3.
  if (ok) ok = Operator(gsv, record->op_defleaf, &s->op_defleaf, nullptr);
  if (ok) ok = Operator(gsv, record->op_defphrs, &s->op_defphrs, &s->op_defphrs_arg);
  if (ok) ok = Operator(gsv, record->op_defcomb, &s->op_defcomb, &s->op_defcomb_arg);
  // 4.
  if (ok) {
    Switch(&s->automatch, record->automatch);
    Switch(&s->autowild, record->autowild);
    Switch(&s->autohyphen, record->autohyphen);
    Switch(&s->autoop, record->autoop);
    Switch(&s->autophrase, record->autophrase);
    Switch(&s->weight_by_count, record->weight_by_count);
    Switch(&s->force_case, record->force_case);
    Switch(&s->force_many, record->force_many);
    Switch(&s->force_order, record->force_order);
    Switch(&s->free_text_lexing, record->free_text_lexing);
    Switch(&s->autoboolop, record->autoboolop);
    Switch(&s->autocase, record->autocase);
    Switch(&s->localetok, record->localetok);
    Switch(&s->presmods, record->presmods);
    if (record->deffield != nullptr && record->deffield[0] != '\0') {
      char* copy = Copy(gsv, record->deffield);
      ok = copy != nullptr;
      if (ok) {
        if (s->deffield != nullptr) HEAP_free(gsv, nullptr, s->deffield);
        s->deffield = copy;
      }
    }
  }
  if (ok && record->zone != nullptr && record->zone[0] != '\0') {
    TpcZoneSpec* spec = nullptr;
    ok = PqZoneQueryParse(gsv, record->zone, s, &spec) == 0 && spec != nullptr;
    TopicId zone = ok ? ZoneTopic(gsv, spec) : 0;
    if (spec != nullptr) TpcZoneSpecDestroy(gsv, spec);
    ok = ok && zone != 0;
    if (ok) {
      if (s->zone != 0) TPCbplus_delete(gsv, s->zone);
      s->zone = zone;
    }
  }
  // 5.
  if (ok && record->stop_list != nullptr) {
    const auto marker = reinterpret_cast<uintptr_t>(record->stop_list);
    uintptr_t value = marker;
    if (!Marker(marker)) {
      char* copy = Copy(gsv, record->stop_list);
      ok = copy != nullptr;
      value = reinterpret_cast<uintptr_t>(copy);
    }
    if (ok) {
      if (OwnedStopList(s->stop_list))
        HEAP_free(gsv, nullptr, reinterpret_cast<char*>(s->stop_list));
      s->stop_list = value;
      s->stop_words = 0;
    }
  }
  if (ok) {
    const char* name = record->name != nullptr ? record->name : base != nullptr ? base->name : "";
    const char* description = record->description != nullptr ? record->description
                              : base != nullptr              ? base->description
                                                             : "";
    p->name = Copy(gsv, name != nullptr ? name : "");
    p->description = Copy(gsv, description != nullptr ? description : "");
    ok = p->name != nullptr && p->description != nullptr;
  }
  // 6.
  if (ok && p->methods != nullptr && p->methods->configure != nullptr)
    ok = p->methods->configure(p->methods, p->name, record->config, p) == 0;
  if (!ok) {
    Unlink(p);
    zynQParserDestroy(gsv, p);
    return ZYN_E_FAILED;
  }
  *out = p;
  return 0;
}

void zynQParserDestroy(Gsv* gsv, ZynQParser* parser) {
  if (parser == nullptr) return;
  SettingsRelease(gsv, Settings(parser));
  if (parser->methods != nullptr && parser->methods->destroy != nullptr)
    parser->methods->destroy(parser->methods);
  parser->methods = nullptr;
  if (parser->name != nullptr) HEAP_free(gsv, nullptr, parser->name);
  if (parser->description != nullptr) HEAP_free(gsv, nullptr, parser->description);
  zynObjFree(gsv, nullptr, parser);
}

void zynQParserDiscard(Gsv* gsv, ZynQParser* parser) {
  if (parser == nullptr) return;
  Unlink(parser);
  zynQParserDestroy(gsv, parser);
}

ZYN_API ZynQParser* zynQParserFind(ZynCore* core, intptr_t parser, int create) {
  if (core == nullptr) return nullptr;
  const int slot = SlotOf(parser);
  ZynQParser* p = nullptr;
  if (slot >= 0) {
    if (core->parsers[0] == nullptr && create != 0 && zynQParsersInit(core) < 0) return nullptr;
    void* value = core->parsers[slot];
    if (value == nullptr || value == kQParserSlotFailed) return nullptr;
    p = static_cast<ZynQParser*>(value);
  } else {
    p = reinterpret_cast<ZynQParser*>(parser);
  }
  return zynCheckObject(p, ZYN_TYPE_QPARSER) == 0 ? p : nullptr;
}

ZynQParser* zynQParserOfSession(ZynSession* session, intptr_t parser) {
  if (session == nullptr) return nullptr;
  if (parser == 0) parser = session->default_parser;
  ZynQParser* p = zynQParserFind(session->core, parser, 1);
  // A default that names a parser freed since falls back to the core's.
  if (p == nullptr && parser == session->default_parser && parser != 0)
    p = zynQParserFind(session->core, -1, 1);
  return p;
}

namespace {

// The locale flags that choose some switches of the built-in parsers.
uint32_t LocaleFlags(ZynCore* core) {
  KduLocale* locale = core->locale != nullptr ? core->locale : LocSessionLocale(core->gsv);
  return locale != nullptr ? locale->flags : 0;
}

ZynQParserNewArg Record(intptr_t base) {
  ZynQParserNewArg r{};
  r.size = sizeof r;
  r.version = QPARSER_VERSION;
  r.base = base;
  return r;
}

const char* const kDefaultStopList = reinterpret_cast<const char*>(static_cast<intptr_t>(-2));

// Makes one built-in parser from a record; the description from a message code (0: derived).
ZynQParser* Builtin(Gsv* gsv, ZynSession* owner, ZynQParserNewArg r, int description) {
  char* text = description != 0 ? MSG_strcpy(gsv, description) : nullptr;
  if (description != 0) r.description = text != nullptr ? text : "";
  ZynQParser* p = nullptr;
  const int status = zynQParserCreate(gsv, owner, &p, &r);
  if (text != nullptr) HEAP_free(gsv, nullptr, text);
  return status == 0 ? p : nullptr;
}

bool Append(Gsv* gsv, ZynCore* core, void* value) {
  return zynObjArrayAppend(gsv, nullptr, &core->parser_array, value) == 0;
}

void* Number(intptr_t n) {
  return reinterpret_cast<void*>(n);
}

}  // namespace

ZYN_API int zynQParsersInit(ZynCore* core) {
  if (core == nullptr || core->gsv == nullptr) return ZYN_E_FAILED;
  if (core->parsers[0] == kQParserSlotFailed) return ZYN_E_FAILED;
  if (core->parsers[0] != nullptr) return 0;
  Gsv* gsv = core->gsv;
  // The builders take a session record for its core only: this one is no live session.
  ZynSession owner{};
  owner.core = core;
  const uint32_t flags = LocaleFlags(core);
  const uint32_t localetok = (flags & 2) ? kOn : kOff;
  bool ok = true;
  // 1. Simple.
  {
    ZynQParserNewArg r = Record(0);
    r.automatch = kOn;
    r.autowild = kOn;
    r.autoboolop = kOn;
    r.presmods = kOn;
    r.autophrase = (flags & 4) ? kOff : kOn;
    r.autocase = (flags & 1) ? kOff : kOn;
    r.localetok = localetok;
    r.stop_list = kDefaultStopList;
    r.name = "Simple";
    ZynQParser* p = Builtin(gsv, &owner, r, QRY_E_SIMPLE_DESC);
    if (p != nullptr) {
      QParserSettings* s = Settings(p);
      s->op_defleaf = TPOP_STEM | TPOP_MOD_MANY;
      s->op_defphrs = TPOP_PHRASE | TPOP_MOD_MANY;
      s->op_defcomb = TPOP_ACCRUE;
    }
    core->parsers[0] = p != nullptr ? p : kQParserSlotFailed;
    ok = p != nullptr;
  }
  // 2. BoolPlus.
  if (ok) {
    ZynQParserNewArg r = Record(-1);
    r.automatch = kOn;
    r.autoop = kOn;
    r.autoboolop = kOn;
    r.autowild = kOff;
    r.autophrase = kOff;
    r.autocase = kOff;
    r.presmods = kOff;
    r.localetok = localetok;
    r.stop_list = kDefaultStopList;
    r.name = "BoolPlus";
    ZynQParser* p = Builtin(gsv, &owner, r, QRY_E_BOOLPLUS_DESC);
    if (p != nullptr) {
      QParserSettings* s = Settings(p);
      s->op_defleaf = TPOP_TOPIC;
      s->op_defphrs = 0;
      s->op_defphrs_arg = 0;
      s->op_defcomb = 0;
      s->op_defcomb_arg = 0;
    }
    core->parsers[1] = p != nullptr ? p : kQParserSlotFailed;
    ok = p != nullptr;
  }
  // 3. Prefix.
  if (ok) {
    ZynQParser* p = nullptr;
    ok = QexpPrefixDescNew(&owner, &p) == 0 && p != nullptr;
    core->parsers[5] = ok ? p : kQParserSlotFailed;
  }
  // 4. The registry: its default entry once more as "FreeText", then every entry.
  QParserRegList* list = nullptr;
  if (ok) ok = QParserRegRead(gsv, nullptr, &list, nullptr) == 0 && list != nullptr;
  ZynQParser* freetext = nullptr;
  if (ok && list->freetext != nullptr) {
    ok = QParserDrvDescNew(&owner, &freetext, list->freetext, "FreeText") == 0;
    core->parsers[2] = ok ? freetext : kQParserSlotFailed;
  }
  ZynQParser* registry_first = nullptr;  // kept in order on a local chain
  ZynQParser** registry_tail = &registry_first;
  for (QParserRegEntry* e = ok ? list->first : nullptr; e != nullptr; e = e->next) {
    ZynQParser* p = nullptr;
    if (QParserDrvDescNew(&owner, &p, e, nullptr) != 0 || p == nullptr) {
      ok = false;
      break;
    }
    *registry_tail = p;
    registry_tail = &p->next;
  }
  if (list != nullptr) QParserRegFree(gsv, list);
  if (ok && freetext == nullptr) {
    ZynQParser* p = nullptr;
    const bool made = FtqDescNew(&owner, &p) == 0 && p != nullptr;
    core->parsers[2] = made ? p : kQParserSlotFailed;
    core->parsers[6] = made ? p : kQParserSlotFailed;
  }
  // 5. The variant of Simple in slot -5.
  if (ok) {
    ZynQParserNewArg r = Record(-1);
    r.automatch = kOn;
    r.autowild = kOn;
    r.autoboolop = kOn;
    r.localetok = localetok;
    r.autophrase = kOff;
    r.autocase = kOff;
    r.presmods = kOff;
    ZynQParser* p = Builtin(gsv, &owner, r, 0);
    core->parsers[4] = p != nullptr ? p : kQParserSlotFailed;
  }
  // 6. The accruing variant in slot -4.
  if (ok) {
    ZynQParserNewArg r = Record(-1);
    r.automatch = kOn;
    r.autophrase = kOn;
    r.weight_by_count = kOn;
    r.free_text_lexing = kOn;
    r.stop_list = kDefaultStopList;
    ZynQParser* p = Builtin(gsv, &owner, r, 0);
    if (p != nullptr) {
      Settings(p)->op_defphrs = TPOP_ACCRUE;
      Settings(p)->op_defphrs_arg = 0;
    }
    core->parsers[3] = p != nullptr ? p : kQParserSlotFailed;
    ok = p != nullptr;
  }
  // 7. The core's array.
  if (ok) {
    ok = Append(gsv, core, Number(-1)) && Append(gsv, core, Number(-2)) &&
         Append(gsv, core, Number(-6)) &&
         (core->parsers[2] == kQParserSlotFailed || Append(gsv, core, Number(-3)));
  }
  // The registry's parsers go into the array (which owns them from then on) even after a
  // failure, so that the teardown below frees them.
  for (ZynQParser* p = registry_first; p != nullptr;) {
    ZynQParser* next = p->next;
    p->next = nullptr;
    if (!Append(gsv, core, p)) {
      zynQParserDestroy(gsv, p);
      ok = false;
    }
    p = next;
  }
  if (!ok) {
    MSG_message(gsv, MCLASS_ERROR, QRY_E_PARSERS);
    zynQParsersFree(core);
    core->parsers[0] = kQParserSlotFailed;
    return ZYN_E_FAILED;
  }
  return 0;
}

ZYN_API int zynQParsersFree(ZynCore* core) {
  if (core == nullptr || core->gsv == nullptr) return 0;
  Gsv* gsv = core->gsv;
  for (int i = 0; i < kCoreBuiltinParsers; ++i) {
    void* value = core->parsers[i];
    core->parsers[i] = nullptr;
    if (value == nullptr || value == kQParserSlotFailed) continue;
    // Slot -99 names the parser of slot -3 when the registry had no free-text entry.
    if (i == 6 && value == core->parsers[2]) continue;
    if (i == 2 && core->parsers[6] == value) core->parsers[6] = nullptr;
    zynQParserDestroy(gsv, static_cast<ZynQParser*>(value));
  }
  for (uint16_t i = 0; i < core->parser_array.count; ++i) {
    const auto value = reinterpret_cast<intptr_t>(core->parser_array.entries[i]);
    if (!BuiltinNumber(value) && value != 0)
      zynQParserDestroy(gsv, reinterpret_cast<ZynQParser*>(value));
  }
  zynObjArrayFree(gsv, nullptr, &core->parser_array);
  return 0;
}

int zynQParserFree(Gsv* gsv, ZynQParser* parser) {
  if (parser == nullptr) return ZYN_E_HANDLE;
  ZynSession* s = parser->session;
  if (s == nullptr) return ZYN_E_VALUE;
  bool listed = false;
  for (ZynQParser* p = s->parsers; p != nullptr; p = p->next) listed = listed || p == parser;
  if (!listed) return ZYN_E_NOT_LISTED;
  Unlink(parser);
  if (s->default_parser == reinterpret_cast<intptr_t>(parser)) s->default_parser = 0;
  zynQParserDestroy(gsv, parser);
  return 0;
}
