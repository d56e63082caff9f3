// The SKB knowledge-base gateway "OstrelKBSkbGateway": a small knowledge base kept in a text
// file (kbgw_skb_file.cc), read into memory and read again when it changes on disk. Its table
// "KB" answers reads of a name's expansion, existence tests, updates and deletes (each rewriting
// the whole file), finds by substring or by group, and browsing of the sorted names.
//
// Writers exclude each other across processes: an update or a delete holds the file's lock file
// ("<file>.lck") through its whole read-modify-write and reads the file afresh under it, so no
// writer overwrites a change it has not read. A name or group name that would not read back as
// itself, and an expansion that holds a line end, are refused: no value can add entries.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/dir.h>
#include <zyn/heap.h>
#include <zyn/kbgwrec.h>
#include <zyn/kgw.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "query/kbgw/kbgw_skb_internal.h"
#include "query/kbgw/kbgw_skb_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

using zyn_skb::Entry;
using zyn_skb::Session;

constexpr uint16_t kFieldSize = 2048;
constexpr int kReadOnly = 13;   // "TableNew": the file cannot be written
constexpr int kLockTries = 50;  // waits of 100 ms each, twice over

const KgwFieldDesc kExpansion = {"EXPANSION", kFieldSize, 0, KGW_KIND_TEXT};
// Static, because TableGetInfo hands out a pointer to it and TableGetInfoFree releases only the
// block around it.
const KgwFieldDesc* const kFields[] = {&kExpansion};

Gsv* G(uintptr_t data) {
  return reinterpret_cast<Gsv*>(data);
}

// Session and table handles are the same pointer: TableNew passes the session back as the table's
// handle.
Session* S(uintptr_t handle) {
  return reinterpret_cast<Session*>(handle);
}

// Null is copied as an empty string. The copies made here are released with HEAP_free_huge, which
// each free method below relies on.
char* Copy(Gsv* gsv, const char* text) {
  return HEAP_strcpy_big(gsv, nullptr, text != nullptr ? text : "", HEAP_NO_COLOR);
}

// Holds the file's lock file (made when missing) while it lives.
class FileLock {
 public:
  // A constructor cannot return a failure, so callers must test held() before they touch the file.
  // A failed open is not reported here; the lock call alone decides.
  explicit FileLock(Session* s) : s_(s) {
    zyn_skb::LockName(s, name_, sizeof name_);
    const int fd = kos_open(name_, KOS_O_WRONLY | KOS_O_CREAT);
    if (fd >= 0) kos_close(fd);
    held_ = IO_lock_set(s->gsv, name_, 0, kLockTries, 0) == 0;
  }
  // Resets only a lock this object obtained; otherwise a timed-out attempt would release the lock
  // of the process that holds it.
  ~FileLock() {
    if (held_) IO_lock_reset(s_->gsv, name_, 0, kLockTries, 1);
  }
  // A copy would reset the same lock a second time, while the other object still counts on it.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return held_; }

 private:
  Session* s_;
  char name_[1040];
  bool held_ = false;
};

// Sets up an empty model on a heap of its own and does not read the file; the first read happens
// in TableNew. The file's path arrives through the context of the session arguments.
int SessionNew(uintptr_t data, uintptr_t session_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  auto* session = reinterpret_cast<KgwSession*>(session_arg);
  auto* args = reinterpret_cast<const KgwSessionArgs*>(args_arg);
  const auto* location =
      args != nullptr ? static_cast<const KbgwLocation*>(args->context) : nullptr;
  if (session == nullptr || location == nullptr || location->path == nullptr ||
      location->path[0] == '\0')
    return -2;
  HEAP* heap = HEAP_create(gsv, 16, 16, "KgwSkb");
  if (heap == nullptr) return -2;
  auto* s = static_cast<Session*>(HEAP_alloc(gsv, heap, sizeof(Session), HEAP_NO_COLOR));
  if (s == nullptr) {
    HEAP_destroy(gsv, heap);
    return -2;
  }
  *s = Session{};
  s->gsv = gsv;
  s->heap = heap;
  s->path = HEAP_strcpy_big(gsv, heap, location->path, HEAP_NO_COLOR);
  zyn_skb::Clear(s);
  // The name table has its own destroy call, made before the heap goes, here as in SessionFree.
  if (s->path == nullptr || s->names == nullptr) {
    if (s->names != nullptr) UtlHashTableDestroy(s->names);
    HEAP_destroy(gsv, heap);
    return -2;
  }
  session->handle = reinterpret_cast<uintptr_t>(s);
  return 0;
}

// The session lives in its own heap, so the name table must go first and nothing may read the
// session after the heap is destroyed.
int SessionFree(uintptr_t data, uintptr_t handle) {
  Session* s = S(handle);
  if (s == nullptr) return 0;
  if (s->names != nullptr) UtlHashTableDestroy(s->names);
  HEAP_destroy(G(data), s->heap);
  return 0;
}

// Opens the only table, "KB" in any case, creating the file first if the caller asks for that and
// it is missing. The table is the session itself, so tables of one session share one model.
int TableNew(uintptr_t data, uintptr_t handle, uintptr_t table_arg, uintptr_t args_arg) {
  Gsv* gsv = G(data);
  Session* s = S(handle);
  auto* table = reinterpret_cast<KgwTable*>(table_arg);
  auto* args = reinterpret_cast<const KgwTableArgs*>(args_arg);
  if (s == nullptr || table == nullptr || args == nullptr || args->table == nullptr ||
      locStricmp(LocSessionLocale(gsv), args->table, "KB") != 0)
    return -2;
  KosStat st{};
  if ((args->flags & KGW_TABLE_CREATE) != 0 && kos_stat(s->path, &st) != 0) {
    // A new knowledge base: the header and an empty root line.
    FileLock lock(s);
    if (!lock.held()) return -2;
    // Looked at again under the lock: another process may have created and filled the file during
    // the wait, and writing now would replace its entries with an empty base.
    if (kos_stat(s->path, &st) != 0) {
      zyn_skb::Clear(s);
      // Makes the new base a grouped one, so Update will refuse names that come without a group.
      s->has_root = true;
      if (zyn_skb::Write(s) < 0) return -2;
    }
  }
  if (zyn_skb::Refresh(s, true) < 0) return -2;
  table->handle = reinterpret_cast<uintptr_t>(s);
  // The handle is already set at this point, so a caller that gets the read-only code still has a
  // table to read from.
  return s->read_only ? kReadOnly : 0;
}

// Nothing to release: the handle is the session, which SessionFree destroys.
int TableFree(uintptr_t, uintptr_t) {
  return 0;
}

// Answers only the request for the field list; any other item fails.
int TableGetInfo(uintptr_t data, uintptr_t, uintptr_t request_arg, uintptr_t out) {
  auto* request = reinterpret_cast<const KgwInfoRequest*>(request_arg);
  auto** info = reinterpret_cast<KgwInfoBlock**>(out);
  if (info == nullptr || request == nullptr || request->item != KGW_INFO_FIELDS) return -2;
  auto* block =
      static_cast<KgwInfoBlock*>(HEAP_alloc(G(data), nullptr, sizeof(KgwInfoBlock), HEAP_NO_COLOR));
  if (block == nullptr) return -2;
  *block = KgwInfoBlock{sizeof(KgwInfoBlock), KGW_VERSION, 1, kFields, 0};
  *info = block;
  return 0;
}

// The size is checked before the version, and a block that fails either test is left unfreed.
int TableGetInfoFree(uintptr_t data, uintptr_t, uintptr_t block_arg) {
  auto* block = reinterpret_cast<KgwInfoBlock*>(block_arg);
  if (block == nullptr || block->size != sizeof(KgwInfoBlock)) return -10;
  if (block->version > KGW_VERSION) return -30;
  HEAP_free(G(data), nullptr, block);
  return 0;
}

// Reads the expansion of the first key only. A name that is not there gives the same -2 as a
// failure, so callers who need to tell them apart should use TableExist.
int TableRead(uintptr_t data, uintptr_t handle, uintptr_t request_arg, uintptr_t out) {
  Gsv* gsv = G(data);
  Session* s = S(handle);
  auto* request = reinterpret_cast<const KgwReadRequest*>(request_arg);
  auto** record_out = reinterpret_cast<KgwReadRecord**>(out);
  if (s == nullptr || request == nullptr || record_out == nullptr || request->key_count < 1 ||
      request->keys == nullptr)
    return -2;
  *record_out = nullptr;
  if (zyn_skb::Refresh(s, false) < 0) return -2;
  Entry* e = zyn_skb::Find(s, request->keys[0]);
  if (e == nullptr) return -2;
  auto* record =
      static_cast<KgwReadRecord*>(HEAP_alloc(gsv, nullptr, sizeof(KgwReadRecord), HEAP_NO_COLOR));
  auto** values = static_cast<char**>(HEAP_alloc(gsv, nullptr, sizeof(char*), HEAP_NO_COLOR));
  char* value = Copy(gsv, e->expansion);
  // The three allocations are tested together so that one exit can release whichever succeeded.
  if (record == nullptr || values == nullptr || value == nullptr) {
    HEAP_free(gsv, nullptr, record);
    HEAP_free(gsv, nullptr, values);
    if (value != nullptr) HEAP_free_huge(gsv, nullptr, value);
    return -2;
  }
  values[0] = value;
  *record = KgwReadRecord{sizeof(KgwReadRecord), KGW_VERSION, 1, 1, values};
  *record_out = record;
  return 0;
}

// Mirrors TableRead: the values are a flat array of records times fields, here one by one, and
// each value came from Copy.
int TableReadFree(uintptr_t data, uintptr_t, uintptr_t record_arg) {
  Gsv* gsv = G(data);
  auto* record = reinterpret_cast<KgwReadRecord*>(record_arg);
  if (record == nullptr) return 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(record->record_count) * record->field_count; ++i)
    if (record->values[i] != nullptr) HEAP_free_huge(gsv, nullptr, record->values[i]);
  HEAP_free(gsv, nullptr, record->values);
  HEAP_free(gsv, nullptr, record);
  return 0;
}

// The status tells only whether the question could be answered; the answer for the first key goes
// into flags[0].
int TableExist(uintptr_t, uintptr_t handle, uintptr_t request_arg) {
  Session* s = S(handle);
  auto* request = reinterpret_cast<KgwExistRequest*>(request_arg);
  if (s == nullptr || request == nullptr || request->key_count < 1 || request->keys == nullptr ||
      request->flags == nullptr)
    return -2;
  if (zyn_skb::Refresh(s, false) < 0) return -2;
  request->flags[0] = zyn_skb::Find(s, request->keys[0]) != nullptr ? 1 : 0;
  return 0;
}

bool HasLineEnd(const char* text) {
  return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

// The update of one name: the checks, then the change of the model (the caller writes it).
int Update(Session* s, const char* name, const char* group_name, const char* expansion) {
  Gsv* gsv = s->gsv;
  // All refusals come before the first change to the model. From Add onwards a failure can leave
  // it half changed, which TableUpdate repairs by reading the file again.
  if (!zyn_skb::NameReadsBack(s, name)) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_NAME, name != nullptr ? name : "", s->path);
    return -2;
  }
  if (group_name != nullptr && !zyn_skb::NameReadsBack(s, group_name)) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_NAME, group_name, s->path);
    return -2;
  }
  if (HasLineEnd(expansion)) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_LINE_END, name, s->path);
    return -2;
  }
  // A base is either grouped or flat. In a grouped one each update must name a group.
  if (group_name == nullptr && s->has_root) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_GROUPED, s->path, name);
    return -2;
  }
  // A flat base that already has entries cannot take a group; an empty one can, and becomes
  // grouped at the end of this method.
  if (group_name != nullptr && !s->has_root && s->entry_count > 0) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_FLAT, s->path, name);
    return -2;
  }
  Entry* e = zyn_skb::Find(s, name);
  if (e != nullptr && e->is_group) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_IS_GROUP, name, s->path);
    return -2;
  }
  // Null here with a group name given means the group is new; it is created below, once the checks
  // have passed.
  Entry* group = group_name != nullptr ? zyn_skb::Find(s, group_name) : nullptr;
  // The name comparison covers the case where neither entry exists yet: for name "Tools" in group
  // "tools" both lookups give null, and only this test keeps one name from becoming both member
  // and group.
  if (group_name != nullptr &&
      ((group != nullptr && !group->is_group) || (e != nullptr && group == e) ||
       locStricmp(LocSessionLocale(gsv), name, group_name) == 0)) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_NOT_GROUP, group_name, s->path);
    return -2;
  }
  if (e == nullptr && (e = zyn_skb::Add(s, name)) == nullptr) return -2;
  if (!zyn_skb::SetExpansion(s, e, expansion)) return -2;
  if (group_name == nullptr) return 0;
  // A new group is flagged and linked at the head of the group list before the entry joins it.
  if (group == nullptr) {
    if ((group = zyn_skb::Add(s, group_name)) == nullptr) return -2;
    group->is_group = true;
    group->placed = true;
    group->next = s->groups;
    s->groups = group;
    ++s->group_count;
  }
  // An entry already in this group is left where it is. Otherwise it leaves its old group before
  // joining, since Join sets up links that Leave would still need for the old one.
  if (e->group != group) {
    zyn_skb::Leave(s, e);
    zyn_skb::Join(s, group, e);
  }
  s->has_root = true;
  return 0;
}

// Takes two values for the first key, the group and then the expansion. An empty group counts as
// none, and a missing expansion as empty text.
int TableUpdate(uintptr_t data, uintptr_t handle, uintptr_t request_arg) {
  Gsv* gsv = G(data);
  Session* s = S(handle);
  auto* request = reinterpret_cast<const KgwUpdateRequest*>(request_arg);
  if (s == nullptr || request == nullptr || request->key_count < 1 || request->keys == nullptr ||
      request->field_count < 2 || request->values == nullptr)
    return -2;
  if (s->read_only) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_READ_ONLY, s->path);
    return -2;
  }
  const char* group =
      request->values[0] != nullptr && request->values[0][0] != '\0' ? request->values[0] : nullptr;
  const char* expansion = request->values[1] != nullptr ? request->values[1] : "";
  // Declared before the fresh read and released only on return, so the read, the change, the write
  // and any reread all happen under the lock.
  FileLock lock(s);
  if (!lock.held() || zyn_skb::Refresh(s, true) < 0) return -2;
  int status = Update(s, request->keys[0], group, expansion);
  if (status == 0) status = zyn_skb::Write(s);
  // A failed change leaves the model as the file holds it.
  if (status < 0) zyn_skb::Refresh(s, true);
  return status;
}

// Deletes any number of names with one rewrite of the file. Deleting a group deletes its members
// too.
int TableDelete(uintptr_t data, uintptr_t handle, uintptr_t request_arg) {
  Gsv* gsv = G(data);
  Session* s = S(handle);
  auto* request = reinterpret_cast<const KgwDeleteRequest*>(request_arg);
  if (s == nullptr || request == nullptr || request->keys == nullptr) return -2;
  if (s->read_only) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_READ_ONLY, s->path);
    return -2;
  }
  FileLock lock(s);
  if (!lock.held() || zyn_skb::Refresh(s, true) < 0) return -2;
  bool changed = false;
  for (uint16_t i = 0; i < request->key_count; ++i) {
    Entry* e = zyn_skb::Find(s, request->keys[i]);
    // Unknown names are skipped, not refused. This also covers a key whose entry went earlier in
    // the same request, as a member of a deleted group.
    if (e == nullptr) continue;
    changed = true;
    if (e->is_group) {
      while (e->first_member != nullptr) {
        Entry* m = e->first_member;
        // The list head moves on before the member is removed, because the member's link may not
        // be read afterwards.
        e->first_member = m->next;
        zyn_skb::Remove(s, m);
      }
      zyn_skb::Remove(s, e);
    } else {
      zyn_skb::Leave(s, e);  // a group left empty goes too
      zyn_skb::Remove(s, e);
    }
  }
  // With no name found the file is left untouched and the call still succeeds.
  if (!changed) return 0;
  const int status = zyn_skb::Write(s);
  if (status < 0) zyn_skb::Refresh(s, true);
  return status;
}

// Gives the text in lower case for TableFind's comparisons. The buffer allows four bytes for each
// input byte, as case mapping can lengthen text.
std::string Lower(KduLocale* locale, const char* text) {
  std::string out(strlen(text) * 4 + 1, '\0');
  locLowercpy(locale, out.data(), text, static_cast<int>(out.size()));
  // Cuts the zero padding, which would otherwise count as part of the string: "Abc" gets 13 bytes
  // and ends with 3.
  out.resize(strlen(out.c_str()));
  return out;
}

int TableFind(uintptr_t data, uintptr_t handle, uintptr_t query, uintptr_t out) {
  Gsv* gsv = G(data);
  Session* s = S(handle);
  auto* request = reinterpret_cast<const KbgwFindRequest*>(query);
  auto** result = reinterpret_cast<KbgwFindResult**>(out);
  if (s == nullptr || request == nullptr || result == nullptr) return -2;
  *result = nullptr;
  if (request->text == nullptr) return -2;
  if (zyn_skb::Refresh(s, false) < 0) return -2;
  // These point into the model, so they must be copied into the result before another Refresh can
  // replace it.
  std::vector<const char*> names;
  uint32_t matches = 0;
  KduLocale* locale = LocSessionLocale(gsv);
  if (request->mode == KBGW_FIND_SUBSTRING) {
    const std::string text = Lower(locale, request->text);
    // The list is walked from its tail to its head, so names come out in reverse list order; this
    // also decides which ones a small maximum keeps.
    Entry* last = s->entries;
    while (last != nullptr && last->list_next != nullptr) last = last->list_next;
    for (Entry* e = last; e != nullptr; e = e->list_prev) {
      bool match = false;
      // A group matches through the names of its members, any other entry through its expansion.
      // The entry's own name is not searched.
      if (e->is_group) {
        for (Entry* m = e->first_member; !match && m != nullptr; m = m->next)
          match = Lower(locale, m->name).find(text) != std::string::npos;
      } else {
        match = Lower(locale, e->expansion).find(text) != std::string::npos;
      }
      if (!match) continue;
      // Counts past the maximum: 40 hits with a maximum of 10 report 40 matches but return 10
      // names.
      ++matches;
      if (names.size() < request->maximum) names.push_back(e->name);
    }
  } else if (request->mode == KBGW_FIND_GROUP) {
    // Here the text is an entry's name and the answer is the group it belongs to. An unknown or
    // ungrouped name gives a valid result with no matches.
    Entry* e = zyn_skb::Find(s, request->text);
    if (e != nullptr && e->group != nullptr) {
      matches = 1;
      if (request->maximum > 0) names.push_back(e->group->name);
    }
  }
  auto* r =
      static_cast<KbgwFindResult*>(HEAP_alloc(gsv, nullptr, sizeof(KbgwFindResult), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  *r = KbgwFindResult{sizeof(KbgwFindResult), KGW_VERSION, matches, 0, nullptr};
  if (!names.empty()) {
    // The array grows by 16 names at a time.
    const size_t capacity = (names.size() + 15) / 16 * 16;
    r->names = static_cast<char**>(HEAP_alloc_huge(
        gsv, nullptr, static_cast<uint32_t>(capacity * sizeof(char*)), HEAP_NO_COLOR));
    for (size_t i = 0; r->names != nullptr && i < names.size(); ++i) {
      char* copy = Copy(gsv, names[i]);
      if (copy == nullptr) break;
      // The count rises only after a copy succeeds, so the cleanup below frees exactly the names
      // that were made.
      r->names[r->count++] = copy;
    }
    if (r->names == nullptr || r->count != names.size()) {
      for (uint32_t i = 0; r->names != nullptr && i < r->count; ++i)
        HEAP_free_huge(gsv, nullptr, r->names[i]);
      HEAP_free_huge(gsv, nullptr, r->names);
      HEAP_free(gsv, nullptr, r);
      return -2;
    }
  }
  *result = r;
  return 0;
}

int TableFindFree(uintptr_t data, uintptr_t, uintptr_t result_arg) {
  Gsv* gsv = G(data);
  auto* r = reinterpret_cast<KbgwFindResult*>(result_arg);
  if (r == nullptr) return 0;
  for (uint32_t i = 0; i < r->count; ++i) HEAP_free_huge(gsv, nullptr, r->names[i]);
  HEAP_free_huge(gsv, nullptr, r->names);
  HEAP_free(gsv, nullptr, r);
  return 0;
}

// Also frees results that are only partly built, which is why TableBrowse zeroes the record first
// and counts each name as it is stored.
void BrowseFree(Gsv* gsv, KbgwBrowseResult* r) {
  if (r == nullptr) return;
  for (uint32_t i = 0; i < r->count; ++i) HEAP_free_huge(gsv, nullptr, r->names[i]);
  HEAP_free_huge(gsv, nullptr, r->names);
  if (r->start != nullptr) HEAP_free_huge(gsv, nullptr, r->start);
  HEAP_free(gsv, nullptr, r);
}

// Returns a window of the sorted names, placed by a start name or, without one, by a position in
// thousandths. An empty base returns 1 with a result that the caller must still free.
int TableBrowse(uintptr_t data, uintptr_t handle, uintptr_t arguments, uintptr_t out) {
  Gsv* gsv = G(data);
  Session* s = S(handle);
  auto* request = reinterpret_cast<const KbgwBrowseRequest*>(arguments);
  auto** result = reinterpret_cast<KbgwBrowseResult**>(out);
  if (s == nullptr || request == nullptr || result == nullptr) return -2;
  *result = nullptr;
  if (zyn_skb::Refresh(s, false) < 0 || !zyn_skb::Sorted(s)) return -2;
  // Asking for groups in a base that has none falls back to the list of all names.
  const bool groups = request->groups_only && s->sorted_group_count > 0;
  Entry** list = groups ? s->sorted_groups : s->sorted_all;
  const uint32_t total = groups ? s->sorted_group_count : s->sorted_all_count;
  auto* r = static_cast<KbgwBrowseResult*>(
      HEAP_alloc(gsv, nullptr, sizeof(KbgwBrowseResult), HEAP_NO_COLOR));
  if (r == nullptr) return -2;
  memset(r, 0, sizeof *r);
  r->size = sizeof(KbgwBrowseResult);
  r->version = KGW_VERSION;
  r->kind = KBGW_BROWSE_POSITION;
  r->total = total;
  // Stays -1 unless the start name itself is in the list.
  r->anchor = -1;
  const char* start =
      request->start != nullptr && request->start[0] != '\0' ? request->start : nullptr;
  if (start != nullptr && (r->start = Copy(gsv, start)) == nullptr) {
    BrowseFree(gsv, r);
    return -2;
  }
  if (total == 0) {
    *result = r;
    return 1;
  }
  uint32_t window = request->window != 0 ? request->window : KBGW_BROWSE_DEFAULT_WINDOW;
  if (window > total) window = total;
  KduLocale* locale = LocSessionLocale(gsv);
  uint32_t anchor = 0;
  bool found = false;
  // Finds the first name not below the start. In ant, bee, cat, dog the start "bug" narrows to
  // index 2, "cat", and counts as not found. The search needs the list sorted by this same
  // comparison.
  if (start != nullptr) {
    uint32_t low = 0;
    uint32_t high = total;
    while (low < high) {
      const uint32_t mid = low + (high - low) / 2;
      if (locStricmp(locale, list[mid]->name, start) < 0)
        low = mid + 1;
      else
        high = mid;
    }
    anchor = low;
    found = low < total && locStricmp(locale, list[low]->name, start) == 0;
  } else {
    // Position 500 among 80 names gives index 40. The product is taken in 64 bits so that a large
    // base does not overflow it.
    anchor = static_cast<uint32_t>(static_cast<uint64_t>(request->position) * total / 1000);
  }
  // A start after the last name, or position 1000, lands one past the end and is pulled back to
  // the last name.
  if (anchor >= total) anchor = total - 1;
  uint32_t first = anchor > request->before ? anchor - request->before : 0;
  // Near the end the window slides back to stay full: with 50 names, a window of 20, anchor 45 and
  // 5 names before it, first drops from 40 to 30. The window was capped at the total above, so
  // this cannot go below zero.
  if (first + window > total) first = total - window;
  if (found) r->anchor = static_cast<int32_t>(anchor - first);
  r->names = static_cast<char**>(
      HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(window * sizeof(char*)), HEAP_NO_COLOR));
  if (r->names == nullptr) {
    BrowseFree(gsv, r);
    return -2;
  }
  for (uint32_t i = 0; i < window; ++i) {
    char* copy = Copy(gsv, list[first + i]->name);
    if (copy == nullptr) {
      BrowseFree(gsv, r);
      return -2;
    }
    r->names[r->count++] = copy;
  }
  // Offset and size go out as thousandths of the list: first 30 and window 20 of 50 names give 600
  // and 400. The total cannot be zero here, as that case returned earlier.
  r->window_start = static_cast<uint16_t>(static_cast<uint64_t>(first) * 1000 / total);
  r->window_size = static_cast<uint16_t>(static_cast<uint64_t>(window) * 1000 / total);
  *result = r;
  return 0;
}

int TableBrowseFree(uintptr_t data, uintptr_t, uintptr_t result) {
  BrowseFree(G(data), reinterpret_cast<KbgwBrowseResult*>(result));
  return 0;
}

// Lets names and functions share one table of integers; the reader must know from the slot which
// of the two it holds.
template <typename F>
uintptr_t U(F f) {
  return reinterpret_cast<uintptr_t>(f);
}

// After the leading "Kgw" come pairs of a method's name and its address, closed by two zeros. The
// casts hide the signatures from the compiler, so a method's parameters cannot change without its
// caller breaking unnoticed.
const uintptr_t kInfo[] = {
    U("Kgw"),
    U("SessionNew"),
    U(SessionNew),
    U("SessionFree"),
    U(SessionFree),
    U("TableNew"),
    U(TableNew),
    U("TableFree"),
    U(TableFree),
    U("TableGetInfo"),
    U(TableGetInfo),
    U("TableGetInfoFree"),
    U(TableGetInfoFree),
    U("TableRead"),
    U(TableRead),
    U("TableReadFree"),
    U(TableReadFree),
    U("TableExist"),
    U(TableExist),
    U("TableUpdate"),
    U(TableUpdate),
    U("TableDelete"),
    U(TableDelete),
    U("TableFind"),
    U(TableFind),
    U("TableFindFree"),
    U(TableFindFree),
    U("TableBrowse"),
    U(TableBrowse),
    U("TableBrowseFree"),
    U(TableBrowseFree),
    0,
    0,
};

const DriverDescriptor kDescriptor = {KGW_SKB_GATEWAY, kInfo, 0};

}  // namespace

// Folds every negative registration status into -2, and any other into 0.
int KbgwSkbRegister(Gsv* gsv) {
  return DriverRegister(gsv, &kDescriptor) < 0 ? -2 : 0;
}
