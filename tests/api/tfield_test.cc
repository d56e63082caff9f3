// Text fields through the public calls: runs of values written by ranges and read back by
// iteration at both record versions, copies, unnamed fields, bound fields and their type, the
// security field refused, record windows, and freeing (twice, and by the session's teardown).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/api_session.h"

namespace zyn_test {
namespace {

using ValueRun = std::tuple<uint32_t, uint32_t, uint32_t>;  // first, count, value

class TFieldTest : public ApiSessionTest {
 protected:
  const char* New(const char* name, uint32_t type, const char* source = nullptr, int16_t want = 0) {
    ZynTFieldNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.name = name;
    r.type = type;
    r.source = source;
    const char* out = reinterpret_cast<const char*>(0x1);
    EXPECT_EQ(ZynTFieldNew(session, &out, &r), want);
    if (want != 0) {
      EXPECT_EQ(out, nullptr);
    }
    return out;
  }
  int16_t Write(const char* name, uint32_t first, uint32_t count, uint32_t value,
                uint16_t version = ZYN_VERSION) {
    ZynTFieldWriteRangeArg r{};
    r.size = sizeof r;
    r.version = version;
    r.first = first;
    r.count = count;
    if (version < ZYN_TFIELD_VALUE_VERSION)
      r.value_old = value;
    else
      r.value = value;
    return ZynTFieldWriteRange(session, name, &r);
  }
  // Every run from the start, through records of the version.
  std::vector<ValueRun> Runs(const char* name, uint16_t version = ZYN_VERSION) {
    std::vector<ValueRun> runs;
    ZynTFieldIterateArg r{};
    r.size = sizeof r;
    r.version = version;
    for (int guard = 0; guard < 100; ++guard) {
      r.value = r.value_old = 0xEEEE;
      EXPECT_EQ(ZynTFieldIterate(session, name, &r), 0);
      const uint32_t value = version < ZYN_TFIELD_VALUE_VERSION ? r.value_old : r.value;
      // The other version's place is left as it was.
      EXPECT_EQ(version < ZYN_TFIELD_VALUE_VERSION ? r.value : r.value_old, 0xEEEEu);
      if (r.count == 0) {
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(value, 0u);
        break;
      }
      runs.push_back({r.first, r.count, value});
    }
    return runs;
  }
};

TEST_F(TFieldTest, RunsWrittenAndIterated) {
  struct Case {
    uint32_t type;
    std::vector<ValueRun> writes;
    std::vector<ValueRun> want;
  };
  const Case cases[] = {
      {8, {{5, 3, 3}, {9, 1, 4}}, {{5, 3, 3}, {9, 1, 4}}},
      {2, {{5, 3, 3}, {6, 1, 7}}, {{5, 1, 3}, {6, 1, 7}, {7, 1, 3}}},  // 2 is taken as 8
      {16, {{0, 4, 1000}, {4, 2, 1000}, {10, 1, 65535}}, {{0, 6, 1000}, {10, 1, 65535}}},
      {32, {{3, 2, 0x12345678}}, {{3, 2, 0x12345678}}},
      {1, {{8, 20, 1}, {12, 2, 0}}, {{8, 4, 1}, {12, 2, 0}, {14, 14, 1}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "$runs" + std::to_string(n++);
    SCOPED_TRACE(name);
    const char* made = New(name.c_str(), c.type);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made), name);
    for (const auto& [first, count, value] : c.writes)
      EXPECT_EQ(Write(made, first, count, value), 0);
    std::vector<ValueRun> got = Runs(made);
    // A bit field keeps its clear bits as stored values of 0 only where they were written.
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ZynTFieldFree(session, made), 0);
  }
}

// Version 575 records carry the value at offset 20 (iterate) and 12 (write); 576 at 28 and 16.
TEST_F(TFieldTest, RecordVersionsPlaceTheValue) {
  static_assert(offsetof(ZynTFieldIterateArg, value_old) == 20);
  static_assert(offsetof(ZynTFieldIterateArg, cursor) == 24);
  static_assert(offsetof(ZynTFieldIterateArg, value) == 28);
  static_assert(offsetof(ZynTFieldWriteRangeArg, value_old) == 12);
  static_assert(offsetof(ZynTFieldWriteRangeArg, value) == 16);
  for (uint16_t version : {uint16_t{575}, uint16_t{576}, uint16_t{ZYN_VERSION}}) {
    SCOPED_TRACE(version);
    const char* f = New("$versions", 16);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Write(f, 5, 3, 3, version), 0);
    EXPECT_EQ(Write(f, 9, 1, 4, version), 0);
    EXPECT_EQ(Runs(f, version), (std::vector<ValueRun>{{5, 3, 3}, {9, 1, 4}}));
    EXPECT_EQ(ZynTFieldFree(session, f), 0);
  }
  // A record without the cursor (the smallest window) reads the first run every time.
  const char* f = New("$short", 8);
  EXPECT_EQ(Write(f, 2, 2, 9), 0);
  ZynTFieldIterateArg r{};
  r.size = ZYN_TFIELD_ITERATE_MIN;
  r.version = ZYN_VERSION;
  r.cursor = 77;  // outside the caller's record: not read
  EXPECT_EQ(ZynTFieldIterate(session, f, &r), 0);
  EXPECT_EQ(r.first, 2u);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.cursor, 77u);
  EXPECT_EQ(ZynTFieldFree(session, f), 0);
}

TEST_F(TFieldTest, CopiesAndUnnamedFields) {
  const char* source = New("$source", 8);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(Write(source, 1, 2, 5), 0);
  const char* copy = New("$copy", 8, "$source");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Runs(copy), (std::vector<ValueRun>{{1, 2, 5}}));
  // The copy is a field of its own.
  EXPECT_EQ(Write(copy, 1, 1, 6), 0);
  EXPECT_EQ(Runs(source), (std::vector<ValueRun>{{1, 2, 5}}));
  // A missing source releases the new field: its name can be made again.
  New("$orphan", 8, "$nosuch", ZYN_E_FAILED);
  EXPECT_NE(New("$orphan", 8), nullptr);
  // An unnamed field gets a "#" name, which is its handle.
  const char* unnamed = New(nullptr, 32);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed[0], '#');
  EXPECT_EQ(Write(unnamed, 0, 1, 0x7FFFFFFF), 0);
  EXPECT_EQ(Runs(unnamed), (std::vector<ValueRun>{{0, 1, 0x7FFFFFFF}}));
  EXPECT_EQ(ZynTFieldFree(session, unnamed), 0);
}

TEST_F(TFieldTest, Refusals) {
  struct Case {
    const char* name;
    uint32_t type;
    int16_t want;
  };
  const Case cases[] = {
      {"$t0", 0, ZYN_E_VALUE},        // no width
      {"$t3", 3, ZYN_E_VALUE},        // no width
      {"$SECURITY", 8, ZYN_E_VALUE},  // filters what the session sees
      {"$security", 8, ZYN_E_VALUE},  //
      {"plain", 8, ZYN_E_FAILED},     // not a "$" name
      {"$twice", 8, 0},               //
      {"$twice", 8, ZYN_E_FAILED},    // exists already
      {"$t129", 8 | 0x80, 0},         // only the low 7 bits count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    New(c.name, c.type, nullptr, c.want);
  }
  // The security field is never written, whether the session built it or not.
  EXPECT_EQ(Write("$SECURITY", 0, 4, 0), ZYN_E_VALUE);
  EXPECT_EQ(Write("$Security", 0, 4, 0), ZYN_E_VALUE);
  EXPECT_EQ(Write("$nosuch", 0, 4, 0), ZYN_E_FAILED);
  // Record windows.
  ZynTFieldNewArg small{};
  small.size = ZYN_TFIELD_NEW_MIN - 1;
  small.version = ZYN_VERSION;
  const char* out = nullptr;
  EXPECT_EQ(ZynTFieldNew(session, &out, &small), ZYN_E_RECORD);
  EXPECT_EQ(ZynTFieldNew(session, &out, nullptr), ZYN_E_RECORD);
  ZynTFieldWriteRangeArg later{};
  later.size = sizeof later;
  later.version = ZYN_VERSION + 1;
  EXPECT_EQ(ZynTFieldWriteRange(session, "$twice", &later), ZYN_E_RECORD);
  EXPECT_EQ(ZynTFieldNew(nullptr, &out, &small), ZYN_E_HANDLE);
}

// Freeing a name twice gives -12 the second time; names compare without case; a field the
// session did not make as a text field is not listed.
TEST_F(TFieldTest, FreeingTwice) {
  const char* f = New("$Twice", 8);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ZynTFieldFree(session, "$TWICE"), 0);
  EXPECT_EQ(ZynTFieldFree(session, "$Twice"), ZYN_E_NOT_LISTED);
  EXPECT_EQ(ZynTFieldFree(session, "$SECURITY"), ZYN_E_NOT_LISTED);
  EXPECT_EQ(ZynTFieldFree(session, nullptr), ZYN_E_MISSING);
  // Gone from the field registry as well: the name can be made again.
  EXPECT_NE(New("$Twice", 8), nullptr);
  // Fields left to the session's teardown (and a bound one) go with it (the leak check).
  EXPECT_NE(New("$left", 16), nullptr);
}

class TFieldBoundTest : public TFieldTest {
 protected:
  const char* Bound(const char* query, uint32_t type, const ZynQueryItem* const* items = nullptr,
                    uint16_t count = 0, int16_t want = 0) {
    ZynTFieldBoundNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.name = nullptr;
    r.type = type;
    r.query = query;
    r.items = items;
    r.item_count = count;
    const char* out = nullptr;
    EXPECT_EQ(ZynTFieldBoundNew(session, &out, &r), want);
    return out;
  }
  uint8_t WidthOf(const char* name) {
    Dfld* f = DfldFind(gsv, name, 0);
    return f != nullptr ? f->width : 0;
  }
};

// Type 0 of a bound field takes the result kind of its query's top operator; another type is
// the field's own; the field carries the query as its program.
TEST_F(TFieldBoundTest, TypeZeroTakesTheQuerysResultKind) {
  struct Case {
    const char* query;
    uint32_t type;
  };
  const Case cases[] = {{"alpha", 0}, {"alpha beta", 0}, {"alpha", 8}, {"", 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + std::to_string(c.type));
    const char* f = Bound(c.query, c.type);
    ASSERT_NE(f, nullptr);
    Dfld* field = DfldFind(gsv, f, 0);
    ASSERT_NE(field, nullptr);
    if (c.type == 0) {
      ASSERT_NE(field->program, nullptr);
      const int top = TPC_sugar_int(gsv, field->program->node, TPC_ATTR_OP);
      EXPECT_EQ(field->width, TpOp_evres(gsv, top));
    } else {
      EXPECT_EQ(field->width, c.type);
    }
    EXPECT_EQ(field->program != nullptr, c.query[0] != '\0');
    EXPECT_EQ(ZynTFieldFree(session, f), 0);
  }
  // A bound field left to the session's teardown frees its tree with it.
  EXPECT_NE(Bound("gamma", 0), nullptr);
}

TEST_F(TFieldBoundTest, TextAndItemsExcludeEachOther) {
  ZynQueryItem item{"alpha", 0, 100};
  const ZynQueryItem* items[] = {&item};
  Bound("alpha", 0, items, 1, ZYN_E_VALUE);
  const char* f = Bound(nullptr, 0, items, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_NE(WidthOf(f), 0);
  EXPECT_EQ(ZynTFieldFree(session, f), 0);
  Bound(nullptr, 8, nullptr, 1, ZYN_E_VALUE);  // a count without items
}

}  // namespace
}  // namespace zyn_test
