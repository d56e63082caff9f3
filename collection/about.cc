// About records: the collection's small configuration-text file of named fields, kept as
// revisions NNNNNNNN.abt in the assists folder, and the assist-file record of the handle with
// the revision names of the assist word lists (.wld) and n-gram files (.ngm).
//
// A revision becomes current only by the rename of a complete, flushed file (the creation record,
// an installed record, a changed field): a crash leaves the old revision or the new one. About
// records come with a collection and are read as untrusted configuration text of at most
// kAboutLimit bytes.
//
// The text of a record, as written at creation and after each change:
//   $control: 1
//   collection_about:
//   {
//   field_name: ZynCreationDate
//   {
//   external_name: "Creation date"
//   value: 3029529600
//   }
//   ...
//   }
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/dir.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include <zyn/scan.h>
#include <zyn/strutil.h>
#include "collection/collection_lib.h"
#include "collection/trn.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/seams.h"

using zyn_coll::Fmt;
using zyn_coll::GsvOf;
using zyn_coll::SameName;

namespace {

constexpr size_t kAboutLimit = size_t{1} << 20;

// The ids tie the keyword descriptors below to the lookups in Parse. Each descriptor points at its
// children, so the tables are built from the leaves up, and a null pointer ends each child list.
enum Id { kAbout = 1, kFieldName, kExternal, kValue };
const CdbKwDesc kExternalKw = {"external_name", kExternal, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc kValueKw = {"value", kValue, 1, 1, CdbArgsString, nullptr, 0, 0};
const CdbKwDesc* const kFieldChildren[] = {&kExternalKw, &kValueKw, nullptr};
// The repeat flag lets one record hold many fields. A field's external name and value are its
// children, so Parse looks them up under the field's own node.
const CdbKwDesc kFieldKw = {"field_name",   kFieldName,    1, 1, CdbArgsString,
                            kFieldChildren, CDB_KW_REPEAT, 0};
const CdbKwDesc* const kAboutChildren[] = {&kFieldKw, nullptr};
const CdbKwDesc kAboutKw = {"collection_about", kAbout, 0, 0, nullptr, kAboutChildren, 0, 0};
const CdbKwDesc* const kSchema[] = {&kAboutKw, nullptr};

// Merged refuses these names unless its caller is internal. ZynName, ZynType and ZynDescription
// are written at creation too but are not listed, so zynAbtWrite can change them.
const char* const kReserved[] = {
    "ZynModificationDate",   "ZynCreationDate",      "ZynLastPurgeDate", "ZynLastSqueezeDate",
    "ZynNumberDocuments",    "ZynLocaleName",        "ZynCharset",       "ZynCountry",
    "ZynLanguage",           "ZynDialect",           "ZynSupplier",      "ZynCopyrightNotice",
    "ZynLocaleMajorVersion", "ZynLocaleMinorVersion"};

bool Reserved(const char* name) {
  for (const char* r : kReserved)
    if (SameName(r, name)) return true;
  return false;
}

// A field as the records hold it.
struct Field {
  // The flags tell a missing line from one with empty text. Text writes a line only when its flag
  // is set, so a field read without an external name is written back without one.
  std::string name, external, value;
  bool has_external = false, has_value = false;
};

// A quoted, escaped text.
std::string Quoted(Gsv* gsv, const std::string& text) {
  std::string out = "\"";
  const char* at = text.c_str();
  char buffer[512];
  // A 512-byte buffer may not hold the whole text, so it is converted in pieces, each call going
  // on where the last one stopped. A call that makes no progress ends the loop, which would
  // otherwise never finish.
  while (at != nullptr && *at != '\0') {
    const char* next = STR_strUnparse(gsv, buffer, sizeof buffer, at);
    out += buffer;
    if (next == at) break;
    at = next;
  }
  return out + "\"";
}

// Whether a value must be quoted to read back as itself (anything but a plain word).
bool NeedsQuotes(const std::string& v) {
  // An empty value written bare would leave its keyword without an argument. By the test below
  // 3029529600 and a-b_1.2 stay plain, while a single blank or a byte above 0x7F gets quotes.
  if (v.empty()) return true;
  for (char ch : v) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '_' &&
        c != '.' && c != '-')
      return true;
  }
  return false;
}

// The output has to match the schema above, because Parse reads it back on the next change.
// External names are always quoted, names and values only when needed, and fields keep the order
// of the vector.
std::string Text(Gsv* gsv, const std::vector<Field>& fields) {
  std::string t = "$control: 1\ncollection_about:\n{\n";
  for (const Field& f : fields) {
    t += "field_name: " + (NeedsQuotes(f.name) ? Quoted(gsv, f.name) : f.name) + "\n{\n";
    if (f.has_external) t += "external_name: " + Quoted(gsv, f.external) + "\n";
    if (f.has_value)
      t += "value: " + (NeedsQuotes(f.value) ? Quoted(gsv, f.value) : f.value) + "\n";
    t += "}\n";
  }
  return t + "}\n";
}

// Parses a record file into fields. 0, 1 (no revision: no fields), -2.
int Parse(Gsv* gsv, const char* path, std::vector<Field>* out) {
  out->clear();
  KosStat st{};
  if (kos_stat(path, &st) != 0) return 1;
  // The size is checked before the parser sees the file. A file of exactly 1048576 bytes still
  // passes.
  if (st.size < 0 || static_cast<uint64_t>(st.size) > kAboutLimit) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_PARSE, path);
    return -2;
  }
  CDB* tree = nullptr;
  CdbNode* root = nullptr;
  if (CDB_readparse_aux(gsv, &tree, path, COLL_E_PARSE, kSchema, &root, "collection_about",
                        CDB_READ_UNTRUSTED) < 0)
    return -2;
  for (CdbNode* n = root != nullptr ? CDB_nextchildkw(gsv, root, nullptr, kFieldName) : nullptr;
       n != nullptr; n = CDB_nextchildkw(gsv, root, n, kFieldName)) {
    Field f;
    const char* name = reinterpret_cast<const char*>(CDB_get_argval(gsv, n, 1));
    f.name = name != nullptr ? name : "";
    if (CdbNode* e = CDB_get_childkw(gsv, n, kExternal, 0)) {
      const char* t = reinterpret_cast<const char*>(CDB_get_argval(gsv, e, 1));
      f.external = t != nullptr ? t : "";
      f.has_external = true;
    }
    if (CdbNode* v = CDB_get_childkw(gsv, n, kValue, 0)) {
      const char* t = reinterpret_cast<const char*>(CDB_get_argval(gsv, v, 1));
      f.value = t != nullptr ? t : "";
      f.has_value = true;
    }
    out->push_back(std::move(f));
  }
  // The fields hold their own copies of the strings, so the tree they were read from can go before
  // the caller uses them.
  CDB_destroy(gsv, tree);
  return 0;
}

// The copy belongs to the caller. Those made for the field array are released by
// zynAboutFieldsFree.
char* Dup(Gsv* gsv, const std::string& s) {
  return HEAP_strcpy(gsv, nullptr, s.c_str(), HEAP_NO_COLOR);
}

std::string External(Gsv* gsv, int code) {
  char buffer[MSG_TEXT_SIZE];
  const char* t = MSG_text_buf(gsv, code, buffer);
  return t != nullptr ? t : "";
}

// The record text of the current revision with the given fields applied.
int Merged(ZynCollection* c, int count, const ZynAboutField* given, int internal,
           std::string* text) {
  // The starting point is the file about_path names, not a fresh search for the latest revision,
  // so about_path must be current before a change is merged.
  Gsv* gsv = GsvOf(c);
  std::vector<Field> fields;
  const int rc = Parse(gsv, c->assists->about_path, &fields);
  if (rc < 0) return -2;
  // A missing record is kept apart from a failure, so that callers can treat it as nothing to
  // change.
  if (rc == 1) return 1;
  for (int i = 0; i < count; ++i) {
    const ZynAboutField& g = given[i];
    const char* name = g.name != nullptr ? g.name : "";
    // A refused name costs a warning and only that field; the others given in the same call are
    // still applied.
    if (!internal && Reserved(name)) {
      MSG_message(gsv, MCLASS_WARNING, COLL_E_RESERVED, name);
      continue;
    }
    std::string external = g.external != nullptr ? g.external : "";
    bool has_external = !external.empty();
    // Every field of this name goes, duplicates included. The index stays put after an erase
    // because the next field has moved into its place. If the caller gave no external name, the
    // first one found is kept.
    for (size_t k = 0; k < fields.size();) {
      if (SameName(fields[k].name.c_str(), name)) {
        if (!has_external && fields[k].has_external) {
          external = fields[k].external;
          has_external = true;
        }
        fields.erase(fields.begin() + static_cast<long>(k));
      } else {
        ++k;
      }
    }
    // An empty value deletes the field, since the old entry is already gone. With fields A, B and
    // C, setting B to 5 gives A, C, B, as a changed field moves to the end; setting B to an empty
    // value gives A, C.
    if (g.value != nullptr && g.value[0] != '\0') {
      Field f;
      f.name = name;
      f.external = external;
      f.has_external = has_external;
      f.value = g.value;
      f.has_value = true;
      fields.push_back(std::move(f));
    }
  }
  *text = Text(gsv, fields);
  return 0;
}

int RenewDates(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  IoDir* d = nullptr;
  // A folder that cannot be opened is no failure: the result is always 0, and both callers ignore
  // it because their own work is done by then.
  if (IO_diropen(gsv, &d, c->assists->directory, "????????.abt", 0) != 0) return 0;
  char p[IO_NAME_SIZE];
  while (IO_dirread(gsv, d, p) == 0)
    if (UtlRevNone(gsv, p) == 0) KCT_touch(gsv, 2, p);
  IO_dirclose(gsv, d);
  return 0;
}

// Installs text as the next about revision (a flushed temporary renamed into place).
int InstallText(ZynCollection* c, const std::string& text) {
  Gsv* gsv = GsvOf(c);
  char next[IO_NAME_SIZE];
  if (zynAbtRevNextName(gsv, c->assists->directory, next) != 0) return -2;
  if (zyn_coll::WriteFileDurable(gsv, next, c->assists->directory, text.data(), text.size()) != 0)
    return -2;
  // The handle moves to the new name only after the durable write, so a failure above leaves it on
  // the revision it had.
  STR_0ncpy(gsv, c->assists->about_path, next, IO_NAME_SIZE);
  return 0;
}

}  // namespace

// ---- Revision names. ----

int zynAbtRevLastName(Gsv* gsv, const char* directory, char* out) {
  // Finding no revision is not an error here. The call still returns 0 and UtlRevNone then gives 1
  // for the name, so callers such as zynAboutRead have to test both.
  return zyn_coll::RevLast(gsv, directory, out, "????????.abt", "abt");
}
int zynAbtRevNextName(Gsv* gsv, const char* directory, char* out) {
  return UtlRevNextName(gsv, directory, out, "????????.abt", "abt");
}
int zynAbtRevNoneName(Gsv* gsv, const char* path) {
  return UtlRevNone(gsv, path);
}
int zynAstWldRevLastName(Gsv* gsv, const char* directory, char* out) {
  return zyn_coll::RevLast(gsv, directory, out, "????????.wld", "wld");
}
// AssistInstall takes this function and its n-gram counterpart through one pointer type, so their
// signatures must stay the same.
int zynAstWldRevNextName(Gsv* gsv, const char* directory, char* out) {
  return UtlRevNextName(gsv, directory, out, "????????.wld", "wld");
}
int zynAstWldRevNoneName(Gsv* gsv, const char* path) {
  return UtlRevNone(gsv, path);
}
int zynAstNgmRevLastName(Gsv* gsv, const char* directory, char* out) {
  return zyn_coll::RevLast(gsv, directory, out, "????????.ngm", "ngm");
}
int zynAstNgmRevNextName(Gsv* gsv, const char* directory, char* out) {
  return UtlRevNextName(gsv, directory, out, "????????.ngm", "ngm");
}
int zynAstNgmRevNoneName(Gsv* gsv, const char* path) {
  return UtlRevNone(gsv, path);
}

// ---- The assist-file record. ----

int zynAstFilesNew(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  auto* a = static_cast<ZynAstFiles*>(HEAP_alloc(gsv, nullptr, sizeof(ZynAstFiles), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  char dir[IO_NAME_SIZE];
  if (!Fmt(dir, sizeof dir, "%s/assists", c->name) ||
      !Fmt(a->about_path, sizeof a->about_path, "%s/????????.abt", dir) ||
      !Fmt(a->wld_path, sizeof a->wld_path, "%s/????????.wld", dir) ||
      !Fmt(a->ngm_path, sizeof a->ngm_path, "%s/????????.ngm", dir)) {
    HEAP_free(gsv, nullptr, a);
    MSG_message(gsv, MCLASS_ERROR, COLL_E_PATH_LONG, IO_NAME_SIZE - 1);
    return -2;
  }
  a->directory = zyn_coll::Copy(gsv, dir);
  if (a->directory == nullptr) {
    HEAP_free(gsv, nullptr, a);
    return -2;
  }
  // The record is attached only when complete; the failures above free it and leave the handle as
  // it was.
  c->assists = a;
  return 0;
}

void zynAstFilesClose(ZynCollection*) {}

void zynAstFilesFree(ZynCollection* c) {
  if (c->assists == nullptr) return;
  Gsv* gsv = GsvOf(c);
  // The fields are reached through c->assists, so they go before the record itself. Clearing the
  // pointer at the end makes a second call harmless.
  zynAboutFieldsClear(c);
  zyn_coll::Free(gsv, c->assists->directory);
  HEAP_free(gsv, nullptr, c->assists);
  c->assists = nullptr;
}

int zynAstWordListOpen(ZynCollection* c) {
  return zynAstWldRevLastName(GsvOf(c), c->assists->directory, c->assists->wld_path);
}

// ---- The field array. ----

void zynAboutFieldsFree(Gsv* gsv, uint16_t* count, ZynAboutField* fields) {
  // The count is that of the filled entries, which may be fewer than were allocated:
  // zynAboutFieldsImport passes the number it reached when it gives up part way.
  if (fields != nullptr) {
    for (uint16_t i = 0; i < *count; ++i) {
      zyn_coll::Free(gsv, fields[i].name);
      zyn_coll::Free(gsv, fields[i].external);
      zyn_coll::Free(gsv, fields[i].value);
    }
    HEAP_free(gsv, nullptr, fields);
  }
  *count = 0;
}

void zynAboutFieldsClear(ZynCollection* c) {
  if (c->assists == nullptr) return;
  zynAboutFieldsFree(GsvOf(c), &c->assists->field_count, c->assists->fields);
  // The free sets the count to zero but cannot reset the caller's pointer. Left in place, it would
  // make the next clear free the array twice.
  c->assists->fields = nullptr;
}

// Loads the latest revision into the handle's field array, replacing stored numbers by the text to
// show, then compares the record's locale with the session's. Returns 0, also without a revision,
// -2 on failure, or -101 when the locales do not fit.
int zynAboutRead(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  ZynAstFiles* a = c->assists;
  // The old fields go first, so a failed read leaves an empty array and not the fields of an
  // earlier revision.
  zynAboutFieldsClear(c);
  if (zynAbtRevLastName(gsv, a->directory, a->about_path) != 0) return -2;
  if (UtlRevNone(gsv, a->about_path) == 1) return 0;
  if (IO_filekdate(gsv, a->about_path, &a->about_date) != 0) return -2;
  std::vector<Field> fields;
  // A result of 1 is a failure here, unlike in Merged: the name was found just above, so the file
  // should be there.
  if (Parse(gsv, a->about_path, &fields) != 0) return -2;
  // field_count has 16 bits, so fields beyond 65535 are dropped instead of wrapping the count.
  if (fields.size() > 65535) fields.resize(65535);
  // The extra entry keeps the request above zero bytes for a record without fields.
  auto* array = static_cast<ZynAboutField*>(
      HEAP_alloc(gsv, nullptr, static_cast<uint32_t>((fields.size() + 1) * sizeof(ZynAboutField)),
                 HEAP_NO_COLOR));
  if (array == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  // Attached while still empty, so that zynAboutFieldsClear can release whatever has been filled
  // when a later step fails.
  a->fields = array;
  bool log = false;
  uint32_t log_date = 0;
  if (c->paths[kPathDataLog] != nullptr &&
      IO_filekdate(gsv, c->paths[kPathDataLog], &log_date) == 0)
    log = true;
  // The locale the record was built with.
  std::string locale_name, charset, country, language, dialect, supplier;
  // The locale fields are gathered in a pass of their own, so their order in the record does not
  // matter. Of duplicates the last one counts.
  for (const Field& f : fields) {
    const char* n = f.name.c_str();
    std::string* slot = SameName(n, "ZynLocaleName") ? &locale_name
                        : SameName(n, "ZynCharset")  ? &charset
                        : SameName(n, "ZynCountry")  ? &country
                        : SameName(n, "ZynLanguage") ? &language
                        : SameName(n, "ZynDialect")  ? &dialect
                        : SameName(n, "ZynSupplier") ? &supplier
                                                     : nullptr;
    if (slot != nullptr) *slot = f.value;
  }
  for (const Field& f : fields) {
    ZynAboutField& e = array[a->field_count];
    std::string value = f.value;
    char number[32];
    if (SameName(f.name.c_str(), "ZynNumberDocuments")) {
      // The number is worked out from the next key, not taken from the record. With a slot base of
      // 1000 and a next key of 1008 it is 7.
      Fmt(number, sizeof number, "%lu",
          static_cast<unsigned long>(c->next_key - ZynSlotBase(c->slot) - 1));
      value = number;
    } else if (SameName(f.name.c_str(), "ZynModificationDate") && log) {
      Fmt(number, sizeof number, "%lu", static_cast<unsigned long>(log_date));
      value = number;
    } else if (SameName(f.name.c_str(), "ZynCreationDate") ||
               SameName(f.name.c_str(), "ZynLastPurgeDate") ||
               SameName(f.name.c_str(), "ZynLastSqueezeDate") ||
               SameName(f.name.c_str(), "ZynModificationDate")) {
      // The stored number as date text; 0, a number that is no date or a failed formatting
      // keeps the stored text.
      char* end = nullptr;
      // Base 10 keeps the leading zeros written at creation from meaning octal. The upper bound
      // matters where unsigned long has 64 bits: 4294967297 would be cut to 1 by the cast and
      // shown as a wrong date. A stored 0000000000 parses to 0 and stays as it is.
      const unsigned long n = strtoul(value.c_str(), &end, 10);
      char text[256];
      if (!value.empty() && end != nullptr && *end == '\0' && n != 0 && n <= 0xFFFFFFFFul &&
          locDateOutput(gsv, static_cast<uint32_t>(n), text, sizeof text) >= 0 && text[0] != '\0')
        value = text;
    }
    e.name = Dup(gsv, f.name);
    e.external = f.has_external ? Dup(gsv, f.external) : nullptr;
    e.value = f.has_value || !value.empty() ? Dup(gsv, value) : nullptr;
    // Counted before the check, so that the clear below also releases what this entry did get.
    ++a->field_count;
    if (e.name == nullptr || (f.has_external && e.external == nullptr)) {
      zynAboutFieldsClear(c);
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -2;
    }
  }
  KduLocale* locale = LocSessionLocale(gsv);
  const LocLocDef* own = locale != nullptr ? locale->definition : nullptr;
  // Without a session locale or a locale name in the record there is nothing to compare, and a
  // record named english is accepted with any session.
  if (own != nullptr && !locale_name.empty() && !SameName(locale_name.c_str(), "english")) {
    // These pointers lead into the local strings above, so the definition must not outlive this
    // function. An empty string becomes null, meaning that the record does not give that part.
    auto ptr = [](std::string& t) { return t.empty() ? nullptr : t.data(); };
    LocLocDef theirs{};
    theirs.name = ptr(locale_name);
    theirs.charset = ptr(charset);
    theirs.country = ptr(country);
    theirs.language = ptr(language);
    theirs.dialect = ptr(dialect);
    theirs.supplier = ptr(supplier);
    const char* mine = LocLocDefGetName(own) != nullptr ? LocLocDefGetName(own) : "";
    // A compatible locale under another name only draws a warning. An incompatible one drops the
    // fields just read and returns -101, which a caller can tell from the -2 of other failures.
    if (LocLocDefCompatible(&theirs, own) == 1) {
      if (!SameName(locale_name.c_str(), mine))
        MSG_message(gsv, MCLASS_WARNING, COLL_E_LOCALE_NAME, locale_name.c_str(), mine);
    } else {
      MSG_message(gsv, MCLASS_ERROR, COLL_E_LOCALE, locale_name.c_str(), mine);
      zynAboutFieldsClear(c);
      return -101;
    }
  }
  return 0;
}

int zynAbtOpen(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  char latest[IO_NAME_SIZE];
  // The search works on a local copy. When there is no revision, about_path and any loaded fields
  // stay untouched, whereas zynAboutRead would clear the fields first.
  STR_0ncpy(gsv, latest, c->assists->about_path, sizeof latest);
  if (zynAbtRevLastName(gsv, c->assists->directory, latest) != 0) return -2;
  if (UtlRevNone(gsv, latest) == 1) return 0;
  return zynAboutRead(c);
}

int zynAboutWrite(ZynCollection* c, const char* path) {
  Gsv* gsv = GsvOf(c);
  // The creation date is the modification date of a file written now: a flushed stamp file.
  char stamp[IO_NAME_SIZE];
  const uint32_t h = zynUtlTempOpen(c, stamp, c->assists->directory, "abt");
  if (h == 0) return -2;
  const char head[] = "$control: 1\n";
  const bool written =
      IO_write(gsv, h, head, sizeof head - 1) == static_cast<int32_t>(sizeof head - 1);
  IO_flush(gsv, h);
  IO_close(gsv, h);
  uint32_t date = 0;
  const bool dated = written && IO_filekdate(gsv, stamp, &date) == 0;
  // The stamp file has served once its date is read, and it goes on success and failure alike.
  kos_unlink(stamp);
  if (!dated) return -2;
  char d[16], zero[16];
  // Ten digits hold the largest 32-bit value, 4294967295, so the dates written here all have the
  // same width. Later purge and squeeze dates are written without padding; zynAboutRead takes both
  // forms.
  Fmt(d, sizeof d, "%010lu", static_cast<unsigned long>(date));
  Fmt(zero, sizeof zero, "%010lu", 0ul);
  char exported[IO_NAME_SIZE];
  if (IO_fname_export(gsv, c->name, exported) == nullptr) return -2;
  std::vector<Field> f;
  auto add = [&](const char* name, int code, const std::string& value) {
    Field x;
    x.name = name;
    x.external = External(gsv, code);
    x.has_external = true;
    x.value = value;
    x.has_value = true;
    f.push_back(std::move(x));
  };
  add("ZynCreationDate", COLL_E_TEXT_CREATED, d);
  add("ZynModificationDate", COLL_E_TEXT_MODIFIED, d);
  add("ZynLastPurgeDate", COLL_E_TEXT_PURGED, zero);
  add("ZynLastSqueezeDate", COLL_E_TEXT_SQUEEZED, zero);
  add("ZynNumberDocuments", COLL_E_TEXT_DOCUMENTS, "0");
  add("ZynName", COLL_E_TEXT_NAME, exported);
  // The value is one blank, which NeedsQuotes has written in quotes so that it reads back as a
  // blank.
  add("ZynType", COLL_E_TEXT_TYPE, " ");
  add("ZynDescription", COLL_E_TEXT_DESCRIPTION, " ");
  KduLocale* locale = LocSessionLocale(gsv);
  // These fields are what zynAboutRead later compares with the session's locale. A record created
  // without a session locale has no ZynLocaleName, and the comparison is then skipped.
  if (const LocLocDef* def = locale != nullptr ? locale->definition : nullptr) {
    auto text = [](const char* t) { return std::string(t != nullptr ? t : ""); };
    add("ZynLocaleName", COLL_E_TEXT_LOCALE, text(LocLocDefGetName(def)));
    add("ZynCharset", COLL_E_TEXT_CHARSET, text(LocLocDefGetCharset(def)));
    add("ZynCountry", COLL_E_TEXT_COUNTRY, text(LocLocDefGetCountry(def)));
    add("ZynLanguage", COLL_E_TEXT_LANGUAGE, text(LocLocDefGetLanguage(def)));
    add("ZynDialect", COLL_E_TEXT_DIALECT, text(LocLocDefGetDialect(def)));
    add("ZynSupplier", COLL_E_TEXT_SUPPLIER, text(LocLocDefGetSupplier(def)));
    add("ZynLocaleMajorVersion", COLL_E_TEXT_LOCALE_MAJOR,
        std::to_string(LocLocDefMajorVersionGet(def)));
    add("ZynLocaleMinorVersion", COLL_E_TEXT_LOCALE_MINOR,
        std::to_string(LocLocDefMinorVersionGet(def)));
    char notice[512] = "";
    if (LocCopyrightGet(locale, notice, sizeof notice) == 0 && notice[0] != '\0')
      add("ZynCopyrightNotice", COLL_E_TEXT_COPYRIGHT, notice);
  }
  const std::string text = Text(gsv, f);
  // The caller chooses the path, and about_path is not set here, unlike in InstallText.
  if (zyn_coll::WriteFileDurable(gsv, path, c->assists->directory, text.data(), text.size()) != 0)
    return -2;
  RenewDates(c);
  return 0;
}

int zynAbtInstall(ZynCollection* c, const char* source) {
  Gsv* gsv = GsvOf(c);
  KosStat st{};
  // A missing source is success. The source is removed only after its copy is in place, so a call
  // repeated after a finished install finds nothing left to do, and one repeated after a stop
  // before the unlink installs the same text again.
  if (kos_stat(source, &st) == 0) {
    char next[IO_NAME_SIZE];
    if (zynAbtRevNextName(gsv, c->assists->directory, next) != 0) return -2;
    if (zyn_coll::CopyFileDurable(gsv, next, source, c->assists->directory) != 0) return -2;
    STR_0ncpy(gsv, c->assists->about_path, next, IO_NAME_SIZE);
    kos_unlink(source);
  }
  RenewDates(c);
  return 0;
}

int zynAboutMerge(ZynCollection* c, OstrStream* stream, int count, const ZynAboutField* fields,
                  int internal) {
  std::string text;
  const int rc = Merged(c, count, fields, internal, &text);
  // Without a current record nothing goes to the stream, and that counts as success.
  if (rc != 0) return rc == 1 ? 0 : -2;
  return OSTR_putchars(GsvOf(c), stream, text.data(), static_cast<int>(text.size())) == 0 ? 0 : -2;
}

int zynAbtWrite(ZynCollection* c, int count, const ZynAboutField* fields) {
  Gsv* gsv = GsvOf(c);
  std::string text;
  const int rc = Merged(c, count, fields, 0, &text);
  if (rc == 1) return 0;
  if (rc != 0) return -2;
  // The text installs at once only while the collection is being created.
  if (c->being_created) return InstallText(c, text);
  // An existing collection's change goes through its transaction log: the next work pass
  // installs the file. The file is complete and flushed before the log names it.
  char temp[IO_NAME_SIZE];
  const uint32_t h = zynUtlTempOpen(c, temp, c->paths[kPathTemp], "abt");
  if (h == 0) return -2;
  const bool ok = IO_write(gsv, h, text.data(), static_cast<int32_t>(text.size())) ==
                      static_cast<int32_t>(text.size()) &&
                  IO_flush(gsv, h) == 0;
  IO_close(gsv, h);
  const char* keys[1] = {temp};
  // Until the log has accepted the entry the temporary file belongs to this function, which
  // removes it on failure. After that it must stay, since the log refers to it by name.
  if (!ok || trnLogWorkWrite(c, TRN_CMD_ABOUT, keys, 1, 0, 0, 0) != 0) {
    kos_unlink(temp);
    return -2;
  }
  return 0;
}

int zynAboutFieldSet(ZynCollection* c, const ZynAboutField* field) {
  std::string text;
  // The internal flag lets this call change reserved names. The new revision is installed
  // directly, not through the log, and the loaded field array keeps its old values until the next
  // zynAboutRead.
  const int rc = Merged(c, 1, field, 1, &text);
  if (rc == 1) return 0;
  return rc == 0 ? InstallText(c, text) : -2;
}

int zynAboutPurgeDateSet(ZynCollection* c, uint32_t time) {
  char v[16], ext[MSG_TEXT_SIZE];
  Fmt(v, sizeof v, "%lu", static_cast<unsigned long>(time));
  // The field only borrows the two local buffers and the literal. That is enough because Merged
  // copies the texts into its own strings and does not write through the name.
  ZynAboutField f{const_cast<char*>("ZynLastPurgeDate"),
                  MSG_text_buf(GsvOf(c), COLL_E_TEXT_PURGED, ext), v};
  return zynAboutFieldSet(c, &f);
}

int zynAboutSqueezeDateSet(ZynCollection* c, uint32_t time) {
  char v[16], ext[MSG_TEXT_SIZE];
  Fmt(v, sizeof v, "%lu", static_cast<unsigned long>(time));
  // Same path as the purge date. A time of 0 gives the text 0, which is not empty, so the field is
  // kept and not deleted.
  ZynAboutField f{const_cast<char*>("ZynLastSqueezeDate"),
                  MSG_text_buf(GsvOf(c), COLL_E_TEXT_SQUEEZED, ext), v};
  return zynAboutFieldSet(c, &f);
}

// ---- Across the character-set boundary. ----

void zynAboutExportFree(Gsv* gsv, uint16_t* count, ZynCollAboutField* fields) {
  if (fields != nullptr) {
    for (uint16_t i = 0; i < *count; ++i) {
      // The name came from HEAP_strcpy, the other two from CSetStrExport, and each must go back
      // through its matching release.
      zyn_coll::Free(gsv, const_cast<char*>(fields[i].name));
      if (fields[i].external != nullptr) CSetStrFree(gsv, const_cast<char*>(fields[i].external));
      if (fields[i].value != nullptr) CSetStrFree(gsv, const_cast<char*>(fields[i].value));
    }
    HEAP_free(gsv, nullptr, fields);
  }
  *count = 0;
}

int zynAboutFieldsExport(Gsv* gsv, CSetCharMap* map, ZynCollection* c, uint16_t* count,
                         ZynCollAboutField** out) {
  *count = 0;
  *out = nullptr;
  const uint16_t n = c->assists->field_count;
  if (n == 0) return 0;
  auto* a = static_cast<ZynCollAboutField*>(HEAP_alloc(
      gsv, nullptr, static_cast<uint32_t>(n * sizeof(ZynCollAboutField)), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  uint16_t made = 0;
  for (; made < n; ++made) {
    const ZynAboutField& f = c->assists->fields[made];
    // The name is copied without conversion; only the external name and the value go through the
    // character map.
    a[made].name = HEAP_strcpy(gsv, nullptr, f.name, HEAP_NO_COLOR);
    a[made].external = f.external != nullptr ? CSetStrExport(gsv, map, f.external) : nullptr;
    a[made].value = f.value != nullptr ? CSetStrExport(gsv, map, f.value) : nullptr;
    // A null external name or value in the source stays null in the export, so a null counts as a
    // failed conversion only when the source had text.
    if (a[made].name == nullptr || (f.external != nullptr && a[made].external == nullptr) ||
        (f.value != nullptr && a[made].value == nullptr)) {
      // Counts the entry that failed, so its converted parts are released too. All three of its
      // pointers have been set by now.
      ++made;
      zynAboutExportFree(gsv, &made, a);
      return -2;
    }
  }
  *count = n;
  *out = a;
  return 0;
}

int zynAboutFieldsImport(ZynCore* core, CSetCharMap* map, int count,
                         const ZynCollAboutField* fields, ZynAboutField** out) {
  Gsv* gsv = core->gsv;
  *out = nullptr;
  if (count <= 0) return 0;
  auto* a = static_cast<ZynAboutField*>(HEAP_alloc(
      gsv, nullptr, static_cast<uint32_t>(count * sizeof(ZynAboutField)), HEAP_NO_COLOR));
  if (a == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
    return -2;
  }
  uint16_t made = 0;
  for (int i = 0; i < count; ++i, ++made) {
    // A null text is imported as an empty one, so a null result always means failure. Merged then
    // reads an empty external name as not given and an empty value as a deletion. The second copy
    // puts the text on the plain heap, where zynAboutFieldsFree expects it.
    auto import = [&](const char* t) -> char* {
      char* c = CSetStrImport(gsv, map, t != nullptr ? t : "");
      char* copy = c != nullptr ? HEAP_strcpy(gsv, nullptr, c, HEAP_NO_COLOR) : nullptr;
      if (c != nullptr) CSetStrFree(gsv, c);
      return copy;
    };
    a[i].name = import(fields[i].name);
    a[i].external = import(fields[i].external);
    a[i].value = import(fields[i].value);
    // The three texts are tested only after all of them are assigned, so the free below meets no
    // unset pointer in this entry.
    if (a[i].name == nullptr || a[i].external == nullptr || a[i].value == nullptr) {
      ++made;
      zynAboutFieldsFree(gsv, &made, a);
      MSG_message(gsv, MCLASS_ERROR, COLL_E_NO_MEMORY);
      return -2;
    }
  }
  *out = a;
  return 0;
}
