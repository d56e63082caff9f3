// The universal filter's type configuration ("style.uni").
#ifndef ZYN_DOCPIPE_FILTERS_FLT_UNIVERSAL_INTERNAL_H
#define ZYN_DOCPIPE_FILTERS_FLT_UNIVERSAL_INTERNAL_H

#include <stdint.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyn/cdb.h>

namespace zyn_uni {

enum Action : uint32_t { kIndex = 1, kFieldsOnly = 2, kSkip = 3 };

// What a "type" or "default" block says, built the first time the type is looked up.
struct TypeRec {
  uint32_t action = kIndex;
  uint8_t ole_properties = 0;       // kept; nothing is attached for it
  std::vector<std::string> format;  // specifications, from the input outward
  bool has_charset = false;         // a set is named
  std::string charset;
  bool guess = true;  // no "charset", or "guess"
  std::string def_charset;
  std::vector<std::string> content;  // specifications, from the input outward
  uint8_t used_default = 0;          // the last lookup fell back to the default block
};

struct TypeSlot {
  CdbNode* node = nullptr;
  std::unique_ptr<TypeRec> rec;
};

struct UniConfig {
  Gsv* gsv = nullptr;
  CDB* tree = nullptr;
  std::unordered_map<std::string, TypeSlot> types;  // by "type/subtype" in lower case
  TypeSlot fallback;                                // the "default" block
  std::vector<std::string> autorec;                 // from the input outward
  std::string file;

  ~UniConfig();
  // The record of the type (either part may be null); the default block's for a type without a
  // block or with no type. Null when the record cannot be made.
  TypeRec* Lookup(const char* type, const char* subtype);
};

// Reads "style.uni" from the style folder; null after the messages.
std::unique_ptr<UniConfig> UniConfigLoad(Gsv* gsv, const char* style_dir);

}  // namespace zyn_uni

#endif
