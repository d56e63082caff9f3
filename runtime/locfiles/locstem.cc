// The stem table of a locale file ("stemtable"): its rules, labels and their jumps.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/locfiles/locfiles_internal.h"

namespace {

using namespace zyn_locf;

// A value of the file that goes into a 16-bit field of a rule or the table.
bool Within(Gsv* gsv, CdbNode* node, int32_t value, int32_t low, int32_t high) {
  if (value >= low && value <= high) return true;
  Fail(gsv, node, LOCF_E_RANGE, static_cast<int>(value), static_cast<int>(low),
       static_cast<int>(high));
  return false;
}

struct Builder {
  Gsv* gsv;
  KduLocale* locale;
  LocStemTable* table = nullptr;
  uint32_t capacity = 0;  // rules allocated
  // The jumps still to resolve: rule index and label name (with the node, for messages).
  struct Jump {
    uint32_t rule;
    std::string label;
    CdbNode* node;
  };
  std::vector<Jump> jumps;
  std::vector<std::pair<std::string, uint32_t>> labels;  // name and the rule it stands for

  char* Copy(const char* text, uint16_t* length) {
    size_t n = text != nullptr ? strlen(text) : 0;
    *length = static_cast<uint16_t>(n);
    if (n == 0) return nullptr;
    auto* copy = static_cast<char*>(
        HEAP_alloc(gsv, locale->heap, static_cast<uint32_t>(n) + 1, HEAP_NO_COLOR));
    if (copy != nullptr) memcpy(copy, text, n + 1);
    return copy;
  }

  void Free() {
    if (table == nullptr) return;
    for (uint32_t i = 0; table->rules != nullptr && i < capacity; ++i) {
      if (table->rules[i].text != nullptr) HEAP_free(gsv, locale->heap, table->rules[i].text);
      if (table->rules[i].replacement != nullptr)
        HEAP_free(gsv, locale->heap, table->rules[i].replacement);
    }
    if (table->rules != nullptr) HEAP_free(gsv, locale->heap, table->rules);
    HEAP_free(gsv, locale->heap, table);
    table = nullptr;
  }

  int NoMemory(CdbNode* node) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return At(gsv, node);
  }

  int Build(CdbNode* node);
};

int Builder::Build(CdbNode* stem) {
  // 1. The table and one rule per child at most (labels and minlen make none).
  uint32_t children = static_cast<uint32_t>(CDB_get_childct(gsv, stem, 0));
  if (children > UINT16_MAX) return Fail(gsv, stem, LOCF_E_TOO_MANY, UINT16_MAX);
  table = static_cast<LocStemTable*>(
      HEAP_alloc(gsv, locale->heap, sizeof(LocStemTable), HEAP_NO_COLOR));
  if (table == nullptr) return NoMemory(stem);
  memset(static_cast<void*>(table), 0, sizeof *table);
  table->heap = locale->heap;
  if (children > 0) {
    table->rules = static_cast<LocStemRule*>(HEAP_alloc(
        gsv, locale->heap, children * static_cast<uint32_t>(sizeof(LocStemRule)), HEAP_NO_COLOR));
    if (table->rules == nullptr) return NoMemory(stem);
    capacity = children;
    memset(static_cast<void*>(table->rules), 0, children * sizeof(LocStemRule));
  }
  // 2. The defaults: the last place the text fits, any length.
  int32_t position = -1;
  int32_t min_length = 0;
  // 3. The children in order.
  for (CdbNode* c : Children{gsv, stem}) {
    uint32_t i = table->count;
    CdbNode* pos = CDB_get_childkw(gsv, c, kLocPosition, 0);
    if (pos != nullptr && !Within(gsv, pos, Int(gsv, pos, 1), INT16_MIN, INT16_MAX)) return -2;
    if (c->id == kLocMinlen) {
      int32_t n = Int(gsv, c, 1);
      if (!Within(gsv, c, n, 0, UINT16_MAX)) return -2;
      table->min_length = static_cast<uint16_t>(n);
      continue;
    }
    if (c->id == kLocLabel) {
      if (pos != nullptr) position = Int(gsv, pos, 1);
      if (CdbNode* m = CDB_get_childkw(gsv, c, kLocMinlen, 0)) {
        if (!Within(gsv, m, Int(gsv, m, 1), 0, INT16_MAX)) return -2;
        min_length = Int(gsv, m, 1);
      }
      const char* name = Text(gsv, c, 1);
      if (name == nullptr || name[0] == '\0') return Fail(gsv, c, LOCF_E_LABEL_EMPTY);
      for (const auto& l : labels)
        if (l.first == name) return Fail(gsv, c, LOCF_E_LABEL_TWICE, name);
      labels.emplace_back(name, i);
      continue;
    }
    // A map rule, a jump (a map without text) or a doubles rule.
    LocStemRule& r = table->rules[i];
    bool map = c->id == kLocMap;
    int label_arg = map ? 3 : 1;
    int min_arg = map ? 4 : 2;
    if (map) {
      r.text = Copy(Text(gsv, c, 1), &r.text_length);
      r.replacement = Copy(Text(gsv, c, 2), &r.replacement_length);
      if ((r.text_length > 0 && r.text == nullptr) ||
          (r.replacement_length > 0 && r.replacement == nullptr))
        return NoMemory(c);
      r.kind = r.text_length > 0 ? LOC_STEM_MAP : LOC_STEM_JUMP;
    } else {
      r.kind = LOC_STEM_DOUBLES;
    }
    int32_t n = min_length;
    if (HasArg(gsv, c, min_arg)) {
      n = Int(gsv, c, min_arg);
      if (!Within(gsv, c, n, 0, INT16_MAX)) return -2;
    }
    r.min_length = static_cast<int16_t>(n);
    r.position = static_cast<int16_t>(pos != nullptr ? Int(gsv, pos, 1) : position);
    const char* label = Text(gsv, c, label_arg);
    if (label == nullptr || label[0] == '\0') {
      r.next = static_cast<uint16_t>(i + 1);
    } else {
      jumps.push_back({i, label, c});
    }
    ++table->count;
  }
  // 4. Every jump names a label; all unknown ones are reported before the table fails.
  bool unknown = false;
  for (const Jump& j : jumps) {
    const std::pair<std::string, uint32_t>* found = nullptr;
    for (const auto& l : labels)
      if (l.first == j.label) found = &l;
    if (found == nullptr) {
      Fail(gsv, j.node, LOCF_E_LABEL_UNKNOWN, j.label.c_str());
      unknown = true;
    } else {
      table->rules[j.rule].next = static_cast<uint16_t>(found->second);
    }
  }
  return unknown ? -2 : 0;
}

}  // namespace

namespace zyn_locf {

int ReadStemTable(Gsv* gsv, KduLocale* locale, CdbNode* node) {
  Builder b{gsv, locale, nullptr, 0, {}, {}};
  if (b.Build(node) < 0) {
    b.Free();  // 5. a failure frees the table and its texts
    return -2;
  }
  locale->stem_table = b.table;
  return 0;
}

}  // namespace zyn_locf
