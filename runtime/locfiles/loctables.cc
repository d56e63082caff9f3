// The character tables and maps of a locale file: "table" (256-byte tables of a single-byte
// set), "mtable" (maps of any set) and "sortorder" (a sort map from characters in order).
#include <algorithm>
#include <cstring>
#include <vector>

#include <zyn/guess.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include "runtime/locfiles/locfiles_internal.h"

namespace {

using namespace zyn_locf;

constexpr uint8_t kLetter = 32;  // the class bit the older form adds to its upper and lower case

// Turns an order list (byte values in sort order up to the first 0) into a sort table: byte 0
// sorts first, then the listed bytes, then every byte not listed in ascending order.
int OrderToSort(Gsv* gsv, const uint8_t* order, uint8_t* sort, CdbNode* node) {
  bool listed[256] = {};
  uint8_t complete[256];
  int n = 0;
  for (int i = 0; i < 256 && order[i] != 0; ++i) {
    if (listed[order[i]]) return Fail(gsv, node, LOCF_E_SORT_TWICE, static_cast<int>(order[i]));
    listed[order[i]] = true;
    complete[n++] = order[i];
  }
  for (int b = 1; b < 256; ++b)
    if (!listed[b]) complete[n++] = static_cast<uint8_t>(b);
  sort[0] = 0;
  for (int i = 0; i < n; ++i) sort[complete[i]] = static_cast<uint8_t>(i + 1);
  return 0;
}

// The forms of a map's source and of its target (kind: the class map takes two-byte class
// words; the case maps map a character to one of its own set).
uint16_t Form(const KduCharSet* set, int kind) {
  uint16_t source = set->kind == CSET_KIND_DOUBLEBYTE  ? 2
                    : set->kind == CSET_KIND_MULTIBYTE ? 0
                                                       : 1;
  if (kind == kCtype) return source | 32;
  if (source == 1) return 1 | 16;
  if (source == 2) return 2 | 32;
  return 0;
}

}  // namespace

namespace zyn_locf {

int ReadTable(Gsv* gsv, KduLocale* locale, CdbNode* node, bool older_form) {
  // a. Tables index bytes: only a single-byte set has them.
  if (locale->charset->kind > CSET_KIND_SINGLEBYTE) return Fail(gsv, node, LOCF_E_TABLE_SET);
  // b. The texts, each at its position or after the one before.
  uint8_t bytes[256] = {};
  if (TableTexts(gsv, node, bytes, LOCF_E_TABLE_PAST) < 0) return -2;
  // c. The table on the locale's heap.
  auto* table = static_cast<uint8_t*>(HEAP_alloc(gsv, locale->heap, 256, HEAP_NO_COLOR));
  if (table == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, CSET_E_NOMEM);
    return At(gsv, node);
  }
  switch (Int(gsv, node, 1)) {
    case kCtype:
      memcpy(table, bytes, 256);
      if (older_form)
        for (int i = 0; i < 256; ++i)
          if (table[i] == LOC_UPPER || table[i] == LOC_LOWER) table[i] |= kLetter;
      locale->ctype_table = table;
      break;
    case kToUpper:
      memcpy(table, bytes, 256);
      locale->upper_table = table;
      break;
    case kToLower:
      memcpy(table, bytes, 256);
      locale->lower_table = table;
      break;
    default:  // SORTMAP and SORTORDER: an order list
      if (OrderToSort(gsv, bytes, table, node) < 0) return -2;
      locale->sort_table = table;
      break;
  }
  return 0;
}

int ReadMtable(Gsv* gsv, KduLocale* locale, CdbNode* node) {
  int kind = Int(gsv, node, 1);
  if (kind == kSortMap || kind == kSortOrder) return 0;  // sort maps come from "sortorder"
  KduCharSet* set = locale->charset;
  std::vector<MapEntry> entries;
  for (CdbNode* m : Children{gsv, node}) {
    MapEntry e{0, 0, 0, 0, m};
    if (CharArg(gsv, m, 1, &e.source, &e.source_length) < 0 ||
        CharArg(gsv, m, 2, &e.target, &e.target_length) < 0)
      return -2;
    entries.push_back(e);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MapEntry& a, const MapEntry& b) { return a.source < b.source; });
  // A character the map does not list has no class (invalid code 0 of one byte); a case map
  // gives it back unchanged (an invalid code without bytes, which the map operations read as
  // "no counterpart").
  uint8_t invalid_length = kind == kCtype ? 1 : 0;
  CSetMap* map = nullptr;
  if (BuildMap(set, set->heap, set->name, Form(set, kind), 0, invalid_length, entries, node, &map) <
      0)
    return -2;
  if (kind == kCtype) locale->ctype_map = map;
  if (kind == kToUpper) locale->upper_map = map;
  if (kind == kToLower) locale->lower_map = map;
  return 0;
}

int ReadSortorder(Gsv* gsv, KduLocale* locale, CdbNode* node) {
  KduCharSet* set = locale->charset;
  std::vector<MapEntry> entries;
  // Weights count from 1 in the order of the characters: a map gives 0 for "no counterpart", so
  // a first weight of 0 would be lost. A character not listed sorts after every listed one.
  constexpr uint32_t kMaxWeight = 0xFFFE;
  uint32_t weight = 0;
  for (CdbNode* c : Children{gsv, node}) {
    MapEntry e{0, 0, 0, 2, c};
    if (CharArg(gsv, c, 1, &e.source, &e.source_length) < 0) return -2;
    if (++weight > kMaxWeight) return Fail(gsv, c, LOCF_E_TOO_MANY, static_cast<int>(kMaxWeight));
    e.target = weight;
    if (set->kind <= CSET_KIND_SINGLEBYTE && e.source_length != 1)
      return Fail(gsv, c, LOCF_E_MAP_ENTRY, static_cast<int>(e.source_length), 2, set->name);
    entries.push_back(e);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const MapEntry& a, const MapEntry& b) { return a.source < b.source; });
  CSetMap* map = nullptr;
  if (BuildMap(set, set->heap, set->name, 0, kMaxWeight + 1, 2, entries, node, &map) < 0) return -2;
  locale->sort_map = map;
  return 0;
}

}  // namespace zyn_locf
