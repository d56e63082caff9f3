// Option parsing, argument splitting and the checksum.
#include <zyn/args.h>

#include <errno.h>

#include <cstring>

#include <zyn/atol.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/session/session_lib.h"

namespace {

// Character classes and case folding of the single-byte default character set.
bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}
bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Upper(*a) != Upper(*b)) return false;
  return *a == *b;
}
// Length of name when it is a case-insensitive prefix of text, else -1.
int PrefixNoCase(const char* name, const char* text) {
  int n = 0;
  for (; name[n]; ++n)
    if (text[n] == '\0' || Upper(name[n]) != Upper(text[n])) return -1;
  return n;
}

// Every type but the switch takes a value. That includes "opt": its value is consumed from the
// command line, though StoreValue keeps only the fact that it was given.
bool TakesValue(int type) {
  return type != UTL_ARG_SWITCH;
}

void PrintUsage(Gsv* gsv, int count, const UtlArgDesc* table, bool dash, bool underscore) {
  UtlOutput(gsv, "Args:\n", 1);
  for (int k = 0; k < count; ++k) {
    const UtlArgDesc& d = table[k];
    if (d.name == nullptr) continue;
    const bool hidden = d.name[0] == '_';
    if (hidden && !underscore) continue;
    char name[128];
    size_t n = 0;
    for (; d.name[n] && n < sizeof name - 1; ++n) name[n] = Upper(d.name[n]);
    name[n] = '\0';
    char line[256];
    int len;
    if (TakesValue(d.type)) {
      const char* type = UTL_valstr(gsv, d.type);
      len = STR_sprintf(gsv, line, sizeof line, dash ? "  -%s <%s>" : "  /%s=<%s>", name,
                        type ? type : "");
    } else {
      len = STR_sprintf(gsv, line, sizeof line, "  %c%s", dash ? '-' : '/', name);
    }
    if (len < 0) continue;
    if (dash && d.letter != 0) {
      // The width pads the text to 24 columns so that the letters line up: "  -LOG <str>" is 12
      // characters long and gets 12 blanks.
      STR_sprintf(gsv, line + len, static_cast<int>(sizeof line) - len,
                  hidden ? "%*s (-_%c)\n" : "%*s  (-%c)\n", 24 - len, "", d.letter);
    } else {
      STR_sprintf(gsv, line + len, static_cast<int>(sizeof line) - len, "\n");
    }
    UtlOutput(gsv, line, 1);
  }
}

// Stores an option's value by its type; false when a file name could not be imported.
bool StoreValue(Gsv* gsv, const UtlArgDesc& d, const char* text, UtlArgValue* out) {
  // present is set first and taken back only when a file name fails. A string option keeps a
  // pointer to text itself, so that text must outlive the results; a switch may come here with a
  // null text.
  out->present = 1;
  out->value = 0;
  switch (d.type) {
    case UTL_ARG_INT:
    case UTL_ARG_LONG:
      out->value = STR_atol(text);
      break;
    case UTL_ARG_STR:
      out->value = reinterpret_cast<intptr_t>(text);
      break;
    case UTL_ARG_FNAME: {
      char* name = WRAP_filearg(gsv, text);
      if (name == nullptr) {
        out->present = 0;
        return false;
      }
      out->value = reinterpret_cast<intptr_t>(name);
      break;
    }
    default:  // switch and "opt" keep no value
      break;
  }
  return true;
}

// Removes n arguments at position i; the vector stays null-terminated.
void Remove(char** argv, int* argc, int i, int n) {
  for (int k = i; k + n < *argc; ++k) argv[k] = argv[k + n];
  *argc -= n;
  argv[*argc] = nullptr;
}

}  // namespace

extern "C" {

// Splits text in place: the pointers stored in vector point into text and terminators are written
// over it, so text must be writable and live as long as the vector. The vector needs limit + 1
// entries, because a null follows the last argument.
ZYN_API int UTL_makeargv(Gsv*, char* text, char** vector, int* count, int limit) {
  int n = 0;
  if (text != nullptr) {
    const bool store = vector != nullptr;
    if (!store && limit == 0) limit = 32767;
    char* p = text;
    while (n < limit) {
      while (IsSpace(static_cast<unsigned char>(*p))) ++p;
      if (*p == '\0') break;
      char* start;
      // Backslash pairs are stepped over together, so an escaped quote or blank does not end the
      // argument; the backslash itself stays in it.
      if (*p == '\'' || *p == '"') {
        const char quote = *p;
        start = ++p;
        while (*p && *p != quote) p += (*p == '\\' && p[1]) ? 2 : 1;
      } else {
        start = p;
        while (*p && !IsSpace(static_cast<unsigned char>(*p))) p += (*p == '\\' && p[1]) ? 2 : 1;
      }
      // The closing quote or blank becomes the terminator and scanning resumes right behind it, so
      // "a"b gives the two arguments a and b. At the end of text p stays on the NUL, which ends
      // the outer loop.
      if (*p) *p++ = '\0';
      if (store) vector[n] = start;
      ++n;
    }
    if (store) vector[n] = nullptr;
  } else if (vector != nullptr) {
    vector[0] = nullptr;
  }
  if (count != nullptr) *count = n;
  return n;
}

// Walks the vector once, storing each option it recognizes in results and taking it out of the
// vector. Returns -2 for a missing value, a repeated option or a file name that cannot be
// imported; options stored before the failure stay in results, so UTL_argfree still has work to
// do.
ZYN_API int UTL_argparse(Gsv* gsv, int* count, char*** vector, int option_count,
                         const UtlArgDesc* table, UtlArgValue* results) {
  if (results != nullptr)
    for (int k = 0; k < option_count; ++k) results[k] = UtlArgValue{0, 0};
  if (vector == nullptr || *vector == nullptr || table == nullptr || results == nullptr) return 0;
  char** argv = *vector;
  int argc = 0;
  if (count != nullptr) {
    argc = *count;
  } else {
    while (argv[argc] != nullptr) ++argc;
  }

  int status = 0;
  int i = 1;
  while (i < argc && status == 0) {
    const char* a = argv[i];
    if (a == nullptr) break;
    int found = -1;
    const char* value = nullptr;
    int consumed = 1;
    if (a[0] == '-') {
      const char* rest = a + 1;
      if (rest[0] == '\0') {
        ++i;
        continue;
      }
      if (rest[0] == '?' || (rest[0] == '_' && rest[1] == '?')) {
        PrintUsage(gsv, option_count, table, true, rest[0] == '_');
        ++i;
        continue;
      }
      // -x finds only names without a leading underscore and -_x only names with one, so the same
      // letter can serve both groups. Anything longer must match a whole name.
      const bool underscore = rest[0] == '_';
      const char* letter = underscore ? rest + 1 : rest;
      if (letter[0] != '\0' && letter[1] == '\0') {
        for (int k = 0; k < option_count && found < 0; ++k) {
          const UtlArgDesc& d = table[k];
          if (d.letter != 0 && d.name != nullptr && Upper(d.letter) == Upper(letter[0]) &&
              (d.name[0] == '_') == underscore)
            found = k;
        }
      } else {
        for (int k = 0; k < option_count && found < 0; ++k)
          if (table[k].name != nullptr && EqualNoCase(table[k].name, rest)) found = k;
      }
      if (found >= 0 && TakesValue(table[found].type)) {
        // A following word that starts with '-' counts as a missing value, so a negative number
        // has to be given as /name=-5.
        if (i + 1 >= argc || argv[i + 1] == nullptr || argv[i + 1][0] == '-') {
          status = -2;
          break;
        }
        value = argv[i + 1];
        consumed = 2;
      }
    } else if (a[0] == '/') {
      const char* rest = a + 1;
      if (rest[0] == '?' || (rest[0] == '_' && rest[1] == '?')) {
        PrintUsage(gsv, option_count, table, false, rest[0] == '_');
        ++i;
        continue;
      }
      for (int k = 0; k < option_count && found < 0; ++k) {
        const UtlArgDesc& d = table[k];
        if (d.name == nullptr) continue;
        // A prefix match alone is not enough: for /logfile=x the name log matches three
        // characters, but the next one is 'f' and not '=', so the search goes on.
        int n = PrefixNoCase(d.name, rest);
        if (n < 0) continue;
        if (!TakesValue(d.type)) {
          if (rest[n] == '\0') found = k;
        } else if (rest[n] == '=' && rest[n + 1] != '\0') {
          found = k;
          value = rest + n + 1;
        }
      }
    } else {
      // A word that is no option: the value of an option the table does not name, or the end
      // of the options.
      if (argv[i - 1] != nullptr && argv[i - 1][0] == '-') {
        // Recognized options are already removed, so a '-' word just before this one was left in
        // place. In "-foo bar -log f" with only log in the table, bar is passed over and log is
        // still found.
        ++i;
        continue;
      }
      break;
    }

    if (found < 0) {  // not ours: left in place
      ++i;
      continue;
    }
    if (results[found].present) {
      status = -2;
      break;
    }
    if (!StoreValue(gsv, table[found], value, &results[found])) {
      status = -2;
      break;
    }
    // i stays where it is, because the next argument has moved into this position.
    Remove(argv, &argc, i, consumed);
  }

  // Written back on failure too, since the vector may already be shorter.
  if (count != nullptr) *count = argc;
  if (status != 0) return status;

  // Options not given come from the environment: "zyn20" and the name, upper-cased.
  for (int k = 0; k < option_count; ++k) {
    const UtlArgDesc& d = table[k];
    if (results[k].present || d.name == nullptr) continue;
    char var[128] = "ZYN20";
    size_t n = 5;
    for (const char* p = d.name; *p && n < sizeof var - 1; ++p) var[n++] = Upper(*p);
    var[n] = '\0';
    const char* text = UTL_getenv(gsv, var);
    if (text == nullptr) continue;
    // An empty variable counts as not set for an option with a value, while for a switch its mere
    // existence turns it on.
    if (TakesValue(d.type) && text[0] == '\0') continue;
    StoreValue(gsv, d, text, &results[k]);
  }
  return 0;
}

// Frees file names only; string values point to text held elsewhere. Clearing value and present
// makes a second call do nothing.
ZYN_API int UTL_argfree(Gsv* gsv, int option_count, const UtlArgDesc* table, UtlArgValue* results) {
  if (table == nullptr || results == nullptr) return 0;
  for (int k = 0; k < option_count; ++k) {
    if (table[k].type == UTL_ARG_FNAME && results[k].present && results[k].value != 0) {
      HEAP_free(gsv, nullptr, reinterpret_cast<void*>(results[k].value));
      results[k].value = 0;
      results[k].present = 0;
    }
  }
  return 0;
}

ZYN_API const char* UTL_valstr(Gsv*, int type) {
  switch (type) {
    case UTL_ARG_OPT:
      return "opt";
    case UTL_ARG_FNAME:
      return "fname";
    case UTL_ARG_STR:
      return "str";
    case UTL_ARG_LONG:
      return "long";
    case UTL_ARG_INT:
      return "int";
    default:
      return nullptr;
  }
}

// A lone "-" is not a switch, and a slash counts only in the exact text "/?", so a path such as
// /tmp/x is not taken for one.
ZYN_API int UTL_isswitch(Gsv*, const char* text) {
  if (text == nullptr) return 0;
  if (text[0] == '-' && text[1] != '\0') return 1;
  return strcmp(text, "/?") == 0 ? 1 : 0;
}

// Adds the bytes as 16-bit words, low byte first, with an odd last byte as a low half. Folding
// brings the sum to 16 bits, but the complement is taken over all 32: the bytes 1, 2, 3 give
// 0x0201 + 3 = 0x0204 and return 0xFFFFFDFB.
ZYN_API uint32_t UTL_checksum(Gsv*, const void* bytes, int length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  uint32_t sum = 0;
  int i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<uint32_t>(p[i]) | (uint32_t{p[i + 1]} << 8);
  if (i < length) sum += p[i];
  while (sum > 0xFFFFu) sum = (sum >> 16) + (sum & 0xFFFFu);
  return ~sum;
}

}  // extern "C"
