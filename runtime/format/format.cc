// The formatting engine.
//
// One pass over the format writes the output piece by piece, each piece cut to the room that is
// left. The first positional conversion (%$N) switches to positional mode: the rest of the format
// is scanned once to learn which argument numbers are used and with which C type, the whole table
// is checked, and only then are the arguments fetched, in number order, each with the type its
// conversions read. A va_arg of a type the caller did not pass therefore never happens: a number
// used with two incompatible types, a gap in the numbers or an unknown letter makes the format
// invalid before anything is fetched.
//
// All state lives in the call (the positional table and the 256-byte scratch buffer are locals),
// so any number of threads may format at once.
#include <zyn/format.h>

#include <climits>
#include <cstring>
#include <vector>

#include <zyn/msg.h>
#include <zyn/utl.h>
#include "runtime/format/format_lib.h"
#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"

namespace {

constexpr int kScratchSize = 256;       // digits, Roman numerals, message texts, exported names
constexpr int kPositions = 10;          // positional numbers 0 (the provider) to 9
constexpr int64_t kMaxField = INT_MAX;  // widths and precisions saturate here; room is smaller
constexpr char kNil[] = "<nil>";
// Level of the invalid-format report: non-negative, so it is reported at class 2 and never ends
// the process.
constexpr int kReportLevel = 2;

// ---------------------------------------------------------------------------------------------
// Characters of the format.
//
// The format is walked character by character in the current character set. There are no
// multi-byte sets yet, so every character is one byte; the stepping and the classification are
// kept in these helpers so that the character-set package can take them over in one place.

// Byte length of the character at p; 0 at the end of the text.
int CharLength(Gsv* /*gsv*/, const char* p) {
  return *p != '\0' ? 1 : 0;
}

// The digit class of the locale (ASCII until locales exist).
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The letter class of the locale (ASCII until locales exist).
bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// ---------------------------------------------------------------------------------------------
// Argument types.
//
// Each letter reads one argument of a fixed C type; `l` widens the integer letters d i u o x X.
// Int/Uint (and Long/Ulong) may share a positional number: they are the signed and unsigned forms
// of one type, which va_arg may read either way.
enum class Kind : uint8_t { kNone, kInt, kUint, kLong, kUlong, kText, kFloat, kStamp };

bool IsLetterOf(char letter, const char* set) {
  return letter != '\0' && std::strchr(set, letter) != nullptr;
}

bool IsConversion(char letter) {
  return IsLetterOf(letter, "diuoxXpPrRcsSmvft");
}
// p and P read a word whose meaning the format alone cannot tell; they are not positional.
bool IsPositionalConversion(char letter) {
  return IsLetterOf(letter, "diuoxXrRcsSmvft");
}

Kind KindOf(char letter, bool l) {
  switch (letter) {
    case 'd':
    case 'i':
      return l ? Kind::kLong : Kind::kInt;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return l ? Kind::kUlong : Kind::kUint;
    case 'c':
    case 'm':
      return Kind::kInt;
    case 'p':
    case 'P':
    case 'r':
    case 'R':
      return Kind::kUint;
    case 's':
    case 'S':
    case 'v':
      return Kind::kText;
    case 'f':
      return Kind::kFloat;
    case 't':
      return Kind::kStamp;
    default:
      return Kind::kNone;
  }
}

// The type class that one va_arg reads: kinds of one class may share a positional number.
int ClassOf(Kind kind) {
  switch (kind) {
    case Kind::kInt:
    case Kind::kUint:
      return 1;
    case Kind::kLong:
    case Kind::kUlong:
      return 2;
    case Kind::kText:
      return 3;
    case Kind::kFloat:
      return 4;
    case Kind::kStamp:
      return 5;
    case Kind::kNone:
      break;
  }
  return 0;
}

// One fetched argument: integers in bits (32-bit ones zero-extended), pointers in ptr.
struct Value {
  uint64_t bits = 0;
  const void* ptr = nullptr;
};

Value Fetch(va_list* ap, Kind kind) {
  Value v;
  switch (kind) {
    case Kind::kInt:
      v.bits = static_cast<uint32_t>(va_arg(*ap, int));
      break;
    case Kind::kUint:
      v.bits = va_arg(*ap, unsigned int);
      break;
    case Kind::kLong:
      v.bits = static_cast<uint64_t>(va_arg(*ap, long));
      break;
    case Kind::kUlong:
      v.bits = va_arg(*ap, unsigned long);
      break;
    case Kind::kText:
      v.ptr = va_arg(*ap, const char*);
      break;
    case Kind::kFloat:
      v.ptr = va_arg(*ap, const void*);
      break;
    case Kind::kStamp:
      v.ptr = va_arg(*ap, uint32_t*);
      break;
    case Kind::kNone:
      break;
  }
  return v;
}

// A provider's word read as the kind of the conversion that asked for it.
Value FromWord(uintptr_t word, Kind kind) {
  Value v;
  switch (ClassOf(kind)) {
    case 1:
      v.bits = static_cast<uint32_t>(word);
      break;
    case 2:
      v.bits = word;
      break;
    default:
      v.ptr = reinterpret_cast<const void*>(word);
      break;
  }
  return v;
}

// ---------------------------------------------------------------------------------------------
// Output: the caller's buffer, kept NUL-terminated after every piece.
struct Output {
  char* buf;
  int len = 0;
  int room;  // bytes that may still be written, the NUL not counted

  // Appends the first n bytes of text, cut to the room.
  void Put(const char* text, int64_t n) {
    if (n > room) n = room;
    if (n <= 0) return;
    std::memmove(buf + len, text, static_cast<size_t>(n));  // an argument may lie in buf
    Advance(static_cast<int>(n));
  }
  // Appends n copies of c, cut to the room.
  void Fill(char c, int64_t n) {
    if (n > room) n = room;
    if (n <= 0) return;
    std::memset(buf + len, c, static_cast<size_t>(n));
    Advance(static_cast<int>(n));
  }
  void Advance(int n) {
    len += n;
    room -= n;
    buf[len] = '\0';
  }
};

// A parsed conversion specification.
struct Spec {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool zero = false;  // the 0 flag as written (t uses it as its reset switch)
  int64_t width = 0;
  bool has_precision = false;
  int64_t precision = 1;
  bool l = false;
  char letter = 0;
  int number = -1;  // positional number, -1 for a plain conversion
  bool ZeroPad() const { return zero && !left; }
};

// Digits of n in the given base into the end of out; returns their count. 0 gives no digits.
int Digits(uint64_t n, unsigned base, const char* alphabet, char* out, int size) {
  int count = 0;
  while (n != 0 && count < size) {
    out[size - 1 - count] = alphabet[n % base];
    n /= base;
    ++count;
  }
  std::memmove(out, out + size - count, static_cast<size_t>(count));
  return count;
}

// Roman numeral of 1 to 65535 in lower case; returns its length.
int Roman(unsigned n, char* out) {
  static const char* const kUnits[] = {"", "i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix"};
  static const char kLetters[3][3] = {{'c', 'd', 'm'}, {'x', 'l', 'c'}, {'i', 'v', 'x'}};
  int len = 0;
  for (unsigned k = n / 1000; k > 0; --k) out[len++] = 'm';
  const unsigned digits[3] = {n / 100 % 10, n / 10 % 10, n % 10};
  for (int place = 0; place < 3; ++place) {
    // The units table spells each digit with i, v, x; map those to this place's letters.
    for (const char* p = kUnits[digits[place]]; *p != '\0'; ++p) {
      const int which = *p == 'i' ? 0 : *p == 'v' ? 1 : 2;
      out[len++] = kLetters[place][which];
    }
  }
  return len;
}

// ---------------------------------------------------------------------------------------------
// The engine of one call.
class Engine {
 public:
  Engine(Gsv* gsv, char* buffer, int size, const char* format, va_list* ap,
         StrFormatProvider provider, uintptr_t context)
      : gsv_(gsv),
        out_{.buf = buffer, .room = size - 1},
        format_(format),
        ap_(ap),
        provider_(provider),
        context_(context) {}
  // An engine that formats nothing and fetches nothing: it notes the class of each argument the
  // format would take, in the order it would take them, into record (size bytes).
  Engine(const char* format, char* record, int size)
      : gsv_(nullptr),
        out_{.buf = nullptr, .room = 1},
        format_(format),
        ap_(nullptr),
        provider_(nullptr),
        context_(0),
        record_(record),
        record_size_(size) {}
  int recorded() const { return recorded_; }

  // Formats the whole text; the length written, or -2 for an invalid format.
  int Run();

 private:
  struct Entry {
    Kind kind = Kind::kNone;  // how the argument is fetched (the first kind recorded)
    Value value;
  };

  bool Convert(const char** p);
  bool ParseSpec(const char** p, Spec* spec);
  bool StarArgument(const char** p, int64_t* out);
  bool StartPositional(const char* from);
  bool Record(int number, char letter, bool l);
  bool ValueOf(const Spec& spec, Value* value);

  void Number(const Spec& spec, char sign, const char* digits, int count);
  void Text(const Spec& spec, const char* text, int64_t length, int64_t copy = -1);
  void Produce(const Spec& spec, const Value& value);
  void Elapsed(const Spec& spec, uint32_t* stamp);
  int Invalid();

  // The next argument of the kind, or (recording) a stand-in that every conversion can read.
  Value Take(Kind kind);

  Gsv* gsv_;
  Output out_;
  const char* format_;
  va_list* ap_;
  StrFormatProvider provider_;
  uintptr_t context_;
  char* record_ = nullptr;
  int record_size_ = 0;
  int recorded_ = 0;
  bool positional_ = false;
  Entry table_[kPositions];
  char scratch_[kScratchSize];
};

Value Engine::Take(Kind kind) {
  if (record_ == nullptr) return Fetch(ap_, kind);
  static const uint64_t kZeros[2] = {0, 0};  // an empty text, a zero float, a zero stamp
  if (recorded_ < record_size_) record_[recorded_] = static_cast<char>('0' + ClassOf(kind));
  ++recorded_;
  Value v;
  v.ptr = kZeros;
  return v;
}

int Engine::Run() {
  const char* p = format_;
  while (out_.room > 0) {
    if (record_ != nullptr) {
      // Recording: only the conversions count; nothing is written.
      if (*p == '\0') break;
      if (*p++ != '%') continue;
      if (*p == '%') {
        ++p;
        continue;
      }
      Spec spec;
      Value value;
      if (!ParseSpec(&p, &spec) || !ValueOf(spec, &value)) return -2;
      continue;
    }
    if (*p == '\0') break;
    if (*p != '%') {
      // A run of literal characters is copied at once. A character is never split: when it does
      // not fit whole, the output ends before it.
      const char* start = p;
      int run = 0;
      bool full = false;
      for (int n; *p != '%' && (n = CharLength(gsv_, p)) > 0; p += n) {
        if (run + n > out_.room) {
          full = true;
          break;
        }
        run += n;
      }
      out_.Put(start, run);
      if (full) break;
      continue;
    }
    ++p;
    if (*p == '%') {
      out_.Put("%", 1);
      ++p;
      continue;
    }
    if (!Convert(&p)) return Invalid();
  }
  return out_.len;
}

// *p is just past the '%'; on success it is past the letter.
bool Engine::Convert(const char** p) {
  Spec spec;
  if (!ParseSpec(p, &spec)) return false;
  Value value;
  if (!ValueOf(spec, &value)) return false;
  Produce(spec, value);
  return true;
}

bool Engine::ParseSpec(const char** pp, Spec* spec) {
  const char* p = *pp;
  if (*p == '$') {
    const char* start = p - 1;  // the '%'
    ++p;
    if (*p == '$') {
      spec->number = 0;
    } else if (IsDigit(*p)) {
      spec->number = *p - '0';
    } else {
      return false;
    }
    ++p;
    if (!positional_ && !StartPositional(start)) return false;
  } else if (positional_) {
    return false;  // a plain conversion once positional mode has begun
  }

  for (; IsFlag(*p); ++p) {
    switch (*p) {
      case '-':
        spec->left = true;
        break;
      case '+':
        spec->plus = true;
        break;
      case ' ':
        spec->blank = true;
        break;
      case '0':
        spec->zero = true;
        break;
      default:  // '#' has no effect
        break;
    }
  }

  if (*p == '*') {
    ++p;
    int64_t w;
    if (!StarArgument(&p, &w)) return false;
    if (w < 0) {
      spec->left = true;
      w = -w;
    }
    spec->width = w > kMaxField ? kMaxField : w;
  } else {
    for (; IsDigit(*p); ++p) {
      spec->width = spec->width * 10 + (*p - '0');
      if (spec->width > kMaxField) spec->width = kMaxField;
    }
  }

  if (*p == '.') {
    ++p;
    spec->has_precision = true;
    spec->precision = 0;
    if (*p == '*') {
      ++p;
      int64_t prec;
      if (!StarArgument(&p, &prec)) return false;
      spec->precision = prec < 0 ? 0 : prec > kMaxField ? kMaxField : prec;
    } else {
      for (; IsDigit(*p); ++p) {
        spec->precision = spec->precision * 10 + (*p - '0');
        if (spec->precision > kMaxField) spec->precision = kMaxField;
      }
    }
  }

  if (*p == 'l') {
    spec->l = true;
    ++p;
  }
  spec->letter = *p;
  if (positional_ ? !IsPositionalConversion(*p) : !IsConversion(*p)) return false;
  ++p;
  *pp = p;
  return true;
}

// A width or precision taken from an argument: the next int, or in positional mode the entry
// named by the '$' and digit that follow the '*'. *pp is just past the '*'.
bool Engine::StarArgument(const char** pp, int64_t* out) {
  if (!positional_) {
    *out = static_cast<int32_t>(static_cast<uint32_t>(Take(Kind::kInt).bits));
    return true;
  }
  const char* p = *pp;
  if (p[0] != '$' || !IsDigit(p[1])) return false;
  const int number = p[1] - '0';
  *pp = p + 2;
  Spec star;
  star.letter = 'd';
  star.number = number;
  Value v;
  if (!ValueOf(star, &v)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v.bits));
  return true;
}

// Enters positional mode at the conversion that starts at `from` (its '%'): records every
// positional conversion from there to the end of the format, checks the table and fetches the
// arguments in number order.
bool Engine::StartPositional(const char* from) {
  for (const char* q = from; *q != '\0';) {
    if (*q != '%') {
      const int n = CharLength(gsv_, q);
      if (n == 0) break;
      q += n;
      continue;
    }
    ++q;
    if (*q == '%') {
      ++q;
      continue;
    }
    if (*q != '$') return false;  // every further conversion must be positional
    ++q;
    int number;
    if (*q == '$') {
      number = 0;
    } else if (IsDigit(*q)) {
      number = *q - '0';
    } else {
      return false;
    }
    ++q;
    // Flags, digits and '.' are passed over up to the letter; '*' names an entry of its own.
    for (;;) {
      if (*q == '*') {
        if (q[1] != '$' || !IsDigit(q[2])) return false;
        if (!Record(q[2] - '0', 'd', false)) return false;
        q += 3;
      } else if (IsFlag(*q) || IsDigit(*q) || *q == '.') {
        ++q;
      } else {
        break;
      }
    }
    bool l = false;
    if (*q == 'l') {
      if (!IsLetter(q[1])) return false;
      l = true;
      ++q;
    }
    if (!IsLetter(*q)) return false;
    if (!Record(number, *q, l)) return false;
    ++q;
  }

  // The numbers used must run from 1 without a gap.
  int last = 0;
  while (last + 1 < kPositions && table_[last + 1].kind != Kind::kNone) ++last;
  for (int i = last + 1; i < kPositions; ++i) {
    if (table_[i].kind != Kind::kNone) return false;
  }
  for (int i = 1; i <= last; ++i) table_[i].value = Take(table_[i].kind);
  positional_ = true;
  return true;
}

bool Engine::Record(int number, char letter, bool l) {
  if (!IsPositionalConversion(letter)) return false;
  if (number == 0) return true;  // asked from the provider at each use, nothing to fetch
  const Kind kind = KindOf(letter, l);
  Entry& e = table_[number];
  if (e.kind == Kind::kNone) {
    e.kind = kind;
    return true;
  }
  return ClassOf(e.kind) == ClassOf(kind);
}

// The value a conversion formats: the next argument, its positional entry, or the provider's.
bool Engine::ValueOf(const Spec& spec, Value* value) {
  const Kind kind = KindOf(spec.letter, spec.l);
  if (spec.number < 0) {
    *value = Take(kind);
    return true;
  }
  if (spec.number == 0) {
    uintptr_t word = 0;
    if (record_ != nullptr) return true;  // the provider's, never an argument
    if (provider_ == nullptr) return false;
    if (provider_(gsv_, context_, spec.letter, &word) != 0) return false;
    *value = FromWord(word, kind);
    return true;
  }
  const Entry& e = table_[spec.number];
  // The scan recorded every conversion, so a mismatch here means the two readings of the format
  // disagree; refusing is the only safe answer.
  if (ClassOf(e.kind) != ClassOf(kind)) return false;
  *value = e.value;
  return true;
}

// Number layout: padding, sign, precision zeros, digits, trailing padding.
void Engine::Number(const Spec& spec, char sign, const char* digits, int count) {
  const int64_t m = spec.precision > count ? spec.precision : count;
  int64_t pad = spec.width - m - (sign != '\0' ? 1 : 0);
  if (pad < 0) pad = 0;
  if (spec.ZeroPad()) {
    if (sign != '\0') out_.Put(&sign, 1);
    out_.Fill('0', pad);
  } else {
    if (!spec.left) out_.Fill(' ', pad);
    if (sign != '\0') out_.Put(&sign, 1);
  }
  out_.Fill('0', spec.precision - count);
  out_.Put(digits, count);
  if (spec.left) out_.Fill(' ', pad);
}

// String layout: the first `length` bytes of text inside the width. `copy`, when given, is the
// number of bytes actually copied (a converted text may come out shorter than the field it was
// laid out for).
void Engine::Text(const Spec& spec, const char* text, int64_t length, int64_t copy) {
  int64_t pad = spec.width - length;
  if (pad < 0) pad = 0;
  if (!spec.left) out_.Fill(spec.ZeroPad() ? '0' : ' ', pad);
  out_.Put(text, copy < 0 ? length : copy);
  if (spec.left) out_.Fill(' ', pad);
}

int64_t TextLength(const Spec& spec, const char* text) {
  return static_cast<int64_t>(
      spec.has_precision ? strnlen(text, static_cast<size_t>(spec.precision)) : std::strlen(text));
}

// A string in the application's character set, brought into the internal one for S. Without a
// character map (there is none until the character-map package exists) the text is used as it
// is; the conversion and the release of its result belong here and nowhere else.
// The argument of S converted from the session character map's set into the internal one; the
// text as it is when there is no map, no session or the conversion fails.
struct ImportedText {
  ImportedText(Gsv* gsv, const char* source) : gsv_(gsv), text(source) {
    // Through the character-map package's hook: null while the session has no map.
    if (gsv != nullptr && gsv->hooks.import_text != nullptr)
      converted_ = gsv->hooks.import_text(gsv, source);
    if (converted_ != nullptr) text = converted_;
  }
  ~ImportedText() {
    if (converted_ != nullptr) gsv_->hooks.free_text(gsv_, converted_);
  }
  ImportedText(const ImportedText&) = delete;
  ImportedText& operator=(const ImportedText&) = delete;
  Gsv* gsv_;
  char* converted_ = nullptr;
  const char* text;
};

void Engine::Produce(const Spec& spec, const Value& value) {
  static const char kLower[] = "0123456789abcdef";
  static const char kUpper[] = "0123456789ABCDEF";
  char* const s = scratch_;
  const int32_t word = static_cast<int32_t>(static_cast<uint32_t>(value.bits));
  switch (spec.letter) {
    case 'd':
    case 'i': {
      const int64_t n = spec.l ? static_cast<int64_t>(value.bits) : word;
      // The magnitude in unsigned arithmetic, so that the most negative value prints whole.
      const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
      const char sign = n < 0 ? '-' : spec.plus ? '+' : spec.blank ? ' ' : '\0';
      Number(spec, sign, s, Digits(magnitude, 10, kLower, s, kScratchSize));
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      const uint64_t n = spec.l ? value.bits : static_cast<uint32_t>(value.bits);
      const unsigned base = spec.letter == 'u' ? 10 : spec.letter == 'o' ? 8 : 16;
      Number(spec, '\0', s, Digits(n, base, spec.letter == 'X' ? kUpper : kLower, s, kScratchSize));
      break;
    }
    case 'p':
    case 'P': {
      const uint32_t n = static_cast<uint32_t>(value.bits);
      const char* alphabet = spec.letter == 'P' ? kUpper : kLower;
      for (int i = 0; i < 8; ++i) s[i] = alphabet[(n >> (28 - 4 * i)) & 0xf];
      Number(spec, '\0', s, 8);
      break;
    }
    case 'r':
    case 'R': {
      const uint32_t n = static_cast<uint32_t>(value.bits);
      int count;
      if (n >= 1 && n <= 65535) {
        count = Roman(n, s);
        if (spec.letter == 'R') {
          for (int i = 0; i < count; ++i) s[i] = static_cast<char>(s[i] - 'a' + 'A');
        }
      } else {
        count = Digits(n, 10, kLower, s, kScratchSize);
      }
      Number(spec, '\0', s, count);
      break;
    }
    case 'c': {
      const char c = static_cast<char>(word);
      Text(spec, &c, 1);
      break;
    }
    case 's': {
      const char* text = value.ptr != nullptr ? static_cast<const char*>(value.ptr) : kNil;
      Text(spec, text, TextLength(spec, text));
      break;
    }
    case 'S': {
      if (value.ptr == nullptr) {
        Text(spec, kNil, TextLength(spec, kNil));
        break;
      }
      const char* source = static_cast<const char*>(value.ptr);
      const int64_t length = TextLength(spec, source);
      const ImportedText imported(gsv_, source);
      // The field is laid out for the length before conversion; never read past the converted
      // text's end when it came out shorter.
      const int64_t have =
          static_cast<int64_t>(strnlen(imported.text, static_cast<size_t>(length)));
      Text(spec, imported.text, length, have);
      break;
    }
    case 'm': {
      // The message text is read only when there is a session to read it from.
      s[0] = '\0';
      const char* text = gsv_ != nullptr ? MSG_text_buf(gsv_, word, s) : nullptr;
      if (text == nullptr) text = "";
      Text(spec, text, TextLength(spec, text));
      break;
    }
    case 'v': {
      const char* name = value.ptr != nullptr ? static_cast<const char*>(value.ptr) : "";
      // Through the paths package's hook; without it the name is printed as it is.
      const char* text = name;
      if (gsv_ == nullptr) {
        text = nullptr;
      } else if (gsv_->hooks.export_name != nullptr) {
        text = gsv_->hooks.export_name(gsv_, name, s);
      }
      if (text == nullptr) text = "";  // a name that cannot be converted gives an empty field
      Text(spec, text, TextLength(spec, text));
      break;
    }
    case 'f': {
      // Flags, width and precision do not apply: the text is appended as it is.
      if (value.ptr == nullptr) {
        out_.Put(kNil, sizeof kNil - 1);
      } else if (gsv_ != nullptr && gsv_->hooks.float_export != nullptr) {
        // Through the date package's hook (portable floats); without it nothing is written.
        s[0] = '\0';
        gsv_->hooks.float_export(gsv_, value.ptr, s, kScratchSize);
        out_.Put(s, static_cast<int64_t>(strnlen(s, kScratchSize)));
      }
      break;
    }
    case 't':
      Elapsed(spec, static_cast<uint32_t*>(const_cast<void*>(value.ptr)));
      break;
    default:
      break;
  }
}

// Time elapsed since the stamp as whole seconds, a point and three digits of milliseconds;
// with the 0 flag the stamp moves to now.
void Engine::Elapsed(const Spec& spec, uint32_t* stamp) {
  if (stamp == nullptr) {
    out_.Put(kNil, sizeof kNil - 1);
    return;
  }
  const uint32_t now = kos_ticks();
  const uint32_t elapsed = now - *stamp;  // the counter wraps; the difference stays right
  char* const s = scratch_;
  int len = Digits(elapsed / 1000, 10, "0123456789", s, kScratchSize);
  if (len == 0) s[len++] = '0';
  const unsigned ms = elapsed % 1000;
  s[len++] = '.';
  s[len++] = static_cast<char>('0' + ms / 100);
  s[len++] = static_cast<char>('0' + ms / 10 % 10);
  s[len++] = static_cast<char>('0' + ms % 10);
  out_.Put(s, len);
  if (spec.zero) *stamp = now;
}

// Set while this thread reports an invalid format, so that a handler that formats badly in turn
// cannot start an endless chain of reports.
thread_local int t_reporting = 0;

int Engine::Invalid() {
  out_.buf[0] = '\0';
  if (t_reporting == 0) {
    ++t_reporting;
    // The offending format goes in as an argument: the format of the report is well-formed.
    UTL_internal_error(gsv_, kReportLevel, "STR_sprintf: Invalid format (%s)", format_);
    --t_reporting;
  }
  return -2;
}

}  // namespace

extern "C" {

ZYN_API int STR_vsprintf_aux(Gsv* gsv, char* buffer, int size, const char* format,
                             va_list arguments, StrFormatProvider provider, uintptr_t context) {
  if (size < 1) return 0;
  if (buffer == nullptr) return -2;
  buffer[0] = '\0';
  if (size == 1) return 0;
  if (format == nullptr) return -2;
  va_list ap;
  va_copy(ap, arguments);
  Engine engine(gsv, buffer, size, format, &ap, provider, context);
  const int result = engine.Run();
  va_end(ap);
  return result;
}

}  // extern "C"

int StrFormatArguments(const char* format, char* out, int size) {
  if (format == nullptr || out == nullptr || size < 1) return -2;
  Engine engine(format, out, size - 1);
  if (engine.Run() < 0 || engine.recorded() > size - 1) {
    out[0] = '\0';
    return -2;
  }
  out[engine.recorded()] = '\0';
  return engine.recorded();
}

int StrVFormatWrite(Gsv* gsv, int slot, const char* format, va_list args,
                    int (*write)(Gsv* gsv, const char* text, int slot)) {
  constexpr int kLine = 256;
  constexpr int kLongest = 1 << 20;
  char line[kLine];
  va_list copy;
  va_copy(copy, args);
  int n = STR_vsprintf(gsv, line, sizeof line, format, copy);
  va_end(copy);
  if (n < 0) return n;
  if (n < kLine - 1) return write(gsv, line, slot);
  for (int size = kLine * 16; size <= kLongest; size *= 16) {
    std::vector<char> big(static_cast<size_t>(size));
    va_copy(copy, args);
    n = STR_vsprintf(gsv, big.data(), size, format, copy);
    va_end(copy);
    if (n < 0) return n;
    if (n < size - 1 || size == kLongest) return write(gsv, big.data(), slot);
  }
  return -2;
}

extern "C" {

ZYN_API int STR_vsprintf(Gsv* gsv, char* buffer, int size, const char* format, va_list arguments) {
  return STR_vsprintf_aux(gsv, buffer, size, format, arguments, nullptr, 0);
}

ZYN_API int STR_sprintf(Gsv* gsv, char* buffer, int size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int result = STR_vsprintf_aux(gsv, buffer, size, format, ap, nullptr, 0);
  va_end(ap);
  return result;
}

}  // extern "C"
