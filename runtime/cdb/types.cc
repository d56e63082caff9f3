// Argument types: the package state with its type table, the four built-in types (string,
// counted byte string, integer, enumeration) and the shared argument types of every schema.
#include <cstring>
#include <string>

#include <zyn/atol.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/ostr.h>
#include <zyn/scan.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::kNoMemory;
using zyn_cdb::Report;

// Converts argument texts to values and back by type number, with a set of functions for each
// type. CDB_initialize copies the built-in sets into the package, RegisterType fills further
// slots, and ParseArg finds the right set through TypeOps and calls its parse function. Dump and
// usage functions write through the caller's put function and stop with -2 once it returns a
// negative result. The package must be initialized before types are registered or user definitions
// set, but the built-in types can be looked up without it.
constexpr int kPieceSize = 256;  // escaped text is written in pieces of at most 255 bytes
constexpr int kPstrMax = 255;
constexpr int kPstrPerLine = 16;

// Any negative result of the put function becomes -2, so callers need to test only for a negative
// number.
int Put(Gsv* gsv, CdbPutFn put, uintptr_t context, const char* text) {
  return put(gsv, context, text) < 0 ? -2 : 0;
}

// ---- String (type 0) ----

int StringParse(Gsv* gsv, CDB* tree, uintptr_t data, const char* raw, int, intptr_t* value) {
  // With type data 0 the value is the raw pointer itself, so the raw text must live as long as the
  // value.
  if (data == 0) {
    *value = reinterpret_cast<intptr_t>(raw);
    return 0;
  }
  char name[IO_NAME_SIZE];
  if (IO_fname_import(gsv, raw != nullptr ? raw : "", name) == nullptr) return -2;
  // The imported name stands in a local buffer, so it is copied to the tree's heap before its
  // address becomes the value.
  char* copy = CDB_strcpy(gsv, tree, name);
  if (copy == nullptr) return -2;
  *value = reinterpret_cast<intptr_t>(copy);
  return 0;
}

// A null value is written as two quotes, just like an empty string.
int StringDump(Gsv* gsv, uintptr_t, intptr_t value, CdbPutFn put, uintptr_t context) {
  return zyn_cdb::PutQuoted(gsv, reinterpret_cast<const char*>(value), put, context);
}

int StringUsage(Gsv* gsv, CdbUsage*, const CdbArgType* type, CdbPutFn put, uintptr_t context) {
  return Put(gsv, put, context, type->data != 0 ? "<fname>" : "<str>");
}

// ---- Counted byte string (type 1): a block of a length byte and the bytes ----

int PstrParse(Gsv* gsv, CDB* tree, uintptr_t, const char* raw, int length, intptr_t* value) {
  // The length must fit the single byte in front of the block, hence the limit of 255. It is
  // checked before anything is allocated.
  if (length > kPstrMax) return Report(gsv, CDB_E_PSTR_LONG, length);
  if (length < 0) length = 0;
  auto* block =
      static_cast<unsigned char*>(CDB_alloc(gsv, tree, static_cast<uint32_t>(length) + 1));
  if (block == nullptr) return -2;
  // A text of 2 bytes gives a block of 3: the length 2 and then the bytes. No terminator is added,
  // since the bytes may include zeros.
  block[0] = static_cast<unsigned char>(length);
  if (length > 0) memcpy(block + 1, raw, static_cast<size_t>(length));
  *value = reinterpret_cast<intptr_t>(block);
  return 0;
}

int PstrDump(Gsv* gsv, uintptr_t, intptr_t value, CdbPutFn put, uintptr_t context) {
  const auto* block = reinterpret_cast<const unsigned char*>(value);
  int n = block != nullptr ? block[0] : 0;
  if (Put(gsv, put, context, "\"") < 0) return -2;
  for (int i = 0; i < n; ++i) {
    // The escaped line end comes before every 16th byte, so the first line holds 15 bytes and
    // later full lines hold 16.
    if ((i + 1) % kPstrPerLine == 0 && Put(gsv, put, context, "\\\n") < 0) return -2;
    char escape[8];
    STR_sprintf(gsv, escape, sizeof escape, "\\x%02.2X", static_cast<unsigned>(block[i + 1]));
    if (Put(gsv, put, context, escape) < 0) return -2;
  }
  return Put(gsv, put, context, "\"");
}

int PstrUsage(Gsv* gsv, CdbUsage*, const CdbArgType*, CdbPutFn put, uintptr_t context) {
  return Put(gsv, put, context, "<pstr>");
}

// ---- Integer (type 2): 32 bits, never wrapped ----

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts x or 0x with hexadecimal digits, or decimal digits with an optional minus. A plus sign
// is refused, and an empty text reads as 0.
int IntParse(Gsv* gsv, CDB*, uintptr_t, const char* raw, int, intptr_t* value) {
  const char* t = raw != nullptr ? raw : "";
  if (t[0] == 'x' || t[0] == 'X' || (t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))) {
    // Hexadecimal gives any 32-bit pattern; more significant digits than 32 bits hold is an error.
    const char* p = t + (t[0] == '0' ? 2 : 1);
    while (*p == '0') ++p;
    int digits = 0;
    while (IsHexDigit(p[digits])) ++digits;
    // Leading zeros were skipped, so 0x00000000FF counts as two digits and passes, while
    // 0x1FFFFFFFF has nine and is out of range.
    if (digits > 8) return Report(gsv, CDB_E_INT_RANGE, t);
    *value = STR_atol(t);
    return 0;
  }
  const char* p = t[0] == '-' ? t + 1 : t;
  if (t[0] == '-' && *p == '\0') return Report(gsv, CDB_E_INT, t);
  // The digits are collected without the sign in 64 bits, because the lowest 32-bit number has a
  // magnitude of 2147483648, one more than the highest.
  int64_t magnitude = 0;
  for (; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // The range test stands beside the locale's digit class because the sum below needs a
    // character from 0 to 9.
    if ((locCtype(zyn_cdb::Locale(gsv), c) & LOC_DIGIT) == 0 || c < '0' || c > '9')
      return Report(gsv, CDB_E_INT, t);
    magnitude = magnitude * 10 + (c - '0');
    // Larger magnitudes are pinned at 2147483649, which is out of range with either sign. Further
    // digits are still checked, so a long number with a letter at its end is reported as
    // malformed.
    if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 2;  // stays bounded
  }
  const int64_t v = t[0] == '-' ? -magnitude : magnitude;
  // This is where the sign matters: -2147483648 passes and 2147483648 does not.
  if (v < INT32_MIN || v > INT32_MAX) return Report(gsv, CDB_E_INT_RANGE, t);
  *value = static_cast<int32_t>(v);
  return 0;
}

int IntDump(Gsv* gsv, uintptr_t, intptr_t value, CdbPutFn put, uintptr_t context) {
  // The longest result, -2147483648, takes 11 characters and a terminator.
  char text[16];
  STR_sprintf(gsv, text, sizeof text, "%d", static_cast<int>(static_cast<int32_t>(value)));
  return Put(gsv, put, context, text);
}

int IntUsage(Gsv* gsv, CdbUsage*, const CdbArgType*, CdbPutFn put, uintptr_t context) {
  return Put(gsv, put, context, "<int>");
}

// ---- Enumeration (type 3): the table in the type data ----

const CdbEnum* Table(uintptr_t data) {
  // The type data carries the table's address as an integer; 0 becomes a null table, which the
  // loops treat as empty.
  return reinterpret_cast<const CdbEnum*>(data);
}

int EnumParse(Gsv* gsv, CDB*, uintptr_t data, const char* raw, int, intptr_t* value) {
  const char* t = raw != nullptr ? raw : "";
  // The table ends at an entry with a null name, and the first matching name wins.
  for (const CdbEnum* e = Table(data); e != nullptr && e->name != nullptr; ++e) {
    if (zyn_cdb::SameName(gsv, e->name, t)) {
      *value = e->value;
      return 0;
    }
  }
  return Report(gsv, CDB_E_ENUM_NAME, t);
}

int EnumDump(Gsv* gsv, uintptr_t data, intptr_t value, CdbPutFn put, uintptr_t context) {
  // Where names share a value, the first in the table is written: FALSE is read as 0 and comes
  // back as NO.
  for (const CdbEnum* e = Table(data); e != nullptr && e->name != nullptr; ++e)
    if (e->value == static_cast<int32_t>(value)) return Put(gsv, put, context, e->name);
  return Report(gsv, CDB_E_ENUM_VALUE, static_cast<int>(value));
}

int EnumUsage(Gsv* gsv, CdbUsage* usage, const CdbArgType* type, CdbPutFn put, uintptr_t context) {
  char text[32];
  // The number is 0 when no usage record is given or when its table is full.
  int n = usage != nullptr ? zyn_cdb::UsageEnumNumber(usage, type) : 0;
  STR_sprintf(gsv, text, sizeof text, "<enum%d>", n);
  return Put(gsv, put, context, text);
}

// Writes one comment line listing the names in table order. For the yes/no table as number 1 it
// is: # <enum1>: NO YES FALSE TRUE 0 1
int EnumUsageDetail(Gsv* gsv, int n, const CdbArgType* type, CdbPutFn put, uintptr_t context) {
  char text[32];
  STR_sprintf(gsv, text, sizeof text, "# <enum%d>:", n);
  if (Put(gsv, put, context, text) < 0) return -2;
  for (const CdbEnum* e = Table(type->data); e != nullptr && e->name != nullptr; ++e)
    if (Put(gsv, put, context, " ") < 0 || Put(gsv, put, context, e->name) < 0) return -2;
  return Put(gsv, put, context, "\n");
}

// The position is the type number: TypeOps and CDB_initialize index this table directly, so the
// order must not change.
const CdbTypeOps kBuiltIn[4] = {
    {.parse = StringParse, .dump = StringDump, .usage = StringUsage, .usage_detail = nullptr},
    {.parse = PstrParse, .dump = PstrDump, .usage = PstrUsage, .usage_detail = nullptr},
    {.parse = IntParse, .dump = IntDump, .usage = IntUsage, .usage_detail = nullptr},
    {.parse = EnumParse, .dump = EnumDump, .usage = EnumUsage, .usage_detail = EnumUsageDetail},
};

// NO and YES stand first so that EnumDump picks them over the other names for 0 and 1.
const CdbEnum kBoolTable[] = {{0, "NO"}, {1, "YES"}, {0, "FALSE"}, {1, "TRUE"},
                              {0, "0"},  {1, "1"},   {0, nullptr}};

}  // namespace

namespace zyn_cdb {

int RegisterType(Gsv* gsv, int number, const CdbTypeOps& ops) {
  CdbPkg* pkg = gsv != nullptr ? gsv->cdb : nullptr;
  if (number < 0 || number >= CDB_TYPE_SLOTS) return Report(gsv, CDB_E_TYPE_NUMBER, number);
  if (pkg == nullptr) return -2;
  // A slot can be filled once; a second registration is an error rather than a replacement.
  if (pkg->registered[number]) return Report(gsv, CDB_E_TYPE_TWICE, number);
  // The functions are copied, so the caller's structure need not outlive the call.
  pkg->types[number] = ops;
  pkg->registered[number] = true;
  return 0;
}

const CdbTypeOps* TypeOps(Gsv* gsv, int number) {
  if (number < 0 || number >= CDB_TYPE_SLOTS) {
    Report(gsv, CDB_E_TYPE_NUMBER, number);
    return nullptr;
  }
  CdbPkg* pkg = gsv != nullptr ? gsv->cdb : nullptr;
  // Once a package exists only its registered slots count. The built-in table serves just the case
  // without one, and then only for numbers 0 to 3.
  if (pkg != nullptr) return pkg->registered[number] ? &pkg->types[number] : nullptr;
  return number < 4 ? &kBuiltIn[number] : nullptr;
}

int ParseArg(Gsv* gsv, CDB* tree, const CdbArgType* type, const char* raw, int length,
             intptr_t* value) {
  if (type == nullptr) return -2;
  const CdbTypeOps* ops = TypeOps(gsv, type->type);
  if (ops == nullptr) {
    // TypeOps has already reported a number out of range, so only an empty slot is reported here.
    if (type->type < CDB_TYPE_SLOTS) Report(gsv, CDB_E_TYPE_OP, static_cast<int>(type->type));
    return -2;
  }
  if (ops->parse == nullptr) return Report(gsv, CDB_E_TYPE_OP, static_cast<int>(type->type));
  // The parse function gets an empty text in place of null.
  return ops->parse(gsv, tree, type->data, raw != nullptr ? raw : "", length, value);
}

namespace {

bool IsOctal(unsigned char c) {
  return c >= '0' && c <= '7';
}

}  // namespace

// The escaped form is written in pieces of at most 255 characters joined by an escaped line end.
// Each character is escaped as STR_strUnparse escapes it, except before an octal digit: an octal
// escape takes every octal digit that follows it (a byte 1 escaped before a 2 would read back as
// the byte 10), so there the character is written as a hexadecimal escape of exactly two digits.
int PutQuoted(Gsv* gsv, const char* text, CdbPutFn put, uintptr_t context) {
  if (Put(gsv, put, context, "\"") < 0) return -2;
  std::string piece;
  bool first = true;
  const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  for (; *p != 0; ++p) {
    // Each character is escaped as a string of its own, so the result can be checked and replaced
    // before it joins the piece.
    const char one[2] = {static_cast<char>(*p), '\0'};
    char escaped[8];
    STR_strUnparse(gsv, escaped, sizeof escaped, one);
    std::string e(escaped);
    // A backslash followed by an octal digit marks an octal escape. Reading p[1] stays within the
    // text, as it is at worst the terminator.
    if (e.size() > 1 && e[0] == '\\' && IsOctal(static_cast<unsigned char>(e[1])) &&
        IsOctal(p[1])) {
      STR_sprintf(gsv, escaped, sizeof escaped, "\\x%02.2X", static_cast<unsigned>(*p));
      e = escaped;
    }
    // The piece is written out before the new escape is added, so an escape is never split: 253
    // characters plus an escape of 4 would make 257, over the limit of 255.
    if (piece.size() + e.size() > kPieceSize - 1) {
      // The join goes in front of each piece but the first, so none is left hanging before the
      // closing quote.
      if (!first && Put(gsv, put, context, "\\\n") < 0) return -2;
      if (Put(gsv, put, context, piece.c_str()) < 0) return -2;
      piece.clear();
      first = false;
    }
    piece += e;
  }
  if (!piece.empty()) {
    if (!first && Put(gsv, put, context, "\\\n") < 0) return -2;
    if (Put(gsv, put, context, piece.c_str()) < 0) return -2;
  }
  return Put(gsv, put, context, "\"");
}

// The same type and data always get the same number within one usage record, so an enumeration
// used by several arguments is numbered once.
int UsageEnumNumber(CdbUsage* usage, const CdbArgType* type) {
  for (int i = 0; i < usage->enum_count; ++i)
    if (usage->enums[i].type == type->type && usage->enums[i].data == type->data) return i + 1;
  // The record has room for 16 enumerations; a further one gets 0 and is not recorded.
  if (usage->enum_count >= 16) return 0;
  usage->enums[usage->enum_count].type = type->type;
  usage->enums[usage->enum_count].data = type->data;
  // Numbers start at 1: with two entries recorded, the new one goes to index 2 and gets number 3.
  return ++usage->enum_count;
}

// Fits an output stream to the put function's form; the context must be the address of an
// OstrStream.
int PutStream(Gsv* gsv, uintptr_t context, const char* text) {
  auto* stream = reinterpret_cast<OstrStream*>(context);
  return OSTR_putchars(gsv, stream, text, static_cast<int>(strlen(text)));
}

}  // namespace zyn_cdb

extern "C" ZYN_API const CdbArgType CdbTypeString = {CDB_TYPE_STRING, 0, nullptr};
// The same type number as a plain string, but data 1 makes StringParse import the text as a file
// name.
extern "C" ZYN_API const CdbArgType CdbTypeFname = {CDB_TYPE_STRING, 1, nullptr};
extern "C" ZYN_API const CdbArgType CdbTypePstr = {CDB_TYPE_PSTR, 0, nullptr};
extern "C" ZYN_API const CdbArgType CdbTypeInt = {CDB_TYPE_INT, 0, nullptr};
// Not a type of its own: an enumeration whose data is the address of the yes/no table.
extern "C" ZYN_API const CdbArgType CdbTypeBool = {
    CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kBoolTable), nullptr};
// These one-element lists hold the addresses of the shared types, not copies of them.
extern "C" ZYN_API const CdbArgType* const CdbArgsString[1] = {&CdbTypeString};
extern "C" ZYN_API const CdbArgType* const CdbArgsFname[1] = {&CdbTypeFname};
extern "C" ZYN_API const CdbArgType* const CdbArgsPstr[1] = {&CdbTypePstr};
extern "C" ZYN_API const CdbArgType* const CdbArgsInt[1] = {&CdbTypeInt};
extern "C" ZYN_API const CdbArgType* const CdbArgsBool[1] = {&CdbTypeBool};

extern "C" {

ZYN_API int CDB_initialize(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->cdb == nullptr) {
    gsv->cdb = static_cast<CdbPkg*>(HEAP_alloc(gsv, nullptr, sizeof(CdbPkg), HEAP_NO_COLOR));
    if (gsv->cdb == nullptr) return Report(gsv, kNoMemory), -2;
  }
  // The slots are cleared first because RegisterType refuses a filled one. A repeated call
  // therefore drops added types and the user definitions, which must be set again.
  memset(static_cast<void*>(gsv->cdb), 0, sizeof(CdbPkg));
  for (int i = 0; i < 4; ++i)
    if (zyn_cdb::RegisterType(gsv, i, kBuiltIn[i]) < 0) return -2;
  return 0;
}

ZYN_API int CDB_set_userdef(Gsv* gsv, const char* const* list, int count) {
  if (gsv == nullptr || gsv->cdb == nullptr) return -2;
  // Only the list's address is kept, so the list must stay in place while the package uses it. A
  // count of 0 or less removes it.
  gsv->cdb->userdefs = count > 0 ? list : nullptr;
  gsv->cdb->userdef_count = count > 0 ? count : 0;
  return 0;
}

}  // extern "C"
