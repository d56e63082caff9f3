// Finding one term's entry: the descent of the word (or stem) tree narrows the range of the word
// table that the record database's binary search then covers (fw_btree_build.cc has the layout).
//
// A tree is input like any other part of the index: its header's depth must fit the level and
// the table, every node must lie inside the index field and refer only to ancestors it has, and
// every key must fit. A tree that breaks one of these rules is reported once per handle and the
// search covers the whole table from then on. A descent that meets many nodes equal to the term
// (each sends it down both subtrees) gives up after kVisitLimit nodes and searches the whole
// range too.
#include <algorithm>
#include <cstring>
#include <new>

#include <zyn/fw.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "index/wordindex/fw_internal.h"
#include "runtime/locale/loc_lib.h"

// The nodes of one tree, read whole on the first descent of a handle (3 bytes a node, at most
// 2^21 - 1 nodes, and never more nodes than the table has entries).
struct FwTreeCache {
  int state = 0;  // 1 ready, -1 no usable tree
  int depth = 0;
  uint32_t count = 0;
  uint8_t* nodes = nullptr;
};

namespace {

constexpr int kMaxDepth1 = 13;
constexpr int kMaxDepth2 = 21;
constexpr int kKeySize = 64;
constexpr int kVisitLimit = 4096;

struct Level {
  uint8_t mark;  // class byte, 0 for none
  int length;
  char key[kKeySize + 1];
};

struct Descent {
  Gsv* gsv;
  FwHandle* h;
  const FwBtKey* term;
  KduLocale* locale;
  int level;
  int limit;
  int depth;
  const FwTreeCache* tree;
  int visits = 0;
  const char* damage = nullptr;  // why the tree cannot be used
  int32_t damaged_node = -1;
  bool give_up = false;
  Level path[kMaxDepth2];
};

bool Damaged(Descent& s, int32_t node, const char* why) {
  s.damage = why;
  s.damaged_node = node;
  return false;
}

// Rebuilds the key of a node at depth t from its 3 bytes.
bool DecodeNode(Descent& s, const FwBtCursor& c, const uint8_t b[3]) {
  Level& out = s.path[c.depth];
  const int t = c.depth;
  out.mark = 0;
  out.length = 0;
  auto append = [&out](uint8_t byte) {
    if (out.length >= kKeySize) return false;
    out.key[out.length++] = static_cast<char>(byte);
    return true;
  };
  bool ok = true;
  if (b[0] == 0) {
    const int d = b[1] >> 4;
    int l = b[1] & 15;
    if (d == 0 || d > t) return Damaged(s, static_cast<int32_t>(c.node), "no such ancestor");
    const Level& a = s.path[t - d];
    if (a.mark != 0) --l;
    if (l < 0 || l > a.length) return Damaged(s, static_cast<int32_t>(c.node), "prefix too long");
    out.mark = a.mark;
    memcpy(out.key, a.key, static_cast<size_t>(l));
    out.length = l;
    if (b[2] != 0) ok = append(b[2]);
  } else if (b[0] < s.limit) {
    const int d = b[0];
    if (d > t) return Damaged(s, static_cast<int32_t>(c.node), "no such ancestor");
    const Level& a = s.path[t - d];
    out.mark = a.mark;
    memcpy(out.key, a.key, static_cast<size_t>(a.length));
    out.length = a.length;
    if (b[1] != 0) {
      ok = append(b[1]);
      if (ok && b[2] != 0) ok = append(b[2]);
    }
  } else if (s.level == 2) {
    out.mark = b[0];
    if (b[1] != 0) {
      append(b[1]);
      if (b[2] != 0) append(b[2]);
    }
  } else {
    append(b[0]);
    if (b[1] != 0) {
      append(b[1]);
      if (b[2] != 0) append(b[2]);
    }
  }
  if (!ok) return Damaged(s, static_cast<int32_t>(c.node), "key too long");
  out.key[out.length] = '\0';
  return true;
}

// The term against a node: class first, then the node's key as a prefix of the term's text.
int CompareNode(const Descent& s, const Level& node) {
  const int c = int{s.term->mark} - int{node.mark};
  if (c != 0) return c;
  if (s.term->text == nullptr) return 1;
  return locStrnicmp(s.locale, s.term->text, node.key, static_cast<uint32_t>(node.length));
}

// Narrows [low, high) below the node at the cursor; false when the tree cannot be used.
bool Visit(Descent& s, FwBtCursor c, int32_t& low, int32_t& high) {
  if (++s.visits > kVisitLimit) {
    s.give_up = true;
    return false;
  }
  if (c.node >= s.tree->count)
    return Damaged(s, static_cast<int32_t>(c.node), "node outside the field");
  if (!DecodeNode(s, c, s.tree->nodes + 3 * uint64_t{c.node})) return false;
  const int32_t mid = low + (high - low) / 2;
  const int cmp = CompareNode(s, s.path[c.depth]);
  const bool leaf = c.depth >= s.depth - 1;
  FwBtCursor left = c, right = c;
  FwBtMapStep(&left, 0);
  FwBtMapStep(&right, 1);
  if (cmp < 0) {
    high = mid;
    return leaf || Visit(s, left, low, high);
  }
  if (cmp > 0) {
    low = mid;
    return leaf || Visit(s, right, low, high);
  }
  if (leaf) return true;
  // The node's key is a prefix of the term: the entry may lie on either side of mid.
  int32_t l2 = low, h2 = mid;
  if (!Visit(s, left, l2, h2)) return false;
  if (h2 != mid) {
    low = l2;
    high = h2;
    return true;
  }
  int32_t l3 = mid, h3 = high;
  if (!Visit(s, right, l3, h3)) return false;
  if (l3 != mid) {
    low = l3;
    high = h3;
  } else {
    low = l2;
    high = h3;
  }
  return true;
}

int32_t Count(Gsv* gsv, KdbHandle* db, int field) {
  return field >= 0 ? KDBF_num_entries(gsv, db, field) : -1;
}

void Report(Gsv* gsv, FwHandle* h, int mode, int32_t node, const char* why) {
  MSG_message(gsv, MCLASS_ERROR, FW_E_TREE_DAMAGED, fw::DbName(gsv, h),
              mode == FW_TREE_WORDS ? "word" : "stem", node, why);
  h->tree_damaged = 1;
}

// The handle's copy of a tree, read and checked on first use: its header's depth must fit the
// level and the table it searches, and all its nodes must lie in the index field. Null when
// memory ran out; state -1 when there is no usable tree (a damaged one is reported).
FwTreeCache* LoadTree(Gsv* gsv, FwHandle* h, int mode) {
  if (h->trees[mode] != nullptr) return h->trees[mode];
  auto* t = static_cast<FwTreeCache*>(fw::Alloc(gsv, nullptr, sizeof(FwTreeCache)));
  if (t == nullptr) return nullptr;
  new (t) FwTreeCache;
  t->state = -1;
  h->trees[mode] = t;
  const FwSchema* sc = h->schema;
  KdbHandle* db = h->database;
  if (sc->index_field < 0 || sc->index_width != 3) return t;
  uint8_t words[3] = {0, 0, 0}, stems[3] = {0, 0, 0};
  {
    fw::Quiet quiet(gsv);
    if (KDBF_read_entry(gsv, db, sc->index_field, 1, words, 3) != 0) return t;
    if (mode == FW_TREE_STEMS && KDBF_read_entry(gsv, db, sc->index_field, 2, stems, 3) != 0)
      return t;
  }
  const uint8_t* header = mode == FW_TREE_WORDS ? words : stems;
  const int depth = header[0];
  if (depth == 0) return t;
  const int max_depth = sc->level == 1 ? kMaxDepth1 : kMaxDepth2;
  int64_t base = 16;
  if (sc->level == 1)
    base = header[1] | header[2] << 8;
  else if (mode == FW_TREE_STEMS)
    base = words[0] <= kMaxDepth2 ? (int64_t{1} << words[0]) + 15 : -1;
  const int32_t keys = Count(gsv, db, mode == FW_TREE_STEMS ? sc->stemdex_field : sc->text_field);
  const int32_t entries = Count(gsv, db, sc->index_field);
  const char* why = nullptr;
  if (depth > max_depth)
    why = "depth beyond the level's";
  else if ((int64_t{1} << depth) > keys)
    why = "more nodes than entries";
  else if (base < 3 || base + (int64_t{1} << depth) - 1 > entries)
    why = "nodes outside the field";
  if (why != nullptr) {
    Report(gsv, h, mode, 0, why);
    return t;
  }
  t->count = (1u << depth) - 1;
  t->nodes = static_cast<uint8_t*>(fw::Alloc(gsv, nullptr, 3 * uint64_t{t->count}));
  if (t->nodes == nullptr) return t;
  if (KDBF_read_column(gsv, db, sc->index_field, static_cast<int32_t>(base),
                       static_cast<int32_t>(base + t->count), t->nodes,
                       static_cast<int32_t>(3 * t->count)) != 0) {
    fw::Free(gsv, nullptr, t->nodes);
    t->nodes = nullptr;
    return t;
  }
  t->depth = depth;
  t->state = 1;
  return t;
}

}  // namespace

namespace fw {

void ForgetTrees(Gsv* gsv, FwHandle* h) {
  for (FwTreeCache*& t : h->trees) {
    if (t == nullptr) continue;
    fw::Free(gsv, nullptr, t->nodes);
    fw::Free(gsv, nullptr, t);
    t = nullptr;
  }
}

}  // namespace fw

extern "C" {

ZYN_API int FwBtreeDescend(Gsv* gsv, FwHandle* handle, int mode, const FwBtKey* key, int32_t* low,
                           int32_t* high) {
  if (mode != FW_TREE_WORDS && mode != FW_TREE_STEMS) return 1;
  if (handle->tree_damaged) return 1;
  FwTreeCache* tree = LoadTree(gsv, handle, mode);
  if (tree == nullptr || tree->state != 1) return 1;
  const FwSchema* sc = handle->schema;
  Descent s{};
  s.gsv = gsv;
  s.h = handle;
  s.term = key;
  s.locale = LocSessionLocale(gsv);
  s.level = sc->level;
  s.limit = sc->level == 1 ? 8 : 32;
  s.depth = tree->depth;
  s.tree = tree;
  int32_t l = *low, h = *high;
  FwBtCursor root{0, 0, static_cast<int8_t>(sc->level == 1 ? -s.depth : s.depth), 0, 0};
  if (Visit(s, root, l, h)) {
    *low = l;
    *high = h;
    return 0;
  }
  if (s.damage != nullptr) Report(gsv, handle, mode, s.damaged_node, s.damage);
  return 1;
}

ZYN_API int FwBtreeFind(Gsv* gsv, FwHandle* handle, int mode, const FwBtKey* key, int32_t* entry) {
  *entry = -1;
  const FwSchema* sc = handle->schema;
  KdbHandle* db = handle->database;
  int index = fw::kNoField;
  const int text = FwSchemaListFields(gsv, sc, key->kind, &index);
  if (text < 0) return 1;
  const bool stems = mode == FW_TREE_STEMS;
  if (stems && sc->stemdex_field < 0) return 1;
  const int32_t n = Count(gsv, db, stems ? sc->stemdex_field : text);
  if (n < 0) return -2;
  int32_t low = 0, high = n;
  if (index >= 0) FwBtreeDescend(gsv, handle, mode, key, &low, &high);
  if (sc->level == 2 && !stems && handle->range_state == 1) {
    // Stem positions follow the stem column, not the word table: only exact finds are clipped.
    const int kind = WordMarkToKind(key->mark);
    if (kind != 0) {
      const FwClassRange& r = handle->ranges[kind];
      low = std::max(low, r.first);
      high = std::min(high, r.first + r.count);
    }
  }
  if (high <= low) {
    *entry = low - 1;
    return 1;
  }
  KdbCompareFn cmp = key->compare != nullptr ? key->compare : kdbfn_strcmp;
  uintptr_t value = reinterpret_cast<uintptr_t>(key->text);
  if (sc->level == 2) {
    cmp = FwBtreeKeyCompare;
    value = reinterpret_cast<uintptr_t>(key);
  }
  int32_t position = -1, record = -1;
  const int rc = KDB_find(gsv, db, stems ? sc->stemdex_field : -1, text, low, high - low, cmp,
                          value, 1, &position, &record);
  if (rc < 0) return -2;
  *entry = position;
  return rc;
}

ZYN_API int FwBtreeKeyCompare(Gsv* gsv, uintptr_t key, const void* entry, int32_t size) {
  const auto* k = reinterpret_cast<const FwBtKey*>(key);
  const auto* e = static_cast<const uint8_t*>(entry);
  const int mark = size > 0 ? e[0] : 0;
  const int c = int{k->mark} - mark;
  if (c != 0) return c < 0 ? -1 : 1;
  if (k->compare != nullptr)
    return k->compare(gsv, reinterpret_cast<uintptr_t>(k->text), e + 1, std::max(size - 1, 0));
  return k->text != nullptr ? -1 : 1;
}

ZYN_API int FwTypeRange(Gsv* gsv, FwHandle* handle, int mark, int32_t* first, int32_t* count) {
  *first = 0;
  *count = 0;
  const FwSchema* sc = handle->schema;
  if (sc->level == 1) {
    if (mark != WordKindToMark(FW_KIND_WORD)) return 1;
    const int32_t n = Count(gsv, handle->database, sc->text_field);
    if (n < 0) return -2;
    *count = n;
    return 0;
  }
  const int kind = WordMarkToKind(mark);
  FwBtKey start{static_cast<uint8_t>(mark), "", kind, nullptr};
  FwBtKey end{static_cast<uint8_t>(mark), nullptr, kind, nullptr};
  int32_t a = -1, z = -1;
  const int rc = FwBtreeFind(gsv, handle, FW_TREE_WORDS, &start, &a);
  if (rc < 0 || FwBtreeFind(gsv, handle, FW_TREE_WORDS, &end, &z) < 0) return -2;
  *first = rc == 0 ? a : a + 1;
  *count = std::max(0, z - *first + 1);
  return 0;
}

ZYN_API int FwSoundexCompare(KduLocale* locale, uint32_t code, const char* text) {
  const char* word = text != nullptr && text[0] != '\0' ? text + 1 : "";
  const uint32_t v = locSoundex(locale, word);
  return code > v ? 1 : (code < v ? -1 : 0);
}

}  // extern "C"
