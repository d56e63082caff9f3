// Topic info items (the named properties of a topic as text forms show them: the attributes and
// derived items such as the operator's modifiers or a filter's parts) and internal ids, the
// per-set numbers of the topics an index keeps.
#include <cstring>

#include <zyn/atol.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"

namespace {

struct Item {
  int number;
  const char* name;
};

// The null name ends the table and stops the search in TpcInfoName. That search is reached only
// for numbers from 23 up, so a row with a lower number would not be found.
const Item kItems[] = {{TPC_INFO_BPLUS, "Bplus"},
                       {TPC_INFO_PARNAMES, "ParNames"},
                       {TPC_INFO_CHLNAMES, "ChlNames"},
                       {TPC_INFO_WORDBODY, "WordBody"},
                       {TPC_INFO_FILTERFIELD, "FilterField"},
                       {TPC_INFO_FILTERTEST, "FilterTest"},
                       {TPC_INFO_OPBASE, "OpBase"},
                       {TPC_INFO_OPISNOT, "OpIsNot"},
                       {TPC_INFO_OPISCASE, "OpIsCase"},
                       {TPC_INFO_OPISMANY, "OpIsMany"},
                       {TPC_INFO_OPISORDER, "OpIsOrder"},
                       {TPC_INFO_OPISFREQ, "OpIsFreq"},
                       {TPC_INFO_OPISNORM, "OpIsNorm"},
                       {TPC_INFO_WEIGHT, "Weight"},
                       {TPC_INFO_NEGATE, "Negate"},
                       {TPC_INFO_OTLREP, "OtlRep"},
                       {TPC_INFO_OTLREPUSR, "OtlRepUsr"},
                       {TPC_INFO_INDEXED, "Indexed"},
                       {0, nullptr}};

// The modifier row an OpIs item sets, or 0.
int ModifierRow(int item) {
  // The result 0 doubles as "not a modifier item", which lets TpcInfoSet test and use the row in
  // one condition.
  switch (item) {
    case TPC_INFO_OPISNOT:
      return TPOP_NOT;
    case TPC_INFO_OPISCASE:
      return TPOP_CASE;
    case TPC_INFO_OPISMANY:
      return TPOP_MANY;
    case TPC_INFO_OPISORDER:
      return TPOP_ORDER;
    case TPC_INFO_OPISFREQ:
      return TPOP_FREQ;
    case TPC_INFO_OPISNORM:
      return TPOP_NORM;
    default:
      return 0;
  }
}

// State of one numbering pass, shared by the walks from all its starting topics. A stamp or stash
// of 0 means that the attribute is left alone; force lets a nonzero value overwrite one already
// there, but does not affect Iids. The counter holds the last number given out.
struct IidWalk {
  TopicSetDriver* set;
  TpcTemp* marks;
  int16_t stamp;
  int16_t stash;
  int32_t counter;
  bool force;
  bool names_only;
};

// Goes depth first and numbers a topic before its children. The depth limit bounds the recursion,
// and each level opens its own chain over the child links.
int Walk(Gsv* gsv, IidWalk& w, TopicId topic, int depth) {
  if (depth > TPC_NEST_LIMIT) return TpcNestingError(gsv, topic);
  if (TpcTempGet(gsv, w.marks, topic) != 0) return 0;
  // Marked before the descent, so a topic reached again through another parent, or from below
  // itself, is not processed twice.
  if (TpcTempSet(gsv, w.marks, topic, 1) < 0) return -2;
  TopicSetDriver* set = w.set;
  auto put = [&](int attribute, int32_t value) {
    return set->methods.int_set(gsv, set, topic, attribute, value) < 0 ? -2 : 0;
  };
  int32_t stamp = 0, stash = 0, iid = 0, op = 0, flags = 0;
  if (TpcGet(gsv, set, topic, TPC_ATTR_STAMP, &stamp) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_STASH, &stash) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_IID, &iid) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_OP, &op) < 0 ||
      TpcGet(gsv, set, topic, TPC_ATTR_FLAGS, &flags) < 0)
    return -2;
  if (w.stamp != 0 && (w.force || stamp == 0) && put(TPC_ATTR_STAMP, w.stamp) < 0) return -2;
  if (w.stash != 0 && (w.force || stash == 0) && put(TPC_ATTR_STASH, w.stash) < 0) return -2;
  // An Iid already present is kept, including the -1 of special filter fields, so repeated passes
  // do not renumber topics.
  if (iid == 0) {
    bool give = false;
    if (w.names_only) {
      // In names-only mode the name alone decides; the operator and the index flags are not
      // consulted.
      const int unnamed = TdrvCmnUnnamed(gsv, set, topic);
      if (unnamed < 0) return -2;
      give = unnamed == 0;
    } else {
      give = TpcIidNeeded(gsv, op, flags) != 0;
    }
    // Incremented before use: with the counter at 40, the first topic gets 41.
    if (give && put(TPC_ATTR_IID, ++w.counter) < 0) return -2;
  }
  TpcChain chain(gsv, set, topic, true);
  for (;;) {
    TopicId link = 0;
    if (chain.Next(&link) < 0) return -2;
    if (link == 0) return 0;
    int32_t child = 0;
    if (TpcGet(gsv, set, link, TPC_ATTR_CNODE, &child) < 0 ||
        Walk(gsv, w, static_cast<TopicId>(child), depth + 1) < 0)
      return -2;
  }
}

// The length counts the terminator, so "abc" gives 4; null and empty text both give 0, which
// TpcInfoSet turns into a null text.
int TextOf(const char* text, int32_t* length) {
  *length = text != nullptr && text[0] != '\0' ? static_cast<int32_t>(strlen(text)) + 1 : 0;
  return 0;
}

}  // namespace

extern "C" {

// An unknown number from 23 up gives an empty string, not null, so the result can go straight into
// a message.
ZYN_API const char* TpcInfoName(Gsv* gsv, int item) {
  if (item < 23) return TpcAttrName(gsv, item);
  for (const Item* i = kItems; i->name != nullptr; ++i)
    if (i->number == item) return i->name;
  return "";
}

// The flags outrank the operator, and TPC_FLAG_NOT_INDEXED wins if both are set. The operator
// decides only when neither flag is present.
ZYN_API int TpcIidNeeded(Gsv* gsv, int32_t op, int32_t flags) {
  if (flags & TPC_FLAG_NOT_INDEXED) return 0;
  if (flags & TPC_FLAG_INDEXED) return 1;
  return TpOp_isevaccrue(gsv, op) ? 0 : 1;
}

// Derived items are turned into edits of what they derive from: the operator, the Value or the
// flags. What the switch does not handle is tried as an operator modifier, then as a plain
// attribute. The unnamed int argument is ignored.
ZYN_API int TpcInfoSet(Gsv* gsv, TopicId topic, int item, int, const char* text) {
  switch (item) {
    case TPC_ATTR_OP:
    case TPC_INFO_OPBASE: {
      int32_t argument = 0;
      const int op = TpOp_byname(gsv, text != nullptr ? text : "", &argument, 1);
      if (op == 0) {
        MSG_message(gsv, MCLASS_ERROR, TPC_E_NO_OPERATOR, text != nullptr ? text : "");
        return -2;
      }
      // The third argument selects what is written: 1 the operator, 2 its argument, 3 both, as the
      // calls in this function show.
      return TpcTopicOpSet(gsv, topic, 3, op, argument, 0);
    }
    case TPC_ATTR_OPARG:
      return TpcTopicOpSet(gsv, topic, 2, 0, TpcOpargValue(gsv, text), 0);
    case TPC_ATTR_NAME:
      return TpcTopicRename(gsv, topic, text);
    case TPC_INFO_BPLUS:
    case TPC_INFO_PARNAMES:
    case TPC_INFO_CHLNAMES:
      MSG_message(gsv, MCLASS_ERROR, TPC_E_NOT_SETTABLE, TpcInfoName(gsv, item),
                  TpcTopicLabel(gsv, topic, 1));
      return -2;
    case TPC_INFO_WORDBODY:
      return TpcTopicValueSet(gsv, topic, text);
    case TPC_INFO_FILTERFIELD:
      // Null text becomes "" because TPC_filter_modify takes null as "keep this part".
      return TPC_filter_modify(gsv, topic, text != nullptr ? text : "", 0, nullptr);
    case TPC_INFO_FILTERTEST:
      return TPC_filter_modify(gsv, topic, nullptr, 0, text != nullptr ? text : "");
    case TPC_INFO_INDEXED: {
      const int32_t wanted = text != nullptr ? STR_atol(text) : 0;
      int32_t iid = 0, op = 0, flags = 0;
      if (TpcAttrIntGet(gsv, topic, TPC_ATTR_IID, &iid) < 0 ||
          TpcAttrIntGet(gsv, topic, TPC_ATTR_OP, &op) < 0 ||
          TpcAttrIntGet(gsv, topic, TPC_ATTR_FLAGS, &flags) < 0)
        return -2;
      // A topic counts as indexed when it has an Iid or would be given one by TpcIidNeeded, so
      // asking for the state it already has changes no flag.
      const bool indexed = iid != 0 || TpcIidNeeded(gsv, op, flags);
      int32_t now = flags;
      // Each change clears the opposite flag as it sets its own, so the two are not left set
      // together.
      if (wanted == 0 && indexed) now = (flags & ~TPC_FLAG_INDEXED) | TPC_FLAG_NOT_INDEXED;
      if (wanted != 0 && !indexed) now = (flags & ~TPC_FLAG_NOT_INDEXED) | TPC_FLAG_INDEXED;
      if (now == flags) return 0;
      const int a = TpcAttrIntSet(gsv, topic, TPC_ATTR_FLAGS, now);
      // The touch is made even when the flag write failed; either failure makes the result -2.
      const int b = TpcTopicTouch(gsv, nullptr, topic, TPC_TOUCH_BELOW, nullptr);
      return a < 0 || b < 0 ? -2 : 0;
    }
    default:
      break;
  }
  if (const int row = ModifierRow(item)) {
    const int32_t op = TpcOpOf(gsv, topic);
    // Any nonempty text switches the modifier on, even "0"; null or empty text switches it off.
    // TPC_INFO_INDEXED differs, as it reads a number.
    const bool wanted = text != nullptr && text[0] != '\0';
    if ((TpOp_ismod(gsv, op, row) != 0) == wanted) return 0;
    const int32_t changed = TpOp_modify(gsv, op, row, wanted ? 1 : -1);
    // An operator that the modifier cannot change is left as it is, and the call still succeeds.
    if (changed == 0 || changed == op) return 0;
    return TpcTopicOpSet(gsv, topic, 1, changed, 0, 0);
  }
  if (item < 1 || item > TPC_ATTR_COUNT) return -2;
  if (TpcIsText(item)) {
    int32_t length = 0;
    TextOf(text, &length);
    if (TpcTopicTextSet(gsv, topic, item, length > 0 ? text : nullptr, length) < 0) return -2;
    if (item == TPC_ATTR_ANNOT || item == TPC_ATTR_AUTHOR || item == TPC_ATTR_DATE)
      return TpcTopicTouch(gsv, nullptr, topic, TPC_TOUCH_ANNOT, nullptr);
    return 0;
  }
  return TpcAttrIntSet(gsv, topic, item, text != nullptr ? STR_atol(text) : 0);
}

// Numbering continues from the set's stored maximum unless start changes it. With a maximum of 40,
// start 0 gives 41 first, start -100 raises the counter so that 101 comes first, and start -10 has
// no effect. A positive start replaces the counter outright: 10 gives 11 first.
ZYN_API int TpcIidAssign(Gsv* gsv, TopicSetDriver* set, int32_t start, int names_only) {
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr) return -2;
  intptr_t maxiid = 0, names = 0;
  if (set->methods.header_get(gsv, set, TPC_HDR_MAXIID, &maxiid) < 0 ||
      set->methods.header_get(gsv, set, TPC_HDR_NAMES, &names) < 0)
    return -2;
  IidWalk w{set, nullptr, 0, 0, static_cast<int32_t>(maxiid), true, names_only != 0};
  if (start < 0 && w.counter < -start) w.counter = -start;
  if (start > 0) w.counter = start;
  const bool system = (set->access & TPC_ACCESS_SYSTEM) != 0;
  w.stamp = system ? 1 : -1;
  w.stash = system ? 0 : -1;
  // One set of marks serves the whole loop, so a topic below several roots is numbered once.
  if (TpcTempNew(gsv, &w.marks, set, 1) < 0) return -2;
  int rc = 0;
  for (intptr_t p = 0; rc == 0 && p < names; ++p) {
    int32_t topic = 0;
    const int found = set->methods.find(gsv, set, TPC_FIND_AT, static_cast<uintptr_t>(p), &topic);
    if (found < 0) rc = -2;
    // A failed look-up also passes through here; the loop then ends because rc is already -2.
    if (found != 0 || topic == 0) continue;
    int32_t plink = 0;
    if (TpcGet(gsv, set, static_cast<TopicId>(topic), TPC_ATTR_PLINK, &plink) < 0) rc = -2;
    // Only topics without a parent link start a walk; a topic with parents is left to the walks
    // from above.
    if (rc == 0 && plink == 0 && Walk(gsv, w, static_cast<TopicId>(topic), 0) < 0) rc = -2;
  }
  TpcTempFree(gsv, w.marks);
  if (rc < 0) return -2;
  // Stores the last number given, so that the next pass continues after it.
  return set->methods.header_set(gsv, set, TPC_HDR_MAXIID, w.counter) < 0 ? -2 : 0;
}

}  // extern "C"
