// Query-parser objects through their public calls: derived parsers and their switches and
// operators, lookups, information blocks, frees in every order and stale handles.
#include <gtest/gtest.h>

#include <string>

#include "api/frame/frame_lib.h"
#include "query/qparse/qparse_lib.h"
#include "support/qparse_session.h"

namespace zyn_test {
namespace {

// The tests build an argument record with NewArg, create a parser with New, read its switches
// through Settings and its public texts through Name. The session, the message recorder and Parse
// are inherited.
class QParserApiTest : public QParseTest {
 protected:
  // The braces zero the whole record, and the create call takes a zero or null field as "keep what
  // the base has", so a test sets only what it wants changed. base is a negative built-in number,
  // 0 for the session's default, or a parser's address.
  static ZynQParserNewArg NewArg(intptr_t base = 0) {
    ZynQParserNewArg r{};
    r.size = sizeof r;
    r.version = ZYN_VERSION;
    r.base = base;
    return r;
  }
  // This is a view of the live record and no copy, so the reference may be used only while the
  // parser exists.
  static const QParserSettings& Settings(ZynQParser* p) {
    return *reinterpret_cast<const QParserSettings*>(p->settings);
  }
  // A failure here does not stop the test, because an ASSERT cannot be used in a function that
  // returns a value. Callers therefore check the result against null before they use it.
  ZynQParser* New(const ZynQParserNewArg& r) {
    ZynQParser* p = nullptr;
    EXPECT_EQ(ZynQParserNew(session, &p, &r), 0);
    return p;
  }
  std::string Name(intptr_t parser) {
    ZynQParserInfoArg r{sizeof r, ZYN_VERSION, nullptr, nullptr};
    ZynQParserInfo* info = nullptr;
    if (ZynQParserGetInfo(session, parser, &r, &info) != 0 || info == nullptr) return "<fail>";
    // Both texts are copied before the block that holds them is freed.
    std::string out = std::string(info->name) + "|" + info->description;
    EXPECT_EQ(info->parser, parser);
    EXPECT_EQ(ZynQParserGetInfoFree(info), 0);
    return out;
  }
};

TEST_F(QParserApiTest, LookupsAndInformation) {
  ZynQParser* simple = ZynQParserLookup(session, -1);
  ASSERT_NE(simple, nullptr);
  EXPECT_EQ(ZynQParserLookup(session, 0), simple);  // the session's default is the core's
  EXPECT_STREQ(simple->name, "Simple");
  EXPECT_EQ(ZynQParserLookup(session, -7), nullptr);
  EXPECT_EQ(ZynQParserLookup(nullptr, -1), nullptr);
  EXPECT_EQ(Name(-1), "Simple|Simple queries: words, phrases and operators");
  EXPECT_EQ(Name(-2), "BoolPlus|Boolean queries: words combined by explicit operators");
  EXPECT_EQ(Name(-6), "Prefix|Explicit prefix query language");
  EXPECT_EQ(Name(-3), "FreeText|Free-text queries: plain language, weighted by the terms");
  // A built-in parser's block names the core's first session.
  ZynQParserInfoArg r{sizeof r, ZYN_VERSION, nullptr, nullptr};
  ZynQParserInfo* info = nullptr;
  ASSERT_EQ(ZynQParserGetInfo(session, -2, &r, &info), 0);
  EXPECT_EQ(info->session, session);
  EXPECT_EQ(info->size, sizeof(ZynQParserInfo));
  EXPECT_EQ(ZynQParserGetInfoFree(info), 0);
  // The pointer still has its old value, as the free took it by value; a second free must be
  // refused and not repeated.
  EXPECT_EQ(ZynQParserGetInfoFree(info), ZYN_E_RECORD);
  // Windows and the out-pointer.
  EXPECT_EQ(ZynQParserGetInfo(session, -1, &r, nullptr), ZYN_E_VALUE);
  // One size is far too small and the other a single byte too large, so both ends of the accepted
  // window are tried.
  for (uint16_t size : {uint16_t{3}, static_cast<uint16_t>(sizeof r + 1)}) {
    ZynQParserInfoArg bad{size, ZYN_VERSION, nullptr, nullptr};
    EXPECT_EQ(ZynQParserGetInfo(session, -1, &bad, &info), ZYN_E_RECORD) << size;
  }
  EXPECT_EQ(ZynQParserGetInfo(session, -7, &r, &info), ZYN_E_HANDLE);  // no built-in number
  EXPECT_EQ(ZynQParserGetInfo(session, reinterpret_cast<intptr_t>(session), &r, &info),
            ZYN_E_HANDLE);
  // info still pointed at the freed block after the frees above, so a null here shows that a
  // refused call clears the out-pointer.
  EXPECT_EQ(info, nullptr);
  // The callback instead of the out-pointer.
  struct Seen {
    std::string name;
    // Starts at 1 so that the 0 expected below can only come from the callback.
    int status = 1;
  } seen;
  // A lambda without captures converts to a plain function pointer, so its state has to travel
  // through the context pointer in the last field.
  ZynQParserInfoArg with{sizeof with, ZYN_VERSION,
                         [](void* a, ZynQParserInfo** block, int status) -> int {
                           auto* s = static_cast<Seen*>(a);
                           s->name = (*block)->name;
                           s->status = status;
                           return 0;
                         },
                         &seen};
  // A null out-pointer is accepted here because a callback is given; the same null without one was
  // ZYN_E_VALUE above.
  EXPECT_EQ(ZynQParserGetInfo(session, -6, &with, nullptr), 0);
  EXPECT_EQ(seen.name, "Prefix");
  EXPECT_EQ(seen.status, 0);
}

TEST_F(QParserApiTest, DerivedSwitchesAndOperators) {
  ZynQParserNewArg r = NewArg(0);
  r.automatch = ZYN_NO;    // off
  r.autowild = 0;          // as derived (on in Simple)
  r.force_case = ZYN_YES;  // on
  r.presmods = 3;          // any other value: off
  r.op_defleaf = "Word";   // by name
  r.op_defcomb = "<Or>";
  r.deffield = "title";
  ZynQParser* p = New(r);
  ASSERT_NE(p, nullptr);
  // Bound to p's own record, which has to stay alive until the comparison with q's pointer further
  // down.
  const QParserSettings& s = Settings(p);
  EXPECT_EQ(s.automatch, 0);
  EXPECT_EQ(s.autowild, 1);
  EXPECT_EQ(s.force_case, 1);
  EXPECT_EQ(s.presmods, 0);
  EXPECT_EQ(s.op_defleaf, static_cast<uint32_t>(TPOP_WORD));
  EXPECT_EQ(s.op_defcomb, static_cast<uint32_t>(TPOP_OR));
  EXPECT_EQ(s.op_defphrs, static_cast<uint32_t>(TPOP_PHRASE | TPOP_MOD_MANY));  // derived
  EXPECT_STREQ(s.deffield, "title");
  EXPECT_EQ(Name(reinterpret_cast<intptr_t>(p)),
            "Simple|Simple queries: words, phrases and operators");
  // A shorter record reads no field from the stop list on; a named parser.
  ZynQParserNewArg shorter = NewArg(reinterpret_cast<intptr_t>(p));
  // name lies beyond the minimum size, so the text set on the next line must have no effect and q
  // keeps the name it derives.
  shorter.size = ZYN_QPARSER_NEW_MIN;
  shorter.name = "ignored";
  ZynQParser* q = New(shorter);
  ASSERT_NE(q, nullptr);
  EXPECT_STREQ(q->name, "Simple");
  EXPECT_STREQ(Settings(q).deffield, "title");
  EXPECT_NE(Settings(q).deffield, s.deffield);  // its own copy
  ZynQParserNewArg named = NewArg(-2);
  named.name = "Mine";
  named.description = "my parser";
  ZynQParser* m = New(named);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(Name(reinterpret_cast<intptr_t>(m)), "Mine|my parser");
  // No operator was given, so the leaf operator is the one of built-in -2, where the parser above
  // got Word by name.
  EXPECT_EQ(Settings(m).op_defleaf, static_cast<uint32_t>(TPOP_TOPIC));
  // Refusals: an unknown operator, a base that is no parser, the record's window.
  ZynQParserNewArg bad = NewArg(0);
  bad.op_defphrs = "NoSuchOperator";
  // A non-null start value makes the null check below meaningful: the failing call itself must
  // have cleared the pointer.
  ZynQParser* none = reinterpret_cast<ZynQParser*>(1);
  EXPECT_LT(ZynQParserNew(session, &none, &bad), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(recorder.Count("NoSuchOperator is no query operator"), 1);
  recorder.messages.clear();
  // The session is a live object but no parser, so the base must be recognised by more than being
  // a readable address.
  ZynQParserNewArg stale = NewArg(reinterpret_cast<intptr_t>(session));
  EXPECT_EQ(ZynQParserNew(session, &none, &stale), ZYN_E_HANDLE);
  for (size_t size : {ZYN_QPARSER_NEW_MIN - 1, ZYN_QPARSER_NEW_MAX + 1}) {
    ZynQParserNewArg w = NewArg(0);
    w.size = static_cast<uint16_t>(size);
    EXPECT_EQ(ZynQParserNew(session, &none, &w), ZYN_E_RECORD) << size;
  }
  // r is the record that worked at the top, which leaves the missing out-pointer as the only cause
  // of the refusal.
  EXPECT_EQ(ZynQParserNew(session, nullptr, &r), ZYN_E_VALUE);
}

// The same text goes through the derived parser and then its base. Accrue in the first result and
// Phrase+Many in the second show that the override stayed in the derived parser.
TEST_F(QParserApiTest, ParsesThroughADerivedParser) {
  ZynQParserNewArg r = NewArg(-1);
  r.op_defphrs = "Accrue";
  r.autophrase = ZYN_NO;
  ZynQParser* p = New(r);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Parse("alpha beta", reinterpret_cast<intptr_t>(p)), "Accrue(alpha+Many, beta+Many)");
  EXPECT_EQ(Parse("alpha beta", -1), "Phrase+Many(alpha+Many, beta+Many)");
}

// Round 0 frees the parent first, round 1 the child. In both the survivor must still read its
// field and stop list, which works only if a child shares no text with its parent.
TEST_F(QParserApiTest, FreesInEveryOrder) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    ZynQParserNewArg r = NewArg(0);
    r.deffield = "title";
    r.stop_list = "mystops.stp";
    ZynQParser* parent = New(r);
    ASSERT_NE(parent, nullptr);
    ZynQParser* child = New(NewArg(reinterpret_cast<intptr_t>(parent)));
    ASSERT_NE(child, nullptr);
    ZynQParser* first = order == 0 ? parent : child;
    ZynQParser* second = order == 0 ? child : parent;
    EXPECT_EQ(ZynQParserFree(first), 0);
    // first is now only a number to look up; the call must find that it names no live parser.
    EXPECT_EQ(ZynQParserFree(first), ZYN_E_HANDLE);  // a stale handle
    EXPECT_EQ(ZynQParserLookup(session, reinterpret_cast<intptr_t>(first)), nullptr);
    EXPECT_STREQ(Settings(second).deffield, "title");
    EXPECT_STREQ(reinterpret_cast<const char*>(Settings(second).stop_list), "mystops.stp");
    EXPECT_EQ(ZynQParserFree(second), 0);
  }
  // Built-in parsers are not freed.
  EXPECT_EQ(ZynQParserFree(reinterpret_cast<ZynQParser*>(static_cast<intptr_t>(-1))), ZYN_E_VALUE);
  EXPECT_EQ(ZynQParserFree(ZynQParserLookup(session, -2)), ZYN_E_VALUE);
}

TEST_F(QParserApiTest, FreeingTheSessionsDefault) {
  ZynQParserNewArg r = NewArg(-2);
  r.name = "Default";
  ZynQParser* p = New(r);
  ASSERT_NE(p, nullptr);
  ZynSessionSetInfoArg s{};
  // The full size makes the call read the whole record, default_parser included.
  s.size = ZYN_SESSION_SET_INFO_MAX;
  s.version = ZYN_VERSION;
  s.default_parser = reinterpret_cast<intptr_t>(p);
  s.history_size = 0;
  ASSERT_EQ(ZynSessionSetInfo(session, &s), 0);
  EXPECT_EQ(ZynQParserLookup(session, 0), p);
  EXPECT_EQ(ZynQParserFree(p), 0);
  // The session falls back to built-in -1 and not to -2, from which the freed parser was derived.
  EXPECT_EQ(ZynQParserLookup(session, 0), ZynQParserLookup(session, -1));
  EXPECT_EQ(Parse("alpha"), "alpha+Many");
}

}  // namespace
}  // namespace zyn_test
