// Saved profile sets: the set's tables written as one little-endian byte stream (pool indexes
// in place of pointers) and read back into a new set.
//
// A saved set is outside input. The reader takes the whole stream into records first and checks
// every count, kind, pool index, node reference, slot offset, length and list link, that every
// list ends and that the network has no cycle and no deeper nesting than a compiled query can
// have; only a stream that passes builds anything, so a damaged one leaves the set as it was.
// Stored hashes are checked against the hash functions of this build; an entry whose stored
// hash differs is entered under the computed one. A soundex leaf's key is written as its packed
// code in eight upper-case hex digits. Wildcard patterns are compiled again from their texts.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>

#include "api/api_lib.h"
#include "api/frame/frame_lib.h"
#include "knowledge/profiles/prf_call.h"
#include "knowledge/profiles/prf_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Stands in the stream for a null link index or node reference. LinkIndex writes it, the readers
// keep it in their records, and FillNode and node_at turn it back into a null pointer.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kFileBuffer = 16384;
// Acyclic refuses a node below this depth, which also bounds how deep its own recursion can go.
constexpr int kMaxDepth = kTreeDepth + 16;
// Indexed by pool number, so the entries must stand in the order of the pool enumerators.
// Checker::Run and Build list their record counts in that same order.
const uint32_t kPerPage[kPoolCount] = {
    PRF_PER_PAGE_QRY,  PRF_PER_PAGE_LINK, PRF_PER_PAGE_COMB, PRF_PER_PAGE_NEGCOMB,
    PRF_PER_PAGE_LEAF, PRF_PER_PAGE_WILD, PRF_PER_PAGE_FLD,  PRF_PER_PAGE_FLDVALUE};
// Each tag is written before its section and compared when the section is read, so a reader that
// has lost its place in the stream stops at the next section instead of taking other bytes for
// counts.
const char* const kTags[4] = {"ZynPrfQtab", "ZynPrfNtab", "ZynPrfLtab", "ZynPrfFtab"};

// Masks an operator down to its base code, so that a comparison with TPOP_SOUNDEX or TPOP_WILDCARD
// holds whatever other bits are set in op.
int Low(uint16_t op) {
  return op & TPOP_OP_MASK;
}

// ---- The library's file stream ----

struct FileStream {
  uint16_t size;
  uint16_t version;
  Gsv* gsv;
  // The interface handed out to callers. Its handle points back to this FileStream and its name
  // points into path, so both end when PrfFileStreamClose deletes the object.
  PrfStream stream;
  int fd;
  uint32_t count;  // bytes in the buffer
  uint32_t at;     // read position in the buffer
  bool writing;
  // Set by the first write that fails and not cleared again. Later writes are refused, and the
  // close then drops the temporary file instead of renaming it over the target.
  bool failed;
  std::string path;  // the target
  std::string temp;  // the file being written
  char buffer[kFileBuffer];
};

// Goes on after a short write until all n bytes are out. A write of 0 bytes counts as a failure,
// since otherwise the loop could spin without getting further.
bool WriteAll(int fd, const char* data, uint32_t n) {
  while (n > 0) {
    const int w = kos_write(fd, data, static_cast<int>(n));
    if (w <= 0) return false;
    data += w;
    n -= static_cast<uint32_t>(w);
  }
  return true;
}

// Collects small writes in the buffer and sends them out when the next one does not fit. With
// 16000 bytes held, a write of 1000 does not fit in the remaining 384, so the 16000 go to the file
// and the 1000 become the new buffer. Success here may mean only that the bytes are buffered; the
// last of them reach the file in PrfFileStreamClose.
int32_t FileWrite(void* handle, void* data, int32_t length) {
  auto* f = static_cast<FileStream*>(handle);
  if (length < 0 || f->failed) return -1;
  const auto n = static_cast<uint32_t>(length);
  // Compares with the room left rather than adding n to count, so a large n cannot wrap the sum.
  if (n <= kFileBuffer - f->count) {
    memcpy(f->buffer + f->count, data, n);
    f->count += n;
    return length;
  }
  if (!WriteAll(f->fd, f->buffer, f->count)) {
    f->failed = true;
    return -1;
  }
  f->count = 0;
  if (n <= kFileBuffer) {
    memcpy(f->buffer, data, n);
    f->count = n;
    return length;
  }
  // Data larger than the whole buffer goes straight to the file. The buffer was emptied just
  // above, so the bytes keep their order.
  if (!WriteAll(f->fd, static_cast<const char*>(data), n)) {
    f->failed = true;
    return -1;
  }
  return length;
}

// Fills the request from the buffer, refilling it as needed. If the file ends or a read fails part
// way, the bytes got so far are returned as a short count; -1 comes back only when a request for
// at least one byte got none. Reader::Bytes treats both as failure.
int32_t FileRead(void* handle, void* data, int32_t length) {
  auto* f = static_cast<FileStream*>(handle);
  if (length < 0) return -1;
  auto* out = static_cast<char*>(data);
  uint32_t want = static_cast<uint32_t>(length);
  uint32_t got = 0;
  while (want > 0) {
    if (f->at == f->count) {
      const int r = kos_read(f->fd, f->buffer, static_cast<int>(kFileBuffer));
      if (r <= 0) break;
      f->count = static_cast<uint32_t>(r);
      f->at = 0;
    }
    // A value may straddle two fills. With count 16384, at 16382 and 4 bytes wanted, this pass
    // takes 2, the next one refills the buffer and takes the other 2.
    const uint32_t take = f->count - f->at < want ? f->count - f->at : want;
    memcpy(out + got, f->buffer + f->at, take);
    f->at += take;
    got += take;
    want -= take;
  }
  return got == 0 && length > 0 ? -1 : static_cast<int32_t>(got);
}

// ---- Writing ----

struct Writer {
  PrfStream* s;
  bool ok = true;
  void Bytes(const void* p, uint32_t n) {
    if (!ok || n == 0) return;
    if (s->write(s->handle, const_cast<void*>(p), static_cast<int32_t>(n)) !=
        static_cast<int32_t>(n))
      ok = false;
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint32_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    Bytes(b, 4);
  }
  // The length goes first and counts the closing NUL, which is written too: "abc" becomes the
  // length 4 and then four bytes. Reader::Text relies on both.
  void Text(const char* t) {
    const size_t n = strlen(t) + 1;
    U16(static_cast<uint32_t>(n));
    Bytes(t, static_cast<uint32_t>(n));
  }
  void Tag(const char* t) {
    U16(static_cast<uint32_t>(strlen(t) + 1));
    Bytes(t, static_cast<uint32_t>(strlen(t) + 1));
  }
};

// Gives kNone for a null link and also for a pointer that the link pool does not find among its
// entries.
uint32_t LinkIndex(PrfSet* set, const PrfLink* l) {
  if (l == nullptr) return kNone;
  const int32_t i = PrfPoolIndexOf(set->pools[kPoolLink], l);
  return i < 0 ? kNone : static_cast<uint32_t>(i);
}

// The part that all node records share: 20 bytes for a node in use, but only the 2 bytes of its
// kind for a free one. The free record has to be written, because a record's place in its section
// is its pool index. ReadNode must take the same fields in the same order.
void NodeRecord(Writer& w, PrfSet* set, const PrfNode* n) {
  w.U16(n->kind);
  if (n->kind == PRF_KIND_FREE) return;
  w.U16(n->op);
  w.U16(n->flags);
  w.U32(n->slot);
  w.U16(n->parent_count);
  w.U32(LinkIndex(set, n->parents));
  w.U32(LinkIndex(set, n->children));
}

// The entries of a pool in index order until its count of entries in use is reached.
template <typename F>
uint32_t Extent(PrfPool* pool, F in_use) {
  // Free entries between used ones are counted into the result, those after the last used one are
  // not. With entries used, free, used, used the count in use is 3, the loop stops after index 3
  // and returns 4.
  const uint32_t used = PrfPoolCount(pool);
  uint32_t seen = 0;
  uint32_t i = 0;
  while (seen < used) {
    void* e = PrfPoolAt(pool, static_cast<int32_t>(i));
    if (e == nullptr) break;
    if (in_use(e)) ++seen;
    ++i;
  }
  return i;
}

// Reads the entry as a PrfNode, so it fits only pools whose entries begin with their node. Links
// and field names have no node and bring their own tests.
bool NodeInUse(void* e) {
  return static_cast<PrfNode*>(e)->kind != PRF_KIND_FREE;
}

int StoreWorker(PrfSet* set, PrfStream* s, PrfPersistFn callback) {
  Gsv* gsv = set->gsv;
  // Packing has to come before anything is written: the stream names entries by pool index and
  // slots by offset, and neither may change once the first of them is out.
  FtabPack(set);
  LtabPack(set);
  PrfNtabPack(set);
  QtabPack(set);
  Writer w{s};
  w.U16(7);
  w.Bytes("zynprf", 7);
  w.U16(ZYN_VERSION);
  w.U16(0);
  // With a callback, the set's own value is handed to it here, with a null query. Without one,
  // that value is not written at all. Nothing in the stream tells which was the case, so a set
  // stored with a callback must be loaded with one that reads back exactly the bytes its partner
  // wrote.
  if (w.ok && callback != nullptr && callback(set, s, nullptr, set->value) != 0) w.ok = false;
  for (int p = 0; p < kPoolCount; ++p) w.U32(PrfPoolPages(set->pools[p]));

  // Queries.
  PrfPool* qp = set->pools[kPoolQry];
  w.Tag(kTags[0]);
  // This is the number of queries in use, not the number of records that follow, which may include
  // free ones. The link, combination, leaf, wildcard and field sections write their record count
  // instead, so ReadAll needs a loop of its own for queries.
  w.U32(PrfPoolCount(qp));
  const uint32_t nq = Extent(qp, NodeInUse);
  for (uint32_t i = 0; i < nq && w.ok; ++i) {
    auto* q = static_cast<PrfQry*>(PrfPoolAt(qp, static_cast<int32_t>(i)));
    NodeRecord(w, set, &q->node);
    if (q->node.kind != PRF_KIND_QUERY) continue;
    w.U16(q->node.extra);
    w.U32(q->threshold);
    w.U32(q->low);
    w.U32(q->high);
    if (callback != nullptr) {
      if (w.ok && callback(set, s, q, q->value) != 0) w.ok = false;
    } else {
      w.U32(q->value);
    }
  }

  // Links and combinations.
  w.Tag(kTags[1]);
  w.U32(PrfDataSize(set));
  PrfPool* lp = set->pools[kPoolLink];
  const uint32_t nl =
      Extent(lp, [](void* e) { return static_cast<PrfLink*>(e)->child != nullptr; });
  w.U32(nl);
  for (uint32_t i = 0; i < nl && w.ok; ++i) {
    auto* l = static_cast<PrfLink*>(PrfPoolAt(lp, static_cast<int32_t>(i)));
    w.U32(l->child != nullptr ? PrfNodeRef(set, l->child) : kNone);
    w.U32(LinkIndex(set, l->next_sibling));
    w.U32(l->parent != nullptr ? PrfNodeRef(set, l->parent) : kNone);
    w.U32(LinkIndex(set, l->next_parent));
    w.U16(l->weight);
    w.U8(l->flags);
    w.U8(l->attached);
    // Repeats the two bytes before it as one number, which ReadAll compares with them: flags 2 and
    // attached 1 give 513.
    w.U16(uint32_t{l->flags} * 256 + l->attached);
  }
  for (PrfPoolIndex p : {kPoolComb, kPoolNegComb}) {
    PrfPool* cp = set->pools[p];
    const uint32_t n = Extent(cp, NodeInUse);
    w.U32(n);
    for (uint32_t i = 0; i < n && w.ok; ++i) {
      auto* c = static_cast<PrfComb*>(PrfPoolAt(cp, static_cast<int32_t>(i)));
      NodeRecord(w, set, &c->node);
      if (c->node.kind == PRF_KIND_FREE) continue;
      w.U32(static_cast<uint32_t>(c->argument));
      // The field has 16 bits, so a larger number is stored as the maximum instead of being cut to
      // its low bits: 70000 becomes 65535, not 4464.
      w.U16(c->needed > 0xFFFF ? 0xFFFF : c->needed);
    }
  }

  // Leaves.
  w.Tag(kTags[2]);
  PrfLtab* t = set->ltab;
  // Build passes these six counts to the tables by position, so the order here and the order of
  // its tables array must stay the same.
  for (PrfHtab* h : {t->case_words, t->words, t->stems, t->soundex, t->zones, t->attrs})
    w.U32(PrfHtabCount(gsv, h));
  PrfPool* leafp = set->pools[kPoolLeaf];
  const uint32_t nleaf = Extent(leafp, NodeInUse);
  w.U32(nleaf);
  for (uint32_t i = 0; i < nleaf && w.ok; ++i) {
    auto* l = static_cast<PrfLeaf*>(PrfPoolAt(leafp, static_cast<int32_t>(i)));
    NodeRecord(w, set, &l->node);
    if (l->node.kind == PRF_KIND_FREE) continue;
    w.U16(l->hash);
    // For a soundex leaf the key pointer is not an address but the packed code itself, so it must
    // be turned into digits and never be followed as a text.
    if (Low(l->node.op) == TPOP_SOUNDEX) {
      char code[16];
      snprintf(code, sizeof code, "%08X",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(l->key)));
      w.Text(code);
    } else {
      w.Text(static_cast<const char*>(l->key));
    }
  }
  PrfPool* wp = set->pools[kPoolWild];
  const uint32_t nw = Extent(wp, NodeInUse);
  w.U32(nw);
  for (uint32_t i = 0; i < nw && w.ok; ++i) {
    auto* p = static_cast<PrfWild*>(PrfPoolAt(wp, static_cast<int32_t>(i)));
    NodeRecord(w, set, &p->node);
    if (p->node.kind == PRF_KIND_FREE) continue;
    w.U16(p->flags);
    w.Text(p->pattern);
    // Three numbers in one word: a count of 2, a minimum of 3 and a maximum of 5 give 131072 + 768
    // + 5 = 131845. The reader skips this word and the 10 bytes after it, so a change to what is
    // written here needs the same change there.
    w.U32(uint32_t{p->count} * 65536 + uint32_t{p->min_length} * 256 + p->max_length);
    w.U16(static_cast<uint16_t>(p->anchor_position));
    w.U32(p->anchor);
    w.U32(p->first);
  }

  // Fields.
  w.Tag(kTags[3]);
  PrfPool* vp = set->pools[kPoolFldValue];
  const uint32_t nv =
      Extent(vp, [](void* e) { return static_cast<PrfFldName*>(e)->name != nullptr; });
  w.U32(nv);
  for (uint32_t i = 0; i < nv && w.ok; ++i) {
    auto* f = static_cast<PrfFldName*>(PrfPoolAt(vp, static_cast<int32_t>(i)));
    w.U16(f->hash);
    w.Text(f->name != nullptr ? f->name : "");
  }
  PrfPool* fp = set->pools[kPoolFld];
  const uint32_t nf = Extent(fp, NodeInUse);
  w.U32(nf);
  for (uint32_t i = 0; i < nf && w.ok; ++i) {
    auto* f = static_cast<PrfFld*>(PrfPoolAt(fp, static_cast<int32_t>(i)));
    NodeRecord(w, set, &f->node);
    if (f->node.kind == PRF_KIND_FREE) continue;
    w.Text(f->value != nullptr ? f->value : "");
    // A field test names its owner by index in the field name pool, which is why the names are
    // written before the tests and in index order.
    const int32_t owner = PrfPoolIndexOf(vp, f->owner);
    w.U32(owner < 0 ? kNone : static_cast<uint32_t>(owner));
  }
  return w.ok ? 0 : PRF_E_STORE;
}

// ---- Reading ----

struct Reader {
  PrfStream* s;
  bool ok = true;
  bool Bytes(void* p, uint32_t n) {
    if (!ok) return false;
    if (n == 0) return true;
    if (s->read(s->handle, p, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) ok = false;
    return ok;
  }
  uint32_t U8() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return ok ? b : 0;
  }
  uint32_t U16() {
    uint8_t b[2] = {};
    Bytes(b, 2);
    return ok ? uint32_t{b[0]} | uint32_t{b[1]} << 8 : 0;
  }
  uint32_t U32() {
    uint8_t b[4] = {};
    Bytes(b, 4);
    return ok ? uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24
              : 0;
  }
  // A text of at most limit bytes with its NUL, which must be its last byte and its only one.
  bool Text(std::string* out, uint32_t limit) {
    const uint32_t n = U16();
    if (!ok || n == 0 || n > limit) return ok = false;
    out->assign(n, '\0');
    if (!Bytes(out->data(), n)) return false;
    // Both tests are needed: the first finds a text without its closing NUL, the second one that
    // has another NUL earlier. The bytes a, NUL, b, NUL have a length of 4 but a strlen of 1, not
    // 3, and are refused.
    if ((*out)[n - 1] != '\0' || strlen(out->c_str()) != n - 1) return ok = false;
    out->resize(n - 1);
    return true;
  }
  bool Tag(const char* want) {
    std::string t;
    return Text(&t, 64) && t == want ? true : (ok = false);
  }
  // A count of records that the pool's pages can number.
  uint32_t Count(uint32_t capacity) {
    const uint32_t n = U32();
    if (n > capacity) ok = false;
    return ok ? n : 0;
  }
};

// The defaults matter for free records, where ReadNode stops after the kind: both list heads then
// stay kNone.
struct NodeRec {
  uint32_t kind = 0;
  uint32_t op = 0;
  uint32_t flags = 0;
  uint32_t slot = 0;
  uint32_t parent_count = 0;
  uint32_t parents = kNone;
  uint32_t children = kNone;
};

struct QryRec {
  NodeRec n;
  uint32_t scale, threshold, low, high, value;
};
struct LinkRec {
  uint32_t child, next_sibling, parent, next_parent, weight, flags, attached;
};
struct CombRec {
  NodeRec n;
  uint32_t argument, needed;
};
// Used for leaves and for wildcards. In a wildcard record the key is the pattern and hash stays 0;
// in a leaf record flags stays 0.
struct LeafRec {
  NodeRec n;
  uint32_t hash = 0;
  std::string key;
  uint32_t flags = 0;
};
struct NameRec {
  uint32_t hash;
  std::string name;
};
struct FldRec {
  NodeRec n;
  std::string value;
  uint32_t owner;
};

// A free record ends after its kind and still counts as read, so callers must look at the kind
// before they read the fields of their own record type. A kind above PRF_KIND_ATTR ends the load
// at once.
bool ReadNode(Reader& r, NodeRec* n) {
  n->kind = r.U16();
  if (!r.ok) return false;
  if (n->kind == PRF_KIND_FREE) return true;
  if (n->kind > PRF_KIND_ATTR) return r.ok = false;
  n->op = r.U16();
  n->flags = r.U16();
  n->slot = r.U32();
  n->parent_count = r.U16();
  n->parents = r.U32();
  n->children = r.U32();
  return r.ok;
}

// The stream as records, before anything is built. The position in each vector is the pool index
// the stream uses, so free records are kept as place holders; dropping one would shift the
// references to the records after it.
struct Saved {
  uint32_t pages[kPoolCount] = {};
  uint32_t value = 0;
  std::vector<QryRec> qry;
  std::vector<uint32_t> qry_values;  // read by the callback
  uint32_t data_size = 0;
  std::vector<LinkRec> links;
  std::vector<CombRec> comb[2];
  uint32_t table_counts[6] = {};
  std::vector<LeafRec> leaf;
  std::vector<LeafRec> wild;
  std::vector<NameRec> names;
  std::vector<FldRec> fld;
};

uint32_t Capacity(const Saved& v, int pool) {
  // Multiplied in 64 bits, because the page count comes from the stream and a large one would wrap
  // in 32 bits and give a small, wrong capacity.
  const uint64_t c = uint64_t{v.pages[pool]} * kPerPage[pool];
  return c > PRF_POOL_MAX_INDEX ? PRF_POOL_MAX_INDEX : static_cast<uint32_t>(c);
}

// Reads n records one at a time: a count is only trusted as far as the stream really holds
// records, so a forged count cannot make the reader reserve room for records that never come.
template <typename T, typename ReadOne>
bool ReadRecords(Reader& r, uint32_t n, std::vector<T>* out, ReadOne read_one) {
  out->clear();
  for (uint32_t i = 0; i < n && r.ok; ++i) {
    T rec{};
    if (!read_one(rec)) return r.ok = false;
    out->push_back(std::move(rec));
  }
  return r.ok;
}

// Must read the sections and fields in exactly the order StoreWorker writes them. It checks only
// what can be judged while reading, such as the tags, counts against page capacity, text lengths
// and kinds; references between records wait for Checker, since links are read before most of the
// nodes they name.
bool ReadAll(PrfSet* set, Reader& r, Saved& v, PrfPersistFn callback) {
  if (r.U16() != 7 || !r.ok) return r.ok = false;
  char magic[7];
  if (!r.Bytes(magic, 7) || memcmp(magic, "zynprf", 7) != 0) return r.ok = false;
  if (r.U16() != ZYN_VERSION || r.U16() != 0 || !r.ok) return r.ok = false;
  if (callback != nullptr &&
      callback(set, r.s, nullptr, reinterpret_cast<uintptr_t>(&v.value)) != 0)
    return r.ok = false;
  for (uint32_t& p : v.pages) p = r.U32();
  if (!r.ok) return false;

  if (!r.Tag(kTags[0])) return false;
  const uint32_t nq = r.Count(Capacity(v, kPoolQry));
  // Counts only queries in use, as the stored number does. With a count of 2 and the records used,
  // free, used, three records are read. The size test inside the loop is what ends a stream that
  // goes on sending free records, which do not move the count.
  for (uint32_t counted = 0; counted < nq && r.ok;) {
    if (v.qry.size() >= Capacity(v, kPoolQry)) return r.ok = false;
    QryRec q{};
    if (!ReadNode(r, &q.n)) return false;
    if (q.n.kind != PRF_KIND_FREE) {
      if (q.n.kind != PRF_KIND_QUERY) return r.ok = false;
      // The field is 16 bits wide in the stream, but only its low byte is kept, which Build puts
      // into the node's extra.
      q.scale = r.U16() & 0xFF;
      q.threshold = r.U32();
      q.low = r.U32();
      q.high = r.U32();
      if (callback == nullptr) {
        q.value = r.U32();
      } else {
        // The callback reads the query's data in its place; the record it gets is a stand-in
        // that names no query of the set yet.
        if (r.ok && callback(set, r.s, nullptr, reinterpret_cast<uintptr_t>(&q.value)) != 0)
          return r.ok = false;
      }
      ++counted;
    }
    v.qry.push_back(q);
  }

  if (!r.Tag(kTags[1])) return false;
  v.data_size = r.U32();
  const uint32_t nl = r.Count(Capacity(v, kPoolLink));
  if (!ReadRecords(r, nl, &v.links, [&](LinkRec& l) {
        l.child = r.U32();
        l.next_sibling = r.U32();
        l.parent = r.U32();
        l.next_parent = r.U32();
        l.weight = r.U16();
        l.flags = r.U8();
        l.attached = r.U8();
        if (r.U16() != l.flags * 256 + l.attached) r.ok = false;
        if (!r.ok) return false;
        return r.ok;
      }))
    return false;
  for (int k = 0; k < 2; ++k) {
    const uint32_t n = r.Count(Capacity(v, k == 0 ? kPoolComb : kPoolNegComb));
    if (!ReadRecords(r, n, &v.comb[k], [&](CombRec& c) {
          if (!ReadNode(r, &c.n)) return false;
          // A free entry is a good record with nothing after its kind. Returning false here would
          // end the whole load.
          if (c.n.kind == PRF_KIND_FREE) return true;
          c.argument = r.U32();
          c.needed = r.U16();
          return r.ok;
        }))
      return false;
  }

  if (!r.Tag(kTags[2])) return false;
  for (uint32_t& c : v.table_counts) c = r.U32();
  const uint32_t nleaf = r.Count(Capacity(v, kPoolLeaf));
  if (!ReadRecords(r, nleaf, &v.leaf, [&](LeafRec& l) {
        if (!ReadNode(r, &l.n)) return false;
        if (l.n.kind == PRF_KIND_FREE) return true;
        l.hash = r.U16();
        if (!r.Text(&l.key, PRF_TEXT_SIZE)) return false;
        return r.ok;
      }))
    return false;
  const uint32_t nw = r.Count(Capacity(v, kPoolWild));
  if (!ReadRecords(r, nw, &v.wild, [&](LeafRec& l) {
        if (!ReadNode(r, &l.n)) return false;
        if (l.n.kind == PRF_KIND_FREE) return true;
        l.flags = r.U16();
        if (!r.Text(&l.key, PRF_WILD_MAX + 1)) return false;
        // These four reads take 14 bytes, the size of what StoreWorker writes after the pattern.
        // The values are dropped, but without the reads the next record would start in the wrong
        // place.
        r.U32();  // the compiled attributes: compiled again from the pattern
        r.U16();
        r.U32();
        r.U32();
        return r.ok;
      }))
    return false;

  if (!r.Tag(kTags[3])) return false;
  const uint32_t nn = r.Count(Capacity(v, kPoolFldValue));
  if (!ReadRecords(r, nn, &v.names, [&](NameRec& n) {
        n.hash = r.U16();
        if (!r.Text(&n.name, PRF_FIELD_NAME_SIZE)) return false;
        return r.ok;
      }))
    return false;
  const uint32_t nf = r.Count(Capacity(v, kPoolFld));
  if (!ReadRecords(r, nf, &v.fld, [&](FldRec& f) {
        if (!ReadNode(r, &f.n)) return false;
        if (f.n.kind == PRF_KIND_FREE) return true;
        if (!r.Text(&f.value, 0xFFFF)) return false;
        f.owner = r.U32();
        return r.ok;
      }))
    return false;
  return r.ok;
}

// ---- Checks ----

struct Checker {
  explicit Checker(Saved& saved) : v(saved) {}
  Saved& v;
  std::vector<uint8_t> in_child_list, in_parent_list;
  std::vector<uint8_t> state[kPoolCount];  // 1 visiting, 2 done

  // The record behind a node reference, or null.
  const NodeRec* Node(uint32_t ref, int* pool, uint32_t* index) const {
    if (ref == kNone) return nullptr;
    // A reference holds the kind of pool in its top 4 bits and the index in the low 28: 0x30000005
    // is code 3, index 5.
    const uint32_t code = ref >> 28;
    const uint32_t i = ref & 0x0FFFFFFF;
    const NodeRec* n = nullptr;
    switch (code) {
      case PRF_REF_QRY:
        if (i < v.qry.size()) n = &v.qry[i].n;
        *pool = kPoolQry;
        break;
      case PRF_REF_COMB:
        if (i < v.comb[0].size()) n = &v.comb[0][i].n;
        *pool = kPoolComb;
        break;
      case PRF_REF_NEGCOMB:
        if (i < v.comb[1].size()) n = &v.comb[1][i].n;
        *pool = kPoolNegComb;
        break;
      case PRF_REF_LEAF:
        if (i < v.leaf.size()) n = &v.leaf[i].n;
        *pool = kPoolLeaf;
        break;
      case PRF_REF_WILD:
        if (i < v.wild.size()) n = &v.wild[i].n;
        *pool = kPoolWild;
        break;
      case PRF_REF_FLD:
        if (i < v.fld.size()) n = &v.fld[i].n;
        *pool = kPoolFld;
        break;
      default:
        return nullptr;
    }
    *index = i;
    // An index past the end and a free record both come back as null, so a link to a hole in a
    // pool fails just as one to nowhere does.
    return n != nullptr && n->kind != PRF_KIND_FREE ? n : nullptr;
  }

  // The slot must lie past the reserved start, be aligned and end within the data. The sum is made
  // in 64 bits: a slot of 0xFFFFFFFC with a size of 4 would wrap to 0 in 32 bits and pass.
  bool Slot(const NodeRec& n, uint32_t size, uint32_t align) const {
    return n.slot >= kPrfDataStart && n.slot % align == 0 && uint64_t{n.slot} + size <= v.data_size;
  }

  // The node's own fields and both of its lists.
  bool Lists(const NodeRec& n, uint32_t self_ref) {
    uint32_t steps = 0;
    for (uint32_t l = n.children; l != kNone; l = v.links[l].next_sibling) {
      // A link met before, in this list or in another node's, is refused. That ends a list that
      // runs in a circle and keeps two nodes from sharing a link.
      if (l >= v.links.size() || in_child_list[l] || ++steps > v.links.size()) return false;
      in_child_list[l] = 1;
      // The link must name this node as its parent, so the list and the link's back reference
      // agree. The second loop asks the same of the child in the parent list.
      if (v.links[l].parent != self_ref) return false;
      if (l >= v.links.size()) return false;
      if (v.links[l].next_sibling != kNone && v.links[l].next_sibling >= v.links.size())
        return false;
    }
    steps = 0;
    for (uint32_t l = n.parents; l != kNone; l = v.links[l].next_parent) {
      if (l >= v.links.size() || in_parent_list[l] || ++steps > v.links.size()) return false;
      in_parent_list[l] = 1;
      if (v.links[l].child != self_ref) return false;
      if (v.links[l].next_parent != kNone && v.links[l].next_parent >= v.links.size()) return false;
    }
    return true;
  }

  // No cycle below a node and no deeper nesting than a compiled query has.
  bool Acyclic(uint32_t ref, int depth) {
    int pool = 0;
    uint32_t i = 0;
    const NodeRec* n = Node(ref, &pool, &i);
    if (n == nullptr || depth > kMaxDepth) return false;
    uint8_t& st = state[pool][i];
    // A finished node is not walked again, so a part of the network shared by many queries costs
    // one walk. Meeting a node that is still being visited means the path has come back to itself:
    // with A above B above A, the second visit to A finds 1 and fails.
    if (st == 2) return true;
    if (st == 1) return false;
    st = 1;
    for (uint32_t l = n->children; l != kNone; l = v.links[l].next_sibling)
      if (!Acyclic(v.links[l].child, depth + 1)) return false;
    st = 2;
    return true;
  }

  bool Run(PrfSet* set) {
    // The evaluation state of every document is this large: at most the slots the records can
    // use, with room for the holes of queries removed before the store.
    uint64_t records = v.qry.size() + v.comb[0].size() + v.comb[1].size() + v.leaf.size() +
                       v.wild.size() + v.fld.size() + v.names.size();
    // Ten records allow kPrfDataStart + 320 + 4096 bytes at most. The product is made in 64 bits
    // because records is a uint64_t.
    if (v.data_size < kPrfDataStart || v.data_size > kPrfDataStart + 32 * records + 4096)
      return false;
    // Page counts beyond what the records need would only take memory.
    const size_t sizes[kPoolCount] = {v.qry.size(),     v.links.size(), v.comb[0].size(),
                                      v.comb[1].size(), v.leaf.size(),  v.wild.size(),
                                      v.fld.size(),     v.names.size()};
    // Allows the pages the records fill, rounded up, and one more. In a pool with 100 entries a
    // page, 250 records need 3 pages and up to 4 are accepted.
    for (int p = 0; p < kPoolCount; ++p)
      if (v.pages[p] > (sizes[p] + kPerPage[p] - 1) / kPerPage[p] + 1) return false;
    in_child_list.assign(v.links.size(), 0);
    in_parent_list.assign(v.links.size(), 0);
    state[kPoolQry].assign(v.qry.size(), 0);
    state[kPoolComb].assign(v.comb[0].size(), 0);
    state[kPoolNegComb].assign(v.comb[1].size(), 0);
    state[kPoolLeaf].assign(v.leaf.size(), 0);
    state[kPoolWild].assign(v.wild.size(), 0);
    state[kPoolFld].assign(v.fld.size(), 0);
    auto ref = [](uint32_t code, size_t i) { return code << 28 | static_cast<uint32_t>(i); };
    for (size_t i = 0; i < v.qry.size(); ++i) {
      const NodeRec& n = v.qry[i].n;
      if (n.kind == PRF_KIND_FREE) continue;
      // Lists has to pass before the next test, which uses n.children as an index into the links.
      // A query is always a root, so it may have no parents.
      if (!Slot(n, 4, 4) || n.parents != kNone || !Lists(n, ref(PRF_REF_QRY, i))) return false;
      // A query has at most one child link, and the flag for an empty query must be set exactly
      // when it has none. Build goes by the missing child when it puts queries on the set's empty
      // list.
      if (n.children != kNone && v.links[n.children].next_sibling != kNone) return false;
      if ((n.children == kNone) != ((n.flags & PRF_NODE_EMPTY) != 0)) return false;
    }
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < v.comb[k].size(); ++i) {
        const NodeRec& n = v.comb[k][i].n;
        if (n.kind == PRF_KIND_FREE) continue;
        if (n.kind != PRF_KIND_ACCRUE && n.kind != PRF_KIND_POSITIONAL) return false;
        // The negation flag must agree with the pool the record came from, since Build puts what
        // it finds in the second pool on the negation list without looking at the flag.
        if (((n.flags & PRF_NODE_NEG) != 0) != (k == 1)) return false;
        const bool wide = (n.flags & PRF_NODE_SLOT16) != 0;
        // A combination with the wide flag needs 16 bytes on a boundary of 8, the others 8 bytes
        // on a boundary of 4.
        if (!Slot(n, wide ? 16 : 8, wide ? 8 : 4)) return false;
        if (!Lists(n, ref(k == 0 ? PRF_REF_COMB : PRF_REF_NEGCOMB, i))) return false;
      }
    Gsv* gsv = set->gsv;
    for (int k = 0; k < 2; ++k) {
      std::vector<LeafRec>& list = k == 0 ? v.leaf : v.wild;
      for (size_t i = 0; i < list.size(); ++i) {
        const NodeRec& n = list[i].n;
        if (n.kind == PRF_KIND_FREE) continue;
        if (n.kind != PRF_KIND_WORD && n.kind != PRF_KIND_ZONE && n.kind != PRF_KIND_ATTR)
          return false;
        if ((Low(static_cast<uint16_t>(n.op)) == TPOP_WILDCARD) != (k == 1)) return false;
        if (k == 0) {
          // The key is a packed code exactly when the leaf's table is the soundex table: a
          // soundex operator on another table (a zone, or a case modifier) would hash a code as
          // if it were a text.
          PrfHtab* table = LtabTableOf(set, n.kind, static_cast<uint16_t>(n.op));
          if (table == nullptr) return false;
          if ((Low(static_cast<uint16_t>(n.op)) == TPOP_SOUNDEX) != (table == set->ltab->soundex))
            return false;
        }
        if (!Slot(n, 8, 4) || n.children != kNone) return false;
        if (!Lists(n, ref(k == 0 ? PRF_REF_LEAF : PRF_REF_WILD, i))) return false;
        if (k == 0 && Low(static_cast<uint16_t>(n.op)) == TPOP_SOUNDEX) {
          // Build reads this key with strtoul, which would take a shorter or partly numeric text
          // without complaint, so its form is fixed here.
          const std::string& key = list[i].key;
          if (key.size() != 8 || key.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            return false;
        }
      }
    }
    (void)gsv;
    for (size_t i = 0; i < v.fld.size(); ++i) {
      const NodeRec& n = v.fld[i].n;
      if (n.kind == PRF_KIND_FREE) continue;
      if (n.kind != PRF_KIND_FIELD || !Slot(n, 12, 4) || n.children != kNone) return false;
      if (v.fld[i].owner >= v.names.size()) return false;
      if (!Lists(n, ref(PRF_REF_FLD, i))) return false;
    }
    // Every link sits in both of its lists, between nodes of the kinds a link joins.
    for (size_t l = 0; l < v.links.size(); ++l) {
      // The lists of the nodes were walked above; a link that was not marked in both belongs to no
      // complete pair of parent and child.
      if (!in_child_list[l] || !in_parent_list[l]) return false;
      const uint32_t parent_code = v.links[l].parent >> 28;
      if (parent_code != PRF_REF_QRY && parent_code != PRF_REF_COMB &&
          parent_code != PRF_REF_NEGCOMB)
        return false;
      if ((v.links[l].child >> 28) == PRF_REF_QRY) return false;
    }
    for (size_t i = 0; i < v.qry.size(); ++i)
      if (v.qry[i].n.kind != PRF_KIND_FREE && !Acyclic(ref(PRF_REF_QRY, i), 0)) return false;
    // Combinations are walked too, since a cycle among some that no query reaches would not be
    // seen from the queries. Those already done return at once.
    for (int k = 0; k < 2; ++k)
      for (size_t i = 0; i < v.comb[k].size(); ++i)
        if (v.comb[k][i].n.kind != PRF_KIND_FREE &&
            !Acyclic(ref(k == 0 ? PRF_REF_COMB : PRF_REF_NEGCOMB, i), 0))
          return false;
    return true;
  }
};

// ---- Building ----

void FillNode(PrfSet* set, PrfNode* node, const NodeRec& n) {
  PrfPool* links = set->pools[kPoolLink];
  node->kind = static_cast<uint8_t>(n.kind);
  node->op = static_cast<uint16_t>(n.op);
  node->flags = static_cast<uint16_t>(n.flags);
  node->slot = n.slot;
  node->parent_count = static_cast<uint16_t>(n.parent_count);
  node->parents = n.parents == kNone
                      ? nullptr
                      : static_cast<PrfLink*>(PrfPoolAt(links, static_cast<int32_t>(n.parents)));
  node->children = n.children == kNone
                       ? nullptr
                       : static_cast<PrfLink*>(PrfPoolAt(links, static_cast<int32_t>(n.children)));
  PrfLink** at = &node->parents;
  for (PrfLink* l = node->parents; l != nullptr; l = l->next_parent) {
    l->parent_slot = at;
    at = &l->next_parent;
  }
}

// Takes entries 0 to n - 1 of an empty pool in index order; false when that order does not hold
// or memory runs out (whatever was taken is given back).
bool TakeEntries(PrfPool* pool, size_t n, std::vector<void*>* out) {
  for (size_t i = 0; i < n; ++i) {
    void* e = PrfPoolAlloc(pool);
    // Saved references are plain indexes, so record i is only right in entry i. The entry just
    // taken is not in out yet and has to be released on its own.
    if (e == nullptr || PrfPoolIndexOf(pool, e) != static_cast<int32_t>(i)) {
      if (e != nullptr) PrfPoolRelease(pool, e);
      for (void* taken : *out) PrfPoolRelease(pool, taken);
      out->clear();
      return false;
    }
    out->push_back(e);
  }
  return true;
}

// Expects records that Checker::Run has passed and empty pools. Growing the pools, taking the
// entries and copying the texts come first, and a failure in one of them ends the call before any
// record is linked. Links are filled in next, because FillNode walks them.
int Build(PrfSet* set, Saved& v) {
  Gsv* gsv = set->gsv;
  for (int p = 0; p < kPoolCount; ++p)
    if (v.pages[p] > PrfPoolPages(set->pools[p]) && PrfPoolGrow(set->pools[p], v.pages[p]) != 0)
      return PrfNoMemory(gsv, "ZynPrfPersistLoad");
  std::vector<void*> e[kPoolCount];
  const size_t sizes[kPoolCount] = {v.qry.size(),     v.links.size(), v.comb[0].size(),
                                    v.comb[1].size(), v.leaf.size(),  v.wild.size(),
                                    v.fld.size(),     v.names.size()};
  for (int p = 0; p < kPoolCount; ++p)
    if (!TakeEntries(set->pools[p], sizes[p], &e[p])) {
      // TakeEntries has given back what it took from pool p, so only the pools before it are left
      // to undo.
      for (int q = 0; q < p; ++q)
        for (void* taken : e[q]) PrfPoolRelease(set->pools[q], taken);
      return PrfNoMemory(gsv, "ZynPrfPersistLoad");
    }
  // Has no range test, unlike Checker::Node, and relies on the checks already made. The cast from
  // the stored entry to PrfNode needs the node to be the first member of each of these types.
  auto node_at = [&](uint32_t ref) -> PrfNode* {
    if (ref == kNone) return nullptr;
    const uint32_t i = ref & 0x0FFFFFFF;
    switch (ref >> 28) {
      case PRF_REF_QRY:
        return static_cast<PrfNode*>(e[kPoolQry][i]);
      case PRF_REF_COMB:
        return static_cast<PrfNode*>(e[kPoolComb][i]);
      case PRF_REF_NEGCOMB:
        return static_cast<PrfNode*>(e[kPoolNegComb][i]);
      case PRF_REF_LEAF:
        return static_cast<PrfNode*>(e[kPoolLeaf][i]);
      case PRF_REF_WILD:
        return static_cast<PrfNode*>(e[kPoolWild][i]);
      case PRF_REF_FLD:
        return static_cast<PrfNode*>(e[kPoolFld][i]);
      default:
        return nullptr;
    }
  };
  // Texts first: a text that cannot be had leaves nothing linked.
  PrfLtab* t = set->ltab;
  std::vector<char*> leaf_texts(v.leaf.size(), nullptr), wild_texts(v.wild.size(), nullptr);
  std::vector<char*> names(v.names.size(), nullptr), values(v.fld.size(), nullptr);
  bool texts = true;
  for (size_t i = 0; i < v.leaf.size() && texts; ++i)
    if (v.leaf[i].n.kind != PRF_KIND_FREE &&
        Low(static_cast<uint16_t>(v.leaf[i].n.op)) != TPOP_SOUNDEX)
      texts = (leaf_texts[i] = LtabTextNew(set, v.leaf[i].key.c_str())) != nullptr;
  for (size_t i = 0; i < v.wild.size() && texts; ++i)
    if (v.wild[i].n.kind != PRF_KIND_FREE)
      texts = (wild_texts[i] = LtabTextNew(set, v.wild[i].key.c_str())) != nullptr;
  for (size_t i = 0; i < v.names.size() && texts; ++i)
    texts = (names[i] = HEAP_strcpy(gsv, set->ftab->heap, v.names[i].name.c_str(), 0)) != nullptr;
  for (size_t i = 0; i < v.fld.size() && texts; ++i)
    if (v.fld[i].n.kind != PRF_KIND_FREE)
      texts =
          (values[i] = HEAP_strcpy_big(gsv, set->ftab->heap, v.fld[i].value.c_str(), 0)) != nullptr;
  if (!texts) {
    // The texts stay in the tables' storage until the set goes; the entries go back at once.
    for (int p = 0; p < kPoolCount; ++p)
      for (void* taken : e[p]) PrfPoolRelease(set->pools[p], taken);
    return PrfNoMemory(gsv, "ZynPrfPersistLoad");
  }

  // The saved slot layout; slots freed before the store are not reused.
  set->ntab->data_size = v.data_size;
  for (PrfSlotFreeRecord*& f : set->ntab->free) f = nullptr;

  for (size_t i = 0; i < v.links.size(); ++i) {
    auto* l = static_cast<PrfLink*>(e[kPoolLink][i]);
    const LinkRec& r = v.links[i];
    l->child = node_at(r.child);
    l->parent = node_at(r.parent);
    l->next_sibling =
        r.next_sibling == kNone ? nullptr : static_cast<PrfLink*>(e[kPoolLink][r.next_sibling]);
    l->next_parent =
        r.next_parent == kNone ? nullptr : static_cast<PrfLink*>(e[kPoolLink][r.next_parent]);
    l->weight = static_cast<uint16_t>(r.weight);
    l->flags = static_cast<uint8_t>(r.flags);
    l->attached = static_cast<uint8_t>(r.attached);
  }
  // Holes were taken along with the rest to keep the numbering. They are collected here and
  // released at the end, when no saved index has to be looked up any more.
  std::vector<void*> free_entries[kPoolCount];
  for (size_t i = 0; i < v.qry.size(); ++i) {
    auto* q = static_cast<PrfQry*>(e[kPoolQry][i]);
    const QryRec& r = v.qry[i];
    if (r.n.kind == PRF_KIND_FREE) {
      free_entries[kPoolQry].push_back(q);
      continue;
    }
    FillNode(set, &q->node, r.n);
    q->node.extra = static_cast<uint8_t>(r.scale);
    q->threshold = r.threshold;
    q->low = r.low;
    q->high = r.high;
    q->value = r.value;
    ++set->queries;
    // The list of empty queries is not part of the stream and is built again here, each query
    // going in at the head.
    if (q->node.children == nullptr) {
      q->next_empty = set->empty;
      set->empty = q;
      ++set->empty_count;
    }
  }
  for (int k = 0; k < 2; ++k)
    for (size_t i = 0; i < v.comb[k].size(); ++i) {
      const PrfPoolIndex p = k == 0 ? kPoolComb : kPoolNegComb;
      auto* c = static_cast<PrfComb*>(e[p][i]);
      const CombRec& r = v.comb[k][i];
      if (r.n.kind == PRF_KIND_FREE) {
        free_entries[p].push_back(c);
        continue;
      }
      FillNode(set, &c->node, r.n);
      c->argument = static_cast<int32_t>(r.argument);
      c->needed = r.needed;
      // Not stored but worked out from the operator: a phrase with argument 5 gets 5, while a
      // phrase with argument 0 and any other operator get 1.
      c->words = Low(c->node.op) == TPOP_PHRASE && c->argument > 0
                     ? static_cast<uint32_t>(c->argument)
                     : 1;
      // Negated combinations are chained again from the pool they came from; like the empty
      // queries, their list is not saved.
      if (k == 1) {
        c->next_negation = set->negation;
        set->negation = &c->node;
        ++set->negation_count;
      }
    }
  const uint32_t* counts = v.table_counts;
  PrfHtab* tables[6] = {t->case_words, t->words, t->stems, t->soundex, t->zones, t->attrs};
  for (int i = 0; i < 6; ++i) PrfHtabResize(gsv, tables[i], counts[i]);
  for (size_t i = 0; i < v.leaf.size(); ++i) {
    auto* l = static_cast<PrfLeaf*>(e[kPoolLeaf][i]);
    const LeafRec& r = v.leaf[i];
    if (r.n.kind == PRF_KIND_FREE) {
      free_entries[kPoolLeaf].push_back(l);
      continue;
    }
    // The order of the steps counts: the table follows from the kind and op that FillNode sets,
    // the hash is taken over the key, and the entry can be put in the table only when it has both.
    // A soundex key of "0000A123" becomes the number 0xA123 held in the pointer.
    FillNode(set, &l->node, r.n);
    PrfHtab* table = LtabTableOf(set, l->node.kind, l->node.op);
    if (Low(l->node.op) == TPOP_SOUNDEX)
      l->key = reinterpret_cast<const void*>(
          static_cast<uintptr_t>(strtoul(r.key.c_str(), nullptr, 16)));
    else
      l->key = leaf_texts[i];
    // A hash of another build or locale: the entry goes under the hash this build computes.
    l->hash = static_cast<uint16_t>(table->hash(gsv, l->key));
    PrfHtabReinsert(gsv, table, l);
  }
  for (size_t i = 0; i < v.wild.size(); ++i) {
    auto* w = static_cast<PrfWild*>(e[kPoolWild][i]);
    const LeafRec& r = v.wild[i];
    if (r.n.kind == PRF_KIND_FREE) {
      free_entries[kPoolWild].push_back(w);
      continue;
    }
    FillNode(set, &w->node, r.n);
    w->pattern = wild_texts[i];
    // Only the caseless bit is taken over from the stream; the other saved flag bits are dropped.
    w->flags = static_cast<uint16_t>(r.flags & PRF_WILD_CASELESS);
    w->count = 0;
    if (WildSetInsert(LtabWildSetOf(set, w->node.kind), w) == 0)
      ++*LtabWildCount(set, w->node.kind);
  }
  PrfFtab* ft = set->ftab;
  for (size_t i = 0; i < v.names.size(); ++i) {
    auto* f = static_cast<PrfFldName*>(e[kPoolFldValue][i]);
    f->name = names[i];
    f->hash = UTL_strihash(gsv, f->name);
    // The stream holds no slot for a field name, so each gets a new one of 16 bytes.
    f->slot = PrfSlotAlloc(set, 16);
    f->next = ft->first;
    ft->first = f;
  }
  for (size_t i = 0; i < v.fld.size(); ++i) {
    auto* f = static_cast<PrfFld*>(e[kPoolFld][i]);
    const FldRec& r = v.fld[i];
    if (r.n.kind == PRF_KIND_FREE) {
      free_entries[kPoolFld].push_back(f);
      continue;
    }
    FillNode(set, &f->node, r.n);
    f->value = values[i];
    f->owner = static_cast<PrfFldName*>(e[kPoolFldValue][r.owner]);
    // The case bit of the test's operator picks the hash function, so it must be in place, through
    // FillNode, before the value is hashed.
    f->value_hash = (f->node.op & TPOP_MOD_CASE) != 0 ? UTL_strhash(gsv, f->value)
                                                      : UTL_strihash(gsv, f->value);
    f->next = f->owner->tests;
    f->owner->tests = f;
  }
  // Loaded tests are not in the lookup index; the lists find them from now on.
  UtlHashTableDestroy(ft->index);
  ft->index = nullptr;
  for (int p = 0; p < kPoolCount; ++p)
    for (void* entry : free_entries[p]) PrfPoolRelease(set->pools[p], entry);
  return 0;
}

// The size is compared before any other member is read, and the record is then copied, so callers
// work on r alone. A caller's stream needs both read and write, whichever way it is used. If
// stream and path are both given, the stream is used and the path serves at most as a name in
// messages.
int CheckArg(const ZynPrfPersistArg* record, ZynPrfPersistArg* r) {
  if (record == nullptr || record->size != sizeof(ZynPrfPersistArg)) return ZYN_E_RECORD;
  if (record->version > ZYN_VERSION) return ZYN_E_VERSION;
  zynRecordCopy(r, sizeof *r, record);
  if (r->stream != nullptr && (r->stream->version != ZYN_VERSION || r->stream->read == nullptr ||
                               r->stream->write == nullptr))
    return ZYN_E_HANDLE;
  if (r->stream == nullptr && r->path == nullptr) return ZYN_E_VALUE;
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int PrfFileStreamOpen(PrfSet* set, PrfStream** out, const char* path, int writing) {
  *out = nullptr;
  Gsv* gsv = set->gsv;
  auto* f = new (std::nothrow) FileStream();
  if (f == nullptr) return PrfNoMemory(gsv, "PrfFileStreamOpen");
  f->size = sizeof(FileStream) > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(sizeof(FileStream));
  f->version = ZYN_VERSION;
  f->gsv = gsv;
  f->path = path;
  f->writing = writing != 0;
  f->fd = -1;
  f->stream.size = sizeof(PrfStream);
  f->stream.version = ZYN_VERSION;
  f->stream.name = f->path.c_str();
  f->stream.handle = f;
  f->stream.write = FileWrite;
  f->stream.read = FileRead;
  if (f->writing) {
    // A new file beside the target, which only a complete store replaces.
    static uint32_t serial = 0;
    // For the path "a.prf", process 412 and serial 3 the name is "a.prf.412.3.tmp". The exclusive
    // open fails if that file exists, and only then is another serial tried; a different error,
    // such as a missing directory, would just repeat. The serial is raised atomically because
    // calls on different sets may run at the same time.
    for (int attempt = 0; attempt < 100 && f->fd < 0; ++attempt) {
      f->temp = f->path + "." + std::to_string(getpid()) + "." +
                std::to_string(__atomic_add_fetch(&serial, 1, __ATOMIC_RELAXED)) + ".tmp";
      f->fd = kos_open(f->temp.c_str(), KOS_O_RDWR | KOS_O_CREAT | KOS_O_EXCL);
      if (f->fd < 0 && errno != EEXIST) break;
    }
  } else {
    f->fd = kos_open(f->path.c_str(), 0);
  }
  if (f->fd < 0) {
    delete f;
    return writing ? -32 : -26;
  }
  *out = &f->stream;
  return 0;
}

// Ends the stream and frees it, along with the name it points to. For a written file the order is
// flush, sync, close, rename: syncing first keeps a crash from leaving the target's name on a file
// whose data never reached the disk. If a step fails, or remove is set, the temporary file is
// deleted and the old target stays as it was.
ZYN_API int PrfFileStreamClose(PrfSet*, PrfStream* stream, int remove) {
  if (stream == nullptr) return 0;
  auto* f = static_cast<FileStream*>(stream->handle);
  int status = 0;
  if (f->writing && !remove) {
    if (f->failed || !WriteAll(f->fd, f->buffer, f->count) || kos_fsync(f->fd) != 0) status = -2;
  }
  if (kos_close(f->fd) != 0) status = -2;
  if (f->writing) {
    // The rename is the last condition, so it is tried only when nothing failed and the file is
    // wanted. A removal that was asked for is not reported as an error.
    if (remove || status != 0 || kos_rename(f->temp.c_str(), f->path.c_str()) != 0) {
      kos_unlink(f->temp.c_str());
      if (!remove) status = -2;
    }
  }
  delete f;
  return status;
}

ZYN_API int16_t ZynPrfPersistStore(PrfSet* set, const ZynPrfPersistArg* record) {
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  ZynPrfPersistArg r{};
  // Once Enter has succeeded, each way out goes through Leave; only a failed Enter returns
  // directly.
  if (int status = CheckArg(record, &r)) return call.Leave(status);
  Gsv* gsv = call.gsv;
  PrfStream* s = r.stream;
  int status = 0;
  if (s == nullptr) status = PrfFileStreamOpen(set, &s, r.path, 1);
  if (status != 0) return call.Leave(PrfFail(gsv, status, r.path, 0));
  // A value the caller has already put in the stream is kept; the one from the argument record
  // only fills an empty place.
  if (s->value == 0) s->value = r.value;
  s->context = set;
  status = StoreWorker(set, s, r.callback);
  s->context = nullptr;
  // Copied because the name may point into the FileStream, which the close below deletes, while
  // the message after it still needs the text.
  const std::string name = s->name != nullptr ? s->name : r.path != nullptr ? r.path : "";
  // Only a stream opened here is closed here; a caller's stream stays open. The result of the
  // close counts, since the last buffered bytes are written there and the target is replaced
  // there.
  if (r.stream == nullptr) {
    const int closed = PrfFileStreamClose(set, s, status != 0);
    if (status == 0 && closed != 0) status = PRF_E_STORE;
  }
  if (status != 0) PrfFail(gsv, PRF_E_STORE, name.c_str(), status);
  return call.Leave(status);
}

ZYN_API int16_t ZynPrfPersistLoad(PrfSet* set, const ZynPrfPersistArg* record) {
  SetCall call;
  if (int status = call.Enter(set)) return static_cast<int16_t>(status);
  ZynPrfPersistArg r{};
  if (int status = CheckArg(record, &r)) return call.Leave(status);
  Gsv* gsv = call.gsv;
  // Loading numbers entries from 0: a set that holds anything would mix them.
  if (set->queries > 0 || PrfPoolCount(set->pools[kPoolQry]) > 0 || set->live_results > 0)
    return call.Leave(ZYN_E_VALUE);
  PrfStream* s = r.stream;
  int status = 0;
  if (s == nullptr) status = PrfFileStreamOpen(set, &s, r.path, 0);
  if (status != 0) return call.Leave(PrfFail(gsv, status, r.path, 0));
  if (s->value == 0) s->value = r.value;
  s->context = set;
  Saved saved;
  Reader reader{s};
  const bool read = ReadAll(set, reader, saved, r.callback);
  const char* name = s->name != nullptr ? s->name : r.path != nullptr ? r.path : "";
  std::string kept = name;
  Checker check{saved};
  // Run must not see a half-read stream, so it is skipped when ReadAll fails. Build is reached
  // only when both have passed.
  if (!read || !check.Run(set)) {
    status = PrfFail(gsv, PRF_E_LOAD, kept.c_str(), 0);
  } else {
    status = Build(set, saved);
    // Nonzero only when a callback read a value for the set. Otherwise the set keeps the value it
    // had.
    if (status == 0 && saved.value != 0) set->value = saved.value;
  }
  s->context = nullptr;
  if (r.stream == nullptr) PrfFileStreamClose(set, s, 0);
  return call.Leave(status);
}

}  // extern "C"
