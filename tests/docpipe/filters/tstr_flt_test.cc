// Filters by specification: resolution of names, the pool (name in any case, arguments byte for
// byte, the "auto" alias, tear-down), the built-in list, and filter drivers loaded from a test
// installation (Get, Service with put-back, token release, capabilities, refused drivers).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/filter_install.h"

namespace {

using zyn_test::DocPipeTest;
using zyn_test::FilterDriverTest;
using zyn_test::ListSource;
using zyn_test::StageLog;
using zyn_test::TestToken;
using zyn_test::Tok;

using Tokens = std::vector<std::string>;

// Reads one document through filter over a source of tokens.
Tokens Filter(Gsv* gsv, Tstr* filter, std::vector<TestToken> in, int* status = nullptr) {
  if (filter->source != nullptr) TstrCallDest(filter->source);
  TstrLink(filter, ListSource(gsv, std::move(in)));
  TstrInitArgs args = zyn_test::InitRecord(gsv);
  int r = TstrCallInit(filter, &args);
  Tokens out;
  if (r != 0) {
    if (status != nullptr) *status = r;
    return out;
  }
  ZynToken* t = nullptr;
  int16_t g;
  while ((g = TstrCallGet(filter, &t)) == 0) {
    out.push_back(zyn_test::Show(t));
    TokenFree(t);
  }
  if (status != nullptr) *status = g;
  return out;
}

class FilterTest : public DocPipeTest {};

TEST_F(FilterTest, NamesResolve) {
  struct Case {
    std::string spec;
    bool made;
    bool nop = true;  // the "nop" filter: its tokens pass unchanged
    int reads = 0;    // the filter reads its document from a file name
  };
  std::string many = "nop";
  for (int i = 0; i < 100; ++i) many += " w" + std::to_string(i);
  const Case cases[] = {
      {"nop", true},
      {"NoP", true},
      {"  nop\targ", true},
      {"'nop' x", true},  // quotes go with the word
      {"\"NOP\"", true},
      {many, true},      // words past the 64th are ignored
      {"n\\op", false},  // a backslash protects, and stays
      {"'no p'", false},
      {"", false},  // resolved as "EmptyCommand"
      {"zone -html", true, false},
      {"ZONE", true, false},
      {"charmap", true, false},
      {"universal", true, false, 1},
      {"markup", true, false},
      {"strings", true, false},
      {"nosuch -a b", false},
      {"../linux64/dll/tflt", false},
      {"auto", false},  // no outside document filter in this installation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.spec + "\"");
    recorder.Clear();
    Tstr* f = reinterpret_cast<Tstr*>(1);
    int reads = -1;
    int r = TstrFltNew(gsv, &f, c.spec.c_str(), &reads);
    EXPECT_EQ(r, c.made ? 0 : -2);
    if (c.made) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(reads, c.reads);
      if (c.nop) {
        EXPECT_EQ(Filter(gsv, f, {Tok(TOKEN_WORD, "a"), Tok(TOKEN_LINE, "b")}),
                  (Tokens{"303 a", "257 b"}));
      }
      TstrCallDest(f);
    } else {
      EXPECT_EQ(f, nullptr);
      const zyn_test::Message* m = recorder.Find(TSTR_E_NO_FILTER);
      ASSERT_NE(m, nullptr);
      std::string named = c.spec == "auto" ? "flt_inso -charmap" : c.spec;
      EXPECT_EQ(m->text, "No filter named " + named);
    }
  }
}

TEST_F(FilterTest, ThePoolGivesFiltersBack) {
  StageLog log;
  Tstr* first = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &first, "nop -Path /a/B", nullptr), 0);
  Tstr* source = zyn_test::RecordingStage(gsv, &log, "src");
  TstrLink(first, source);
  EXPECT_EQ(TstrCallDest(first), 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"dest src"})) << "the source goes at once";
  EXPECT_EQ(first->source, nullptr);

  struct Case {
    const char* spec;
    bool same;
  };
  const Case cases[] = {
      {"NOP -Path /a/B", true},   // the name in any case
      {"nop -path /a/B", false},  // arguments byte for byte
      {"nop -Path /a/b", false},
      {"nop -Path /a/B", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    Tstr* again = nullptr;
    ASSERT_EQ(TstrFltNew(gsv, &again, c.spec, nullptr), 0);
    EXPECT_EQ(again == first, c.same);
    // Its Init starts it anew, whatever the last document left in its queue.
    EXPECT_EQ(Filter(gsv, again, {Tok(TOKEN_WORD, "x")}), (Tokens{"303 x"}));
    TstrCallDest(again);
  }
  // Two in use at once are two filters.
  Tstr *a = nullptr, *b = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &a, "nop", nullptr), 0);
  ASSERT_EQ(TstrFltNew(gsv, &b, "nop", nullptr), 0);
  EXPECT_NE(a, b);
  TstrCallDest(a);
  TstrCallDest(b);
}

// A pooled zone filter keeps the "charmap" filter it made; at tear-down that one goes with it,
// once, and not into the pool being emptied (the sanitizers see a second free or a leak).
TEST_F(FilterTest, AFilterHeldByAPooledFilterGoesOnceWithIt) {
  for (int round = 0; round < 2; ++round) {
    Tstr* zone = nullptr;
    ASSERT_EQ(TstrFltNew(gsv, &zone, "zone -html -autocharmap", nullptr), 0);
    int status = 0;
    Tokens out = Filter(gsv, zone, {Tok(TOKEN_BUFFER, "<p>caf\xe9 au lait</p>")}, &status);
    EXPECT_EQ(status, -1);
    EXPECT_FALSE(out.empty());
    TstrCallDest(zone);
  }
  Tstr* charmap = nullptr;  // one of its own, given back to the pool beside the zone filter
  ASSERT_EQ(TstrFltNew(gsv, &charmap, "charmap", nullptr), 0);
  TstrCallDest(charmap);
  zynGblEngineStop(gsv);
  UTL_destroy(gsv, 1);
  gsv = nullptr;
}

TEST_F(FilterTest, TheInternalList) {
  const std::string all = "nop, zone, auto, markup, charmap, universal, strings";
  struct Case {
    int size;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {0, 1, ""},
      {1, 1, ""},
      {6, 1, ""},  // no more than 5 bytes of room: nothing is written
      {7, 1, "nop"},
      {9, 1, "nop"},
      {10, 1, "nop, zone"},
      {11, 1, "nop, zone"},
      {static_cast<int>(all.size()), 1, "nop, zone, auto, markup, charmap, universal"},
      {static_cast<int>(all.size()) + 1, 0, all},
      {200, 0, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[256];
    memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(TstrFltInternalList(gsv, buffer, c.size), c.result);
    if (c.size > 0) {
      EXPECT_EQ(std::string(buffer), c.text);
    }
    EXPECT_EQ(buffer[c.size], 'X') << "nothing is written past the buffer";
  }
}

TEST_F(FilterTest, CapabilitiesOfABuiltInFilter) {
  Tstr* f = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &f, "nop", nullptr), 0);
  TstrFltCapRecord caps{sizeof caps, 0};
  EXPECT_EQ(TstrFltCapabilities(f, &caps), 0);
  EXPECT_EQ(caps.capabilities, static_cast<uint32_t>(TSTR_FLT_CAP_DEFAULT));
  TstrCallDest(f);
}

// ---- Filter drivers. ----

TEST_F(FilterDriverTest, ADriverFilterReadsTokens) {
  Tstr* f = nullptr;
  int reads = -1;
  ASSERT_EQ(TstrFltNew(gsv, &f, Spec("tflt").c_str(), &reads), 0) << log;
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(Filter(gsv, f, {Tok(TOKEN_WORD, "ab"), Tok(TOKEN_LINE, "Cd")}),
            (Tokens{"258 AB", "258 CD"}));
  EXPECT_STREQ(log, "new;init;tokfree;tokfree;");
  TstrFltCapRecord caps{sizeof caps, 0};
  EXPECT_EQ(TstrFltCapabilities(f, &caps), 0);
  EXPECT_EQ(caps.capabilities, static_cast<uint32_t>(TSTR_FLT_CAP_FILES));
  TstrCallDest(f);
  // Back from the pool: "TstrNew" does not run again, "TstrFree" not yet.
  Tstr* again = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &again, Spec("tflt").c_str(), nullptr), 0);
  EXPECT_EQ(again, f);
  EXPECT_EQ(Filter(gsv, again, {Tok(TOKEN_WORD, "e")}), (Tokens{"258 E"}));
  EXPECT_STREQ(log, "new;init;tokfree;tokfree;init;tokfree;");
  TstrCallDest(again);
}

TEST_F(FilterDriverTest, ReadsFilesAndServiceAndItsOwnToken) {
  Tstr* f = nullptr;
  int reads = 0;
  ASSERT_EQ(TstrFltNew(gsv, &f, Spec("tflt", "files").c_str(), &reads), 0);
  EXPECT_EQ(reads, 1) << "\"TstrNew\" gave 1";
  TstrCallDest(f);
  ASSERT_EQ(TstrFltNew(gsv, &f, Spec("tflt", "files").c_str(), &reads), 0);
  EXPECT_EQ(reads, 1) << "also from the pool";
  TstrCallDest(f);

  ASSERT_EQ(TstrFltNew(gsv, &f, Spec("tfltsvc").c_str(), nullptr), 0);
  EXPECT_EQ(Filter(gsv, f, {Tok(TOKEN_WORD, "p"), Tok(TOKEN_WORD, "q")}),
            (Tokens{"303 p", "303 q"}));
  TstrCallDest(f);

  ASSERT_EQ(TstrFltNew(gsv, &f, Spec("tfltone").c_str(), nullptr), 0);
  EXPECT_EQ(Filter(gsv, f, {}), (Tokens{"258 one"}));
  EXPECT_EQ(Filter(gsv, f, {}), (Tokens{"258 one"})) << "its Init starts it again";
  TstrCallDest(f);
}

TEST_F(FilterDriverTest, RefusedDrivers) {
  struct Case {
    const char* name;
    int code;  // the message, or 0 for none of TstrFltNew's own
  };
  const Case cases[] = {
      {"tfltnonew", 0},                   // -69: no "TstrNew"
      {"tfltnoget", 0},                   // -69: neither Get nor Service
      {"tfltfail", 0},                    // "TstrNew" fails
      {"tfltother", TSTR_E_NO_FILTER},    // another kind of driver: no such filter
      {"tfltmissing", TSTR_E_NO_FILTER},  // no library of the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    Tstr* f = reinterpret_cast<Tstr*>(1);
    EXPECT_EQ(TstrFltNew(gsv, &f, Spec(c.name).c_str(), nullptr), -2);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(recorder.Has(TSTR_E_NO_FILTER), c.code != 0);
  }
  // Nothing of the refused drivers stays connected: a second try fails the same way.
  Tstr* f = nullptr;
  EXPECT_EQ(TstrFltNew(gsv, &f, Spec("tfltnoget").c_str(), nullptr), -2);
  EXPECT_STREQ(log, "new;") << "only tfltfail's \"TstrNew\" ran; its failure frees nothing more";
}

TEST_F(FilterDriverTest, AutoIsTheOutsideFilterAndItsAlias) {
  Tstr* f = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &f, "auto", nullptr), 0);
  EXPECT_EQ(Filter(gsv, f, {Tok(TOKEN_WORD, "x")}), (Tokens{"258 X"}));
  TstrCallDest(f);
  Tstr* again = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &again, "AUTO", nullptr), 0);
  EXPECT_EQ(again, f) << "found by the name it was asked for";
  TstrCallDest(again);
  ASSERT_EQ(TstrFltNew(gsv, &again, "flt_inso -charmap", nullptr), 0);
  EXPECT_EQ(again, f) << "and by the specification it stands for";
  TstrCallDest(again);
  // An alias keeps its arguments: "auto -x" is another filter than "auto".
  ASSERT_EQ(TstrFltNew(gsv, &again, "auto -x", nullptr), 0);
  EXPECT_NE(again, f);
  TstrCallDest(again);
}

// Tear-down with filters in the pool and one still held: every driver is freed once.
TEST_F(FilterDriverTest, TearDownFreesEveryFilterOnce) {
  Tstr *a = nullptr, *b = nullptr;
  ASSERT_EQ(TstrFltNew(gsv, &a, Spec("tflt").c_str(), nullptr), 0);
  ASSERT_EQ(TstrFltNew(gsv, &b, Spec("tflt").c_str(), nullptr), 0);
  TstrCallDest(a);
  TstrCallDest(b);
  UTL_destroy(gsv, 1);
  gsv = nullptr;
  EXPECT_STREQ(log, "new;new;free;free;");
}

}  // namespace
