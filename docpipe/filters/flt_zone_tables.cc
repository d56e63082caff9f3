// The zone filter's built-in tables (mail, news, traffic, HTML) and numeric character references.
//
// Characters by number: a reference (and a named entity of a Latin-1 letter) gives the character
// it numbers in the session's set. The number is a character code of ISO 10646, whose first 256
// are ISO 8859-1: in the 8-bit sets only 9, 10, 13, 32 to 126 and 160 to 255 have a character
// (160 to 255 converted from "8859" into the session's set: the code page 850 bytes in an "850"
// session, the same byte in an "8859" one); in UTF-8 every character of up to three bytes that
// is no surrogate. Any other number has none, and the reference stays as it was written.
#include <string.h>
#include <strings.h>

#include <initializer_list>
#include <tuple>
#include <utility>

#include <zyn/charmap.h>
#include "docpipe/filters/flt_kinds_internal.h"
#include "docpipe/filters/flt_zone_internal.h"

namespace zyn_zone {

namespace {

// Fills a ZoneSpec with the built-in rules for a kind of document, and turns character numbers
// into bytes of the session's set. Each of the Spec functions clears the spec, sets its flags and
// records, and ends with Index, which maps names to positions in the record vectors. Header,
// Element and Entity search only those maps, so a record added later is not found until Index runs
// again. The HTML entities are converted while the spec is built, which ties that spec to one
// character set.
const char* const kIgnoredElements[] = {
    "applet",  "area",  "b",   "big",    "br",    "center", "dd",     "del",    "dir",   "div",
    "dl",      "dt",    "em",  "fig",    "font",  "hr",     "i",      "img",    "input", "ins",
    "isindex", "kbd",   "li",  "map",    "math",  "menu",   "meta",   "nextid", "ol",    "option",
    "p",       "param", "pre", "select", "small", "strike", "strong", "sub",    "sup",   "tab",
    "table",   "td",    "th",  "tr",     "tt",    "u",      "ul",     "var"};
// These get plain records with no ignore flag, so a lookup finds them and they count as known.
// "title" is in neither list because SpecHtml gives it settings of its own.
const char* const kZoneElements[] = {
    "a",    "abbrev",  "acronym", "au",   "address", "banner", "base",  "blockquote",
    "body", "caption", "cite",    "code", "dfn",     "fn",     "form",  "h1",
    "h2",   "h3",      "h4",      "h5",   "h6",      "head",   "html",  "lang",
    "link", "note",    "person",  "q",    "samp",    "script", "style", "textarea"};

// The code is the ISO 8859-1 byte, which is also the ISO 10646 number, so it can go to Utf8
// unchanged.
struct Latin1 {
  const char* name;
  uint8_t code;
};
// Names differ by case alone: "Eacute" is 0xC9 and "eacute" is 0xE9. Entity names must therefore
// not be folded when indexed or looked up.
const Latin1 kLetters[] = {
    {"AElig", 0xC6},  {"Aacute", 0xC1}, {"Acirc", 0xC2},  {"Agrave", 0xC0}, {"Aring", 0xC5},
    {"Atilde", 0xC3}, {"Auml", 0xC4},   {"Ccedil", 0xC7}, {"ETH", 0xD0},    {"Eacute", 0xC9},
    {"Ecirc", 0xCA},  {"Egrave", 0xC8}, {"Euml", 0xCB},   {"Iacute", 0xCD}, {"Icirc", 0xCE},
    {"Igrave", 0xCC}, {"Iuml", 0xCF},   {"Ntilde", 0xD1}, {"Oacute", 0xD3}, {"Ocirc", 0xD4},
    {"Ograve", 0xD2}, {"Oslash", 0xD8}, {"Otilde", 0xD5}, {"Ouml", 0xD6},   {"THORN", 0xDE},
    {"Uacute", 0xDA}, {"Ucirc", 0xDB},  {"Ugrave", 0xD9}, {"Uuml", 0xDC},   {"Yacute", 0xDD},
    {"aacute", 0xE1}, {"acirc", 0xE2},  {"aelig", 0xE6},  {"agrave", 0xE0}, {"aring", 0xE5},
    {"atilde", 0xE3}, {"auml", 0xE4},   {"ccedil", 0xE7}, {"eacute", 0xE9}, {"ecirc", 0xEA},
    {"egrave", 0xE8}, {"eth", 0xF0},    {"euml", 0xEB},   {"iacute", 0xED}, {"icirc", 0xEE},
    {"igrave", 0xEC}, {"iuml", 0xEF},   {"ntilde", 0xF1}, {"oacute", 0xF3}, {"ocirc", 0xF4},
    {"ograve", 0xF2}, {"oslash", 0xF8}, {"otilde", 0xF5}, {"ouml", 0xF6},   {"szlig", 0xDF},
    {"thorn", 0xFE},  {"uacute", 0xFA}, {"ucirc", 0xFB},  {"ugrave", 0xF9}, {"uuml", 0xFC},
    {"yacute", 0xFD}, {"yuml", 0xFF}};

// The replacements are plain ASCII, so unlike the letters they need no conversion for the
// session's set.
struct Significant {
  const char* name;
  const char* replacement;
};
const Significant kSignificant[] = {{"amp", "&"},  {"lt", "<"},  {"gt", ">"},
                                    {"nbsp", " "}, {"shy", "-"}, {"quot", "\""}};

// Only the start has to match: "utf" accepts "UTF-8" and "8859" accepts "8859-1". Neither pointer
// may be null.
bool StartsNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Appends one to three bytes, so the code must not exceed 0xFFFF; CharacterReference checks this
// first. For example, 0xE9 gives 0xC3 0xA9, and 0x20AC gives 0xE2 0x82 0xAC.
void Utf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The bool of each pair says whether the header is a field. Records are appended in the order
// listed.
void AddHeaders(ZoneSpec* spec, std::initializer_list<std::pair<const char*, bool>> headers) {
  for (const auto& [name, field] : headers) {
    HeaderRec h;
    h.name = name;
    h.field = field ? 1 : 0;
    spec->headers.push_back(h);
  }
}

// Replaces the whole value, so a spec that is used again carries no records, flags or index
// entries over from its last use.
void Reset(ZoneSpec* spec) {
  *spec = ZoneSpec{};
}

}  // namespace

// Folds only A to Z, whatever the locale, and leaves bytes above 127 alone. The length is
// explicit, so the text needs no terminator.
std::string Lower(const char* text, size_t length) {
  std::string out(text, length);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string Upper(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Clears the maps first, so it can be run again after the records change. The maps hold positions
// and not pointers, which stay right when a vector reallocates or the spec is copied.
void ZoneSpec::Index() {
  header_index.clear();
  element_index.clear();
  entity_index.clear();
  // The first record of a name wins, as a search from the front of the table would find it.
  for (size_t i = 0; i < headers.size(); ++i)
    header_index.emplace(Lower(headers[i].name.data(), headers[i].name.size()), i);
  for (size_t i = 0; i < elements.size(); ++i)
    element_index.emplace(Lower(elements[i].name.data(), elements[i].name.size()), i);
  // Stored with its case kept, unlike the two maps above.
  for (size_t i = 0; i < entities.size(); ++i) entity_index.emplace(entities[i].name, i);
}

// The caller folds the name first, as with Lower; "Subject" would miss where "subject" is found.
// The pointer goes into the vector and lasts only until the vector changes.
const HeaderRec* ZoneSpec::Header(const std::string& lower) const {
  auto it = header_index.find(lower);
  return it != header_index.end() ? &headers[it->second] : nullptr;
}

// A nullptr means just that no record has this name; all_elements is not consulted here.
const ElemRec* ZoneSpec::Element(const std::string& lower) const {
  auto it = element_index.find(lower);
  return it != element_index.end() ? &elements[it->second] : nullptr;
}

const EntityRec* ZoneSpec::Entity(const std::string& name) const {
  auto it = entity_index.find(name);
  return it != entity_index.end() ? &entities[it->second] : nullptr;
}

// An empty result means the number has no character in the session's set.
std::string CharacterReference(Gsv* gsv, uint32_t number) {
  std::string out;
  const char* set = FltSessionCharsetName(gsv);
  const bool control = number < 32 && number != 9 && number != 10 && number != 13;
  // Rejected for all sets, before the set is looked at: zero, the control codes other than tab,
  // line feed and carriage return, and 127 to 159.
  if (number == 0 || control || (number >= 127 && number < 160)) return out;
  if (StartsNoCase(set, "utf")) {
    // Surrogates, 0xD800 to 0xDFFF, are halves of UTF-16 pairs and no characters, and above 0xFFFF
    // a fourth byte would be needed.
    if (number <= 0xFFFF && (number < 0xD800 || number > 0xDFFF)) Utf8(number, &out);
    return out;
  }
  if (number > 255) return out;
  // Below 128 the byte is the number itself; in an "8859" session this also holds for 160 to 255,
  // so no map is needed.
  if (number < 128 || StartsNoCase(set, "8859")) {
    out.push_back(static_cast<char>(number));
    return out;
  }
  // 160 to 255: the ISO 8859-1 character, converted into the session's set.
  CSetCharMap* map = nullptr;
  if (CSetNewCharMap(gsv, set, "8859", &map) != 0 || map == nullptr) return out;
  // The import takes a text, so the single character is passed as a string of length one.
  char in[2] = {static_cast<char>(number), '\0'};
  char converted[16] = {};
  // A negative return or an empty result leaves the output empty, the same answer as for a number
  // with no character.
  if (CSetStrNImport(gsv, map, converted, in, sizeof converted) >= 0 && converted[0] != '\0')
    out = converted;
  CSetFreeCharMap(gsv, map);
  return out;
}

// Elements are covered by the flag alone: no records are added, so after Index each lookup by name
// gives nullptr.
void SpecDefault(ZoneSpec* spec) {
  Reset(spec);
  spec->markup = true;
  spec->all_elements = true;
  spec->keep_attributes = true;
  spec->Index();
}

void SpecHtml(Gsv* gsv, ZoneSpec* spec) {
  Reset(spec);
  spec->markup = true;
  spec->keep_attributes = true;
  spec->html = true;
  // Notes the set that the replacements below are converted for, since they do not fit a session
  // with another set.
  spec->built_for = FltSessionCharsetName(gsv);
  for (const char* name : kIgnoredElements) {
    ElemRec e;
    e.name = name;
    e.ignore = 1;
    spec->elements.push_back(e);
  }
  for (const char* name : kZoneElements) {
    ElemRec e;
    e.name = name;
    spec->elements.push_back(e);
  }
  ElemRec title;
  // The only built-in element marked as a field. Its own keep_attributes is 0, while the spec as a
  // whole has true.
  title.name = "title";
  title.field = 1;
  title.keep_attributes = 0;
  spec->elements.push_back(title);

  for (const Significant& s : kSignificant) {
    EntityRec e;
    e.name = s.name;
    e.replacement = s.replacement;
    // Set for these six only; the signs and letters below are added without it.
    e.markup = 1;
    spec->entities.push_back(e);
  }
  // The Latin-1 letters and the two signs, converted once into the session's set.
  CSetCharMap* map = nullptr;
  const char* set = FltSessionCharsetName(gsv);
  const bool same = StartsNoCase(set, "8859");
  const bool utf = StartsNoCase(set, "utf");
  // A map is opened only when neither shortcut applies. If that fails, map is null and convert
  // returns empty texts, while the entities still get their records.
  if (!same && !utf && (CSetNewCharMap(gsv, set, "8859", &map) != 0)) map = nullptr;
  // Gives one ISO 8859-1 code in the session's set: 0xE9 stays one byte in an "8859" session,
  // becomes 0xC3 0xA9 in UTF-8, and otherwise goes through the map. It captures map by reference,
  // so the map must stay open until the last call.
  auto convert = [&](uint8_t code) -> std::string {
    std::string out;
    if (same) {
      out.push_back(static_cast<char>(code));
    } else if (utf) {
      Utf8(code, &out);
    } else if (map != nullptr) {
      char in[2] = {static_cast<char>(code), '\0'};
      char converted[16] = {};
      if (CSetStrNImport(gsv, map, converted, in, sizeof converted) >= 0) out = converted;
    }
    return out;
  };
  for (const auto& [name, code, ignore] :
       {std::tuple<const char*, uint8_t, bool>{"copy", 0xA9, true}, {"reg", 0xAE, true}}) {
    EntityRec e;
    e.name = name;
    e.replacement = convert(code);
    // Both signs carry a converted replacement as well as the ignore flag.
    e.ignore = ignore ? 1 : 0;
    spec->entities.push_back(e);
  }
  for (const Latin1& l : kLetters) {
    EntityRec e;
    e.name = l.name;
    e.replacement = convert(l.code);
    spec->entities.push_back(e);
  }
  // Comes after the last convert call; map is null here when a shortcut was used or the map could
  // not be opened.
  if (map != nullptr) CSetFreeCharMap(gsv, map);
  spec->Index();
}

// Mail has a header phase and no markup. Cc, Bcc and Organization get records, so Header finds
// them, but they are not fields.
void SpecEmail(ZoneSpec* spec) {
  Reset(spec);
  spec->markup = false;
  spec->header_phase = true;
  AddHeaders(spec, {{"To", true},
                    {"From", true},
                    {"Subject", true},
                    {"Date", true},
                    {"Cc", false},
                    {"Bcc", false},
                    {"Organization", false}});
  spec->Index();
}

// Like SpecEmail, with the headers of news articles; only Organization and Summary are not fields.
void SpecNews(ZoneSpec* spec) {
  Reset(spec);
  spec->markup = false;
  spec->header_phase = true;
  AddHeaders(spec, {{"From", true},
                    {"Subject", true},
                    {"Date", true},
                    {"Keywords", true},
                    {"Organization", false},
                    {"Summary", false},
                    {"Newsgroups", true},
                    {"References", true}});
  spec->Index();
}

// Takes every header through the flag and names none, so Header finds no record and no header is
// marked as a field.
void SpecTraffic(ZoneSpec* spec) {
  Reset(spec);
  spec->markup = false;
  spec->header_phase = true;
  spec->all_headers = true;
  spec->Index();
}

}  // namespace zyn_zone
