// Reading the text of a code: built-in texts, and the message database of the current locale for
// every other code.
//
// The database is opened on the first read of a database text: the file "zyn20.rsd" in the home
// folder of the current locale or of a locale it was made from, or in "common/english/" of the
// installation without a current locale. Its version (the text of code -32768) must be at least
// 7; an older database warns once and is used all the same.
//
// A text read from a database is a format from a data file: before it is used it is checked
// against the arguments the callers of its code pass (those the message table's text takes), so
// that a wrong or damaged database can never make the formatter read an argument of another type.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/sync.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/messages/msgdb_internal.h"
#include "runtime/strings/format_lib.h"

namespace {

constexpr const char* kNoText = "???";
constexpr int kVersionCode = -32768;
constexpr int kMinVersion = 7;
constexpr int kFirstText = 33;  // records 1 to 32 are the group entries

void CopyBounded(char* out, const char* text, size_t size) {
  size_t n = strnlen(text, size - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

struct TableRow {
  int code;
  const char* text;
};

// The rows of the message table, by code.
const std::vector<TableRow>& Rows() {
  static const std::vector<TableRow> rows = [] {
    std::vector<TableRow> v = {
#define ZYN_MSG(name, cls, code, txt) {(code), (txt)},
#include <zyn/messages.def>
#undef ZYN_MSG
    };
    std::sort(v.begin(), v.end(),
              [](const TableRow& a, const TableRow& b) { return a.code < b.code; });
    return v;
  }();
  return rows;
}

// A text taken from a database may be used for code when it takes a leading part of the
// arguments its callers pass (in the same order, of the same types).
bool Fits(int code, const char* text) {
  char wanted[MSG_TEXT_SIZE], taken[MSG_TEXT_SIZE];
  if (StrFormatArguments(text, taken, sizeof taken) < 0) return false;
  const char* reference = MsgTableText(code);
  if (reference == nullptr) return taken[0] == '\0';
  if (StrFormatArguments(reference, wanted, sizeof wanted) < 0) return false;
  return strncmp(wanted, taken, strlen(taken)) == 0;
}

void MissingText(Gsv* gsv, int code, char* text) {
  char name[MSG_NAME_SIZE];
  MsgName(gsv, code, name);
  const char* format = gsv->msg.builtin[MSG_B_MISSING];
  STR_sprintf(gsv, text, MSG_TEXT_SIZE, format != nullptr ? format : kNoText, name);
}

// A path of dir and name (dir with or without its closing '/'); false when it does not fit.
bool Join(const char* dir, const char* name, char* out) {
  const size_t n = strlen(dir);
  const bool slash = n > 0 && dir[n - 1] == '/';
  return STR_sprintf(nullptr, out, IO_NAME_SIZE, slash ? "%s%s" : "%s/%s", dir, name) > 0 &&
         n + strlen(name) + 2 < IO_NAME_SIZE;
}

// Opens the message database (MsgKdbOpen): 0, 2 (none found or none readable; reported) or 3
// (older than version 7; warned, kept open).
int Open(Gsv* gsv) {
  MsgPkg& m = gsv->msg;
  if (m.database != nullptr) {
    m.store->close(gsv, m.database);
    m.database = nullptr;
  }
  char file[32];
  STR_sprintf(nullptr, file, sizeof file, "%s.%s", kMsgDbBase, kMsgDbExtension);
  char path[IO_NAME_SIZE] = "";
  bool found = false;
  if (gsv->locale != nullptr) {
    // The locale, then each locale it was made from.
    for (KduLocale* l = gsv->locale; l != nullptr && !found; l = l->template_locale)
      if (l->home != nullptr && Join(l->home, file, path)) found = IO_isfile(gsv, path) == 1;
  } else {
    const char* install = IO_get_install_dir(gsv);
    char common[IO_NAME_SIZE];
    if (install != nullptr && Join(install, "common/english", common) && Join(common, file, path))
      found = IO_isfile(gsv, path) == 1;
  }
  if (!found) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MSGDB, path);
    return 2;
  }
  void* db = nullptr;
  int rc;
  {
    const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    rc = m.store->open(gsv, path, &db);
    MsgClassPushMask(gsv, mask);
  }
  if (rc != 0) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_MSGDB_INIT, path);
    return 2;
  }
  char version[MSG_TEXT_SIZE];
  {
    const int mask = MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));
    rc = MsgDbReadText(gsv, m.store, db, kVersionCode, nullptr, nullptr, version);
    MsgClassPushMask(gsv, mask);
  }
  if (rc != 0) {
    m.store->close(gsv, db);
    MSG_message(gsv, MCLASS_ERROR, MSG_B_MSGDB_INIT, path);
    return 2;
  }
  m.database = db;
  if (atoi(version) < kMinVersion) {
    MSG_message(gsv, MCLASS_WARNING, MSG_B_MSGDB_VERSION, version, path);
    return 3;
  }
  return 0;
}

// Reads code from the message database, opening it first when none is open. Called with the
// message mutex held and the read-nesting count raised, so that what it reports itself never
// reads the database again. 0, or -2 when the code has no text; *opened tells whether this read
// opened the database.
int ReadDatabase(Gsv* gsv, int code, char* title, char* group, char* text, bool* opened) {
  MsgPkg& m = gsv->msg;
  *opened = false;
  if (m.store == nullptr) return -2;  // no record database to read one with yet
  if (m.database == nullptr) {
    const int rc = Open(gsv);
    if (rc == 2) return rc;
    *opened = true;
  }
  return MsgDbReadText(gsv, m.store, m.database, code, title, group, text);
}

}  // namespace

const char* MsgTableText(int code) {
  const std::vector<TableRow>& rows = Rows();
  const int16_t c = static_cast<int16_t>(code);
  auto it = std::lower_bound(rows.begin(), rows.end(), int{c},
                             [](const TableRow& r, int k) { return r.code < k; });
  return it != rows.end() && it->code == c ? it->text : nullptr;
}

int MsgDbReadText(Gsv* gsv, const MsgStore* store, void* db, int code, char* title, char* group,
                  char* text) {
  text[0] = '\0';
  if (title != nullptr) title[0] = '\0';
  if (group != nullptr) group[0] = '\0';
  if (store == nullptr || db == nullptr) return -2;
  const uint16_t u = static_cast<uint16_t>(code);
  const int number = (u >> 11) & 15, g = (u >> 6) & 31, index = u & 63;
  char name[4];
  STR_sprintf(nullptr, name, sizeof name, "%c%1X", (u & 0x8000) ? 'E' : 'M', number);
  const int field = store->field(gsv, db, name);
  if (field < 0) return -2;
  if (title != nullptr) {
    if (store->read(gsv, db, field, 0, title, kMsgTitleSize) != 0) return -2;
    title[kMsgTitleSize - 1] = '\0';
  }
  char entry[kMsgGroupSize + 1] = {};
  if (store->read(gsv, db, field, g + 1, entry, kMsgGroupSize) != 0) return -2;
  entry[kMsgGroupSize] = '\0';
  const size_t label = strnlen(entry, kMsgGroupSize);
  const long start = label + 1 < kMsgGroupSize ? strtol(entry + label + 1, nullptr, 10) : 0;
  if (start < kFirstText || start > INT32_MAX - 64) return -2;
  char read[MSG_TEXT_SIZE] = {};
  if (store->read(gsv, db, field, static_cast<int32_t>(start + index), read, MSG_TEXT_SIZE - 1) !=
      0)
    return -2;
  read[MSG_TEXT_SIZE - 1] = '\0';
  if (read[0] == '\0') return -2;
  // A text that does not take what its callers pass gives way to the table's own.
  const char* use = read;
  if (!Fits(code, read)) {
    use = MsgTableText(code);
    if (use == nullptr) return -2;
  }
  CopyBounded(text, use, MSG_TEXT_SIZE);
  if (group != nullptr) CopyBounded(group, entry, kMsgGroupSize);
  return 0;
}

MsgNoYield::MsgNoYield(Gsv* gsv) : gsv_(gsv), yield_(gsv != nullptr ? gsv->yield : nullptr) {
  if (gsv_ != nullptr) gsv_->yield = nullptr;
}

MsgNoYield::~MsgNoYield() {
  if (gsv_ != nullptr) gsv_->yield = yield_;
}

void MsgStoreSet(Gsv* gsv, const MsgStore* store) {
  if (gsv != nullptr) gsv->msg.store = store;
}

extern "C" {

ZYN_API int MsgKdbRead(Gsv* gsv, int code, char* title, char* group, char* text) {
  char scratch[MSG_TEXT_SIZE];
  if (text == nullptr) text = scratch;
  if (title != nullptr) title[0] = '\0';
  if (group != nullptr) group[0] = '\0';
  text[0] = '\0';
  if (gsv == nullptr) return UTL_internal_error(gsv, -2, "GSV Instance Mismatch");

  // Code 0 and the built-in texts come from the block itself. They are read before the instance
  // check because start-up reports its failures (built-in messages 15 and 18) from a state that
  // is still being built, before it is registered and has its seed.
  int16_t c = static_cast<int16_t>(code);
  if (c == 0) return 0;
  if (c == -1 || c == -2) c = static_cast<int16_t>(-c);
  MsgPkg& m = gsv->msg;
  if (c >= 1 && c <= MSG_BUILTIN_COUNT) {
    CopyBounded(text, m.builtin[c] != nullptr ? m.builtin[c] : kNoText, MSG_TEXT_SIZE);
    return 0;
  }
  if (!GsvIsLive(gsv)) return UTL_internal_error(gsv, -2, "GSV Instance Mismatch");

  // Another thread reading the database does not make this one wait: the message goes out with
  // the missing text instead. A read while a read is under way (a message reported from inside
  // the database read) is refused the same way, so reading never recurses.
  bool locked = false;
  if (m.has_mutex) {
    if (MutexTryLock(gsv, &m.mutex) != 0) {
      MissingText(gsv, code, text);
      return -2;
    }
    locked = true;
  }
  int result = -2;
  bool opened = false;
  if (m.read_nesting == 0) {
    MsgNoYield no_yield(gsv);
    ++m.read_nesting;
    result = ReadDatabase(gsv, code, title, group, text, &opened);
    --m.read_nesting;
  }
  const char* name = opened && m.database != nullptr ? m.store->name(gsv, m.database) : nullptr;
  if (locked) MutexUnlock(gsv, &m.mutex);

  if (result == 2) return 2;  // no database to read (reported): no text at all
  if (result != 0) {
    if (title != nullptr) title[0] = '\0';
    if (group != nullptr) group[0] = '\0';
    MissingText(gsv, code, text);
    return -2;
  }
  if (name != nullptr) MSG_message(gsv, MCLASS_NOTICE, MSG_M_MSGDB_OPEN, name);
  return 0;
}

}  // extern "C"
