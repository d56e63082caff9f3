// Document fields: the session's registry ("$" fields by name in a hash table, "#" fields by
// number in an ordered map, the default security field name), the fields' life by use count,
// their Access operation and the field_access hook through which the session-key list reaches
// them.
//
// Names are never cut: a "$" name longer than DFLD_NAME_MAX is refused, so every holder of a name
// (result lists keep 31 characters) finds the field it acquired.
#include <stddef.h>
#include <string.h>

#include <zyn/atol.h>
#include <zyn/dfld.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/msgcodes.h>
#include <zyn/oldkhash.h>
#include <zyn/omap.h>
#include <zyn/utl.h>

#include "retrieval/retrieval_lib.h"

// Keeps a session's document fields, which can carry stored values, a program that computes them,
// or both. DfldNew builds the registry on first use and enters a field with one use; DfldAcquire
// and DfldRelease move that count, and the last release unmaps the field before freeing it. Calls
// that take a name go through DfldFind, which lends a pointer without counting a use. The hook
// table turns accesses by name into DfldAccess or into range calls on the stored values.
// DfldRegistryFree ends all of it, so no field pointer may be used afterwards.
struct DfldRegistry {
  OldKHash* named;
  Omap* numbered;
  char* default_name;  // a copy, or null
};

namespace {

// The result is nonzero on purpose: callers write "return NoMemory(gsv)" to fail with -2, or "ok =
// !NoMemory(gsv)" to report and set ok to false in one step.
int NoMemory(Gsv* gsv) {
  MSG_message(gsv, MCLASS_ERROR, DFLD_E_MEMORY);
  return -2;
}

// Null until the first DfldNew of the session. Lookups and loops treat that as an empty registry
// and do not create one.
DfldRegistry* Registry(Gsv* gsv) {
  RetPkg* pkg = RetPkgGet(gsv);
  return pkg != nullptr ? pkg->fields : nullptr;
}

// The registry, made on first use. A failure is out of memory (reported), never an internal
// error that ends the process.
DfldRegistry* RegistryMake(Gsv* gsv) {
  RetPkg* pkg = RetPkgGet(gsv);
  if (pkg == nullptr) {
    programming_error(gsv, -2);
    return nullptr;
  }
  if (pkg->fields != nullptr) return pkg->fields;
  auto* r =
      static_cast<DfldRegistry*>(HEAP_alloc(gsv, nullptr, sizeof(DfldRegistry), HEAP_NO_COLOR));
  if (r == nullptr) {
    NoMemory(gsv);
    return nullptr;
  }
  *r = DfldRegistry{};
  // The table links fields through members inside Dfld itself, hence the offsets. A field must
  // therefore leave the table before its memory is freed.
  if (OldKHashCreate(gsv, &r->named, "DFLD", offsetof(Dfld, name), offsetof(Dfld, hash_link),
                     offsetof(Dfld, hash)) != 0 ||
      OmapCreate(gsv, &r->numbered, nullptr, 0) != 0) {
    // The struct was zeroed above, so named is null unless the create call set it.
    if (r->named != nullptr) OldKHashDestroy(gsv, r->named);
    HEAP_free(gsv, nullptr, r);
    NoMemory(gsv);
    return nullptr;
  }
  // Published only once both maps exist, so code that gets a registry need not check either map.
  pkg->fields = r;
  return r;
}

// The number of a "#" name: its decimal digits, 1 to DFLD_NUMBER_MAX; 0 for anything else.
int NumberOf(const char* name) {
  // Leading zeros count for nothing, so "#12" and "#0012" both give 12, while "#", "#0000" and
  // "#12x" give 0. Map numbers in use are therefore never 0.
  if (name == nullptr || name[0] != '#' || name[1] == '\0') return 0;
  int n = 0;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    n = n * 10 + (*p - '0');
    // Tested after each digit, so a long run of digits stops here instead of overflowing n.
    if (n > DFLD_NUMBER_MAX) return 0;
  }
  return n;
}

// Frees what the field holds and the field (it has left its map).
void FieldFree(Gsv* gsv, Dfld* f) {
  // The field owns its program, including one handed in through the spec once DfldNew has
  // succeeded. Fields of kind DFLD_KIND_PROG have no values to destroy.
  if (f->program != nullptr) EvProgFree(gsv, f->program);
  if (f->values != nullptr) TdimDestroy(gsv, f->values);
  if (f->name != nullptr) HEAP_free(gsv, nullptr, f->name);
  HEAP_free(gsv, nullptr, f);
}

// Takes the field out of its map.
void Unmap(Gsv* gsv, DfldRegistry* r, Dfld* f) {
  // The name decides which map is used and supplies the number for the ordered one, so this has to
  // run while the name is still allocated.
  if (f->name != nullptr && f->name[0] == '#')
    OmapDelete(gsv, r->numbered, NumberOf(f->name));
  else
    OldKHashDelete(gsv, r->named, f, 0);
}

bool ValidWidth(uint8_t w) {
  return w == 1 || w == 8 || w == 16 || w == 32;
}

// The value printed by width into out (room bytes).
void Print(Gsv* gsv, uint8_t width, uint32_t v, char* out, int room) {
  char text[TPC_FIXED_TEXT_SIZE + 8] = {};
  switch (width) {
    case 1:
      STR_sprintf(gsv, text, sizeof text, "%s", v != 0 ? "1" : "0");
      break;
    // A stored 8-bit value above 100 prints as 100; the stored value itself does not change.
    case 8:
      TpcPercentText(gsv, static_cast<int>(v > 100 ? 100 : v), text);
      break;
    case 16:
      TpcScoreText(gsv, static_cast<int32_t>(v), text);
      break;
    case 32:
      TpcFixedText(gsv, static_cast<int32_t>(v), text);
      break;
    default:
      STR_sprintf(gsv, text, sizeof text, "%ld", static_cast<long>(static_cast<int32_t>(v)));
      break;
  }
  STR_sprintf(gsv, out, room, "%s", text);
}

int HookAccess(Gsv* gsv, const char* name, uint32_t key, uint16_t op, DlstAccessDesc* desc) {
  Dfld* f = DfldFind(gsv, name, 1);
  return f != nullptr ? DfldAccess(gsv, f, key, op, desc) : -2;
}

// Bytes that count values of the field's width take.
uint64_t RangeBytes(const Dfld* f, uint32_t count) {
  // Bits are rounded up to whole bytes: 9 values take 2 bytes at width 1 and 18 at width 16. The
  // 64-bit product keeps a huge count from wrapping to a small number that would pass the callers'
  // size check.
  return f->width == 1 ? (uint64_t{count} + 7) / 8 : uint64_t{count} * (f->width / 8u);
}

// The range calls of the session-key list. The size is checked: a buffer smaller than the range
// is refused, never overrun.
int HookRangeRead(Gsv* gsv, const char* name, uint32_t first, uint32_t count, void* buffer,
                  uint32_t size) {
  Dfld* f = DfldFind(gsv, name, 1);
  if (f == nullptr || f->values == nullptr || buffer == nullptr) return -2;
  // The comma operator reports the error and then returns -2, whatever the reporting call yields.
  // The same form is used throughout.
  if (RangeBytes(f, count) > size) return programming_error(gsv, -2), -2;
  return TdimRead(gsv, f->values, first, count, buffer) == 0 ? 0 : -2;
}

int HookRangeWrite(Gsv* gsv, const char* name, uint32_t first, uint32_t count, const void* values,
                   uint32_t size, uint32_t) {
  Dfld* f = DfldFind(gsv, name, 1);
  if (f == nullptr || f->values == nullptr || values == nullptr) return -2;
  // An empty range succeeds without touching the values, but only after the field and the pointer
  // have been checked.
  if (count == 0) return 0;
  if (RangeBytes(f, count) > size) return programming_error(gsv, -2), -2;
  return TdimWrite(gsv, f->values, first, count, reinterpret_cast<uintptr_t>(values)) == 0 ? 0 : -2;
}

const GsvFieldAccess kFieldAccess = {
    HookAccess,
    HookRangeRead,
    HookRangeWrite,
};

}  // namespace

int DfldHooksInstall(Gsv* gsv) {
  // The session keeps a pointer to a constant table, so there is nothing to free and no registry
  // is needed yet.
  gsv->hooks.field_access = &kFieldAccess;
  return 0;
}

extern "C" {

// name is both input and output. An empty string asks for a numbered field, and the buffer must
// then have room for DFLD_NUMBER_NAME bytes, because the new name is written back into it. The
// caller holds the first use and gives it back with DfldRelease.
ZYN_API int DfldNew(Gsv* gsv, char* name, const DfldSpec* spec) {
  if (name == nullptr || spec == nullptr) return programming_error(gsv, -2), -2;
  DfldRegistry* r = RegistryMake(gsv);
  if (r == nullptr) return -2;
  const bool numbered = name[0] == '\0';
  if (!numbered) {
    if (name[0] != '$') {
      MSG_message(gsv, MCLASS_ERROR, DFLD_E_NAME, name);
      return -2;
    }
    if (strlen(name) > DFLD_NAME_MAX) {
      MSG_message(gsv, MCLASS_ERROR, DFLD_E_NAME_LONG, name, DFLD_NAME_MAX);
      return -2;
    }
    // A taken name is refused, not shared; another use of an existing field comes from
    // DfldAcquire.
    if (OldKHashFind(gsv, r->named, name, 0) != nullptr) {
      MSG_message(gsv, MCLASS_ERROR, DFLD_E_EXISTS, name);
      return -2;
    }
  }
  uint8_t width = spec->width;
  switch (spec->kind) {
    case DFLD_KIND_BITS:
      // The width in the spec is ignored for this kind, so it needs no check.
      width = 1;
      break;
    case DFLD_KIND_VALUE:
    case DFLD_KIND_PROG:
      if (!ValidWidth(width)) return programming_error(gsv, -2), -2;
      break;
    default:
      return programming_error(gsv, -2), -2;
  }
  auto* f = static_cast<Dfld*>(HEAP_alloc(gsv, nullptr, sizeof(Dfld), HEAP_NO_COLOR));
  if (f == nullptr) return NoMemory(gsv);
  *f = Dfld{};
  f->uses = 1;
  f->store = spec->store;
  f->kind = spec->kind;
  f->width = width;
  f->setting = spec->kind == DFLD_KIND_BITS ? spec->setting : 0;
  f->setting2 = spec->setting2;
  f->prefer = spec->prefer;
  int number = 0;
  bool ok = true;
  // A DFLD_KIND_PROG field gets no value storage, which is why the access, range and copy calls
  // test values for null.
  if (spec->kind != DFLD_KIND_PROG && TdimCreate(gsv, &f->values, width) != 0) ok = !NoMemory(gsv);
  if (ok) {
    // A ready program wins over a node. With neither, the field is still made and simply has no
    // program.
    if (spec->program != nullptr) {
      f->program = spec->program;
    } else if (spec->node != 0) {
      ok = EvProgNew(gsv, &f->program, spec->node, spec->argument) == 0;
    }
  }
  if (ok && !numbered) {
    // The name is set before the insert because the table reads its key from inside the field. It
    // is a copy, so the caller's buffer may go away.
    f->name = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
    ok = f->name != nullptr ? OldKHashInsert(gsv, r->named, f) == 0 : !NoMemory(gsv);
  } else if (ok) {
    // The name buffer is allocated before the insert, so once a number is given out nothing
    // further can run out of memory. Number 0 covers both a failed allocation and a failed insert.
    f->name = static_cast<char*>(HEAP_alloc(gsv, nullptr, DFLD_NUMBER_NAME, HEAP_NO_COLOR));
    number = f->name != nullptr ? OmapInsert(gsv, r->numbered, reinterpret_cast<uintptr_t>(f)) : 0;
    if (number == 0) {
      ok = !NoMemory(gsv);
    } else if (number > DFLD_NUMBER_MAX) {
      // The entry must go before the common failure path frees the field, or the map would keep a
      // dangling pointer.
      OmapDelete(gsv, r->numbered, number);
      MSG_message(gsv, MCLASS_ERROR, DFLD_E_TOO_MANY, DFLD_NUMBER_MAX);
      ok = false;
    } else {
      // Padded to at least four digits: number 12 becomes "#0012", which NumberOf turns back into
      // 12.
      STR_sprintf(gsv, f->name, DFLD_NUMBER_NAME, "#%4.4d", number);
      memcpy(name, f->name, DFLD_NUMBER_NAME);
    }
  }
  if (!ok) {
    // A program the caller handed in stays the caller's.
    if (f->program == spec->program) f->program = nullptr;
    FieldFree(gsv, f);
    if (name[0] == '#') name[0] = '\0';
    return -2;
  }
  return 0;
}

// The first character picks the map; a name starting with neither "#" nor "$" is not found. The
// pointer is borrowed and stays valid only while somebody holds a use. With report 0 a miss is
// silent.
ZYN_API Dfld* DfldFind(Gsv* gsv, const char* name, uint16_t report) {
  DfldRegistry* r = Registry(gsv);
  Dfld* f = nullptr;
  if (r != nullptr && name != nullptr) {
    if (name[0] == '#') {
      const int n = NumberOf(name);
      if (n != 0) f = reinterpret_cast<Dfld*>(OmapFind(gsv, r->numbered, n));
    } else if (name[0] == '$') {
      f = static_cast<Dfld*>(OldKHashFind(gsv, r->named, name, 0));
    }
  }
  if (f == nullptr && report)
    MSG_message(gsv, MCLASS_ERROR, DFLD_E_NOT_FOUND, name != nullptr ? name : "");
  return f;
}

ZYN_API int DfldAcquire(Gsv* gsv, const char* name) {
  Dfld* f = DfldFind(gsv, name, 1);
  if (f == nullptr) return -2;
  // One more use would wrap a 16-bit count to 0, and the next release would free a field that
  // others still hold.
  if (f->uses == 0xFFFF) return programming_error(gsv, -2), -2;
  ++f->uses;
  return 0;
}

ZYN_API int DfldRelease(Gsv* gsv, const char* name) {
  Dfld* f = DfldFind(gsv, name != nullptr ? name : "", 1);
  if (f == nullptr) return -2;
  // From 2 uses the count drops to 1 and the field stays; from 1 it is unmapped and freed, and
  // pointers to it become invalid.
  if (f->uses > 1) {
    --f->uses;
    return 0;
  }
  Unmap(gsv, Registry(gsv), f);
  FieldFree(gsv, f);
  return 0;
}

ZYN_API Dfld* DfldLoop(Gsv* gsv, intptr_t* cursor, uint16_t named) {
  if (cursor == nullptr) return nullptr;
  DfldRegistry* r = Registry(gsv);
  if (r == nullptr) {
    *cursor = -1;
    return nullptr;
  }
  // -1 marks a finished loop, so calling again with the same cursor keeps returning null instead
  // of starting over.
  if (*cursor == -1) return nullptr;
  if (named) return static_cast<Dfld*>(OldKHashLoop(gsv, r->named, cursor));
  // The ordered map has a 32-bit cursor with its own end mark, so the caller's cursor is narrowed
  // here and the end mark is translated to -1 afterwards.
  uint32_t c = static_cast<uint32_t>(*cursor);
  auto* f = reinterpret_cast<Dfld*>(OmapLoop(gsv, r->numbered, &c));
  *cursor = c == OMAP_LOOP_END ? -1 : static_cast<intptr_t>(c);
  return f;
}

// Deletes a range of stored values, not the field: its name, program and use count stay as they
// are.
ZYN_API int DfldDelete(Gsv* gsv, Dfld* field, uint32_t first, uint32_t length) {
  if (field == nullptr || field->values == nullptr) return -2;
  return TdimDelete(gsv, field->values, first, length) == 0 ? 0 : -2;
}

ZYN_API int DfldGetInfo(Gsv* gsv, const char* name, int code, uintptr_t* out) {
  // Cleared first, so a failed lookup or an unknown code leaves 0 and not an old value.
  if (out != nullptr) *out = 0;
  Dfld* f = DfldFind(gsv, name, 1);
  if (f == nullptr || out == nullptr) return -2;
  switch (code) {
    // Succeeds with 0 in *out, which makes this code a plain test that the field exists.
    case DFLD_INFO_NONE:
      return 0;
    case DFLD_INFO_STORAGE:
      *out = reinterpret_cast<uintptr_t>(f->values);
      return 0;
    case DFLD_INFO_PROGRAM:
      *out = reinterpret_cast<uintptr_t>(f->program);
      return 0;
    case DFLD_INFO_WIDTH:
      *out = f->width;
      return 0;
    default:
      return -2;
  }
}

// A null name only reads the current default. Otherwise the default takes its own use of the
// field, so the field outlives a release by whoever made it.
ZYN_API const char* DfldDefaultName(Gsv* gsv, const char* name) {
  DfldRegistry* r = Registry(gsv);
  if (r == nullptr) return nullptr;
  if (name != nullptr && DfldAcquire(gsv, name) == 0) {
    // Copied before the old default is freed. A failed copy thus leaves the old one in place, and
    // name may even be the string this function returned earlier.
    char* copy = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
    if (copy == nullptr) {
      NoMemory(gsv);
      DfldRelease(gsv, name);
    } else {
      if (r->default_name != nullptr) HEAP_free(gsv, nullptr, r->default_name);
      r->default_name = copy;
    }
  }
  // The string belongs to the registry and is freed when the default changes, so callers that keep
  // it must copy it.
  return r->default_name;
}

ZYN_API int DfldExpLoop(Gsv* gsv, const char* name, uint32_t* position, uint32_t* start,
                        uint32_t* run, uint32_t* value) {
  Dfld* f = DfldFind(gsv, name, 1);
  if (f == nullptr || f->values == nullptr) return -2;
  // The loop's own result is passed on unchanged, not reduced to 0 or -2 as in the neighbouring
  // calls.
  return TdimLoop(gsv, f->values, position, start, run, value);
}

ZYN_API int DfldExpCopy(Gsv* gsv, const char* source, const char* target) {
  // Both names are looked up before either result is tested, so two missing fields give two
  // messages.
  Dfld* s = DfldFind(gsv, source, 1);
  Dfld* t = DfldFind(gsv, target, 1);
  if (s == nullptr || t == nullptr || s->values == nullptr || t->values == nullptr) return -2;
  return TdimCopy(gsv, t->values, s->values) == 0 ? 0 : -2;
}

// Carries out one operation on the value stored under key, with desc holding input and result. It
// works on stored values alone and never runs the field's program.
ZYN_API int DfldAccess(Gsv* gsv, Dfld* field, uint32_t key, uint16_t op, DlstAccessDesc* desc) {
  if (field == nullptr || field->values == nullptr || desc == nullptr) return -2;
  Tdim* t = field->values;
  uint32_t v = 0;
  switch (op) {
    case DLST_OP_TYPE:
      desc->type = DLST_VT_FIELD;
      return 0;
    case DLST_OP_TYPE_READ:
      desc->type = DLST_VT_FIELD;
      [[fallthrough]];
    case DLST_OP_RD_INT:
      if (TdimRead1(gsv, t, key, &v) != 0) return -2;
      desc->value = v;
      return 0;
    case DLST_OP_SIZE:
      // Size in whole bytes: width 1 gives 1, width 16 gives 2 and width 32 gives 4.
      desc->value = (field->width + 7u) / 8u;
      return 0;
    case DLST_OP_WR_INT:
      return TdimWrite1(gsv, t, key, desc->value) == 0 ? 0 : -2;
    case DLST_OP_RD_PRN: {
      if (desc->buffer == nullptr || desc->size == 0) return -2;
      desc->buffer[0] = '\0';
      if (TdimRead1(gsv, t, key, &v) != 0) return -2;
      char text[TPC_FIXED_TEXT_SIZE + 8];
      Print(gsv, field->width, v, text, sizeof text);
      // Equality is refused too, because the terminator needs a byte: "100" needs a size of 4. The
      // text is never cut, and on failure the buffer holds an empty string.
      if (strlen(text) >= desc->size) {
        MSG_message(gsv, MCLASS_ERROR, DFLD_E_ROOM, field->name, desc->size);
        return -2;
      }
      memcpy(desc->buffer, text, strlen(text) + 1);
      return 0;
    }
    case DLST_OP_WR_PRN:
      return TdimWrite1(
                 gsv, t, key,
                 static_cast<uint32_t>(STR_atol(desc->input != nullptr ? desc->input : ""))) == 0
                 ? 0
                 : -2;
    case DLST_OP_RD_BIN:
      if (desc->buffer == nullptr || desc->size == 0) return 0;
      if (TdimRead1(gsv, t, key, &v) != 0) return -2;
      // Only one byte is handed out at any width, so 0x1234 reads as 0x34. Wider values are read
      // whole with DLST_OP_RD_INT.
      desc->buffer[0] = static_cast<char>(field->width == 1 ? (v != 0 ? 1 : 0) : v & 0xFF);
      return 0;
    case DLST_OP_WR_BIN: {
      const auto byte = desc->input != nullptr && desc->size != 0
                            ? static_cast<uint8_t>(desc->input[0])
                            : uint8_t{0};
      // At width 1 only the lowest bit counts: byte 3 stores 1 and byte 2 stores 0. Absent input
      // stores 0.
      v = field->width == 1 ? byte & 1u : byte;
      return TdimWrite1(gsv, t, key, v) == 0 ? 0 : -2;
    }
    // These are known operations that a field does not offer, so they fail quietly; an operation
    // outside the list is reported as an internal error.
    case DLST_OP_RD_TSTR:
    case DLST_OP_RD_FNAME:
      return -2;
    default:
      UTL_internal_error(gsv, 2, "Dfld Access mode %d", static_cast<int>(op));
      return -2;
  }
}

ZYN_API void DfldRegistryFree(Gsv* gsv) {
  RetPkg* pkg = RetPkgGet(gsv);
  DfldRegistry* r = pkg != nullptr ? pkg->fields : nullptr;
  if (r == nullptr) return;
  // Every field goes, whatever its use count: the named ones first, then the numbered ones.
  for (;;) {
    // The cursor restarts in each round because the delete below changes the table. Taking the
    // first field until none is left avoids a stale position.
    intptr_t cursor = 0;
    auto* f = static_cast<Dfld*>(OldKHashLoop(gsv, r->named, &cursor));
    if (f == nullptr) break;
    OldKHashDelete(gsv, r->named, f, 0);
    FieldFree(gsv, f);
  }
  for (;;) {
    uint32_t cursor = 0;
    auto* f = reinterpret_cast<Dfld*>(OmapLoop(gsv, r->numbered, &cursor));
    if (f == nullptr) break;
    // The number comes from the field's name, so the delete has to precede FieldFree.
    OmapDelete(gsv, r->numbered, NumberOf(f->name));
    FieldFree(gsv, f);
  }
  OldKHashDestroy(gsv, r->named);
  OmapDestroy(gsv, r->numbered);
  if (r->default_name != nullptr) HEAP_free(gsv, nullptr, r->default_name);
  HEAP_free(gsv, nullptr, r);
  // Makes a second call return early and lets a later DfldNew build a new registry.
  pkg->fields = nullptr;
}

ZYN_API KdbHandle* TdrvDbGet(Gsv* gsv, TopicSetDriver* set) {
  // The database header is asked for only on a topic set of this kind; any other set, or a failed
  // read, gives null.
  if (set == nullptr || set->kind != TPC_KIND_TDB) return nullptr;
  intptr_t value = 0;
  if (set->methods.header_get(gsv, set, TPC_HDR_DATABASE, &value) != 0) return nullptr;
  return reinterpret_cast<KdbHandle*>(value);
}

}  // extern "C"
