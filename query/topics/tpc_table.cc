// The session's topic-set table: the package record, set numbers, labels and topic errors, the
// system set and the session's two edited sets.
//
// Set numbers: the free numbers form a chain through the table's slots (built on the first
// take: 2 -> 3 -> ... -> 62 -> end), so the number given back last is taken next. A table that
// is emptied while sets still hold numbers keeps their slots and the chain, so that no number
// can be handed out twice while its set is open.
#include <cstdarg>
#include <cstring>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/utl.h>
#include "query/topics/tpc_internal.h"
#include "query/topics/tpc_lib.h"

namespace {

// Indexed directly by attribute number, so the order of the names must follow the TPC_ATTR_
// constants. Entry 0 is kept for numbers out of range, which is why the size is TPC_ATTR_COUNT +
// 1; a list that is too short would still compile and leave null names at its end.
const char* const kAttrNames[TPC_ATTR_COUNT + 1] = {
    "Invalid", "Op",     "Oparg",   "Iid",   "Stamp",    "Stash", "Flags", "Clink",
    "Plink",   "Name",   "Nameidx", "Value", "Valueidx", "Pnode", "Cnode", "Pnext",
    "Cnext",   "Weight", "Thresh",  "Annot", "Author",   "Date",  "Zone"};

// The slot of number n (2 to 62).
TpcNumberSlot& Slot(TpcSessionTab* tab, int n) {
  // No range check here: the caller must have tested n. Number 2 is slot 0 and number 62 is slot
  // 60.
  return tab->slots[n - TPC_SET_FIRST];
}

// A slot with a driver is a number in use; slots waiting in the free chain hold a null driver.
bool AnyNumberTaken(const TpcSessionTab* tab) {
  for (const TpcNumberSlot& s : tab->slots)
    if (s.driver != nullptr) return true;
  return false;
}

// The table, made when the session has none.
TpcSessionTab* TabMade(Gsv* gsv) {
  // A core table counts as the session's table here, so a session that shares one gets no table of
  // its own.
  if (TpcTab(gsv) == nullptr && TpcSessionTabNew(gsv, 0) < 0) return nullptr;
  return TpcTab(gsv);
}

// Takes the pointer by reference so that the table's field is nulled with the close; closing it
// again then does nothing.
void CloseEdit(Gsv* gsv, TopicSetDriver*& set) {
  if (set != nullptr) TdrvEditFree(gsv, set);
  set = nullptr;
}

}  // namespace

// Makes the record on first use, so null means no session or no memory. TpcTab, by contrast, only
// looks and never allocates.
TpcPkg* TpcPkgOf(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->tpc == nullptr) {
    auto* pkg = static_cast<TpcPkg*>(HEAP_alloc(gsv, nullptr, sizeof(TpcPkg), HEAP_NO_COLOR));
    if (pkg == nullptr) return nullptr;
    *pkg = TpcPkg{};
    gsv->tpc = pkg;
  }
  return gsv->tpc;
}

TpcSessionTab* TpcTab(Gsv* gsv) {
  TpcPkg* pkg = gsv != nullptr ? gsv->tpc : nullptr;
  if (pkg == nullptr) return nullptr;
  // The session's own table hides the core's as soon as it exists, even while it is still empty.
  if (pkg->own != nullptr) return pkg->own;
  return pkg->core != nullptr ? *pkg->core : nullptr;
}

TpcSessionTab* TpcSessionTabOwn(Gsv* gsv) {
  return gsv != nullptr && gsv->tpc != nullptr ? gsv->tpc->own : nullptr;
}

void TpcCoreTableBind(Gsv* gsv, TpcSessionTab* const* slot) {
  if (TpcPkg* pkg = TpcPkgOf(gsv)) pkg->core = slot;
}

extern "C" {

// Works on the session's own table only. An existing table is left as it is unless force is set,
// which empties it in place, so pointers to the table itself stay valid.
ZYN_API int TpcSessionTabNew(Gsv* gsv, int force) {
  TpcPkg* pkg = TpcPkgOf(gsv);
  if (pkg == nullptr) return -2;
  if (pkg->own == nullptr) {
    auto* tab =
        static_cast<TpcSessionTab*>(HEAP_alloc(gsv, nullptr, sizeof(TpcSessionTab), HEAP_NO_COLOR));
    if (tab == nullptr) return -2;
    memset(tab, 0, sizeof *tab);
    pkg->own = tab;
  } else if (force) {
    TpcSessionTabClear(gsv);
  }
  // Also reached after a forced clear, which freed the temporary array, and after an earlier call
  // that made the table but failed to make the array.
  if (pkg->own->temp == nullptr && TpcSessionTempNew(gsv) < 0) return -2;
  return 0;
}

// Drops the pointers to the system, edit and frozen sets without closing them; TpcSessionSetsClose
// closes them before it calls this.
ZYN_API int TpcSessionTabClear(Gsv* gsv) {
  TpcSessionTab* tab = TpcSessionTabOwn(gsv);
  if (tab == nullptr) return 0;
  // The array and the root string must go before the memset below wipes the only pointers to them.
  if (tab->temp != nullptr) TpcTempFree(gsv, tab->temp);
  HEAP_free(gsv, nullptr, tab->root);
  // The generation goes on counting, so that a saved one never matches sets opened anew.
  const uint32_t generation = tab->generation;
  if (AnyNumberTaken(tab)) {
    // Open sets keep their numbers: only the rest of the table is emptied.
    TpcNumberSlot slots[TPC_SETS];
    memcpy(slots, tab->slots, sizeof slots);
    // The chain's head has to survive together with the slots. Were it left at 0, the next take
    // would rebuild the chain and overwrite the drivers of sets that are still open.
    const int32_t head = tab->free_head;
    memset(tab, 0, sizeof *tab);
    memcpy(tab->slots, slots, sizeof slots);
    tab->free_head = head;
  } else {
    // No number is in use, so the head may fall to 0 and the next take builds a full chain from 2
    // again.
    memset(tab, 0, sizeof *tab);
  }
  tab->generation = generation;
  return 0;
}

ZYN_API int TpcSetNumberTake(Gsv* gsv, TopicSetDriver* set) {
  if (set == nullptr) return -2;
  TpcSessionTab* tab = TabMade(gsv);
  if (tab == nullptr) return -2;
  // The head has three states: 0 means the chain was never built, a positive value is the next
  // number to hand out, and -1 means that all numbers are in use.
  if (tab->free_head == 0) {
    for (int n = TPC_SET_FIRST; n < TPC_SET_LAST; ++n) Slot(tab, n) = {nullptr, n + 1};
    Slot(tab, TPC_SET_LAST) = {nullptr, -1};
    tab->free_head = TPC_SET_FIRST;
  }
  if (tab->free_head < 0) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_NUMBER, TPC_SET_LAST + 1);
    return TPC_E_NO_NUMBER;
  }
  const int n = tab->free_head;
  TpcNumberSlot& slot = Slot(tab, n);
  // The successor must be read before the slot is overwritten with its new owner.
  tab->free_head = slot.next_free;
  slot = {set, 0};
  set->number = n;
  // The set number sits above the index in every id of the set, with TPC_LINK_BIT telling links
  // from topics. TpcSetOfId relies on this to get from an id back to its driver.
  set->base = static_cast<TopicId>(n) << TPC_SET_SHIFT;
  set->link_base = set->base | TPC_LINK_BIT;
  return 0;
}

// A set whose number is already 0 gets -2, so giving twice cannot put a number into the chain
// twice. Number 1 is accepted although the table never hands it out: the set's fields are cleared
// and no slot is touched.
ZYN_API int TpcSetNumberGive(Gsv* gsv, TopicSetDriver* set) {
  if (set == nullptr || set->number < 1 || set->number > TPC_SET_LAST) return -2;
  const int n = set->number;
  set->number = 0;
  set->base = set->link_base = 0;
  TpcSessionTab* tab = TpcTab(gsv);
  // Only a number the table gave this set goes back into the chain (a table emptied or made
  // afresh meanwhile must not get a number twice).
  if (tab == nullptr || n < TPC_SET_FIRST || Slot(tab, n).driver != set) return 0;
  // With the head at 7, giving back 4 makes slot 4 point to 7 and the head 4, so the next takes
  // return 4 and then 7. A head of -1 is carried along in the same way and ends the chain.
  Slot(tab, n) = {nullptr, tab->free_head};
  tab->free_head = n;
  return 0;
}

// Ids 0 and 1 give null quietly. Another id with its top bit set or a set number outside 2 to 62
// is reported as a programming error, while a valid number that no set holds is again a quiet
// null.
ZYN_API TopicSetDriver* TpcSetOfId(Gsv* gsv, TopicId id) {
  if (id == 0 || id == 1) return nullptr;
  const int n = TPC_ID_SET(id);
  if ((id & 0x80000000u) != 0 || n < TPC_SET_FIRST || n > TPC_SET_LAST) {
    programming_error(gsv, -2);
    return nullptr;
  }
  TpcSessionTab* tab = TpcTab(gsv);
  return tab != nullptr ? Slot(tab, n).driver : nullptr;
}

// The caller does not own the result. Numeric labels alternate between two buffers, so two of them
// can stand in one message, but a third overwrites the first.
ZYN_API const char* TpcTopicLabel(Gsv* gsv, TopicId id, int with_name) {
  TpcSessionTab* tab = TpcTab(gsv);
  if (with_name && id != 0 && !TPC_ID_IS_LINK(id) && tab != nullptr && !tab->label_silent &&
      TpcSetOfId(gsv, id) != nullptr) {
    // Silences TpcTopicError while the name is fetched. Otherwise an error on the way would ask
    // for the label of the same topic and come back here without end.
    tab->label_silent = 1;
    const char* name = TPC_sugar_text(gsv, id, TPC_ATTR_NAME);
    tab->label_silent = 0;
    if (name != nullptr && name[0] != '\0') return name;
  }
  char* buffer;
  if (tab != nullptr) {
    tab->label_toggle ^= 1;
    buffer = tab->label[tab->label_toggle];
  } else if (TpcPkg* pkg = TpcPkgOf(gsv)) {
    pkg->label_toggle ^= 1;
    buffer = pkg->label[pkg->label_toggle];
  } else {
    return "";
  }
  STR_sprintf(gsv, buffer, TPC_LABEL_SIZE, TPC_ID_IS_LINK(id) ? "[Link:  0x%lX]" : "[Topic: 0x%lX]",
              static_cast<unsigned long>(id));
  return buffer;
}

// Returns the code it was given, so that a caller can report and fail in one statement.
ZYN_API int TpcTopicError(Gsv* gsv, TopicId id, int code, int with_name, const char* argument) {
  TpcSessionTab* tab = TpcTab(gsv);
  if (tab != nullptr && tab->label_silent) return code;
  MSG_message(gsv, MCLASS_ERROR, code, TpcTopicLabel(gsv, id, with_name),
              argument != nullptr ? argument : "");
  return code;
}

ZYN_API int TpcFrozenError(Gsv* gsv, TopicId id) {
  return TpcTopicError(gsv, id, TPC_E_FROZEN, 1, nullptr);
}

ZYN_API const char* TpcAttrName(Gsv*, int attribute) {
  if (attribute < 1 || attribute > TPC_ATTR_COUNT) return kAttrNames[0];
  return kAttrNames[attribute];
}

// Compares and then stores the current generation: with 3 saved and 4 current it returns 1 and the
// next call returns 0. A null pointer always counts as different, and a session without a table
// has generation 0.
ZYN_API int TpcSessionGenCheck(Gsv* gsv, uint32_t* saved) {
  TpcSessionTab* tab = TpcTab(gsv);
  const uint32_t now = tab != nullptr ? tab->generation : 0;
  const int differs = saved == nullptr || *saved != now;
  if (saved != nullptr) *saved = now;
  return differs;
}

ZYN_API TopicSetDriver* TpcSessionSetGet(Gsv* gsv, int kind, int required) {
  TpcSessionTab* tab = TpcTab(gsv);
  switch (kind) {
    case TPC_SET_SYSTEM:
      return tab != nullptr ? tab->system : nullptr;
    case TPC_SET_EDIT:
      return tab != nullptr ? tab->edit : nullptr;
    case TPC_SET_FROZEN:
      // Only the frozen set can be demanded with a message. It is also missing when the edit sets
      // were opened without a system set.
      if ((tab == nullptr || tab->frozen == nullptr) && required) {
        MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_FROZEN);
        return nullptr;
      }
      return tab != nullptr ? tab->frozen : nullptr;
    default:
      programming_error(gsv, -2);
      return nullptr;
  }
}

// The edited set wins over the current one, and that over the system set.
ZYN_API TopicSetDriver* TpcDefaultSet(Gsv* gsv, TopicSetDriver* set) {
  if (set != nullptr) return set;
  if (TpcSessionTab* tab = TpcTab(gsv)) {
    if (tab->edit != nullptr) return tab->edit;
    if (tab->current != nullptr) return tab->current;
    if (tab->system != nullptr) return tab->system;
  }
  // A programming error of the caller; reported, not fatal: the caller fails cleanly.
  MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_NUMBER, 0);
  return nullptr;
}

ZYN_API int TpcSysSetOpen(Gsv* gsv, TopicSetDriver** out, const char* name, uint32_t flags,
                          int search) {
  if (out != nullptr) *out = nullptr;
  TpcSessionTab* tab = TabMade(gsv);
  if (tab == nullptr || out == nullptr) return -2;
  char path[IO_NAME_SIZE] = {};
  const char* file = name;
  if (search) {
    if (name == nullptr || TopicFileFind(gsv, TPC_FILE_SYSTEM, name, path) == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, TPC_E_SYS_OPEN, path[0] != '\0' ? path : (name ? name : ""));
      return -2;
    }
    file = path;
  }
  TopicSetDriver* set = nullptr;
  intptr_t major = 0, minor = 0;
  // The header is read only after a successful open; if a read fails, the set just opened is
  // closed again.
  if (TdrvTdbOpen(gsv, &set, file, flags | TPC_ACCESS_SYSTEM, 1) < 0 ||
      set->methods.header_get(gsv, set, TPC_HDR_MAJOR, &major) < 0 ||
      set->methods.header_get(gsv, set, TPC_HDR_MINOR, &minor) < 0) {
    if (set != nullptr) TdrvTdbClose(gsv, set);
    MSG_message(gsv, MCLASS_ERROR, TPC_E_SYS_OPEN, file != nullptr ? file : "");
    return -2;
  }
  // The table is written only now, so a failed open leaves its previous entries alone.
  tab->major = static_cast<int32_t>(major);
  tab->minor = static_cast<int32_t>(minor);
  tab->system = set;
  tab->current = set;
  *out = set;
  return 0;
}

ZYN_API int TpcSessionRootOpen(Gsv* gsv, const char* root) {
  if (TpcSessionTabNew(gsv, 0) < 0) return -2;
  TpcSessionTab* tab = TpcTab(gsv);
  HEAP_free(gsv, nullptr, tab->root);
  // Nulled at once because the returns below would otherwise leave a freed pointer for
  // TpcSessionTabClear to free again.
  tab->root = nullptr;
  // No root is a success without a system set; TpcEditSetsOpen then makes an empty one.
  if (root == nullptr) return 0;
  tab->root = HEAP_strcpy(gsv, nullptr, root, HEAP_NO_COLOR);
  if (tab->root == nullptr) return -2;
  TopicSetDriver* set = nullptr;
  return TpcSysSetOpen(gsv, &set, root, 0, 1);
}

ZYN_API int TpcEditSetsOpen(Gsv* gsv) {
  TpcSessionTab* tab = TabMade(gsv);
  if (tab == nullptr) return -2;
  TopicSetDriver* empty = nullptr;
  TopicSetDriver* frozen = nullptr;
  TopicSetDriver* edit = nullptr;
  TopicSetDriver* base = tab->system;
  int rc = 0;
  if (base == nullptr) {
    rc = TdrvTdbOpen(gsv, &empty, nullptr, TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE, 0);
    base = empty;
  } else {
    rc = TdrvEditNew(
        gsv, &frozen, base,
        TPC_ACCESS_FROZEN | TPC_ACCESS_LEVEL128 | TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE);
  }
  if (rc == 0)
    rc = TdrvEditNew(gsv, &edit, base, TPC_ACCESS_LEVEL128 | TPC_ACCESS_SYSTEM | TPC_ACCESS_CREATE);
  // The new sets stay in locals until all are open, so a failure closes just these, the edited
  // ones before their base, and leaves the table unchanged.
  if (rc < 0) {
    CloseEdit(gsv, edit);
    CloseEdit(gsv, frozen);
    if (empty != nullptr) TdrvTdbClose(gsv, empty);
    return -2;
  }
  if (empty != nullptr) tab->system = empty;
  tab->frozen = frozen;
  tab->edit = edit;
  // Makes TpcSessionGenCheck report a change to holders of a saved generation.
  ++tab->generation;
  return 0;
}

ZYN_API int TpcSessionSetsOpen(Gsv* gsv, const char* root) {
  // The root must come first, since the edited sets are built on the system set it opens.
  if (TpcSessionRootOpen(gsv, root) < 0) return -2;
  return TpcEditSetsOpen(gsv);
}

ZYN_API int TpcSessionSetsClose(Gsv* gsv) {
  // Only the session's own sets: the core object's table is the core's to close.
  TpcSessionTab* tab = TpcSessionTabOwn(gsv);
  if (tab == nullptr) return 0;
  // The edited sets are built on the system set, so they are closed before it.
  CloseEdit(gsv, tab->edit);
  CloseEdit(gsv, tab->frozen);
  if (tab->system != nullptr) TdrvTdbClose(gsv, tab->system);
  tab->system = tab->current = nullptr;
  return TpcSessionTabClear(gsv);
}

}  // extern "C"
