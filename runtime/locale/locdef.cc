// Locale definitions: the name, character set, country, language, dialect, supplier and versions
// a locale declares, their setters and copies, and the comparisons the collection layer uses to
// check that a collection is opened under a compatible locale.
#include <initializer_list>

#include <zyn/heap.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Keeps the descriptive texts of a locale definition and compares them between two definitions.
// This table of member pointers is indexed by LocDefField, so its order must match that enum;
// LocDefSet and LocDefCopy both reach their member through it. Stored texts are copies on the
// definition's own heap, and the getters hand out the stored pointer itself, which a later
// LocDefSet of that field frees. The comparisons go through Same, which takes its character set
// from the session of the first definition.
char* LocLocDef::*const kTexts[] = {&LocLocDef::name,    &LocLocDef::charset,
                                    &LocLocDef::country, &LocLocDef::language,
                                    &LocLocDef::dialect, &LocLocDef::supplier};

// locStreq under the session's current set, with two missing texts equal.
bool Same(const LocLocDef* a, const LocLocDef* b, char* LocLocDef::*field) {
  const char* x = a->*field;
  const char* y = b->*field;
  // With at least one pointer null, x == y holds only when both are, so a missing text differs
  // from an empty one.
  if (x == nullptr || y == nullptr) return x == y;
  return locStreq(CSetCurrent(a->session), x, y) != 0;
}

}  // namespace

int LocDefSet(LocLocDef* def, LocDefField field, const char* text) {
  if (def == nullptr || field < LOC_DEF_NAME || field > LOC_DEF_SUPPLIER) return -2;
  char* copy = nullptr;
  if (text != nullptr) {
    // The copy is made before the old text is freed, so text may even be the string this field now
    // holds.
    copy = HEAP_strcpy(def->session, def->heap, text, HEAP_NO_COLOR);
    if (copy == nullptr) return -2;
  }
  char*& slot = def->*kTexts[field];
  if (slot != nullptr) HEAP_free(def->session, def->heap, slot);
  slot = copy;
  return 0;
}

int LocDefCopy(LocLocDef* to, const LocLocDef* from) {
  if (to == nullptr || from == nullptr) return -2;
  to->major_version = from->major_version;
  to->minor_version = from->minor_version;
  for (int f = LOC_DEF_NAME; f <= LOC_DEF_SUPPLIER; ++f) {
    const char* text = from->*kTexts[f];
    // A text missing in from leaves the one in to as it was. A failure here keeps the versions and
    // fields already copied.
    if (text != nullptr && LocDefSet(to, static_cast<LocDefField>(f), text) < 0) return -2;
  }
  return 0;
}

extern "C" {

ZYN_API int LocLocDefCompatible(const LocLocDef* a, const LocLocDef* b) {
  if (a == nullptr || b == nullptr) return 0;
  auto bare = [](const LocLocDef* d) { return d->charset == nullptr && d->language == nullptr; };
  // A definition with neither character set nor language fits anything. One that names just a
  // character set is not bare: against the same set with a language, the language test compares
  // null with a text and gives 0.
  if (bare(a) || bare(b)) return 1;
  return Same(a, b, &LocLocDef::charset) && Same(a, b, &LocLocDef::language) ? 1 : 0;
}

ZYN_API int LocLocDefEqual(const LocLocDef* a, const LocLocDef* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Name and versions are left out, so definitions that differ only there are equal.
  for (auto field : {&LocLocDef::charset, &LocLocDef::country, &LocLocDef::language,
                     &LocLocDef::dialect, &LocLocDef::supplier})
    if (!Same(a, b, field)) return 0;
  return 1;
}

ZYN_API const char* LocLocDefGetName(const LocLocDef* def) {
  return def != nullptr ? def->name : nullptr;
}

ZYN_API const char* LocLocDefGetCharset(const LocLocDef* def) {
  return def != nullptr ? def->charset : nullptr;
}

ZYN_API const char* LocLocDefGetCountry(const LocLocDef* def) {
  return def != nullptr ? def->country : nullptr;
}

ZYN_API const char* LocLocDefGetLanguage(const LocLocDef* def) {
  return def != nullptr ? def->language : nullptr;
}

ZYN_API const char* LocLocDefGetDialect(const LocLocDef* def) {
  return def != nullptr ? def->dialect : nullptr;
}

ZYN_API const char* LocLocDefGetSupplier(const LocLocDef* def) {
  return def != nullptr ? def->supplier : nullptr;
}

ZYN_API int32_t LocLocDefMajorVersionGet(const LocLocDef* def) {
  return def != nullptr ? def->major_version : 0;
}

ZYN_API int32_t LocLocDefMinorVersionGet(const LocLocDef* def) {
  return def != nullptr ? def->minor_version : 0;
}

}  // extern "C"
