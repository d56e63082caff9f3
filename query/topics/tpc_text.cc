// Topic text forms: weights in hundredths and fixed point, the number texts of scores and
// weights, the quote characters of the word operators, the checks of names and values, and
// TPCbplus_print, which writes a topic tree as query text.
//
// Printing writes into a buffer of fixed room: a piece that does not fit is left out whole, and
// the closing texts of its parents are still written when they fit. Once no byte is left the
// walk stops (nothing more could be written). It goes at most TPC_NEST_LIMIT levels down.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/atol.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/strutil.h>
#include <zyn/tpop.h>
#include "query/topics/tpc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

// Tenths and hundredths of 32768, each rounded to the nearest whole number: 0.3 is 9830.4, kept as
// 9830, and 0.01 is 327.68, kept as 328. TpcWeightToFixed adds one entry from each table, so both
// must stay on the same scale.
constexpr int32_t kTenths[10] = {0, 3277, 6554, 9830, 13107, 16384, 19661, 22938, 26214, 29491};
constexpr int32_t kHundredths[10] = {0, 328, 655, 983, 1311, 1638, 1966, 2294, 2621, 2949};
constexpr int kPrintSlack = 256;  // an allocated text must end this far before its buffer's end

// The session's decimal sign as one byte. The number texts reserve a single byte for it, so a sign
// outside ASCII, a sign of 0 or a missing locale falls back to the point.
char Decimal(Gsv* gsv) {
  KduLocale* locale = LocSessionLocale(gsv);
  const uint32_t c = locale != nullptr ? locale->decimal : 0;
  return c != 0 && c < 0x80 ? static_cast<char>(c) : '.';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

bool HasBlank(const char* text) {
  for (; *text != '\0'; ++text)
    if (Blank(*text)) return true;
  return false;
}

// ---- Printing. ----

struct Printer {
  // State of one print run, shared by the mutually recursive functions below. Running out of room
  // is no failure here: failed is set when a child chain cannot be walked or the nesting is too
  // deep, and TPCbplus_print then returns null whatever was written.
  Gsv* gsv;
  TpcWriter w;
  int flags;
  bool failed = false;
  int depth = 0;  // levels of the walk below the top
};

// Declared ahead because Operator and Zone call it for their children while it calls them for the
// topic itself.
void Text(Printer& p, TopicId topic, bool top, int depth);

// The names of the modifiers set in op, joined in the order of kRows. That order, not the order in
// which they were applied, fixes how they appear in the query text.
std::string Modifiers(Gsv* gsv, int32_t op) {
  std::string s;
  static const int kRows[] = {TPOP_MANY, TPOP_CASE, TPOP_ORDER, TPOP_TOPICREF, TPOP_NOT};
  for (int row : kRows)
    if (TpOp_ismod(gsv, op, row)) s += TpOp_name_withoparg(gsv, row, 0);
  return s;
}

// The weight a link has when the query text shows none. LinkPrefix leaves this weight out, so a
// link of 50 under Accrue prints bare, while the same 50 under another operator prints as [0.50].
int DefaultWeight(int32_t parent_op) {
  return parent_op == TPOP_ACCRUE ? 50 : 100;
}

// What stands before a child: the Not name when the negate bit is set, then the weight in
// brackets. Weight 80 under a parent whose default is 100 gives "[0.80]" with a decimal point. An
// empty result tells the callers that the child needs no extra parentheses.
std::string LinkPrefix(Gsv* gsv, TopicId link, int32_t parent_op) {
  const int32_t weight = TPC_sugar_int(gsv, link, TPC_ATTR_WEIGHT);
  std::string s;
  if (weight & TPC_WEIGHT_NEGATE) s += TpOp_name_withoparg(gsv, TPOP_NOT, 0);
  // The attribute packs flag bits and the number together, so the number must be masked out before
  // it is compared. TPC_WEIGHT_NONE marks a link without a weight of its own.
  const int w = weight & TPC_WEIGHT_MASK;
  if (w != TPC_WEIGHT_NONE && w != DefaultWeight(parent_op)) {
    char percent[TPC_PERCENT_TEXT_SIZE];
    s += "[";
    s += TpcPercentText(gsv, w, percent);
    s += "]";
  }
  return s;
}

// The child links of a topic, in order; false (reported) when the chain cannot be walked.
bool Children(Gsv* gsv, TopicId topic, std::vector<TopicId>* links) {
  TopicSetDriver* set = TpcSetOfId(gsv, topic);
  if (set == nullptr) return false;
  TpcChain chain(gsv, set, topic, true);
  for (;;) {
    // The chain hands out link ids and ends with 0. The topic behind a link is read from its
    // TPC_ATTR_CNODE by the callers. After a failure the vector may already hold the links read so
    // far.
    TopicId link = 0;
    if (chain.Next(&link) < 0) return false;
    if (link == 0) return true;
    links->push_back(link);
  }
}

// Writes modifiers, operator name and the children in parentheses, separated by commas. With a
// first child weighted 80 and a second at the default, the text is name([0.80](first), second). A
// topic without children writes nothing.
void Operator(Printer& p, TopicId topic, int32_t op) {
  std::vector<TopicId> links;
  if (!Children(p.gsv, topic, &links)) {
    p.failed = true;
    return;
  }
  if (links.empty()) return;
  // A single child gets doubled parentheses. The closing text after the loop tests the same flag,
  // so the two must change together.
  const bool one = links.size() == 1;
  p.w.Put(p.gsv, Modifiers(p.gsv, op).c_str());
  char name[49];
  STR_0ncpy(
      p.gsv, name,
      TpOp_name_withoparg(p.gsv, op & TPOP_OP_MASK, TPC_sugar_int(p.gsv, topic, TPC_ATTR_OPARG)),
      sizeof name);
  p.w.Put(p.gsv, name);
  p.w.Put(p.gsv, one ? "((" : "(");
  // A room of 1 is just the terminating NUL, so nothing more can be written and the remaining
  // children are skipped. The closing text stands after the loop and is tried however the loop
  // ended.
  for (size_t i = 0; i < links.size() && !p.failed && p.w.Room() > 1; ++i) {
    if (i > 0) p.w.Put(p.gsv, ", ");
    const std::string prefix = LinkPrefix(p.gsv, links[i], op);
    const auto child = static_cast<TopicId>(TPC_sugar_int(p.gsv, links[i], TPC_ATTR_CNODE));
    // A prefixed child is wrapped in parentheses so that the Not or the weight covers the child's
    // whole text.
    if (!prefix.empty()) {
      p.w.Put(p.gsv, prefix.c_str());
      p.w.Put(p.gsv, "(");
      Text(p, child, false, 0);
      p.w.Put(p.gsv, ")");
    } else {
      Text(p, child, false, 0);
    }
  }
  p.w.Put(p.gsv, one ? "))" : ")");
}

// A phrase of plain words (or of plain stems) as one quoted phrase, when flag 1 asks for it and
// nothing would be lost: no modifiers, arguments or link prefixes on the words, and no word
// holding the quote character.
bool QuotedPhrase(Printer& p, TopicId topic, int32_t op) {
  // Nothing may be written before every word has passed the checks: on false, Text calls Operator
  // for the same topic, which must start from an untouched buffer. A chain that cannot be walked
  // also gives false here, and Operator then meets the error and sets failed.
  if (!(p.flags & TPC_PRINT_PHRASES)) return false;
  std::vector<TopicId> links;
  if (!Children(p.gsv, topic, &links) || links.empty()) return false;
  int32_t word_op = 0;
  std::string phrase;
  for (TopicId link : links) {
    if (!LinkPrefix(p.gsv, link, op).empty()) return false;
    const auto child = static_cast<TopicId>(TPC_sugar_int(p.gsv, link, TPC_ATTR_CNODE));
    const int32_t child_op = TpcOpOf(p.gsv, child);
    // The operator code is compared whole, so a word carrying a modifier bit does not match and
    // the phrase is written in the long form.
    if (child_op != TPOP_WORD && child_op != TPOP_STEM) return false;
    // The first word decides between words and stems. 0 means not yet decided, and a later word of
    // the other kind makes the phrase unfit for one pair of quotes.
    if (word_op == 0) word_op = child_op;
    if (child_op != word_op || TPC_sugar_int(p.gsv, child, TPC_ATTR_OPARG) != 0) return false;
    const char* value = TPC_sugar_text(p.gsv, child, TPC_ATTR_VALUE);
    const char quote = static_cast<char>(TpcOpQuote(p.gsv, word_op));
    if (value == nullptr || strchr(value, quote) != nullptr) return false;
    if (!phrase.empty()) phrase += ' ';
    phrase += value;
  }
  const char quote = static_cast<char>(TpcOpQuote(p.gsv, word_op));
  p.w.Put(p.gsv, Modifiers(p.gsv, op).c_str());
  p.w.Put(p.gsv, (quote + phrase + quote).c_str());
  return true;
}

// Writes the operator name and the back-quoted value. A nonzero operator argument wraps this in
// parentheses and follows it, so argument 3 on the value cat ends in `cat`)[3]. A topic with no
// value or an empty one writes nothing.
void Word(Printer& p, TopicId topic, int32_t op) {
  const char* value = TPC_sugar_text(p.gsv, topic, TPC_ATTR_VALUE);
  if (value == nullptr || value[0] == '\0') return;
  const std::string text = value;  // the ring may pass the text on before it is written
  const int32_t argument = TPC_sugar_int(p.gsv, topic, TPC_ATTR_OPARG);
  if (argument != 0) p.w.Put(p.gsv, "(");
  p.w.Put(p.gsv, TpOp_name_withoparg(p.gsv, op, 0));
  p.w.Put(p.gsv, TpcBackquoted(text.c_str()).c_str());
  if (argument != 0) {
    // The extra bytes make room for the closing parenthesis and the two brackets around the
    // number.
    char tail[TPC_OPARG_TEXT_SIZE + 4];
    STR_sprintf(p.gsv, tail, sizeof tail, ")[%ld]", static_cast<long>(argument));
    p.w.Put(p.gsv, tail);
  }
}

// Writes a field comparison through TpcFilterString. When the topic cannot be dissected its text
// is left out and the walk goes on, since failed is not set. The value comes from the huge heap
// and is released here.
void Filter(Printer& p, TopicId topic) {
  char field[TPC_FILTER_FIELD_SIZE];
  int32_t op = 0;
  char* value = nullptr;
  if (TPC_filter_dissect(p.gsv, topic, field, sizeof field, &op, &value) < 0) return;
  p.w.Put(p.gsv, TpcFilterString(p.gsv, field, op, value).c_str());
  HEAP_free_huge(p.gsv, nullptr, value);
}

// Writes "(child) operator zones", with the link's prefix inside the parentheses. The child is
// taken from the first link. If the zones cannot be read or put into text, the output ends after
// the operator name and failed stays unset.
void Zone(Printer& p, TopicId topic, int32_t op) {
  std::vector<TopicId> links;
  if (!Children(p.gsv, topic, &links)) {
    p.failed = true;
    return;
  }
  if (links.empty()) return;
  p.w.Put(p.gsv, "(");
  p.w.Put(p.gsv, LinkPrefix(p.gsv, links[0], op).c_str());
  Text(p, static_cast<TopicId>(TPC_sugar_int(p.gsv, links[0], TPC_ATTR_CNODE)), false, 0);
  p.w.Put(p.gsv, ") ");
  p.w.Put(p.gsv, Modifiers(p.gsv, op).c_str());
  p.w.Put(p.gsv, TpOp_name_withoparg(p.gsv, op & TPOP_OP_MASK, 0));
  TpcZoneSpec* spec = nullptr;
  // The specification and its text are separate allocations, each with its own release call, and
  // the text must be freed whether or not Put had room for it.
  if (TpcZoneOfTopic(p.gsv, topic, &spec) == 0) {
    char* text = nullptr;
    int32_t length = 0;
    if (PqZoneSpecText(p.gsv, spec, &text, &length) == 0) {
      p.w.Put(p.gsv, text);
      PqZoneSpecTextFree(p.gsv, text);
    }
    TpcZoneSpecDestroy(p.gsv, spec);
  }
}

// Counts the levels of the walk while a topic's text is written.
struct Level {
  // The destructor lowers the depth again on every return path of Text. Copying is deleted because
  // a copy would lower it a second time.
  explicit Level(int* depth) : depth_(depth) { ++*depth_; }
  ~Level() { --*depth_; }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  int* depth_;
};

// Chooses the printed form by operator and is the entry for every child. It returns without
// writing for topic 0, after a failure, or when no more than the NUL's byte is left.
void Text(Printer& p, TopicId topic, bool top, int) {
  if (p.failed || p.w.Room() <= 1 || topic == 0) return;
  Level level(&p.depth);
  // The top topic already counts as depth 1, hence the added 1. The bound also ends the walk if a
  // topic is reachable from itself.
  if (p.depth > TPC_NEST_LIMIT + 1) {
    TpcNestingError(p.gsv, topic);
    p.failed = true;
    return;
  }
  const int32_t op = TpcOpOf(p.gsv, topic);
  // A named child is written as a reference, {name}, unless TPC_PRINT_NAMED asks for its full
  // text. The top topic is exempt, otherwise printing a named topic would give nothing but its own
  // name.
  if (!top && !(p.flags & TPC_PRINT_NAMED)) {
    const char* name = TPC_sugar_text(p.gsv, topic, TPC_ATTR_NAME);
    if (name != nullptr && name[0] != '\0') {
      p.w.Put(p.gsv, (std::string("{") + name + "}").c_str());
      return;
    }
  }
  const int row = op & TPOP_OP_MASK;
  if (row == TPOP_PHRASE) {
    if (!QuotedPhrase(p, topic, op)) Operator(p, topic, op);
  } else if (TpOp_isfilter(p.gsv, op)) {
    Filter(p, topic);
  } else if (row == TPOP_IN) {
    Zone(p, topic, op);
  } else if (TpOp_isautodef(p.gsv, op)) {
    Word(p, topic, op);
  } else if (TpOp_istopic(p.gsv, op) && row != TPOP_SYSTEM && row != TPOP_SQL) {
    Operator(p, topic, op);
  } else {
    // An operator with no query form still leaves a visible mark with its name, so its parent's
    // list keeps the place.
    p.w.Put(p.gsv, (std::string("(??? ") + TpOp_name_withoparg(p.gsv, op, 0) + ")").c_str());
  }
}

}  // namespace

// Appends a piece whole or not at all. A piece that does not fit sets overflow but does not close
// the writer, so a later, shorter piece such as a closing parenthesis can still go in. Null and
// empty texts count as written.
bool TpcWriter::Put(Gsv* gsv, const char* text) {
  if (text == nullptr || text[0] == '\0') return true;
  if (TpcTextAppend(gsv, &cursor, text, Room(), 0) > 0) return true;
  overflow = true;
  return false;
}

// Puts text between back quotes with a backslash before each back quote or backslash in it: a`b
// becomes `a\`b`. Null gives an empty quoted text.
std::string TpcBackquoted(const char* text) {
  std::string s = "`";
  for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
    if (*c == '`' || *c == '\\') s += '\\';
    s += *c;
  }
  s += '`';
  return s;
}

// The Case modifier is taken out of op and written before the opening parenthesis; the rest of op
// is named between field and value. Used for filter topics and for the conditions of zones.
std::string TpcFilterString(Gsv* gsv, const char* field, int32_t op, const char* value) {
  std::string s;
  if (op & TPOP_MOD_CASE) s += TpOp_name_withoparg(gsv, TPOP_CASE, 0);
  s += "(";
  s += TpcBackquoted(field);
  s += " ";
  s += TpOp_name_withoparg(gsv, op & ~TPOP_MOD_CASE, 0);
  s += TpcBackquoted(value);
  s += ")";
  return s;
}

extern "C" {

// Flag bits in the weight are masked off first. 55 becomes 16384 + 1638 = 18022. The early return
// for 100 and above also keeps the table indexes within 0 to 9.
ZYN_API int32_t TpcWeightToFixed(Gsv*, int weight) {
  const int w = weight & TPC_WEIGHT_MASK;
  if (w >= 100) return TPC_FIXED_ONE;
  return kTenths[w / 10] + kHundredths[w % 10];
}

ZYN_API int TpcFixedToWeight(Gsv*, int32_t fixed) {
  if (fixed < 0) return 0;
  // Dividing by 327, just under a true hundredth of 327.68, makes the truncation give back the
  // weight that TpcWeightToFixed started from: 16384 / 327 is 50, where 328 would give 49.
  const int32_t w = fixed / 327;
  return w > 100 ? 100 : static_cast<int>(w);
}

// Reads a weight in hundredths, 0 to 100, or -1 when the text is none. It takes a fraction (".5",
// "0,55"), a one with zeros after the point ("1.00") or a whole number from 1 to 100. Point and
// comma are both accepted whatever the session's locale.
ZYN_API int TpcWeightParse(Gsv*, const char* text) {
  if (text == nullptr) return -1;
  const size_t n = strlen(text);
  // The longest accepted forms, such as "0.55" and "1.00", have four characters.
  if (n == 0 || n > 4) return -1;
  auto point = [](char c) { return c == '.' || c == ','; };
  // The digits after a point as tenths and hundredths: "5" is 50, "05" is 5, "55" is 55.
  auto fraction = [](const char* d, size_t k) {
    return k == 0 ? 0 : k == 1 ? (d[0] - '0') * 10 : (d[0] - '0') * 10 + (d[1] - '0');
  };
  auto digits = [](const char* d, size_t k) {
    for (size_t i = 0; i < k; ++i)
      if (!IsDigit(d[i])) return false;
    return true;
  };
  if (point(text[0])) {
    if (n < 2 || n > 3 || !digits(text + 1, n - 1)) return -1;
    return fraction(text + 1, n - 1);
  }
  // A zero alone or before a point starts a fraction, and "0." is 0. "05" has no point and falls
  // through to the whole numbers, where it is 5.
  if (text[0] == '0' && (n == 1 || point(text[1]))) {
    if (n > 2 && (n > 4 || !digits(text + 2, n - 2))) return -1;
    return n > 2 ? fraction(text + 2, n - 2) : 0;
  }
  // The point decides the meaning of a leading one: "1." and "1.0" are 100, while a plain "1" goes
  // on to the whole numbers and is 1 hundredth.
  if (text[0] == '1' && n >= 2 && point(text[1])) {
    for (size_t i = 2; i < n; ++i)
      if (text[i] != '0') return -1;
    return 100;
  }
  if (n > 3 || !digits(text, n)) return -1;
  int v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (text[i] - '0');
  // A whole number of 0 that did not take the zero branch, such as "00", is refused, as is one
  // above 100.
  return v >= 1 && v <= 100 ? v : -1;
}

// Text that is no weight counts as full weight, so TpcWeightTextToFixed turns "abc" into 100 and
// then into TPC_FIXED_ONE.
ZYN_API int TpcWeightParseDefault(Gsv* gsv, const char* text) {
  const int w = TpcWeightParse(gsv, text);
  return w < 0 ? 100 : w;
}

ZYN_API int32_t TpcWeightTextToFixed(Gsv* gsv, const char* text) {
  return TpcWeightToFixed(gsv, TpcWeightParseDefault(gsv, text));
}

// Writes a number held in ten-thousandths, the whole part padded to five places: 12345 gives "
// 1.2345". The buffer must hold TPC_FIXED_TEXT_SIZE bytes.
ZYN_API char* TpcFixedText(Gsv* gsv, int32_t value, char* buffer) {
  if (buffer == nullptr) return nullptr;
  const char d = Decimal(gsv);
  // Widened to 64 bits so that negating the lowest 32-bit value does not overflow.
  const int64_t v = value;
  const int64_t decimals = (v < 0 ? -v : v) % 10000;
  // Between -9999 and -1 the whole part is 0 and would lose its sign, so the minus is part of the
  // format: -5000 gives "   -0.5000".
  if (v < 0 && v > -10000)
    STR_sprintf(gsv, buffer, TPC_FIXED_TEXT_SIZE, "   -0%c%04ld", d, static_cast<long>(decimals));
  else
    STR_sprintf(gsv, buffer, TPC_FIXED_TEXT_SIZE, "%5ld%c%04ld", static_cast<long>(v / 10000), d,
                static_cast<long>(decimals));
  return buffer;
}

// Clamps the score to 0 to 10000 and writes it as a fraction of one: 7550 is formatted as "07550"
// and becomes "0.7550". The buffer needs 7 bytes.
ZYN_API char* TpcScoreText(Gsv* gsv, int32_t score, char* buffer) {
  if (buffer == nullptr) return nullptr;
  if (score < 0) score = 0;
  if (score > 10000) score = 10000;
  char digits[8];
  STR_sprintf(gsv, digits, sizeof digits, "%05.5d", static_cast<int>(score));
  buffer[0] = digits[0];
  buffer[1] = Decimal(gsv);
  memcpy(buffer + 2, digits + 1, 4);
  buffer[6] = '\0';
  return buffer;
}

// Same method for weights with two decimals: 5 is formatted as "005" and becomes "0.05". Flag bits
// are masked off, values above 100 are cut to 100, and the buffer needs 5 bytes.
ZYN_API char* TpcPercentText(Gsv* gsv, int weight, char* buffer) {
  if (buffer == nullptr) return nullptr;
  int w = weight & TPC_WEIGHT_MASK;
  if (w > 100) w = 100;
  char digits[8];
  STR_sprintf(gsv, digits, sizeof digits, "%03.3d", w);
  buffer[0] = digits[0];
  buffer[1] = Decimal(gsv);
  buffer[2] = digits[1];
  buffer[3] = digits[2];
  buffer[4] = '\0';
  return buffer;
}

// An argument of 0 means none and gives an empty text, which matches Word leaving the brackets
// out.
ZYN_API char* TpcOpargText(Gsv* gsv, char* buffer, int32_t argument) {
  if (buffer == nullptr) return nullptr;
  buffer[0] = '\0';
  if (argument != 0)
    STR_sprintf(gsv, buffer, TPC_OPARG_TEXT_SIZE, "%ld", static_cast<long>(argument));
  return buffer;
}

// Takes the number with or without its opening bracket. Null gives 0, the value for no argument.
ZYN_API int32_t TpcOpargValue(Gsv*, const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '[') ++text;
  return STR_atol(text);
}

// These are the characters that TpcQuoteOp and TpcOpQuote map to operators and back, so a new
// quote character has to be added in all three.
ZYN_API int TpcQuoteCharTest(Gsv*, uint32_t character) {
  return character == '\'' || character == '"' || character == '@';
}

ZYN_API int TpcBlankCharTest(Gsv*, uint32_t character) {
  return character == ' ' || character == '\t' || character == '\n';
}

ZYN_API int32_t TpcQuoteOp(Gsv*, const char* text) {
  if (text == nullptr) return 0;
  switch (text[0]) {
    case '"':
      return TPOP_WORD;
    case '\'':
      return TPOP_STEM;
    case '@':
      return TPOP_SOUNDEX;
    default:
      return 0;
  }
}

// The inverse of TpcQuoteOp. It expects the bare operator code: one with modifier bits matches no
// case and gives 0, meaning no quote.
ZYN_API uint32_t TpcOpQuote(Gsv*, int32_t op) {
  switch (op) {
    case TPOP_WORD:
      return '"';
    case TPOP_STEM:
      return '\'';
    case TPOP_SOUNDEX:
      return '@';
    default:
      return 0;
  }
}

// Adds the operator's quotes to text, or, for an operator without a quote character, strips a
// matching pair. WORD turns cat into "cat", and operator 0 turns 'cat' back into cat. The buffer
// must hold TPC_QUOTE_SIZE bytes; a longer result is reported and gives null.
ZYN_API char* TpcWordQuote(Gsv* gsv, const char* text, char* out, int32_t op) {
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  if (text == nullptr) return out;
  const size_t n = strlen(text);
  const auto quote = static_cast<char>(TpcOpQuote(gsv, op));
  // At least one character must remain between the quotes, so a bare pair of two is copied
  // unchanged.
  const bool strip = quote == 0 && n >= 3 &&
                     TpcQuoteCharTest(gsv, static_cast<unsigned char>(text[0])) &&
                     text[n - 1] == text[0];
  const size_t length = quote != 0 ? n + 2 : strip ? n - 2 : n;
  if (length + 1 > TPC_QUOTE_SIZE) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_QUOTE_LONG, static_cast<int>(n), TPC_QUOTE_SIZE - 1);
    return nullptr;
  }
  if (quote != 0) {
    out[0] = quote;
    memcpy(out + 1, text, n);
    out[n + 1] = quote;
  } else {
    memcpy(out, strip ? text + 1 : text, length);
  }
  out[length] = '\0';
  return out;
}

// Returns 1 for a usable name and 0 otherwise. A name may not be empty, begin with a quote
// character or hold a blank. With report at 0 the caller learns the result without a message.
ZYN_API int TpcNameCheck(Gsv* gsv, const char* name, int32_t op, int report) {
  int code = 0;
  if (name == nullptr || name[0] == '\0' ||
      TpcQuoteCharTest(gsv, static_cast<unsigned char>(name[0])))
    code = TPC_E_NAME_START;
  else if (HasBlank(name))
    code = TPC_E_NAME_BLANK;
  if (code == 0) return 1;
  if (report)
    MSG_message(gsv, MCLASS_ERROR, code, name != nullptr ? name : "",
                TpOp_name_withoparg(gsv, op, 0));
  return 0;
}

// Returns 1 for a usable value; a refusal is always reported, unlike in TpcNameCheck. With quoting
// set, a leading quote must belong to op, or op must be 0 to accept any of them, and at least
// three characters are needed.
ZYN_API int TpcValueCheck(Gsv* gsv, const char* value, int32_t op, int quoting) {
  bool ok = value != nullptr && value[0] != '\0';
  const size_t n = ok ? strlen(value) : 0;
  const int32_t quoted = ok && quoting ? TpcQuoteOp(gsv, value) : 0;
  if (ok && quoted != 0) {
    if (op != 0 && (op & TPOP_OP_MASK) != quoted) ok = false;
    if (n < 3) ok = false;
  }
  // Blanks are allowed for a thesaurus value and refused for the others, op 0 included.
  if (ok && (op & TPOP_OP_MASK) != TPOP_THESAURUS && HasBlank(value)) ok = false;
  // Refuses a value that closes with a different quote character than it opened with, such as
  // "cat'.
  if (ok && quoted != 0 && n > 3 &&
      TpcQuoteCharTest(gsv, static_cast<unsigned char>(value[n - 1])) && value[n - 1] != value[0])
    ok = false;
  if (ok) return 1;
  MSG_message(gsv, MCLASS_ERROR, TPC_E_VALUE, value != nullptr ? value : "",
              TpOp_name_withoparg(gsv, op, 0));
  return 0;
}

// Room counts the terminating NUL. The position ends on that NUL, so the next append overwrites
// it. With "cat" and a blank asked for, room 5 writes four characters, room 4 drops the blank and
// writes three, and room 3 writes nothing and returns 0.
ZYN_API int TpcTextAppend(Gsv*, CSetStringIteratorState* cursor, const char* text, int32_t room,
                          int blank) {
  if (cursor == nullptr || cursor->text == nullptr || text == nullptr) return 0;
  const auto n = static_cast<int32_t>(strlen(text));
  if (n > room - 1) return 0;
  char* at = cursor->text + cursor->position;
  memcpy(at, text, static_cast<size_t>(n));
  int32_t written = n;
  if (blank && room - n >= 2) at[written++] = ' ';
  at[written] = '\0';
  cursor->position += static_cast<uint32_t>(written);
  return written;
}

// With a buffer from the caller, text cut short by lack of room is still returned. With a null
// buffer the result is allocated, belongs to the caller, and text that comes close to the end is
// an error instead. Null also means that nothing was written or that the walk failed.
ZYN_API char* TPCbplus_print(Gsv* gsv, TopicId topic, char* buffer, int32_t size, int flags) {
  const bool allocated = buffer == nullptr;
  if (allocated) {
    size = size <= 0 ? TPC_PRINT_DEFAULT : size >= TPC_PRINT_MAX ? TPC_PRINT_MAX : size;
    buffer =
        static_cast<char*>(HEAP_alloc(gsv, nullptr, static_cast<uint32_t>(size), HEAP_NO_COLOR));
    if (buffer == nullptr) return nullptr;
  }
  if (size < 1) return nullptr;
  buffer[0] = buffer[size - 1] = '\0';
  Printer p{gsv, {}, flags};
  p.w.cursor.text = buffer;
  p.w.cursor.position = 0;
  p.w.size = size;
  Text(p, topic, true, 0);
  const auto written = static_cast<int32_t>(p.w.cursor.position);
  if (!allocated) return p.failed || written == 0 ? nullptr : buffer;
  if (p.failed || written == 0) {
    HEAP_free(gsv, nullptr, buffer);
    return nullptr;
  }
  // For a size of 1000, 743 written bytes pass and 744 do not, as just 256 are then left. The
  // message names the usable size, 744.
  if (size - written <= kPrintSlack) {
    MSG_message(gsv, MCLASS_ERROR, TPC_E_PRINT_ROOM, static_cast<int>(size - kPrintSlack));
    HEAP_free(gsv, nullptr, buffer);
    return nullptr;
  }
  // A text under half the buffer is moved to a block of its own length. If that copy cannot be
  // had, the large buffer is returned, so the result is not lost.
  if (written < size / 2) {
    char* copy = HEAP_strcpy(gsv, nullptr, buffer, HEAP_NO_COLOR);
    if (copy != nullptr) {
      HEAP_free(gsv, nullptr, buffer);
      return copy;
    }
  }
  return buffer;
}

// Topic 0 is accepted as nothing to do. Otherwise TpcTopicPrune decides, and a topic that has a
// name or a parent stays.
ZYN_API int TPCbplus_delete(Gsv* gsv, TopicId topic) {
  return topic == 0 ? 0 : TpcTopicPrune(gsv, topic);
}

}  // extern "C"
