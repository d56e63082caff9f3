// Style file generation: from a short schema description (configuration text naming the
// document fields, zones and indexing options) the five style files of a new collection:
// style.ufl (user fields), style.prm (collection parameters), style.zon (zones), style.dft
// (the virtual document) and style.tde (field extraction).
//
// The generated files are configuration text read back later by the partition build and the
// document pipeline. Names, aliases and zone names are written unquoted, so a name that would
// not read back as the one word it is (empty, holding a blank, a control character, a quote, a
// brace, a comment sign or a backslash, or beginning with "$" or "/") is refused; patterns and
// separators are written inside quotes with their escapes. Every line is formatted into at most
// 255 bytes; a longer one is refused, never cut. The description comes with data, so it is read
// in the configuration reader's data mode.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/cdb.h>
#include <zyn/collfiles.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/scan.h>

#include "collection/collection_lib.h"

namespace {

// Reads the parsed description into one Generator, then formats and writes the files from it. The
// readers handle statements in file order and share Generator::kind, through which zones,
// built-ins and the automatic format exclude one another. The grouping of fields into tables comes
// after all reading, because it stores pointers into the field list. Each writer collects its
// whole text in a Lines object and opens its file only once every line has fitted. The first
// failure ends the run with -2, and files written before it stay where they are.
constexpr int kLine = 256;             // a line's buffer: at most 255 bytes and the terminator
constexpr uint32_t kVariable = 65535;  // the width shown for a variable-width text field

// The ids link the keyword descriptors below to the switches in the readers. "type" has two ids,
// kType under a field and kZoneType under a zone, because its arguments come from different
// tables.
enum : int32_t {
  kSchemaId = 1,
  kKgwKey = 11,
  kField = 12,
  kBuiltIn = 13,
  kType = 21,
  kSize = 22,
  kAlias = 23,
  kHint = 24,
  kPattern = 25,
  kZone = 31,
  kZoneType = 32,
  kMakeField = 33,
  kDocuments = 101,
  kFormat = 111,
  kSeparator = 112,
  kIndexing = 201,
  kLocations = 211,
  kAccurate = 212,
  kClustering = 213,
  kSummaries = 214,
  kKeywords = 215,
  kWords = 221,
  kZones = 222,
  kAttributes = 223,
  kIndex = 231,
  kCase = 232,
  kAppLocation = 233,
  kAppQualify = 234,
};

// No type has the value 0, since ReadField uses 0 for "no type given". TypeWord maps the same
// numbers to the words of style.ufl.
const CdbEnum kTypeNames[] = {
    {1, "text"}, {2, "integer"}, {3, "unsigned"}, {4, "date"}, {0, nullptr}};
// These values also start at 1, so that 0 can mean "not given" in ReadField. They decide a field's
// table in ReadDescription and its modifiers in WriteUfl.
const CdbEnum kHintNames[] = {{1, "view"}, {2, "search"}, {3, "search-faster"}, {0, nullptr}};
// The values must equal kHtml, kEmail and kNews, because ReadBuiltIn stores the value in
// Generator::kind unchanged.
const CdbEnum kBuiltInNames[] = {{2, "html"}, {3, "email"}, {4, "news"}, {0, nullptr}};
// The names are synonyms in two groups: 1 is written as an element and 2 as a header in style.zon.
const CdbEnum kZoneTypeNames[] = {{1, "sgml"},  {1, "html"}, {1, "web"},  {2, "header"},
                                  {2, "email"}, {2, "news"}, {0, nullptr}};
// Only 0 and 5 occur, which are kPlain and kAuto; ReadDocuments stores the value in
// Generator::kind unchanged.
const CdbEnum kFormatNames[] = {
    {0, "text"}, {0, "ascii"}, {5, "wysiwyg"}, {5, "auto"}, {0, nullptr}};
// WritePrm turns 1 into "PSW" and 2 into "WCT"; a further value here needs a case there, or the
// run fails.
const CdbEnum kLocationNames[] = {{1, "para"}, {1, "psw"}, {2, "word"}, {2, "wct"}, {0, nullptr}};
// The values are bits, so that ReadGroup can combine several names; a new one must be a free power
// of two and be given its word in WritePrm.
const CdbEnum kIndexNames[] = {{0, "none"}, {1, "stem"}, {2, "soundex"}, {4, "typo"}, {0, nullptr}};

// An enum argument type carries its name table as an integer address, so the table must have
// static storage and end with the null entry.
#define ZYN_CCF_ENUM(var, table) \
  const CdbArgType var = {CDB_TYPE_ENUM, reinterpret_cast<uintptr_t>(table), nullptr}
ZYN_CCF_ENUM(kTypeArg, kTypeNames);
ZYN_CCF_ENUM(kHintArg, kHintNames);
ZYN_CCF_ENUM(kBuiltInArg, kBuiltInNames);
ZYN_CCF_ENUM(kZoneTypeArg, kZoneTypeNames);
ZYN_CCF_ENUM(kFormatArg, kFormatNames);
ZYN_CCF_ENUM(kLocationArg, kLocationNames);
ZYN_CCF_ENUM(kIndexArg, kIndexNames);
#undef ZYN_CCF_ENUM

const CdbArgType* const kTypeArgs[] = {&kTypeArg};
const CdbArgType* const kHintArgs[] = {&kHintArg};
const CdbArgType* const kBuiltInArgs[] = {&kBuiltInArg};
const CdbArgType* const kZoneTypeArgs[] = {&kZoneTypeArg};
const CdbArgType* const kFormatArgs[] = {&kFormatArg};
const CdbArgType* const kLocationArgs[] = {&kLocationArg};
// One entry for each of the up to three arguments that "index" takes; raising the maximum in
// kIndexKw means extending this array too.
const CdbArgType* const kIndexArgs[] = {&kIndexArg, &kIndexArg, &kIndexArg};

// Where the readers meet a keyword more than once, a later single value replaces the earlier one,
// while fields, aliases and zones accumulate.
constexpr uint32_t kRep = CDB_KW_REPEAT;

const CdbKwDesc kTypeKw = {"type", kType, 1, 1, kTypeArgs, nullptr, kRep, 0};
const CdbKwDesc kSizeKw = {"size", kSize, 1, 1, CdbArgsInt, nullptr, kRep, 0};
const CdbKwDesc kAliasKw = {"alias", kAlias, 1, 1, CdbArgsString, nullptr, kRep, 0};
const CdbKwDesc kHintKw = {"hint", kHint, 1, 1, kHintArgs, nullptr, kRep, 0};
const CdbKwDesc kPatternKw = {"pattern", kPattern, 1, 1, CdbArgsString, nullptr, kRep, 0};
// Shared by "zynkgwkey" and "field", which is why ReadField can read both.
const CdbKwDesc* const kFieldChildren[] = {&kTypeKw, &kSizeKw,    &kAliasKw,
                                           &kHintKw, &kPatternKw, nullptr};
// Takes no argument: ReadSchema supplies the field name itself.
const CdbKwDesc kKgwKeyKw = {"zynkgwkey", kKgwKey, 0, 0, nullptr, kFieldChildren, kRep, 0};
const CdbKwDesc kFieldKw = {"field", kField, 1, 1, CdbArgsString, kFieldChildren, kRep, 0};
const CdbKwDesc kBuiltInKw = {"built-in", kBuiltIn, 1, 1, kBuiltInArgs, nullptr, kRep, 0};
const CdbKwDesc kZoneTypeKw = {"type", kZoneType, 1, 1, kZoneTypeArgs, nullptr, kRep, 0};
const CdbKwDesc kMakeFieldKw = {"make-field", kMakeField, 1, 1, CdbArgsBool, nullptr, kRep, 0};
const CdbKwDesc* const kZoneChildren[] = {&kZoneTypeKw, &kMakeFieldKw, nullptr};
const CdbKwDesc kZoneKw = {"zone", kZone, 1, 1, CdbArgsString, kZoneChildren, kRep, 0};
const CdbKwDesc* const kSchemaChildren[] = {&kKgwKeyKw, &kFieldKw, &kBuiltInKw, &kZoneKw, nullptr};
const CdbKwDesc kSchemaKw = {"schema", kSchemaId, 0, 0, nullptr, kSchemaChildren, kRep, 0};

const CdbKwDesc kFormatKw = {"format", kFormat, 1, 1, kFormatArgs, nullptr, kRep, 0};
const CdbKwDesc kSeparatorKw = {"separator", kSeparator, 1, 1, CdbArgsString, nullptr, kRep, 0};
const CdbKwDesc* const kDocumentsChildren[] = {&kFormatKw, &kSeparatorKw, nullptr};
const CdbKwDesc kDocumentsKw = {"documents", kDocuments,         0,    0,
                                nullptr,     kDocumentsChildren, kRep, 0};

const CdbKwDesc kIndexKw = {"index", kIndex, 1, 3, kIndexArgs, nullptr, kRep, 0};
const CdbKwDesc kCaseKw = {"case-sensitive", kCase, 1, 1, CdbArgsBool, nullptr, kRep, 0};
const CdbKwDesc kAppLocationKw = {"app-location", kAppLocation, 1, 1, CdbArgsInt, nullptr, kRep, 0};
const CdbKwDesc kAppQualifyKw = {"app-qualify", kAppQualify, 1, 1, CdbArgsInt, nullptr, kRep, 0};
// Shared by "words", "zones" and "attributes", which ReadGroup reads alike into three different
// Group entries.
const CdbKwDesc* const kGroupChildren[] = {&kIndexKw, &kCaseKw, &kAppLocationKw, &kAppQualifyKw,
                                           nullptr};
const CdbKwDesc kLocationsKw = {"locations", kLocations, 1, 1, kLocationArgs, nullptr, kRep, 0};
const CdbKwDesc kWordsKw = {"words", kWords, 0, 0, nullptr, kGroupChildren, kRep, 0};
const CdbKwDesc kZonesKw = {"zones", kZones, 0, 0, nullptr, kGroupChildren, kRep, 0};
const CdbKwDesc kAttributesKw = {"attributes", kAttributes, 0, 0, nullptr, kGroupChildren, kRep, 0};
const CdbKwDesc kAccurateKw = {"accurate-many", kAccurate, 1, 1, CdbArgsBool, nullptr, kRep, 0};
const CdbKwDesc kClusteringKw = {"clustering", kClustering, 1, 1, CdbArgsBool, nullptr, kRep, 0};
const CdbKwDesc kSummariesKw = {"stored-summaries", kSummaries, 1,    1,
                                CdbArgsBool,        nullptr,    kRep, 0};
const CdbKwDesc kKeywordsKw = {"generate-keywords", kKeywords, 1, 1, CdbArgsBool, nullptr, kRep, 0};
const CdbKwDesc* const kIndexingChildren[] = {&kLocationsKw,  &kWordsKw,    &kZonesKw,
                                              &kAttributesKw, &kAccurateKw, &kClusteringKw,
                                              &kSummariesKw,  &kKeywordsKw, nullptr};
const CdbKwDesc kIndexingKw = {"indexing", kIndexing, 0, 0, nullptr, kIndexingChildren, kRep, 0};

const CdbKwDesc* const kSchema[] = {&kSchemaKw, &kDocumentsKw, &kIndexingKw, nullptr};

// Document kinds.
enum Kind : int { kPlain = 0, kZoned = 1, kHtml = 2, kEmail = 3, kNews = 4, kAuto = 5 };

// The defaults describe a variable-width text field with the view hint. AddSearchField and a
// zone's make-field rely on them and set no type or size.
struct Field {
  std::string name;
  std::string pattern;  // escaped; empty when none
  std::vector<std::string> aliases;
  int type = 1;
  uint32_t size = kVariable;
  int hint = 1;
  // The width itself is the marker, so a size given as exactly 65535 counts as variable too.
  bool Variable() const { return size == kVariable; }
};

struct Zone {
  std::string name;
  int kind = 1;
  bool make_field = false;
};

// One group's index options as WritePrm prints them: index holds the bits of kIndexNames, and a 0
// in either app_ member leaves its word out.
struct Group {
  uint16_t index;
  uint8_t case_sensitive;
  uint8_t app_location;
  uint8_t app_qualify;
};

// Everything the readers hand to the writers. The source pointer is borrowed from the caller's
// path and must stay valid for the whole run.
struct Generator {
  Gsv* gsv;
  const char* source;
  std::vector<Field> fields;
  // These point into fields, so no field may be added once they are filled: a growing vector would
  // move its elements and leave the pointers dangling.
  std::vector<std::vector<const Field*>> tables;
  std::vector<Zone> zones;
  bool patterns = false;
  // A group missing from the description keeps these values: words and attributes then print as
  // "Stemdex Casedex" and zones as "Stemdex".
  Group groups[3] = {{1, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}};  // words, zones, attributes
  int locations = 2;
  bool accurate = false;
  // Set by "clustering" or "generate-keywords"; either one is enough for the DOC-FEATURES line.
  bool features = false;
  bool summaries = false;
  int kind = kPlain;
  std::string separator;  // escaped; empty when none
};

// Arguments are numbered from 1, so the default reads the first one.
intptr_t Value(Gsv* gsv, CdbNode* n, int i = 1) {
  return CDB_get_argval(gsv, n, i);
}

// A missing string becomes an empty one, so callers need no null check: as a name it is refused,
// as a pattern or separator it means none.
const char* Text(Gsv* gsv, CdbNode* n, int i = 1) {
  const char* s = reinterpret_cast<const char*>(CDB_get_argval(gsv, n, i));
  return s != nullptr ? s : "";
}

// Whether name reads back from configuration text as the one word it is.
bool OneWord(const char* name) {
  // "$" and "/" matter only at the start of a word, so "a/b" passes and "/b" does not.
  if (name[0] == '\0' || name[0] == '$' || name[0] == '/') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // Without the unsigned conversion, bytes from 128 up could be negative where char is signed,
    // and names with accented letters would fail the test against the blank.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == 127 || strchr("\"'{}#\\", c) != nullptr) return false;
  }
  return true;
}

bool NameOk(Generator& g, const char* name) {
  if (OneWord(name)) return true;
  MSG_message(g.gsv, MCLASS_ERROR, CCF_E_NAME, name);
  return false;
}

// The escaped form of text for a quoted argument; the buffer holds four bytes for every byte
// of the text (the longest escape) and the terminator.
bool Escape(Generator& g, const char* text, std::string* out) {
  const size_t n = strlen(text);
  if (n > CDB_MAX_ARG_BYTES) return false;
  std::vector<char> buffer(4 * n + 1);
  const char* rest = STR_strUnparse(g.gsv, buffer.data(), static_cast<int>(buffer.size()), text);
  // The call returns the part of the text it did not convert, so anything left over means the
  // escaped form is incomplete and must not be used.
  if (rest == nullptr || *rest != '\0') return false;
  *out = buffer.data();
  return true;
}

// Adds a field; a second one of the same name (ASCII case ignored) fails with -26354.
Field* AddField(Generator& g, const char* name) {
  // An empty name is caught first so that the message can give the description's path; NameOk
  // would have only the empty name to show.
  if (name[0] == '\0') {
    MSG_message(g.gsv, MCLASS_ERROR, CCF_E_EMPTY, g.source);
    return nullptr;
  }
  if (!NameOk(g, name)) return nullptr;
  for (const Field& f : g.fields) {
    if (zyn_coll::SameName(f.name.c_str(), name)) {
      MSG_message(g.gsv, MCLASS_ERROR, CCF_E_FIELD_TWICE, name);
      return nullptr;
    }
  }
  g.fields.emplace_back();
  g.fields.back().name = name;
  // The pointer is good only until the next AddField call, which may move the vector's elements.
  return &g.fields.back();
}

// Collects type, hint and size in locals first, because the default width depends on the type and
// the children may come in any order.
bool ReadField(Generator& g, CdbNode* node, const char* name) {
  Gsv* gsv = g.gsv;
  Field* f = AddField(g, name);
  if (f == nullptr) return false;
  int type = 0, hint = 0;
  bool sized = false;
  intptr_t size = 0;
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    switch (c->id) {
      case kType:
        type = static_cast<int>(Value(gsv, c));
        break;
      case kSize:
        size = Value(gsv, c);
        sized = true;
        break;
      case kAlias:
        if (!NameOk(g, Text(gsv, c))) return false;
        f->aliases.emplace_back(Text(gsv, c));
        break;
      case kHint:
        hint = static_cast<int>(Value(gsv, c));
        break;
      case kPattern:
        // The pattern is stored already escaped, so WriteTde can put it between quotes as it is.
        if (!Escape(g, Text(gsv, c), &f->pattern)) {
          MSG_message(gsv, MCLASS_ERROR, CCF_E_LINE, "style.tde", kLine - 1);
          return false;
        }
        // One field with a pattern that is not empty is enough for style.tde to be written.
        g.patterns = g.patterns || !f->pattern.empty();
        break;
      default:
        break;
    }
  }
  // The type must be settled before the width: without a usable size, text becomes variable-width
  // and the other types get 4 bytes. So "integer" alone gives 4, "integer" with size 8 gives 8,
  // and "text" with size 20 becomes a fixed field of 20.
  f->type = type == 0 ? 1 : type;
  // A width that a field cannot have (none, negative, beyond 16 bits) counts as not given.
  if (!sized || size <= 0 || size > static_cast<intptr_t>(kVariable))
    f->size = f->type == 1 ? kVariable : 4;
  else
    f->size = static_cast<uint32_t>(size);
  f->hint = hint == 0 ? 1 : hint;
  // Goes by the name, so it also covers a plain "field" statement with this name, and it overrides
  // any hint given there.
  if (zyn_coll::SameName(f->name.c_str(), "ZynKgwKey")) f->hint = 3;
  return true;
}

// Adds a field of a built-in document kind. Only the hint differs from the defaults, so it stays
// variable-width text and ends up in the first table.
bool AddSearchField(Generator& g, const char* name) {
  Field* f = AddField(g, name);
  if (f == nullptr) return false;
  f->hint = 2;
  return true;
}

bool ReadZone(Generator& g, CdbNode* node) {
  Gsv* gsv = g.gsv;
  // ReadBuiltIn refuses the opposite order, so zones and a built-in cannot be combined whichever
  // comes first.
  if (g.kind >= kHtml && g.kind <= kNews) {
    MSG_message(gsv, MCLASS_ERROR, CCF_E_ZONES_BUILTIN);
    return false;
  }
  if (g.kind == kAuto) {
    MSG_message(gsv, MCLASS_ERROR, CCF_E_ZONES_AUTO);
    return false;
  }
  // The first zone turns a plain description into a zoned one, which is what later makes
  // ReadBuiltIn and a non-plain format fail.
  if (g.kind == kPlain) g.kind = kZoned;
  const char* name = Text(gsv, node);
  if (!NameOk(g, name)) return false;
  for (const Zone& z : g.zones) {
    if (zyn_coll::SameName(z.name.c_str(), name)) {
      MSG_message(gsv, MCLASS_ERROR, CCF_E_ZONE_TWICE, name);
      return false;
    }
  }
  Zone z;
  z.name = name;
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    if (c->id == kZoneType) z.kind = static_cast<int>(Value(gsv, c));
    if (c->id == kMakeField) z.make_field = Value(gsv, c) != 0;
  }
  g.zones.push_back(z);
  // The field made for a zone has the zone's own name, so the description fails if a field of that
  // name was declared before it.
  return !z.make_field || AddField(g, name) != nullptr;
}

bool ReadBuiltIn(Generator& g, CdbNode* node) {
  // Zones already read rule out a built-in; the mirrored test in ReadZone catches a zone that
  // comes after one.
  if (g.kind == kZoned) {
    MSG_message(g.gsv, MCLASS_ERROR, CCF_E_ZONES_BUILTIN);
    return false;
  }
  if (g.kind == kAuto) {
    MSG_message(g.gsv, MCLASS_ERROR, CCF_E_BUILTIN_AUTO);
    return false;
  }
  static const char* const kHtmlFields[] = {"Title", nullptr};
  static const char* const kEmailFields[] = {"To", "From", "Subject", "Date", nullptr};
  static const char* const kNewsFields[] = {"From", "Subject", "Date", "Keywords", nullptr};
  const int value = static_cast<int>(Value(g.gsv, node));
  const char* const* names = value == kHtml    ? kHtmlFields
                             : value == kEmail ? kEmailFields
                                               : kNewsFields;
  // The names go through the same duplicate check as declared fields: a description that already
  // has a field "Title" fails at the html built-in.
  for (; *names != nullptr; ++names)
    if (!AddSearchField(g, *names)) return false;
  g.kind = value;
  return true;
}

// Refuses a child the keyword table does not know (it would be skipped silently otherwise).
bool Known(Generator& g, CdbNode* parent) {
  // Walks the raw child list and looks at one level only, so each reader has to call it for its
  // own node. A named node with neither flag was not matched by the keyword table.
  for (CdbNode* c = parent->child; c != nullptr; c = c->next) {
    if (c->name != nullptr && (c->flags & (CDB_NODE_PRESENT | CDB_NODE_SUPERSEDED)) == 0) {
      MSG_message(g.gsv, MCLASS_ERROR, CCF_E_KEYWORD, g.source, c->name != nullptr ? c->name : "");
      return false;
    }
  }
  return true;
}

bool ReadSchema(Generator& g, CdbNode* node) {
  Gsv* gsv = g.gsv;
  if (!Known(g, node)) return false;
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    bool ok = true;
    switch (c->id) {
      case kKgwKey:
        ok = Known(g, c) && ReadField(g, c, "ZynKgwKey");
        // The check comes first, so that no field is added from a block holding an unknown
        // keyword.
        break;
      case kField:
        ok = Known(g, c) && ReadField(g, c, Text(gsv, c));
        break;
      case kZone:
        ok = Known(g, c) && ReadZone(g, c);
        break;
      case kBuiltIn:
        ok = ReadBuiltIn(g, c);
        break;
      default:
        // No message is given here: the four cases above cover all the keywords in
        // kSchemaChildren, and a new one needs its own case or the description fails.
        ok = false;
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool ReadDocuments(Generator& g, CdbNode* node) {
  Gsv* gsv = g.gsv;
  if (!Known(g, node)) return false;
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    if (c->id == kFormat) {
      const int value = static_cast<int>(Value(gsv, c));
      // Covers zones read before the format; ReadZone covers zones that follow it. The next test
      // does the same for the built-ins, together with ReadBuiltIn.
      if (value != 0 && g.kind == kZoned) {
        MSG_message(gsv, MCLASS_ERROR, CCF_E_ZONES_AUTO);
        return false;
      }
      if (value != 0 && g.kind >= kHtml && g.kind <= kNews) {
        MSG_message(gsv, MCLASS_ERROR, CCF_E_BUILTIN_AUTO);
        return false;
      }
      // The plain format keeps the kind zones or a built-in gave.
      if (value != 0 || g.kind == kAuto) g.kind = value;
    } else if (c->id == kSeparator) {
      if (!Escape(g, Text(gsv, c), &g.separator)) {
        MSG_message(gsv, MCLASS_ERROR, CCF_E_LINE, "style.tde", kLine - 1);
        return false;
      }
    }
  }
  return true;
}

// Overwrites only what the block names, so the group's other defaults stay in force.
bool ReadGroup(Generator& g, CdbNode* node, Group* group) {
  Gsv* gsv = g.gsv;
  if (!Known(g, node)) return false;
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    const intptr_t v = Value(gsv, c);
    switch (c->id) {
      case kIndex: {
        // Starting from 0 makes "index" replace the default stem bit instead of adding to it:
        // "none" leaves 0, and "stem typo" gives 1 | 4 = 5.
        uint16_t bits = 0;
        for (int i = 1; i < CDB_get_argct(gsv, c); ++i)
          bits = static_cast<uint16_t>(bits | Value(gsv, c, i));
        group->index = bits;
        break;
      }
      case kCase:
        group->case_sensitive = v != 0 ? 1 : 0;
        break;
      case kAppLocation:
        // The range is tested on the full value, before the cast to one byte: 256 would otherwise
        // turn into 0 and pass as "not set".
        if (v < 0 || v > 4) {
          MSG_message(gsv, MCLASS_ERROR, CCF_E_APP_LOCATION, static_cast<int>(v));
          return false;
        }
        group->app_location = static_cast<uint8_t>(v);
        break;
      case kAppQualify:
        if (v < 0 || v > 4) {
          MSG_message(gsv, MCLASS_ERROR, CCF_E_APP_QUALIFY, static_cast<int>(v));
          return false;
        }
        group->app_qualify = static_cast<uint8_t>(v);
        break;
      default:
        break;
    }
  }
  return true;
}

bool ReadIndexing(Generator& g, CdbNode* node) {
  Gsv* gsv = g.gsv;
  if (!Known(g, node)) return false;
  for (CdbNode* c = CDB_nextchildkw(gsv, node, nullptr, 0); c != nullptr;
       c = CDB_nextchildkw(gsv, node, c, 0)) {
    const intptr_t v = Value(gsv, c);
    bool ok = true;
    switch (c->id) {
      case kLocations:
        g.locations = static_cast<int>(v);
        break;
      case kAccurate:
        g.accurate = v != 0;
        break;
      case kSummaries:
        g.summaries = v != 0;
        break;
      case kClustering:
      case kKeywords:
        // Two keywords share this flag, so a "no" for one must not clear a "yes" from the other.
        g.features = g.features || v != 0;
        break;
      case kWords:
        // The positions 0, 1 and 2 must agree with the initializer of Generator::groups and with
        // kGroupNames in WritePrm.
        ok = ReadGroup(g, c, &g.groups[0]);
        break;
      case kZones:
        ok = ReadGroup(g, c, &g.groups[1]);
        break;
      case kAttributes:
        ok = ReadGroup(g, c, &g.groups[2]);
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// Takes the top-level statements in file order, then sorts the fields into tables. Unknown
// keywords are refused here directly, as the root has no parent node to pass to Known.
bool ReadDescription(Generator& g, CDB* tree) {
  Gsv* gsv = g.gsv;
  for (CdbNode* n = tree->root.child; n != nullptr; n = n->next) {
    if (n->name == nullptr) continue;  // directives and comments
    if ((n->flags & (CDB_NODE_PRESENT | CDB_NODE_SUPERSEDED)) == 0) {
      MSG_message(gsv, MCLASS_ERROR, CCF_E_KEYWORD, g.source, n->name);
      return false;
    }
    bool ok = true;
    if (n->id == kSchemaId) ok = ReadSchema(g, n);
    if (n->id == kDocuments) ok = ReadDocuments(g, n);
    if (n->id == kIndexing) ok = ReadIndexing(g, n);
    if (!ok) return false;
  }
  // The tables: every field but the search-faster ones and the fixed-width search ones in the
  // first; each of those in a table of its own, in field order.
  g.tables.emplace_back();
  // Example: view text A, search integer B, search text C and search-faster D give the tables {A,
  // C}, {B} and {D}. The first table exists even when it stays empty, and WriteUfl skips it then.
  for (const Field& f : g.fields) {
    if (f.hint == 3 || (f.hint == 2 && !f.Variable()))
      g.tables.push_back({&f});
    else
      g.tables.front().push_back(&f);
  }
  return true;
}

// ---- Writing. ----

// A file's text, line by line; a line longer than 255 bytes fails the file.
class Lines {
 public:
  // The file name serves the error message only; nothing is opened here.
  Lines(Gsv* gsv, const char* file) : gsv_(gsv), file_(file) {}
  // After one failure further calls do nothing, so the writers ignore the single results and ask
  // ok() once at the end, and the message appears once.
  bool Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (!ok_) return false;
    char line[kLine];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length the whole line needs, even when it was cut: 255 bytes still fit
    // with the terminator, 256 do not.
    if (n < 0 || n >= kLine) {
      MSG_message(gsv_, MCLASS_ERROR, CCF_E_LINE, file_, kLine - 1);
      ok_ = false;
      return false;
    }
    text_.append(line, static_cast<size_t>(n));
    return true;
  }
  bool ok() const { return ok_; }
  const std::string& text() const { return text_; }

 private:
  Gsv* gsv_;
  const char* file_;
  std::string text_;
  bool ok_ = true;
};

bool Header(Generator& g, Lines& t, const char* file, const char* what) {
  char date[kLine] = "";
  // A date that cannot be formatted is left blank; it does not fail the file.
  if (locDateOutput(g.gsv, KDATE_now(g.gsv), date, sizeof date) < 0) date[0] = '\0';
  const char* program = IO_get_progname(g.gsv);
  if (program == nullptr) program = "";
  // The comment lines end at a line end: a path or program name holding one would start a line
  // of configuration.
  for (const char* s : {g.source, static_cast<const char*>(date), program}) {
    if (strpbrk(s, "\r\n") != nullptr) {
      MSG_message(g.gsv, MCLASS_ERROR, CCF_E_NAME, s);
      return false;
    }
  }
  return t.Line("# %s - %s\n", file, what) && t.Line("#\n") &&
         t.Line("# This file was generated from '%s'\n", g.source) &&
         t.Line("# at %s by '%s'\n", date, program) && t.Line("#\n") && t.Line("\n");
}

// Puts the finished text into directory/file. The path has the same limit of 255 bytes as a line.
int Write(Generator& g, const char* directory, const char* file, const Lines& t) {
  char path[kLine];
  if (!zyn_coll::Fmt(path, sizeof path, "%s/%s", directory, file)) {
    MSG_message(g.gsv, MCLASS_ERROR, CCF_E_LINE, file, kLine - 1);
    return -2;
  }
  uint32_t h = 0;
  if (KCT_open(g.gsv, KCT_DEV_UIO, &h, path, 2, 0, nullptr) < 0) return -2;
  const std::string& s = t.text();
  const int32_t n = static_cast<int32_t>(s.size());
  // A short write counts as a failure, not only an error return.
  const bool wrote = KCT_write(g.gsv, h, -1, n, s.data()) == n;
  // Closes whether or not the write succeeded, so the handle is not left open, and an error on
  // closing fails the file as well.
  const int closed = KCT_close(g.gsv, h, 0);
  if (!wrote || closed < 0) {
    MSG_message(g.gsv, MCLASS_ERROR, COLL_E_STYLE_SOURCE, path);
    return -2;
  }
  return 0;
}

// The table-name counter: three lower-case letters counting like an odometer from "aaa".
struct Counter {
  char name[4] = {'a', 'a', 'a', '\0'};
  std::string Take() {
    // Hands out the current name, then advances: a "z" becomes "a" and carries to the letter on
    // its left. After "aaz" comes "aba", after "azz" comes "baa".
    std::string taken = name;
    for (int i = 2; i >= 0; --i) {
      if (name[i] != 'z') {
        ++name[i];
        break;
      }
      name[i] = 'a';
    }
    return taken;
  }
};

const char* TypeWord(int type) {
  switch (type) {
    case 2:
      return "signed-integer";
    case 3:
      return "unsigned-integer";
    case 4:
      return "date";
    default:
      return "text";
  }
}

// One counter names both the tables and the storage of variable-width fields, so the two kinds of
// name do not collide. With view texts A and B and a search text C in one table, the table is
// "aaa", A and B share "aab", and C gets "aac".
int WriteUfl(Generator& g, const char* directory) {
  Lines t(g.gsv, "style.ufl");
  if (!Header(g, t, "style.ufl", "user fields")) return -2;
  Counter counter;
  std::string view_storage;
  bool first_table = true;
  for (const auto& table : g.tables) {
    // Skipped before a name is taken, so an empty first table uses up no name and writes no empty
    // block.
    if (table.empty()) continue;
    if (!first_table) t.Line("\n");
    first_table = false;
    t.Line("data-table: %s\n{\n", counter.Take().c_str());
    bool first_field = true;
    for (const Field* f : table) {
      if (!first_field) t.Line("\n");
      first_field = false;
      if (f->Variable()) {
        std::string storage;
        if (f->hint == 1) {
          // The storage shared by the view fields is named at the first one that needs it, so
          // without such fields no name is spent.
          if (view_storage.empty()) view_storage = counter.Take();
          storage = view_storage;
        } else {
          storage = counter.Take();
        }
        t.Line("  varwidth: %s %s\n", f->name.c_str(), storage.c_str());
      } else {
        t.Line("  fixwidth: %s %ld %s\n", f->name.c_str(), static_cast<long>(f->size),
               TypeWord(f->type));
      }
      if (f->hint == 2 || f->hint == 3) t.Line("    /minmax = yes\n");
      if (f->hint == 3) t.Line("    /indexed = yes\n");
      for (const std::string& a : f->aliases) t.Line("    /alias = %s\n", a.c_str());
    }
    t.Line("}\n");
  }
  // The file is opened only if every line fitted, so an overlong line leaves no half-written
  // style.ufl.
  return t.ok() ? Write(g, directory, "style.ufl", t) : -2;
}

int WritePrm(Generator& g, const char* directory) {
  Lines t(g.gsv, "style.prm");
  if (!Header(g, t, "style.prm", "collection parameters")) return -2;
  // The keyword table yields 1 or 2 and the default is 2, so the null case guards against a value
  // added there without a word here.
  const char* config = g.locations == 1 ? "PSW" : g.locations == 2 ? "WCT" : nullptr;
  if (config == nullptr) {
    MSG_message(g.gsv, MCLASS_ERROR, CCF_E_KEYWORD, g.source, "locations");
    return -2;
  }
  t.Line("$define IDX-CONFIG \"%s%s\"\n", config, g.accurate ? " Many" : "");
  // In the order of Generator::groups; the index i is used for both.
  static const char* const kGroupNames[] = {"WORD", "ZONE", "ATTR"};
  for (int i = 0; i < 3; ++i) {
    const Group& gr = g.groups[i];
    std::string value;
    // Puts one blank between words and none at the ends, whichever options are set.
    auto add = [&](const std::string& word) {
      if (!value.empty()) value += ' ';
      value += word;
    };
    // Example: "index: stem typo" with case-sensitive on and app-location 2 gives "Stemdex
    // Ngramdex Casedex Location2".
    if (gr.index & 1) add("Stemdex");
    if (gr.index & 2) add("Soundex");
    if (gr.index & 4) add("Ngramdex");
    if (gr.case_sensitive) add("Casedex");
    if (gr.app_location != 0) add("Location" + std::to_string(gr.app_location));
    if (gr.app_qualify != 0) add("Qualify" + std::to_string(gr.app_qualify));
    t.Line("$define %s-IDXOPTS \"%s\"\n", kGroupNames[i], value.c_str());
  }
  if (g.features) t.Line("$define DOC-FEATURES \"TF\"\n");
  if (g.summaries) t.Line("$define DOC-SUMMARIES \"XS\"\n");
  return t.ok() ? Write(g, directory, "style.prm", t) : -2;
}

int WriteZon(Generator& g, const char* directory) {
  Lines t(g.gsv, "style.zon");
  if (!Header(g, t, "style.zon", "zones")) return -2;
  t.Line("$control: 1\n");
  t.Line("zonespec:\n");
  t.Line("{\n");
  bool first = true;
  for (const Zone& z : g.zones) {
    if (!first) t.Line("\n");
    first = false;
    // Both formats take exactly one string, as the argument list demands; any third format must do
    // the same.
    t.Line(z.kind == 2 ? "  header: %s\n" : "  element: %s\n", z.name.c_str());
    // ReadZone has added a field with the zone's name for this case, so style.ufl declares the
    // field this modifier refers to.
    if (z.make_field) t.Line("    /field = yes\n");
  }
  t.Line("}\n");
  return t.ok() ? Write(g, directory, "style.zon", t) : -2;
}

// Used by both style.dft and style.tde, so the two name the same filter. The default stands for
// kAuto: neither caller gets here with kPlain.
const char* FilterName(int kind) {
  switch (kind) {
    case kZoned:
      return "zone";
    case kHtml:
      return "zone -html";
    case kEmail:
      return "zone -email";
    case kNews:
      return "zone -news";
    default:
      return "auto";
  }
}

int WriteDft(Generator& g, const char* directory) {
  Lines t(g.gsv, "style.dft");
  if (!Header(g, t, "style.dft", "virtual document")) return -2;
  t.Line("$control: 1\n");
  t.Line("dft:\n");
  t.Line("{\n");
  t.Line("  field: DOC\n");
  t.Line("    /filter = \"%s\"\n", FilterName(g.kind));
  t.Line("}\n");
  return t.ok() ? Write(g, directory, "style.dft", t) : -2;
}

// Runs only when at least one field has a pattern, so the block has at least one field line.
int WriteTde(Generator& g, const char* directory) {
  MSG_message(g.gsv, MCLASS_INFO, CCF_M_PATTERNS, g.source);
  Lines t(g.gsv, "style.tde");
  if (!Header(g, t, "style.tde", "field extraction")) return -2;
  t.Line("$control: 1\n");
  t.Line("tde:\n");
  t.Line("{\n");
  t.Line("  pre-process:\n");
  t.Line("  {\n");
  t.Line("    datamap:\n");
  if (!g.separator.empty()) t.Line("      /docsep = \"%s\"\n", g.separator.c_str());
  if (g.kind != kPlain) t.Line("      /filter = \"%s\"\n", FilterName(g.kind));
  t.Line("    {\n");
  // Goes through the tables rather than the field list, so the fields appear in the order of
  // style.ufl, which can differ from the order of declaration.
  for (const auto& table : g.tables) {
    for (const Field* f : table) {
      if (f->pattern.empty()) continue;
      t.Line("      field: %s pattern \"%s\"\n", f->name.c_str(), f->pattern.c_str());
      t.Line("\n");
    }
  }
  t.Line("      dispatch: DOC\n");
  t.Line("    }\n");
  t.Line("  }\n");
  t.Line("}\n");
  return t.ok() ? Write(g, directory, "style.tde", t) : -2;
}

}  // namespace

// Returns 0 when every file the description calls for was written, and -2 otherwise. The path is
// used both to read the description and to name it in messages and file headers.
int zynCcfGenerate(Gsv* gsv, const char* path, const char* directory) {
  if (path == nullptr || directory == nullptr) return -2;
  Generator g;
  g.gsv = gsv;
  g.source = path;
  CDB* tree = nullptr;
  if (CDB_readparse_aux(gsv, &tree, path, CCF_E_PARSE, kSchema, nullptr, nullptr,
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  // From here on there is no early return: a failure only makes the remaining steps drop out, so
  // the tree is released on success and failure alike.
  int rc = ReadDescription(g, tree) ? 0 : -2;
  if (rc == 0) rc = WriteUfl(g, directory);
  if (rc == 0) rc = WritePrm(g, directory);
  // The last three files depend on the description: zones, a kind other than plain, and patterns
  // each call for one. A plain description without any of them yields style.ufl and style.prm
  // only.
  if (rc == 0 && !g.zones.empty()) rc = WriteZon(g, directory);
  if (rc == 0 && g.kind != kPlain) rc = WriteDft(g, directory);
  if (rc == 0 && g.patterns) rc = WriteTde(g, directory);
  CDB_destroy(gsv, tree);
  return rc;
}
