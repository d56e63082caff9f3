// Binding a character set to its driver: the driver's properties fill the set's operation slots
// (a set described by a file names its driver on a "driver" line).
#include <zyn/charset.h>
#include <zyn/drvr.h>

namespace {

// Properties asked of a character-set driver, in the order the driver interface fixes.
const char* const kDriverEntries[] = {
    "DriverNew",     "DriverFree",     "strlen",     "strcpy",       "strncpy",
    "strcat",        "strncat",        "streq",      "strneq",       "strchr",
    "strrchr",       "nextchar",       "charlen",    "charncpy",     "charncat",
    "charcat",       "currchar",       "Name",       "MajorVersion", "MinorVersion",
    "CharSetInit",   "CharSetDestroy", "MappingNew", "MapExpFactor", "MapString",
    "MapStringFree", "MappingDestroy", "MapInit",    "MapFree",      "Copyright",
    "autorec",       "APIVersion",     nullptr};

// Operation slot filled by each driver property (-1: not a slot).
constexpr int kEntrySlot[] = {-1,
                              -1,
                              CSET_SLOT_strlen,
                              CSET_SLOT_strcpy,
                              CSET_SLOT_strncpy,
                              CSET_SLOT_strcat,
                              CSET_SLOT_strncat,
                              CSET_SLOT_streq,
                              CSET_SLOT_strneq,
                              CSET_SLOT_strchr,
                              CSET_SLOT_strrchr,
                              CSET_SLOT_nextchar,
                              CSET_SLOT_charlen,
                              CSET_SLOT_charncpy,
                              CSET_SLOT_charncat,
                              CSET_SLOT_charcat,
                              CSET_SLOT_currchar,
                              -1,
                              -1,
                              -1,
                              -1,
                              -1,
                              CSET_SLOT_MappingNew,
                              CSET_SLOT_MapExpFactor,
                              CSET_SLOT_MapString,
                              CSET_SLOT_MapStringFree,
                              CSET_SLOT_MappingDestroy,
                              CSET_SLOT_MapInit,
                              CSET_SLOT_MapFree,
                              -1,
                              CSET_SLOT_autorec,
                              -1};
// Index of "APIVersion" in kDriverEntries. Inserting a name before it shifts this number, and
// kEntrySlot needs a matching element at the same place.
constexpr int kEntryApiVersion = 31;
constexpr uint32_t kKeepLock = CALLBACK_KEEP_API_SEMA;  // driver slots keep the API semaphore

}  // namespace

extern "C" {

// Connects the driver named by specification and copies its functions into the set's slots. A null
// or empty specification succeeds with 0 and touches neither set nor binding, even when set is
// null, because that test comes first.
ZYN_API int KduCharSetBind(KduCharSet* set, const char* specification, CSetDriverBinding* binding,
                           void** instance) {
  // Cleared before the first return, so the caller finds null whenever no driver was bound.
  if (instance != nullptr) *instance = nullptr;
  if (specification == nullptr || specification[0] == '\0') return 0;
  if (set == nullptr) return -2;
  DrvrRecord* driver = nullptr;
  int status = DRVR_connect(set->gsv, specification, "CharSet", kDriverEntries, &driver);
  // A negative status goes back unchanged; a non-negative one without a record becomes -2. No slot
  // has been written at this point.
  if (status < 0 || driver == nullptr) return status < 0 ? status : -2;
  for (int i = 0; kDriverEntries[i] != nullptr; ++i) {
    if (kEntrySlot[i] < 0) continue;
    void* fn = driver->entries[i];
    // A property the driver does not supply leaves its slot with the function, flags and binding
    // it had before.
    if (fn == nullptr) continue;
    set->ops[kEntrySlot[i]].function = fn;
    set->ops[kEntrySlot[i]].flags = kKeepLock;
    // The slot keeps the pointer itself, so a non-null binding must stay valid for as long as the
    // slot may be used.
    set->ops[kEntrySlot[i]].binding = binding;
  }
  if (binding != nullptr) {
    // This entry carries a number in the pointer's place, not an address to call. A value of 0 is
    // recorded as version 16, while 21 would be recorded as 21.
    auto version = reinterpret_cast<uintptr_t>(driver->entries[kEntryApiVersion]);
    binding->api_version = version != 0 ? static_cast<uint32_t>(version) : 16u;
    binding->instance = driver;
  }
  if (instance != nullptr) *instance = driver;
  return status;
}

}  // extern "C"
