// Query by example: sample texts (and, once collections are there, documents) turned into a
// weighted query. Each example's significant features come from the summarizer; several
// examples are averaged as feature vectors, the negative average subtracted, and the strongest
// features go through the free-text term-tree builder.
//
// Trust: an example text comes from an end user (a long free-text query, a <Like> operand), so
// nothing in it opens a file by path. A "file:" example names a document an open collection has
// indexed and is read through that collection's gateway; while collections cannot be opened, no
// path is one of theirs, and every "file:" example is refused with a message naming it (no
// features). Document ids and keys likewise give no features until collections are there.
#include <math.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include <zyn/atol.h>
#include <zyn/dlst.h>
#include <zyn/docpipe.h>
#include <zyn/ftq.h>
#include <zyn/heap.h>
#include <zyn/msg.h>
#include <zyn/summary.h>
#include <zyn/tpop.h>

namespace {

enum Kind { kText = 1, kPlain = 2, kDocId = 3, kKey = 4, kFile = 5 };

struct Item {
  int kind;
  std::string value;
  std::string written;
};

struct Examples {
  std::vector<Item> positive, negative;
  uint32_t terms = 0, source_terms = 0, flags = 0;
};

// ---- The example text. ----

struct Reader {
  Gsv* gsv;
  const char* p;
  bool Separator(char c) const {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '=' || c == '}';
  }
  void SkipWhite() {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  }
  // One token: 0, or 2 for an unclosed quote. *quoted when it was quoted.
  int Token(std::string* out, bool* quoted) {
    out->clear();
    *quoted = false;
    if (*p == '\'' || *p == '"') {
      char q = *p++;
      *quoted = true;
      for (;;) {
        if (*p == '\0') return 2;
        if (*p == '\\' && p[1] != '\0') {
          *out += p[1];
          p += 2;
          continue;
        }
        if (*p == q) {
          ++p;
          return 0;
        }
        *out += *p++;
      }
    }
    while (*p != '\0' && !Separator(*p)) *out += *p++;
    return 0;
  }
};

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

// A value with its optional prefix. 0, or 2 after a message.
int Value(Gsv* gsv, const std::string& token, bool quoted, Item* item) {
  item->written = token;
  if (quoted) {
    item->kind = kText;
    item->value = token;
    return 0;
  }
  size_t colon = token.find(':');
  bool prefix = colon != std::string::npos && colon > 0;
  for (size_t i = 0; prefix && i < colon; ++i)
    if (!isalpha(static_cast<unsigned char>(token[i]))) prefix = false;
  if (prefix) {
    std::string name = token.substr(0, colon);
    std::string rest = token.substr(colon + 1);
    if (rest.empty()) return 2;
    if (strcasecmp(name.c_str(), "text") == 0) {
      item->kind = kText;
      item->value = Unescape(rest);
    } else if (strcasecmp(name.c_str(), "zyndocid") == 0) {
      item->kind = kDocId;
      item->value = rest[0] == '#' ? rest.substr(1) : rest;
    } else if (strcasecmp(name.c_str(), "zynkgwkey") == 0) {
      item->kind = kKey;
      item->value = Unescape(rest);
    } else if (strcasecmp(name.c_str(), "file") == 0) {
      item->kind = kFile;
      item->value = rest;
    } else {
      MSG_message(gsv, MCLASS_ERROR, QBE_E_PREFIX, name.c_str());
      return 2;
    }
    return 0;
  }
  if (token[0] == '#') {
    item->kind = kDocId;
    item->value = token.substr(1);
  } else {
    item->kind = kKey;
    item->value = Unescape(token);
  }
  return 0;
}

uint32_t Number(const std::string& text) {
  long v = STR_atol(text.c_str());
  return v < 0 ? 0 : static_cast<uint32_t>(v > 100000 ? 100000 : v);
}

// 0, 2 (bad text) or 4 (negatives only).
int ParseExamples(Gsv* gsv, const char* text, Examples* ex) {
  Reader r{gsv, text};
  uint32_t written_terms = 0;
  if (*r.p == '{') {
    ++r.p;
    for (;;) {
      r.SkipWhite();
      while (*r.p == ',') {
        ++r.p;
        r.SkipWhite();
      }
      if (*r.p == '}') {
        ++r.p;
        break;
      }
      if (*r.p == '\0') return 2;
      std::string first;
      bool quoted = false;
      if (r.Token(&first, &quoted) != 0) return 2;
      r.SkipWhite();
      std::string name;
      if (*r.p == '=' && !quoted) {
        ++r.p;
        r.SkipWhite();
        name = first;
        if (r.Token(&first, &quoted) != 0) return 2;
      }
      if (first.empty() && !quoted) return 2;
      if (name.empty() || strcasecmp(name.c_str(), "posex") == 0 ||
          strcasecmp(name.c_str(), "negex") == 0) {
        Item item;
        if (Value(gsv, first, quoted, &item) != 0) return 2;
        (strcasecmp(name.c_str(), "negex") == 0 ? ex->negative : ex->positive).push_back(item);
      } else if (strcasecmp(name.c_str(), "terms") == 0) {
        written_terms = Number(first);
      } else if (strcasecmp(name.c_str(), "sourceTerms") == 0) {
        ex->source_terms = Number(first);
      } else if (strcasecmp(name.c_str(), "flags") == 0) {
        ex->flags = Number(first);
      } else {
        MSG_message(gsv, MCLASS_ERROR, QBE_E_NAME, name.c_str());
        return 2;
      }
    }
  }
  r.SkipWhite();
  if (*r.p != '\0') ex->positive.push_back(Item{kPlain, r.p, r.p});
  ex->terms = written_terms == 0 ? 15 : std::min<uint32_t>(written_terms, 2000);
  if (ex->source_terms == 0)
    ex->source_terms = 100;
  else if (ex->source_terms < written_terms)
    ex->source_terms = written_terms;
  ex->source_terms = std::min<uint32_t>(ex->source_terms, 2000);
  if (ex->positive.empty() && !ex->negative.empty()) return 4;
  return 0;
}

// ---- Features of one example. ----

// The features of a text through a pipeline with the summarizer (features only, the list
// itself as the value). 0 (list filled, maybe empty) or -2.
int Extract(Gsv* gsv, const std::string& text, uint32_t limit, FvFtrList* out) {
  SumStageSettings settings{};
  settings.feature_type = 1;
  settings.num_features = static_cast<uint16_t>(limit);
  settings.feature_prefs = 3;
  settings.feature_rep = 2;
  DocPipeRequest request{};
  std::string copy = text;
  if (TstrBufNew(gsv, &request.source, copy.data(), -1, TSTR_BUF_COPY) != 0) return -2;
  if (TstrSumNew(gsv, &request.summary, &settings) != 0) {
    TstrCallDest(request.source);
    return -2;
  }
  request.make_lexer = 1;
  Tstr* head = nullptr;
  if (DocPipeBuild(gsv, &head, &request) != 0) {
    TstrCallDest(request.summary);
    TstrCallDest(request.source);
    return -2;
  }
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  args.purpose = 5;
  args.field_source = DlstKernelSlot(gsv, 0);
  TstrTuple action, inflection;
  TstrTupleAdd(&args, &action, "LexLocale", "ActionMask", 8205);
  TstrTupleAdd(&args, &inflection, "LexLocale", "InflectionMask", static_cast<uintptr_t>(-1));
  int status = TstrCallInit(head, &args) == 0 ? 0 : -2;
  ZynToken* t = nullptr;
  while (status == 0 && TstrCallGet(head, &t) == 0) {
    if (t->type == TOKEN_FIELD && t->payload1 != 0 &&
        strcmp(reinterpret_cast<const char*>(t->payload1), "ZYNFEATURES") == 0 &&
        t->payload2 != 0) {
      if (FvFtrListCopy(gsv, out, reinterpret_cast<FvFtrList*>(t->payload2)) != 0) status = -2;
    }
    TokenFree(t);
  }
  TstrCallDest(head);
  return status;
}

// 0 with the features (maybe none), or -2.
int ItemFeatures(Gsv* gsv, const Item& item, uint32_t limit, FvFtrList* out) {
  FvFtrListReset(gsv, out, 0);
  switch (item.kind) {
    case kText:
    case kPlain:
      if (Extract(gsv, item.value, limit, out) != 0) return -2;
      FvFtrListTruncate(gsv, out, limit);
      return 0;
    case kFile:
      // Only a document of an open collection may be read, and none is open: refused.
      MSG_message(gsv, MCLASS_WARNING, QBE_W_FILE, item.value.c_str());
      return 0;
    default:
      // Document ids and keys name indexed documents: no collection is open yet.
      return 0;
  }
}

// ---- Combining. ----

void Normalise(FvVect* v) {
  double sum = 0;
  for (uint32_t i = 0; i < v->count; ++i)
    sum += v->entries[i].whole + v->entries[i].fraction / 65536.0;
  for (uint32_t i = 0; i < v->count; ++i) {
    FvVectEntry& e = v->entries[i];
    double x = sum == 0 ? 0 : (e.whole + e.fraction / 65536.0) * 100.0 / sum;
    if (x > 65535.0) x = 65535.0;
    e.whole = static_cast<uint16_t>(x);
    e.fraction = static_cast<uint16_t>((x - e.whole) * 65536.0);
  }
  v->flags &= static_cast<uint8_t>(~FV_NORM_VALID);
}

int Combine(Gsv* gsv, HEAP* heap, std::vector<FvFtrList*>& pos, std::vector<FvFtrList*>& neg,
            uint32_t terms, FvFtrList* result) {
  FvOwner owner{heap, gsv};
  FvTab* table = nullptr;
  FvMap* maps[2] = {nullptr, nullptr};
  FvDense* p = nullptr;
  FvDense* n = nullptr;
  FvVect* top = nullptr;
  int status = -2;
  do {
    if (FvTabNew(&owner, &table) != 0 || FvMapNew(&owner, &maps[0]) != 0 ||
        FvMapNew(&owner, &maps[1]) != 0)
      break;
    bool ok = true;
    for (int side = 0; side < 2 && ok; ++side) {
      for (FvFtrList* list : side == 0 ? pos : neg) {
        FvMapEnt* e = nullptr;
        if (FvMapEntNew(&owner, &e, 0) != 0 || FvMapDocAdd(&owner, e, list, table) != 0) {
          FvMapEntFree(&owner, e);
          ok = false;
          break;
        }
        Normalise(e->vector);
        if (FvMapEntAppend(maps[side], e) != 0) {
          FvMapEntFree(&owner, e);
          ok = false;
          break;
        }
      }
    }
    if (!ok) break;
    uint32_t features = FvTabCount(table);
    if (FvDenseNew(&owner, &p, features) != 0 || FvDenseNew(&owner, &n, features) != 0) break;
    FvMapSliceMean(maps[0], p, 0, -1);
    if (maps[1]->count > 0) {
      FvMapSliceMean(maps[1], n, 0, -1);
      for (uint32_t i = 0; i < features; ++i) {
        uint64_t a = (uint64_t{p->cells[i].whole} << 16) | p->cells[i].fraction;
        uint64_t b = (uint64_t{n->cells[i].whole} << 16) | n->cells[i].fraction;
        uint64_t d = a > b ? a - b : 0;
        p->cells[i].whole = static_cast<uint32_t>(d >> 16);
        p->cells[i].fraction = static_cast<uint16_t>(d & 0xFFFF);
      }
    }
    if (FvVectNew(&owner, &top, 0) != 0 || FvVectCompact(top, p, -1) != 0) break;
    FvVectSort(top);
    ok = true;
    for (uint32_t i = 0; i < top->count && i < terms && ok; ++i) {
      const FvVectEntry& c = top->entries[i];
      FvTabEntry* t = FvTabNth(table, c.feature);
      if (t == nullptr) continue;
      FvFtrEntry e = t->entry;
      e.value = uint32_t{c.whole} * 100 + ((uint32_t{c.fraction} * 100) >> 16);
      e.weight = 0;
      if (FvFtrListAppend(gsv, result, &e, nullptr) != 0) ok = false;
    }
    if (ok) status = 0;
  } while (false);
  FvVectFree(top);
  FvDenseFree(n);
  FvDenseFree(p);
  FvMapFree(maps[1]);
  FvMapFree(maps[0]);
  FvTabFree(table);
  return status;
}

// 0 with the features in result (1 when there are none), or -2. *single: one positive list
// used as it is.
int TermsBuild(Gsv* gsv, HEAP* heap, const Examples& ex, FvFtrList* result, bool* single) {
  *single = false;
  std::vector<FvFtrList*> pos, neg;
  auto release = [&] {
    for (FvFtrList* l : pos) FvFtrListFree(gsv, l);
    for (FvFtrList* l : neg) FvFtrListFree(gsv, l);
  };
  for (int side = 0; side < 2; ++side) {
    for (const Item& item : side == 0 ? ex.positive : ex.negative) {
      FvFtrList* list = nullptr;
      if (FvFtrListNew(gsv, heap, &list) != 0 ||
          ItemFeatures(gsv, item, ex.source_terms, list) != 0) {
        FvFtrListFree(gsv, list);
        release();
        return -2;
      }
      if (list->count == 0) {
        MSG_message(gsv, MCLASS_WARNING, QBE_W_NO_FEATURES, item.written.c_str());
        FvFtrListFree(gsv, list);
        continue;
      }
      (side == 0 ? pos : neg).push_back(list);
    }
  }
  int status = 0;
  if (pos.size() == 1 && neg.empty()) {
    FvFtrListTruncate(gsv, pos[0], ex.terms);
    for (uint32_t i = 0; i < pos[0]->count; ++i)
      pos[0]->entries[i].value = pos[0]->entries[i].weight;
    status = FvFtrListCopy(gsv, result, pos[0]);
    *single = true;
  } else if (!pos.empty()) {
    status = Combine(gsv, heap, pos, neg, ex.terms, result);
  }
  release();
  if (status != 0) return -2;
  return result->count == 0 ? 1 : 0;
}

}  // namespace

extern "C" {

ZYN_API int QbeParse(Gsv* gsv, void* parser, PqParser* state, const char* text, TopicId* out) {
  (void)parser;
  if (out != nullptr) *out = 0;
  if (state == nullptr || out == nullptr || text == nullptr) return -2;
  HEAP* heap = HEAP_create(gsv, 0, 0, "QBE");
  if (heap == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return -2;
  }
  int status = -2;
  FvFtrList* features = nullptr;
  try {
    Examples ex;
    int r = ParseExamples(gsv, text, &ex);
    if (r == 2) {
      MSG_message(gsv, MCLASS_ERROR, QBE_E_TEXT, text);
    } else if (r == 4) {
      MSG_message(gsv, MCLASS_ERROR, QBE_E_NO_POSITIVE, text);
    } else if (FvFtrListNew(gsv, heap, &features) == 0) {
      bool single = false;
      r = TermsBuild(gsv, heap, ex, features, &single);
      if (r == 1) MSG_message(gsv, MCLASS_TRACE, QBE_W_NOTHING, text);
      if (r >= 0) {
        FtqTreeRequest request{};
        request.heap = heap;
        request.positive = features;
        request.state = state;
        request.phrase_grouping = 1;
        request.weight_classes = single ? 1 : 0;
        request.weighting = 8;
        status = FtqTreeBuild(gsv, &request, out);
      }
    }
  } catch (const std::bad_alloc&) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    status = -2;
  }
  FvFtrListFree(gsv, features);
  HEAP_destroy(gsv, heap);
  if (status != 0) *out = 0;
  return status;
}

}  // extern "C"
