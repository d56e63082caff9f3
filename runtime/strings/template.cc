// Variable templates.
#include <zyn/template.h>

#include <cstring>
#include <string>
#include <utility>

#include <zyn/atol.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/msgcodes.h>
#include <zyn/utl.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"
#include "runtime/paths/paths_lib.h"

namespace {

constexpr int kNameClass = LOC_DIGIT | LOC_LETTER;
constexpr int kValueRoom = 256;  // a formatted value, NUL included

bool IsNameChar(Gsv* gsv, char c) {
  if (c == '-' || c == '_' || c == '$') return true;
  return (CSetTextCtype(gsv, static_cast<unsigned char>(c)) & kNameClass) != 0;
}

// The output: at most size - 1 bytes; reaching that limit counts as filling it up.
struct Output {
  char* buf;
  size_t cap;
  size_t len = 0;
  bool full = false;
  Output(char* b, int size) : buf(b), cap(static_cast<size_t>(size) - 1) { buf[0] = '\0'; }
  void Put(const char* s, size_t n) {
    size_t room = cap - len;
    size_t k = n < room ? n : room;
    memcpy(buf + len, s, k);
    len += k;
    buf[len] = '\0';
    if (n > 0 && len >= cap) full = true;
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
};

// The value inside single quotes, each quote written as '\'' (close, an escaped quote, open).
std::string InSingleQuotes(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '\'')
      text += "'\\''";
    else
      text += c;
  }
  return text;
}

// Where the shell stands when it reaches a value of a command line. The shell reads the whole
// expanded text, so the template's own quotes decide what a value's characters would mean: a
// value is escaped for the place it lands in, and refused where no escape keeps it one literal
// string (inside a backquoted command, a comment or a here-document, whose ends a value could
// write itself).
//
// The template's text is followed as the shell tokenises it: quotes, backslashes, backquotes,
// comments (a "#" that starts a word) and the lines after an unquoted "<<".
class ShellPlace {
 public:
  // Follows text that is copied as written (the template's own text, ?text and :default).
  void Feed(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Step(s[i]);
  }

  // The value as it must be written here; false where it cannot be written safely.
  bool Escape(const std::string& value, std::string* out) {
    out->clear();
    if (where_ != kBare && where_ != kSingle && where_ != kDouble) return false;
    if (escaped_) {
      // The template's backslash would take the value's first character: a newline after it
      // is a line continuation, which the shell removes, so the value starts afresh.
      *out = "\n";
      escaped_ = false;
    }
    switch (where_) {
      case kBare:
        *out += "'" + InSingleQuotes(value) + "'";
        word_start_ = false;
        break;
      case kSingle:
        *out += InSingleQuotes(value);
        break;
      default:  // inside double quotes: $, `, " and \ keep their meaning unless escaped
        for (char c : value) {
          if (c == '$' || c == '`' || c == '"' || c == '\\') *out += '\\';
          *out += c;
        }
        break;
    }
    last_ = '\0';
    return true;
  }

 private:
  enum Where { kBare, kSingle, kDouble, kBackquote, kComment, kHereDocument };

  void Step(char c) {
    if (escaped_) {
      escaped_ = false;
      if (where_ == kBare) word_start_ = false;
      return;
    }
    switch (where_) {
      case kBare:
        if (c == '<' && last_ == '<') here_document_ = true;
        if (c == '\\') {
          escaped_ = true;
        } else if (c == '\'') {
          where_ = kSingle;
        } else if (c == '"') {
          where_ = kDouble;
        } else if (c == '`') {
          outer_ = kBare;
          where_ = kBackquote;
        } else if (c == '#' && word_start_) {
          where_ = kComment;
        } else if (c == '\n' && here_document_) {
          where_ = kHereDocument;  // its end is a line of the document itself: never left
        }
        word_start_ = c != '\0' && strchr(" \t\n;&|()<>", c) != nullptr;
        break;
      case kSingle:
        if (c == '\'') where_ = kBare;
        break;
      case kDouble:
        if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          where_ = kBare;
        } else if (c == '`') {
          outer_ = kDouble;
          where_ = kBackquote;
        }
        break;
      case kBackquote:
        if (c == '\\')
          escaped_ = true;
        else if (c == '`')
          where_ = outer_;
        break;
      case kComment:
        if (c == '\n') {
          where_ = here_document_ ? kHereDocument : kBare;
          word_start_ = true;
        }
        break;
      case kHereDocument:
        break;
    }
    last_ = c;
  }

  Where where_ = kBare;
  Where outer_ = kBare;         // where a backquoted command returns to
  bool escaped_ = false;        // the next character is taken literally by the shell
  bool word_start_ = true;      // a "#" here would start a comment
  bool here_document_ = false;  // an unquoted "<<" was seen: the following lines are its document
  char last_ = '\0';
};

// A format may hold at most one conversion, and it must take a text (%s with flags, width and
// precision); anything else would read an argument that is not there.
bool FormatTakesText(const std::string& format) {
  int conversions = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    while (i < format.size() && strchr("-+ #0123456789.", format[i]) != nullptr) ++i;
    if (i >= format.size() || format[i] != 's') return false;
    ++conversions;
  }
  return conversions <= 1;
}

struct Resolved {
  bool found = false;
  bool file = false;  // the text is a file name to be exported
  std::string text;
};

SyscallVar* FindEntry(Gsv* gsv, SyscallVar* table, const char* name) {
  for (SyscallVar* v = table; v != nullptr && v->name != nullptr; ++v)
    if (CSetTextStricmp(gsv, v->name, name) == 0) return v;
  return nullptr;
}

Resolved Resolve(Gsv* gsv, const std::string& name, const char* dollar, SyscallVar* table,
                 SyscallProviderFn provider, uintptr_t context) {
  Resolved r;
  if (SyscallVar* v = FindEntry(gsv, table, name.c_str())) {
    r.found = true;
    if (v->value == nullptr) {
      if (v->make_text != nullptr)
        v->value = v->make_text(gsv, v->argument);
      else if (v->make_file != nullptr)
        v->value = v->make_file(gsv, v->argument);
    }
    r.file = v->make_text == nullptr && v->make_file != nullptr;
    if (v->value != nullptr) r.text = v->value;  // an entry that yields nothing gives ""
    return r;
  }
  if (provider != nullptr) {
    char text[kValueRoom] = "";
    int kind = provider(gsv, context, name.c_str(), text, sizeof text);
    if (kind >= 0) {
      text[sizeof text - 1] = '\0';
      r.found = true;
      r.file = kind > 0;
      r.text = text;
      return r;
    }
  }
  if (name == "$" && dollar != nullptr) {
    r.found = r.file = true;
    r.text = dollar;
    return r;
  }
  // The preferences come through their package's hook: none while it is not there.
  const char* pref = gsv != nullptr && gsv->hooks.pref_value != nullptr
                         ? gsv->hooks.pref_value(gsv, name.c_str())
                         : nullptr;
  if (pref != nullptr) {
    r.found = r.file = true;
    r.text = pref;
    return r;
  }
  if (const char* env = UTL_getenv(gsv, name.c_str())) {
    r.found = true;
    r.text = env;
  }
  return r;
}

// One parsed variable form.
struct Form {
  std::string name;
  std::string format;
  bool has_format = false;
  bool has_add = false;
  long add = 0;
  bool has_text = false;
  std::string text;  // ?text
  bool has_default = false;
  std::string fallback;  // :default
};

// Reads "(format)" at p; false when it breaks off.
bool ReadFormat(const char*& p, Form& f) {
  const char* close = strchr(p + 1, ')');
  if (close == nullptr || close - (p + 1) > SYSCALL_FORMAT_MAX) return false;
  f.format.assign(p + 1, close);
  f.has_format = true;
  p = close + 1;
  return true;
}

void ReadName(Gsv* gsv, const char*& p, Form& f) {
  while (*p != '\0' && f.name.size() < SYSCALL_NAME_MAX && IsNameChar(gsv, *p)) f.name += *p++;
}

// Reads text up to one of the stop characters; false when none follows within the limit.
bool ReadText(const char*& p, const char* stops, std::string& out) {
  const char* end = strpbrk(p, stops);
  if (end == nullptr || end - p > SYSCALL_TEXT_MAX) return false;
  out.assign(p, end);
  p = end;
  return true;
}

// The braced form after "${"; false when it breaks off.
bool ReadBraced(Gsv* gsv, const char*& p, Form& f) {
  if (*p == '(' && !ReadFormat(p, f)) return false;
  ReadName(gsv, p, f);
  if (*p == '+') {
    ++p;
    const char* start = p;
    if (*p == '-') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    f.has_add = true;
    f.add = STR_atol(std::string(start, p).c_str());
  }
  if (*p == '?') {
    ++p;
    if (!ReadText(p, ":", f.text)) return false;
    f.has_text = true;
  }
  if (*p == ':') {
    ++p;
    if (!ReadText(p, "}", f.fallback)) return false;
    f.has_default = true;
  }
  if (*p != '}') return false;
  ++p;
  return true;
}

// Export, +N and format; false when a file name cannot be exported.
bool Finish(Gsv* gsv, const Form& f, std::string text, bool file, std::string* out) {
  if (file) {
    char exported[256];
    if (IO_fname_export(gsv, text.c_str(), exported) == nullptr) return false;
    text = exported;
  }
  char buf[kValueRoom];
  if (f.has_add) {
    STR_sprintf(gsv, buf, sizeof buf, "%ld", static_cast<long>(STR_atol(text.c_str())) + f.add);
    text = buf;
  }
  if (f.has_format && FormatTakesText(f.format)) {
    if (STR_sprintf(gsv, buf, sizeof buf, f.format.c_str(), text.c_str()) >= 0) text = buf;
  }
  *out = std::move(text);
  return true;
}

}  // namespace

extern "C" {

ZYN_API int UTL_SYSCALL_construct(Gsv* gsv, const char* template_text, char* out, int size,
                                  const char* dollar_value, SyscallVar* table,
                                  SyscallProviderFn provider, uintptr_t context) {
  if (out == nullptr || size < 1) return -2;
  Output o(out, size);
  if (template_text == nullptr) return 0;
  const bool command = dollar_value != nullptr;
  // In a command line every byte the template gives is followed, so that each value is escaped
  // for the quoting it lands in.
  ShellPlace place;
  auto put_text = [&](const char* s, size_t n) {
    o.Put(s, n);
    if (command) place.Feed(s, n);
  };
  int result = 0;
  const char* p = template_text;
  while (*p != '\0' && !o.full) {
    if (*p != '$') {
      const char* end = strchr(p, '$');
      size_t n = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
      put_text(p, n);
      p += n;
      continue;
    }
    const char* start = p++;
    Form f;
    if (*p == '$') {
      ++p;
      if (!command) {
        put_text("$", 1);
        continue;
      }
      f.name = "$";
    } else if (*p == '{') {
      ++p;
      if (!ReadBraced(gsv, p, f)) break;
    } else {
      if (*p == '(' && !ReadFormat(p, f)) break;
      ReadName(gsv, p, f);
    }
    if (f.name.empty()) {
      // No variable after all: the text stays as written.
      put_text(start, static_cast<size_t>(p - start));
      continue;
    }
    Resolved r = Resolve(gsv, f.name, dollar_value, table, provider, context);
    std::string text;
    if (r.found && !f.has_text) {
      // A value from outside the template: one literal string wherever it lands.
      if (!Finish(gsv, f, r.text, r.file, &text)) return -2;
      if (command) {
        std::string escaped;
        if (!place.Escape(text, &escaped)) return UTL_E_SYSCALL_QUOTING;
        text = std::move(escaped);
      }
      o.Put(text);
      continue;
    }
    if (r.found) {
      if (!Finish(gsv, f, f.text, false, &text)) return -2;
    } else if (f.has_default) {
      if (!Finish(gsv, f, f.fallback, false, &text)) return -2;
    } else {
      text = "$" + f.name;
      result = 1;
    }
    put_text(text.data(), text.size());
  }
  return o.full ? -2 : result;
}

ZYN_API int UTL_SYSCALL_unconstruct(Gsv*, const char* text, char* out, int size) {
  if (out == nullptr || size < 1) return -2;
  Output o(out, size);
  for (const char* p = text; p != nullptr && *p != '\0' && !o.full; ++p) {
    if (*p == '$') o.Put("$", 1);
    o.Put(p, 1);
  }
  return o.full ? -2 : 0;
}

ZYN_API const char* SYSCALL_get_text(Gsv* gsv, SyscallVar* table, const char* name) {
  if (name == nullptr) return nullptr;
  SyscallVar* v = FindEntry(gsv, table, name);
  return v != nullptr ? v->value : nullptr;
}

ZYN_API int SYSCALL_cleanup(Gsv* gsv, SyscallVar* table) {
  for (SyscallVar* v = table; v != nullptr && v->name != nullptr; ++v) {
    if (v->value == nullptr) continue;
    if (v->make_text != nullptr) {
      HEAP_free(gsv, nullptr, v->value);
      v->value = nullptr;
    } else if (v->make_file != nullptr) {
      PathsRemove(gsv, v->value, 0);
      HEAP_free(gsv, nullptr, v->value);
      v->value = nullptr;
    }
  }
  return 0;
}

}  // extern "C"
