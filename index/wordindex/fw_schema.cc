// The word-index schema: which fields a word-index database has, read once into a record that
// the handles of one database (or of a collection's databases) share by reference count.
//
// Level 1 is chosen by FWWORD, level 2 by FwText. A level-2 database describes its kinds in
// configuration texts (entry 0 of "Types", of one field per kind named by its type word, and of
// "Config"); level 1 derives everything from the fields that exist.
#include <cstring>

#include <zyn/atol.h>
#include <zyn/doclists.h>
#include <zyn/fw.h>
#include <zyn/heap.h>
#include <zyn/kdb.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include "index/wordindex/fw_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

using fw::FieldId;
using fw::kNoField;

constexpr int kConfigSize = 64;  // a configuration text: at most 63 characters
// Words beyond the sixteenth are ignored.
constexpr int kMaxWords = 16;

// Splits text (changed in place) into at most kMaxWords words at white space.
int SplitWords(char* text, char* words[kMaxWords]) {
  int n = 0;
  // The words are pointers into text, each ended by a zero written over the white space after it:
  // "Word Zone" becomes "Word", zero, "Zone". The text must therefore outlive the words, and
  // whoever needs it whole must copy it first.
  char* p = text;
  while (*p != '\0' && n < kMaxWords) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    // White space at the end of the text must not produce an empty last word.
    if (*p == '\0') break;
    words[n++] = p;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
    if (*p != '\0') *p++ = '\0';
  }
  return n;
}

bool SameWord(Gsv* gsv, const char* a, const char* b) {
  return locStricmp(LocSessionLocale(gsv), a, b) == 0;
}

// Entry 0 of a text field, at most 63 characters; false after FW_E_SCHEMA.
bool ReadConfig(Gsv* gsv, KdbHandle* db, const char* name, char out[kConfigSize]) {
  // The buffer is cleared and the read stops at 63 bytes, so the text is terminated whatever its
  // length.
  memset(out, 0, kConfigSize);
  const int id = FieldId(gsv, db, name);
  // A constant of the class descriptor (a style's word index) has its value without entries.
  const bool constant = id >= 0 && (KDBF_type(gsv, db, id) & KDB_KIND_MASK) == KDB_CON;
  if (id < 0 || (!constant && KDBF_num_entries(gsv, db, id) < 1) ||
      KDBF_read_entry(gsv, db, id, 0, out, kConfigSize - 1) != 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_SCHEMA, fw::DbName(gsv, db), name);
    return false;
  }
  out[kConfigSize - 1] = '\0';
  return true;
}

// The side values of which (0 location, 1 qualify) with an optional forced width (0: read the
// width field). 0 (also when the database has none), or -2 after the message.
int ReadSide(Gsv* gsv, KdbHandle* db, FwSchema* s, int which, int forced) {
  static const char* const kNames[2] = {"Location", "Qualify"};
  static const char* const kWidths[2] = {"Location_Bytes", "Qualify_Bytes"};
  static const char* const kOld[2] = {"FWAUX0", "FWAUX1"};
  static const char* const kOldWidths[2] = {"FWAUX0SIZE", "FWAUX1SIZE"};
  int* id = which == 0 ? &s->location_field : &s->qualify_field;
  uint8_t* width = which == 0 ? &s->location_width : &s->qualify_width;
  *id = kNoField;
  *width = 0;
  // The field and the name of its width field are chosen as a pair: if "Location" does not exist,
  // "FWAUX0" is tried together with "FWAUX0SIZE".
  int field = FieldId(gsv, db, kNames[which]);
  const char* width_name = kWidths[which];
  if (field < 0) {
    field = FieldId(gsv, db, kOld[which]);
    width_name = kOldWidths[which];
  }
  // A database without side values is valid; the field stays kNoField and the width 0.
  if (field < 0) return 0;
  int32_t w = forced;
  if (w == 0) {
    const int wid = FieldId(gsv, db, width_name);
    if (wid < 0 || KDBF_num_entries(gsv, db, wid) < 1 ||
        KDBF_read_integer(gsv, db, wid, 0, &w) != 0) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_SCHEMA, fw::DbName(gsv, db), width_name);
      return -2;
    }
    // A stored width of 0 means the same as a missing field, so nothing is recorded.
    if (w == 0) return 0;
  }
  // Field and width are stored only after this check, so a schema has either both or neither.
  if (w < 1 || w > 4) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_SIDE_WIDTH, fw::DbName(gsv, db), kNames[which],
                static_cast<int>(w));
    return -2;
  }
  *id = field;
  *width = static_cast<uint8_t>(w);
  return 0;
}

FwSchema* NewRecord(Gsv* gsv) {
  auto* s = static_cast<FwSchema*>(HEAP_alloc(gsv, nullptr, sizeof(FwSchema), HEAP_NO_COLOR));
  if (s == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
    return nullptr;
  }
  s->refs = 1;
  // The code takes any id from 0 up as an existing field, so a fresh record must mark each field
  // as absent explicitly.
  s->text_field = s->data_field = s->encode_field = s->numwords_field = kNoField;
  s->partnum_field = s->index_field = s->zone_field = s->zonedata_field = kNoField;
  s->casedex_field = s->stemdex_field = s->soundex_field = kNoField;
  s->freq_field = s->qualify_field = s->location_field = kNoField;
  return s;
}

// The level-2 configuration: kinds, their flags and side values, the codec flags.
int ReadLevel2(Gsv* gsv, KdbHandle* db, FwSchema* s) {
  // The stem and soundex fields must already be set in the schema, because the flags below depend
  // on them.
  char types[kConfigSize];
  if (!ReadConfig(gsv, db, "Types", types)) return -2;
  char* words[kMaxWords];
  const int n = SplitWords(types, words);
  bool side_read[2] = {false, false};
  for (int i = 0; i < n; ++i) {
    int kind = 0;
    if (SameWord(gsv, words[i], "Word"))
      kind = FW_KIND_WORD;
    else if (SameWord(gsv, words[i], "Zone"))
      kind = FW_KIND_ZONE;
    else if (SameWord(gsv, words[i], "Attr"))
      kind = FW_KIND_ATTR;
    // An unknown type word costs only a warning, and the remaining kinds are still read.
    if (kind == 0) {
      MSG_message(gsv, MCLASS_WARNING, FW_M_TYPES_WORD, words[i], fw::DbName(gsv, db));
      continue;
    }
    char config[kConfigSize];
    if (!ReadConfig(gsv, db, words[i], config)) return -2;
    FwKindEntry& k = s->kinds[kind];
    // "Types" may name a kind twice; the earlier text is released so that it does not leak.
    HEAP_free(gsv, nullptr, k.config);
    // The copy is taken before SplitWords cuts the text into words, so the schema keeps the whole
    // configuration.
    k.config = HEAP_strcpy(gsv, nullptr, config, HEAP_NO_COLOR);
    if (k.config == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, FW_E_NO_MEMORY);
      return -2;
    }
    k.present = 1;
    k.mark = static_cast<uint8_t>(WordKindToMark(kind));
    char* flags[kMaxWords];
    const int m = SplitWords(config, flags);
    for (int j = 0; j < m; ++j) {
      if (SameWord(gsv, flags[j], "Casedex")) {
        k.type_flags |= FW_TYPE_CASE;
      } else if (SameWord(gsv, flags[j], "Stemdex")) {
        // The word counts only if the column exists; otherwise the kind goes without the flag, and
        // FwLookup answers its stem queries with a plain word lookup.
        if (s->stemdex_field >= 0) k.type_flags |= FW_TYPE_STEM;
      } else if (SameWord(gsv, flags[j], "Soundex")) {
        if (s->soundex_field >= 0) k.type_flags |= FW_TYPE_SOUNDEX;
      } else if (SameWord(gsv, flags[j], "Location") || SameWord(gsv, flags[j], "Qualify")) {
        const int which = SameWord(gsv, flags[j], "Location") ? 0 : 1;
        // The width is the word after the name, and advancing j keeps it from being taken for a
        // flag of its own: in "Location 2 Casedex" the next word examined is "Casedex". At the end
        // of the text the width is 0 and the side values are passed over.
        const int32_t width = j + 1 < m ? STR_atol(flags[++j]) : 0;
        if (width == 0) continue;
        // All kinds share one location and one qualify field, so the first width given is the one
        // that holds. If one kind says "Location 2" and a later one "Location 1", the width stays
        // 2.
        if (!side_read[which]) {
          if (ReadSide(gsv, db, s, which, width) != 0) return -2;
          side_read[which] = true;
        }
        const int field = which == 0 ? s->location_field : s->qualify_field;
        const int w = which == 0 ? s->location_width : s->qualify_width;
        // Set per kind, even when an earlier kind caused the field to be read, and only if that
        // field was found.
        if (field >= 0 && w != 0) k.type_flags |= which == 0 ? FW_TYPE_LOCATION : FW_TYPE_QUALIFY;
      } else {
        MSG_message(gsv, MCLASS_WARNING, FW_M_CONFIG_WORD, flags[j], fw::DbName(gsv, db));
      }
    }
  }
  char config[kConfigSize];
  if (!ReadConfig(gsv, db, "Config", config)) return -2;
  s->codec_flags = 0;
  // The codec words are searched for as parts of the text and not split off, so their order and
  // separators do not matter.
  if (STR_isubstr(gsv, "PSW", config, -1, -1) > 0) s->codec_flags |= FW_CODEC_POSITIONS;
  if (STR_isubstr(gsv, "WCT", config, -1, -1) > 0) s->codec_flags |= FW_CODEC_COUNTS;
  if (STR_isubstr(gsv, "Fast", config, -1, -1) > 0) s->codec_flags |= FW_CODEC_VECTOR;
  // The field is looked up only when the configuration asks for it; otherwise it stays kNoField,
  // even if the database has one.
  if (STR_isubstr(gsv, "Many", config, -1, -1) > 0)
    s->numwords_field = FieldId(gsv, db, "NUMWORDS");
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int FwSchemaKind(Gsv* gsv, KdbHandle* database) {
  // FWWORD is tested first, so a database with both fields counts as level 1.
  if (FieldId(gsv, database, "FWWORD") >= 0) return 1;
  if (FieldId(gsv, database, "FwText") >= 0) return 2;
  return 0;
}

ZYN_API int FwSchemaNew(Gsv* gsv, FwSchema** out, KdbHandle* db) {
  *out = nullptr;
  const int level = FwSchemaKind(gsv, db);
  if (level == 0) {
    MSG_message(gsv, MCLASS_ERROR, FW_E_NOT_INDEX, fw::DbName(gsv, db));
    return -2;
  }
  FwSchema* s = NewRecord(gsv);
  if (s == nullptr) return -2;
  s->level = static_cast<uint8_t>(level);
  s->text_field = FieldId(gsv, db, level == 1 ? "FWWORD" : "FwText");
  s->casedex_field = FieldId(gsv, db, "CASEDEX");
  s->stemdex_field = FieldId(gsv, db, "STEMDEX");
  s->soundex_field = FieldId(gsv, db, "SOUNDEX");
  // The toggle bit of the cluster columns is the top bit of their stored width: 3 bytes give 1 <<
  // 23, 4 bytes give 1 << 31, hence the unsigned 1. The stem column decides before the soundex
  // column, and a missing or odd width counts as 3.
  int w = 3;
  if (s->stemdex_field >= 0)
    w = KDBF_physical_width(gsv, db, s->stemdex_field);
  else if (s->soundex_field >= 0)
    w = KDBF_physical_width(gsv, db, s->soundex_field);
  if (w < 1 || w > 4) w = 3;
  s->cluster_mask = 1u << (8 * w - 1);
  s->partnum_field = FieldId(gsv, db, "PARTNUM");
  s->directory = s->partnum_field >= 0 ? 1 : 0;
  int rc = 0;
  if (level == 1) {
    s->index_field = FieldId(gsv, db, "FWIDX");
    s->codec_flags = FW_CODEC_COUNTS;
    // A database with PARTNUM takes its data from FWSPAN and gets neither zone fields nor side
    // values; those keep the kNoField of a new record.
    if (s->directory) {
      s->data_field = FieldId(gsv, db, "FWSPAN");
    } else {
      s->data_field = FieldId(gsv, db, "FWDATA");
      // The data field found also settles the codec: FWDATA replaces the counts flag with
      // positions, while FWCOUNT keeps it.
      if (s->data_field >= 0) {
        s->codec_flags = FW_CODEC_POSITIONS;
      } else {
        s->data_field = FieldId(gsv, db, "FWCOUNT");
      }
      s->zone_field = FieldId(gsv, db, "FWZONE");
      s->zonedata_field = FieldId(gsv, db, "FWZONEDATA");
      s->numwords_field = FieldId(gsv, db, "NUMWORDS");
      rc = ReadSide(gsv, db, s, 0, 0);
      if (rc == 0) rc = ReadSide(gsv, db, s, 1, 0);
    }
    FwKindEntry& word = s->kinds[FW_KIND_WORD];
    word.present = 1;
    if (s->casedex_field >= 0) word.type_flags |= FW_TYPE_CASE;
    if (s->stemdex_field >= 0) word.type_flags |= FW_TYPE_STEM;
    if (s->soundex_field >= 0) word.type_flags |= FW_TYPE_SOUNDEX;
    // With a directory the zone field was never looked up, so zones are absent there too.
    s->kinds[FW_KIND_ZONE].present = s->zone_field >= 0 ? 1 : 0;
  } else {
    s->index_field = FieldId(gsv, db, "FwBTree");
    s->data_field = FieldId(gsv, db, "FwData");
    s->encode_field = FieldId(gsv, db, "FwEncode");
    s->freq_field = FieldId(gsv, db, "FWFREQ");
    // Comes after the cluster columns were looked up above, since the kinds' flags depend on them.
    rc = ReadLevel2(gsv, db, s);
  }
  if (rc != 0) {
    // The record still has its single reference, so this releases it along with the configuration
    // texts read so far, and the caller's pointer stays null.
    FwSchemaFree(gsv, s);
    return -2;
  }
  if (s->index_field >= 0) {
    const int iw = KDBF_physical_width(gsv, db, s->index_field);
    // A width that does not fit the byte, or is not positive, is recorded as 0.
    s->index_width = static_cast<uint8_t>(iw > 0 && iw < 256 ? iw : 0);
  }
  *out = s;
  return 0;
}

ZYN_API int FwSchemaNewEmpty(Gsv* gsv, FwSchema** out, int level, int text_field) {
  *out = nullptr;
  FwSchema* s = NewRecord(gsv);
  if (s == nullptr) return -2;
  s->level = static_cast<uint8_t>(level);
  s->text_field = text_field;
  // The toggle bit of a 3-byte column, the same default that FwSchemaNew uses when there is no
  // cluster column.
  s->cluster_mask = 1u << 23;
  *out = s;
  return 0;
}

ZYN_API int FwSchemaAddRef(Gsv* gsv, FwSchema* schema) {
  (void)gsv;
  if (schema == nullptr) return -2;
  if (schema->refs < 65535) ++schema->refs;
  return 0;
}

ZYN_API int FwSchemaFree(Gsv* gsv, FwSchema* schema) {
  if (schema == nullptr) return 0;
  // Only the last holder frees the record and the configuration texts it owns; the others just
  // give up their reference.
  if (schema->refs > 1) {
    --schema->refs;
    return 0;
  }
  for (FwKindEntry& k : schema->kinds) HEAP_free(gsv, nullptr, k.config);
  HEAP_free(gsv, nullptr, schema);
  return 0;
}

ZYN_API int FwSchemaListFields(Gsv* gsv, const FwSchema* schema, int kind, int* index) {
  (void)gsv;
  // Level-1 zones have a list field of their own and no index field. All other kinds share the
  // text field, where level 2 tells them apart by their marks. The result may be kNoField, which
  // callers must check for.
  if (schema->level == 1 && kind == FW_KIND_ZONE) {
    if (index != nullptr) *index = kNoField;
    return schema->zone_field;
  }
  if (index != nullptr) *index = schema->index_field;
  return schema->text_field;
}

ZYN_API int FwSchemaDataField(Gsv* gsv, const FwSchema* schema, int kind) {
  (void)gsv;
  // Must follow the same split as FwSchemaListFields, so that entries and data come from matching
  // fields.
  if (schema->level == 1 && kind == FW_KIND_ZONE) return schema->zonedata_field;
  return schema->data_field;
}

ZYN_API int FwSchemaHasAux(Gsv* gsv, const FwSchema* schema, int kind, int which) {
  (void)gsv;
  const int field = which == 0 ? schema->location_field : schema->qualify_field;
  if (field < 0) return 0;
  // Side values belong to every kind but zones in level 1, and to words alone in level 2: an
  // attribute gets 1 in the first and 0 in the second.
  if (schema->level == 1) return kind != FW_KIND_ZONE ? 1 : 0;
  return kind == FW_KIND_WORD ? 1 : 0;
}

}  // extern "C"
