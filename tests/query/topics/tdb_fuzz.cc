// Topic databases come with data: a database whose entries are damaged (references past the
// counts, chains that loop, free chains through items in use, texts of any kind, tables grown)
// must open, be walked, printed and edited with clear errors, never a wild read or a hang.
//
// The input: a flags byte (bit 0: edit the set; bit 1: walk and edit an edited set over it;
// bit 2: reopen the damaged file read-only and walk it again), then records of seven bytes, each
// a raw write into a copy of a small valid topic database (through the driver's slots, with the
// orders not kept): an attribute (index into kAttributes), a 16-bit little-endian entry and a
// 32-bit little-endian value (for texts the value's low byte picks one of kTexts; the header values
// are written as such).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"

namespace {

// The attributes written, and header values as -(index + 1).
const int kAttributes[] = {
    TPC_ATTR_OP,          TPC_ATTR_OPARG,        TPC_ATTR_IID,     TPC_ATTR_STAMP,
    TPC_ATTR_STASH,       TPC_ATTR_FLAGS,        TPC_ATTR_CLINK,   TPC_ATTR_PLINK,
    TPC_ATTR_PNODE,       TPC_ATTR_CNODE,        TPC_ATTR_PNEXT,   TPC_ATTR_CNEXT,
    TPC_ATTR_WEIGHT,      TPC_ATTR_THRESH,       TPC_ATTR_NAMEIDX, TPC_ATTR_VALUEIDX,
    -(TPC_HDR_MAJOR + 1), -(TPC_HDR_MAXIID + 1), TPC_ATTR_NAME,    TPC_ATTR_VALUE,
    TPC_ATTR_ZONE,        TPC_ATTR_ANNOT};

bool IsText(int a) {
  return a == TPC_ATTR_NAME || a == TPC_ATTR_VALUE || a == TPC_ATTR_ZONE || a == TPC_ATTR_ANNOT;
}
bool IsLink(int a) {
  return a >= TPC_ATTR_PNODE && a <= TPC_ATTR_THRESH;
}
const char* const kTexts[] = {"",          "a",
                              "Zebra",     "title body",
                              "1:0(`t`)",  "2:1(<Or>(`a`(`x`=`y`))(`b`))",
                              "9:9(",      "1:1(`t`(<And>(`a`=`b`)))",
                              "(a, b, c)", "``",
                              "$f value",  "\xff\xfe"};

const std::string& Base(Gsv* gsv) {
  static std::string bytes;
  if (!bytes.empty()) return bytes;
  const std::string path = zyn_fuzz::ScratchDir() + "/base.std";
  TopicSetDriver* set = nullptr;
  if (TdrvTdbOpen(gsv, &set, path.c_str(),
                  TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_WRITE | TPC_ACCESS_CREATE,
                  0) != 0)
    abort();
  TopicId top = 0, mid = 0, zone = 0, word = 0, filter = 0;
  TpcTopicCreate(gsv, set, &top, "top", TPOP_AND);
  TpcTopicCreate(gsv, set, &mid, nullptr, TPOP_PHRASE);
  TpcTopicCreate(gsv, set, &zone, "zone", TPOP_IN);
  TpcTopicCreate(gsv, set, &word, "cat", TPOP_WORD);
  TPC_filter_create(gsv, set, &filter, nullptr, "title", TPOP_EQ, "x");
  TpcTopicTextSet(gsv, zone, TPC_ATTR_VALUE, "(a, b)", 7);
  TpcTopicLink(gsv, nullptr, top, mid, -1, nullptr, 0);
  TpcTopicLink(gsv, nullptr, mid, word, -1, nullptr, 0);
  TpcTopicLink(gsv, nullptr, top, zone, -1, nullptr, 0);
  TpcTopicLink(gsv, nullptr, zone, word, -1, nullptr, 0);
  TpcTopicLink(gsv, nullptr, top, filter, -1, nullptr, 0);
  TopicId spare = 0;
  TpcTopicCreate(gsv, set, &spare, "spare", TPOP_OR);
  TpcTopicDelete(gsv, spare, 0);
  if (TdrvTdbClose(gsv, set) != 0) abort();
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) abort();
  char chunk[4096];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

void Walk(Gsv* gsv, TopicSetDriver* set) {
  intptr_t topics = 0, names = 0, values = 0;
  TpcSetValueGet(gsv, set, TPC_HDR_TOPICS, &topics);
  TpcSetValueGet(gsv, set, TPC_HDR_NAMES, &names);
  TpcSetValueGet(gsv, set, TPC_HDR_VALUES, &values);
  if (topics > 24) topics = 24;
  for (intptr_t i = 0; i < topics; ++i) {
    const TopicId t = set->base | static_cast<uint32_t>(i);
    // A topic's own attributes, and those of its first child link.
    for (int a : {TPC_ATTR_OP, TPC_ATTR_OPARG, TPC_ATTR_IID, TPC_ATTR_STAMP, TPC_ATTR_STASH,
                  TPC_ATTR_FLAGS, TPC_ATTR_CLINK, TPC_ATTR_PLINK})
      TPC_sugar_int(gsv, t, a);
    for (int a : {TPC_ATTR_NAME, TPC_ATTR_VALUE, TPC_ATTR_ANNOT, TPC_ATTR_ZONE})
      TPC_sugar_text(gsv, t, a);
    const TopicId link = static_cast<TopicId>(TPC_sugar_int(gsv, t, TPC_ATTR_CLINK));
    if (link != 0)
      for (int a = TPC_ATTR_PNODE; a <= TPC_ATTR_THRESH; ++a) TPC_sugar_int(gsv, link, a);
    TpcChildCount(gsv, t);
    TpcParentCount(gsv, t);
    TpcChildNth(gsv, t, -1);
    TpcTopicFlagClass(gsv, t);
    char buffer[512];
    TPCbplus_print(gsv, t, buffer, sizeof buffer, i & 3);
    TpcZoneSpec* spec = nullptr;
    if (TpcZoneOfTopic(gsv, t, &spec) == 0) {
      char* text = nullptr;
      int32_t length = 0;
      if (PqZoneSpecText(gsv, spec, &text, &length) == 0) PqZoneSpecTextFree(gsv, text);
      TpcZoneSpecDestroy(gsv, spec);
    }
    TopicId rewritten = 0;
    if (TpcPrecedenceApply(gsv, TpcDefaultSet(gsv, nullptr), t, &rewritten, 0) == 0 &&
        rewritten != 0)
      TpcTopicDelete(gsv, rewritten, 1);
  }
  for (intptr_t p = 0; p < names && p < 64; ++p) {
    int32_t found = 0;
    TpcTopicFind(gsv, set, TPC_FIND_AT, static_cast<uintptr_t>(p), &found);
  }
  int32_t at = 0;
  TpcTopicFind(gsv, set, TPC_FIND_NAME, reinterpret_cast<uintptr_t>("m"), &at);
  TopicId found = 0;
  TpcValueTopicFind(gsv, set, &found, TPC_ANY_NAME, "cat", TPOP_WORD, 0);
  TpcFilterTopicFind(gsv, set, &found, TPC_ANY_NAME, "title", TPOP_EQ, "x");
}

void Edit(Gsv* gsv, TopicSetDriver* set) {
  TopicId made = 0, word = 0;
  TpcTopicCreate(gsv, set, &made, "fresh", TPOP_OR);
  TpcWordTopicMake(gsv, set, &word, TPC_ANY_NAME, "cat", TPOP_WORD, 0, 1);
  if (made != 0 && word != 0) TpcTopicLink(gsv, nullptr, made, word, 0, nullptr, 1);
  TpcTopicLink(gsv, nullptr, set->base | 1, made, 1, nullptr, 1);
  TpcTopicRename(gsv, set->base | 2, "renamed");
  TpcTopicDelete(gsv, set->base | 1, 1);
  TpcIidAssign(gsv, set, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  const std::string& base = Base(gsv);
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const std::string path = zyn_fuzz::WriteScratchFile(
      "fuzz.std", reinterpret_cast<const uint8_t*>(base.data()), base.size());
  TpcSessionSetsOpen(gsv, nullptr);
  TopicSetDriver* set = nullptr;
  if (TdrvTdbOpen(gsv, &set, path.c_str(),
                  TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128 | TPC_ACCESS_WRITE, 0) != 0)
    abort();
  // Raw writes: the slots keep no name or value order while the index switch is on.
  TdrvTdbHeaderSet(gsv, set, TPC_HDR_NOINDEX, 1);
  const int fields = static_cast<int>(sizeof kAttributes / sizeof kAttributes[0]);
  for (size_t at = 1; at + 7 <= size; at += 7) {
    const int field = data[at] % fields;
    const uint32_t entry = data[at + 1] | (data[at + 2] << 8);
    const uint32_t value = data[at + 3] | (data[at + 4] << 8) | (data[at + 5] << 16) |
                           (static_cast<uint32_t>(data[at + 6]) << 24);
    const int attribute = kAttributes[field];
    if (attribute < 0) {
      TdrvTdbHeaderSet(gsv, set, -attribute - 1, static_cast<int32_t>(value));
    } else if (IsText(attribute)) {
      const char* text = kTexts[value % (sizeof kTexts / sizeof kTexts[0])];
      TdrvTdbTextSet(gsv, set, set->base | entry, attribute, text,
                     static_cast<int32_t>(strlen(text)) + 1);
    } else {
      const TopicId id = IsLink(attribute) ? set->link_base | entry : set->base | entry;
      TdrvTdbIntSet(gsv, set, id, attribute, static_cast<int32_t>(value));
    }
  }
  TdrvTdbHeaderSet(gsv, set, TPC_HDR_NOINDEX, 0);
  Walk(gsv, set);
  if (flags & 2) {
    TopicSetDriver* edit = nullptr;
    if (TdrvEditNew(gsv, &edit, set, TPC_ACCESS_SYSTEM | TPC_ACCESS_LEVEL128) == 0) {
      Walk(gsv, edit);
      Edit(gsv, edit);
      Walk(gsv, edit);
      TdrvEditFree(gsv, edit);
    }
  }
  if (flags & 1) {
    Edit(gsv, set);
    Walk(gsv, set);
  }
  TdrvTdbClose(gsv, set);
  if ((flags & 4) && TdrvTdbOpen(gsv, &set, path.c_str(), TPC_ACCESS_SYSTEM, 0) == 0) {
    Walk(gsv, set);
    TdrvTdbClose(gsv, set);
  }
  TpcSessionSetsClose(gsv);
  return 0;
}
