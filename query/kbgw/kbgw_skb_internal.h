// The SKB gateway's own records: the model of an SKB file in memory and the reading and writing
// of the file.
//
// The model lives on the session's heap "KgwSkb": every entry (name and expansion), the list of
// all entries (newest first), the groups with their members in order, a hash table of the
// entries by name (ignoring case) and the two sorted arrays of the browse operation, which are
// rebuilt on demand after any change.
#ifndef ZYN_QUERY_KBGW_KBGW_SKB_INTERNAL_H
#define ZYN_QUERY_KBGW_KBGW_SKB_INTERNAL_H

#include <zyn/base.h>
#include <zyn/hash.h>

namespace zyn_skb {

struct Entry {
  Entry* group;         // a member's group
  Entry* first_member;  // a group's first member
  Entry* next;          // the next member of the same group, or the next group
  Entry* list_next;     // the list of all entries
  Entry* list_prev;
  bool placed;  // in use by the hierarchy (or by the update at work)
  bool is_group;
  char* name;
  uint32_t name_length;
  char* expansion;
  uint32_t expansion_length;
};

struct FileDate {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  bool known = false;
  bool operator!=(const FileDate& o) const {
    return known != o.known || seconds != o.seconds || nanoseconds != o.nanoseconds;
  }
};

struct Session {
  Gsv* gsv;
  HEAP* heap;
  char* path;
  FileDate date;         // of the file as last read or written
  uint32_t check_ticks;  // milliseconds of the last check
  bool checked;          // a check has been made
  bool read_only;        // the file cannot be written
  bool has_root;         // the file is grouped
  char* root_text;       // the root line's expansion, or null
  Entry* entries;        // newest first
  uint32_t entry_count;
  Entry* groups;
  uint32_t group_count;
  Entry** sorted_all;  // rebuilt on demand when stale
  Entry** sorted_groups;
  uint32_t sorted_all_count;
  uint32_t sorted_group_count;
  uint32_t sorted_capacity;
  bool sorted_stale;
  UtlHashTable* names;
};

// The interval between two checks of the file's date.
inline constexpr uint32_t kCheckInterval = 30000;
inline constexpr const char* kHeader = "# Ostrel SKB File -- DO NOT EDIT";

// Reads the file into the model when 30 seconds have passed since the last check and its date
// changed (force: at once). 0, or -2.
int Refresh(Session* s, bool force);
// Reads text into the model (the file's content); warnings for what is left out. 0 or -2.
int Load(Session* s, const char* text, size_t length);
// Empties the model.
void Clear(Session* s);
// Writes the model to the file through an exclusive temporary file renamed over it. 0 or -2.
int Write(Session* s);
// The entry of a name (ignoring case), or null.
Entry* Find(Session* s, const char* name);
// A new entry at the front of the list (not placed): null when memory fails.
Entry* Add(Session* s, const char* name);
// Takes an entry out of the list and the hash table and frees it.
void Remove(Session* s, Entry* e);
// Replaces an entry's expansion; false when memory fails.
bool SetExpansion(Session* s, Entry* e, const char* text);
// A group's member list as its line writes it.
char* MemberList(Session* s, Entry* group);
// Takes a member out of its group; a group left empty is removed.
void Leave(Session* s, Entry* member);
// Appends a member at the end of a group's members.
void Join(Session* s, Entry* group, Entry* member);
// Removes a group from the group list.
void Ungroup(Session* s, Entry* group);
// Whether a name reads back as itself from a file (and from a group's list).
bool NameReadsBack(Session* s, const char* name);
// The sorted arrays, rebuilt when stale. false when memory fails.
bool Sorted(Session* s);
// The lock file's name of the session's file.
void LockName(Session* s, char* out, size_t size);

}  // namespace zyn_skb

#endif
