// The English and Swedish stemmers: one loop over a fixed table of suffix rules.
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/stem_common.h"

namespace {

using zyn_loc::EndsWith;

// A rule: when the running length is at least min and the word ends with suffix, the last cut
// bytes are replaced by the replacement, the running length drops by change and the loop goes
// on at rule next (the rule count stops).
struct SuffixRule {
  const char* suffix;
  const char* replacement;
  uint8_t next;
  uint8_t min;
  uint8_t cut;
  int8_t change;
};

constexpr SuffixRule kEnglish[] = {
    {"ABLY", "", 28, 8, 4, 4},     {"IBLY", "", 32, 8, 4, 4},     {"ILY", "", 5, 7, 3, 3},
    {"OUS", "", 32, 7, 3, 3},      {"IES", "Y", 18, 7, 3, 2},     {"SS", "SS", 32, 6, 2, 0},
    {"S", "", 14, 5, 1, 1},        {"IED", "Y", 18, 7, 3, 2},     {"ED", "", 24, 6, 2, 2},
    {"ING", "", 24, 7, 3, 3},      {"N'T", "", 14, 6, 3, 3},      {"'RE", "", 32, 6, 3, 3},
    {"'", "", 32, 4, 1, 1},        {"PPLE", "PPLE", 32, 5, 4, 0}, {"E", "", 24, 5, 1, 1},
    {"AL", "", 16, 6, 2, 2},       {"ION", "", 27, 7, 3, 3},      {"", "", 32, 4, 0, 0},
    {"ARY", "", 32, 7, 3, 3},      {"ABILITY", "", 28, 10, 7, 7}, {"IBILITY", "", 32, 10, 7, 7},
    {"ITY", "", 26, 7, 3, 3},      {"IFY", "", 32, 7, 3, 3},      {"", "", 32, 4, 0, 0},
    {"ABL", "", 28, 7, 3, 3},      {"IBL", "", 32, 7, 3, 3},      {"IV", "", 27, 6, 2, 2},
    {"AT", "", 28, 6, 2, 2},       {"IS", "", 32, 6, 2, 2},       {"IFIC", "", 32, 8, 4, 4},
    {"OLV", "OLUT", 32, 7, 3, -1}, {"", "", 32, 4, 0, 0},
};
static_assert(sizeof kEnglish / sizeof kEnglish[0] == 32);

// The Swedish rules are written in code page 850 (\x90 E acute, \x91 ae, \x99 O diaeresis).
// Every rule: no replacement, stop after it, minimum 8, and the running length drops by 8 minus
// the suffix's length; the rows below that differ say so.
#define SV(s) \
  { s, "", 131, 8, sizeof(s) - 1, 8 - static_cast<int8_t>(sizeof(s) - 1) }
constexpr SuffixRule kSwedish[] = {
    SV("ABEL"),
    SV("AD"),
    SV("AGE"),
    SV("AKTIG"),
    SV("AL"),
    SV("ANDE"),
    SV("AND"),
    SV("ANS"),
    SV("ANT"),
    SV("AN"),
    SV("AREN"),
    SV("ARE"),
    SV("ARINNA"),
    {"ARTAD", "", 131, 8, 4, 4},
    {"NINGARNA", "", 131, 12, 8, 0},
    SV("NINGAR"),
    SV("BAR"),
    SV("AR"),
    SV("AS"),
    SV("ATIV"),
    SV("ATOR"),
    SV("ATRIS"),
    SV("ATUR"),
    SV("AT\x99R"),
    SV("AT"),
    SV("BETONAD"),
    SV("BO"),
    SV("DOM"),
    SV("ELIG"),
    SV("ELL"),
    SV("ELSER"),
    SV("ELSE"),
    SV("ENDE"),
    SV("END"),
    {"ENHET", "", 127, 10, 5, 5},
    SV("ENLIG"),
    SV("ENS"),
    SV("EN\x90R"),
    {"NINGEN", "", 131, 10, 6, 4},
    {"EN", "", 4, 8, 2, 6},
    SV("ERAD"),
    SV("ERA"),
    SV("ERNA"),
    SV("ERI"),
    SV("ERSKA"),
    SV("ER"),
    SV("ESSA"),
    SV("ESS"),
    SV("ES"),
    SV("ETT"),
    SV("ET"),
    SV("DE"),
    SV("E"),
    SV("FIL"),
    SV("FOB"),
    SV("FON"),
    SV("FULL"),
    SV("F\x99R"),
    SV("GRAFI"),
    SV("GRAF"),
    SV("HET"),
    SV("IBEL"),
    SV("ID"),
    SV("IER"),
    SV("IG"),
    SV("IKER"),
    SV("IK"),
    SV("IL"),
    SV("NING"),
    SV("ING"),
    SV("INNA"),
    SV("IN"),
    SV("ISERAD"),
    SV("ISK"),
    SV("ISM"),
    SV("ISSA"),
    SV("IST"),
    SV("IS"),
    SV("ITET"),
    SV("IT"),
    SV("I\x90R"),
    SV("I"),
    SV("LEDES"),
    SV("LEK"),
    SV("LIGEN"),
    SV("LIG"),
    SV("LING"),
    SV("LOGI"),
    SV("LOG"),
    SV("LUNDA"),
    SV("L\x99S"),
    SV("MANG"),
    SV("MAN"),
    SV("MENT"),
    {"ENT", "", 131, 8, 3, 0},
    SV("M\x91SSIG"),
    SV("NAD"),
    SV("NA"),
    SV("N\x91R"),
    SV("OID"),
    SV("OM"),
    SV("ON"),
    SV("OS"),
    SV("OT"),
    SV("RIKTIG"),
    SV("SAM"),
    SV("SEL"),
    SV("SEN"),
    SV("SION"),
    SV("SKA"),
    SV("SKOP"),
    SV("TION"),
    SV("TIV"),
    {"TOR", "T", 131, 8, 3, 6},
    SV("TRIS"),
    SV("UNG"),
    SV("UR"),
    SV("VART"),
    SV("VIS"),
    SV("V\x91GEN"),
    SV("V\x91NLIG"),
    SV("V\x91RD"),
    SV("V\x91RDINNA"),
    SV("YR"),
    SV("\x91R"),
    SV("\x99R"),
    SV("\x99S"),
    {"S", "", 128, 8, 1, 7},
    {"A", "", 19, 8, 1, 7},
    SV("N"),
    SV("DE"),
};
#undef SV
static_assert(sizeof kSwedish / sizeof kSwedish[0] == 131);

// Runs the rules over the upper-case word w (len bytes, room for size - 1). conv, when given,
// translates the suffix bytes into the character set of the text. Returns the running length.
int RunRules(char* w, int len, int size, const SuffixRule* rules, int count, const uint8_t* conv) {
  int n = len;
  if (n < 3) return n;
  char suffix[16];
  int i = 0;
  while (i < count) {
    const SuffixRule& r = rules[i];
    int slen = static_cast<int>(strlen(r.suffix));
    if (slen == 0) break;
    for (int k = 0; k < slen; ++k)
      suffix[k] = conv ? static_cast<char>(conv[static_cast<uint8_t>(r.suffix[k])]) : r.suffix[k];
    int rlen = static_cast<int>(strlen(r.replacement));
    // A replacement that would not fit the out buffer is not made (OLV to OLUT lengthens).
    if (n >= r.min && EndsWith(w, len, suffix, slen) && len - r.cut + rlen <= size - 1) {
      memcpy(w + len - r.cut, r.replacement, static_cast<size_t>(rlen));
      len = len - r.cut + rlen;
      w[len] = '\0';
      n -= r.change;
      i = r.next;
      if (n < 3) break;
    } else {
      ++i;
    }
  }
  return n;
}

// The Swedish suffixes are meant for the text's character set: the bytes above 127 are code
// page 850 characters and are carried into the session's current set through the built-in
// "850" set's table to it. Without a current set, under "850", or without a table, they are
// used as written. Returns false when nothing needs converting.
bool SwedishConversion(KduLocale* locale, uint8_t conv[256]) {
  Gsv* gsv = zyn_loc::SessionOf(locale);
  KduCharSet* current = CSetCurrent(gsv);
  if (current == nullptr || current->name == nullptr || strcmp(current->name, "850") == 0)
    return false;
  KduCharSet* cp850 = nullptr;
  if (CSetRegisterFindCharSet(gsv, "850", &cp850) < 0 || cp850 == nullptr) return false;
  const CSetMap* map = cp850->maps;
  while (map != nullptr && (map->target == nullptr || strcmp(map->target, current->name) != 0))
    map = map->next;
  if (map == nullptr) return false;
  for (int b = 0; b < 256; ++b) conv[b] = static_cast<uint8_t>(b);
  for (uint8_t b : {0x90, 0x91, 0x99}) {
    uint32_t to = 0;
    if (CMapConvertChar(map, b, 1, &to) == 1) conv[b] = static_cast<uint8_t>(to);
  }
  return true;
}

}  // namespace

extern "C" {

ZYN_API int16_t LocStemCopyEnglish(KduLocale* locale, char* out, const char* word, int size) {
  int len = zyn_loc::StemUpperCopy(locale, out, word, size);
  if (len < 0) return 0;
  return static_cast<int16_t>(RunRules(out, len, size, kEnglish, 32, nullptr));
}

ZYN_API int16_t LocStemCopySwedish(KduLocale* locale, char* out, const char* word, int size) {
  int len = zyn_loc::StemUpperCopy(locale, out, word, size);
  if (len < 0) return 0;
  uint8_t conv[256];
  bool converted = SwedishConversion(locale, conv);
  RunRules(out, len, size, kSwedish, 131, converted ? conv : nullptr);
  return static_cast<int16_t>(locStrlen(CSetCurrent(zyn_loc::SessionOf(locale)), out));
}

}  // extern "C"
