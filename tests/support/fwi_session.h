// A fixture for word-index build tests: a source document database with its style's word-index
// class beside it, documents scripted token by token (a lexer stage of the test's own, installed
// through the pipeline builder's maker, hands out each document's tokens), a work list, and runs
// of the build driver.
#ifndef ZYN_TESTS_SUPPORT_FWI_SESSION_H
#define ZYN_TESTS_SUPPORT_FWI_SESSION_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <zyn/zyn.h>
#include "support/part_session.h"

namespace zyn_test {

// One scripted token.
struct Tok {
  uint16_t type = TOKEN_WORD;
  std::string text;   // word, zone name, field name, attribute name, word-info text
  std::string value;  // field or attribute value (a field without one writes number)
  uintptr_t p2 = 0;   // word: qualify value; zone: 1 at its end; word info: ST | SF << 16
  uintptr_t p3 = 0;   // word: location value
  uint8_t flags = 0;
  int32_t number = 0;
  bool has_value = true;
};

inline Tok W(const std::string& w, uint8_t flags = 0) {
  Tok t;
  t.text = w;
  t.flags = flags;
  return t;
}
inline Tok Para() {
  Tok t;
  t.type = TOKEN_PARA;
  return t;
}
inline Tok Sent() {
  Tok t;
  t.type = TOKEN_SENT;
  return t;
}
inline Tok Zone(const std::string& name, bool end = false) {
  Tok t;
  t.type = TOKEN_ZONE;
  t.text = name;
  t.p2 = end ? 1 : 0;
  return t;
}
inline Tok Field(const std::string& name, const std::string& value, uint8_t flags = 0) {
  Tok t;
  t.type = TOKEN_FIELD;
  t.text = name;
  t.value = value;
  t.flags = flags;
  return t;
}
inline Tok IntField(const std::string& name, int32_t number) {
  Tok t;
  t.type = TOKEN_FIELD;
  t.text = name;
  t.number = number;
  t.has_value = false;
  return t;
}
inline Tok Attr(const std::string& name, const std::string& value) {
  Tok t;
  t.type = TOKEN_ATTR;
  t.text = name;
  t.value = value;
  return t;
}
inline Tok Type(uint16_t type) {
  Tok t;
  t.type = type;
  return t;
}

// The documents of a script: tokens by document number; a document marked failing cannot start.
struct Script {
  std::map<uint32_t, std::vector<Tok>> docs;
  std::vector<uint32_t> failing;
  int inits = 0;
};

// The scripted stage: at each Init it takes the tokens of the init record's document.
struct ScriptStage {
  Tstr head;
  Script* script;
  const std::vector<Tok>* tokens;
  size_t at;
};

inline int16_t ScriptInit(Tstr* s, TstrInitArgs* args) {
  auto* st = reinterpret_cast<ScriptStage*>(s);
  ++st->script->inits;
  const auto doc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args->document_entry));
  for (uint32_t f : st->script->failing)
    if (f == doc) return TSTR_FAIL;
  static const std::vector<Tok> kNone;
  auto it = st->script->docs.find(doc);
  st->tokens = it != st->script->docs.end() ? &it->second : &kNone;
  st->at = 0;
  return 0;
}

inline int16_t ScriptGet(Tstr* s, ZynToken** out) {
  auto* st = reinterpret_cast<ScriptStage*>(s);
  *out = nullptr;
  if (st->tokens == nullptr || st->at >= st->tokens->size()) return TSTR_END;
  const Tok& k = (*st->tokens)[st->at++];
  ZynToken* t = TstrUseOneToken(s);
  t->type = k.type;
  t->flags = k.flags;
  switch (k.type) {
    case TOKEN_WORD:
      t->text = const_cast<char*>(k.text.c_str());
      t->length = static_cast<int32_t>(k.text.size());
      t->payload1 = reinterpret_cast<uintptr_t>(k.text.c_str());
      t->payload2 = k.p2;
      t->payload3 = k.p3;
      break;
    case TOKEN_ZONE:
    case TOKEN_WORDINFO:
      t->payload1 = reinterpret_cast<uintptr_t>(k.text.c_str());
      t->payload2 = k.p2;
      break;
    case TOKEN_FIELD:
    case TOKEN_ATTR:
      t->payload1 = reinterpret_cast<uintptr_t>(k.text.c_str());
      t->payload2 = static_cast<uint32_t>(k.number);
      t->payload3 = k.has_value ? k.value.size() : 0;
      t->payload4 = k.has_value ? reinterpret_cast<uintptr_t>(k.value.c_str()) : 0;
      break;
    default:
      break;
  }
  *out = t;
  return 0;
}

inline int ScriptMaker(Gsv* gsv, Tstr** out, uintptr_t argument) {
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(ScriptStage), "Script") != 0) return -2;
  auto* st = reinterpret_cast<ScriptStage*>(s);
  st->script = reinterpret_cast<Script*>(argument);
  s->init = ScriptInit;
  s->get = ScriptGet;
  *out = s;
  return 0;
}

// The first stage under the script: nothing of its own.
inline int16_t EmptyInit(Tstr*, TstrInitArgs*) {
  return 0;
}
inline int EmptyMaker(Gsv* gsv, Tstr** out, uintptr_t) {
  Tstr* s = nullptr;
  if (TstrDefaultNew(gsv, &s, 0, sizeof(Tstr), "Empty") != 0) return -2;
  s->init = EmptyInit;
  *out = s;
  return 0;
}

// The class of word indexes the build makes: level 2 with positions, stems, soundex codes,
// frequencies and word counts; its configuration is constants of the class.
inline std::string DidClassText(bool with_case = false, bool location = false) {
  std::string d = "$control: 1\ndescriptor:\n{\n";
  d += "data-table: w\n{\nvarwidth: FwText hw\nvarwidth: FwData hw\n"
       "fixwidth: FwEncode 1 UNSIGNED-INTEGER\nfixwidth: FWFREQ 2 UNSIGNED-INTEGER\n"
       "fixwidth: FwData_SZ 4 UNSIGNED-INTEGER\nfixwidth: FwData_OF 4 UNSIGNED-INTEGER\n";
  if (location)
    d += "varwidth: Location hw\nfixwidth: Location_SZ 4 UNSIGNED-INTEGER\n"
         "fixwidth: Location_OF 4 UNSIGNED-INTEGER\n";
  d += "}\n";
  d += "data-table: b\n{\nfixwidth: FwBTree 3 TEXT\n}\n";
  d += "data-table: s\n{\nfixwidth: STEMDEX 3 UNSIGNED-INTEGER\n}\n";
  d += "data-table: x\n{\nfixwidth: SOUNDEX 3 UNSIGNED-INTEGER\n}\n";
  d += "data-table: n\n{\nfixwidth: NUMWORDS 2 UNSIGNED-INTEGER\n}\n";
  d += "data-table: g\n{\nconstant: Types TEXT \"Word Zone Attr\"\n"
       "constant: Config TEXT \"PSW Many\"\n";
  d += std::string("constant: Word TEXT \"") + (with_case ? "Casedex " : "") + "Stemdex Soundex" +
       (location ? " Location 2" : "") + "\"\n";
  d += "constant: Zone TEXT Stemdex\nconstant: Attr TEXT Soundex\n"
       "fixwidth: _VERSION 4 UNSIGNED-INTEGER\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\n"
       "fixwidth: _DIDSTAMP 4 UNSIGNED-INTEGER\n";
  d += "}\n}\n$$\n";
  return d;
}

// The class of source document databases: the key, the security value, the index date, stored
// fields, the paths and the single-entry fields.
inline std::string SourceClassText() {
  return "$control: 1\ndescriptor:\n{\n"
         "data-table: d\n{\nvarwidth: ZynKgwKey hd\nfixwidth: _SECURITY 4 UNSIGNED-INTEGER\n"
         "fixwidth: _DOCID 4 UNSIGNED-INTEGER\nfixwidth: _INDEX_DATE 4 DATE\n"
         "varwidth: TITLE hd\nfixwidth: COUNT 4 SIGNED-INTEGER\nvarwidth: DOC_FN hd\n"
         "varwidth: _STYLE hd\n}\n"
         "data-table: g\n{\nfixwidth: _DDDSTAMP 4 UNSIGNED-INTEGER\nvarwidth: _DOCIDX hg\n"
         "varwidth: _PARTDESC hg\n}\n}\n$$\n";
}

class FwiTest : public PartTest {
 protected:
  void SetUp() override {
    PartTest::SetUp();
    ASSERT_EQ(DlstSrvHookSet(gsv, ScriptMaker, reinterpret_cast<uintptr_t>(&script)), 0);
    ASSERT_EQ(DlstSrvSrcHookSet(gsv, EmptyMaker, 0), 0);
    Style();
  }
  void TearDown() override {
    FwiDrvClose(gsv, &request);
    DocPrepWorkFree(work);
    work = nullptr;
    DlstSrvHookSet(gsv, nullptr, 0);
    DlstSrvSrcHookSet(gsv, nullptr, 0);
    PartTest::TearDown();
  }

  // The style name: the source class "<name>.ddd" and its word-index class "<name>.did" (and
  // the word lists beside them); later sources are made of it.
  void Style(bool with_case = false, bool location = false, const std::string& name = "style") {
    File(name + ".ddd", SourceClassText());
    File(name + ".did", DidClassText(with_case, location));
    style = name;
  }
  std::string StyleBase() const { return dir / style; }

  // A source database of n documents named d0, d1, ... (stamp 77) at name.ddd; every document in
  // the work list unless skip holds it.
  std::string Source(const std::string& name, uint32_t n, const std::vector<uint32_t>& skip = {}) {
    const std::string path = dir / (name + ".ddd");
    KdbHandle* db = Create(path, dir / (style + ".ddd"));
    EXPECT_NE(db, nullptr);
    names.clear();
    for (uint32_t i = 0; i < n; ++i) names.push_back("d" + std::to_string(i));
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_EQ(KDBN_write_string(gsv, db, "ZynKgwKey", static_cast<int32_t>(i), names[i].c_str()),
                0);
    EXPECT_EQ(DddStampWrite(gsv, db, 77), 0);
    EXPECT_EQ(Close(db), 0);
    DocPrepWorkFree(work);
    work = nullptr;
    EXPECT_EQ(DocPrepWorkNew(gsv, nullptr, 0, nullptr, &work), 0);
    for (uint32_t i = 0; i < n; ++i) {
      bool skipped = false;
      for (uint32_t s : skip) skipped = skipped || s == i;
      if (!skipped) {
        EXPECT_EQ(DocPrepWorkAdd(work, DOC_PREP_NAME, reinterpret_cast<uintptr_t>(names[i].c_str()),
                                 i, nullptr),
                  0);
      }
    }
    return path;
  }

  // Runs the build of source into index (paths without extension); the result.
  int Build(const std::string& source, const std::string& index, FwIndexObj* owner = nullptr) {
    source_path = source;
    index_path = index + ".did";
    request = FwiDrv{request.owner, nullptr, nullptr,       nullptr, nullptr, 0, 0,
                     nullptr,       nullptr, request.state, nullptr, nullptr};
    request.owner = owner;
    request.source_name = source_path.c_str();
    request.index_name = index_path.c_str();
    request.work = work;
    return FwiDrvRun(gsv, &request);
  }

  // The build's flags of the work list's entries.
  std::vector<uint16_t> Flags() const {
    std::vector<uint16_t> out;
    for (uint32_t i = 0; i < work->count; ++i)
      out.push_back(
          static_cast<uint16_t>(work->entries[i].flags & ~(DOC_PREP_NAME | DOC_PREP_VALUE)));
    return out;
  }

  Script script;
  std::string style = "style";
  DocPrepWork* work = nullptr;
  FwiDrv request{};
  std::vector<std::string> names;
  std::string source_path, index_path;
};

}  // namespace zyn_test

#endif  // ZYN_TESTS_SUPPORT_FWI_SESSION_H
