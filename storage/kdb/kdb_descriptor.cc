// Descriptors: the configuration text that says what a database holds, read into the in-memory
// model (tables, fields, companions, the "$$f" table, the field array and the name table).
//
// A descriptor comes with data (it lies beside the database or is named by it), so its text is
// read as untrusted: it can run no command and include nothing outside its own folder. Every
// number it gives is checked before it shapes a layout.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <zyn/atol.h>
#include <zyn/cdb.h>
#include <zyn/charset.h>
#include <zyn/drvr.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/locale/loc_lib.h"
#include "storage/kdb/kdb_compound.h"
#include "storage/kdb/kdb_internal.h"

namespace {

// ---- The schema. ----

enum : int32_t {
  kDescriptor = 1,
  kInstanceOf,
  kCollection,
  kEncrypt,
  kDataTable,
  // From here to kExternal the ids must stay one unbroken run, because IsStorage recognises a
  // field keyword by this range alone. A new storage class has to be added inside the run and
  // given a case in Loader::Field, whose default branch returns success without making a field.
  kConstant,
  kFixwidth,
  kVarwidth,
  kDispatch,
  kCompound,
  kIndirect,
  kAutoval,
  kWorm,
  kExternal,
  kPacked,
  kPriority,
  kNumRecords,
  kMaxRecords,
  kMaxFileSize,
  kOffset,
  kIndexed,
  kCaseSensitive,
  kHexdata,
  kNofast,
  kNocache,
  kMinmax,
  kImpliedSize,
  kDriverSpec,
  kDriverArgs,
  kAlias,
  kReadAccess,
  kWriteAccess,
  kName,
  kParaSize,
};

// The number paired with each name is what the parser hands back as the argument; Field masks it
// with KDB_VALUE_MASK and combines it with a storage kind to form the type byte of a field.
constexpr CdbEnum kValueTypes[] = {{KDB_TEXT, "TEXT"},
                                   {KDB_SIGNED, "SIGNED-INTEGER"},
                                   {KDB_UNSIGNED, "UNSIGNED-INTEGER"},
                                   {KDB_FLOAT, "FLOAT"},
                                   {KDB_DATE, "DATE"},
                                   {KDB_XDATE, "XDATE"},
                                   {0, nullptr}};
constexpr CdbEnum kPriorities[] = {
    {0, "NONE"}, {1, "LOW"}, {2, "MEDIUM"}, {3, "HIGH"}, {0, nullptr}};
// Field stores the chosen number unchanged as the source of an autoval field.
constexpr CdbEnum kSources[] = {{0, "DBNAME"}, {1, "DBPATH"},   {2, "SIRENAME"}, {3, "SIREPATH"},
                                {4, "DBROOT"}, {5, "SIREROOT"}, {0, nullptr}};

const CdbArgType kValueType = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kValueTypes), nullptr};
const CdbArgType kPriorityType = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kPriorities), nullptr};
const CdbArgType kSourceType = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kSources), nullptr};

const CdbArgType* const kArgsPriority[] = {&kPriorityType};
const CdbArgType* const kArgsConstant[] = {&CdbTypeString, &kValueType, &CdbTypeString};
const CdbArgType* const kArgsFixwidth[] = {&CdbTypeString, &CdbTypeInt, &kValueType};
const CdbArgType* const kArgsTwoStrings[] = {&CdbTypeString, &CdbTypeString};
const CdbArgType* const kArgsAutoval[] = {&CdbTypeString, &kSourceType};
const CdbArgType* const kArgsTyped[] = {&CdbTypeString, &kValueType};

constexpr uint32_t kOnce = CDB_KW_UNIQUE;
constexpr uint32_t kRepeat = CDB_KW_REPEAT;
constexpr int32_t kNo = CDB_KW_NO_LETTER;

// Attributes.
const CdbKwDesc kPackedKw = {"packed", kPacked, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
const CdbKwDesc kPriorityKw = {"priority", kPriority, 1, 1, kArgsPriority, nullptr, kOnce, kNo};
const CdbKwDesc kNumRecordsKw = {"num-records", kNumRecords, 1, 1, CdbArgsInt, nullptr, kOnce, kNo};
const CdbKwDesc kMaxRecordsKw = {"max-records", kMaxRecords, 1, 1, CdbArgsInt, nullptr, kOnce, kNo};
const CdbKwDesc kMaxFileSizeKw = {"max-file-size", kMaxFileSize, 1,     1,
                                  CdbArgsInt,      nullptr,      kOnce, kNo};
const CdbKwDesc kOffsetKw = {"offset", kOffset, 1, 1, CdbArgsInt, nullptr, kOnce, kNo};
const CdbKwDesc kIndexedKw = {"indexed", kIndexed, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
const CdbKwDesc kCaseKw = {"case-sensitive", kCaseSensitive, 1,     1,
                           CdbArgsBool,      nullptr,        kOnce, kNo};
const CdbKwDesc kHexdataKw = {"_hexdata", kHexdata, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
const CdbKwDesc kNofastKw = {"_nofast", kNofast, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
const CdbKwDesc kNocacheKw = {"_nocache", kNocache, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
const CdbKwDesc kMinmaxKw = {"minmax", kMinmax, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
// The minimum of zero arguments lets the bare keyword stand for TRUE; Field tells that case apart
// by the argument count.
const CdbKwDesc kImpliedKw = {"_implied_size", kImpliedSize, 0,     1,
                              CdbArgsBool,     nullptr,      kOnce, kNo};
const CdbKwDesc kDriverSpecKw = {"driver-spec", kDriverSpec, 1,     1,
                                 CdbArgsString, nullptr,     kOnce, kNo};
const CdbKwDesc kDriverArgsKw = {"driver-args", kDriverArgs, 1,     1,
                                 CdbArgsString, nullptr,     kOnce, kNo};
const CdbKwDesc kAliasKw = {"alias", kAlias, 1, 1, CdbArgsString, nullptr, kRepeat, kNo};
const CdbKwDesc kReadAccessKw = {"READ-ACCESS", kReadAccess, 1,     1,
                                 CdbArgsString, nullptr,     kOnce, kNo};
const CdbKwDesc kWriteAccessKw = {"WRITE-ACCESS", kWriteAccess, 1,     1,
                                  CdbArgsString,  nullptr,      kOnce, kNo};
const CdbKwDesc kNameKw = {"NAME", kName, 1, 1, CdbArgsString, nullptr, kOnce, kNo};
const CdbKwDesc kParaSizeKw = {"PARA-SIZE", kParaSize, 1, 1, CdbArgsInt, nullptr, kOnce, kNo};
const CdbKwDesc kInstanceOfKw = {"instance-of", kInstanceOf, 1,     1,
                                 CdbArgsString, nullptr,     kOnce, kNo};
const CdbKwDesc kCollectionKw = {"collection", kCollection, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};
const CdbKwDesc kEncryptKw = {"_encrypt", kEncrypt, 1, 1, CdbArgsBool, nullptr, kOnce, kNo};

// Field blocks.
const CdbKwDesc* const kPlainAttrs[] = {&kHexdataKw, &kNocacheKw, &kAliasKw, nullptr};
// Shared by fixwidth and indirect fields. On an indirect field, "indexed" and "minmax" do not stay
// where they were written: Layout moves them to its "_RN" companion.
const CdbKwDesc* const kKeyedAttrs[] = {&kHexdataKw, &kNocacheKw, &kAliasKw, &kIndexedKw,
                                        &kCaseKw,    &kMinmaxKw,  nullptr};
const CdbKwDesc* const kVarAttrs[] = {
    &kHexdataKw,  &kNocacheKw, &kAliasKw,       &kIndexedKw, &kCaseKw,     &kMinmaxKw,  &kPackedKw,
    &kPriorityKw, &kOffsetKw,  &kMaxFileSizeKw, &kNofastKw,  &kParaSizeKw, &kImpliedKw, nullptr};
// There is no "packed" here, in step with Field, which calls AreaOf for a dispatch field with
// packable false.
const CdbKwDesc* const kDispatchAttrs[] = {&kHexdataKw, &kNocacheKw,  &kAliasKw, &kPriorityKw,
                                           &kOffsetKw,  &kParaSizeKw, nullptr};
const CdbKwDesc* const kExternalAttrs[] = {&kHexdataKw,    &kNocacheKw,    &kAliasKw,
                                           &kDriverSpecKw, &kDriverArgsKw, nullptr};

// The compound-stream keywords of a "_compound" block are read by the compound stream itself.
constexpr uint32_t kCompoundFlags = kRepeat | CDB_KW_ACCEPT | CDB_KW_NOCHECK;

const CdbKwDesc kConstantKw = {"constant",    kConstant,   3,       3,
                               kArgsConstant, kPlainAttrs, kRepeat, kNo};
const CdbKwDesc kFixwidthKw = {"fixwidth",    kFixwidth,   3,       3,
                               kArgsFixwidth, kKeyedAttrs, kRepeat, kNo};
const CdbKwDesc kVarwidthKw = {"varwidth",      kVarwidth, 2,       2,
                               kArgsTwoStrings, kVarAttrs, kRepeat, kNo};
const CdbKwDesc kDispatchKw = {"dispatch",    kDispatch,      1,       1,
                               CdbArgsString, kDispatchAttrs, kRepeat, kNo};
const CdbKwDesc kCompoundKw = {"_compound", kCompound,      1,  1, CdbArgsString,
                               nullptr,     kCompoundFlags, kNo};
const CdbKwDesc kIndirectKw = {"indirect",      kIndirect,   2,       2,
                               kArgsTwoStrings, kKeyedAttrs, kRepeat, kNo};
const CdbKwDesc kAutovalKw = {"autoval", kAutoval, 2, 2, kArgsAutoval, kPlainAttrs, kRepeat, kNo};
const CdbKwDesc kWormKw = {"worm", kWorm, 2, 2, kArgsTyped, kPlainAttrs, kRepeat, kNo};
const CdbKwDesc kExternalKw = {"external", kExternal,      2,       2,
                               kArgsTyped, kExternalAttrs, kRepeat, kNo};

const CdbKwDesc* const kTableChildren[] = {
    &kConstantKw,   &kFixwidthKw,   &kVarwidthKw,   &kDispatchKw,    &kCompoundKw,
    &kIndirectKw,   &kAutovalKw,    &kWormKw,       &kExternalKw,    &kPackedKw,
    &kPriorityKw,   &kNumRecordsKw, &kMaxRecordsKw, &kOffsetKw,      &kMaxFileSizeKw,
    &kDriverSpecKw, &kDriverArgsKw, &kReadAccessKw, &kWriteAccessKw, nullptr};
const CdbKwDesc kDataTableKw = {"data-table",  kDataTable,     1,       1,
                                CdbArgsString, kTableChildren, kRepeat, kNo};

const CdbKwDesc* const kDescriptorChildren[] = {
    &kDataTableKw,  &kInstanceOfKw, &kPackedKw,     &kPriorityKw,    &kCollectionKw, &kEncryptKw,
    &kDriverSpecKw, &kDriverArgsKw, &kReadAccessKw, &kWriteAccessKw, &kNameKw,       nullptr};
const CdbKwDesc kDescriptorKw = {"descriptor", kDescriptor,         0,     0,
                                 nullptr,      kDescriptorChildren, kOnce, kNo};
const CdbKwDesc* const kSchema[] = {&kDescriptorKw, nullptr};

// Names that begin with '$' are reserved: Layout leaves such tables and heaps out of its check for
// a table and a heap sharing a name.
constexpr char kDdfTable[] = "$$f";
constexpr char kDdfHeap[] = "$$v";
constexpr char kDdFlag[] = "_DDFLAG";
constexpr char kDdValue[] = "_DDVALUE";
// In a collection, Companion takes the field of this name, when there is one, in place of the
// "_FN" companion of a dispatch field.
constexpr char kCollectionKey[] = "ZynKgwKey";

// True when c is named like a companion of f ("<name>_IX" and the like).
bool IsCompanionOf(const KdbField* c, const KdbField* f) {
  // What remains after the name must equal a suffix exactly: "A_IX" belongs to "A", but "A_RN_IX"
  // does not, since "_RN_IX" is not in the list. Case counts here, unlike in FindField.
  static const char* const kSuffixes[] = {"_IX", "_MI", "_MX", "_OF", "_SZ", "_FN", "_RN"};
  const size_t n = strlen(f->name);
  if (strncmp(c->name, f->name, n) != 0) return false;
  for (const char* suffix : kSuffixes)
    if (strcmp(c->name + n, suffix) == 0) return true;
  return false;
}

// Table uses this to pick the fields out of the children of a data-table block, where plain
// attributes such as "num-records" are mixed in.
bool IsStorage(int id) {
  return id >= kConstant && id <= kExternal;
}

// ---- Loading. ----

struct Links {
  // Companions are kept as pointers while loading, because field numbers exist only once Finish
  // has counted all fields; Finish then turns each pointer into a number, or -1 for null.
  KdbField* ix = nullptr;
  KdbField* mi = nullptr;
  KdbField* mx = nullptr;
  KdbField* sz = nullptr;
  KdbField* of = nullptr;
  KdbField* fn = nullptr;
  KdbField* rn = nullptr;
};

// Both strings are owned copies, and Finish passes writable pointers into them to KdbAliasesSet.
struct Alias {
  std::string alias;
  std::string field;
};

// Builds one descriptor and is used for a single Run. Run parses the text, then Table and Field
// turn each block into linked structures on the descriptor's heap, AddDdf puts the "$$f" table in
// front, Layout makes the companions and the row offsets, and Finish assigns the numbers and
// resolves references by name. The order matters: Layout may still add fields, so no number is
// valid before Finish. Methods return 0, or -2 after reporting a message.
class Loader {
 public:
  Loader(Gsv* gsv, KdbHandle* h) : gsv_(gsv), h_(h) {}

  // 0 loaded, 1 instance descriptor (class name in cls), -2 failed (nothing left behind).
  int Run(char* cls);

 private:
  CdbNode* Child(CdbNode* n, int id) { return CDB_get_childkw(gsv_, n, id, 0); }
  // Argument 1 is the first one written after the keyword; index -1 gives the keyword's id from
  // the enum above.
  intptr_t Arg(CdbNode* n, int i) { return CDB_get_argval(gsv_, n, i); }
  const char* Text(CdbNode* n, int i) { return reinterpret_cast<const char*>(Arg(n, i)); }
  // An absent keyword gives the caller's default, so the same keyword can default differently in
  // different places.
  bool Bool(CdbNode* block, int id, bool otherwise) {
    CdbNode* c = Child(block, id);
    return c != nullptr ? Arg(c, 1) != 0 : otherwise;
  }
  // The copy lives on the descriptor's heap and so outlasts the parsed tree. Null comes back both
  // for null text and for a failed allocation, so a caller for which the text is required must
  // test the result.
  char* Copy(const char* text) {
    return text != nullptr ? HEAP_strcpy(gsv_, d_->heap, text, HEAP_NO_COLOR) : nullptr;
  }
  bool NonNegative(CdbNode* block, int id, const char* what, int64_t* out);
  KdbField* NewField(KdbTable* t, const char* name, uint8_t type, int width);
  KdbField* FindField(const char* name);
  int AreaOf(CdbNode* block, const char* name, bool packable, KdbArea* area);
  int Table(CdbNode* node);
  int Field(KdbTable* t, CdbNode* node);
  int Constant(KdbField* f, const char* text);
  int AddDdf();
  int Companion(KdbTable* t, KdbField* f, const char* suffix, uint8_t type, int width,
                KdbField** out);
  int Layout();
  int Finish();
  int ConnectExternal(KdbField* f);

  Gsv* gsv_;
  KdbHandle* h_;
  // Null until Run has created the heap; Copy, NewField and the methods that build tables depend
  // on it.
  KdbDescriptor* d_ = nullptr;
  // The tail of the table list, kept so that tables stay in the order of the text. AddDdf inserts
  // at the head and need not touch it.
  KdbTable* last_table_ = nullptr;
  std::vector<KdbField*> all_;  // every field, in the order made
  std::vector<Links> links_;    // by position in all_
  std::vector<Alias> aliases_;
  // One spelling of each heap name, collected by Layout; names that differ only in case count as
  // the same heap.
  std::vector<std::string> heap_names_;

  // Finds the position of f in all_ by a linear search, so f must come from NewField. The
  // reference is good only until the next NewField, which may grow links_ and move its elements;
  // take it after the companions have been made.
  Links& LinksOf(KdbField* f) {
    return links_[static_cast<size_t>(std::find(all_.begin(), all_.end(), f) - all_.begin())];
  }
};

// Reads an optional number in the range 0 to INT32_MAX. When the keyword is absent, *out is left
// alone, so whatever the caller put there beforehand is the default.
bool Loader::NonNegative(CdbNode* block, int id, const char* what, int64_t* out) {
  CdbNode* c = Child(block, id);
  if (c == nullptr) return true;
  intptr_t v = Arg(c, 1);
  if (v < 0 || v > INT32_MAX) {
    KdbFail(gsv_, "%s: %s %ld is out of range", h_->display, what, static_cast<long>(v));
    return false;
  }
  *out = v;
  return true;
}

// Links the new field to the end of its table before the caller has finished checking it. This is
// what lets KdbDescriptorFree find a driver or compound configuration held by a half-built field
// when loading fails. all_ and links_ grow together, because a field and its links share one
// position. Null means out of memory.
KdbField* Loader::NewField(KdbTable* t, const char* name, uint8_t type, int width) {
  KdbField* f = static_cast<KdbField*>(HEAP_alloc(gsv_, d_->heap, sizeof(KdbField), HEAP_NO_COLOR));
  if (f == nullptr) return nullptr;
  *f = KdbField{};
  f->table = t;
  f->name = Copy(name);
  if (f->name == nullptr) return nullptr;
  f->type = type;
  f->width = static_cast<int16_t>(width);
  // -1 means "none" for every number here. Finish fills in those that apply, and the others keep
  // this value.
  f->number = -1;
  f->ix = f->mi = f->mx = f->sz = f->of = f->fn = f->rn = f->target = f->heap = -1;
  KdbField** tail = &t->fields;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = f;
  all_.push_back(f);
  links_.push_back(Links{});
  return f;
}

// Searches the fields of all tables and ignores case, which makes field names unique across the
// database and not just within one table. The scan follows all_, so the earliest match wins.
KdbField* Loader::FindField(const char* name) {
  for (KdbField* f : all_)
    if (locStricmp(LocSessionLocale(gsv_), f->name, name) == 0) return f;
  return nullptr;
}

// Fills the storage settings shared by tables, variable-width fields and dispatch fields. A block
// without its own priority takes the descriptor's, so Run must have set d_->priority and the
// packed flag before the first table is read.
int Loader::AreaOf(CdbNode* block, const char* name, bool packable, KdbArea* area) {
  *area = KdbArea{};
  size_t n = strlen(name);
  // Three characters is the limit for the name of a table or heap. The copy below brings no
  // terminator; the area was cleared just before, and that supplies the zero.
  if (n > 3) {
    MSG_message(gsv_, MCLASS_ERROR, KDB_E_NAME_LENGTH, name);
    return -2;
  }
  memcpy(area->name, name, n);
  int64_t offset = 0, max_size = 0;
  if (!NonNegative(block, kOffset, "offset", &offset) ||
      !NonNegative(block, kMaxFileSize, "max-file-size", &max_size))
    return -2;
  area->offset = static_cast<uint32_t>(offset);
  area->max_size = static_cast<uint32_t>(max_size);
  CdbNode* p = Child(block, kPriority);
  area->priority = static_cast<uint8_t>(p != nullptr ? Arg(p, 1) : d_->priority);
  // An area is packed only if the whole database is; a block may then opt out with its own
  // "packed", but it cannot opt in when the database is unpacked.
  if (packable && (d_->flags & KDB_DESC_PACKED) && Bool(block, kPacked, true))
    area->flags |= kAreaPacked;
  return 0;
}

// Converts the text of a constant to its stored bytes and sets the field's width to match. Text
// that cannot be converted, or an unknown value type, gives the one message at the end, while
// running out of memory returns at once.
int Loader::Constant(KdbField* f, const char* text) {
  const int vt = KdbValueType(f);
  unsigned char b[8] = {};
  int width = 4;
  bool ok = true;
  if (vt == KDB_TEXT) {
    // The stored width includes the terminating zero, so "abc" has width 4 and the empty string
    // width 1. The limit comes from width being an int16_t.
    size_t n = strlen(text) + 1;
    if (n > INT16_MAX) ok = false;
    f->value = ok ? reinterpret_cast<unsigned char*>(Copy(text)) : nullptr;
    if (ok && f->value == nullptr) return KdbNoMemory(gsv_);
    f->width = static_cast<int16_t>(n);
  } else {
    if (vt == KDB_SIGNED || vt == KDB_UNSIGNED) {
      const char* s = text;
      while (*s == ' ' || *s == '\t') ++s;
      if (*s == '-') ++s;
      // After blanks and one optional minus sign there must be a digit, so "", "-" and "+5" are
      // refused rather than read as zero.
      ok = *s >= '0' && *s <= '9';
      uint32_t v = static_cast<uint32_t>(STR_atol(text));
      // Stored with the low byte first whatever the machine's byte order: 258 becomes 02 01 00 00,
      // and -1 becomes four bytes of FF.
      for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    } else if (vt == KDB_DATE || vt == KDB_XDATE) {
      uint32_t v = 0;
      ok = (vt == KDB_DATE ? locDateInput(gsv_, text, &v) : XDATE_import(gsv_, text, &v)) >= 0;
      for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    } else if (vt == KDB_FLOAT) {
      ok = KFLOAT_import(gsv_, text, b) >= 0;
      width = 8;
    } else {
      ok = false;
    }
    if (ok) {
      f->value = static_cast<unsigned char*>(HEAP_alloc(gsv_, d_->heap, width, HEAP_NO_COLOR));
      if (f->value == nullptr) return KdbNoMemory(gsv_);
      memcpy(f->value, b, width);
      f->width = static_cast<int16_t>(width);
    }
  }
  if (ok) return 0;
  MSG_message(gsv_, MCLASS_ERROR, KDB_E_CONSTANT, text);
  return -2;
}

// Makes one field from its block. Each case creates the field first and then fills in what is
// special to its storage class, so that a failure leaves it linked for KdbDescriptorFree.
// References to other fields are only recorded here, as they may be declared further down in the
// text.
int Loader::Field(KdbTable* t, CdbNode* node) {
  const int id = static_cast<int>(Arg(node, -1));
  const char* name = Text(node, 1);
  if (name == nullptr || name[0] == '\0')
    return KdbFail(gsv_, "%s: a field of table %s has no name", h_->display, t->area.name);
  // This also catches a clash with a field of an earlier table, because FindField looks across the
  // whole database.
  if (FindField(name) != nullptr) {
    MSG_message(gsv_, MCLASS_ERROR, KDB_E_FIELD_TWICE, name);
    return -2;
  }
  const bool packed = (d_->flags & KDB_DESC_PACKED) != 0;
  uint8_t flags = 0;
  if (Bool(node, kIndexed, false)) flags |= KDB_FIELD_INDEXED;
  if (Bool(node, kCaseSensitive, false)) flags |= KDB_FIELD_CASE;
  if (Bool(node, kHexdata, false)) flags |= KDB_FIELD_HEX;
  if (Bool(node, kNocache, false)) flags |= KDB_FIELD_NOCACHE;
  // Bounds are kept in "_MI" and "_MX" companions, which Layout makes as write-once fields. The
  // values of those belong to the "$$f" table, and Run adds that table only to a packed database.
  if (Bool(node, kMinmax, false)) {
    if (!packed) {
      MSG_message(gsv_, MCLASS_ERROR, KDB_E_MINMAX_UNPACKED, name);
      return -2;
    }
    flags |= KDB_FIELD_MINMAX;
  }
  auto value_type = [&](int i) { return static_cast<uint8_t>(Arg(node, i) & KDB_VALUE_MASK); };
  // Floats take 8 bytes, text has no fixed size and gets 0, and integers and both date types take
  // 4.
  auto scalar_width = [](uint8_t vt) { return vt == KDB_FLOAT ? 8 : vt == KDB_TEXT ? 0 : 4; };
  KdbField* f = nullptr;
  switch (id) {
    case kConstant:
      f = NewField(t, name, value_type(2) | KDB_CON, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      if (Constant(f, Text(node, 3) != nullptr ? Text(node, 3) : "") < 0) return -2;
      break;
    case kFixwidth: {
      intptr_t width = Arg(node, 2);
      f = NewField(t, name, value_type(3) | KDB_FIX, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      // The width is tested before it is narrowed to int16_t; 70000 would otherwise turn into 4464
      // and look valid.
      if (width < 1 || width > INT16_MAX) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_WIDTH, h_->display, name, static_cast<int>(width));
        return -2;
      }
      f->width = static_cast<int16_t>(width);
      break;
    }
    case kVarwidth: {
      f = NewField(t, name, KDB_VAR, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      const char* heap = Text(node, 2);
      if (AreaOf(node, heap != nullptr ? heap : "", true, &f->area) < 0) return -2;
      if (Bool(node, kNofast, false)) flags |= KDB_FIELD_NOFAST;
      // The keyword written without an argument counts as TRUE. The argument count includes the
      // keyword itself, so fewer than 2 means that nothing followed it.
      if (CdbNode* c = Child(node, kImpliedSize);
          c != nullptr && (CDB_get_argct(gsv_, c) < 2 || Arg(c, 1) != 0))
        flags |= KDB_FIELD_IMPLIED_SIZE;
      // A heap used by a field of implied size may not be shared with another field, whichever of
      // the two was declared first. The new field's setting is tested through the local flags,
      // since f->flags is not assigned until the end of this method. Two ordinary fields may share
      // a heap.
      for (KdbField* g : all_) {
        if (g == f || KdbKind(g) != KDB_VAR ||
            locStricmp(LocSessionLocale(gsv_), g->area.name, f->area.name) != 0)
          continue;
        if ((g->flags & KDB_FIELD_IMPLIED_SIZE) || (flags & KDB_FIELD_IMPLIED_SIZE)) {
          // The message expects the field of implied size first, followed by the other one.
          const bool g_first = (g->flags & KDB_FIELD_IMPLIED_SIZE) != 0;
          MSG_message(gsv_, MCLASS_ERROR, KDB_E_SHARED_HEAP, g_first ? g->name : name,
                      g_first ? name : g->name);
          return -2;
        }
      }
      break;
    }
    case kDispatch:
      f = NewField(t, name, KDB_DSP, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      if (AreaOf(node, "", false, &f->area) < 0) return -2;
      break;
    case kCompound:
      f = NewField(t, name, KDB_CMP, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      // The parsed configuration hangs on the field and is released by KdbDescriptorFree, not by
      // destroying the heap.
      if (KdbCompoundParse(gsv_, node, &f->compound, h_->path) < 0) return -2;
      break;
    case kIndirect:
      f = NewField(t, name, KDB_IND, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      // Only the name is kept; Finish looks up the target once all tables have been read, which
      // allows references to later fields.
      f->target_name = Copy(Text(node, 2));
      if (f->target_name == nullptr) return KdbNoMemory(gsv_);
      break;
    case kAutoval:
      f = NewField(t, name, KDB_AUT, 0);
      if (f == nullptr) return KdbNoMemory(gsv_);
      f->source = static_cast<int>(Arg(node, 2));
      break;
    case kWorm:
      // A write-once field keeps its value in the "$$f" table, which an unpacked database is not
      // given.
      if (!packed) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_WORM_UNPACKED, name);
        return -2;
      }
      f = NewField(t, name, value_type(2) | KDB_WRM, scalar_width(value_type(2)));
      if (f == nullptr) return KdbNoMemory(gsv_);
      break;
    case kExternal: {
      f = NewField(t, name, value_type(2) | KDB_EXT, scalar_width(value_type(2)));
      if (f == nullptr) return KdbNoMemory(gsv_);
      CdbNode* spec = Child(node, kDriverSpec);
      CdbNode* args = Child(node, kDriverArgs);
      f->driver_spec = spec != nullptr ? Copy(Text(spec, 1)) : nullptr;
      f->driver_args = args != nullptr ? Copy(Text(args, 1)) : nullptr;
      // The nearest setting wins: the field's own, then its table's, then the descriptor's. The
      // same holds for the arguments. If no level supplies one of them, the field is refused with
      // the name of the missing keyword.
      f->spec = f->driver_spec != nullptr   ? f->driver_spec
                : t->driver_spec != nullptr ? t->driver_spec
                                            : d_->driver_spec;
      f->args = f->driver_args != nullptr   ? f->driver_args
                : t->driver_args != nullptr ? t->driver_args
                                            : d_->driver_args;
      if (f->spec == nullptr || f->args == nullptr) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_EXT_SPEC,
                    f->spec == nullptr ? "driver-spec" : "driver-args", name);
        return -2;
      }
      if (ConnectExternal(f) < 0) return -2;
      break;
    }
    default:
      return 0;
  }
  // Until here the flags of f are zero, so nothing above may rely on f->flags for the field being
  // made.
  f->flags = flags;
  for (CdbNode* a = nullptr; (a = CDB_nextchildkw(gsv_, node, a, kAlias)) != nullptr;)
    aliases_.push_back(Alias{Text(a, 1) != nullptr ? Text(a, 1) : "", name});
  return 0;
}

// The driver must connect with all four entries listed. It is stored on the field only on success,
// and KdbDescriptorFree disconnects whatever is stored there.
int Loader::ConnectExternal(KdbField* f) {
  static const char* const kEntries[] = {"SIZE", "READ", "WRITE", "FILTER", nullptr};
  DrvrRecord* driver = nullptr;
  if (DRVR_connect(gsv_, f->spec, "KDBFIELD", kEntries, &driver) < 0) return -2;
  f->driver = driver;
  return 0;
}

// Reads one data-table block and then its fields in the order of the text. The table joins the
// list before any check, so that the cleanup after a failure reaches it and its fields.
int Loader::Table(CdbNode* node) {
  const char* name = Text(node, 1);
  if (name == nullptr) name = "";
  KdbTable* t = static_cast<KdbTable*>(HEAP_alloc(gsv_, d_->heap, sizeof(KdbTable), HEAP_NO_COLOR));
  if (t == nullptr) return KdbNoMemory(gsv_);
  *t = KdbTable{};
  if (last_table_ != nullptr)
    last_table_->next = t;
  else
    d_->tables = t;
  last_table_ = t;
  if (AreaOf(node, name, true, &t->area) < 0) return -2;
  int64_t num = 0, max = 0;
  if (!NonNegative(node, kNumRecords, "num-records", &num) ||
      !NonNegative(node, kMaxRecords, "max-records", &max))
    return -2;
  t->num_records = static_cast<int32_t>(num);
  t->max_records = static_cast<int32_t>(max);
  // The table's driver settings must be in place before its fields are read, because an external
  // field may fall back on them.
  if (CdbNode* c = Child(node, kDriverSpec)) t->driver_spec = Copy(Text(c, 1));
  if (CdbNode* c = Child(node, kDriverArgs)) t->driver_args = Copy(Text(c, 1));
  // Several tables may bear the same name as long as at most one of them lacks a record count,
  // zero counting as absent. Two tables "A", one with num-records 100 and one without, are
  // accepted; two without are not.
  if (t->num_records == 0) {
    for (KdbTable* o = d_->tables; o != t; o = o->next) {
      if (o->num_records == 0 &&
          locStricmp(LocSessionLocale(gsv_), o->area.name, t->area.name) == 0) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_TABLE_TWICE, t->area.name, "num-records");
        return -2;
      }
    }
  }
  // Visits the children in the order they were written, which becomes the order of the fields in
  // the table and of their bytes in the row.
  for (CdbNode* c = nullptr; (c = CDB_nextchildkw(gsv_, node, c, 0)) != nullptr;)
    if (IsStorage(static_cast<int>(Arg(c, -1))) && Field(t, c) < 0) return -2;
  return 0;
}

// The reserved first table of a packed database: per field its state ("_DDFLAG") and the value
// of a write-once field ("_DDVALUE").
int Loader::AddDdf() {
  // A descriptor that declares "$$f" itself keeps its own table. Only the flag is set here; Finish
  // checks that its first two fields have the expected names and kinds.
  for (KdbTable* t = d_->tables; t != nullptr; t = t->next)
    if (strcmp(t->area.name, kDdfTable) == 0) {
      d_->flags |= KDB_DESC_DDF;
      return 0;
    }
  KdbTable* t = static_cast<KdbTable*>(HEAP_alloc(gsv_, d_->heap, sizeof(KdbTable), HEAP_NO_COLOR));
  if (t == nullptr) return KdbNoMemory(gsv_);
  *t = KdbTable{};
  memcpy(t->area.name, kDdfTable, 4);
  t->area.flags = kAreaPacked;
  t->area.priority = static_cast<uint8_t>(d_->priority);
  // Put in front of the list, so that Finish gives "_DDFLAG" number 0 and "_DDVALUE" number 1.
  t->next = d_->tables;
  d_->tables = t;
  // The two reserved names may not be used by a field in another table, since names are unique
  // across the database.
  if (FindField(kDdFlag) != nullptr || FindField(kDdValue) != nullptr) {
    MSG_message(gsv_, MCLASS_ERROR, KDB_E_DDF_PLACE);
    return -2;
  }
  // With the companions that Layout adds, this table's row is 7 bytes: 1 for the flag, 4 for
  // "_DDVALUE_OF" and 2 for "_DDVALUE_SZ".
  KdbField* flag = NewField(t, kDdFlag, KDB_UNSIGNED | KDB_FIX, 1);
  KdbField* value = NewField(t, kDdValue, KDB_TEXT | KDB_VAR, 0);
  if (flag == nullptr || value == nullptr) return KdbNoMemory(gsv_);
  // The fields made first must come first in the field order: move them to the front.
  std::rotate(all_.begin(), all_.end() - 2, all_.end());
  // links_ is matched to all_ by position, so it must be turned in exactly the same way.
  std::rotate(links_.begin(), links_.end() - 2, links_.end());
  flag->flags = KDB_FIELD_HEX;
  memcpy(value->area.name, kDdfHeap, 4);
  value->area.flags = kAreaPacked;
  value->area.priority = static_cast<uint8_t>(d_->priority);
  d_->flags |= KDB_DESC_DDF;
  return 0;
}

// Finds or makes the field "<name>_<suffix>" that holds bookkeeping for f. A field already
// declared under that name is used if its type fits, even if it lies in another table, and it
// keeps its declared width; otherwise a new one is added at the end of t. Layout relies on that
// position, as its walk over the table then reaches the new field.
int Loader::Companion(KdbTable* t, KdbField* f, const char* suffix, uint8_t type, int width,
                      KdbField** out) {
  char name[256];
  // The 2 covers the underscore and the terminating zero: with a two-letter suffix, a name of 252
  // characters just fits in 256 bytes and one of 253 does not.
  if (STR_sprintf(gsv_, name, sizeof name, "%s_%s", f->name, suffix) < 0 ||
      strlen(f->name) + strlen(suffix) + 2 > sizeof name)
    return KdbFail(gsv_, "%s: the name of field %s is too long", h_->display, f->name);
  KdbField* c = nullptr;
  if (strcmp(suffix, "FN") == 0 && (d_->flags & KDB_DESC_COLLECTION)) c = FindField(kCollectionKey);
  if (c == nullptr) c = FindField(name);
  if (c != nullptr) {
    const int vt = KdbValueType(c);
    bool fits;
    // A bound must have the same value type as the field it limits.
    if (strcmp(suffix, "MI") == 0 || strcmp(suffix, "MX") == 0)
      fits = vt == KdbValueType(f);
    else if (strcmp(suffix, "FN") == 0)
      fits = c->type == 1 || c->type == 2 || c->type == 3 || c->type == 8 || c->type == 9;
    else
      fits = vt == KDB_SIGNED || vt == KDB_UNSIGNED;
    if (!fits) {
      MSG_message(gsv_, MCLASS_ERROR, KDB_E_COMPANION, h_->display, name);
      return -2;
    }
    *out = c;
    return 0;
  }
  c = NewField(t, name, type, width);
  if (c == nullptr) return KdbNoMemory(gsv_);
  *out = c;
  return 0;
}

// Checks names, makes the companions and gives each fixed-width field its place in the row. Only
// fixed-width fields take up row bytes; the other kinds store something in the row only through
// their companions.
int Loader::Layout() {
  for (KdbField* f : all_) {
    if (KdbKind(f) != KDB_VAR || f->area.name[0] == '$') continue;
    auto same = [&](const std::string& s) {
      return locStricmp(LocSessionLocale(gsv_), s.c_str(), f->area.name) == 0;
    };
    if (std::none_of(heap_names_.begin(), heap_names_.end(), same))
      heap_names_.push_back(f->area.name);
  }
  // Sorting makes the choice of the heap named in the clash message independent of the order of
  // declaration.
  std::sort(heap_names_.begin(), heap_names_.end());
  for (KdbTable* t = d_->tables; t != nullptr; t = t->next) {
    if (t->area.name[0] == '$') continue;
    for (const std::string& heap : heap_names_)
      if (locStricmp(LocSessionLocale(gsv_), heap.c_str(), t->area.name) == 0) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_TABLE_HEAP, heap.c_str(), h_->display);
        return -2;
      }
  }
  for (KdbTable* t = d_->tables; t != nullptr; t = t->next) {
    int64_t row = 0;
    int position = 0;
    // Companions made in the body are appended to this same list, and f->next is read afterwards,
    // so they are laid out in the same pass. For a table holding just an indexed varwidth "T", the
    // walk adds "T_IX" at offset 0, "T_OF" at 3 and "T_SZ" at 7, for a row of 9 bytes.
    for (KdbField* f = t->fields; f != nullptr; f = f->next, ++position) {
      const int kind = KdbKind(f);
      const int vt = KdbValueType(f);
      if (kind == KDB_IND) {
        // The index and bounds of an indirect field are those of its record numbers.
        KdbField* rn = nullptr;
        if (Companion(t, f, "RN", KDB_UNSIGNED | KDB_FIX, 3, &rn) < 0) return -2;
        rn->flags |= f->flags & (KDB_FIELD_INDEXED | KDB_FIELD_MINMAX);
        // The flags are cleared here so that the two blocks below skip the indirect field itself;
        // they act on "_RN" when the walk arrives there.
        f->flags &= ~(KDB_FIELD_INDEXED | KDB_FIELD_MINMAX);
        LinksOf(f).rn = rn;
      }
      if (f->flags & KDB_FIELD_INDEXED) {
        // Alone in its table: nothing follows but its own declared companions.
        KdbField* after = f->next;
        while (after != nullptr && IsCompanionOf(after, f)) after = after->next;
        // An indexed field must come first in its table. Position 1 is allowed after an indirect
        // field because that is where its "_RN" companion lands. A table holding only an indexed
        // indirect "A" gets "A_RN" at offset 0 and "A_RN_IX" at 3, giving a row of 6 bytes.
        const bool alone =
            after == nullptr && (position == 0 || (position == 1 && KdbKind(t->fields) == KDB_IND));
        if (!alone) {
          MSG_message(gsv_, MCLASS_ERROR, KDB_E_INDEXED_PLACE, f->name);
          return -2;
        }
        KdbField* ix = nullptr;
        if (Companion(t, f, "IX", KDB_UNSIGNED | KDB_FIX, 3, &ix) < 0) return -2;
        LinksOf(f).ix = ix;
      }
      if (f->flags & KDB_FIELD_MINMAX) {
        KdbField *mi = nullptr, *mx = nullptr;
        if (Companion(t, f, "MI", static_cast<uint8_t>(vt | KDB_WRM), f->width, &mi) < 0 ||
            Companion(t, f, "MX", static_cast<uint8_t>(vt | KDB_WRM), f->width, &mx) < 0)
          return -2;
        LinksOf(f).mi = mi;
        LinksOf(f).mx = mx;
      }
      if (kind == KDB_FIX) {
        if (f->width < 1) {
          MSG_message(gsv_, MCLASS_ERROR, KDB_E_WIDTH, h_->display, f->name, int{f->width});
          return -2;
        }
        // row is at most 65535 at this point, since the check below ran for every earlier field,
        // so the cast loses nothing.
        f->row_offset = static_cast<uint16_t>(row);
        row += f->width;
        if (row > UINT16_MAX)
          return KdbFail(gsv_, "%s: the rows of table %s pass 65535 bytes", h_->display,
                         t->area.name);
      } else if (kind == KDB_VAR) {
        KdbField *of = nullptr, *sz = nullptr;
        if (Companion(t, f, "OF", KDB_UNSIGNED | KDB_FIX, 4, &of) < 0) return -2;
        // With an implied size there is no "_SZ" companion and sz stays null, so the field costs 4
        // row bytes instead of 6.
        if (!(f->flags & KDB_FIELD_IMPLIED_SIZE) &&
            Companion(t, f, "SZ", KDB_UNSIGNED | KDB_FIX, 2, &sz) < 0)
          return -2;
        LinksOf(f).of = of;
        LinksOf(f).sz = sz;
      } else if (kind == KDB_DSP) {
        KdbField *of = nullptr, *sz = nullptr, *fn = nullptr;
        if (Companion(t, f, "OF", KDB_UNSIGNED | KDB_FIX, 4, &of) < 0 ||
            Companion(t, f, "SZ", KDB_UNSIGNED | KDB_FIX, 4, &sz) < 0 ||
            Companion(t, f, "FN", KDB_TEXT | KDB_FIX, 16, &fn) < 0)
          return -2;
        // Taken only after all three companions exist, since making one can move the elements of
        // links_.
        Links& l = LinksOf(f);
        l.of = of;
        l.sz = sz;
        l.fn = fn;
      }
      // Integers may be 1 to 4 bytes wide, dates must be 4 and floats 8; text may have any width.
      // Declared companions pass through this check as well when the walk reaches them.
      bool width_ok = true;
      if (kind == KDB_FIX || kind == KDB_CON || kind == KDB_WRM || kind == KDB_EXT) {
        if (vt == KDB_SIGNED || vt == KDB_UNSIGNED)
          width_ok = f->width >= 1 && f->width <= 4;
        else if (vt == KDB_DATE || vt == KDB_XDATE)
          width_ok = f->width == 4;
        else if (vt == KDB_FLOAT)
          width_ok = f->width == 8;
        else if (vt != KDB_TEXT)
          width_ok = false;
      }
      if (!width_ok) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_WIDTH, h_->display, f->name, int{f->width});
        return -2;
      }
    }
    if (t->fields == nullptr) {
      MSG_message(gsv_, MCLASS_ERROR, KDB_E_TABLE_EMPTY, h_->display, t->area.name);
      return -2;
    }
    // A table made up only of fields that take no row bytes, such as constants or autovals, is
    // refused: its records would be empty.
    if (row == 0) {
      MSG_message(gsv_, MCLASS_ERROR, KDB_E_ROW_WIDTH, h_->display, t->area.name);
      return -2;
    }
    t->row_width = static_cast<uint16_t>(row);
  }
  return 0;
}

// Runs after Layout, when no more fields can appear, and replaces pointers and names with numbers.
// Tables, fields and heaps are each counted from 0 in list order, the fields running on from one
// table to the next.
int Loader::Finish() {
  int n = 0;
  for (KdbTable* t = d_->tables; t != nullptr; t = t->next) t->number = n++;
  d_->table_count = n;
  int fields = 0, heaps = 0;
  for (KdbTable* t = d_->tables; t != nullptr; t = t->next)
    for (KdbField* f = t->fields; f != nullptr; f = f->next) {
      f->number = fields++;
      // Every variable-width field gets its own heap number, even when two of them name the same
      // heap area.
      if (KdbKind(f) == KDB_VAR) f->heap = heaps++;
    }
  d_->field_count = fields;
  d_->var_count = heaps;
  // The "$$f" table holds one record per field, so its size is known only now. The count includes
  // the companions and the fields of "$$f" itself.
  if (d_->flags & KDB_DESC_DDF)
    for (KdbTable* t = d_->tables; t != nullptr; t = t->next)
      if (strcmp(t->area.name, kDdfTable) == 0) t->num_records = t->max_records = fields;
  // The maximum with 1 keeps the request above zero bytes for an unpacked descriptor without
  // tables.
  d_->fields = static_cast<KdbFieldRef*>(HEAP_alloc_huge(
      gsv_, d_->heap, static_cast<uint32_t>(sizeof(KdbFieldRef) * std::max(fields, 1)),
      HEAP_NO_COLOR));
  if (d_->fields == nullptr) return KdbNoMemory(gsv_);
  for (KdbTable* t = d_->tables; t != nullptr; t = t->next)
    for (KdbField* f = t->fields; f != nullptr; f = f->next) d_->fields[f->number] = {t, f};
  if (KdbNamesBuild(gsv_, h_) < 0) return -2;
  if (d_->flags & KDB_DESC_DDF) {
    // Needed for a "$$f" table written in the descriptor, which may stand in the wrong place or
    // have other fields; the one made by AddDdf already has this form.
    KdbField* f0 = fields > 0 ? d_->fields[0].field : nullptr;
    KdbField* f1 = fields > 1 ? d_->fields[1].field : nullptr;
    if (f0 == nullptr || f1 == nullptr || strcmp(f0->name, kDdFlag) != 0 ||
        strcmp(f1->name, kDdValue) != 0 || KdbKind(f0) != KDB_FIX || f0->width != 1 ||
        KdbKind(f1) != KDB_VAR) {
      MSG_message(gsv_, MCLASS_ERROR, KDB_E_DDF_PLACE);
      return -2;
    }
  }
  auto num = [](KdbField* f) { return f != nullptr ? f->number : -1; };
  for (size_t i = 0; i < all_.size(); ++i) {
    KdbField* f = all_[i];
    const Links& l = links_[i];
    f->ix = num(l.ix);
    f->mi = num(l.mi);
    f->mx = num(l.mx);
    if (KdbKind(f) == KDB_VAR || KdbKind(f) == KDB_DSP) {
      f->of = num(l.of);
      f->sz = num(l.sz);
      f->fn = num(l.fn);
    }
    if (KdbKind(f) == KDB_IND) {
      f->rn = num(l.rn);
      // The target may be in any table, but a field may not name itself.
      KdbField* target = FindField(f->target_name);
      if (target == nullptr || target == f) {
        MSG_message(gsv_, MCLASS_ERROR, KDB_E_IND_TARGET, f->name);
        return -2;
      }
      f->target = target->number;
      // An indirect field presents itself with the value type and width of its target: one that
      // points to a 10-byte text field becomes text of width 10, while its kind stays indirect.
      f->type = static_cast<uint8_t>(KdbValueType(target) | KDB_IND);
      f->width = target->width;
    }
  }
  if (!aliases_.empty()) {
    std::vector<KdbAlias> entries;
    for (Alias& a : aliases_) entries.push_back(KdbAlias{a.alias.data(), a.field.data(), 0});
    if (KdbAliasesSet(gsv_, h_, static_cast<int>(entries.size()), entries.data()) < 0) return -2;
  }
  return 0;
}

// Returns 1 without building anything when the text only names a class. In the other successful
// case the descriptor hangs on h_->descriptor, and the caller of the load is left with its
// release.
int Loader::Run(char* cls) {
  cls[0] = '\0';
  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv_, &tree, h_->path, KDB_E_DESCRIPTOR, kSchema, &root, "descriptor",
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  // Frees the parsed tree on every way out, including an exception. Text taken from it must
  // therefore be copied before it is put into the descriptor.
  struct TreeGuard {
    Gsv* gsv;
    CDB* tree;
    ~TreeGuard() { CDB_destroy(gsv, tree); }
  } guard{gsv_, tree};

  if (CdbNode* inst = Child(root, kInstanceOf)) {
    // An instance descriptor borrows its layout from the class, so it may not also describe tables
    // or set these properties itself.
    if (Child(root, kDataTable) || Child(root, kPriority) || Child(root, kPacked) ||
        Child(root, kCollection) || Child(root, kEncrypt)) {
      MSG_message(gsv_, MCLASS_ERROR, KDB_E_INSTANCE_MIXED);
      return -2;
    }
    const char* name = Text(inst, 1);
    size_t n = name != nullptr ? strlen(name) : 0;
    // The buffer behind cls must hold IO_NAME_SIZE bytes; the longest name accepted is one
    // shorter, leaving room for the terminator.
    if (n == 0 || n >= IO_NAME_SIZE)
      return KdbFail(gsv_, "%s: the class named by instance-of is empty or too long", h_->display);
    memcpy(cls, name, n + 1);
    return 1;
  }

  char heap_name[32];
  STR_sprintf(gsv_, heap_name, sizeof heap_name, "KDB(%s)", h_->display);
  HEAP* heap = HEAP_create(gsv_, 0, 0, heap_name);
  if (heap == nullptr) return KdbNoMemory(gsv_);
  d_ = static_cast<KdbDescriptor*>(HEAP_alloc(gsv_, heap, sizeof(KdbDescriptor), HEAP_NO_COLOR));
  // With no descriptor yet to own the heap, it has to be destroyed directly; later failures go
  // through KdbDescriptorFree.
  if (d_ == nullptr) {
    HEAP_destroy(gsv_, heap);
    return KdbNoMemory(gsv_);
  }
  *d_ = KdbDescriptor{};
  d_->heap = heap;
  d_->owner = h_;
  h_->descriptor = d_;
  // The descriptor-wide settings come before the tables because AreaOf and Field read them as
  // defaults.
  if (CdbNode* p = Child(root, kPriority)) d_->priority = static_cast<uint16_t>(Arg(p, 1));
  // A database is packed unless the text says otherwise, whereas the two settings below are off by
  // default.
  if (Bool(root, kPacked, true)) d_->flags |= KDB_DESC_PACKED;
  if (Bool(root, kCollection, false)) d_->flags |= KDB_DESC_COLLECTION;
  if (Bool(root, kEncrypt, false)) d_->flags |= KDB_DESC_SWAP;
  if (CdbNode* c = Child(root, kDriverSpec)) d_->driver_spec = Copy(Text(c, 1));
  if (CdbNode* c = Child(root, kDriverArgs)) d_->driver_args = Copy(Text(c, 1));

  int rc = 0;
  for (CdbNode* t = nullptr;
       rc == 0 && (t = CDB_nextchildkw(gsv_, root, t, kDataTable)) != nullptr;)
    rc = Table(t);
  // AddDdf must precede Layout, which gives "_DDVALUE" its companions and lays out the row of the
  // new table.
  if (rc == 0 && (d_->flags & KDB_DESC_PACKED)) rc = AddDdf();
  if (rc == 0) rc = Layout();
  if (rc == 0) rc = Finish();
  if (rc == 0) return 0;
  // This releases d_ as well, since it lives on the heap being destroyed, so the handle's pointer
  // has to be cleared with it.
  KdbDescriptorFree(gsv_, d_);
  h_->descriptor = nullptr;
  return -2;
}

}  // namespace

// cls is filled only when the result is 1 and is an empty string otherwise. The loader and its
// working lists last only for this call; what remains is on the descriptor's heap.
int KdbDescriptorLoad(Gsv* gsv, KdbHandle* h, char* cls) {
  try {
    Loader loader(gsv, h);
    return loader.Run(cls);
  } catch (const std::bad_alloc&) {
    return KdbNoMemory(gsv);
  }
}

// Also accepts null and a partly built descriptor. Drivers and compound configurations need their
// own release calls, so they are walked before the heap goes. d lies on that heap itself and is
// invalid afterwards, as are its tables, fields and names.
void KdbDescriptorFree(Gsv* gsv, KdbDescriptor* d) {
  if (d == nullptr) return;
  for (KdbTable* t = d->tables; t != nullptr; t = t->next)
    for (KdbField* f = t->fields; f != nullptr; f = f->next) {
      if (f->driver != nullptr) DRVR_disconnect(gsv, f->driver);
      f->driver = nullptr;
      if (f->compound != nullptr) KdbCompoundFree(gsv, &f->compound);
    }
  if (d->driver != nullptr) DRVR_disconnect(gsv, d->driver);
  HEAP_destroy(gsv, d->heap);
}
