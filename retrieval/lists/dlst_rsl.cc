// The method accessors, information and settings, the navigation of a list with a result list
// inside, the value comparison and the localized pseudo-field words.
//
// A list of type ResultKey keeps its inner result list in word3. The result lists belong to the
// retrieval package above this one; everything here reaches them through their kind records
// (the twenty methods and the common update step), never by name.
#include <string.h>

#include <zyn/heap.h>
#include <zyn/kfloat.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "retrieval/lists/dlst_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// The failure result of DlstGetValue: -2 widened to uintptr_t. It is a huge unsigned number, so
// callers must compare with this value and can't test for below zero.
constexpr uintptr_t kFail = static_cast<uintptr_t>(-2);

// Flat is decided by the low 16 bits of the type's flags alone. It reads through list without a
// test, so callers check Usable (or list itself) first.
bool Flat(const DlstObj* list) {
  return list->methods != nullptr && (list->methods->flags & 0xFFFFu) != 0;
}

bool Usable(const DlstObj* list) {
  return list != nullptr && list->methods != nullptr;
}

// The entry rules of the entry accessors: -2 for the whole of a flat list, else 0 with the
// child bit cleared for flat lists.
int EntryRule(const DlstObj* list, uint32_t* entry) {
  // Lists that aren't flat get the entry untouched, so their methods see both the whole-list entry
  // and the child bit.
  if (!Flat(list)) return 0;
  if (*entry == DLST_ENTRY_LIST) return -2;
  *entry &= ~DLST_CHILD;
  return 0;
}

// The inner result list of a list, or null: only result-key lists have one.
Rsl* Inner(const DlstObj* list) {
  if (!Usable(list) || list->methods->code != DLST_TYPE_RESULT_KEY) return nullptr;
  auto* rsl = reinterpret_cast<Rsl*>(list->word3);
  // A result list without a kind record counts as none, because each use of it goes through that
  // record.
  return rsl != nullptr && rsl->kind != nullptr ? rsl : nullptr;
}

// Orders value classes against each other: text, float, integers, date, extended date. Signed and
// unsigned share rank 3 so that they compare by number. 0 marks a class DlstValueCompare refuses,
// and the low four bits of the type play no part.
int ClassRank(uint8_t type) {
  switch (type & 0xF0) {
    case DLST_VT_TEXT:
      return 1;
    case DLST_VT_FLOAT:
      return 2;
    case DLST_VT_SIGNED:
    case DLST_VT_UNSIGNED:
      return 3;
    case DLST_VT_DATE:
      return 4;
    case DLST_VT_XDATE:
      return 5;
    default:
      return 0;
  }
}

// Folds a comparison result to -1, 0 or 1. Without it a comparer returning -2 for "less" would
// look like DlstValueCompare's failure code.
int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// The text of a value record: terminated within its 80 bytes whatever the record holds.
void TextOf(const DlstValue* v, char* out) {
  // The caller's buffer must hold one byte more than the record's data, for the terminator added
  // below.
  memcpy(out, v->data, sizeof v->data);
  out[sizeof v->data] = '\0';
}

// Both tables are indexed by kind, 0 to 2, as is the package's words cache, so the three must keep
// the same order.
const int kWordCodes[3] = {DLST_M_SCORE_WORD, DLST_M_RANK_WORD, DLST_M_RECNO_WORD};
const char* const kEnglish[3] = {"SCORE", "RANK", "RECNO"};

}  // namespace

bool TfieldIsKind(Gsv* gsv, const char* name, int kind) {
  if (name == nullptr || kind < 0 || kind > 2) return false;
  KduLocale* locale = LocSessionLocale(gsv);
  // The English word is tried first, so a match needs no message lookup.
  if (locStricmp(locale, name, kEnglish[kind]) == 0) return true;
  const char* word = TfieldKindName(gsv, kind);
  return strcmp(word, "???") != 0 && locStricmp(locale, name, word) == 0;
}

extern "C" {

// ---- Method accessors. ----

ZYN_API int DlstFind(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* entry) {
  if (entry != nullptr) *entry = 0;
  if (!Usable(list)) return -2;
  uint32_t found = 0;
  int r = list->methods->find(gsv, list, key, &found);
  // Stored even when find fails, so the caller has to go by the return value; it is 0 unless the
  // method set it.
  if (entry != nullptr) *entry = found;
  return r;
}

ZYN_API int DlstDelete(Gsv* gsv, DlstObj* list, DocPrepWork* work) {
  if (!Usable(list)) return -2;
  return list->methods->remove(gsv, list, work);
}

ZYN_API int DlstEntMark(Gsv* gsv, DlstObj* list, uint32_t entry, uintptr_t a, uintptr_t b,
                        uintptr_t c) {
  // EntryRule changes the local entry, so a flat list's method gets the bare number: DLST_CHILD |
  // 5 arrives as 5. The range accessors below treat first the same way and leave count to the
  // method.
  if (!Usable(list) || EntryRule(list, &entry) < 0) return -2;
  return list->methods->ent_mark(gsv, list, entry, a, b, c);
}

ZYN_API int DlstRngRdInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count, const char* field,
                         void* buffer, uint32_t size) {
  if (!Usable(list) || EntryRule(list, &first) < 0) return -2;
  return list->methods->rng_rd_int(gsv, list, first, count, field, buffer, size);
}

ZYN_API int DlstRngWrInt(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t count, const char* field,
                         const void* values, uint32_t size, uint32_t extra) {
  if (!Usable(list) || EntryRule(list, &first) < 0) return -2;
  return list->methods->rng_wr_int(gsv, list, first, count, field, values, size, extra);
}

// ---- Information and settings. ----

ZYN_API uintptr_t DlstGetValue(Gsv* gsv, DlstObj* list, uint32_t code) {
  if (!Usable(list)) return kFail;
  // Null for lists that aren't result-key lists. The cases below then answer kFail, except
  // DLST_INFO_RSL, which answers 0 for "no result list".
  Rsl* rsl = Inner(list);
  switch (code) {
    case DLST_INFO_TYPE:
      return list->methods->code;
    case DLST_INFO_BASE:
      return reinterpret_cast<uintptr_t>(list->base);
    case DLST_INFO_RSL:
      return reinterpret_cast<uintptr_t>(rsl);
    case DLST_INFO_PRIMARY:
      if (rsl == nullptr) return kFail;
      // An empty field name gives 0, which keeps "no name set" apart from kFail, "no result list".
      return rsl->primary[0] != '\0' ? reinterpret_cast<uintptr_t>(rsl->primary) : 0;
    case DLST_INFO_SECONDARY:
      if (rsl == nullptr) return kFail;
      return rsl->secondary[0] != '\0' ? reinterpret_cast<uintptr_t>(rsl->secondary) : 0;
    case DLST_INFO_CHANGE:
      return rsl != nullptr ? reinterpret_cast<uintptr_t>(rsl->change) : kFail;
    case DLST_INFO_CHANGE_ARG:
      return rsl != nullptr ? rsl->change_arg : kFail;
    case DLST_INFO_UPDATE:
      if (rsl == nullptr) return kFail;
      return (rsl->flags & RSL_UPDATE_EACH) != 0 ? 1 : 0;
    case DLST_INFO_NAME:
      return reinterpret_cast<uintptr_t>(DlstObjName(gsv, list));
    case DLST_INFO_OWNER:
      return list->owner;
    // Codes not handled above belong to the list type; a negative result from its method becomes
    // kFail.
    default: {
      uintptr_t value = 0;
      if (list->methods->get_info(gsv, list, code, &value) < 0) return kFail;
      return value;
    }
  }
}

ZYN_API int DlstSetValue(Gsv* gsv, DlstObj* list, uint32_t code, uintptr_t value) {
  if (!Usable(list)) return -2;
  Rsl* rsl = Inner(list);
  switch (code) {
    case DLST_INFO_RSL:
      // Only a result-key list holds a result list: its word3 is the list's own elsewhere.
      if (list->methods->code != DLST_TYPE_RESULT_KEY) return -2;
      // Just the pointer is replaced: the former result list isn't freed here. Storing 0 detaches
      // it, after which Inner finds none.
      list->word3 = value;
      return 0;
    case DLST_INFO_CHANGE:
      if (rsl == nullptr) return -2;
      rsl->change = reinterpret_cast<RslChangeFn>(value);
      return 0;
    case DLST_INFO_CHANGE_ARG:
      if (rsl == nullptr) return -2;
      rsl->change_arg = value;
      return 0;
    case DLST_INFO_UPDATE:
      if (rsl == nullptr) return -2;
      // Any nonzero value sets the flag, and DlstGetValue reads it back as 1.
      if (value != 0)
        rsl->flags |= RSL_UPDATE_EACH;
      else
        rsl->flags &= ~uint32_t{RSL_UPDATE_EACH};
      return 0;
    case DLST_INFO_OWNER:
      list->owner = value;
      return 0;
    default:
      return list->methods->set_info(gsv, list, code, value);
  }
}

// Follows an entry down through the base lists until a list of type DLST_TYPE_SRV_SES_KEY is
// reached, whose entries are the keys wanted. For example, entry DLST_CHILD | 3 of a flat list is
// passed to get_base as 3; if that gives 40 and the base is such a list, the next pass returns 40.
// A missing base, an unusable list or an entry of 0 gives 0.
ZYN_API uint32_t DlstGetSesKey(Gsv* gsv, DlstObj* list, uint32_t entry) {
  // Each step goes one list down; a chain of types is at most as long as there are types.
  for (int step = 0; step <= DLST_TYPES && entry != 0; ++step) {
    if (!Usable(list)) return 0;
    if (list->methods->code == DLST_TYPE_SRV_SES_KEY) return entry;
    if (list->base == nullptr || list->methods->get_base == nullptr) return 0;
    if (Flat(list)) entry &= ~DLST_CHILD;
    // The result is an entry of the base list, so list has to move down in the same pass, and only
    // after this call has used it.
    entry = list->methods->get_base(gsv, list, entry);
    list = list->base;
  }
  return 0;
}

// Turns a node of a result-key list into an entry of its base list. Other lists resolve to
// themselves with 0, even one without methods. The outputs are filled in first, so a null list or
// a missing result list returns -2 with the arguments echoed back.
ZYN_API int DlstEntResolve(Gsv* gsv, DlstObj* list, uint32_t entry, DlstObj** out_list,
                           uint32_t* out_entry) {
  if (out_list != nullptr) *out_list = list;
  if (out_entry != nullptr) *out_entry = entry;
  if (list == nullptr) return -2;
  if (list->methods == nullptr || list->methods->code != DLST_TYPE_RESULT_KEY) return 0;
  Rsl* rsl = Inner(list);
  if (rsl == nullptr || rsl->kind->node_read == nullptr) return -2;
  uint32_t key = 0;
  int r = rsl->kind->node_read(gsv, rsl, entry, &key);
  // From here both outputs name the base list and its key, even if node_read failed, so they mean
  // something only when the return value isn't negative.
  if (out_list != nullptr) *out_list = list->base;
  if (out_entry != nullptr) *out_entry = key;
  return r;
}

ZYN_API int DlstRslUpdate(Gsv* gsv, DlstObj* list) {
  Rsl* rsl = Inner(list);
  if (rsl == nullptr || rsl->kind->update == nullptr) return -2;
  return rsl->kind->update(gsv, rsl);
}

ZYN_API int DlstRslDeleteRange(Gsv* gsv, DlstObj* list, uint32_t first, uint32_t length) {
  Rsl* rsl = Inner(list);
  if (rsl == nullptr || rsl->kind->delete_range == nullptr) return -2;
  if (rsl->kind->delete_range(gsv, rsl, first, length) < 0) return -2;
  // The change function is told after the deletion has succeeded, so it sees the shortened result
  // list; a failed deletion returns above without calling it. It is given the outer list, not the
  // inner one.
  if (rsl->change != nullptr) rsl->change(gsv, rsl->change_arg, list, 2);
  return 0;
}

ZYN_API int DlstRslFind(Gsv* gsv, DlstObj* list, uint32_t key, uint32_t* node) {
  if (node != nullptr) *node = 0;
  Rsl* rsl = Inner(list);
  if (rsl == nullptr || rsl->kind->find_entry == nullptr) return -2;
  uint32_t position = 0;
  int r = rsl->kind->find_entry(gsv, rsl, key, &position);
  // A failed search reports node 0 even if the method had already set a position.
  if (node != nullptr) *node = r < 0 ? 0 : position;
  return r;
}

// ---- Navigation. ----

ZYN_API int DlstGetRoot(Gsv* gsv, DlstObj* list, uint32_t* node) {
  if (node != nullptr) *node = 0;
  if (!Usable(list)) return -2;
  if (Rsl* rsl = Inner(list)) {
    // Navigation calls the kind record's methods without a null test, so a kind must supply root,
    // parent, child_count, nth_child and is_root. The optional ones (update, delete_range,
    // node_read, find_entry) are tested before use.
    if (node != nullptr) *node = rsl->kind->root(gsv, rsl);
    return 0;
  }
  // Without a result list, a flat list is a tree of two levels: DLST_ENTRY_LIST is the root and
  // the entries are its children. Other lists have no tree and are refused.
  if (!Flat(list)) return -2;
  if (node != nullptr) *node = DLST_ENTRY_LIST;
  return 0;
}

ZYN_API int DlstGetParent(Gsv* gsv, DlstObj* list, uint32_t node, uint32_t* parent) {
  if (parent != nullptr) *parent = 0;
  if (!Usable(list)) return -2;
  if (Rsl* rsl = Inner(list)) {
    uint32_t p = 0;
    int r = rsl->kind->parent(gsv, rsl, node, &p);
    if (parent != nullptr) *parent = p;
    return r;
  }
  // The root has no parent, so asking for it is an error and not an answer of 0.
  if (!Flat(list) || node == DLST_ENTRY_LIST) return -2;
  if (parent != nullptr) *parent = DLST_ENTRY_LIST;
  return 0;
}

ZYN_API int32_t DlstChildCount(Gsv* gsv, DlstObj* list, uint32_t node) {
  if (!Usable(list)) return -2;
  if (Rsl* rsl = Inner(list)) return rsl->kind->child_count(gsv, rsl, node);
  if (node == DLST_ENTRY_LIST) {
    uintptr_t n = 0;
    if (list->methods->get_info(gsv, list, DLST_INFO_COUNT, &n) < 0) return -2;
    // The count is clamped because a larger one would turn negative in int32_t and read as a
    // failure.
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  }
  // Entries of a flat list are leaves.
  return Flat(list) ? 0 : -2;
}

ZYN_API int DlstNthChild(Gsv* gsv, DlstObj* list, uint32_t node, int32_t n, uint32_t* child) {
  if (child != nullptr) *child = 0;
  if (!Usable(list)) return -2;
  if (Rsl* rsl = Inner(list)) {
    uint32_t c = 0;
    int r = rsl->kind->nth_child(gsv, rsl, node, n, &c);
    if (child != nullptr) *child = c;
    return r;
  }
  if (node != DLST_ENTRY_LIST || !Flat(list) || n < 0) return -2;
  // n isn't checked against the entry count; callers keep it below DlstChildCount. Child 4 becomes
  // 4 | DLST_CHILD, from which EntryRule later gets 4 back.
  if (child != nullptr) *child = static_cast<uint32_t>(n) | DLST_CHILD;
  return 0;
}

ZYN_API int DlstIsRoot(Gsv* gsv, DlstObj* list, uint32_t node) {
  if (!Usable(list)) return -2;
  if (Rsl* rsl = Inner(list)) return rsl->kind->is_root(gsv, rsl, node);
  // Answers 1 for the root, 0 for another node of a flat list and -2 where there is no tree, so
  // callers must not take nonzero for yes.
  if (node == DLST_ENTRY_LIST) return 1;
  return Flat(list) ? 0 : -2;
}

// ---- Values. ----

ZYN_API int DlstValueCompare(Gsv* gsv, const DlstValue* a, const DlstValue* b) {
  if (a == nullptr || b == nullptr) return -2;
  const uint8_t ta = static_cast<uint8_t>(a->type), tb = static_cast<uint8_t>(b->type);
  const int ca = ta & 0xF0, cb = tb & 0xF0;
  if (ca > DLST_VT_XDATE || cb > DLST_VT_XDATE) return -2;
  const int ra = ClassRank(ta), rb = ClassRank(tb);
  if (ra == 0 || rb == 0) return -2;
  // Values of different ranks are ordered by class alone: a text sorts before a float whatever the
  // two contain.
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 1) {
    const bool ea = (ta & DLST_VT_EMPTY) != 0, eb = (tb & DLST_VT_EMPTY) != 0;
    // An empty text sorts before a text that isn't empty, and two empty ones are equal; their data
    // bytes aren't looked at.
    if (ea || eb) return ea && eb ? 0 : (ea ? -1 : 1);
    char x[sizeof a->data + 1], y[sizeof b->data + 1];
    TextOf(a, x);
    TextOf(b, y);
    return Sign(locStrcmp(LocSessionLocale(gsv), x, y));
  }
  if (ra == 2) return Sign(KFLOAT_cmp(gsv, a->data, b->data));
  // The remaining classes hold a 32-bit number in their first four bytes. It is copied out because
  // data need not be aligned for a direct read.
  uint32_t ua = 0, ub = 0;
  memcpy(&ua, a->data, sizeof ua);
  memcpy(&ub, b->data, sizeof ub);
  const auto sa = static_cast<int32_t>(ua), sb = static_cast<int32_t>(ub);
  // With equal ranks, the classes can differ only as signed against unsigned.
  if (ca != cb) {
    // Signed against unsigned: a negative signed value sorts first.
    const bool signed_a = ca == DLST_VT_SIGNED;
    const int32_t s = signed_a ? sa : sb;
    if (s < 0) return signed_a ? -1 : 1;
    // The signed value isn't negative here, so both compare correctly as unsigned: 7 sorts before
    // 3000000000, which as int32_t would be negative and sort first.
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
  }
  if (ca == DLST_VT_SIGNED) return sa < sb ? -1 : (sa > sb ? 1 : 0);
  // Reached by unsigned values and both date classes, which are compared as plain unsigned
  // numbers.
  return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

ZYN_API const char* TfieldKindName(Gsv* gsv, int kind) {
  if (kind < 0 || kind > 2) return "???";
  DlstPkg* pkg = zyn_dlst::Pkg(gsv);
  if (pkg == nullptr) return "???";
  if (pkg->words[kind] == nullptr) {
    char text[MSG_TEXT_SIZE];
    // A failure isn't cached: words[kind] stays null and the next call tries again.
    if (MsgKdbRead(gsv, kWordCodes[kind], nullptr, nullptr, text) != 0) return "???";
    pkg->words[kind] = HEAP_strcpy(gsv, nullptr, text, HEAP_NO_COLOR);
    if (pkg->words[kind] == nullptr) return "???";
  }
  return pkg->words[kind];
}

}  // extern "C"
