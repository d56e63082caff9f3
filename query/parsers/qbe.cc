// Query by example: sample texts and indexed documents turned into a weighted query. Each
// example's significant features are the ones stored with its document, or come from the
// summarizer; several examples are averaged as feature vectors, the negative average subtracted,
// and the strongest features go through the free-text term-tree builder.
//
// Trust: an example text comes from an end user (a long free-text query, a <Like> operand), so
// nothing in it opens a file by path. A "file:" example names a document an open collection has
// indexed: its path is looked up as a key in the open collections (ZynMapKey) and the document
// is read through its collection's gateway, cut to the start and length; a path no open
// collection holds is refused with a message naming it. Document ids, keys and files give
// features only for a document the session may see (not deleted, passing its security test).
#include <math.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include <zyn/atol.h>
#include <zyn/dlst.h>
#include <zyn/docpipe.h>
#include <zyn/filterop.h>
#include <zyn/ftq.h>
#include <zyn/heap.h>
#include <zyn/index.h>
#include <zyn/kdb.h>
#include <zyn/kgw.h>
#include <zyn/msg.h>
#include <zyn/summary.h>
#include <zyn/tpop.h>
#include "index/index_lib.h"
#include "query/qparse/qparse_lib.h"
#include "retrieval/lists/dlst_lib.h"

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

// Whom the examples are read for: the session's security word and its documents.
struct Reach {
  Gsv* gsv;
  uint32_t security;
  DlstObj* documents;  // the session-key list of the core (null: none open)
};

// The features of a document through a pipeline with the summarizer (features only, the list
// itself as the value): over source (a text), else over the entry of documents. 0 (list filled,
// maybe empty) or -2.
int Extract(Gsv* gsv, Tstr* source, DlstObj* documents, uint32_t entry, uint32_t limit,
            FvFtrList* out) {
  SumStageSettings settings{};
  settings.feature_type = 1;
  settings.num_features = static_cast<uint16_t>(limit);
  settings.feature_prefs = 3;
  settings.feature_rep = 2;
  DocPipeRequest request{};
  request.source = source;
  if (TstrSumNew(gsv, &request.summary, &settings) != 0) {
    if (source != nullptr) TstrCallDest(source);
    return -2;
  }
  request.make_lexer = 1;
  Tstr* head = nullptr;
  if (DocPipeBuild(gsv, &head, &request) != 0) {
    TstrCallDest(request.summary);
    if (source != nullptr) TstrCallDest(source);
    return -2;
  }
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  args.purpose = 5;
  args.field_source = source != nullptr ? DlstKernelSlot(gsv, 0) : documents;
  args.document_entry = reinterpret_cast<void*>(static_cast<uintptr_t>(entry));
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

int ExtractText(Gsv* gsv, const std::string& text, uint32_t limit, FvFtrList* out) {
  std::string copy = text;
  Tstr* source = nullptr;
  if (TstrBufNew(gsv, &source, copy.data(), -1, TSTR_BUF_COPY) != 0) return -2;
  return Extract(gsv, source, nullptr, 0, limit, out);
}

// A document id written in an example: digits only, not 0.
bool DocNumber(const std::string& text, uint32_t* id) {
  *id = 0;
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

// The test the key map applies: the document exists in an open partition, no delete hid it,
// and its "_SECURITY" (bit 31: deleted) passes the session's security word.
bool Visible(const Reach& r, uint32_t id) {
  Gsv* gsv = r.gsv;
  PartDbs* part = nullptr;
  uint16_t offset = 0;
  if (r.documents == nullptr || PartSesFind(gsv, id, &part, &offset) != 0 || part == nullptr)
    return false;
  if (PartDbsOpen(gsv, part, PART_LEVEL_DDD) < 0 || part->view.documents == nullptr) return false;
  if (zyn_index::PartDocHidden(gsv, id)) return false;
  KdbHandle* db = part->view.documents;
  int32_t security = 0;
  if (KDBN_id_quiet(gsv, db, "_SECURITY") >= 0 &&
      KDBN_read_integer(gsv, db, "_SECURITY", offset, &security) != 0)
    return false;
  return TpOp_security_okay(gsv, r.security, static_cast<uint32_t>(security)) != 0;
}

// "path", "path:start" or "path:start:length" (start 0 and length -1 by default): the numbers
// are the trailing parts that read as numbers.
void FileRange(const std::string& value, std::string* path, uint64_t* start, int64_t* length) {
  *path = value;
  *start = 0;
  *length = -1;
  auto number = [](const std::string& t, bool sign, int64_t* out) {
    size_t i = sign && !t.empty() && t[0] == '-' ? 1 : 0;
    if (i >= t.size() || t.size() - i > 18) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    *out = t[0] == '-' ? -v : v;
    return true;
  };
  std::vector<int64_t> numbers;
  std::string rest = value;
  for (int k = 0; k < 2; ++k) {
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0) break;
    int64_t v = 0;
    if (!number(rest.substr(colon + 1), k == 0, &v)) break;
    numbers.insert(numbers.begin(), v);
    rest.resize(colon);
  }
  if (numbers.empty()) return;
  if (numbers[0] < 0) return;  // a negative start is part of the name
  *path = rest;
  *start = static_cast<uint64_t>(numbers[0]);
  if (numbers.size() == 2) *length = numbers[1] < 0 ? -1 : numbers[1];
}

// The document's content as its gateway hands it out, from start for length bytes (-1: to the
// end). 0 or -2.
int ReadRange(Gsv* gsv, DlstObj* documents, uint32_t id, uint64_t start, int64_t length,
              std::string* out) {
  out->clear();
  Tstr* stream = nullptr;
  if (DlstEntRdTstr(gsv, documents, id, "DOC", &stream, TSTR_FILE_BUFFERS, 0) != 0 ||
      stream == nullptr)
    return -2;
  uint64_t at = 0;
  int status = 0;
  for (;;) {
    if (length >= 0 && out->size() >= static_cast<uint64_t>(length)) break;
    ZynToken* t = nullptr;
    const int16_t r = TstrCallGet(stream, &t);
    if (r == TSTR_END) break;
    if (r != TSTR_OK || t == nullptr) {
      if (t != nullptr) TokenFree(t);
      status = -2;
      break;
    }
    if (t->length > 0 && t->text != nullptr) {
      const uint64_t n = static_cast<uint64_t>(t->length);
      if (at + n > start) {
        const uint64_t from = start > at ? start - at : 0;
        uint64_t take = n - from;
        if (length >= 0)
          take = std::min<uint64_t>(take, static_cast<uint64_t>(length) - out->size());
        out->append(t->text + from, static_cast<size_t>(take));
      }
      at += n;
    }
    TokenFree(t);
  }
  TstrCallDest(stream);
  return status;
}

// The features of an indexed document: its stored ones unless always_extract, else through the
// summarizer over the document read through its gateway. 0 (maybe none) or -2.
int DocumentFeatures(const Reach& r, uint32_t id, uint32_t limit, bool always_extract,
                     FvFtrList* out) {
  Gsv* gsv = r.gsv;
  if (!Visible(r, id)) return 0;
  if (!always_extract) {
    // Stored fields are read from the partition list, which maps the document into its
    // partition's document database (the session-key list serves session and gateway fields).
    DlstObj* list = r.documents;
    uint32_t entry = id;
    PartDbs* part = nullptr;
    uint16_t offset = 0;
    if (DlstKernelTypeRegistered(gsv, DLST_TYPE_PARTITION_KEY) &&
        PartSesFind(gsv, id, &part, &offset) == 0 && part != nullptr) {
      if (DlstObj* partitions = DlstKernelSlot(gsv, DLST_TYPE_PARTITION_KEY)) {
        list = partitions;
        entry = uint32_t{part->map_key} << 16 | offset;
      }
    }
    const int read = FvFtrFieldRead(gsv, out, list, entry, nullptr, nullptr);
    if (read < 0) return -2;
    if (read == FV_DEC_OK && out->count > 0) {
      FvFtrListTruncate(gsv, out, limit);
      return 0;
    }
    FvFtrListReset(gsv, out, 0);
  }
  if (Extract(gsv, nullptr, r.documents, id, limit, out) != 0) return -2;
  FvFtrListTruncate(gsv, out, limit);
  return 0;
}

// 0 with the features (maybe none), or -2.
int ItemFeatures(const Reach& r, const Item& item, uint32_t limit, uint32_t flags, FvFtrList* out) {
  Gsv* gsv = r.gsv;
  FvFtrListReset(gsv, out, 0);
  switch (item.kind) {
    case kText:
    case kPlain:
      if (ExtractText(gsv, item.value, limit, out) != 0) return -2;
      FvFtrListTruncate(gsv, out, limit);
      return 0;
    case kDocId: {
      uint32_t id = 0;
      if (!DocNumber(item.value, &id)) return 0;
      return DocumentFeatures(r, id, limit, (flags & 1) != 0, out);
    }
    case kKey: {
      uint32_t id = 0;
      if (ZynMapKey(gsv, nullptr, item.value.c_str(), &id) != 0) return 0;
      return DocumentFeatures(r, id, limit, (flags & 1) != 0, out);
    }
    case kFile: {
      // Only a document of an open collection is read, through its gateway; never the path.
      std::string path;
      uint64_t start = 0;
      int64_t length = -1;
      FileRange(item.value, &path, &start, &length);
      uint32_t id = 0;
      if (r.documents == nullptr || ZynMapKey(gsv, nullptr, path.c_str(), &id) != 0) {
        MSG_message(gsv, MCLASS_WARNING, QBE_W_FILE, path.c_str());
        return 0;
      }
      if (!Visible(r, id)) return 0;
      std::string text;
      if (ReadRange(gsv, r.documents, id, start, length, &text) != 0) return -2;
      if (text.empty()) return 0;
      if (ExtractText(gsv, text, limit, out) != 0) return -2;
      FvFtrListTruncate(gsv, out, limit);
      return 0;
    }
    default:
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
int TermsBuild(const Reach& reach, HEAP* heap, const Examples& ex, FvFtrList* result,
               bool* single) {
  Gsv* gsv = reach.gsv;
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
          ItemFeatures(reach, item, ex.source_terms, ex.flags, list) != 0) {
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

// The session the examples are read for: the one whose callbacks the parse runs with, else the
// parser object's, else the core's first session (as the key map takes it).
Reach ReachOf(Gsv* gsv, ZynQParser* parser, const PqParser* state) {
  Reach r{gsv, 0xFFFFFFFFu, nullptr};
  ZynCore* core = gsv != nullptr ? gsv->core : nullptr;
  ZynSession* session = zynQueryHookSession(state);
  if (session == nullptr && parser != nullptr) session = parser->session;
  if (session == nullptr && core != nullptr) session = core->first;
  if (session != nullptr) r.security = session->security_number;
  if (core != nullptr) r.documents = static_cast<DlstObj*>(core->dlst_kernel);
  return r;
}

}  // namespace

extern "C" {

ZYN_API int QbeParse(Gsv* gsv, void* parser, PqParser* state, const char* text, TopicId* out) {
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
      r = TermsBuild(ReachOf(gsv, static_cast<ZynQParser*>(parser), state), heap, ex, features,
                     &single);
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
