// Reading a character-set description ("<name>.cs") into a character set.
//
// The root's children are taken in the order they stand, so what a keyword reads of the set
// (its kind for a map's source form, its invalid character for a map's invalid code) is what the
// keywords before it set. The "table" keywords come last, once the kind is known.
#include <cstring>
#include <new>
#include <vector>

#include <zyn/drvr.h>
#include <zyn/guess.h>
#include <zyn/heap.h>
#include <zyn/locfiles.h>
#include <zyn/msg.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locfiles/locfiles_internal.h"

namespace {

using namespace zyn_locf;

// The ids by which Parse tells the nodes apart. A new root keyword needs an id here, a CdbKwDesc,
// a place in kRootChildren before the closing nullptr and a case in Parse; without the case it
// falls to the default there and is ignored.
enum Id {
  kRoot = 1,
  kTable = 2,
  kText = 3,
  kInherit = 4,
  kDriver = 5,
  kType = 6,
  kShift = 7,
  kMtable = 8,
  kNextchar = 9,
  kMap = 10,
  kInvalid = 11,
  kChar = 12,
  kMajor = 13,
  kMinor = 14,
};

// Ties the words of the description to the CSET_KIND constants, so that Int on such an argument
// yields a value that can go straight into set->kind. The same type serves "type" and the second
// argument of "mtable".
const CdbEnum kKinds[] = {{CSET_KIND_SINGLEBYTE, "singlebyte"},
                          {CSET_KIND_MULTIBYTE, "multibyte"},
                          {CSET_KIND_DOUBLEBYTE, "doublebyte"},
                          {0, nullptr}};
const CdbArgType kKind = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kKinds), nullptr};
const CdbArgType* const kKindArg[] = {&kKind};
const CdbArgType* const kStr2[] = {&CdbTypeString, &CdbTypeString};
const CdbArgType* const kTextArgs[] = {&CdbTypeInt, &CdbTypePstr};
const CdbArgType* const kMtableArgs[] = {&CdbTypeString, &kKind};

const CdbKwDesc kTextKw = {"text", kText, 2, 2, kTextArgs, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kTableChildren[] = {&kTextKw, nullptr};
const CdbKwDesc kMapKw = {"map", kMap, 2, 2, kStr2, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kMtableChildren[] = {&kMapKw, nullptr};
const CdbKwDesc kCharKw = {"char", kChar, 1, 1, CdbArgsString, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kNextcharChildren[] = {&kCharKw, nullptr};

const CdbKwDesc kTableKw = {"table", kTable, 1, 1, CdbArgsString, kTableChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kInheritKw = {"inherit", kInherit, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kDriverKw = {"driver", kDriver, 1, 1, CdbArgsString, nullptr, CDB_KW_REPEAT, 0};
const CdbKwDesc kTypeKw = {"type", kType, 1, 1, kKindArg, nullptr, 0, 0};
const CdbKwDesc kShiftKw = {"shift", kShift, 2, 2, kStr2, nullptr, 0, 0};
const CdbKwDesc kMtableKw = {"mtable",        kMtable,       2, 2, kMtableArgs,
                             kMtableChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc kNextcharKw = {"nextchar", kNextchar, 0, 0, nullptr, kNextcharChildren, 0, 0};
const CdbKwDesc kInvalidKw = {"invalid", kInvalid, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kMajorKw = {"major-version", kMajor, 1, 1, CdbArgsInt, nullptr, 0, 0};
const CdbKwDesc kMinorKw = {"minor-version", kMinor, 1, 1, CdbArgsInt, nullptr, 0, 0};
const CdbKwDesc* const kRootChildren[] = {&kTableKw, &kInheritKw, &kDriverKw,   &kTypeKw,
                                          &kShiftKw, &kMtableKw,  &kNextcharKw, &kInvalidKw,
                                          &kMajorKw, &kMinorKw,   nullptr};
const CdbKwDesc kRootKw = {"charset", kRoot, 0, 0, nullptr, kRootChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kRootKw, nullptr};

// Where the character-set driver interface puts the values asked of a driver (the property order
// KduCharSetBind asks them in).
constexpr int kEntryName = 17;
constexpr int kEntryMajor = 18;
constexpr int kEntryMinor = 19;
constexpr int kEntryInit = 20;
constexpr int kEntryDestroy = 21;
constexpr int kEntryCopyright = 29;
constexpr uint32_t kFreeThreaded = DRVR_FLAG_FREE_THREADED;  // the capability drivers must have

constexpr uint8_t kTableFill = 126;  // "~": what a table gives for a byte it does not list

// What the keyword handlers share during one Parse. A handler reports failure by a negative
// result, except Inherit, which has none. The maps in tables belong to the reader until Parse
// links them into the set; longest and has_chars are kept for the maximum character length worked
// out at the end.
struct Reader {
  Gsv* gsv;
  const char* path;
  KduCharSet* set;
  uint32_t longest = 1;    // bytes of the longest "char" of "nextchar"
  bool has_chars = false;  // "nextchar" listed a character
  std::vector<CSetMap*> tables;

  int Driver(CdbNode* node);
  int Mtable(CdbNode* node);
  int Nextchar(CdbNode* node);
  int Table(CdbNode* node, CSetMap** out);
  void Inherit(CdbNode* node);
};

// Has to run before the other keywords, because it fills the whole set from the parent and would
// overwrite what they had stored. A parent that cannot be had is not an error here: the set is
// then read without one.
void Reader::Inherit(CdbNode* node) {
  KduCharSet* parent = nullptr;
  if (KduCharSetNew(gsv, &parent, Text(gsv, node, 1)) < 0) return;
  // Put back after the copy, so the set goes on under its own name and home and not those of the
  // parent.
  char* name = set->name;
  char* home = set->home;
  if (!CSetCopyFields(set, parent)) return;
  set->name = name;
  set->home = home;
  set->parent = parent;
}

// Builds one binding in the set's heap and links it only when everything has succeeded, so
// set->bindings never shows a half-filled one from here.
int Reader::Driver(CdbNode* node) {
  const char* spec = Text(gsv, node, 1);
  auto* binding = static_cast<CSetDriverBinding*>(
      HEAP_alloc(gsv, set->heap, sizeof(CSetDriverBinding), HEAP_NO_COLOR));
  if (binding == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return At(gsv, node);
  }
  // Zeroed before KduCharSetBind sees it, so fields that nobody sets read as null or 0.
  memset(static_cast<void*>(binding), 0, sizeof *binding);
  void* instance = nullptr;
  if (spec == nullptr || spec[0] == '\0' || KduCharSetBind(set, spec, binding, &instance) < 0 ||
      instance == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path);
    return At(gsv, node);
  }
  auto* driver = static_cast<DrvrRecord*>(instance);
  if (!(DrvrInstanceFlags(driver) & kFreeThreaded))
    return Fail(gsv, node, LOCF_E_NOT_FREE_THREADED, spec);
  // The binding gets its own copy in the set's heap, so it does not depend on the text of the
  // parsed description.
  binding->specification = HEAP_strcpy(gsv, set->heap, spec, HEAP_NO_COLOR);
  if (binding->specification == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return At(gsv, node);
  }
  // A driver may offer fewer entries than are asked for; an index past its entry_count gives null
  // instead of a read beyond the array.
  auto entry = [&](int i) { return i < driver->entry_count ? driver->entries[i] : nullptr; };
  binding->init = reinterpret_cast<CSetInitFn>(entry(kEntryInit));
  binding->destroy = reinterpret_cast<CSetDestroyFn>(entry(kEntryDestroy));
  binding->name = static_cast<const char*>(entry(kEntryName));
  binding->notice = static_cast<const char*>(entry(kEntryCopyright));
  // The version entries carry the number itself in the pointer-sized slot, not an address, so they
  // are converted and not followed. A driver without the entry gets version 0.
  binding->major_version = static_cast<int32_t>(reinterpret_cast<intptr_t>(entry(kEntryMajor)));
  binding->minor_version = static_cast<int32_t>(reinterpret_cast<intptr_t>(entry(kEntryMinor)));
  // Linked at the head: of several "driver" keywords, the last one in the description comes first
  // in the list.
  binding->next = set->bindings;
  set->bindings = binding;
  return 0;
}

// Turns one "mtable" and its "map" children into a map and puts it at the head of set->maps. All
// entries are collected and checked before BuildMap runs, so a bad line leaves the list of maps as
// it was.
int Reader::Mtable(CdbNode* node) {
  const char* target = Text(gsv, node, 1);
  // The low bits of form tell the source kind and the bits 16 and 32 the target kind; a multibyte
  // side adds nothing. A single-byte set with a double-byte target gives 1 + 32 = 33, multibyte on
  // both sides gives 0.
  uint16_t form = 0;
  if (set->kind == CSET_KIND_SINGLEBYTE) form = 1;
  if (set->kind == CSET_KIND_DOUBLEBYTE) form = 2;
  int target_kind = Int(gsv, node, 2);
  if (target_kind == CSET_KIND_SINGLEBYTE) form |= 16;
  if (target_kind == CSET_KIND_DOUBLEBYTE) form |= 32;
  std::vector<MapEntry> entries;
  for (CdbNode* m : Children{gsv, node}) {
    MapEntry e{0, 0, 0, 0, m};
    if (CharArg(gsv, m, 1, &e.source, &e.source_length) < 0 ||
        CharArg(gsv, m, 2, &e.target, &e.target_length) < 0)
      return -2;
    // A map is filled in one pass in source order: entries out of order would land in the
    // wrong rows, so the description must list them in order.
    if (!entries.empty() && e.source < entries.back().source)
      return Fail(gsv, m, LOCF_E_MAP_ORDER, target);
    // Only a smaller source code is refused above; one equal to the entry before it is accepted
    // and stored as well.
    entries.push_back(e);
  }
  // The length belongs to the invalid character as the set knows it now, so an "invalid" keyword
  // further down does not reach this map.
  uint32_t invalid_length = locCharSize(set, set->invalid);
  CSetMap* map = nullptr;
  if (BuildMap(set, set->heap, target, form, set->invalid, static_cast<uint8_t>(invalid_length),
               entries, node, &map) < 0)
    return -2;
  map->next = set->maps;
  set->maps = map;
  return 0;
}

// Collects the listed characters for the next-character map and notes the longest in bytes. The
// set and the reader change only after the map was built. An empty list is passed on too, and then
// has_chars stays false.
int Reader::Nextchar(CdbNode* node) {
  std::vector<uint32_t> codes;
  uint32_t longest = 1;
  for (CdbNode* c : Children{gsv, node}) {
    uint32_t code = 0, length = 0;
    if (CharArg(gsv, c, 1, &code, &length) < 0) return -2;
    codes.push_back(code);
    if (length > longest) longest = length;
  }
  CSetNextCharMap* map = nullptr;
  if (CSetNewNextCharMap(set, codes.data(), static_cast<uint32_t>(codes.size()), &map) < 0)
    return Fail(gsv, node, LOCF_E_NEXTCHAR);
  set->next_map = map;
  // Replaces the count stored by an earlier "type singlebyte"; of the two keywords, the later one
  // decides.
  set->char_count = static_cast<uint32_t>(codes.size());
  // Parse uses this for an unshifted multibyte set: characters of 1 and 3 bytes make max_char_len
  // 3. With shift codes the maximum is 2 whatever is listed here.
  this->longest = longest;
  has_chars = !codes.empty();
  return 0;
}

// Builds a map from a plain 256-byte table and hands it out through out without linking it; the
// caller owns it. It needs one entry for each byte value, hence the limit to single-byte sets.
int Reader::Table(CdbNode* node, CSetMap** out) {
  const char* target = Text(gsv, node, 1);
  if (set->kind != CSET_KIND_SINGLEBYTE) return Fail(gsv, node, LOCF_E_DESC_TABLE, target);
  uint8_t table[256];
  // Filled before TableTexts writes the listed bytes, so the gaps in the description come out as
  // the fill character. The same value is recorded below as the array's invalid character, with a
  // length of 1.
  memset(table, kTableFill, sizeof table);
  if (TableTexts(gsv, node, table, LOCF_E_DESC_PAST) < 0) return -2;
  CSetLinearArray* array = nullptr;
  if (NewLinearArray8Bit(gsv, set->heap, table, &array) < 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return At(gsv, node);
  }
  array->target = HEAP_strcpy(gsv, set->heap, target, HEAP_NO_COLOR);
  array->invalid = kTableFill;
  array->invalid_length = 1;
  // The array is only a stepping stone to the map. When the name could not be copied, CSetNewMap
  // is not called, but control still reaches the release below, so both outcomes free the array
  // before the status is tested.
  int status = array->target != nullptr ? CSetNewMap(set, array, out) : -2;
  LocDestroyLinearArray(gsv, array);
  if (status < 0) return Fail(gsv, node, LOCF_E_MAP, target);
  return 0;
}

// Returns 0, or -2 on failure, when the set may already hold part of the description. Two passes
// go over the root's children: the first takes all but the tables, the second only these.
int Parse(Gsv* gsv, const char* path, KduCharSet* set) {
  // 1. The file, read as data unless it belongs to the installation.
  TreeGuard guard{gsv, nullptr};
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &guard.tree, path, LOCF_E_DESC_FILE, kSchema, &root, "charset",
                        ReadFlags(gsv, path)) < 0) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_PARSE, path);
    return -2;
  }
  Reader r{gsv, path, set, 1, false, {}};
  // 2. A set it starts from.
  if (CdbNode* inherit = CDB_get_childkw(gsv, root, kInherit, 0)) r.Inherit(inherit);

  // 3. The keywords in their order; what fails leaves the set for KduCharSetNew to destroy.
  auto fail = [&]() {
    // These maps are not in set->maps yet, so whoever destroys the set would not find them.
    for (CSetMap* m : r.tables) CSetDestroyMap(gsv, m);
    return -2;
  };
  for (CdbNode* node : Children{gsv, root}) {
    int status = 0;
    switch (node->id) {
      case kDriver:
        status = r.Driver(node);
        break;
      case kType:
        set->kind = Int(gsv, node, 1);
        // A single-byte set has one character for each byte value. For the other kinds the count
        // comes from "nextchar" or stays as it was.
        if (set->kind == CSET_KIND_SINGLEBYTE) set->char_count = 256;
        break;
      case kShift: {
        uint32_t in = 0, out = 0;
        status = CharArg(gsv, node, 1, &in, nullptr) < 0 || CharArg(gsv, node, 2, &out, nullptr) < 0
                     ? -2
                     : 0;
        set->shift_in = in;
        set->shift_out = out;
        // Besides marking the two codes as valid, this sets the maximum length of a multibyte set
        // to 2 at the end.
        set->shifted = 1;
        break;
      }
      case kMtable:
        status = r.Mtable(node);
        break;
      case kNextchar:
        status = r.Nextchar(node);
        break;
      case kInvalid:
        status = CharArg(gsv, node, 1, &set->invalid, nullptr);
        break;
      case kMajor:
        set->major_version = Int(gsv, node, 1);
        break;
      case kMinor:
        set->minor_version = Int(gsv, node, 1);
        break;
      // "inherit" has been dealt with before the loop and "table" waits for the second pass, so
      // both are passed over here.
      default:
        break;
    }
    if (status < 0) return fail();
  }

  // 4. The tables, once the kind is known; they join the maps when all are built.
  for (CdbNode* node : Children{gsv, root}) {
    if (node->id != kTable) continue;
    CSetMap* map = nullptr;
    if (r.Table(node, &map) < 0) return fail();
    // Held back and not linked at once, so that fail never destroys a map that set->maps also
    // points to.
    r.tables.push_back(map);
  }
  // Walking backwards while inserting at the head keeps the tables in file order, in front of the
  // other maps. With mtables M1, M2 and tables T1, T2 the list starts as M2, M1 and ends as T1,
  // T2, M2, M1.
  for (auto it = r.tables.rbegin(); it != r.tables.rend(); ++it) {
    (*it)->next = set->maps;
    set->maps = *it;
  }

  // 5. The length of the longest character.
  if (set->kind == CSET_KIND_MULTIBYTE)
    set->max_char_len = set->shifted ? 2 : (r.has_chars ? r.longest : 1);
  else
    set->max_char_len = set->kind == CSET_KIND_DOUBLEBYTE ? 2 : 1;
  return 0;
}

}  // namespace

// The vectors used while parsing may throw when memory runs out; catching that here keeps the
// exception from crossing the C interface and turns it into a message and -2. Null arguments also
// give -2, but without a message.
extern "C" ZYN_API int CSetParse(Gsv* gsv, const char* path, KduCharSet* set) {
  if (gsv == nullptr || path == nullptr || set == nullptr) return -2;
  try {
    return Parse(gsv, path, set);
  } catch (const std::bad_alloc&) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM_MAP);
    return -2;
  }
}
