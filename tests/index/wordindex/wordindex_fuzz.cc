// Fuzzes the word index's readers of stored lists and of the word tree. One word index is made per
// process (4200 words, so that a tree exists, with qualify values); each input then replaces
// either the stored list of one word (first byte even: the rest is the list, its first byte
// split off as the qualify entry's length) or the tree's header and first nodes (first byte odd),
// and every reader runs over it: term opens and loads, next and seek, gathers at each width,
// probes, statistics, purges, one document's instances, and finds through the tree.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"
#include "support/fw_writer.h"

namespace {

constexpr uint16_t kDocs = 50;
constexpr int kWords = 4200;

struct Index {
  Gsv* gsv = nullptr;
  KdbHandle* db = nullptr;
  FwHandle* writer = nullptr;
  FwPartView part{};
  std::vector<std::string> words;
};

Index* g_index = nullptr;

std::string Word(int i) {
  char w[16];
  snprintf(w, sizeof w, "w%05d", i);
  return w;
}

void Close() {
  if (g_index == nullptr) return;
  FwHandleClose(g_index->gsv, g_index->writer);
  KDB_destroy(g_index->gsv, g_index->db);
  delete g_index;
  g_index = nullptr;
}

Index* Make() {
  if (g_index != nullptr) return g_index;
  Gsv* gsv = zyn_fuzz::Session();
  auto* x = new Index;
  x->gsv = gsv;
  zyn_test::FwIndexShape shape;
  shape.qualify_width = 1;
  const std::string dir = zyn_fuzz::ScratchDir();
  const std::string cls = zyn_fuzz::WriteScratchFile(
      "fw_class.ddd", reinterpret_cast<const uint8_t*>(zyn_test::FwDescriptor(shape).data()),
      zyn_test::FwDescriptor(shape).size());
  if (KDB_open_create(gsv, &x->db, (dir + "/fw.did").c_str(), 0, 0, cls.c_str()) != 0 ||
      zyn_test::FwConfigure(gsv, x->db, shape) != 0 ||
      FwHandleOpen(gsv, &x->writer, nullptr, x->db) != 0)
    abort();
  zyn_test::FwWriter w(gsv);
  for (int i = 0; i < kWords; ++i) {
    x->words.push_back(Word(i));
    w.Add(FW_KIND_WORD, Word(i), static_cast<uint16_t>(i % kDocs), static_cast<uint32_t>(i), 1);
  }
  w.SetDocuments(kDocs);
  if (w.Write(x->writer) != 0) abort();
  x->part = FwPartView{x->db, nullptr, 100, 1, 0, kDocs, nullptr};
  g_index = x;
  atexit(Close);
  return x;
}

void ReadLists(Index* x, FwHandle* h, const uint8_t* data, size_t size) {
  Gsv* gsv = x->gsv;
  const int data_field = h->schema->data_field;
  const size_t q = size > 0 ? data[0] % 16 : 0;
  const size_t rest = size > 0 ? size - 1 : 0;
  const size_t qn = q < rest ? q : rest;
  KDBF_write_huge(gsv, x->db, data_field, 0, data + 1 + qn, static_cast<int32_t>(rest - qn));
  KDBF_write_entry(gsv, x->db, h->schema->qualify_field, 0, data + 1, static_cast<int32_t>(qn));
  const FwLookupCursor term{x->words[0].c_str(), 1, TPOP_WORD, FW_KIND_WORD};
  FwList list{};
  if (FwListOpenTerm(gsv, h, &list, &term, 1) == 0) {
    const FwCodec* c = FwCodecSelect(gsv, h, &list);
    for (int i = 0; i < 64 && c->next(gsv, h, &list) == 0; ++i) {
    }
  }
  FwListClear(gsv, h, &list);
  for (uint8_t width : {1, 8, 16, 32}) {
    uint8_t vector[4 * kDocs] = {};
    uint8_t seen[(kDocs + 7) / 8] = {};
    uint16_t order[kDocs] = {};
    EvWordGather g{};
    g.width = width;
    g.vector = vector;
    g.flags = width == 16 ? EV_GATHER_RATIO : 0;
    g.weights = width == 16 ? EV_WEIGHTS_DEFAULT : nullptr;
    g.seen = EvSeenDocs{seen, order, 0, 0};
    FwListOpenTermDocs(gsv, h, &term, &g, 0);
  }
  FwList raw{};
  raw.entry = 0;
  raw.kind = FW_KIND_WORD;
  raw.qualifier = 1;
  const FwCodec* c = FwCodecSelect(gsv, h, &raw);
  if (c->open(gsv, h, &raw, 1, 1) == 0) {
    uint32_t d = 0, p = 0, s = 0, n = 0;
    c->stats(gsv, h, &raw, FW_DOC_END, &d, &p, &s, &n);
    c->stats(gsv, h, &raw, 3, &d, &p, &s, &n);
    for (uint16_t doc : {0, 3, 49}) {
      FwRange in{0, 0x20000, doc}, out{};
      c->probe(gsv, h, &raw, &out, &in, doc & 1);
      c->seek(gsv, h, &raw, doc);
      c->next(gsv, h, &raw);
    }
    uint8_t deleted[(kDocs + 7) / 8] = {0x21, 0, 0x80};
    std::vector<uint16_t> renumber(kDocs);
    for (uint16_t d2 = 0; d2 < kDocs; ++d2) renumber[d2] = d2 % 7 == 0 ? 0xFFFF : d2;
    c->purge(gsv, h, &raw, deleted, renumber.data());
    c->next(gsv, h, &raw);
  }
  FwListClear(gsv, h, &raw);
  FwList one{};
  one.entry = 0;
  one.kind = FW_KIND_WORD;
  FwInst* chain = nullptr;
  HEAP* heap = HEAP_create(gsv, 0, 0, "fuzz");
  if (FwListDocRead(gsv, h, &one, 3, heap, &chain) == 0) {
    for (FwInst* i = chain; i != nullptr; i = i->next) {
    }
  }
  HEAP_destroy(gsv, heap);
}

void Descend(Index* x, FwHandle* h, const uint8_t* data, size_t size) {
  Gsv* gsv = x->gsv;
  const int field = h->schema->index_field;
  // The header of the word tree, then nodes from entry 16.
  for (size_t i = 0; i + 3 <= size && i / 3 < 200; i += 3) {
    const int32_t entry = i == 0 ? 1 : static_cast<int32_t>(15 + i / 3);
    KDBF_write_entry(gsv, x->db, field, entry, data + i, 3);
  }
  for (int k = 0; k < 6; ++k) {
    const std::string& w = x->words[(k * 997 + size) % x->words.size()];
    for (KdbCompareFn cmp : {kdbfn_strcmp, kdbfn_stricmp}) {
      FwBtKey key{'.', w.c_str(), FW_KIND_WORD, cmp};
      int32_t entry = -1;
      FwBtreeFind(gsv, h, FW_TREE_WORDS, &key, &entry);
    }
    FwLookupCursor c{w.c_str(), 0, TPOP_WORD, FW_KIND_WORD};
    FwLookupResult* r = nullptr;
    if (FwLookup(gsv, &r, nullptr, h, &c) == 0) FwLookupFree(gsv, r);
  }
  int32_t first = 0, count = 0;
  FwClassRangeGet(gsv, h, FW_KIND_WORD, &first, &count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Index* x = Make();
  FwHandle* h = nullptr;
  FwHandleOpenArgs args{};
  args.partition = &x->part;
  if (FwHandleOpen(x->gsv, &h, &args, nullptr) != 0) abort();
  if (data[0] % 2 == 0)
    ReadLists(x, h, data + 1, size - 1);
  else
    Descend(x, h, data + 1, size - 1);
  FwHandleClose(x->gsv, h);
  return 0;
}
