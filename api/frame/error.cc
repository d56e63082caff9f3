// The stored error: what the message sink notes of each reported message, merged by priority,
// and what ZynSysErrorX hands to the caller in place of -2.
#include <errno.h>

#include <zyn/frame.h>
#include <zyn/msgcodes.h>

#include "api/frame/frame_lib.h"

namespace {

struct ErrorRow {
  int code;      // the message code
  int status;    // the status it stores
  int priority;  // a stored status gives way to a status of at least its priority
  int receiver;  // who hears of it: ZYN_TYPE_SESSION, ZYN_TYPE_COLLECTION or ZYN_TYPE_SEARCH
};

// The codes of packages still to come are written as numbers (with what they report, where it
// is known); a row takes its code's name when that package adds the code to the message table.
constexpr ErrorRow kErrorMap[] = {
    {-30645, ZYN_E_RETRIEVAL, 5, ZYN_TYPE_SESSION},          // query: a parse failed
    {-30642, ZYN_E_RETRIEVAL, 5, ZYN_TYPE_SESSION},          // query: an explicit parse failed
    {-26621, ZYN_E_DISK_FULL, 9, ZYN_TYPE_COLLECTION},       // collection: too little disk
    {-26605, ZYN_E_RECOVERY, 10, ZYN_TYPE_COLLECTION},       // collection recovery
    {-26598, ZYN_E_RECOVERY, 10, ZYN_TYPE_COLLECTION},       // collection: repair failed
    {-26594, ZYN_E_PERMISSION, 8, ZYN_TYPE_COLLECTION},      // collection: permissions
    {MSG_B_NO_MEMORY, ZYN_E_MEMORY, 9, ZYN_TYPE_SESSION},    // "Out of memory"
    {KCT_E_TOO_MANY, ZYN_E_FILES, 4, ZYN_TYPE_SESSION},      // too many open files
    {KCT_E_NOSLOT, ZYN_E_FILES, 4, ZYN_TYPE_SESSION},        // no slot for another file
    {MSG_B_NO_MSGDB, ZYN_E_NO_MSGDB, 10, ZYN_TYPE_SESSION},  // no message database
    {-26597, ZYN_E_RECOVERED, 6, ZYN_TYPE_COLLECTION},       // collection: repair changed
    {KDB_E_CLASS_MISSING, ZYN_E_COLLECTION, 5, ZYN_TYPE_COLLECTION},  // a class descriptor
    {-26588, ZYN_E_COLLECTION, 5, ZYN_TYPE_COLLECTION},               // collection: style data
    {-26587, ZYN_E_COLLECTION, 5, ZYN_TYPE_COLLECTION},               // collection: style ids
    {-26586, ZYN_E_COLLECTION, 5, ZYN_TYPE_COLLECTION},  // collection: style descriptor
    {-26585, ZYN_E_COLLECTION, 5, ZYN_TYPE_COLLECTION},
    {-26584, ZYN_E_COLLECTION, 5, ZYN_TYPE_COLLECTION},
    {-28332, ZYN_OK_SEARCH_NOTE, 2, ZYN_TYPE_SEARCH},
    {-28334, ZYN_OK_SEARCH_NOTE, 2, ZYN_TYPE_SEARCH},
    {-28333, ZYN_OK_SEARCH_NOTE, 2, ZYN_TYPE_SEARCH},
    {-28341, ZYN_OK_SEARCH_NOTE, 2, ZYN_TYPE_SEARCH},  // index: too many words matched
    {-26403, ZYN_E_PURGE, 8, ZYN_TYPE_COLLECTION},     // collection: purge
    {-26402, ZYN_E_OPEN, 8, ZYN_TYPE_COLLECTION},      // collection: path too long
    {-26399, ZYN_E_ADMIN, 8, ZYN_TYPE_COLLECTION},     // collection: old descriptor
    {-28323, ZYN_OK_COLLECTION_NOTE, 2, ZYN_TYPE_COLLECTION},
};

// A failed system call, by its saved error number, counts as the message of its kind.
int SystemErrorCode(int system_error) {
  switch (system_error) {
    case EPERM:
    case EACCES:
    case EROFS:
      return -26594;
    case EBADF:
    case ENFILE:
    case EMFILE:
      return KCT_E_TOO_MANY;
    case ENOMEM:
      return MSG_B_NO_MEMORY;
    case ENOSPC:
      return -26621;
    default:
      return 0;
  }
}

const ErrorRow* RowOfCode(int code) {
  for (const ErrorRow& row : kErrorMap)
    if (row.code == code) return &row;
  return nullptr;
}

// The first row that carries the status; a status without a row ranks below every row.
const ErrorRow* RowOfStatus(int status) {
  for (const ErrorRow& row : kErrorMap)
    if (row.status == status) return &row;
  return nullptr;
}

int PriorityOf(int status) {
  const ErrorRow* row = RowOfStatus(status);
  return row != nullptr ? row->priority : -1;
}

}  // namespace

int zynErrorStatus(int code) {
  const ErrorRow* row = RowOfCode(code);
  return row != nullptr ? row->status : 0;
}

int zynErrorMerge(int stored, int status) {
  if (status == 0) return stored;
  if (stored == 0) return status;
  return PriorityOf(status) >= PriorityOf(stored) ? status : stored;
}

bool zynErrorNote(ZynCore* core, int code, int system_error) {
  if (core == nullptr) return false;
  if (code == KCT_E_OPEN) code = SystemErrorCode(system_error);
  const int status = zynErrorStatus(code);
  if (status == 0) return false;
  const int before = core->error.error;
  core->error.error = zynErrorMerge(before, status);
  return core->error.error != before;
}

void zynErrorSet(Gsv* gsv, int status) {
  ZynCore* core = zynCoreOf(gsv);
  if (core != nullptr) core->error.error = zynErrorMerge(core->error.error, status);
}

int zynErrorGet(Gsv* gsv) {
  ZynCore* core = zynCoreOf(gsv);
  return core != nullptr ? core->error.error : 0;
}

void zynErrorContextSet(Gsv* gsv, ZynCollection* collection, ZynSearch* search) {
  ZynCore* core = zynCoreOf(gsv);
  if (core == nullptr) return;
  core->error.collection = collection;
  core->error.search = search;
}

int16_t zynSysError(ZynCore* core, int code) {
  int result = code;
  if ((code & 0xFFFF) == 0xFFFE && core->error.error != 0) result = core->error.error;
  core->error.error = 0;
  core->error.announced = 0;
  return static_cast<int16_t>(result);
}

extern "C" {

ZYN_API int16_t ZynSysErrorX(ZynCore* core, int code) {
  // A core that is not live is never read: its caller gets its own code back.
  if (!FrameLive(core, FrameKind::kObject) || core->object.header.type != ZYN_TYPE_CORE)
    return static_cast<int16_t>(code);
  return zynSysError(core, code);
}

ZYN_API int zynErrorReceiver(int status) {
  const ErrorRow* row = RowOfStatus(status);
  return row != nullptr ? row->receiver : 0;
}

}  // extern "C"
