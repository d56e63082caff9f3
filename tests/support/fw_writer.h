// A small word-index writer for tests and benchmarks: descriptors of level-1 and level-2 word
// indexes, and an inverter that takes instances (kind, text, document, position, side values) in
// document order, sorts the terms as the index expects (kind, then the session locale's
// collation), chains their instances into the builder's pages and writes every term through
// FwListBuild and FwListWrite, then the cluster columns, the document count and the word b-tree.
// Zone terms get their text only (the zone codec is not there yet).
//
// No GoogleTest here: the benchmarks use it too.
#ifndef ZYN_TESTS_SUPPORT_FW_WRITER_H
#define ZYN_TESTS_SUPPORT_FW_WRITER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

struct FwIndexShape {
  int level = 2;
  bool casedex = true;
  bool stemdex = true;
  bool soundex = true;
  int location_width = 0;  // 0: no location values
  int qualify_width = 0;
  bool zones = true;  // level 2: a Zone kind; level 1: FWZONE
  bool attributes = true;
};

// The descriptor text of a word index of the shape.
inline std::string FwDescriptor(const FwIndexShape& s) {
  std::string d = "$control: 1\ndescriptor:\n{\n";
  const bool l2 = s.level == 2;
  d += "data-table: w\n{\n";
  // The variable-width fields share two heaps: a packed database holds at most 16 areas.
  d += l2 ? "varwidth: FwText hw\nvarwidth: FwData hw\nfixwidth: FwEncode 1 UNSIGNED-INTEGER\n"
          : "varwidth: FWWORD hw\nvarwidth: FWDATA hw\n";
  if (s.location_width) d += "varwidth: Location hw\n";
  if (s.qualify_width) d += "varwidth: Qualify hw\n";
  // Lists and their side entries may pass 64 KiB: sizes and offsets of 4 bytes.
  for (const char* f : {l2 ? "FwData" : "FWDATA", "Location", "Qualify"}) {
    if ((std::string(f) == "Location" && !s.location_width) ||
        (std::string(f) == "Qualify" && !s.qualify_width))
      continue;
    d += std::string("fixwidth: ") + f + "_SZ 4 UNSIGNED-INTEGER\nfixwidth: " + f +
         "_OF 4 UNSIGNED-INTEGER\n";
  }
  d += "}\n";
  d += std::string("data-table: b\n{\nfixwidth: ") + (l2 ? "FwBTree" : "FWIDX") + " 3 TEXT\n}\n";
  if (s.casedex) d += "data-table: c\n{\nfixwidth: CASEDEX 3 UNSIGNED-INTEGER\n}\n";
  if (s.stemdex) d += "data-table: s\n{\nfixwidth: STEMDEX 3 UNSIGNED-INTEGER\n}\n";
  if (s.soundex) d += "data-table: x\n{\nfixwidth: SOUNDEX 3 UNSIGNED-INTEGER\n}\n";
  d += "data-table: g\n{\n";
  if (l2)
    d += "varwidth: Types hg\nvarwidth: Config hg\nvarwidth: Word hg\nvarwidth: Zone hg\n"
         "varwidth: Attr hg\nfixwidth: _VERSION 4 UNSIGNED-INTEGER\n"
         "fixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nfixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n";
  if (s.location_width) d += "fixwidth: Location_Bytes 1 UNSIGNED-INTEGER\n";
  if (s.qualify_width) d += "fixwidth: Qualify_Bytes 1 UNSIGNED-INTEGER\n";
  if (!l2 && !s.location_width && !s.qualify_width) d += "fixwidth: SPARE 1 UNSIGNED-INTEGER\n";
  d += "}\n";
  if (!l2 && s.zones) d += "data-table: z\n{\nvarwidth: FWZONE hw\nvarwidth: FWZONEDATA hw\n}\n";
  d += "}\n$$\n";
  return d;
}

// Writes the configuration entries a level-2 index's schema reads, and the side widths.
inline int FwConfigure(Gsv* gsv, KdbHandle* db, const FwIndexShape& s) {
  auto put = [&](const char* field, const std::string& text) {
    return KDBN_write_string(gsv, db, field, 0, text.c_str());
  };
  int rc = 0;
  if (s.level == 2) {
    std::string types = "Word";
    if (s.zones) types += " Zone";
    if (s.attributes) types += " Attr";
    std::string word;
    if (s.casedex) word += "Casedex ";
    if (s.stemdex) word += "Stemdex ";
    if (s.soundex) word += "Soundex ";
    if (s.location_width) word += "Location " + std::to_string(s.location_width) + " ";
    if (s.qualify_width) word += "Qualify " + std::to_string(s.qualify_width) + " ";
    rc |= put("Types", types);
    rc |= put("Config", "PSW");
    rc |= put("Word", word);
    rc |= put("Zone", "");
    rc |= put("Attr", "");
  } else {
    if (s.location_width) rc |= KDBN_write_integer(gsv, db, "Location_Bytes", 0, s.location_width);
    if (s.qualify_width) rc |= KDBN_write_integer(gsv, db, "Qualify_Bytes", 0, s.qualify_width);
  }
  return rc;
}

// One instance of a term.
struct FwTestInstance {
  uint16_t doc;
  uint32_t position;
  uint32_t qualify;
  uint32_t location;
};

class FwWriter {
 public:
  explicit FwWriter(Gsv* gsv) : gsv_(gsv) {}
  ~FwWriter() { FreePages(); }
  FwWriter(const FwWriter&) = delete;
  FwWriter& operator=(const FwWriter&) = delete;

  // Instances arrive in document order, positions ascending within a term's document.
  void Add(int kind, const std::string& text, uint16_t doc, uint32_t position, uint32_t qualify = 0,
           uint32_t location = 0) {
    terms_[{kind, text}].push_back({doc, position, qualify, location});
    docs_ = std::max<uint32_t>(docs_, uint32_t{doc} + 1);
  }
  void SetDocuments(uint32_t n) { docs_ = n; }
  uint32_t documents() const { return docs_; }

  struct Term {
    int kind;
    std::string text;
    std::vector<FwTestInstance> instances;
    int32_t entry = -1;  // its item number (level 1 numbers zones on their own)
  };
  // The terms in item-number order (valid after Write).
  const std::vector<Term>& terms() const { return sorted_; }
  // The item number of a term, or -1.
  int32_t Item(int kind, const std::string& text) const {
    for (const Term& t : sorted_)
      if (t.kind == kind && t.text == text) return t.entry;
    return -1;
  }

  // Writes every term into the handle's database; 0 or the first failure.
  int Write(FwHandle* h, bool tree = true) {
    Sort();
    const FwSchema* s = h->schema;
    int32_t common = 0, zones = 0;
    for (Term& t : sorted_) t.entry = s->level == 1 && t.kind == FW_KIND_ZONE ? zones++ : common++;
    for (size_t i = 0; i < sorted_.size(); ++i) {
      Term& t = sorted_[i];
      FwList list{};
      list.entry = t.entry;
      list.kind = t.kind;
      list.doc = 0xFFFF;
      int rc = 0;
      if (t.kind != FW_KIND_ZONE && !t.instances.empty()) {
        FwBuildTerm term{};
        term.text = t.text.c_str();
        term.kind = static_cast<uint8_t>(t.kind);
        term.newest = Chain(h, t.instances);
        if (term.newest == 0) return -2;
        rc = FwListBuild(gsv_, h, &list, &builder_, &term);
      }
      if (rc == 0) rc = FwListWrite(gsv_, h, &list, t.text.c_str());
      FwListRelease(gsv_, h, &list);
      if (rc != 0) return rc;
    }
    if (Clusters(h, s->stemdex_field, FW_TYPE_STEM) != 0 ||
        Clusters(h, s->soundex_field, FW_TYPE_SOUNDEX) != 0 ||
        Clusters(h, s->casedex_field, FW_TYPE_CASE) != 0)
      return -2;
    if (FwDocCountWrite(gsv_, h, nullptr, docs_) != 0) return -2;
    return tree ? FwBtIndexBuild(gsv_, h) : 0;
  }

 private:
  int Compare(const std::string& a, const std::string& b) const {
    return kdbfn_strcmp(gsv_, reinterpret_cast<uintptr_t>(a.c_str()), b.c_str(),
                        static_cast<int32_t>(b.size() + 1));
  }
  void Sort() {
    sorted_.clear();
    for (auto& [key, list] : terms_) sorted_.push_back({key.first, key.second, list});
    std::stable_sort(sorted_.begin(), sorted_.end(), [this](const Term& a, const Term& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      return Compare(a.text, b.text) < 0;
    });
  }

  FwInstNode* Slot(uint32_t ref) { return &pages_[ref >> 16][ref & 0xFFFF]; }
  uint32_t NewSlot(FwHandle* h) {
    if (pages_.size() <= 1 || next_slot_ >= FW_PAGE_SLOTS) {
      if (pages_.empty()) {
        pages_.push_back(nullptr);
        location_.push_back(nullptr);
        qualify_.push_back(nullptr);
      }
      pages_.push_back(new FwInstNode[FW_PAGE_SLOTS]());
      location_.push_back(h->location_width ? new uint8_t[h->location_width * 2 * 65536]()
                                            : nullptr);
      qualify_.push_back(h->qualify_width ? new uint8_t[h->qualify_width * 2 * 65536]() : nullptr);
      next_slot_ = 0;
      builder_.pages = pages_.data();
      builder_.location = location_.data();
      builder_.qualify = qualify_.data();
      builder_.page_count = static_cast<uint32_t>(pages_.size() - 1);
    }
    return static_cast<uint32_t>(pages_.size() - 1) << 16 | next_slot_++;
  }
  void Side(FwHandle* h, uint32_t ref, int k, const FwTestInstance& i) {
    const uint32_t page = ref >> 16, slot = ref & 0xFFFF;
    auto put = [&](uint8_t* side, int width, uint32_t v) {
      if (side == nullptr) return;
      uint8_t* p = side + (uint64_t{slot} * 2 + k) * width;
      for (int b = 0; b < width; ++b) p[b] = static_cast<uint8_t>(v >> (8 * b));
    };
    put(location_[page], h->location_width, i.location);
    put(qualify_[page], h->qualify_width, i.qualify);
  }
  // The chain of a term's instances, newest first, two to a node as the inverter makes them.
  uint32_t Chain(FwHandle* h, const std::vector<FwTestInstance>& instances) {
    uint32_t newest = 0;
    for (const FwTestInstance& i : instances) {
      if (newest != 0) {
        FwInstNode* n = Slot(newest);
        if (n->second == FW_NO_SECOND) {
          if (n->first == i.position && n->first_doc == i.doc) continue;
          n->second = i.position;
          n->second_doc = i.doc;
          Side(h, newest, 1, i);
          continue;
        }
        if (n->second == i.position && n->second_doc == i.doc) continue;
      }
      const uint32_t ref = NewSlot(h);
      FwInstNode* n = Slot(ref);
      *n = FwInstNode{newest, i.position, FW_NO_SECOND, i.doc, 0};
      Side(h, ref, 0, i);
      newest = ref;
    }
    return newest;
  }
  // A cluster column: the items of the kinds with the flag, grouped by the column's key, each
  // record the item number with the toggle bit that flips between groups.
  int Clusters(FwHandle* h, int field, uint8_t flag) {
    if (field < 0) return 0;
    struct Row {
      int kind;
      std::string key;
      uint32_t code;
      uint32_t item;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < sorted_.size(); ++i) {
      const Term& t = sorted_[i];
      const int kind = t.kind;
      if (kind < 1 || kind > 3 || !(h->schema->kinds[kind].type_flags & flag)) continue;
      if (h->schema->level == 1 && kind == FW_KIND_ZONE) continue;
      Row r{kind, t.text, 0, static_cast<uint32_t>(t.entry)};
      if (flag == FW_TYPE_STEM) {
        char stem[512];
        if (locStemcpy(gsv_, stem, t.text.c_str(), 257) >= 0) r.key = stem;
      } else if (flag == FW_TYPE_SOUNDEX) {
        r.code = LocSoundexSession(gsv_, t.text.c_str());
      } else {
        char upper[512];
        STR_0ncpy(gsv_, upper, t.text.c_str(), 257);
        STR_toupper_buf(gsv_, upper, 257);
        r.key = upper;
      }
      rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(), [this, flag](const Row& a, const Row& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (flag == FW_TYPE_SOUNDEX) {
        if (a.code != b.code) return a.code < b.code;
      } else {
        const int c = Compare(a.key, b.key);
        if (c != 0) return c < 0;
      }
      return a.item < b.item;
    });
    const uint32_t mask = h->schema->cluster_mask;
    uint32_t toggle = mask;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) {
        const Row& p = rows[i - 1];
        const bool same = p.kind == rows[i].kind &&
                          (flag == FW_TYPE_SOUNDEX ? p.code == rows[i].code : p.key == rows[i].key);
        if (!same) toggle ^= mask;
      }
      if (KDBF_write_integer(gsv_, h->database, field, static_cast<int32_t>(i),
                             static_cast<int32_t>(rows[i].item | toggle)) != 0)
        return -2;
    }
    return 0;
  }
  void FreePages() {
    for (FwInstNode* p : pages_) delete[] p;
    for (uint8_t* p : location_) delete[] p;
    for (uint8_t* p : qualify_) delete[] p;
    pages_.clear();
    location_.clear();
    qualify_.clear();
  }

  Gsv* gsv_;
  std::map<std::pair<int, std::string>, std::vector<FwTestInstance>> terms_;
  std::vector<Term> sorted_;
  uint32_t docs_ = 0;
  std::vector<FwInstNode*> pages_;
  std::vector<uint8_t*> location_;
  std::vector<uint8_t*> qualify_;
  uint32_t next_slot_ = 0;
  FwBuilder builder_{};
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_FW_WRITER_H
