// Zone specification files and the dump of a specification.
//
// A specification file comes with data (a collection's style), so it is read as such: no
// commands, no files outside its folder.
#include <string.h>

#include <string>

#include <zyn/cdb.h>
#include <zyn/msg.h>
#include "docpipe/filters/flt_zone_internal.h"

namespace zyn_zone {

namespace {

// Reads a zone specification file into a ZoneSpec and writes a ZoneSpec back out as text. The
// keyword tables state which keywords may stand where; the parser checks a file against them and
// gives back a tree, whose nodes SpecRead tells apart by the ids of this enum. Raw, Flag and Text
// fetch values from that tree while TreeGuard keeps it alive for the length of SpecRead. SpecDump
// works from the finished ZoneSpec alone and needs no session.
enum {
  // Ids start at 1, since SpecRead passes 0 to CDB_nextchildkw to walk children of whatever id.
  kZonespec = 1,
  kHeader,
  kElement,
  kAttribute,
  kEntity,
  kIgnoreAttributes,
  kPassTags,
  kIgnore,
  kField,
  kDefault,
  kValues,
};

// An entity takes two texts, its name and its replacement, which SpecRead fetches as arguments 1
// and 2.
const CdbArgType* const kTwoTexts[2] = {&CdbTypeString, &CdbTypeString};

// Descriptors are defined from the leaves up, because each child list holds the addresses of
// descriptors that must already be declared. This one is shared by headers, elements, attributes
// and entities.
const CdbKwDesc kIgnoreKw = {"ignore", kIgnore, 1, 1, CdbArgsBool, nullptr, 0, CDB_KW_NO_LETTER};
const CdbKwDesc kFieldKw = {"field", kField, 1, 1, CdbArgsBool, nullptr, 0, CDB_KW_NO_LETTER};
const CdbKwDesc kDefaultKw = {"default",     kDefault, 1, 1,
                              CdbArgsString, nullptr,  0, CDB_KW_NO_LETTER};
const CdbKwDesc kValuesKw = {"values", kValues, 1, 1, CdbArgsString, nullptr, 0, CDB_KW_NO_LETTER};

// Each child list ends with nullptr, as it carries no count; a new keyword goes before it.
const CdbKwDesc* const kHeaderChildren[] = {&kIgnoreKw, &kFieldKw, nullptr};
const CdbKwDesc* const kAttributeChildren[] = {&kIgnoreKw, &kFieldKw, &kDefaultKw, &kValuesKw,
                                               nullptr};
// Allowed only below an element, and repeatable, so one element can describe several attributes.
const CdbKwDesc kAttributeKw = {
    "attribute",   kAttribute,      1, 1, CdbArgsString, kAttributeChildren,
    CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc* const kElementChildren[] = {&kIgnoreKw, &kFieldKw, &kAttributeKw, nullptr};
const CdbKwDesc* const kEntityChildren[] = {&kIgnoreKw, nullptr};

const CdbKwDesc kHeaderKw = {"header",      kHeader,         1, 1, CdbArgsString, kHeaderChildren,
                             CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc kElementKw = {"element",     kElement,        1, 1, CdbArgsString, kElementChildren,
                              CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc kEntityKw = {"entity",      kEntity,         2, 2, kTwoTexts, kEntityChildren,
                             CDB_KW_REPEAT, CDB_KW_NO_LETTER};
const CdbKwDesc kIgnoreAttributesKw = {"ignoreattributes", kIgnoreAttributes, 1, 1,
                                       CdbArgsBool,        nullptr,           0, CDB_KW_NO_LETTER};
const CdbKwDesc kPassTagsKw = {"passtags",  kPassTags, 1, 1,
                               CdbArgsBool, nullptr,   0, CDB_KW_NO_LETTER};
const CdbKwDesc* const kZonespecChildren[] = {&kHeaderKw,           &kElementKw,  &kEntityKw,
                                              &kIgnoreAttributesKw, &kPassTagsKw, nullptr};
const CdbKwDesc kZonespecKw = {"zonespec",      kZonespec,       0, 0, nullptr, kZonespecChildren,
                               CDB_KW_REQUIRED, CDB_KW_NO_LETTER};
const CdbKwDesc* const kSchema[] = {&kZonespecKw, nullptr};

// Destroys the parse tree on whichever path SpecRead leaves by, including a parse that failed
// after it had made a tree.
struct TreeGuard {
  Gsv* gsv;
  CDB* tree = nullptr;
  ~TreeGuard() {
    if (tree != nullptr) CDB_destroy(gsv, tree);
  }
};

// Arguments count from 1. A missing one becomes an empty text, so callers can hand the result to
// strcmp or assign it without a null check.
const char* Raw(Gsv* gsv, CdbNode* node, int i) {
  const char* text = CDB_get_argval_raw(gsv, node, i);
  return text != nullptr ? text : "";
}

// The value of the node's child modifier id: -1 when it is not given.
int Flag(Gsv* gsv, CdbNode* node, int id) {
  CdbNode* child = CDB_get_childkw(gsv, node, id, 0);
  // A nonzero value is folded to 1, so callers can compare with 1 and still tell "no" (0) from
  // "not given" (-1).
  return child != nullptr ? (CDB_get_argval(gsv, child, 1) != 0 ? 1 : 0) : -1;
}

// Unlike Raw, this keeps nullptr for a modifier that is absent, so SpecRead can tell no default
// from a default that is empty.
const char* Text(Gsv* gsv, CdbNode* node, int id) {
  CdbNode* child = CDB_get_childkw(gsv, node, id, 0);
  return child != nullptr ? CDB_get_argval_raw(gsv, child, 1) : nullptr;
}

}  // namespace

// Returns false when the file can't be parsed or has no root. The spec is reset only after that
// check, so a failed read leaves the caller's spec as it was.
bool SpecRead(Gsv* gsv, const char* path, ZoneSpec* spec) {
  TreeGuard guard{gsv};
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &guard.tree, path, FLT_E_CONFIG_FILE, kSchema, &root, "zonespec",
                        CDB_READ_UNTRUSTED) < 0 ||
      root == nullptr)
    return false;
  *spec = ZoneSpec{};
  // Stays false unless an element turns up: a file with only headers or entities describes text
  // without markup.
  spec->markup = false;
  for (CdbNode* n = CDB_nextchildkw(gsv, root, nullptr, 0); n != nullptr;
       n = CDB_nextchildkw(gsv, root, n, 0)) {
    switch (n->id) {
      case kHeader: {
        spec->header_phase = true;
        const char* name = Raw(gsv, n, 1);
        // The name "*" sets a flag for the whole spec and adds no record.
        if (strcmp(name, "*") == 0) {
          spec->all_headers = true;
          break;
        }
        HeaderRec h;
        h.name = name;
        // Here "not given" and "no" come to the same, since only 1 counts as set.
        h.ignore = Flag(gsv, n, kIgnore) == 1;
        h.field = Flag(gsv, n, kField) == 1;
        spec->headers.push_back(std::move(h));
        break;
      }
      case kElement: {
        spec->markup = true;
        const char* name = Raw(gsv, n, 1);
        if (strcmp(name, "*") == 0) {
          spec->all_elements = true;
          break;
        }
        ElemRec e;
        e.name = name;
        e.ignore = Flag(gsv, n, kIgnore) == 1;
        e.field = Flag(gsv, n, kField) == 1;
        // Given an id, CDB_nextchildkw returns just the attribute children and passes over the
        // element's own ignore and field.
        for (CdbNode* a = CDB_nextchildkw(gsv, n, nullptr, kAttribute); a != nullptr;
             a = CDB_nextchildkw(gsv, n, a, kAttribute)) {
          const char* attr = Raw(gsv, a, 1);
          const int ignore = Flag(gsv, a, kIgnore);
          const int field = Flag(gsv, a, kField);
          // Attribute "*" sets the element's own defaults instead of adding a record. With "ignore
          // = no", ignore is 0 and keep_attributes becomes 1; with "yes" it becomes 0; when not
          // given, the field keeps its initial value.
          if (strcmp(attr, "*") == 0) {
            if (ignore >= 0) e.keep_attributes = static_cast<int8_t>(ignore == 0);
            if (field >= 0) e.field_attributes = static_cast<int8_t>(field);
            continue;
          }
          AttrRec r;
          r.name = attr;
          // All three states are stored, so -1 still shows that the file left the matter open for
          // this attribute.
          r.ignore = static_cast<int8_t>(ignore);
          r.field = static_cast<int8_t>(field);
          if (const char* d = Text(gsv, a, kDefault)) {
            r.has_default = true;
            r.default_value = d;
          }
          if (const char* v = Text(gsv, a, kValues)) {
            r.has_values = true;
            r.values = v;
          }
          e.attributes.push_back(std::move(r));
        }
        spec->elements.push_back(std::move(e));
        break;
      }
      case kEntity: {
        EntityRec e;
        e.name = Raw(gsv, n, 1);
        e.replacement = Raw(gsv, n, 2);
        e.ignore = Flag(gsv, n, kIgnore) == 1;
        spec->entities.push_back(std::move(e));
        break;
      }
      case kIgnoreAttributes:
        // The keyword says ignore while the field says keep, hence the inversion: "yes" gives
        // false.
        spec->keep_attributes = CDB_get_argval(gsv, n, 1) == 0;
        break;
      default:  // "passtags" is accepted and changes nothing
        break;
    }
  }
  // Must come after the last record is added, because the lookups by name find only what was
  // indexed.
  spec->Index();
  return true;
}

// Writes the spec in the syntax of a specification file. Flags appear only when set: a header
// Subject with field set gives its header line and then "/field = yes", with no line for ignore.
std::string SpecDump(const ZoneSpec& spec) {
  std::string out = "$control: 1\nzonespec:\n{\n";
  // The wildcard lives in a flag and not among the records, so the loop below would not print it.
  if (spec.all_headers) out += "\theader: *\n";
  for (const HeaderRec& h : spec.headers) {
    out += "\theader: " + h.name + "\n";
    if (h.ignore) out += "\t\t/ignore = yes\n";
    if (h.field) out += "\t\t/field = yes\n";
  }
  out += "\n";
  if (spec.all_elements) out += "\telement: *\n";
  for (const ElemRec& e : spec.elements) {
    out += "\telement: " + e.name + "\n";
    if (e.ignore) out += "\t\t/ignore = yes\n";
    if (e.field) out += "\t\t/field = yes\n";
  }
  out += "\n";
  for (const EntityRec& e : spec.entities) {
    out += "\tentity: " + e.name + " \"" + e.replacement + "\"\n";
    if (e.ignore) out += "\t\t/ignore = yes\n";
  }
  out += "}\n$$\n";
  // SpecHtml sets this flag; the notes come after the closing "$$" line.
  if (spec.html)
    out +=
        "# by default, an internal conversion is done from ISO 8859 to code page 850\n"
        "# unless there is some other character set listed in the style.dft /charmap option\n";
  return out;
}

}  // namespace zyn_zone
