// The command channel of the topic-set gateway's update operation: "I" imports an outline (or a
// topic-set file) into the topic directory, "E" exports topics to an outline, each by compiling
// with the topic-set compiler (<zyn/tpcfile.h>).
//
// Writers of one directory exclude each other across processes with the directory's lock file,
// held from the look for the current revision to the pruning of old ones: no two compiles share
// the work file or a revision number. A new revision becomes current by rename(2) and a flush of
// the folder; the revision it replaced is then touched, so that other processes, which know the
// old one, look for the new one. Every path, a failed one too, leaves the current revision, no
// work file, and the topic sets of the table's context open again.
#include <strings.h>

#include <cstring>
#include <string>

#include <zyn/dir.h>
#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include "query/kbgw/kbgw_std_internal.h"
#include "runtime/charset/cset_lib.h"

namespace zyn_kbgw {

namespace {

constexpr char kLockName[] = "topics.lck";
constexpr int kLockTries = 300;      // 2 x 300 waits of 100 ms: a minute
constexpr long kRevisionsKept = 25;  // the current revision and the 24 before it
constexpr long kRevisionSpan = UTL_REV_MAX + 1;

// A command value counts as set when it is given, is not empty and is not "0".
bool Set(const char* value) {
  return value != nullptr && value[0] != '\0' && strcmp(value, "0") != 0;
}

int Bad(Gsv* gsv, const char* key) {
  MSG_message(gsv, MCLASS_ERROR, KBSTD_E_COMMAND, key != nullptr ? key : "");
  return -2;
}

// The revision number of a name that is eight digits and ".std", else -1.
long RevisionOf(const char* name) {
  if (name == nullptr || strlen(name) != 12 || strcmp(name + 8, ".std") != 0) return -1;
  long n = 0;
  for (int i = 0; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Deletes the revisions other than the current one and the 24 before it (numbers wrap).
void Prune(Gsv* gsv, const char* root, const char* current) {
  const long now = RevisionOf(IO_getfname(gsv, current));
  if (now < 0) return;
  IoDir* listing = nullptr;
  if (IO_diropen(gsv, &listing, root, "????????.std", 0) < 0) return;
  char path[IO_NAME_SIZE];
  while (IO_dirread(gsv, listing, path) == 0) {
    const long n = RevisionOf(IO_getfname(gsv, path));
    if (n < 0) continue;
    const long age = ((now - n) % kRevisionSpan + kRevisionSpan) % kRevisionSpan;
    if (age >= kRevisionsKept) IO_delete(gsv, path, 0);
  }
  IO_dirclose(gsv, listing);
}

// The directory's lock file, made when missing, taken (waiting for another writer).
bool Lock(Gsv* gsv, const char* root, std::string* name) {
  char path[IO_NAME_SIZE + 16];
  STR_sprintf(gsv, path, sizeof path, "%s/%s", root, kLockName);
  if (strlen(path) >= IO_NAME_SIZE) return false;
  if (IO_fileexists(gsv, path) != 1) {
    const uint32_t handle = IO_open(gsv, path, 1);
    if (handle == 0) return false;
    IO_close(gsv, handle);
  }
  if (IO_lock_set(gsv, path, -1, kLockTries, 0) < 0) return false;
  *name = path;
  return true;
}

// A topic-set file to import is written as an outline first (a temporary file in the root).
bool OutlineOf(Gsv* gsv, const char* root, const char* source, std::string* outline) {
  const char* t = IO_gentmp_in(gsv, root);
  if (t == nullptr) return false;
  *outline = t;
  TopicSetDriver* set = nullptr;
  if (TdrvTdbOpen(gsv, &set, source, TPC_ACCESS_SYSTEM, 1) < 0) return false;
  const int rc = OtlWrite(gsv, set, 0, nullptr, reinterpret_cast<uintptr_t>(outline->c_str()), 0);
  TdrvTdbClose(gsv, set);
  return rc == 0;
}

}  // namespace

int Command(Gsv* gsv, StdTable* t, const KgwUpdateRequest* r) {
  if (r == nullptr || r->key_count != 1 || r->keys == nullptr || r->keys[0] == nullptr)
    return Bad(gsv, nullptr);
  const char* key = r->keys[0];
  const bool import = CSetTextStricmp(gsv, key, "I") == 0;
  const bool export_ = CSetTextStricmp(gsv, key, "E") == 0;
  const char* const* v = r->fields;
  if ((!import && !export_) || r->field_count != (import ? 5 : 3) || v == nullptr ||
      v[0] == nullptr || v[0][0] == '\0')
    return Bad(gsv, key);

  TcmpRequest request{};
  request.root = t->root;
  request.sty = static_cast<uint8_t>(TopicFileExtTest(gsv));
  std::string outline;  // a topic-set file's topics as an outline
  if (import) {
    request.source = v[0];
    request.rebuild = Set(v[1]) || t->no_set;
    request.otl_warn = !Set(v[2]);
    request.otl_option3 = Set(v[3]) ? 2 : 0;
    request.otl_check = !Set(v[4]);
  } else {
    request.export_path = v[0];
    request.export_topic = Set(v[1]) ? v[1] : nullptr;
    request.export_mode = Set(v[2]);
  }

  std::string lock;
  if (!Lock(gsv, t->root, &lock)) return -2;
  int rc = 0;
  if (import) {
    const char* ext = IO_get_extension(gsv, v[0]);
    if (ext != nullptr && strcasecmp(ext, ".std") == 0 && IO_fileexists(gsv, v[0]) == 1) {
      if (OutlineOf(gsv, t->root, v[0], &outline))
        request.source = outline.c_str();
      else
        rc = -2;
    }
  }
  if (rc == 0) {
    TpcSessionSetsClose(gsv);
    if (TcmpBegin(gsv) < 0) rc = -2;
    if (rc == 0) rc = TcmpCompile(gsv, &request);
    TcmpEnd(gsv);
    if (rc >= 0 && request.written) {
      if (IO_rename(gsv, request.work, request.next) != 0)
        rc = -2;
      else
        TcmpPrevTouch(gsv, &request);
    }
    // Whatever happened, no work file stays.
    if (request.work[0] != '\0' && IO_fileexists(gsv, request.work) == 1)
      IO_delete(gsv, request.work, 0);
    if (Reload(gsv, t) < 0 && rc >= 0) rc = -2;
    if (rc >= 0 && request.written) Prune(gsv, t->root, request.next);
  }
  if (!outline.empty()) IO_delete(gsv, outline.c_str(), 0);
  IO_lock_reset(gsv, lock.c_str(), -1, kLockTries, 0);
  // An export that was not written (1) is a failure of the command.
  return rc == 0 ? 0 : -2;
}

}  // namespace zyn_kbgw
