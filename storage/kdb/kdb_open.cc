// Opening and creating databases, class descriptors shared by the databases of a class, and the
// session's list of named instances.
#include <cstring>
#include <new>

#include <zyn/charset.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/strutil.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/os/kos_lib.h"
#include "storage/kdb/kdb_internal.h"

namespace {

constexpr char kVersionField[] = "_DBVERSION";
// Creating a database stores sizeof of this array, 6 bytes: the five characters and the zero.
constexpr char kVersionStamp[] = "zyn24";  // written with its zero byte
// Prefix put before class names of fewer than four characters when a database is created.
constexpr char kProduct[] = "zyn20";
// Class handles never pass through OpenRest, which is where KDB_REGISTER is acted on for
// databases; OpenClass enters them in the list itself, under the key it looked them up by.
constexpr uint32_t kClassFlags = KDB_CLASS_HANDLE | KDB_REGISTER;

// Null for a null session and for one where KDBE_initialize has not succeeded. Callers treat that
// as an empty list when reading or walking, and as an error when adding.
KdbPkg* Pkg(Gsv* gsv) {
  return gsv != nullptr ? gsv->kdb : nullptr;
}

// The file layer's cache of existence answers, on for a scope.
class FileCache {
 public:
  // The earlier setting is kept and put back at the end of the scope, so a caller that already had
  // the cache on still has it on afterwards.
  explicit FileCache(Gsv* gsv) : gsv_(gsv), previous_(IO_isfile_cache(gsv, 1)) {}
  ~FileCache() { IO_isfile_cache(gsv_, previous_); }
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

 private:
  Gsv* gsv_;
  int previous_;
};

// Flags without search bits mean kind 1, so a caller passing 0 still gets a defined search.
int SearchKind(uint32_t flags) {
  int kind = static_cast<int>(flags & KDB_SEARCH_MASK);
  return kind == 0 ? 1 : kind;
}

// Makes h share the descriptor of cls, which must already be loaded. The raised count is what
// keeps KDB_gc_byname from ending the class while h uses it.
void Borrow(KdbHandle* h, KdbHandle* cls) {
  h->descriptor = cls->descriptor;
  ++cls->descriptor->refs;
  h->flags |= KDB_BORROWED;
  h->sire = cls;
}

// Finds or loads the class descriptor cls for the database h (null for KDB_open_class) and
// adds add to the class handle's open count. 0 with *out, or -2 after a message.
int OpenClass(Gsv* gsv, KdbHandle* h, const char* cls, int add, KdbHandle** out) {
  *out = nullptr;
  // Starts empty so that the message below can tell whether the search left a path to report or
  // only the class name is known.
  char path[IO_NAME_SIZE] = {};
  const char* key = cls;
  // A bare name is looked up in the list exactly as written, before any file search. A name with a
  // slash is first resolved, against the database's own path if there is one, and the resolved
  // path is then the key.
  if (strchr(cls, '/') == nullptr) {
    if (KdbHandle* c = KDB_instance_find(gsv, cls)) {
      // KDB_open_class passes 1, databases pass 0. A new handle starts at 1, so a class first
      // loaded by KDB_open_class stands at 2, and one first loaded for a database at 1.
      c->open_count += add;
      *out = c;
      return 0;
    }
    if (IO_findfile(gsv, nullptr, cls, path, 5) != 0) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_CLASS_MISSING, path[0] != '\0' ? path : cls);
      return -2;
    }
  } else {
    if (IO_findfile(gsv, h != nullptr ? h->path : nullptr, cls, path, 0) != 0) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_CLASS_MISSING, cls);
      return -2;
    }
    if (KdbHandle* c = KDB_instance_find(gsv, path)) {
      c->open_count += add;
      *out = c;
      return 0;
    }
    if (IO_isfile(gsv, path) != 1) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_CLASS_MISSING, path);
      return -2;
    }
    key = path;
  }
  KdbHandle* c = KdbHandleNew(gsv, path, kClassFlags);
  if (c == nullptr) return -2;
  char inner[IO_NAME_SIZE];
  // A class must have its own descriptor. Result 1, a file that is itself an instance of another
  // class, is refused here, so borrowing is one level deep and inner goes unused.
  int rc = KdbDescriptorLoad(gsv, c, inner);
  if (rc == 1) MSG_message(gsv, MCLASS_ERROR, KDB_E_CLASS_INSTANCE, path);
  // A class that cannot be entered in the list is ended as well: later opens could not find it to
  // share it.
  if (rc != 0 || KDB_instance_add(gsv, c, key) < 0) {
    KdbHandleEnd(gsv, c, 0);
    return -2;
  }
  c->open_count += add;
  *out = c;
  return 0;
}

// Finishes an open or create: the files, the registration, the rollback file of a writer.
int OpenRest(Gsv* gsv, KdbHandle* h) {
  // The fields are opened before the handle is registered, so a database whose files fail to open
  // never gets into the list. Registration uses the full path, so a second handle with
  // KDB_REGISTER on the same path fails as a duplicate.
  if (KDB_open_fields(gsv, h) < 0) return -2;
  if ((h->flags & KDB_REGISTER) && KDB_instance_add(gsv, h, h->path) < 0) return -2;
  return KdbJournalStart(gsv, h);
}

}  // namespace

KdbHandle* KdbHandleNew(Gsv* gsv, const char* path, uint32_t flags) {
  KdbHandle* h =
      static_cast<KdbHandle*>(HEAP_alloc(gsv, nullptr, sizeof(KdbHandle), HEAP_NO_COLOR));
  char* copy = HEAP_strcpy(gsv, nullptr, path, HEAP_NO_COLOR);
  // Both allocations are tried before either is checked, so one test covers them and whichever
  // succeeded is given back.
  if (h == nullptr || copy == nullptr) {
    HEAP_free(gsv, nullptr, h);
    HEAP_free(gsv, nullptr, copy);
    KdbNoMemory(gsv);
    return nullptr;
  }
  *h = KdbHandle{};
  h->path = copy;
  // Taken from the handle's own copy, not from the caller's path, which is often a local buffer
  // that ends before the handle does.
  h->display = IO_getfname(gsv, copy);
  h->flags = flags;
  h->open_count = 1;
  return h;
}

// Takes a handle out of the list under every name it has, since KDB_instance_add refuses duplicate
// names but not duplicate handles. The handle itself is not ended.
void KdbInstanceRemove(Gsv* gsv, KdbHandle* h) {
  KdbPkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return;
  for (KdbInstance** p = &pkg->instances; *p != nullptr;) {
    KdbInstance* node = *p;
    // p points at the link leading to the node, so the head needs no special case. After a removal
    // p stays put, because *p already is the following node.
    if (node->handle == h) {
      *p = node->next;
      HEAP_free(gsv, nullptr, node->name);
      HEAP_free(gsv, nullptr, node);
    } else {
      p = &node->next;
    }
  }
}

extern "C" {

ZYN_API int KDBE_initialize(Gsv* gsv) {
  if (gsv == nullptr) return -2;
  if (gsv->kdb == nullptr) {
    gsv->kdb = static_cast<KdbPkg*>(HEAP_alloc(gsv, nullptr, sizeof(KdbPkg), HEAP_NO_COLOR));
    if (gsv->kdb == nullptr) return -2;
  }
  *gsv->kdb = KdbPkg{};
  // From now on messages can take their texts from message databases.
  KdbInstallMessageDb(gsv);
  return 0;
}

// Walks the list from the newest entry and compares names in the session's current character set.
// The handle comes back without any count raised; a caller that keeps it must do its own counting,
// as OpenClass and Borrow do.
ZYN_API KdbHandle* KDB_instance_find(Gsv* gsv, const char* name) {
  KdbPkg* pkg = Pkg(gsv);
  if (pkg == nullptr || name == nullptr) return nullptr;
  KduCharSet* cs = CSetCurrent(gsv);
  for (KdbInstance* n = pkg->instances; n != nullptr; n = n->next)
    if (locStreq(cs, n->name, name)) return n->handle;
  return nullptr;
}

// Names are unique in the list: a taken name is reported and refused, even for the same handle.
// The name is copied, while the handle is stored as a plain pointer, so it must be removed from
// the list before it goes away.
ZYN_API int KDB_instance_add(Gsv* gsv, KdbHandle* h, const char* name) {
  KdbPkg* pkg = Pkg(gsv);
  if (pkg == nullptr || h == nullptr || name == nullptr) return -2;
  if (KDB_instance_find(gsv, name) != nullptr) {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_INSTANCE_TAKEN, name);
    return -2;
  }
  KdbInstance* node =
      static_cast<KdbInstance*>(HEAP_alloc(gsv, nullptr, sizeof(KdbInstance), HEAP_NO_COLOR));
  char* copy = HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
  if (node == nullptr || copy == nullptr) {
    HEAP_free(gsv, nullptr, node);
    HEAP_free(gsv, nullptr, copy);
    MSG_message(gsv, MCLASS_ERROR, KDB_E_MEMORY);
    return -2;
  }
  *node = KdbInstance{pkg->instances, copy, h};
  pkg->instances = node;
  return 0;
}

// Ends the listed handles that own a descriptor nobody counts on. Borrowers are passed over
// because their descriptor's owner is another handle. A failure is remembered in rc but does not
// stop the others from being ended.
ZYN_API int KDB_gc_byname(Gsv* gsv) {
  KdbPkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return 0;
  int rc = 0;
  for (bool again = true; again;) {
    again = false;
    for (KdbInstance* n = pkg->instances; n != nullptr; n = n->next) {
      KdbHandle* h = n->handle;
      if (h->descriptor != nullptr && h->descriptor->owner == h && h->descriptor->refs == 0) {
        // Removal comes before the end, so the list never points at an ended handle. Each round
        // also shortens the list by at least one node, which is what makes the restarts finish.
        KdbInstanceRemove(gsv, h);
        if (KdbHandleEnd(gsv, h, KCT_SYNC_WRITE) < 0) rc = -2;
        again = true;  // the list changed under the walk
        break;
      }
    }
  }
  return rc;
}

ZYN_API int KDB_open(Gsv* gsv, KdbHandle** out, const char* name, uint32_t flags) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr || name == nullptr) return -2;
  FileCache cache(gsv);
  char path[IO_NAME_SIZE];
  if (IO_findfile(gsv, nullptr, name, path, SearchKind(flags)) != 0) {
    // A rename that a crash interrupted may not have given the database file its name yet.
    if (KdbReplaceRecover(gsv, name) < 0 ||
        IO_findfile(gsv, nullptr, name, path, SearchKind(flags)) != 0) {
      MSG_message(gsv, MCLASS_ERROR, KDB_E_MISSING, name);
      return -2;
    }
  }
  // A change of the database's names that a crash interrupted is finished first.
  if (KdbReplaceRecover(gsv, path) < 0) return -2;
  // A writer is alone from before recovery on: no other writer's changes can be under way.
  KosLock* writer = nullptr;
  if (KdbMayWrite(flags) && KdbWriterLock(gsv, path, &writer) < 0) return -2;
  // What an interrupted writer left is rolled back before anything of the database is read.
  if (KdbJournalRecover(gsv, path, false) < 0) {
    // Until the handle takes the lock over, each failure exit has to free it here. A reader has
    // none, and writer is then still null.
    KdbLockFree(writer);
    return -2;
  }
  // These two flags describe states that only this code may set: Borrow adds KDB_BORROWED when it
  // really shares a descriptor.
  KdbHandle* h = KdbHandleNew(gsv, path, flags & ~(KDB_CLASS_HANDLE | KDB_BORROWED));
  if (h == nullptr) {
    KdbLockFree(writer);
    return -2;
  }
  h->writer = writer;
  char cls[IO_NAME_SIZE];
  // The results chain. With 2 from the header the descriptor is loaded instead; if that gives 1,
  // cls names the class, OpenClass turns rc into 0 and the files are opened. A negative result
  // skips every later step and ends the handle.
  int rc = KDB_read_packed_header(gsv, h, cls);
  if (rc == 2) rc = KdbDescriptorLoad(gsv, h, cls);  // 0 own descriptor, 1 instance of cls
  if (rc == 1) {
    KdbHandle* c = nullptr;
    rc = OpenClass(gsv, h, cls, 0, &c);
    if (rc == 0) Borrow(h, c);
  }
  if (rc == 0) rc = OpenRest(gsv, h);
  if (rc < 0) {
    KdbHandleEnd(gsv, h, 0);
    return -2;
  }
  *out = h;
  return 0;
}

ZYN_API int KDB_open_create(Gsv* gsv, KdbHandle** out, const char* name, int reuse, uint32_t flags,
                            const char* cls) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr || name == nullptr || cls == nullptr) return -2;
  // Must start empty: the test after the failed reuse reads it even if the search writes nothing.
  char path[IO_NAME_SIZE] = {};
  if (reuse) {
    int rc;
    {
      // The quiet scope closes before the second attempt below, so that one can report its error.
      KdbQuiet quiet(gsv);
      rc = KDB_open(gsv, out, name, flags | KDB_MODE_WRITE);
    }
    if (rc == 0) return 0;
    // Only a database that is not there is created; one that is there but does not open is
    // reported (by opening it again, aloud) and left as it is.
    IO_findfile(gsv, nullptr, name, path, SearchKind(flags));
    if (path[0] != '\0' && IO_fileexists(gsv, path) == 1) {
      if (KDB_open(gsv, out, name, flags | KDB_MODE_WRITE) == 0) return 0;
      return -2;
    }
  }
  FileCache cache(gsv);
  // The reuse branch may have left a path here, which would hide a failed search from the test
  // below. The search result itself is ignored, since the file need not exist yet; what counts is
  // that a path was produced.
  path[0] = '\0';
  IO_findfile(gsv, nullptr, name, path, SearchKind(flags));
  if (path[0] == '\0') {
    MSG_message(gsv, MCLASS_ERROR, KDB_E_MISSING, name);
    return -2;
  }
  // A rename a crash left under this name is finished first: it must never be finished over
  // the database made now.
  if (KdbReplaceRecover(gsv, path) < 0) return -2;
  // Nobody else may write the database while it is made; the lock makes its file when it is
  // missing, which a failed creation removes again.
  KosStat before{};
  // Has to be asked before the lock is taken, because taking it can create the file. Asked
  // afterwards, the answer would be yes each time and a failed creation would leave its file
  // behind.
  const bool existed = kos_lstat(path, &before) == 0;
  KosLock* writer = nullptr;
  if (KdbWriterLock(gsv, path, &writer) < 0) return -2;
  // Serves the failures before the handle owns the lock; from then on KdbHandleEnd takes its
  // place. A file that was there beforehand is not removed.
  auto undo = [&]() {
    if (!existed) kos_unlink(path);
    KdbLockFree(writer);
    return -2;
  };
  // A database made anew has nothing an old rollback file could bring back.
  if (KdbJournalRecover(gsv, path, true) < 0) return undo();
  // Create mode replaces write mode rather than being added to it.
  KdbHandle* h = KdbHandleNew(
      gsv, path, (flags & ~(KDB_MODE_WRITE | KDB_CLASS_HANDLE | KDB_BORROWED)) | KDB_MODE_CREATE);
  if (h == nullptr) return undo();
  h->writer = writer;
  // Declared at function level because cls may point into it until the header has been written.
  char name32[32];
  // For example "abc" becomes "zyn20.abc", while "text", with four characters, stays as it is. The
  // longer name is used both to find the class and in the header.
  if (locStrlen(CSetCurrent(gsv), cls) < 4) {
    STR_sprintf(gsv, name32, sizeof name32, "%s.%s", kProduct, cls);
    cls = name32;
  }
  KdbHandle* c = nullptr;
  int rc = OpenClass(gsv, h, cls, 0, &c);
  if (rc == 0) Borrow(h, c);
  if (rc == 0) rc = KDB_write_packed_header(gsv, h, cls);
  if (rc == 0) rc = OpenRest(gsv, h);
  if (rc == 0) {
    // The stamp is optional: a class without this field, or with one of a kind other than KDB_WRM,
    // gives a database without it. A write that fails does fail the creation.
    int version = KDBN_id_quiet(gsv, h, kVersionField);
    KdbField* f = KdbFieldQuiet(h, version);
    if (f != nullptr && KdbKind(f) == KDB_WRM &&
        KDBF_write_entry(gsv, h, version, 0, kVersionStamp, sizeof kVersionStamp) != 0)
      rc = -2;
  }
  if (rc < 0) {
    KdbHandleEnd(gsv, h, 0);
    if (!existed) kos_unlink(path);
    return -2;
  }
  *out = h;
  return 0;
}

// Hands out the class handle itself, so opening the same class twice gives the same pointer with
// both counts raised again. The descriptor count keeps KDB_gc_byname away even when no database
// borrows from it.
ZYN_API int KDB_open_class(Gsv* gsv, KdbHandle** out, const char* cls) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr || cls == nullptr) return -2;
  FileCache cache(gsv);
  KdbHandle* c = nullptr;
  if (OpenClass(gsv, nullptr, cls, 1, &c) < 0) return -2;
  ++c->descriptor->refs;
  *out = c;
  return 0;
}

ZYN_API int KDB_make_instance(Gsv* gsv, const char* name, const char* cls) {
  KdbHandle* h = nullptr;
  if (KDB_open_create(gsv, &h, name, 0, 0, cls) < 0) return -2;
  // The result of closing is returned, so an instance that could not be closed properly counts as
  // not made.
  return KDB_destroy(gsv, h);
}

ZYN_API int KDB_autocreate(Gsv* gsv, KdbHandle** out, const char* path, const char* cls,
                           uint32_t flags) {
  if (out != nullptr) *out = nullptr;
  if (gsv == nullptr || out == nullptr || path == nullptr) return -2;
  const char* ext = IO_get_extension(gsv, path);
  char name[IO_NAME_SIZE];
  char ext_class[IO_NAME_SIZE];
  // Without a class the extension supplies it: "/data/foo.abc" gives "abc". A class passed in wins
  // over the extension.
  if (cls == nullptr && ext != nullptr && ext[0] == '.') {
    STR_0ncpy(gsv, ext_class, ext + 1, sizeof ext_class);
    cls = ext_class;
  }
  if (cls == nullptr || cls[0] == '\0')
    return KdbFail(gsv, "%s: no class to create the database from", path);
  if (ext == nullptr || ext[0] == '\0') {
    // A path without extension names a folder that holds the database.
    if (IO_isdir(gsv, path) != 1 && IO_mkdir(gsv, path) < 0) return -2;
    char dir[IO_NAME_SIZE];
    STR_0ncpy(gsv, dir, path, sizeof dir);
    size_t n = strlen(dir);
    while (n > 1 && dir[n - 1] == '/') dir[--n] = '\0';
    // For "/data/foo/" and class "abc" the name is "/data/foo/foo.abc". The 3 in the check stands
    // for the slash, the dot and the zero byte: 9 + 3 + 3 + 3 = 18 bytes. Lengths are added up
    // separately so that a cut-off name is refused too.
    if (STR_sprintf(gsv, name, sizeof name, "%s/%s.%s", dir, IO_getfname(gsv, dir), cls) < 0 ||
        strlen(dir) + strlen(IO_getfname(gsv, dir)) + strlen(cls) + 3 > sizeof name)
      return KdbFail(gsv, "%s: the database name is too long", path);
  } else {
    STR_0ncpy(gsv, name, path, sizeof name);
  }
  char found[IO_NAME_SIZE];
  // Joined to the caller's flags for both opens, but passed alone to the creation, which therefore
  // does not see the caller's flags.
  const uint32_t more = 0xC0;
  if (IO_findfile(gsv, nullptr, name, found, 2) == 0 && IO_isfile(gsv, found) == 1)
    return KDB_open(gsv, out, found, flags | more);
  KdbHandle* h = nullptr;
  if (KDB_open_create(gsv, &h, name, 0, more, cls) < 0) return -2;
  // The new database is closed and opened again, so the caller gets a handle with the flags asked
  // for and not one in create mode.
  if (KDB_destroy(gsv, h) < 0) return -2;
  return KDB_open(gsv, out, name, flags | more);
}

// Changes the bits and nothing else; setting KDB_REGISTER here, for instance, does not enter the
// handle in the list.
ZYN_API int KDB_setflags(Gsv*, KdbHandle* h, uint32_t mask, int on) {
  if (h == nullptr) return -2;
  if (on)
    h->flags |= mask;
  else
    h->flags &= ~mask;
  return 0;
}

// The mask needs one byte for each field. Bytes are set to 1 but never cleared, so the caller has
// to zero them first; masks of several handles can be gathered in one array that way.
ZYN_API int KDB_nomerge_mask(Gsv*, KdbHandle* h, uint8_t* mask) {
  if (h == nullptr || h->descriptor == nullptr || mask == nullptr) return -2;
  const KdbDescriptor* d = h->descriptor;
  // Fields refer to others by number, and numbers outside the descriptor are dropped here, so the
  // calls below need no checks.
  auto set = [&](int field) {
    if (field >= 0 && field < d->field_count) mask[field] = 1;
  };
  for (int i = 0; i < d->field_count; ++i) {
    const KdbField* f = d->fields[i].field;
    // Some kinds mark themselves, others the fields they refer to: a KDB_VAR field 5 with of 6 and
    // sz 7 marks 6 and 7, not 5. The ix, mi and mx references are marked for every kind.
    switch (KdbKind(f)) {
      case KDB_CON:
      case KDB_DSP:
      case KDB_CMP:
      case KDB_EXT:
      case KDB_AUT:
        set(i);
        break;
      case KDB_VAR:
        set(f->of);
        set(f->sz);
        break;
      case KDB_IND:
        set(f->rn);
        set(f->target);
        break;
      default:
        break;
    }
    set(f->ix);
    set(f->mi);
    set(f->mx);
  }
  if (d->flags & KDB_DESC_DDF) {
    set(0);
    set(1);
  }
  return 0;
}

// Negative without a descriptor, so check the result before using it as a size.
ZYN_API int KDB_num_fields(Gsv*, KdbHandle* h) {
  return h != nullptr && h->descriptor != nullptr ? h->descriptor->field_count : -2;
}

// Gives the database's own path even when its descriptor is borrowed. The string belongs to the
// handle and is not a copy.
ZYN_API const char* KDB_descriptor(Gsv*, KdbHandle* h) {
  return h != nullptr ? h->path : nullptr;
}

ZYN_API const char* KDB_name(Gsv*, KdbHandle* h) {
  return h != nullptr ? h->display : nullptr;
}

// A handle that borrows nothing is its own sire, so null comes back only for a null handle.
ZYN_API KdbHandle* KDB_sire(Gsv*, KdbHandle* h) {
  if (h == nullptr) return nullptr;
  return h->sire != nullptr ? h->sire : h;
}

// The buffer must hold 16 bytes. Kind 3 with value 1 gives "VAR-sign"; values from 6 up have no
// name and give five blanks, so the text keeps its width of eight.
ZYN_API char* KDBF_type_name(Gsv* gsv, int type, char* buffer) {
  static const char* const kKinds[] = {"   ", "CON", "FIX", "VAR", "DSP", "CMP", "IND", "EXT",
                                       "AUT", "WRM", "   ", "   ", "   ", "   ", "   ", "   "};
  static const char* const kValues[] = {"-text", "-sign", "-unsg", "-date", "-floa", "-xdat"};
  if (buffer == nullptr) return nullptr;
  const int v = (type & KDB_VALUE_MASK) >> 4;
  STR_sprintf(gsv, buffer, 16, "%s%s", kKinds[type & KDB_KIND_MASK], v < 6 ? kValues[v] : "     ");
  return buffer;
}

ZYN_API int KDB_dump(Gsv* gsv) {
  KdbPkg* pkg = Pkg(gsv);
  if (pkg == nullptr) return 0;
  MSG_message(gsv, MCLASS_DEBUG, KDB_M_DUMP_HEAD);
  // One line per name, newest first, so a handle listed under two names appears twice.
  for (KdbInstance* n = pkg->instances; n != nullptr; n = n->next) {
    const KdbHandle* h = n->handle;
    const KdbDescriptor* d = h->descriptor;
    MSG_message(gsv, MCLASS_DEBUG, KDB_M_DUMP_HANDLE, h->display, h->path, h->flags,
                d != nullptr ? d->table_count : 0, d != nullptr ? d->field_count : 0,
                d != nullptr ? d->var_count : 0);
  }
  return 0;
}

ZYN_API int KDB_describe(Gsv* gsv, const char* label, KdbHandle* h, const char* count_field,
                         const char* stamp_field) {
  if (h == nullptr) return -2;
  const KdbDescriptor* d = h->descriptor;
  // For a database with a borrowed descriptor this is the path of the class, not of the database.
  const char* owner = d != nullptr && d->owner != nullptr ? d->owner->path : "";
  MSG_message(gsv, MCLASS_DEBUG, KDB_M_DESCRIBE, label != nullptr ? label : "", owner);
  if (stamp_field != nullptr) {
    // Preset because the result of the read is not checked: a failed read that writes nothing
    // shows as 0.
    int32_t stamp = 0;
    KDBN_read_integer(gsv, h, stamp_field, 0, &stamp);
    MSG_message(gsv, MCLASS_DEBUG, KDB_M_DESCRIBE_STAMP, stamp_field, stamp);
  }
  if (count_field != nullptr)
    MSG_message(gsv, MCLASS_DEBUG, KDB_M_DESCRIBE_COUNT, count_field,
                KDBN_num_entries(gsv, h, count_field));
  return 0;
}

}  // extern "C"
