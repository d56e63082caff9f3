// The SKB file and its model in memory.
//
// An SKB file is text, one entry a line: a name, ":" and an expansion. Lines that begin with "#"
// are comments; empty lines and lines without ":" are skipped. A "$ROOT" line lists the groups
// of a grouped file, each group line lists its members (read with the query lexer's word
// splitter), and each member line holds the text a read returns; a file without a root line is
// a flat list. Reading drops (with a warning) a name met twice, a group or member without a
// line, a group without members and an entry nothing names.
//
// Writing never leaves a half-written file: the text goes to a temporary file made exclusively
// beside the file, which is flushed and renamed over it. The file's date is kept at full
// resolution, so a change is seen however soon it follows the last read.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/pq.h>
#include <zyn/tpop.h>
#include "api/frame/frame_lib.h"
#include "query/kbgw/kbgw_skb_internal.h"
#include "runtime/locale/loc_lib.h"
#include "query/qparse/qparse_lib.h"
#include "runtime/seams.h"

namespace zyn_skb {

namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

char* Copy(Session* s, const char* text, size_t n) {
  auto* p = static_cast<char*>(
      HEAP_alloc_huge(s->gsv, s->heap, static_cast<uint32_t>(n + 1), HEAP_NO_COLOR));
  if (p == nullptr) return nullptr;
  if (n > 0) memcpy(p, text, n);
  p[n] = '\0';
  return p;
}

void FreeText(Session* s, char* text) {
  if (text != nullptr) HEAP_free_huge(s->gsv, s->heap, text);
}

// The settings of the session's default query parser, with which lists are split.
const QParserSettings* ListSettings(Gsv* gsv) {
  ZynQParser* parser = zynQParserFind(zynCoreOf(gsv), -1, 1);
  return parser != nullptr ? reinterpret_cast<const QParserSettings*>(parser->settings) : nullptr;
}

// The names of a list text.
std::vector<std::string> Split(Gsv* gsv, const char* text) {
  std::vector<std::string> names;
  char** strings = nullptr;
  int32_t count = 0;
  if (text == nullptr || PqCanonText(gsv, ListSettings(gsv), text, &strings, &count) != 0)
    return names;
  for (int32_t i = 0; i < count; ++i) names.emplace_back(strings[i]);
  PqCanonTextFree(gsv, strings, count);
  return names;
}

bool RootName(Gsv* gsv, const char* name) {
  return locStricmp(LocSessionLocale(gsv), name, "$ROOT") == 0;
}

FileDate DateOf(const KosStat& st) {
  FileDate d;
  d.seconds = st.mtime;
  d.nanoseconds = st.mtime_nsec;
  d.known = true;
  return d;
}

}  // namespace

Entry* Find(Session* s, const char* name) {
  uintptr_t value = 0;
  if (s->names == nullptr || name == nullptr || UtlHashTableFind(s->names, name, &value) != 0)
    return nullptr;
  return reinterpret_cast<Entry*>(value);
}

Entry* Add(Session* s, const char* name) {
  auto* e = static_cast<Entry*>(HEAP_alloc(s->gsv, s->heap, sizeof(Entry), HEAP_NO_COLOR));
  if (e == nullptr) return nullptr;
  memset(e, 0, sizeof *e);
  e->name_length = static_cast<uint32_t>(strlen(name));
  e->name = Copy(s, name, e->name_length);
  e->expansion = Copy(s, "", 0);
  if (e->name == nullptr || e->expansion == nullptr ||
      UtlHashTableInsert(s->names, e->name, reinterpret_cast<uintptr_t>(e)) != 0) {
    FreeText(s, e->name);
    FreeText(s, e->expansion);
    HEAP_free(s->gsv, s->heap, e);
    return nullptr;
  }
  e->list_next = s->entries;
  if (s->entries != nullptr) s->entries->list_prev = e;
  s->entries = e;
  ++s->entry_count;
  s->sorted_stale = true;  // the arrays are rebuilt on demand
  return e;
}

bool SetExpansion(Session* s, Entry* e, const char* text) {
  const size_t n = strlen(text != nullptr ? text : "");
  char* copy = Copy(s, text != nullptr ? text : "", n);
  if (copy == nullptr) return false;
  FreeText(s, e->expansion);
  e->expansion = copy;
  e->expansion_length = static_cast<uint32_t>(n);
  return true;
}

void Ungroup(Session* s, Entry* group) {
  for (Entry** p = &s->groups; *p != nullptr; p = &(*p)->next) {
    if (*p == group) {
      *p = group->next;
      --s->group_count;
      break;
    }
  }
  group->next = nullptr;
  group->is_group = false;
  s->sorted_stale = true;
}

void Remove(Session* s, Entry* e) {
  if (e->is_group) Ungroup(s, e);
  UtlHashTableDelete(s->names, e->name);
  if (e->list_prev != nullptr)
    e->list_prev->list_next = e->list_next;
  else
    s->entries = e->list_next;
  if (e->list_next != nullptr) e->list_next->list_prev = e->list_prev;
  --s->entry_count;
  s->sorted_stale = true;
  FreeText(s, e->name);
  FreeText(s, e->expansion);
  HEAP_free(s->gsv, s->heap, e);
}

void Leave(Session* s, Entry* member) {
  Entry* group = member->group;
  if (group == nullptr) return;
  for (Entry** p = &group->first_member; *p != nullptr; p = &(*p)->next) {
    if (*p == member) {
      *p = member->next;
      break;
    }
  }
  member->group = nullptr;
  member->next = nullptr;
  member->placed = false;
  if (group->first_member == nullptr) Remove(s, group);
}

void Join(Session* s, Entry* group, Entry* member) {
  Entry** p = &group->first_member;
  while (*p != nullptr) p = &(*p)->next;
  *p = member;
  member->next = nullptr;
  member->group = group;
  member->placed = true;
  (void)s;
}

char* MemberList(Session* s, Entry* group) {
  std::string list;
  int n = 0;
  for (Entry* m = group->first_member; m != nullptr; m = m->next) {
    if (n++ > 0) list += ",";
    list += m->name;
  }
  if (n >= 2) list = std::string(TpOp_name_withoparg(s->gsv, TPOP_OR, 0)) + "(" + list + ")";
  return Copy(s, list.c_str(), list.size());
}

void Clear(Session* s) {
  for (Entry* e = s->entries; e != nullptr;) {
    Entry* next = e->list_next;
    FreeText(s, e->name);
    FreeText(s, e->expansion);
    HEAP_free(s->gsv, s->heap, e);
    e = next;
  }
  s->entries = nullptr;
  s->groups = nullptr;
  s->entry_count = 0;
  s->group_count = 0;
  FreeText(s, s->root_text);
  s->root_text = nullptr;
  s->has_root = false;
  s->sorted_stale = true;
  if (s->names != nullptr) UtlHashTableDestroy(s->names);
  s->names = nullptr;
  UtlHashTableCreate(s->gsv, reinterpret_cast<uintptr_t>(LocSessionLocale(s->gsv)), 0, 0,
                     UtlHashStringCase, UtlHashCmpStringCase, &s->names);
}

int Load(Session* s, const char* text, size_t length) {
  Gsv* gsv = s->gsv;
  Clear(s);
  if (s->names == nullptr) return -2;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\n') ++end;
    std::string line(text + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    size_t p = 0;
    while (p < colon && Blank(line[p])) ++p;
    size_t q = p;
    while (q < colon && !Blank(line[q]) && line[q] != '\0') ++q;
    if (q == p) continue;
    const std::string name = line.substr(p, q - p);
    size_t v = colon + 1;
    size_t w = line.size();
    while (v < w && Blank(line[v])) ++v;
    while (w > v && Blank(line[w - 1])) --w;
    const std::string expansion = line.substr(v, w - v);
    if (RootName(gsv, name.c_str())) {
      if (s->has_root) {
        MSG_message(gsv, MCLASS_WARNING, SKB_E_TWICE, name.c_str(), s->path);
        continue;
      }
      s->has_root = true;
      s->root_text = Copy(s, expansion.c_str(), expansion.size());
      if (s->root_text == nullptr) return -2;
      continue;
    }
    if (Find(s, name.c_str()) != nullptr) {
      MSG_message(gsv, MCLASS_WARNING, SKB_E_TWICE, name.c_str(), s->path);
      continue;
    }
    Entry* e = Add(s, name.c_str());
    if (e == nullptr || !SetExpansion(s, e, expansion.c_str())) return -2;
  }
  if (!s->has_root) return 0;

  // The hierarchy: each group of the root line (last to first) takes its members (last to
  // first) at the front, so both keep the order of their lists. A name taken already (a group
  // listed twice, a member of two groups) keeps its first place.
  const std::vector<std::string> groups = Split(gsv, s->root_text);
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    Entry* group = Find(s, g->c_str());
    if (group == nullptr) {
      MSG_message(gsv, MCLASS_WARNING, SKB_E_NO_GROUP, g->c_str(), s->path);
      continue;
    }
    if (group->placed) continue;
    group->placed = true;
    group->is_group = true;
    const std::vector<std::string> members = Split(gsv, group->expansion);
    for (auto m = members.rbegin(); m != members.rend(); ++m) {
      Entry* member = Find(s, m->c_str());
      if (member == nullptr) {
        MSG_message(gsv, MCLASS_WARNING, SKB_E_NO_MEMBER, m->c_str(), g->c_str(), s->path);
        continue;
      }
      if (member->placed) continue;
      member->placed = true;
      member->group = group;
      member->next = group->first_member;
      group->first_member = member;
    }
    group->next = s->groups;
    s->groups = group;
    ++s->group_count;
  }
  for (Entry* e = s->entries; e != nullptr;) {
    Entry* next = e->list_next;
    if (e->is_group && e->first_member == nullptr) {
      MSG_message(gsv, MCLASS_WARNING, SKB_E_EMPTY_GROUP, e->name, s->path);
      Remove(s, e);
    } else if (!e->is_group && e->group == nullptr) {
      MSG_message(gsv, MCLASS_WARNING, SKB_E_UNNAMED, e->name, s->path);
      Remove(s, e);
    }
    e = next;
  }
  return 0;
}

int Refresh(Session* s, bool force) {
  const uint32_t now = kos_ticks();
  if (!force && s->checked && now - s->check_ticks < kCheckInterval) return 0;
  s->checked = true;
  s->check_ticks = now;
  KosStat st{};
  if (kos_stat(s->path, &st) != 0) return -2;
  const FileDate date = DateOf(st);
  if (!force && !(date != s->date)) return 0;
  const int fd = kos_open(s->path, 0);
  if (fd < 0) return -2;
  std::string text;
  char buffer[8192];
  int n;
  while ((n = kos_read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  kos_close(fd);
  if (n < 0) return -2;
  if (Load(s, text.data(), text.size()) < 0) {
    s->date = FileDate{};  // read again next time
    return -2;
  }
  s->date = date;
  s->read_only = kos_access(s->path, 2) != 0;
  return 0;
}

int Write(Session* s) {
  Gsv* gsv = s->gsv;
  std::string text = std::string(kHeader) + "\n";
  if (!s->has_root) {
    Entry* last = s->entries;
    while (last != nullptr && last->list_next != nullptr) last = last->list_next;
    for (Entry* e = last; e != nullptr; e = e->list_prev)
      text += std::string(e->name) + ":" + e->expansion + "\n";
  } else {
    std::string root;
    for (Entry* g = s->groups; g != nullptr; g = g->next) {
      if (!root.empty()) root += ",";
      root += g->name;
    }
    text += "$ROOT:" + root + "\n";
    for (Entry* g = s->groups; g != nullptr; g = g->next) {
      char* list = MemberList(s, g);
      if (list == nullptr) return -2;
      FreeText(s, g->expansion);
      g->expansion = list;
      g->expansion_length = static_cast<uint32_t>(strlen(list));
      text += std::string(g->name) + ":" + list + "\n";
      for (Entry* m = g->first_member; m != nullptr; m = m->next)
        text += std::string(m->name) + ":" + m->expansion + "\n";
    }
    char* root_copy = Copy(s, root.c_str(), root.size());
    if (root_copy == nullptr) return -2;
    FreeText(s, s->root_text);
    s->root_text = root_copy;
  }

  // A temporary file that no directory entry names yet, beside the file.
  char temporary[1024];
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const int n =
        STR_sprintf(gsv, temporary, sizeof temporary, "%s.%08x%02x.tmp", s->path,
                    kos_ticks() ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s)), attempt);
    if (n <= 0 || n >= static_cast<int>(sizeof temporary)) return -2;
    fd = kos_open(temporary, KOS_O_WRONLY | KOS_O_CREAT | KOS_O_EXCL);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return -2;
  const bool written =
      kos_write(fd, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()) &&
      kos_fsync(fd) == 0;
  const bool closed = kos_close(fd) == 0;
  if (!written || !closed) {
    kos_unlink(temporary);
    return -2;
  }
  if (kos_rename(temporary, s->path) != 0) {
    MSG_message(gsv, MCLASS_ERROR, SKB_E_RENAME, temporary, s->path);
    kos_unlink(temporary);
    return -2;
  }
  KosStat st{};
  if (kos_stat(s->path, &st) == 0) s->date = DateOf(st);
  return 0;
}

bool NameReadsBack(Session* s, const char* name) {
  Gsv* gsv = s->gsv;
  if (name == nullptr || name[0] == '\0' || name[0] == '#' || RootName(gsv, name)) return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) <= ' ' || *p == ':' || *p == 0x7F) return false;
  // In a group's list the name is read by the query lexer: it must come back as one word.
  const int mask = MsgClassPushMask(gsv, 2);
  const std::vector<std::string> names = Split(gsv, name);
  MsgClassPushMask(gsv, mask);
  return names.size() == 1 && names[0] == name;
}

bool Sorted(Session* s) {
  if (!s->sorted_stale && s->sorted_all != nullptr) return true;
  const uint32_t capacity = s->entry_count + 16;
  if (capacity > s->sorted_capacity || s->sorted_all == nullptr) {
    auto** all = static_cast<Entry**>(
        HEAP_realloc_huge(s->gsv, s->heap, s->sorted_all,
                          static_cast<uint32_t>(capacity * sizeof(Entry*)), HEAP_NO_COLOR));
    if (all == nullptr) return false;
    s->sorted_all = all;
    auto** groups = static_cast<Entry**>(
        HEAP_realloc_huge(s->gsv, s->heap, s->sorted_groups,
                          static_cast<uint32_t>(capacity * sizeof(Entry*)), HEAP_NO_COLOR));
    if (groups == nullptr) return false;
    s->sorted_groups = groups;
    s->sorted_capacity = capacity;
  }
  uint32_t a = 0;
  uint32_t g = 0;
  for (Entry* e = s->entries; e != nullptr; e = e->list_next) {
    s->sorted_all[a++] = e;
    if (e->is_group) s->sorted_groups[g++] = e;
  }
  KduLocale* locale = LocSessionLocale(s->gsv);
  // The locale's order ignoring case first, so a search that ignores case finds its place;
  // names equal but for case follow in the locale's order.
  auto less = [locale](const Entry* x, const Entry* y) {
    const int c = locStricmp(locale, x->name, y->name);
    return c != 0 ? c < 0 : locStrcmp(locale, x->name, y->name) < 0;
  };
  std::sort(s->sorted_all, s->sorted_all + a, less);
  std::sort(s->sorted_groups, s->sorted_groups + g, less);
  s->sorted_all_count = a;
  s->sorted_group_count = g;
  s->sorted_stale = false;
  return true;
}

void LockName(Session* s, char* out, size_t size) {
  STR_sprintf(s->gsv, out, static_cast<int>(size), "%s.lck", s->path);
}

}  // namespace zyn_skb
