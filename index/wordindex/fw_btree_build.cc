// The word b-tree: a static search tree over the sorted word table (and one over the stem
// column), written into the index field, and the node map that both the builder and the readers
// use to find a node's children.
//
// Index field entries (3 bytes each; the field must be 3 bytes wide):
//   entry 1   word tree header: depth D, then level 1: the first node entry (16 bits, LE);
//             level 2: 7, 0 (the block height; the nodes start at entry 16)
//   entry 2   stem tree header, the same; its nodes follow the word tree's, from 2^Dw + 15
//   3 to 15   empty unless stamps live there (level 1)
//   16 ...    the 2^D - 1 nodes of the word tree, then those of the stem tree
//
// A node stands for the split entry mid = (lo + hi) / 2 of its range [lo, hi) of a binary search
// and stores its key K (the entry's text, the bytes after a level-2 class character folded to
// upper case, or replaced by their stem in the stem tree) as a prefix of L bytes in 3 bytes:
//   {d, b1, b2}       1 <= d < limit (8 level 1, 32 level 2): the stored prefix of the ancestor
//                     d levels up, then b1 and (when not 0) b2
//   {0, d<<4|L, b2}   the first L bytes of that ancestor's stored prefix, then b2 (when not 0)
//   {K0, K1, K2}      plain: the key's first three bytes (0 where the key is shorter)
// The stored prefix is what the node's descendants refer to. Level-1 keys are the whole
// transformed text: a level-1 text has no class character to keep.
//
// Node numbers: level-1 trees are laid out in pre-order; level-2 trees in blocks of 7 levels
// (127 nodes), pre-order inside a block, the blocks of a group side by side in the order of the
// bottom nodes that lead to them, so a descent of 7 levels stays in one stretch of entries.
//
// The whole node array is built in memory before anything is written.
#include <algorithm>
#include <cstring>

#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "index/wordindex/fw_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

constexpr int32_t kMinEntries = 4096;
constexpr int kMaxDepth1 = 13;
constexpr int kMaxDepth2 = 21;
constexpr int kKeyBytes = 32;  // of an entry text at most
constexpr int32_t kFirstNode = 16;

struct Prefix {
  uint8_t bytes[kKeyBytes + 1];
  int length;
};

struct Build {
  Gsv* gsv;
  FwHandle* h;
  int which;
  int level;
  int limit;      // form-A reference limit
  int depth;      // D
  int key_field;  // text field or STEMDEX
  uint32_t mask;  // cluster mask (stem tree)
  int32_t n;
  uint8_t* nodes;
  Prefix path[kMaxDepth2];
  int rc = 0;
};

// The transformed key of an entry: its text (at most 32 bytes), the part after a level-2 class
// character upper-cased (word tree) or stemmed (stem tree).
int Key(Build& b, int32_t entry, uint8_t out[kKeyBytes + 1]) {
  const int text_field = b.h->schema->text_field;
  char text[kKeyBytes + 1] = {};
  if (KDBF_read_entry(b.gsv, b.h->database, text_field, entry, text, kKeyBytes) != 0) return -2;
  text[kKeyBytes] = '\0';
  const int keep = b.level == 2 && text[0] != '\0' ? 1 : 0;
  char rest[2 * kKeyBytes + 2] = {};
  if (b.which == FW_TREE_WORDS) {
    locUppercpy(LocSessionLocale(b.gsv), rest, text + keep, sizeof rest);
  } else if (locStemcpy(b.gsv, rest, text + keep, sizeof rest) < 0) {
    locUppercpy(LocSessionLocale(b.gsv), rest, text + keep, sizeof rest);
  }
  memset(out, 0, kKeyBytes + 1);
  int k = 0;
  if (keep) out[k++] = static_cast<uint8_t>(text[0]);
  for (int i = 0; rest[i] != '\0' && k < kKeyBytes; ++i) out[k++] = static_cast<uint8_t>(rest[i]);
  return k;
}

void NodeBuild(Build& b, int32_t lo, int32_t hi, FwBtCursor cursor) {
  if (b.rc != 0) return;
  int32_t mid = lo + (hi - lo) / 2;
  mid = std::clamp<int32_t>(mid, 0, b.n - 1);
  int32_t entry = mid;
  if (b.which == FW_TREE_STEMS) {
    int32_t raw = 0;
    if (KDBF_read_integer(b.gsv, b.h->database, b.key_field, mid, &raw) != 0) {
      b.rc = -2;
      return;
    }
    entry = static_cast<int32_t>(static_cast<uint32_t>(raw) & (b.mask - 1));
  }
  uint8_t key[kKeyBytes + 1];
  const int k = Key(b, entry, key);
  if (k < 0) {
    b.rc = -2;
    return;
  }
  int len = std::min(k, 3);
  uint8_t node[3] = {0, 0, 0};
  bool referred = false;
  for (int d = 1; len < k && d <= cursor.depth; ++d) {
    const Prefix& p = b.path[cursor.depth - d];
    const int m = p.length;
    if (m + 2 > len && d < b.limit && m < k && memcmp(key, p.bytes, static_cast<size_t>(m)) == 0) {
      node[0] = static_cast<uint8_t>(d);
      node[1] = key[m];
      node[2] = m + 1 < k ? key[m + 1] : 0;
      len = m + 1 < k ? m + 2 : m + 1;
      referred = true;
    } else if (m + 1 > len && d <= 15 && memcmp(key, p.bytes, static_cast<size_t>(len)) == 0) {
      int l = len;
      while (l < m && l < k && p.bytes[l] == key[l] && l < 15) ++l;
      node[0] = 0;
      node[1] = static_cast<uint8_t>(d << 4 | l);
      if (l < k && l < 15) {
        node[2] = key[l];
        ++l;
      } else {
        node[2] = 0;
      }
      len = l;
      referred = true;
    }
  }
  if (!referred || len <= 3) {
    node[0] = key[0];
    node[1] = k > 1 ? key[1] : 0;
    node[2] = k > 2 ? key[2] : 0;
    len = std::min(k, 3);
  }
  memcpy(b.nodes + 3 * uint64_t{cursor.node}, node, 3);
  Prefix& here = b.path[cursor.depth];
  memset(here.bytes, 0, sizeof here.bytes);
  memcpy(here.bytes, key, static_cast<size_t>(len));
  here.length = len;
  if (cursor.depth < b.depth - 1) {
    FwBtCursor left = cursor, right = cursor;
    FwBtMapStep(&left, 0);
    FwBtMapStep(&right, 1);
    NodeBuild(b, lo, mid, left);
    NodeBuild(b, mid, hi, right);
  }
}

bool Empty(const uint8_t e[3]) {
  return e[0] == 0 && e[1] == 0 && e[2] == 0;
}

// The pre-order ordinal of a bottom node among the 64 of a 127-node block, from its position.
uint32_t BottomOrdinal(uint32_t position) {
  uint32_t q = 0;
  for (int h = 7; h > 1; --h) {
    const uint32_t half = (1u << (h - 1)) - 1;  // nodes of each subtree below this node
    position -= 1;
    if (position >= half) {
      q += 1u << (h - 2);
      position -= half;
    }
  }
  return q;
}

}  // namespace

extern "C" {

ZYN_API void FwBtMapStep(FwBtCursor* c, int branch) {
  if (branch != 0 && branch != 1) {
    ++c->depth;
    return;
  }
  if (c->size < 0) {
    const int d = -c->size;
    c->node += branch == 0 ? 1 : 1u << (d - c->depth - 1);
    ++c->depth;
    return;
  }
  const int d = c->size;
  const int depth = c->depth;
  if (depth % 7 != 6) {
    const int h = std::min(7 - depth % 7, d - depth);
    c->node += branch == 0 ? 1 : 1u << (h - 1);
    ++c->depth;
    return;
  }
  const uint32_t code = 2 * BottomOrdinal(c->node % 127) + static_cast<uint32_t>(branch);
  const int bits = std::min(d - depth - 1, 7);
  const uint32_t block = (1u << std::max(bits, 0)) - 1;
  switch (depth / 7) {
    case 0:
      c->code0 = static_cast<uint8_t>(code);
      c->node = 127 + code * block;
      break;
    case 1:
      c->code1 = static_cast<uint8_t>(code);
      c->node = 16383 + (uint32_t{c->code0} * 128 + code) * block;
      break;
    default:
      c->node = 2097151 + ((uint32_t{c->code0} * 128 + c->code1) * 128 + code) * block;
      break;
  }
  ++c->depth;
}

ZYN_API int FwBtTreeBuild(Gsv* gsv, FwHandle* handle, int which) {
  if (which != FW_TREE_WORDS && which != FW_TREE_STEMS) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_TREE_SELECTOR, which);
    return -2;
  }
  const FwSchema* s = handle->schema;
  KdbHandle* db = handle->database;
  const int index = s->index_field;
  const int key_field = which == FW_TREE_WORDS ? s->text_field : s->stemdex_field;
  if (index < 0 || key_field < 0 || s->text_field < 0) return 0;
  const int32_t n = KDBF_num_entries(gsv, db, key_field);
  if (n < 0) return -2;
  if (n < kMinEntries) return 0;
  const int width = std::max(KDBF_table_width(gsv, db, key_field), 8);
  const int32_t per_page = 1024 / width;
  const int max_depth = s->level == 1 ? kMaxDepth1 : kMaxDepth2;
  int depth = max_depth;
  if ((n >> max_depth) <= per_page / 2) {
    depth = 0;
    for (int d = max_depth - 1; d >= 0; --d)
      if ((n >> d) > per_page / 2) {
        depth = d;
        break;
      }
  }
  if (fw::ExtendIndex(gsv, db, index, kFirstNode) != 0) return -2;
  uint8_t words[3], stems[3];
  if (KDBF_read_entry(gsv, db, index, 1, words, 3) != 0 ||
      KDBF_read_entry(gsv, db, index, 2, stems, 3) != 0)
    return -2;
  if ((which == FW_TREE_WORDS && (!Empty(words) || !Empty(stems))) ||
      (which == FW_TREE_STEMS && !Empty(stems))) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_TREE_EXISTS, fw::DbName(gsv, db),
                which == FW_TREE_WORDS ? "word" : "stem");
    return -2;
  }
  fw::ForgetTrees(gsv, handle);
  if (depth == 0) return 0;
  const int32_t first = which == FW_TREE_WORDS ? kFirstNode : (1 << words[0]) + 15;
  const uint32_t count = (1u << depth) - 1;
  Build b{gsv, handle,  which, s->level, s->level == 1 ? 8 : 32, depth, key_field, s->cluster_mask,
          n,   nullptr, {}};
  b.nodes = static_cast<uint8_t*>(fw::Alloc(gsv, nullptr, 3 * uint64_t{count}));
  if (b.nodes == nullptr) return -2;
  FwBtCursor root{0, 0, static_cast<int8_t>(s->level == 1 ? -depth : depth), 0, 0};
  NodeBuild(b, 0, n, root);
  int rc = b.rc;
  if (rc == 0) {
    const uint8_t header[3] = {static_cast<uint8_t>(depth),
                               static_cast<uint8_t>(s->level == 1 ? first : 7),
                               static_cast<uint8_t>(s->level == 1 ? first >> 8 : 0)};
    if (KDBF_write_entry(gsv, db, index, which == FW_TREE_WORDS ? 1 : 2, header, 3) != 0 ||
        fw::ExtendIndex(gsv, db, index, first) != 0 ||
        KDBF_write_column(gsv, db, index, first, first + static_cast<int32_t>(count), b.nodes,
                          static_cast<int32_t>(3 * count)) != 0)
      rc = -2;
  }
  fw::Free(gsv, nullptr, b.nodes);
  return rc;
}

ZYN_API int FwBtIndexBuild(Gsv* gsv, FwHandle* handle) {
  const FwSchema* s = handle->schema;
  if (s->index_field < 0) return 0;
  const int width = KDBF_physical_width(gsv, handle->database, s->index_field);
  if (width != 3) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_INDEX_WIDTH, width, 3);
    return -2;
  }
  if (FwBtTreeBuild(gsv, handle, FW_TREE_WORDS) != 0) return -2;
  if (s->stemdex_field >= 0 && FwBtTreeBuild(gsv, handle, FW_TREE_STEMS) != 0) return -2;
  return 0;
}

}  // extern "C"
