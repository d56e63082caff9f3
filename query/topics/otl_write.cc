// The outline writer: a topic set, or one topic's tree, as outline text (<zyn/tpcfile.h>), line
// by line to a caller's sink or into a file.
//
// Everything written reads back as it was: a name that the reader would take for another word
// (a weight, "~", an operator, a quoted word), for a comment, a directive or a child line, or
// that holds a blank, is refused with OTL_E_UNWRITABLE rather than written; so is a value too
// long for one argument of configuration text. A file is written under a temporary name beside
// it and renamed over it only when every line was written, so a failed writing leaves the old
// file. Trees are written depth first, at most OTL_MAX_DEPTH levels below their top line.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/cdb.h>
#include <zyn/charset.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/paths.h>
#include <zyn/tpcfile.h>
#include <zyn/tpop.h>
#include "query/topics/otl_internal.h"
#include "query/topics/tpc_internal.h"
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

using zyn_otl::EscapeChar;
using zyn_otl::Escaped;

constexpr int kPhraseWordsMax = 32;  // the reader makes at most this many words of a phrase

struct Writer {
  Writer(Gsv* g, TopicSetDriver* s, int o, OtlLineSinkFn k, uintptr_t a)
      : gsv(g), set(s), options(o), sink(k), argument(a) {}
  Gsv* gsv;
  TopicSetDriver* set;
  int options;
  OtlLineSinkFn sink;
  uintptr_t argument;
  OstrStream* out = nullptr;
  const char* file = nullptr;
  TpcTemp* marks = nullptr;      // 1: the topic's body was written
  std::vector<TopicId> pending;  // named topics written by name only so far
  bool failed = false;

  // ---- Output ----

  void Emit(const std::string& line) {
    if (failed) return;
    const int rc =
        sink != nullptr ? sink(gsv, argument, line.c_str()) : OSTR_putline(gsv, out, line.c_str());
    if (rc >= 0) return;
    if (sink == nullptr) MSG_message(gsv, MCLASS_ERROR, OTL_E_WRITE, file);
    failed = true;
  }

  // ---- Reading the set; a failed read stops the writing ----

  bool Int(TopicId id, int attribute, int32_t* value) {
    *value = 0;
    if (failed) return false;
    if (TpcAttrIntGet(gsv, id, attribute, value) < 0) failed = true;
    return !failed;
  }
  bool Str(TopicId id, int attribute, std::string* text) {
    text->clear();
    if (failed) return false;
    char* t = nullptr;
    int32_t length = 0;
    if (TpcTopicTextGet(gsv, id, attribute, &t, &length) < 0) {
      failed = true;
      return false;
    }
    if (t != nullptr) *text = t;
    TpcTopicTextFree(gsv, id, attribute, t);
    return true;
  }
  bool Links(TopicId topic, std::vector<TopicId>* links) {
    links->clear();
    if (failed) return false;
    TpcChain chain(gsv, set, topic, true);
    for (;;) {
      TopicId link = 0;
      if (chain.Next(&link) < 0) {
        failed = true;
        return false;
      }
      if (link == 0) return true;
      links->push_back(link);
    }
  }
  bool Marked(TopicId topic) { return TpcTempGet(gsv, marks, topic) != 0; }
  void Mark(TopicId topic) {
    if (!failed && TpcTempSet(gsv, marks, topic, 1) < 0) failed = true;
  }

  // Refuses what cannot be written: reports OTL_E_UNWRITABLE; false.
  bool Unwritable(TopicId topic, const char* what) {
    MSG_message(gsv, MCLASS_ERROR, OTL_E_UNWRITABLE, what, TpcTopicLabel(gsv, topic, 1));
    failed = true;
    return false;
  }

  bool NameWritable(const std::string& name) const;
  bool QuotedPhrase(TopicId topic, int32_t op, const std::vector<TopicId>& links,
                    std::string* text);
  void TextLine(TopicId topic, const char* keyword, int attribute);
  void Topic(TopicId topic, int depth, TopicId link);
  void Header();
};

std::string Stars(int depth) {
  return depth > 0 ? std::string(static_cast<size_t>(depth), '*') + " " : std::string();
}

std::string Attribute(const char* keyword, const std::string& value) {
  return std::string("\t/") + keyword + " = " + value;
}

std::string QuotedValue(const std::string& value) {
  return "\"" + Escaped(value.c_str(), '"') + "\"";
}

// A name reads back as itself when it is one argument of configuration text that begins no
// comment, directive, child or attribute line, and is no other word of a topic line (a weight,
// the Not sign, an operator standing alone).
bool Writer::NameWritable(const std::string& name) const {
  if (name.empty() || name.size() > CDB_MAX_ARG_BYTES) return false;
  if (strchr("$*/{}#~\"'@", name[0]) != nullptr) return false;
  KduCharSet* cs = CSetCurrent(gsv);
  KduLocale* locale = LocSessionLocale(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, name.c_str(), 0);
  for (;;) {
    uint32_t code = 0;
    const int n = locNextChar(cs, &it, &code);
    if (n == 0) break;
    if (code == '#' || code == '\n' || (locCtype(locale, code) & LOC_WHITE) != 0) return false;
  }
  if (TpcWeightParse(gsv, name.c_str()) >= 0) return false;
  if (name.size() >= 3 && name[0] == '[' && name.back() == ']') {
    const std::string inside = name.substr(1, name.size() - 2);
    if (inside.size() <= 32 && TpcWeightParse(gsv, inside.c_str()) >= 0) return false;
  }
  const int op = TpOp_byname(gsv, name.c_str(), nullptr, 0);
  if (op != 0 && (op & TPOP_OP_MASK) == TPOP_NOT) return false;
  return !zyn_otl::LoneOperator(gsv, name.c_str());
}

// An unnamed phrase of plain words (or plain stems) that reads back as one quoted text: two to
// kPhraseWordsMax unnamed, unshared children with nothing but their word, whose words hold no
// blank, quote or backslash.
bool Writer::QuotedPhrase(TopicId topic, int32_t op, const std::vector<TopicId>& links,
                          std::string* text) {
  if (op != TPOP_PHRASE || (options & OTL_IDS) != 0) return false;
  if (links.size() < 2 || links.size() > kPhraseWordsMax) return false;
  int32_t argument = 0;
  if (!Int(topic, TPC_ATTR_OPARG, &argument) || argument != 0) return false;
  int32_t word_op = 0;
  std::string phrase;
  for (TopicId link : links) {
    int32_t weight = 0, thresh = 0, child = 0, child_op = 0, child_arg = 0, flags = 0;
    if (!Int(link, TPC_ATTR_WEIGHT, &weight) || !Int(link, TPC_ATTR_THRESH, &thresh) ||
        !Int(link, TPC_ATTR_CNODE, &child))
      return false;
    if ((weight & 0xFF) != TPC_WEIGHT_NONE || thresh != 0) return false;
    const auto c = static_cast<TopicId>(child);
    if (!Int(c, TPC_ATTR_OP, &child_op) || !Int(c, TPC_ATTR_OPARG, &child_arg) ||
        !Int(c, TPC_ATTR_FLAGS, &flags))
      return false;
    if ((child_op != TPOP_WORD && child_op != TPOP_STEM) || child_arg != 0 ||
        (flags & (TPC_FLAG_INDEXED | TPC_FLAG_NOT_INDEXED)) != 0)
      return false;
    if (word_op == 0) word_op = child_op;
    if (child_op != word_op) return false;
    if (TpcParentCount(gsv, c) != 1) return false;
    std::string name, value, extra;
    if (!Str(c, TPC_ATTR_NAME, &name) || !name.empty()) return false;
    for (int attribute : {TPC_ATTR_ANNOT, TPC_ATTR_AUTHOR, TPC_ATTR_DATE})
      if (!Str(c, attribute, &extra) || !extra.empty()) return false;
    if (!Str(c, TPC_ATTR_VALUE, &value) || value.empty()) return false;
    for (char ch : value)
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\\' || zyn_otl::IsQuote(ch)) return false;
    if (!phrase.empty()) phrase += ' ';
    phrase += value;
  }
  const char quote = static_cast<char>(TpcOpQuote(gsv, word_op));
  *text = quote + phrase + quote;
  return true;
}

// A text attribute's line, cut at OTL_TEXT_CUT bytes before its closing quote: the cut never
// splits an escape or a character, and it is reported.
void Writer::TextLine(TopicId topic, const char* keyword, int attribute) {
  std::string value;
  if (!Str(topic, attribute, &value) || value.empty()) return;
  std::string line = std::string("\t/") + keyword + " = \"";
  const size_t room = OTL_TEXT_CUT > line.size() ? OTL_TEXT_CUT - line.size() : 0;
  KduCharSet* cs = CSetCurrent(gsv);
  CSetStringIteratorState it{};
  CSetInitStringIteratorState(gsv, cs, &it, value.c_str(), 0);
  std::string body;
  bool cut = false;
  size_t at = 0;
  while (at < value.size()) {
    // The bytes of the next character (an unknown sequence steps one byte).
    it.position = static_cast<uint32_t>(at);
    uint32_t code = 0;
    locNextChar(cs, &it, &code);
    size_t n = it.position > at ? it.position - at : 1;
    if (at + n > value.size()) n = value.size() - at;
    std::string piece;
    for (size_t i = 0; i < n; ++i) EscapeChar(piece, value[at + i], '"');
    if (body.size() + piece.size() > room) {
      cut = true;
      break;
    }
    body += piece;
    at += n;
  }
  Emit(line + body + "\"");
  if (cut)
    MSG_message(gsv, MCLASS_WARNING, OTL_E_TEXT_CUT, keyword, TpcTopicLabel(gsv, topic, 1),
                OTL_TEXT_CUT);
}

void Writer::Topic(TopicId topic, int depth, TopicId link) {
  if (failed || topic == 0) return;
  if (depth > OTL_MAX_DEPTH) {
    TpcNestingError(gsv, topic);
    failed = true;
    return;
  }
  int32_t op = 0;
  std::string name;
  std::vector<TopicId> links;
  if (!Int(topic, TPC_ATTR_OP, &op) || !Str(topic, TPC_ATTR_NAME, &name) || !Links(topic, &links))
    return;
  if (op == 0) return;
  // Nothing to write: no name, no children, and neither a leaf operator nor a word.
  const bool word = TpOp_isautodef(gsv, op) != 0;
  if (name.empty() && links.empty() && !TpOp_isterminal(gsv, op) && !word) return;
  if (depth == 0 && Marked(topic)) return;
  if (depth == 0 && name.empty() && !word) {
    // Nothing of its own to stand on at the top: its children stand there instead.
    for (TopicId l : links) {
      int32_t child = 0;
      if (!Int(l, TPC_ATTR_CNODE, &child)) return;
      Topic(static_cast<TopicId>(child), 0, 0);
      if (failed) return;
    }
    return;
  }
  if ((op & TPOP_OP_MASK) == TPOP_TOPIC) {
    Unwritable(topic, "operator");
    return;
  }
  if (!name.empty() && !NameWritable(name)) {
    Unwritable(topic, "name");
    return;
  }
  const bool reference =
      !name.empty() && (Marked(topic) || ((options & OTL_NAMED_TOP) != 0 && depth > 0));

  std::string line = Stars(depth);
  if (link != 0) {
    int32_t weight = 0;
    if (!Int(link, TPC_ATTR_WEIGHT, &weight)) return;
    if (weight & TPC_WEIGHT_NEGATE) line += "~ ";
    if ((weight & TPC_WEIGHT_MASK) != TPC_WEIGHT_NONE) {
      char percent[TPC_PERCENT_TEXT_SIZE];
      line += TpcPercentText(gsv, weight & TPC_WEIGHT_MASK, percent);
      line += ' ';
    }
  }
  if (reference) {
    Emit(line + name + " ");
    if (!Marked(topic)) pending.push_back(topic);
    return;
  }
  Mark(topic);

  int32_t argument = 0;
  if (!Int(topic, TPC_ATTR_OPARG, &argument)) return;
  const int row = op & TPOP_OP_MASK;
  auto op_text = [&](int32_t code, int32_t arg) {
    const char* text = TpOp_name_withoparg(gsv, code, arg);
    if (strcmp(text, "???") == 0) {
      Unwritable(topic, "operator");
      return std::string();
    }
    return std::string(text) + " ";
  };
  auto named = [&] { return name.empty() ? std::string() : name + " "; };
  std::vector<std::string> after;  // the attribute lines that follow the topic's line
  bool children = true;

  if (word) {
    std::string value;
    if (!Str(topic, TPC_ATTR_VALUE, &value)) return;
    bool quoted = false;
    if (name.empty() && (op == TPOP_WORD || op == TPOP_STEM || op == TPOP_SOUNDEX) &&
        !value.empty() && value.size() <= CDB_MAX_ARG_BYTES) {
      quoted = true;
      for (char ch : value)
        if (ch == ' ' || ch == '\t' || ch == '\n' || (op == TPOP_SOUNDEX && ch == '#'))
          quoted = false;
    }
    if (quoted) {
      const char quote = static_cast<char>(TpcOpQuote(gsv, op));
      line += op == TPOP_SOUNDEX ? quote + value + quote
                                 : quote + Escaped(value.c_str(), quote) + quote;
      line += ' ';
    } else {
      line += named() + op_text(op, argument);
      if (!value.empty()) {
        if (value.size() > CDB_MAX_ARG_BYTES) {
          Unwritable(topic, zyn_otl::kWordtext);
          return;
        }
        after.push_back(Attribute(zyn_otl::kWordtext, QuotedValue(value)));
      }
    }
    if (argument != 0) {
      char number[TPC_OPARG_TEXT_SIZE];
      STR_sprintf(gsv, number, sizeof number, "%ld", static_cast<long>(argument));
      after.push_back(Attribute(zyn_otl::kWordclass, std::string("\"") + number + "\""));
    }
  } else if (TpOp_isfilter(gsv, op)) {
    char field[TPC_FILTER_FIELD_SIZE + 1];
    int32_t filter_op = 0;
    char* value = nullptr;
    if (TPC_filter_dissect(gsv, topic, field, sizeof field, &filter_op, &value) < 0) {
      failed = true;
      return;
    }
    const std::string v = value != nullptr ? value : "";
    HEAP_free_huge(gsv, nullptr, value);
    line += named() + op_text(TPOP_FIELD, 0);
    // The value is enclosed in back quotes where the reader would otherwise change it: when it
    // is empty, holds a blank, or is itself enclosed in one kind of quote.
    const bool enclose = v.empty() || v.find_first_of(" \t\n") != std::string::npos ||
                         (v.size() >= 2 && v.front() == v.back() && strchr("'\"`", v[0]));
    const std::string definition = std::string(field) + " " +
                                   TpOp_name_withoparg(gsv, filter_op, 0) + " " +
                                   (enclose ? "`" + v + "`" : v);
    if (definition.size() > CDB_MAX_ARG_BYTES) {
      Unwritable(topic, zyn_otl::kDefinition);
      return;
    }
    after.push_back(Attribute(zyn_otl::kDefinition, QuotedValue(definition)));
  } else if (row == TPOP_IN) {
    std::string zone;
    if (!Str(topic, TPC_ATTR_ZONE, &zone)) return;
    line += named() + op_text(op, argument);
    if (zone.size() > CDB_MAX_ARG_BYTES) {
      Unwritable(topic, zyn_otl::kZonespec);
      return;
    }
    after.push_back(Attribute(zyn_otl::kZonespec, QuotedValue(zone)));
  } else {
    std::string phrase;
    if (name.empty() && QuotedPhrase(topic, op, links, &phrase)) {
      line += phrase + " ";
      children = false;
    } else {
      line += named();
      // Accrue is the default of a line with children; a childless topic names it, so that
      // its line is no reference.
      if (op != TPOP_ACCRUE || argument != 0 || links.empty()) line += op_text(op, argument);
    }
  }
  if (failed) return;
  Emit(line);
  for (const std::string& a : after) Emit(a);
  if (options & OTL_IDS) {
    int32_t flags = 0, iid = 0, stamp = 0, stash = 0;
    if (!Int(topic, TPC_ATTR_FLAGS, &flags) || !Int(topic, TPC_ATTR_IID, &iid) ||
        !Int(topic, TPC_ATTR_STAMP, &stamp) || !Int(topic, TPC_ATTR_STASH, &stash))
      return;
    if (flags & TPC_FLAG_INDEXED)
      Emit(Attribute(zyn_otl::kIndexed, "1"));
    else if (flags & TPC_FLAG_NOT_INDEXED)
      Emit(Attribute(zyn_otl::kIndexed, "0"));
    char ids[64];
    STR_sprintf(gsv, ids, sizeof ids, "\"%d %d %d\"", static_cast<int>(iid),
                static_cast<int>(static_cast<int16_t>(stamp)),
                static_cast<int>(static_cast<int16_t>(stash)));
    Emit(Attribute(zyn_otl::kIds, ids));
  }
  TextLine(topic, zyn_otl::kAnnotation, TPC_ATTR_ANNOT);
  TextLine(topic, zyn_otl::kAuthor, TPC_ATTR_AUTHOR);
  TextLine(topic, zyn_otl::kDate, TPC_ATTR_DATE);
  if (children) {
    for (TopicId l : links) {
      int32_t child = 0;
      if (!Int(l, TPC_ATTR_CNODE, &child)) return;
      Topic(static_cast<TopicId>(child), depth + 1, l);
      if (failed) return;
    }
  }
  if (depth == 0) Emit("");
}

void Writer::Header() {
  Emit("$control: 1");
  if (options & OTL_IDS) {
    intptr_t major = 0, minor = 0;
    if (set->methods.header_get(gsv, set, TPC_HDR_MAJOR, &major) < 0 ||
        set->methods.header_get(gsv, set, TPC_HDR_MINOR, &minor) < 0) {
      failed = true;
      return;
    }
    char text[64];
    STR_sprintf(gsv, text, sizeof text, "\t/%s = %lu", zyn_otl::kMajor,
                static_cast<unsigned long>(static_cast<uint32_t>(major)));
    Emit(text);
    STR_sprintf(gsv, text, sizeof text, "\t/%s = %lu", zyn_otl::kMinor,
                static_cast<unsigned long>(static_cast<uint32_t>(minor)));
    Emit(text);
  }
  Emit("");
  int index = 0;
  const char* builtin = nullptr;
  const char* display = nullptr;
  while (!failed && TpOp_opname_loop(gsv, &index, &builtin, &display) == 0) {
    std::string pair = std::string(builtin) + " " + display;
    Emit("  /" + std::string(zyn_otl::kOpname) + " = '" + Escaped(pair.c_str(), '\'') + "'");
  }
}

int WriteTop(Gsv*, uintptr_t argument, TopicId topic) {
  auto* w = reinterpret_cast<Writer*>(argument);
  int32_t plink = 0;
  if (!w->Int(topic, TPC_ATTR_PLINK, &plink)) return -2;
  bool top = plink == 0;
  if (!top && (w->options & OTL_NAMED_TOP)) {
    std::string name;
    if (!w->Str(topic, TPC_ATTR_NAME, &name)) return -2;
    top = !name.empty();
  }
  if (top) w->Topic(topic, 0, 0);
  return w->failed ? -2 : 0;
}

}  // namespace

extern "C" {

ZYN_API int OtlWrite(Gsv* gsv, TopicSetDriver* set, TopicId root, OtlLineSinkFn sink,
                     uintptr_t argument, int options) {
  if (root != 0) {
    TopicSetDriver* owner = TpcSetOfId(gsv, root);
    if (owner == nullptr) return -2;
    if (set == nullptr) set = owner;
    if (owner != set) return -2;
    const char* name = TPC_sugar_text(gsv, root, TPC_ATTR_NAME);
    if (name == nullptr || name[0] == '\0') {
      MSG_message(gsv, MCLASS_ERROR, OTL_E_ROOT_NAME, TpcTopicLabel(gsv, root, 0));
      return -2;
    }
  }
  set = TpcDefaultSet(gsv, set);
  if (set == nullptr) return -2;
  const char* file = sink == nullptr ? reinterpret_cast<const char*>(argument) : nullptr;
  if (sink == nullptr && (file == nullptr || file[0] == '\0')) return -2;

  Writer w(gsv, set, options, sink, argument);
  std::string temp;
  if (sink == nullptr) {
    const char* t = IO_gentmp_nextto(gsv, file);
    if (t == nullptr || OSTR_FILE_create(gsv, &w.out, t, 0) < 0) {
      MSG_message(gsv, MCLASS_ERROR, OTL_E_WRITE, file);
      return -2;
    }
    temp = t;
    w.file = file;
  }
  if (TpcTempNew(gsv, &w.marks, set, 1) < 0) w.failed = true;
  w.Header();
  if (!w.failed) {
    if (root != 0)
      w.Topic(root, 0, 0);
    else if (TpcSetForEach(gsv, set, TPC_HDR_TOPICS, WriteTop, reinterpret_cast<uintptr_t>(&w)) < 0)
      w.failed = true;
  }
  // Named topics that were written by name only (under a root, or below the depth of their first
  // place) get their bodies at the top.
  while (!w.failed && !w.pending.empty()) {
    const TopicId t = w.pending.back();
    w.pending.pop_back();
    if (!w.Marked(t)) w.Topic(t, 0, 0);
  }
  if (w.marks != nullptr) TpcTempFree(gsv, w.marks);
  if (sink != nullptr) return w.failed ? -2 : 0;
  int rc = w.failed ? -2 : 0;
  if (rc == 0 && OSTR_flush(gsv, w.out) < 0) {
    MSG_message(gsv, MCLASS_ERROR, OTL_E_WRITE, file);
    rc = -2;
  }
  OSTR_destroy(gsv, w.out);
  if (rc == 0 && IO_rename(gsv, temp.c_str(), file) != 0) rc = -2;
  if (rc != 0) IO_delete(gsv, temp.c_str(), 0);
  return rc;
}

}  // extern "C"
