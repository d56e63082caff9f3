// The compound stream's configuration: the member list built from a "compound" or "dft" block.
//
// The block is read from the argument texts as written, so a tree the caller read with a schema
// of its own (a database descriptor accepts the block unchecked) and a tree this file parsed give
// the same list. Every keyword, argument count and value is checked here, with the
// configuration reader's codes and the node's place in its file.
//
// Trust: the list of a configuration that came with data may not run commands, so a "system"
// member is refused while it is built; nothing later needs to know where the list came from.
#include <cstring>
#include <iterator>
#include <string>

#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include "runtime/compound/tstr_cmp_internal.h"
#include "runtime/compound/tstr_cmp_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Keywords inside a member, and (the first six) at the root.
enum Key {
  kLeftMargin,
  kRightMargin,
  kTabSize,
  kAlign,
  kFill,
  kWrap,
  kRow,
  kCol,
  kDeltaRow,
  kDeltaCol,
  kFilter,
  kCharmap,
  kZone,
  kHidden,
  kKeyCount
};

constexpr const char* kKeyNames[kKeyCount] = {
    "left-margin", "right-margin", "tabsize",   "align",  "fill",    "wrap", "row",
    "col",         "delta-row",    "delta-col", "filter", "charmap", "zone", "hidden"};

constexpr uint32_t kLayoutKeys = (1u << 6) - 1;
constexpr uint32_t kAllKeys = (1u << kKeyCount) - 1;
constexpr uint32_t kZoneMemberKeys = 1u << kHidden;

constexpr const char* kKindNames[] = {"field", "constant", "system", "zone-begin", "zone-end"};

struct Named {
  int32_t value;
  const char* name;
};
constexpr Named kAligns[] = {{TSTR_CMP_LEFT, "LEFT"},
                             {TSTR_CMP_RIGHT, "RIGHT"},
                             {TSTR_CMP_CENTER, "CENTER"},
                             {TSTR_CMP_EVEN, "EVEN"}};
constexpr Named kBooleans[] = {{0, "NO"},   {1, "YES"}, {0, "FALSE"},
                               {1, "TRUE"}, {0, "0"},   {1, "1"}};

// The roots read from a file: the block is taken as it stands (the walk below checks it).
constexpr uint32_t kRootFlags = CDB_KW_ACCEPT | CDB_KW_NOCHECK;
const CdbKwDesc kCompoundRoot = {"compound", 1,       0,          0,
                                 nullptr,    nullptr, kRootFlags, CDB_KW_NO_LETTER};
const CdbKwDesc kDftRoot = {"dft", 1, 0, 0, nullptr, nullptr, kRootFlags, CDB_KW_NO_LETTER};
const CdbKwDesc* const kCompoundSchema[] = {&kCompoundRoot, nullptr};
const CdbKwDesc* const kDftSchema[] = {&kDftRoot, nullptr};

KduLocale* LocaleOf(Gsv* gsv) {
  return LocSessionLocale(gsv);
}

bool Same(Gsv* gsv, const char* a, const char* b) {
  return locStricmp(LocaleOf(gsv), a, b) == 0;
}

// Reports code with its arguments and then where the node stands; -2.
template <typename... A>
int Fail(Gsv* gsv, const CdbNode* node, int code, A... args) {
  MSG_message(gsv, MCLASS_ERROR, code, args...);
  MSG_message(gsv, MCLASS_ERROR, CDB_E_POSITION, node->file != nullptr ? node->file : "",
              static_cast<int>(node->line));
  return -2;
}

const char* Arg(const CdbNode* node) {
  return node->args != nullptr && node->args[0].raw != nullptr ? node->args[0].raw : "";
}

// A 32-bit integer written in decimal (with a sign) or in hexadecimal after "0x" or "x".
int ParseInt(Gsv* gsv, const CdbNode* node, int32_t* value) {
  const char* t = Arg(node);
  const bool hex = t[0] == 'x' || t[0] == 'X' || (t[0] == '0' && (t[1] == 'x' || t[1] == 'X'));
  const char* p = hex ? t + (t[0] == '0' ? 2 : 1) : (t[0] == '-' || t[0] == '+' ? t + 1 : t);
  if (*p == '\0') return Fail(gsv, node, CDB_E_INT, t);
  uint64_t magnitude = 0;
  for (; *p != '\0'; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (hex && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (hex && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      return Fail(gsv, node, CDB_E_INT, t);
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (magnitude > UINT32_MAX) return Fail(gsv, node, CDB_E_INT_RANGE, t);
  }
  if (hex) {
    *value = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
    return 0;
  }
  const int64_t v =
      t[0] == '-' ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  if (v < INT32_MIN || v > INT32_MAX) return Fail(gsv, node, CDB_E_INT_RANGE, t);
  *value = static_cast<int32_t>(v);
  return 0;
}

template <size_t N>
int ParseNamed(Gsv* gsv, const CdbNode* node, const Named (&table)[N], int32_t* value) {
  for (const Named& n : table) {
    if (Same(gsv, n.name, Arg(node))) {
      *value = n.value;
      return 0;
    }
  }
  return Fail(gsv, node, CDB_E_ENUM_NAME, Arg(node));
}

// The child nodes of parent whose keywords are in allowed, by key; a keyword outside allowed is
// an error unless skip_others (the root level, where other keywords belong to others).
int Gather(Gsv* gsv, const CdbNode* parent, uint32_t allowed, bool skip_others,
           const CdbNode* (&found)[kKeyCount]) {
  for (const CdbNode*& f : found) f = nullptr;
  for (const CdbNode* c = parent->child; c != nullptr; c = c->next) {
    if (c->name == nullptr) continue;  // an occurrence that lost its name to a later one
    int key = 0;
    while (key < kKeyCount && !Same(gsv, kKeyNames[key], c->name)) ++key;
    if (key == kKeyCount || !(allowed & (1u << key))) {
      if (skip_others) continue;
      return Fail(gsv, c, CDB_E_UNKNOWN, c->name);
    }
    if (found[key] != nullptr) return Fail(gsv, c, CDB_E_TWICE, c->name);
    if (c->count < 1) return Fail(gsv, c, CDB_E_FEW, c->name, 1);
    if (c->count > 1) return Fail(gsv, c, CDB_E_MANY, c->name, 1);
    found[key] = c;
  }
  return 0;
}

// Writes the layout keywords among found over block; sets *given when there was any.
int ReadLayout(Gsv* gsv, const CdbNode* const (&found)[kKeyCount], uint32_t (&block)[3],
               uint16_t* given) {
  struct Byte {
    Key key;
    int word;
    int shift;
  };
  constexpr Byte kBytes[] = {
      {kLeftMargin, 1, 8}, {kRightMargin, 1, 16}, {kTabSize, 1, 24}, {kFill, 2, 0}, {kWrap, 2, 8}};
  for (const Byte& b : kBytes) {
    const CdbNode* n = found[b.key];
    if (n == nullptr) continue;
    int32_t v = 0;
    const bool boolean = b.key == kFill || b.key == kWrap;
    if ((boolean ? ParseNamed(gsv, n, kBooleans, &v) : ParseInt(gsv, n, &v)) < 0) return -2;
    block[b.word] &= ~(0xFFu << b.shift);
    block[b.word] |= (static_cast<uint32_t>(v) & 0xFFu) << b.shift;
    *given = 1;
  }
  if (const CdbNode* n = found[kAlign]) {
    int32_t v = 0;
    if (ParseNamed(gsv, n, kAligns, &v) < 0) return -2;
    block[0] = static_cast<uint32_t>(v);
    *given = 1;
  }
  return 0;
}

int ReadPosition(Gsv* gsv, const CdbNode* const (&found)[kKeyCount], TstrCmpItem* m) {
  struct Place {
    Key key;
    uint16_t* field;
    bool from_one;
  };
  const Place places[] = {{kRow, &m->row, true},
                          {kCol, &m->col, true},
                          {kDeltaRow, &m->row_step, false},
                          {kDeltaCol, &m->col_step, false}};
  for (const Place& p : places) {
    const CdbNode* n = found[p.key];
    if (n == nullptr) continue;
    int32_t v = 0;
    if (ParseInt(gsv, n, &v) < 0) return -2;
    if (p.from_one && v == 0) return Fail(gsv, n, TSTR_E_CMP_ZERO);
    *p.field = static_cast<uint16_t>(p.from_one ? v - 1 : v);
    m->position_given = 1;
  }
  return 0;
}

char* Copy(Gsv* gsv, const std::string& text) {
  return HEAP_strcpy_big(gsv, nullptr, text.c_str(), HEAP_NO_COLOR);
}

// The filter specification. The zone filter takes the style's zone file when the configuration
// has one beside it: "zone -config <that file>" and the rest of the text.
int ReadFilter(Gsv* gsv, const CdbNode* n, const char* file, TstrCmpItem* m) {
  const char* text = Arg(n);
  std::string spec = text;
  char found[IO_NAME_SIZE];
  if (strlen(text) >= 4 && locStrnicmp(LocaleOf(gsv), text, "zone", 4) == 0 && file != nullptr &&
      IO_findfile(gsv, file, "style.zon", found, 1) == 0)
    spec = std::string("zone -config ") + found + (text + 4);
  m->filter_spec = Copy(gsv, spec);
  return m->filter_spec != nullptr ? 0 : -2;
}

// An import map from the named set into the session's current set ("850" without one: a null
// internal name asks the map builder for exactly that).
int ReadCharmap(Gsv* gsv, const CdbNode* n, TstrCmpItem* m) {
  return CSetNewCharMap(gsv, nullptr, Arg(n), &m->charmap) < 0 ? -2 : 0;
}

// What the walk carries from one member to the next.
struct Walk {
  Gsv* gsv;
  const char* file;
  bool trusted;
  uint32_t defaults[3] = {0, 0, 0};
  uint16_t defaults_given = 0;
  const char* last_zone = nullptr;  // the zone of the member before, for "same zone"
  uint8_t hidden_depth = 0;
};

int ReadMember(Walk& w, const CdbNode* n, uint32_t kind, TstrCmpItem* m) {
  Gsv* gsv = w.gsv;
  m->kind = kind;
  if (n->count < 1) return Fail(gsv, n, CDB_E_FEW, n->name, 1);
  if (n->count > 1) return Fail(gsv, n, CDB_E_MANY, n->name, 1);
  if (kind == TSTR_CMP_SYSTEM && !w.trusted) return Fail(gsv, n, TSTR_E_CMP_UNTRUSTED);
  m->text = Copy(gsv, Arg(n));
  if (m->text == nullptr) return -2;

  const bool zone_kind = kind == TSTR_CMP_ZONE_BEGIN || kind == TSTR_CMP_ZONE_END;
  const CdbNode* found[kKeyCount];
  if (Gather(gsv, n, zone_kind ? kZoneMemberKeys : kAllKeys, false, found) < 0) return -2;

  if (w.defaults_given) {
    memcpy(m->layout, w.defaults, sizeof m->layout);
    m->layout_given = 1;
  }
  if (ReadLayout(gsv, found, m->layout, &m->layout_given) < 0) return -2;
  if (ReadPosition(gsv, found, m) < 0) return -2;
  if (found[kFilter] != nullptr && ReadFilter(gsv, found[kFilter], w.file, m) < 0) return -2;
  if (found[kCharmap] != nullptr && ReadCharmap(gsv, found[kCharmap], m) < 0) return -2;

  if (const CdbNode* z = found[kZone]) {
    if (w.last_zone != nullptr && Same(gsv, w.last_zone, Arg(z))) {
      m->zone = TSTR_CMP_SAME_ZONE;
    } else {
      m->zone = Copy(gsv, Arg(z));
      if (m->zone == nullptr) return -2;
      w.last_zone = m->zone;
    }
  } else {
    w.last_zone = nullptr;
  }

  int32_t hidden = 0;
  if (found[kHidden] != nullptr && ParseNamed(gsv, found[kHidden], kBooleans, &hidden) < 0)
    return -2;
  m->hidden = w.hidden_depth > 0 || hidden != 0;
  if (kind == TSTR_CMP_ZONE_BEGIN && m->hidden && w.hidden_depth < UINT8_MAX) ++w.hidden_depth;
  if (kind == TSTR_CMP_ZONE_END && m->hidden && w.hidden_depth > 0) --w.hidden_depth;
  return 0;
}

int Build(Gsv* gsv, CdbNode* root, TstrCmpItem** list, const char* file, bool trusted) {
  if (list == nullptr) return -2;
  *list = nullptr;
  if (root == nullptr) return -2;
  Walk w{.gsv = gsv, .file = file, .trusted = trusted};
  const CdbNode* found[kKeyCount];
  if (Gather(gsv, root, kLayoutKeys, true, found) < 0 ||
      ReadLayout(gsv, found, w.defaults, &w.defaults_given) < 0)
    return -2;

  TstrCmpItem** tail = list;
  for (const CdbNode* c = root->child; c != nullptr; c = c->next) {
    if (c->name == nullptr) continue;
    uint32_t kind = 0;
    while (kind < std::size(kKindNames) && !Same(gsv, kKindNames[kind], c->name)) ++kind;
    if (kind == std::size(kKindNames)) continue;
    auto* m =
        static_cast<TstrCmpItem*>(HEAP_alloc(gsv, nullptr, sizeof(TstrCmpItem), HEAP_NO_COLOR));
    if (m != nullptr) {
      // Linked before it is read, so that freeing the list frees a member read half-way.
      *tail = m;
      tail = &m->next;
    }
    if (m == nullptr || ReadMember(w, c, kind, m) < 0) {
      TstrCmpParseFree(gsv, list);
      return -2;
    }
  }
  return 0;
}

int ReadFile(Gsv* gsv, TstrCmpItem** list, const char* file, CdbSchema schema, const char* root,
             int flags, bool trusted) {
  if (list == nullptr) return -2;
  *list = nullptr;
  CDB* tree = nullptr;
  CdbNode* node = nullptr;
  if (CDB_readparse_aux(gsv, &tree, file, TSTR_E_CMP_FILE, schema, &node, root, flags) < 0)
    return -2;
  int r = Build(gsv, node, list, file, trusted);
  CDB_destroy(gsv, tree);
  return r;
}

}  // namespace

extern "C" {

ZYN_API int TstrCmpParse(Gsv* gsv, TstrCmpItem** list, const char* file) {
  return ReadFile(gsv, list, file, kCompoundSchema, "compound", 0, true);
}

ZYN_API int TstrDftParse(Gsv* gsv, TstrCmpItem** list, const char* file) {
  return ReadFile(gsv, list, file, kDftSchema, "dft", CDB_READ_UNTRUSTED, false);
}

}  // extern "C"

int TstrDftParseTrusted(Gsv* gsv, TstrCmpItem** list, const char* file) {
  return ReadFile(gsv, list, file, kDftSchema, "dft", 0, true);
}

extern "C" {

ZYN_API int TstrCmpParseKw(Gsv* gsv, CdbNode* root, TstrCmpItem** list, const char* file) {
  return Build(gsv, root, list, file, false);
}

ZYN_API int TstrCmpParseFree(Gsv* gsv, TstrCmpItem** list) {
  if (list == nullptr) return 0;
  TstrCmpItem* m = *list;
  *list = nullptr;
  while (m != nullptr) {
    TstrCmpItem* next = m->next;
    if (m->file_name != nullptr) {
      if (m->delete_file) IO_delete(gsv, m->file_name, 0);
      HEAP_free_huge(gsv, nullptr, m->file_name);
    }
    HEAP_free_huge(gsv, nullptr, m->text);
    HEAP_free_huge(gsv, nullptr, m->filter_spec);
    if (m->zone != TSTR_CMP_SAME_ZONE) HEAP_free_huge(gsv, nullptr, m->zone);
    if (m->charmap != nullptr) CSetFreeCharMap(gsv, m->charmap);
    if (m->kind == TSTR_CMP_FIELD) HEAP_free_huge(gsv, nullptr, m->token.text);
    HEAP_free(gsv, nullptr, m);
    m = next;
  }
  return 0;
}

}  // extern "C"
