// The language operations: each picks its means in one order (the locale's byte table, its
// character map, its slot operation, the "850" fallback).
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/format.h>
#include <zyn/guess.h>
#include <zyn/heap.h>
#include <zyn/kdate.h>
#include <zyn/scan.h>
#include "runtime/locale/loc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace zyn_loc {

using zyn_cset::SearchTable;

// Runs the case, sorting, word, number, date and recognition operations of a locale, preferring
// data the locale holds to a call into its driver. CallSlot is the way into a slot's function: it
// puts the locale first, does not check that the function is set (callers test HasSlot before),
// and narrows the result to 16 bits. Case, class and sort operations end in the 850 tables when
// the locale is null or offers nothing, while word and number operations return -2. Sort values
// build on locToUpper and locSortOrderValue, and driver stemming on the case copies, so changing
// those changes the results here too.
int16_t CallSlot(KduLocale* locale, int slot, int kind, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                 uintptr_t a5) {
  const LocSlot& s = locale->slots[slot];
  return MakeCallBackX(locale->session, kind, reinterpret_cast<MakeCallBackFn>(s.function),
                       reinterpret_cast<uintptr_t>(locale), a2, a3, a4, a5,
                       static_cast<int>(s.kind));
}

namespace {

bool IsFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Walks the format as a scan or print would and counts the conversions that use an argument. The
// callers pass exactly one 32-bit value, so a second conversion would reach for an argument that
// is not there. For input, "%*d,%d" fits: the first is suppressed and the second counts, giving 1.
// For output, "%-8.2d%%" fits, while "%d %d" counts 2 and is refused.
bool NumberFormatFits(const char* format, bool input) {
  if (format == nullptr) return false;
  int stored = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    bool suppressed = false;
    if (input && *p == '*') {
      suppressed = true;
      ++p;
    }
    if (!input)
      while (IsFlag(*p)) ++p;
    while (IsDigit(*p)) ++p;
    // Only output takes a precision; in an input format the dot ends up as the conversion letter
    // and is refused. An output width of '*' is refused the same way, as it would take an argument
    // of its own.
    if (!input && *p == '.') {
      ++p;
      while (IsDigit(*p)) ++p;
    }
    char modifier = 0;
    if (*p == 'l' || *p == 'h') modifier = *p++;
    char letter = *p;
    // A format that ends inside a conversion, such as "%5", must stop here. strchr also finds the
    // terminating NUL, so it would pass as a valid letter below and the loop would then step past
    // the end of the string.
    if (letter == '\0') return false;
    if (input) {
      // d x X read an int32_t (h: int16_t); f an 8-byte float; s text; n is always stored.
      if (letter == 'n') return false;
      // A suppressed conversion stores nothing and is not counted, so f and s may appear in this
      // form only.
      if (suppressed && strchr("dxXfs", letter) != nullptr) continue;
      // With h just two of the four bytes of the caller's value would be written; l is accepted.
      if (strchr("dxX", letter) == nullptr || modifier == 'h') return false;
    } else {
      // The value is passed as a plain int, so either length modifier is refused.
      if (strchr("diuoxX", letter) == nullptr || modifier != 0) return false;
    }
    ++stored;
  }
  return stored == 1;
}

}  // namespace zyn_loc

bool LocFormatFits(const char* format, bool input) {
  return zyn_loc::NumberFormatFits(format, input);
}

namespace {

using namespace zyn_loc;

// The task's locale (word 11 of the running task's environment) when set, else the session's.
KduLocale* TaskOrCurrentLocale(Gsv* gsv) {
  if (gsv == nullptr) return nullptr;
  if (uintptr_t* env = GsvTaskEnv(gsv); env != nullptr && env[11] != 0)
    return reinterpret_cast<KduLocale*>(env[11]);
  return CurrentLocale(gsv);
}

uintptr_t P(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

// The first means found does the whole copy: a locale with an upper_table never has its Uppercpy
// function called from here. The 850 tables serve a null locale as well.
int CopyCase(KduLocale* locale, char* out, const char* text, int size, bool upper) {
  if (locale != nullptr) {
    const uint8_t* table = upper ? locale->upper_table : locale->lower_table;
    if (table != nullptr) return LocCopyByTable(locale, out, text, size, table);
    const CSetMap* map = upper ? locale->upper_map : locale->lower_map;
    if (map != nullptr) return LocCopyByMap(locale, out, text, size, map);
    int slot = upper ? LOC_SLOT_Uppercpy : LOC_SLOT_Lowercpy;
    if (HasSlot(locale, slot)) return CallSlot(locale, slot, 16, P(out), P(text), size);
  }
  return LocCopyByTable(locale, out, text, size, upper ? Upper850() : Lower850());
}

uint32_t Case(KduLocale* locale, uint32_t c, bool upper) {
  if (locale != nullptr) {
    const uint8_t* table = upper ? locale->upper_table : locale->lower_table;
    // Tables have one entry per byte, so only the low eight bits count: 0x161 is looked up as
    // 0x61. The 850 fallback below does the same.
    if (table != nullptr) return table[c & 0xFFu];
    const CSetMap* map = upper ? locale->upper_map : locale->lower_map;
    if (map != nullptr) return LocConvertByMap(locale, c, map);
    int slot = upper ? LOC_SLOT_ToUpper : LOC_SLOT_ToLower;
    if (HasSlot(locale, slot)) {
      // Starting from c and taking the result only on status 0 means a driver that fails leaves
      // the character unchanged.
      uint32_t changed = c;
      return CallSlot(locale, slot, 12, c, P(&changed)) == 0 ? changed : c;
    }
  }
  return (upper ? Upper850() : Lower850())[c & 0xFFu];
}

int Compare(KduLocale* locale, const char* a, const char* b, bool limited, uint32_t count,
            bool ignore_case) {
  if (locale != nullptr) {
    // The table comparisons take the sort and the upper table together, even when case matters, so
    // the pair must be present. A locale with a sort table alone goes on to its maps, its slot or
    // the 850 tables, though locSortOrderValue does use that table by itself. The maps follow the
    // same rule.
    if (locale->sort_table != nullptr && locale->upper_table != nullptr) {
      const uint8_t *s = locale->sort_table, *u = locale->upper_table;
      if (limited)
        return ignore_case ? LocStrnicmpByTable(locale, a, b, count, s, u)
                           : LocStrncmpByTable(locale, a, b, count, s, u);
      return ignore_case ? LocStricmpByTable(locale, a, b, s, u)
                         : LocStrcmpByTable(locale, a, b, s, u);
    }
    if (locale->sort_map != nullptr && locale->upper_map != nullptr) {
      const CSetMap *s = locale->sort_map, *u = locale->upper_map;
      if (limited)
        return ignore_case ? LocStrnicmpByMap(locale, a, b, count, s, u)
                           : LocStrncmpByMap(locale, a, b, count, s, u);
      return ignore_case ? LocStricmpByMap(locale, a, b, s, u) : LocStrcmpByMap(locale, a, b, s, u);
    }
    int slot = limited ? (ignore_case ? LOC_SLOT_strnicmp : LOC_SLOT_strncmp)
                       : (ignore_case ? LOC_SLOT_stricmp : LOC_SLOT_strcmp);
    if (HasSlot(locale, slot))
      return limited ? CallSlot(locale, slot, 16, P(a), P(b), count)
                     : CallSlot(locale, slot, 12, P(a), P(b));
  }
  const uint8_t *s = Sort850(), *u = Upper850();
  if (limited)
    return ignore_case ? LocStrnicmpByTable(locale, a, b, count, s, u)
                       : LocStrncmpByTable(locale, a, b, count, s, u);
  return ignore_case ? LocStricmpByTable(locale, a, b, s, u) : LocStrcmpByTable(locale, a, b, s, u);
}

// Turns a text into 16-bit sort values; capacity counts values, not bytes. With capacity 3, "ab"
// gives two values and a closing 0, while "abcd" gives three values and no 0, also with status 0.
// A caller must therefore stop at capacity as well as at 0.
int SortValues(Gsv* gsv, const char* text, uint16_t* values, uint32_t capacity, bool upper) {
  if (values == nullptr) return -2;
  KduLocale* locale = CurrentLocale(gsv);
  KduCharSet* cs = locale != nullptr ? locale->charset : nullptr;
  // Without a locale or a character set the text is read byte by byte.
  int kind = cs != nullptr ? cs->kind : CSET_KIND_SINGLEBYTE;
  if (kind < 1 || kind > 3) return -2;
  if (text == nullptr) text = "";
  uint32_t n = 0;
  // Folding comes before the lookup, so letters that share an upper-case form get the same value.
  // There is no bounds check in here: callers compare n with capacity first.
  auto put = [&](uint32_t c) {
    if (upper) c = locToUpper(locale, c);
    values[n++] = static_cast<uint16_t>(locSortOrderValue(locale, c));
  };
  if (kind != CSET_KIND_MULTIBYTE) {
    for (const char* p = text; *p != '\0'; ++p) {
      if (n == capacity) return 0;
      put(static_cast<unsigned char>(*p));
    }
  } else {
    CSetStringIteratorState it;
    // cs cannot be null here, since the multibyte kind can only have come from a character set.
    if (CSetInitStringIteratorState(gsv, cs, &it, text, 0) < 0) return -2;
    for (;;) {
      uint32_t c = 0;
      if (locNextChar(cs, &it, &c) == 0) break;
      if (n == capacity) return 0;
      put(c);
    }
  }
  // A text that fills the array exactly gets no terminator.
  if (n < capacity) values[n] = 0;
  return 0;
}

// There is no built-in substitute for these operations. Without a driver, out is cleared so that
// the caller does not go on with an old pointer.
int WordOp(KduLocale* locale, int slot, const char* word, void** out) {
  if (HasSlot(locale, slot)) return CallSlot(locale, slot, 12, P(word), P(out));
  if (out != nullptr) *out = nullptr;
  return -2;
}

// A format set in the locale wins over the driver, and one that does not fit ends the call with -2
// rather than falling back on the driver.
int NumberInput(KduLocale* locale, const char* text, int32_t* value, int format, int slot) {
  if (locale == nullptr) return -2;
  if (const char* f = locale->formats[format]) {
    // A format is used only with the one conversion it is given here.
    if (!NumberFormatFits(f, true)) return -2;
    return STR_sscanf(locale->session, text, f, value) == -2 ? -2 : 0;
  }
  if (HasSlot(locale, slot)) return CallSlot(locale, slot, 12, P(text), P(value));
  return -2;
}

int NumberOutput(KduLocale* locale, int32_t value, char* buffer, int size, int format, int slot) {
  if (locale == nullptr) return -2;
  if (const char* f = locale->formats[format]) {
    if (!NumberFormatFits(f, false)) return -2;
    // Only a positive result counts as success, so an empty output is reported as -2.
    return STR_sprintf(locale->session, buffer, size, f, static_cast<int>(value)) > 0 ? 0 : -2;
  }
  if (HasSlot(locale, slot))
    return CallSlot(locale, slot, 16, static_cast<uint32_t>(value), P(buffer), size);
  return -2;
}

}  // namespace

extern "C" {

ZYN_API int locUppercpy(KduLocale* locale, char* out, const char* text, int size) {
  return CopyCase(locale, out, text, size, true);
}

ZYN_API int locLowercpy(KduLocale* locale, char* out, const char* text, int size) {
  return CopyCase(locale, out, text, size, false);
}

ZYN_API uint32_t locToUpper(KduLocale* locale, uint32_t character) {
  return Case(locale, character, true);
}

ZYN_API uint32_t locToLower(KduLocale* locale, uint32_t character) {
  return Case(locale, character, false);
}

ZYN_API int locCtype(KduLocale* locale, uint32_t character) {
  if (locale != nullptr) {
    if (locale->ctype_table != nullptr) return locale->ctype_table[character & 0xFFu];
    if (locale->ctype_map != nullptr)
      return static_cast<int>(LocConvertByMap(locale, character, locale->ctype_map));
    if (HasSlot(locale, LOC_SLOT_Ctype)) return CallSlot(locale, LOC_SLOT_Ctype, 8, character);
  }
  return Class850()[character & 0xFFu];
}

ZYN_API uint32_t locSortOrderValue(KduLocale* locale, uint32_t character) {
  if (locale != nullptr) {
    if (locale->sort_table != nullptr) return locale->sort_table[character & 0xFFu];
    if (locale->sort_map != nullptr) return LocConvertByMap(locale, character, locale->sort_map);
    // CallSlot returns a signed 16-bit number, so an order of 40000 arrives as -25536; the cast
    // restores 40000 before it widens to 32 bits.
    if (HasSlot(locale, LOC_SLOT_SortValue))
      return static_cast<uint16_t>(CallSlot(locale, LOC_SLOT_SortValue, 8, character));
  }
  return Sort850()[character & 0xFFu];
}

// The reverse of locSortOrderValue, which must consult the same sources in the same order. A
// driver that supplies SortValue therefore needs OrdinalChar as well, or the value is looked up in
// the 850 table instead.
ZYN_API int locOrdinalChar(KduLocale* locale, uint32_t value, uint32_t* character) {
  if (locale != nullptr) {
    if (locale->sort_table != nullptr) return SearchTable(locale->sort_table, value, character);
    if (locale->sort_map != nullptr) {
      uint32_t c = LocReverseConvertByMap(locale, value, locale->sort_map);
      if (character != nullptr) *character = c;
      return 0;
    }
    // The value is cut to 16 bits, the width in which the SortValue function returns it.
    if (HasSlot(locale, LOC_SLOT_OrdinalChar))
      return CallSlot(locale, LOC_SLOT_OrdinalChar, 12, value & 0xFFFFu, P(character));
  }
  return SearchTable(Sort850(), value, character);
}

ZYN_API int locStrcmp(KduLocale* locale, const char* a, const char* b) {
  return Compare(locale, a, b, false, 0, false);
}

ZYN_API int locStricmp(KduLocale* locale, const char* a, const char* b) {
  return Compare(locale, a, b, false, 0, true);
}

ZYN_API int locStrncmp(KduLocale* locale, const char* a, const char* b, uint32_t count) {
  return Compare(locale, a, b, true, count, false);
}

ZYN_API int locStrnicmp(KduLocale* locale, const char* a, const char* b, uint32_t count) {
  return Compare(locale, a, b, true, count, true);
}

ZYN_API int locStringSortValueCase(Gsv* gsv, const char* text, uint16_t* values,
                                   uint32_t capacity) {
  return SortValues(gsv, text, values, capacity, false);
}

ZYN_API int locStringSortValue(Gsv* gsv, const char* text, uint16_t* values, uint32_t capacity) {
  return SortValues(gsv, text, values, capacity, true);
}

// Unlike the operations that take the session's current locale, this one lets the running task's
// locale come first.
ZYN_API int locStemcpy(Gsv* gsv, char* out, const char* word, int size) {
  if (out == nullptr || size < 1) return -2;
  if (word == nullptr) word = "";
  KduLocale* locale = TaskOrCurrentLocale(gsv);
  if (locale == nullptr) {
    // Copied as it is, and always terminated: at most size - 1 bytes, the rest NULs.
    int n = 0;
    // With size 4, "running" gives "run" and a NUL, and 3 is returned. n stops at size - 1 at
    // most, so the memset writes at least one NUL.
    for (; n < size - 1 && word[n] != '\0'; ++n) out[n] = word[n];
    memset(out + n, 0, static_cast<size_t>(size - n));
    return n;
  }
  if (locale->stem_table != nullptr) return LocStemCopyByTable(locale, out, word, size);
  if (!HasSlot(locale, LOC_SLOT_Stemcpy)) return -2;
  // The driver gets the word in lower case and its stem is returned in upper case. It writes to a
  // local buffer, not to out, and words are cut to what these buffers hold.
  char lower[257], stem[257];
  locLowercpy(locale, lower, word, sizeof lower);
  // One limit serves both buffers: the driver is not told of more room than stem has, and the
  // final copy is not told of more than out has.
  int limit = size < 257 ? size : 257;
  int16_t result =
      CallSlot(locale, LOC_SLOT_Stemcpy, 16, P(stem), P(lower), static_cast<uintptr_t>(limit));
  // Closes the buffer whatever the driver wrote, so the copy that follows finds an end within it.
  stem[sizeof stem - 1] = '\0';
  locUppercpy(locale, out, stem, limit);
  // This is the driver's own result, not that of the upper-case copy.
  return result;
}

// A null locale gives 0, while a locale without a driver gets the English code. The driver's
// status is not looked at; code starts at 0 for a driver that writes nothing.
ZYN_API uint32_t locSoundex(KduLocale* locale, const char* word) {
  if (locale == nullptr) return 0;
  if (HasSlot(locale, LOC_SLOT_Soundex)) {
    uint32_t code = 0;
    CallSlot(locale, LOC_SLOT_Soundex, 12, P(word), P(&code));
    return code;
  }
  return LocSoundexEnglish(locale, word);
}

ZYN_API const char* locSoundexStr(KduLocale* locale, uint32_t code) {
  if (locale == nullptr) return "";
  if (HasSlot(locale, LOC_SLOT_SoundexStr)) {
    LocalePkg* pkg = locale->session != nullptr ? locale->session->locale_pkg : nullptr;
    if (pkg == nullptr) return "";
    // The text lives in the session's package, so the next driver call through here overwrites it
    // and a caller that wants to keep it must copy it. Clearing first removes what a longer
    // earlier text left behind.
    memset(pkg->soundex, 0, sizeof pkg->soundex);
    CallSlot(locale, LOC_SLOT_SoundexStr, 12, code, P(pkg->soundex));
    pkg->soundex[sizeof pkg->soundex - 1] = '\0';
    return pkg->soundex;
  }
  return LocSoundexStringEnglish(locale, code);
}

ZYN_API int locSynonym(KduLocale* locale, const char* word, void** out) {
  return WordOp(locale, LOC_SLOT_Synonym, word, out);
}

ZYN_API int locTypo(KduLocale* locale, const char* word, void** out) {
  return WordOp(locale, LOC_SLOT_Typo, word, out);
}

ZYN_API int locRoot(KduLocale* locale, const char* word, void** out) {
  return WordOp(locale, LOC_SLOT_Root, word, out);
}

// As in WordOp, out is cleared when no driver can fill it; locTranslate and locTransliterate do
// the same.
ZYN_API int locTransAvail(KduLocale* locale, void** out) {
  if (HasSlot(locale, LOC_SLOT_TransAvail)) return CallSlot(locale, LOC_SLOT_TransAvail, 8, P(out));
  if (out != nullptr) *out = nullptr;
  return -2;
}

ZYN_API int locTranslate(KduLocale* locale, uintptr_t a, uintptr_t b, void** out) {
  if (HasSlot(locale, LOC_SLOT_Translate))
    return CallSlot(locale, LOC_SLOT_Translate, 16, a, b, P(out));
  if (out != nullptr) *out = nullptr;
  return -2;
}

ZYN_API int locTransliterate(KduLocale* locale, uintptr_t a, uintptr_t b, void** out) {
  if (HasSlot(locale, LOC_SLOT_Transliterate))
    return CallSlot(locale, LOC_SLOT_Transliterate, 16, a, b, P(out));
  if (out != nullptr) *out = nullptr;
  return -2;
}

ZYN_API int locNorm(KduLocale* locale, uintptr_t a, uintptr_t b, uintptr_t c) {
  if (HasSlot(locale, LOC_SLOT_Norm)) return CallSlot(locale, LOC_SLOT_Norm, 16, a, b, c);
  return -2;
}

// Frees from the inside out, because the word pointers are in the array and the array pointer is
// in the list. Words, array and list are released with a null heap argument, so they must all come
// from that same heap. Null words are skipped.
ZYN_API int wordListOutFree(Gsv* gsv, LocWordListOut* list) {
  if (list == nullptr) return 0;
  if (list->words != nullptr) {
    for (uint16_t i = 0; i < list->count; ++i)
      if (list->words[i] != nullptr) HEAP_free(gsv, nullptr, list->words[i]);
    HEAP_free(gsv, nullptr, list->words);
  }
  HEAP_free(gsv, nullptr, list);
  return 0;
}

// A driver with a release function takes over the whole list, and its result is ignored. The
// choice follows the locale current now, so a list should be released while the locale whose
// driver built it is still current.
ZYN_API int locWordListOutFree(Gsv* gsv, LocWordListOut* list) {
  KduLocale* locale = CurrentLocale(gsv);
  if (HasSlot(locale, LOC_SLOT_WordListFree)) {
    CallSlot(locale, LOC_SLOT_WordListFree, 8, P(list));
    return 0;
  }
  return wordListOutFree(gsv, list);
}

ZYN_API int locDateInput(Gsv* gsv, const char* text, uint32_t* date) {
  KduLocale* locale = CurrentLocale(gsv);
  // The driver is asked only when no input format is set. A set format leads to KDATE_import,
  // which is not handed it here, and any negative result becomes -2.
  if (locale != nullptr && locale->formats[LOC_FMT_DateInput] == nullptr &&
      HasSlot(locale, LOC_SLOT_DateInput))
    return CallSlot(locale, LOC_SLOT_DateInput, 12, P(text), P(date));
  return KDATE_import(gsv, text, date) < 0 ? -2 : 0;
}

// The locale's pattern wins over the driver; with neither, the null format leaves the choice of
// pattern to KDATE_export. Results are passed on as they come, not reduced to 0 or -2 as in
// locDateInput.
ZYN_API int locDateOutput(Gsv* gsv, uint32_t date, char* buffer, int size) {
  KduLocale* locale = CurrentLocale(gsv);
  const char* format = locale != nullptr ? locale->formats[LOC_FMT_DateOutput] : nullptr;
  if (format != nullptr) return KDATE_export(gsv, format, date, buffer, size);
  if (HasSlot(locale, LOC_SLOT_DateOutput))
    return CallSlot(locale, LOC_SLOT_DateOutput, 16, date, P(buffer), size);
  return KDATE_export(gsv, nullptr, date, buffer, size);
}

ZYN_API int locNumericInput(KduLocale* locale, const char* text, int32_t* value) {
  return NumberInput(locale, text, value, LOC_FMT_NumericInput, LOC_SLOT_NumericInput);
}

ZYN_API int locMonetaryInput(KduLocale* locale, const char* text, int32_t* value) {
  return NumberInput(locale, text, value, LOC_FMT_MonetaryInput, LOC_SLOT_MonetaryInput);
}

ZYN_API int locNumericOutput(KduLocale* locale, int32_t value, char* buffer, int size) {
  return NumberOutput(locale, value, buffer, size, LOC_FMT_NumericOutput, LOC_SLOT_NumericOutput);
}

ZYN_API int locMonetaryOutput(KduLocale* locale, int32_t value, char* buffer, int size) {
  return NumberOutput(locale, value, buffer, size, LOC_FMT_MonetaryOutput, LOC_SLOT_MonetaryOutput);
}

// Asks the locale's driver first, then the recognition function of its character set, and last the
// default guess, which also serves a session without a locale.
ZYN_API int locCharsetAutoRec(Gsv* gsv, const char* text, int final, const char** name) {
  KduLocale* locale = CurrentLocale(gsv);
  if (HasSlot(locale, LOC_SLOT_CharsetAutoRec))
    return CallSlot(locale, LOC_SLOT_CharsetAutoRec, 16, P(text), static_cast<uintptr_t>(final),
                    P(name));
  KduCharSet* cs = locale != nullptr ? locale->charset : nullptr;
  // This function belongs to the character set, so it receives cs as its first argument where
  // CallSlot would pass the locale.
  if (cs != nullptr && cs->ops[CSET_SLOT_autorec].function != nullptr)
    return MakeCallBackX(gsv, 16,
                         reinterpret_cast<MakeCallBackFn>(cs->ops[CSET_SLOT_autorec].function),
                         P(cs), P(text), static_cast<uintptr_t>(final), P(name), 0,
                         static_cast<int>(cs->ops[CSET_SLOT_autorec].flags));
  return CSetGuessCharSetDefault(gsv, text, final, name);
}

}  // extern "C"
