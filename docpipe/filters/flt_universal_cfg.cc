// The universal filter's type configuration: "style.uni" of the collection's style folder.
//
// The file comes with data (a collection's style), so it is read as such: no commands, no files
// outside its folder.
#include <string.h>
#include <strings.h>

#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/msg.h>
#include "docpipe/filters/flt_universal_internal.h"

namespace zyn_uni {

namespace {

// The schema below gives these ids to its keywords; Build and UniConfigLoad tell nodes apart by
// them.
enum {
  kTypes = 1,
  kType,
  kDefault,
  kAutorec,
  kAction,
  kOle,
  kCharset,
  kDefCharset,
  kFormat,
  kContent,
};

const CdbEnum kActions[] = {
    {kIndex, "index"}, {kFieldsOnly, "fields-only"}, {kSkip, "skip"}, {0, nullptr}};
const CdbArgType kActionType = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(kActions), nullptr};
const CdbArgType* const kActionArgs[1] = {&kActionType};

const CdbKwDesc kActionKw = {"action", kAction, 1, 1, kActionArgs, nullptr, 0, CDB_KW_NO_LETTER};
const CdbKwDesc kOleKw = {"ole-properties", kOle, 1, 1, CdbArgsBool, nullptr, 0, CDB_KW_NO_LETTER};
const CdbKwDesc kCharsetKw = {"charset",     kCharset, 1, 1,
                              CdbArgsString, nullptr,  0, CDB_KW_NO_LETTER};
const CdbKwDesc kDefCharsetKw = {"def-charset", kDefCharset, 1, 1,
                                 CdbArgsString, nullptr,     0, CDB_KW_NO_LETTER};
const CdbKwDesc kFormatKw = {"format-filter", kFormat,         1, 1, CdbArgsString, nullptr,
                             CDB_KW_REPEAT,   CDB_KW_NO_LETTER};
const CdbKwDesc kContentKw = {"content-filter", kContent,        1, 1, CdbArgsString, nullptr,
                              CDB_KW_REPEAT,    CDB_KW_NO_LETTER};
// "type" and "default" share one list of children, so Build can read a node of either kind.
const CdbKwDesc* const kBlockChildren[] = {&kActionKw, &kOleKw,     &kCharsetKw, &kDefCharsetKw,
                                           &kFormatKw, &kContentKw, nullptr};
const CdbKwDesc kTypeKw = {"type",        kType,           0, 1, CdbArgsString, kBlockChildren,
                           CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc kDefaultKw = {"default", kDefault,       0, 0,
                              nullptr,   kBlockChildren, 0, CDB_KW_NO_LETTER};
const CdbKwDesc kAutorecKw = {"autorec",     kAutorec,        1, 1, CdbArgsString, nullptr,
                              CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc* const kTypesChildren[] = {&kTypeKw, &kDefaultKw, &kAutorecKw, nullptr};
const CdbKwDesc kTypesKw = {"types",         kTypes,          0, 0, nullptr, kTypesChildren,
                            CDB_KW_REQUIRED, CDB_KW_NO_LETTER};
const CdbKwDesc* const kSchema[] = {&kTypesKw, nullptr};

// Makes the lookup key, with ASCII letters in lower case and null parts left empty: "Text" and
// "HTML" give "text/html", "image" and null give "image/". UniConfigLoad must fold its keys the
// same way, or Lookup misses them.
std::string Key(const char* type, const char* subtype) {
  std::string key;
  if (type != nullptr) key += type;
  key += "/";
  if (subtype != nullptr) key += subtype;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return key;
}

std::unique_ptr<TypeRec> Build(Gsv* gsv, CdbNode* node) {
  auto rec = std::make_unique<TypeRec>();
  for (CdbNode* n = CDB_nextchildkw(gsv, node, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, node, n, 0)) {
    const char* raw = CDB_get_argval_raw(gsv, n, 1);
    const std::string text = raw != nullptr ? raw : "";
    switch (n->id) {
      case kAction:
        rec->action = static_cast<uint32_t>(CDB_get_argval(gsv, n, 1));
        break;
      case kOle:
        rec->ole_properties = CDB_get_argval(gsv, n, 1) != 0;
        break;
      case kCharset:
        // Each branch sets both flags, so a later "charset" line fully overrides an earlier one.
        // "guess" and "none" are reserved words here; other text is kept as the name of a
        // character set.
        if (strcasecmp(text.c_str(), "guess") == 0) {
          rec->has_charset = false;
          rec->guess = true;
        } else if (strcasecmp(text.c_str(), "none") == 0) {
          rec->has_charset = false;
          rec->guess = false;
        } else {
          rec->has_charset = true;
          rec->charset = text;
          rec->guess = false;
        }
        break;
      case kDefCharset:
        rec->def_charset = text;
        break;
      case kFormat:
        // File order is kept because BuildChain depends on it: the first filter listed is nearest
        // the input, the last becomes the head of the chain.
        rec->format.push_back(text);
        break;
      case kContent:
        rec->content.push_back(text);
        break;
      default:
        break;
    }
  }
  return rec;
}

}  // namespace

UniConfig::~UniConfig() {
  // The slots point at nodes inside this tree and Lookup may read them at a late first use, so the
  // tree has to last as long as the configuration.
  if (tree != nullptr) CDB_destroy(gsv, tree);
}

// Records are built at the first request and then reused; the configuration owns them, so the
// pointer is good only while it lives. A null type selects the default block, which BuildDocument
// uses for its second attempt.
TypeRec* UniConfig::Lookup(const char* type, const char* subtype) {
  TypeSlot* slot = nullptr;
  if (type != nullptr) {
    // The whole key has to match: a block for "image" is stored as "image/" and does not serve
    // "image/png", which gets the default block.
    auto it = types.find(Key(type, subtype));
    if (it != types.end()) slot = &it->second;
  }
  const bool fell_back = slot == nullptr;
  if (fell_back) slot = &fallback;
  if (slot->rec == nullptr) slot->rec = Build(gsv, slot->node);
  // Tells BuildDocument that the type has no block of its own; it handles "text/x-raw" specially
  // in that case.
  slot->rec->used_default = fell_back ? 1 : 0;
  return slot->rec.get();
}

std::unique_ptr<UniConfig> UniConfigLoad(Gsv* gsv, const char* style_dir) {
  auto cfg = std::make_unique<UniConfig>();
  cfg->gsv = gsv;
  FileName* dir = FileNameNew(gsv, style_dir != nullptr ? style_dir : "");
  FileName* file = dir != nullptr ? FileNameAppendSegment(dir, "style.uni") : nullptr;
  // The text is taken before both names are deleted. If either name could not be made, it stays
  // empty and the test below reports it.
  if (file != nullptr) cfg->file = FileNameText(file);
  FileNameDelete(file);
  FileNameDelete(dir);
  if (cfg->file.empty()) {
    MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_MEMORY);
    return nullptr;
  }
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &cfg->tree, cfg->file.c_str(), FLT_E_CONFIG_FILE, kSchema, &root,
                        "types", CDB_READ_UNTRUSTED) < 0 ||
      root == nullptr)
    return nullptr;
  bool twice = false;
  for (CdbNode* n = CDB_nextchildkw(gsv, root, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, root, n, 0)) {
    if (n->id == kType) {
      const char* type = CDB_get_argval_raw(gsv, n, 1);
      // A type without a name is only warned about, with its file and line, and skipped; the rest
      // still loads.
      if (type == nullptr || type[0] == '\0') {
        char place[320];
        STR_sprintf(gsv, place, sizeof place, "%s:%d", n->file != nullptr ? n->file : "",
                    static_cast<int>(n->line));
        MSG_message(gsv, MCLASS_WARNING, FLT_E_UNI_TYPEARG, "type", place);
        continue;
      }
      std::string key;
      for (const char* p = type; *p != '\0'; ++p)
        key.push_back(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p + 32) : *p);
      if (key.find('/') == std::string::npos) key += "/";
      // The first block keeps its slot. "text/html" and "TEXT/HTML" fold to one key and so count
      // as a repeat, which fails the load, but only after the loop, so that every repeat gets its
      // message.
      auto [it, added] = cfg->types.try_emplace(key);
      if (!added) {
        MSG_message(gsv, MCLASS_WARNING, FLT_E_UNI_TWICE, type);
        twice = true;
        continue;
      }
      // Only the node is noted here; Lookup turns it into a record when a document needs it.
      it->second.node = n;
    } else if (n->id == kDefault) {
      // The first "default" counts; later ones are passed over without a message.
      if (cfg->fallback.node == nullptr) cfg->fallback.node = n;
    } else if (n->id == kAutorec) {
      const char* spec = CDB_get_argval_raw(gsv, n, 1);
      cfg->autorec.push_back(spec != nullptr ? spec : "");
    }
  }
  if (twice) return nullptr;
  // Lookup hands the fallback node to Build untested, so a configuration without a default block
  // must not get out of here.
  if (cfg->fallback.node == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FLT_E_UNI_DEFAULT, cfg->file.c_str());
    return nullptr;
  }
  // With no "autorec" line the recognition chain would have neither head nor tail, and UniInit
  // uses both without a test.
  if (cfg->autorec.empty()) {
    MSG_message(gsv, MCLASS_ERROR, FLT_E_UNI_AUTOREC, cfg->file.c_str());
    return nullptr;
  }
  return cfg;
}

}  // namespace zyn_uni
