// "XmlGen" over fuzzed field values, page maps and hit lists: whatever the values hold, every tag
// written is one element (a "<", no markup character inside but where it belongs, a ">"), and
// no page map is read past its end.
//
// Input: byte 0 the options (bit 0 long names, bit 1 new lines, bit 2 active); then three parts
// separated by 0xFF bytes: a field value, the page map's bytes, and the hits (3 bytes each: a
// 16-bit position and an ordinal).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/fuzz_session.h"

namespace {

bool OneElement(const char* text, int32_t length) {
  if (length < 2 || text[0] != '<' || text[length - 1] != '>') return false;
  for (int32_t k = 1; k + 1 < length; ++k)
    if (text[k] == '<' || text[k] == '>') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  if (size == 0) return 0;
  std::vector<std::string> parts(1);
  for (size_t k = 1; k < size; ++k) {
    if (data[k] == 0xFF && parts.size() < 3) {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(static_cast<char>(data[k]));
  }
  parts.resize(3);
  std::vector<HlInst> hits(parts[2].size() / 3);
  static const char kWord[] = "word";
  for (size_t k = 0; k < hits.size(); ++k) {
    const auto* h = reinterpret_cast<const uint8_t*>(parts[2].data() + 3 * k);
    hits[k].position = h[0] | static_cast<uint32_t>(h[1]) << 8;
    hits[k].ordinal = h[2];
    hits[k].text = const_cast<char*>(kWord);
    hits[k].next = k + 1 < hits.size() ? &hits[k + 1] : nullptr;
  }
  ZynToken tokens[3] = {};
  tokens[0].type = TOKEN_FIELD;
  tokens[0].payload1 = reinterpret_cast<uintptr_t>("Value");
  tokens[0].payload3 = parts[0].size();
  tokens[0].payload4 = reinterpret_cast<uintptr_t>(parts[0].c_str());
  tokens[1].type = TOKEN_FIELD;
  tokens[1].payload1 = reinterpret_cast<uintptr_t>("PageMap");
  tokens[1].payload3 = parts[1].size();
  tokens[1].payload4 = reinterpret_cast<uintptr_t>(parts[1].data());
  tokens[2].type = TOKEN_FIELD;
  tokens[2].payload1 = reinterpret_cast<uintptr_t>("Hits");
  tokens[2].payload4 = reinterpret_cast<uintptr_t>(hits.empty() ? nullptr : hits.data());

  TstrXmlField field{};
  field.name = "Value";
  TstrXmlOptions o{};
  o.long_names = data[0] & 1;
  o.newline = (data[0] >> 1) & 1;
  o.active = (data[0] >> 2) & 1;
  o.link.value = parts[0].c_str();
  o.fields = &field;
  o.field_count = 1;
  o.hit_field = "Hits";
  Tstr* xml = nullptr;
  Tstr* source = nullptr;
  if (TstrXmlNew(gsv, &xml, &o) != 0 || TstrArrNew(gsv, &source) != 0) abort();
  TstrLink(xml, source);
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  if (TstrCallInit(xml, &args) != 0) abort();
  if (TstrArrReload(source, tokens, 3, 0) != 0) abort();
  ZynToken* t = nullptr;
  int16_t r;
  while ((r = TstrCallGet(xml, &t)) == 0) {
    if (t->type == TOKEN_MARKUP && !OneElement(t->text, t->length)) abort();
    TokenFree(t);
  }
  if (r != -1) abort();
  TstrCallDest(xml);
  return 0;
}
