// Operator names: the session's name tables, reading a written operator and writing one back.
//
// The writer and the reader are one contract: whatever TpOp_name_withoparg writes,
// TpOp_byname reads back to the same code and argument. So the writer writes the argument of
// every operator whose argument the reader keeps, a bare "<" or "<=" reads as that operator
// (not as an angle bracket before "="), and a text that does not fit a result buffer becomes
// "???" (which reads as no operator) rather than a shorter text that reads as another one.
#include <cstring>
#include <string>

#include <zyn/atol.h>
#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/tpop.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/tokens/tpop_internal.h"

namespace {

constexpr const char* kNoName = "???";

// The modifier operators in the order the writer puts them.
constexpr int kModifierOrder[] = {TPOP_NOT,      TPOP_MANY, TPOP_CASE, TPOP_ORDER,
                                  TPOP_TOPICREF, TPOP_FREQ, TPOP_NORM};

// Operators that carry a numeric argument ("<Near/5>").
bool TakesArgument(int op) {
  return op == TPOP_NEAR || op == TPOP_LOGSUM || op == TPOP_MULT || op == TPOP_TYPO;
}

void FreeNames(Gsv* gsv, TpOpPkg* pkg) {
  for (int i = 0; i < TPOP_COUNT; ++i) {
    if (pkg->display[i] != nullptr) HEAP_free(gsv, gsv->heap, pkg->display[i]);
    if (pkg->custom[i] != nullptr) HEAP_free(gsv, gsv->heap, pkg->custom[i]);
  }
  HEAP_free(gsv, gsv->heap, pkg);
}

// The display name of a row: its message's text, or the built-in name when the row has no
// message or the message database has no (or an empty) text for it.
const char* DisplayText(Gsv* gsv, const TpOpRow& row, char* buffer) {
  if (row.message == kTpOpNoMessage) return row.name;
  if (MsgKdbRead(gsv, row.message, nullptr, nullptr, buffer) != 0 || buffer[0] == '\0')
    return row.name;
  return buffer;
}

KduLocale* Locale(Gsv* gsv) {
  return LocSessionLocale(gsv);
}

bool SameName(Gsv* gsv, const char* a, const char* b) {
  return locStricmp(Locale(gsv), a, b) == 0;
}

// A word of a written operator ends at white space, "/", ">" or the end of the text.
bool EndsWord(Gsv* gsv, uint32_t c) {
  return c == 0 || c == '/' || c == '>' || TpOpIsWhite(gsv, c);
}

// What may follow a bare "<" or "<=": white space, "/" or the end of the text.
bool EndsBareName(Gsv* gsv, uint32_t c) {
  return c == 0 || c == '/' || TpOpIsWhite(gsv, c);
}

// The operator whose name is word, or -1. Display (or custom) names first, then, when
// builtins is set, the built-in names; only the built-in names when display is false.
int FindName(Gsv* gsv, const TpOpPkg* pkg, const char* word, bool display, bool builtins) {
  uint32_t n = locStrlen(CSetCurrent(gsv), word);
  if (display) {
    for (int i = 0; i < TPOP_COUNT; ++i) {
      const char* name = pkg->custom[i] != nullptr ? pkg->custom[i] : pkg->display[i];
      uint32_t len = pkg->custom[i] != nullptr ? pkg->custom_len[i] : pkg->display_len[i];
      if (len == n && SameName(gsv, word, name)) return i;
    }
  }
  if (builtins) {
    for (int i = 0; i < TPOP_COUNT; ++i)
      if (pkg->builtin_len[i] == n && SameName(gsv, word, TpOpRowOf(i)->name)) return i;
  }
  return -1;
}

bool IsNumber(const char* word) {
  for (const char* p = word; *p != '\0'; ++p)
    if ((*p < '0' || *p > '9') && *p != '-') return false;
  return true;
}

// The operator row whose modifier bit is bit, or -1.
int ModifierOperator(int bit) {
  for (int op : kModifierOrder)
    if (TpOpRowOf(op)->bit == bit) return op;
  return -1;
}

// The parts of a written operator gathered so far.
struct Reading {
  int base = -1;  // the one operator that is not a modifier
  int mods = 0;
  int32_t number = 0;

  // False when the text names a second base operator or a modifier twice.
  bool Add(int op) {
    int bit = TpOpRowOf(op)->bit;
    if (bit != 0) {
      if (mods & bit) return false;
      mods |= bit;
      return true;
    }
    if (base >= 0) return false;
    base = op;
    return true;
  }

  int Result(int32_t* argument) const {
    if (base < 0) {
      // A modifier alone stands for its own operator.
      int op = ModifierOperator(mods);
      return op >= 0 ? op : 0;
    }
    if (argument != nullptr && TakesArgument(base)) *argument = number;
    int m = mods;
    if (base == TPOP_STEM) m &= ~TPOP_MOD_CASE;  // a stem never distinguishes case
    if ((m & ~TpOpRowOf(base)->accepts) != 0) return 0;
    return base | m;
  }
};

}  // namespace

bool TpOpIsWhite(Gsv* gsv, uint32_t character) {
  return (locCtype(LocSessionLocale(gsv), character) & LOC_WHITE) != 0;
}

TpOpPkg* TpOpNames(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (gsv->tpop != nullptr) return gsv->tpop;
  if (gsv->heap == nullptr) return nullptr;
  auto* pkg = static_cast<TpOpPkg*>(HEAP_alloc(gsv, gsv->heap, sizeof(TpOpPkg), HEAP_NO_COLOR));
  if (pkg == nullptr) return nullptr;
  memset(pkg, 0, sizeof(TpOpPkg));
  KduCharSet* cs = CSetCurrent(gsv);
  char text[MSG_TEXT_SIZE];
  for (int i = 0; i < TPOP_COUNT; ++i) {
    const TpOpRow& row = *TpOpRowOf(i);
    pkg->display[i] = HEAP_strcpy(gsv, gsv->heap, DisplayText(gsv, row, text), HEAP_NO_COLOR);
    if (pkg->display[i] == nullptr) {
      FreeNames(gsv, pkg);
      return nullptr;
    }
    pkg->display_len[i] = locStrlen(cs, pkg->display[i]);
    pkg->builtin_len[i] = locStrlen(cs, row.name);
  }
  gsv->tpop = pkg;
  return pkg;
}

extern "C" {

ZYN_API int TpOp_byname(Gsv* gsv, const char* text, int32_t* argument, int builtin) {
  if (argument != nullptr) *argument = 0;
  TpOpPkg* pkg = TpOpNames(gsv);
  if (pkg == nullptr || text == nullptr) return 0;
  const bool angle = builtin != 0 || text[0] == '<';

  Reading reading;
  TpOpChars chars(gsv, text);
  for (;;) {
    uint32_t c;
    while ((c = chars.Peek()) != 0 && (c == '/' || TpOpIsWhite(gsv, c))) chars.Next();
    if (c == 0) break;

    // The word's first character: a "<" opens an angle bracket, unless the text is the bare
    // name "<" or "<=" (followed by white space, "/" or the end), which the writer writes for
    // those operators; "<=>" stays "=" in brackets. A ">" belongs to the word, so that ">" and
    // ">=" are words.
    if (c == '<') {
      uint32_t next = chars.PeekSecond();
      bool bare = EndsBareName(gsv, next);
      if (next == '=') {
        TpOpChars after = chars;
        after.Next();
        bare = EndsBareName(gsv, after.PeekSecond());
      }
      if (!bare) chars.Next();
    }
    uint32_t start = chars.Position();
    if (chars.Peek() == '<' || chars.Peek() == '>') chars.Next();
    while (!EndsWord(gsv, chars.Peek())) chars.Next();
    uint32_t length = chars.Position() - start;
    c = chars.Peek();
    if (c == '/' || c == '>') chars.Next();

    // A word too long for any name is no operator; it is never cut to one that is.
    if (length >= static_cast<uint32_t>(kTpOpWordSize)) return 0;
    char word[kTpOpWordSize];
    memcpy(word, text + start, length);
    word[length] = '\0';

    const char* w = word;
    int op;
    if (builtin != 0 && w[0] == '#') {
      ++w;
      op = FindName(gsv, pkg, w, false, true);
    } else {
      op = FindName(gsv, pkg, w, true, angle);
    }
    if (op < 0) {
      if (IsNumber(w)) {
        reading.number = STR_atol(w);
        continue;
      }
      if (strcmp(w, "!=") == 0) {
        if (!reading.Add(TPOP_EQ) || !reading.Add(TPOP_NOT)) return 0;
        continue;
      }
      if (SameName(gsv, w, "Filter")) {
        op = TPOP_FIELD;
      } else if (SameName(gsv, w, "Wordgroup")) {
        op = TPOP_ANY;
      } else {
        return 0;
      }
    }
    if (!reading.Add(op)) return 0;
  }
  return reading.Result(argument);
}

ZYN_API const char* TpOp_name_withoparg(Gsv* gsv, int code, int32_t argument) {
  TpOpPkg* pkg = TpOpNames(gsv);
  if (pkg == nullptr) return kNoName;
  char* out = pkg->result[pkg->next_result];
  pkg->next_result = (pkg->next_result + 1) % kTpOpResultBuffers;

  const TpOpRow* row = TpOpRowOf(code);
  if (row == nullptr) {
    strcpy(out, kNoName);
    return out;
  }
  int op = code & TPOP_OP_MASK;
  int mods = code & TPOP_MOD_MASK;
  const char* name = pkg->display[op];
  if (op == TPOP_EQ && (mods & TPOP_MOD_NOT)) {
    name = "!=";
    mods &= ~TPOP_MOD_NOT;
  }

  std::string text;
  for (int m : kModifierOrder) {
    if (mods & TpOpRowOf(m)->bit) {
      text += '<';
      text += pkg->display[m];
      text += '>';
    }
  }
  TpOpChars first(gsv, name);
  uint32_t c = first.Peek();
  bool bare = c != '_' && (locCtype(Locale(gsv), c) & (LOC_LETTER | LOC_DIGIT)) == 0;
  if (bare) {
    text += name;
  } else {
    text += '<';
    text += name;
    if (argument != 0 && TakesArgument(op)) {
      text += '/';
      text += std::to_string(argument);
    }
    text += '>';
  }
  const char* result = text.size() < static_cast<size_t>(kTpOpResultSize) ? text.c_str() : kNoName;
  strcpy(out, result);
  return out;
}

ZYN_API int TpOp_opname_load_init(Gsv* gsv) {
  if (TpOpNames(gsv) == nullptr) return -2;
  return TpOp_opname_load_clear(gsv);
}

ZYN_API int TpOp_opname_load(Gsv* gsv, const char* builtin, const char* custom) {
  TpOpPkg* pkg = TpOpNames(gsv);
  if (pkg == nullptr) return -2;
  if (builtin == nullptr) return 0;
  for (int i = 0; i < TPOP_COUNT; ++i) {
    if (!SameName(gsv, builtin, TpOpRowOf(i)->name)) continue;
    char* copy = nullptr;
    if (custom != nullptr) {
      copy = HEAP_strcpy(gsv, gsv->heap, custom, HEAP_NO_COLOR);
      if (copy == nullptr) return -2;
    }
    if (pkg->custom[i] != nullptr) HEAP_free(gsv, gsv->heap, pkg->custom[i]);
    pkg->custom[i] = copy;
    pkg->custom_len[i] = locStrlen(CSetCurrent(gsv), copy);
    return static_cast<int>(pkg->custom_len[i]);
  }
  return 0;
}

ZYN_API int TpOp_opname_load_clear(Gsv* gsv) {
  TpOpPkg* pkg = gsv != nullptr ? gsv->tpop : nullptr;
  if (pkg == nullptr) return 0;
  for (int i = 0; i < TPOP_COUNT; ++i) {
    if (pkg->custom[i] != nullptr) HEAP_free(gsv, gsv->heap, pkg->custom[i]);
    pkg->custom[i] = nullptr;
    pkg->custom_len[i] = 0;
  }
  return 0;
}

ZYN_API int TpOp_opname_loop(Gsv* gsv, int* index, const char** builtin, const char** display) {
  TpOpPkg* pkg = TpOpNames(gsv);
  if (pkg == nullptr || index == nullptr) return -2;
  for (int i = *index < 0 ? 0 : *index; i < TPOP_COUNT; ++i) {
    const char* name = TpOpRowOf(i)->name;
    if (SameName(gsv, pkg->display[i], name)) continue;
    *index = i + 1;
    if (builtin != nullptr) *builtin = name;
    if (display != nullptr) *display = pkg->display[i];
    return 0;
  }
  return -2;
}

}  // extern "C"
