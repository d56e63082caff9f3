// The configuration-text reader: keyword statements, blocks (braces, BEGIN and END, leading
// stars), attribute lines, quoted arguments, and the preprocessor directives (inclusion, command
// output, symbols and their substitution, conditionals, loops, a character map, usage and echo
// files, the "$$" end).
//
// Reading is bounded whatever the text says: sources (files, command outputs, loop bodies) nest
// at most CDB_MAX_SOURCES deep, a run makes at most CDB_MAX_LOOP_PASSES loop passes over at most
// CDB_MAX_LOOP_BYTES of loop bodies (so a small text cannot unfold into an unbounded tree) and
// runs at most CDB_MAX_COMMANDS commands, and substitution is one pass (a symbol's value is never
// expanded again). Every error is reported once, then CDB_E_FATAL names the place, and the run
// unwinds to CDB_read, which closes every source.
//
// Commands: the command of a SYSTEM directive is built by the variable-template expander with
// the output file as its dollar value, so every value substituted into it (symbols, preferences,
// the environment, the output file) is one quoted shell word; a name without a value is an error.
// With substitution on, the argument is not expanded first: that expansion would put values into
// the command unquoted. Only its doubled "$" are made single, as the first expansion would.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zyn/args.h>
#include <zyn/charmap.h>
#include <zyn/charset.h>
#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/kos.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/ostr.h>
#include <zyn/scan.h>
#include <zyn/search.h>
#include <zyn/template.h>
#include <zyn/utl.h>
#include "runtime/cdb/cdb_internal.h"
#include "runtime/cdb/source.h"
#include "runtime/charset/cset_lib.h"

namespace {

using zyn_cdb::ByteStream;
using zyn_cdb::Report;

constexpr int kEnd = -1;            // no more input
constexpr size_t kRawPiece = 1024;  // raw bytes handed on at a time
constexpr int kConverted = 4096;    // a piece after the character map, NUL included
constexpr size_t kSubstMax = 255;   // substitution is tried on shorter arguments
constexpr int kExpanded = 1024;     // an expansion or a command line, NUL included
constexpr size_t kDisplayCut = 20;  // bytes of a command shown as its source's name
constexpr int kCondLevels = 16;     // conditional levels (level 0 is the text itself)

// Predefined symbols, in the order they are defined. The platform names are this platform's.
struct Predefined {
  const char* name;
  const char* value;  // null: the program name
};
constexpr Predefined kPredefined[] = {
    {"TP_LINUX", ""},   {"TP_OS", "LINUX"},       {"TP_PROG", nullptr},
    {"TP_linux64", ""}, {"TP_MKENV", "_linux64"}, {"TP_VERSION", "2.4.1"},
};

struct Fatal {};  // thrown after the failure was reported; caught by CDB_read

enum Tok { kTokNone, kTokEnd, kTokStmt, kTokAttr, kTokOpen, kTokClose };

struct Loop {
  uint32_t start_line = 0;
  size_t next = 0;
  std::vector<std::string> values;
  std::string variable;
  std::string body;
};

struct Source {
  Gsv* gsv = nullptr;
  uint32_t kind = CDB_ORIGIN_MAIN;
  const char* display = "";  // tree-heap copy, shared by the source's nodes
  uint32_t line = 1;
  std::unique_ptr<ByteStream> stream;
  const char* chunk = nullptr;  // the stream's bytes not yet taken
  size_t chunk_left = 0;
  std::string path;
  std::unique_ptr<Loop> loop;
  bool ended = false;    // "$$" seen, or the stream gave everything
  bool last_eol = true;  // the last piece ended with a line end
  ~Source() { stream.reset(); }
  // Appends the bytes up to and including the next line end, at most max of them; false when the
  // stream has nothing left.
  bool Take(std::string& out, size_t max) {
    while (chunk_left == 0) {
      if (ended || stream == nullptr || !stream->Chunk(&chunk, &chunk_left)) {
        ended = true;
        return false;
      }
    }
    size_t n = chunk_left < max ? chunk_left : max;
    const void* end = memchr(chunk, '\n', n);
    if (end != nullptr) n = static_cast<size_t>(static_cast<const char*>(end) - chunk) + 1;
    out.append(chunk, n);
    chunk += n;
    chunk_left -= n;
    return true;
  }
};

struct Arg {
  std::string bytes;
  int quote = 0;
};

struct Symbol {
  std::string name;
  std::string value;
};

struct Level {
  CdbNode* parent;
  CdbNode* last_child;
  CdbNode* last_stmt;
  bool brace;
  int depth;  // star levels: the star depth of their statements; braces: the depth at "{"
};

bool EqualNoCase(const std::string& a, const char* b) {
  size_t n = strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void AppendCode(std::string& out, uint32_t code) {
  // Multi-byte characters are stored as their bytes, first byte highest, without leading zeros.
  char bytes[4];
  int n = 0;
  do {
    bytes[n++] = static_cast<char>(code & 0xFF);
    code >>= 8;
  } while (code != 0 && n < 4);
  while (n > 0) out.push_back(bytes[--n]);
}

class Reader {
 public:
  Reader(Gsv* gsv, CDB* tree, int flags) : gsv_(gsv), tree_(tree), flags_(flags) {
    if (flags_ & CDB_READ_OUTLINE) flags_ |= CDB_READ_NOHEADER;
    cs_ = CSetCurrent(gsv);
    multibyte_ = cs_ != nullptr && cs_->max_char_len > 1;
    // The classes of the single-byte codes, asked once per run rather than once per character.
    for (int c = 0; c < 256; ++c) ctype_[c] = locCtype(Loc(), static_cast<uint32_t>(c));
  }
  ~Reader() {
    sources_.clear();
    if (charmap_ != nullptr) {
      if (conv_state_ != nullptr) CSetImportStateFree(charmap_, conv_state_);
      CSetFreeCharMap(gsv_, charmap_);
    }
    if (echo_ != nullptr) OSTR_destroy(gsv_, echo_);
  }

  int Run(const char* file, int open_code, const char* const* definitions);

 private:
  // ---- failures ----
  template <typename... A>
  [[noreturn]] void Fail(int code, A... args) {
    if (!Quiet()) Report(gsv_, code, args...);
    Stop();
  }
  [[noreturn]] void Stop() {
    if (!Quiet()) {
      const Source* s = Current();
      Report(gsv_, CDB_E_FATAL, s != nullptr ? s->display : main_display_,
             static_cast<int>(s != nullptr ? s->line : 0), 0);
    }
    throw Fatal{};
  }
  bool Quiet() const { return (flags_ & CDB_READ_QUIET) != 0; }
  bool Untrusted() const { return (flags_ & CDB_READ_UNTRUSTED) != 0; }
  bool Outline() const { return (flags_ & CDB_READ_OUTLINE) != 0; }

  // ---- sources and characters ----
  Source* Current() {
    if (piece_source_ != nullptr) return piece_source_;
    return sources_.empty() ? nullptr : sources_.back().get();
  }
  void Push(std::unique_ptr<Source> s);
  void Pop();
  bool NextPass(Source& s);
  bool FillPiece();
  void Convert();
  int Get();
  void Unget(int c) {
    pushback_ = c;
    have_pushback_ = true;
  }
  int Ctype(int c) const {
    if (c < 0) return 0;
    return c < 256 ? ctype_[c] : locCtype(Loc(), static_cast<uint32_t>(c));
  }
  bool IsWhite(int c) const { return c != '\n' && (Ctype(c) & LOC_WHITE) != 0; }
  bool IsKeywordChar(int c) const {
    if (c == '-' || c == '_' || c == '$') return true;
    return c > 0 && (Ctype(c) & (LOC_LETTER | LOC_DIGIT)) != 0;
  }
  KduLocale* Loc() const { return zyn_cdb::Locale(gsv_); }
  int SkipWhite() {
    int c = Get();
    while (IsWhite(c)) c = Get();
    return c;
  }
  void SkipLine() {
    int c = Get();
    while (c != '\n' && c != kEnd) c = Get();
  }
  void ExpectLineEnd(int code);
  bool ReadRawLine(Source& s, std::string& line);

  // ---- statements ----
  Tok NextToken(int* stars);
  void ReadBody(Tok t, int stars);
  std::string ReadKeyword(int first);
  std::vector<Arg> ReadArgs(const std::string& keyword, bool command);
  Arg ReadArg(bool command);
  int Backslash(int* pending);
  static int BackslashReader(Gsv* gsv, uintptr_t context);
  void Substitute(Arg& a, bool command);
  CdbNode* MakeNode(const char* name, const Source& s, uint32_t line, std::vector<Arg>& args);
  CdbNode* ReadStatement();
  CdbNode* ReadAttribute();

  // ---- directives ----
  Tok Directive();
  bool Conditional(const std::string& name, std::vector<Arg>& args);
  bool Test(const std::string& name, std::vector<Arg>& args);
  bool Skipping() const { return cond_depth_ > 0 && cond_state_[cond_depth_] != 0; }
  void Define(const std::string& name, const std::string& value);
  const Symbol* Find(const std::string& name) const;
  SyscallVar* SymbolTable();
  void For(std::vector<Arg>& args);
  void Include(const std::string& arg);
  void System(const std::string& arg);
  void Charmap(const std::string& name);
  void OpenOutput(const std::string& name, std::vector<Arg>& args, bool usage);
  void CheckDepth();

  // ---- echo output ----
  void Echo(const std::string& text) {
    if (echo_ != nullptr) OSTR_putchars(gsv_, echo_, text.data(), static_cast<int>(text.size()));
  }
  static std::string EchoArgs(const std::vector<Arg>& args);
  std::string EchoIndent() const { return std::string(static_cast<size_t>(echo_indent_), ' '); }

  Gsv* gsv_;
  CDB* tree_;
  int flags_;
  KduCharSet* cs_;
  bool multibyte_;
  int ctype_[256];
  bool header_seen_ = false;
  const char* main_display_ = "";
  std::string main_dir_;  // canonical folder of the main text (untrusted reading)

  std::vector<std::unique_ptr<Source>> sources_;
  Source* piece_source_ = nullptr;  // the source of the piece being read
  bool piece_eol_ = false;          // that piece ended with a line end (its line is done)
  std::string raw_;
  std::string line_;
  size_t pos_ = 0;
  CSetStringIteratorState it_{};
  int pushback_ = 0;
  bool have_pushback_ = false;
  bool fatal_in_callback_ = false;

  std::vector<Symbol> symbols_;
  std::vector<SyscallVar> table_;
  bool table_stale_ = true;

  int cond_depth_ = 0;
  int cond_state_[kCondLevels] = {};
  bool cond_else_[kCondLevels] = {};

  CSetCharMap* charmap_ = nullptr;
  void* conv_state_ = nullptr;
  OstrStream* echo_ = nullptr;
  int echo_indent_ = 0;
  int loop_passes_ = 0;
  size_t loop_bytes_ = 0;  // body bytes the passes read
  int commands_ = 0;

  std::vector<Level> levels_;
};

// ---- Sources ----

void Reader::CheckDepth() {
  if (sources_.size() >= CDB_MAX_SOURCES) Fail(CDB_E_NESTING, CDB_MAX_SOURCES);
}

void Reader::Push(std::unique_ptr<Source> s) {
  s->gsv = gsv_;
  sources_.push_back(std::move(s));
}

void Reader::Pop() {
  if (piece_source_ == sources_.back().get()) piece_source_ = nullptr;
  sources_.pop_back();
}

bool Reader::NextPass(Source& s) {
  Loop& loop = *s.loop;
  if (loop.next >= loop.values.size()) return false;
  loop_bytes_ += loop.body.size();
  if (++loop_passes_ > CDB_MAX_LOOP_PASSES || loop_bytes_ > CDB_MAX_LOOP_BYTES)
    Fail(CDB_E_LOOPS, CDB_MAX_LOOP_PASSES, CDB_MAX_LOOP_BYTES);
  Define(loop.variable, loop.values[loop.next++]);
  s.line = loop.start_line;
  s.stream = zyn_cdb::OpenTextStream(gsv_, loop.body);
  if (s.stream == nullptr) Stop();
  s.chunk = nullptr;
  s.chunk_left = 0;
  s.ended = false;
  s.last_eol = true;
  if (charmap_ != nullptr && conv_state_ != nullptr) {
    CSetImportStateFree(charmap_, conv_state_);
    conv_state_ = nullptr;
  }
  return true;
}

// The next piece of raw text (up to a line end or kRawPiece bytes) from the top source, popping
// sources that are done; false at the end of the input.
bool Reader::FillPiece() {
  if (piece_source_ != nullptr && piece_eol_) ++piece_source_->line;
  piece_source_ = nullptr;
  piece_eol_ = false;
  while (!sources_.empty()) {
    Source& s = *sources_.back();
    if (s.ended || s.stream == nullptr) {
      if (s.loop != nullptr && NextPass(s)) continue;
      Pop();
      continue;
    }
    raw_.clear();
    s.Take(raw_, kRawPiece);
    if (raw_.empty()) {
      // A text that does not end with a line end still ends its last statement.
      if (s.last_eol) continue;
      raw_ = "\n";
    }
    s.last_eol = raw_.back() == '\n';
    piece_source_ = &s;
    piece_eol_ = s.last_eol;
    Convert();
    return true;
  }
  return false;
}

void Reader::Convert() {
  if (charmap_ == nullptr) {
    line_ = raw_;
  } else {
    char out[kConverted];
    int32_t size = kConverted;
    int r = CSetStrImportChunk(gsv_, charmap_, out, raw_.c_str(),
                               static_cast<uint32_t>(raw_.size()), &size, &conv_state_);
    if (r != 0) Stop();  // the character-map package reported the failure
    line_.assign(out, static_cast<size_t>(size));
  }
  pos_ = 0;
  if (multibyte_) CSetInitStringIteratorState(gsv_, cs_, &it_, line_.c_str(), 0);
}

int Reader::Get() {
  if (have_pushback_) {
    have_pushback_ = false;
    return pushback_;
  }
  while (pos_ >= line_.size())
    if (!FillPiece()) return kEnd;
  if (!multibyte_) return static_cast<unsigned char>(line_[pos_++]);
  it_.text = line_.data();
  it_.position = static_cast<uint32_t>(pos_);
  uint32_t code = 0;
  int n = locNextChar(cs_, &it_, &code);
  if (n == 0) {  // a NUL byte inside the line
    code = 0;
    it_.position = static_cast<uint32_t>(pos_ + 1);
  }
  pos_ = it_.position > pos_ ? it_.position : pos_ + 1;
  return static_cast<int>(code);
}

void Reader::ExpectLineEnd(int code) {
  int c = SkipWhite();
  if (c == '#') {
    SkipLine();
    return;
  }
  if (c != '\n' && c != kEnd) Fail(code);
}

// One raw line (its bytes up to and including the line end) straight from a source, for loop
// bodies; false at the source's end.
bool Reader::ReadRawLine(Source& s, std::string& line) {
  line.clear();
  while (s.Take(line, CDB_MAX_LOOP_BODY + 1))
    if (line.back() == '\n' || line.size() > CDB_MAX_LOOP_BODY) return true;
  return !line.empty();
}

// ---- Statements ----

Tok Reader::NextToken(int* stars) {
  for (;;) {
    int c = Get();
    if (c == kEnd) return kTokEnd;
    if (c == '\n' || IsWhite(c)) continue;
    if (c == '#') {
      SkipLine();
      continue;
    }
    if (c == '$') {
      Tok t = Directive();
      if (t != kTokNone) return t;
      continue;
    }
    if (Skipping()) {
      SkipLine();
      continue;
    }
    if (c == '{') {
      ExpectLineEnd(CDB_E_OPEN_TEXT);
      return kTokOpen;
    }
    if (c == '}') {
      ExpectLineEnd(CDB_E_CLOSE_TEXT);
      return kTokClose;
    }
    if (c == '/') return kTokAttr;
    int n = 0;
    while (c == '*') {
      ++n;
      c = Get();
    }
    while (IsWhite(c)) c = Get();
    Unget(c);
    *stars = n;
    return kTokStmt;
  }
}

std::string Reader::ReadKeyword(int first) {
  std::string name;
  int c = first;
  while (IsKeywordChar(c)) {
    AppendCode(name, static_cast<uint32_t>(c));
    if (name.size() > CDB_MAX_KEYWORD) Fail(CDB_E_KEYWORD_LONG, CDB_MAX_KEYWORD + 1);
    c = Get();
  }
  Unget(c);
  return name;
}

int Reader::BackslashReader(Gsv*, uintptr_t context) {
  auto* r = reinterpret_cast<Reader*>(context);
  if (r->fatal_in_callback_) return kEnd;
  try {
    int c = r->Get();
    return c == 0 ? ' ' : c;  // the decoder cannot tell a NUL from "nothing pending"
  } catch (Fatal&) {
    r->fatal_in_callback_ = true;
    return kEnd;
  }
}

int Reader::Backslash(int* pending) {
  fatal_in_callback_ = false;
  int v = STR_backslash(gsv_, BackslashReader, reinterpret_cast<uintptr_t>(this), pending);
  if (fatal_in_callback_) throw Fatal{};
  return v;
}

Arg Reader::ReadArg(bool command) {
  Arg a;
  int c = Get();
  if (c == '"' || c == '\'') {
    const int quote = c;
    a.quote = quote;
    for (;;) {
      c = Get();
      if (c == kEnd || c == '\n') Fail(CDB_E_QUOTE);
      if (c == quote) break;
      if (c == '\\' && !(flags_ & CDB_READ_NOESCAPE)) {
        int pending = 0;
        int v = Backslash(&pending);
        if (v == 256) continue;  // an escaped line end joins the next line
        if (v == kEnd) Fail(CDB_E_QUOTE);
        if (v < 0) Fail(v);
        AppendCode(a.bytes, static_cast<uint32_t>(v));
        if (pending > 0) Unget(pending);
      } else {
        AppendCode(a.bytes, static_cast<uint32_t>(c));
      }
      if (a.bytes.size() > CDB_MAX_ARG_BYTES) Fail(CDB_E_ARG_LONG, CDB_MAX_ARG_BYTES + 1);
    }
  } else {
    for (;;) {
      AppendCode(a.bytes, static_cast<uint32_t>(c));
      if (a.bytes.size() > CDB_MAX_ARG_BYTES) Fail(CDB_E_ARG_LONG, CDB_MAX_ARG_BYTES + 1);
      c = Get();
      if (c == kEnd) Fail(CDB_E_EOF);
      if (c == '\n' || c == '#' || IsWhite(c)) {
        Unget(c);
        break;
      }
    }
  }
  if ((flags_ & CDB_READ_SUBST) && a.bytes.size() < kSubstMax &&
      a.bytes.find('$') != std::string::npos && a.bytes.find('\0') == std::string::npos)
    Substitute(a, command);
  return a;
}

void Reader::Substitute(Arg& a, bool command) {
  if (command) {
    // The command is expanded once, when it is built; here only "$$" becomes "$", as the first
    // expansion of an ordinary argument does.
    std::string out;
    for (size_t i = 0; i < a.bytes.size(); ++i) {
      out.push_back(a.bytes[i]);
      if (a.bytes[i] == '$' && i + 1 < a.bytes.size() && a.bytes[i + 1] == '$') ++i;
    }
    a.bytes = out;
    return;
  }
  char out[kExpanded];
  int r = UTL_SYSCALL_construct(gsv_, a.bytes.c_str(), out, sizeof out, nullptr, SymbolTable(),
                                nullptr, 0);
  if (r >= 0) a.bytes = out;  // an expansion that does not fit leaves the argument as it was
}

std::vector<Arg> Reader::ReadArgs(const std::string& keyword, bool command) {
  std::vector<Arg> args;
  for (;;) {
    int c = SkipWhite();
    if (c == '\n' || c == kEnd) break;
    if (c == '#') {
      SkipLine();
      break;
    }
    if (args.size() == CDB_MAX_ARGS) Fail(CDB_E_ARGS, keyword.c_str());
    Unget(c);
    args.push_back(ReadArg(command));
  }
  return args;
}

CdbNode* Reader::MakeNode(const char* name, const Source& s, uint32_t line,
                          std::vector<Arg>& args) {
  char* copy = zyn_cdb::CopyBytes(gsv_, tree_, name, strlen(name));
  CdbNode* node =
      copy != nullptr ? zyn_cdb::NewNode(gsv_, tree_, copy, s.kind, s.display, line) : nullptr;
  if (node == nullptr) Stop();
  const char* texts[CDB_MAX_ARGS];
  uint16_t lengths[CDB_MAX_ARGS];
  for (size_t i = 0; i < args.size(); ++i) {
    texts[i] = args[i].bytes.data();
    lengths[i] = static_cast<uint16_t>(args[i].bytes.size());
  }
  if (!zyn_cdb::SetRawArgs(gsv_, tree_, node, static_cast<int>(args.size()), texts, lengths))
    Stop();
  if (Outline())
    for (size_t i = 0; i < args.size(); ++i)
      node->args[i].length = static_cast<uint16_t>(args[i].quote);
  node->last_line = s.line;
  return node;
}

CdbNode* Reader::ReadStatement() {
  int c = Get();  // the first character, from the statement's own line
  Unget(c);
  Source* s = Current();
  const uint32_t line = s->line;
  std::string name;
  if (!Outline()) {
    c = Get();
    if (!IsKeywordChar(c)) Fail(CDB_E_KEYWORD_START, c);
    name = ReadKeyword(c);
    c = SkipWhite();
    if (c != ':') Fail(CDB_E_COLON, name.c_str());
  }
  std::vector<Arg> args = ReadArgs(name, false);
  CdbNode* node = MakeNode(name.c_str(), *s, line, args);
  if (echo_ != nullptr)
    Echo(EchoIndent() + (Outline() ? std::string() : name + ":") + EchoArgs(args) + "\n");
  return node;
}

CdbNode* Reader::ReadAttribute() {
  Source* s = Current();
  const uint32_t line = s->line;
  int c = Get();
  if (!IsKeywordChar(c)) Fail(CDB_E_ATTRIBUTE, "");
  std::string name = ReadKeyword(c);
  std::vector<Arg> args;
  c = SkipWhite();
  if (c == '#') {
    SkipLine();
  } else if (c == '=') {
    c = SkipWhite();
    if (c == '\n' || c == kEnd || c == '#') Fail(CDB_E_ATTRIBUTE, name.c_str());
    Unget(c);
    args.push_back(ReadArg(false));
    c = SkipWhite();
    if (c == '#')
      SkipLine();
    else if (c != '\n' && c != kEnd)
      Fail(CDB_E_ATTRIBUTE, name.c_str());
  } else if (c != '\n' && c != kEnd) {
    Fail(CDB_E_ATTRIBUTE, name.c_str());
  }
  CdbNode* node = MakeNode(name.c_str(), *s, line, args);
  if (echo_ != nullptr)
    Echo("/" + name + (args.empty() ? std::string() : " =" + EchoArgs(args)) + "\n");
  return node;
}

CdbNode* LastChild(CdbNode* parent) {
  CdbNode* last = parent->child;
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

void Append(Level& level, CdbNode* node) {
  if (level.last_child == nullptr)
    level.parent->child = node;
  else
    level.last_child->next = node;
  level.last_child = node;
}

// Statements and blocks up to the end of the input. Blocks are levels on a stack: the top level,
// brace blocks (also BEGIN and END) and star levels; a brace closes the star levels opened inside
// it, and the end of the input closes every star level.
void Reader::ReadBody(Tok t, int stars) {
  levels_.push_back(Level{&tree_->root, LastChild(&tree_->root), nullptr, false, 0});
  int star = 0;
  bool any_statement = false;
  for (;;) {
    switch (t) {
      case kTokNone:
      case kTokEnd:
        while (levels_.size() > 1 && !levels_.back().brace) levels_.pop_back();
        if (levels_.size() > 1) Fail(CDB_E_BLOCK);
        return;
      case kTokAttr:
        if (levels_.size() == 1 && Outline() && !any_statement) {
          Append(levels_.back(), ReadAttribute());
          t = NextToken(&stars);
          continue;
        }
        Fail(levels_.size() == 1 ? CDB_E_TOP : CDB_E_BLOCK);
      case kTokOpen: {
        CdbNode* under = levels_.back().last_stmt;
        if (under == nullptr) Fail(levels_.size() == 1 ? CDB_E_TOP : CDB_E_BLOCK);
        if (echo_ != nullptr) {
          Echo(EchoIndent() + "{\n");
          echo_indent_ += 2;
        }
        levels_.push_back(Level{under, LastChild(under), nullptr, true, star});
        t = NextToken(&stars);
        continue;
      }
      case kTokClose: {
        while (levels_.size() > 1 && !levels_.back().brace) levels_.pop_back();
        if (levels_.size() == 1) Fail(CDB_E_TOP);
        star = levels_.back().depth;
        levels_.pop_back();
        if (echo_ != nullptr) {
          echo_indent_ = echo_indent_ >= 2 ? echo_indent_ - 2 : 0;
          Echo(EchoIndent() + "}\n");
        }
        t = NextToken(&stars);
        continue;
      }
      case kTokStmt: {
        if (stars > star + 1) Fail(CDB_E_STARS);
        CdbNode* under = levels_.back().last_stmt;
        if (stars == star + 1 && under != nullptr) {
          levels_.push_back(Level{under, LastChild(under), nullptr, false, stars});
        } else {
          while (levels_.size() > 1 && !levels_.back().brace && levels_.back().depth > stars)
            levels_.pop_back();
        }
        star = stars;
        CdbNode* node = ReadStatement();
        Append(levels_.back(), node);
        levels_.back().last_stmt = node;
        any_statement = true;
        t = NextToken(&stars);
        // Attribute lines right after a statement are its first children.
        Level attributes{node, nullptr, nullptr, false, 0};
        while (t == kTokAttr) {
          Append(attributes, ReadAttribute());
          t = NextToken(&stars);
        }
        continue;
      }
    }
  }
}

std::string Reader::EchoArgs(const std::vector<Arg>& args) {
  std::string out;
  for (const Arg& a : args) {
    bool white = a.bytes.find_first_of(" \t") != std::string::npos;
    out += white ? " '" + a.bytes + "'" : " " + a.bytes;
  }
  return out;
}

// ---- Symbols ----

const Symbol* Reader::Find(const std::string& name) const {
  for (const Symbol& s : symbols_)
    if (zyn_cdb::SameName(gsv_, s.name.c_str(), name.c_str())) return &s;
  return nullptr;
}

void Reader::Define(const std::string& name, const std::string& value) {
  table_stale_ = true;
  for (Symbol& s : symbols_) {
    if (zyn_cdb::SameName(gsv_, s.name.c_str(), name.c_str())) {
      s.value = value;
      return;
    }
  }
  symbols_.insert(symbols_.begin(), Symbol{name, value});
}

SyscallVar* Reader::SymbolTable() {
  if (table_stale_) {
    table_.clear();
    for (Symbol& s : symbols_)
      table_.push_back(SyscallVar{s.name.c_str(), s.value.data(), nullptr, nullptr, 0});
    table_.push_back(SyscallVar{nullptr, nullptr, nullptr, nullptr, 0});
    table_stale_ = false;
  }
  return table_.data();
}

// ---- Directives ----

bool Reader::Test(const std::string& name, std::vector<Arg>& args) {
  const bool is_if = EqualNoCase(name, "IF") || EqualNoCase(name, "ELIF");
  if (is_if) {
    if (args.size() != 3) Fail(CDB_E_IF_ARGS);
    const std::string& op = args[1].bytes;
    int cmp = locStrcmp(Loc(), args[0].bytes.c_str(), args[2].bytes.c_str());
    if (op == "=" || op == "==") return cmp == 0;
    if (op == "!=") return cmp != 0;
    if (op == "<") return cmp < 0;
    if (op == "<=") return cmp <= 0;
    if (op == ">") return cmp > 0;
    if (op == ">=") return cmp >= 0;
    Fail(CDB_E_IF_OP, op.c_str());
  }
  if (args.size() != 1) Fail(CDB_E_DIRECTIVE_ARGS, name.c_str());
  const bool defined = Find(args[0].bytes) != nullptr;
  const bool negated = EqualNoCase(name, "IFNDEF") || EqualNoCase(name, "ELIFNDEF");
  return negated ? !defined : defined;
}

// Handles a conditional directive; false when name is not one.
bool Reader::Conditional(const std::string& name, std::vector<Arg>& args) {
  if (EqualNoCase(name, "IF") || EqualNoCase(name, "IFDEF") || EqualNoCase(name, "IFNDEF")) {
    const bool holds = Test(name, args);
    if (cond_depth_ == CDB_MAX_CONDITIONALS) Fail(CDB_E_COND_DEPTH, CDB_MAX_CONDITIONALS + 1);
    const bool enclosing_skips = Skipping();
    ++cond_depth_;
    cond_state_[cond_depth_] = enclosing_skips ? 3 : (holds ? 0 : 1);
    cond_else_[cond_depth_] = false;
    return true;
  }
  if (EqualNoCase(name, "ELIF") || EqualNoCase(name, "ELIFDEF") || EqualNoCase(name, "ELIFNDEF")) {
    const bool holds = Test(name, args);
    if (cond_depth_ == 0 || cond_else_[cond_depth_]) Fail(CDB_E_COND_ORDER);
    int& state = cond_state_[cond_depth_];
    if (state == 0)
      state = 2;
    else if (state == 1 && holds)
      state = 0;
    return true;
  }
  if (EqualNoCase(name, "ELSE")) {
    if (!args.empty()) Fail(CDB_E_NO_ARGS, name.c_str());
    if (cond_depth_ == 0 || cond_else_[cond_depth_]) Fail(CDB_E_COND_ORDER);
    int& state = cond_state_[cond_depth_];
    if (state == 0)
      state = 2;
    else if (state == 1)
      state = 0;
    cond_else_[cond_depth_] = true;
    return true;
  }
  if (EqualNoCase(name, "ENDIF")) {
    if (!args.empty()) Fail(CDB_E_NO_ARGS, name.c_str());
    if (cond_depth_ == 0) Fail(CDB_E_COND_ORDER);
    --cond_depth_;
    return true;
  }
  return false;
}

Tok Reader::Directive() {
  int c = Get();
  if (c == '$') {
    // "$$": the end of this source.
    Source* s = Current();
    if (s != nullptr) s->ended = true;
    pos_ = line_.size();
    piece_eol_ = true;
    return kTokNone;
  }
  if (c == kEnd) Fail(CDB_E_EOF);
  std::string name = ReadKeyword(c);
  c = SkipWhite();
  if (c != ':') Unget(c);
  std::vector<Arg> args = ReadArgs(name, EqualNoCase(name, "SYSTEM"));
  if (echo_ != nullptr) Echo("#$" + name + ":" + EchoArgs(args) + "\n");
  if (Conditional(name, args)) return kTokNone;
  if (Skipping()) return kTokNone;

  auto count = [&](size_t n) {
    if (args.size() != n) Fail(CDB_E_DIRECTIVE_ARGS, name.c_str());
  };
  auto trusted = [&] {
    if (Untrusted()) Fail(CDB_E_UNTRUSTED, name.c_str());
  };
  if (EqualNoCase(name, "BEGIN") || EqualNoCase(name, "END")) {
    if (!args.empty()) Fail(CDB_E_NO_ARGS, name.c_str());
    return EqualNoCase(name, "BEGIN") ? kTokOpen : kTokClose;
  }
  if (EqualNoCase(name, "DEFINE")) {
    if (args.size() != 1 && args.size() != 2) Fail(CDB_E_DIRECTIVE_ARGS, name.c_str());
    Define(args[0].bytes, args.size() == 2 ? args[1].bytes : std::string());
  } else if (EqualNoCase(name, "UNDEF")) {
    count(1);
    for (auto it = symbols_.begin(); it != symbols_.end(); ++it) {
      if (zyn_cdb::SameName(gsv_, it->name.c_str(), args[0].bytes.c_str())) {
        symbols_.erase(it);
        table_stale_ = true;
        return kTokNone;
      }
    }
    Fail(CDB_E_UNDEF, args[0].bytes.c_str());
  } else if (EqualNoCase(name, "FOR")) {
    if (args.size() == 1) Fail(CDB_E_DIRECTIVE, name.c_str());
    count(2);
    For(args);
  } else if (EqualNoCase(name, "INCLUDE")) {
    count(1);
    Include(args[0].bytes);
  } else if (EqualNoCase(name, "SYSTEM")) {
    trusted();
    count(1);
    System(args[0].bytes);
  } else if (EqualNoCase(name, "CONTROL")) {
    count(1);
    if (args[0].bytes != "1") Fail(CDB_E_CONTROL);
    header_seen_ = true;
  } else if (EqualNoCase(name, "SUBST")) {
    count(1);
    const std::string& v = args[0].bytes;
    if (v == "1" || EqualNoCase(v, "YES") || EqualNoCase(v, "TRUE")) flags_ |= CDB_READ_SUBST;
    if (v == "0" || EqualNoCase(v, "NO") || EqualNoCase(v, "FALSE")) flags_ &= ~CDB_READ_SUBST;
  } else if (EqualNoCase(name, "CHARMAP")) {
    count(1);
    Charmap(args[0].bytes);
  } else if (EqualNoCase(name, "USAGE") || EqualNoCase(name, "_USAGE")) {
    trusted();
    if (EqualNoCase(name, "_USAGE")) tree_->show_hidden = 1;
    OpenOutput(name, args, true);
  } else if (EqualNoCase(name, "CPP")) {
    trusted();
    OpenOutput(name, args, false);
  } else {
    Fail(CDB_E_DIRECTIVE, name.c_str());
  }
  return kTokNone;
}

// Collects the loop body from the source the directive came from, up to the matching DONE, and
// pushes a loop source that reads it once per value.
void Reader::For(std::vector<Arg>& args) {
  std::string list = args[1].bytes;
  int words = UTL_makeargv(gsv_, list.data(), nullptr, nullptr, 0);
  if (words > CDB_MAX_LOOP_VALUES) Fail(CDB_E_FOR_WORDS, words);
  std::vector<char*> vector(CDB_MAX_LOOP_VALUES + 1, nullptr);
  list = args[1].bytes;
  int n = UTL_makeargv(gsv_, list.data(), vector.data(), nullptr, CDB_MAX_LOOP_VALUES);

  Source* from = Current();
  if (from == nullptr) Fail(CDB_E_EOF);
  // The directive's line is done: the body begins on the next one.
  if (piece_eol_) ++from->line;
  piece_eol_ = false;
  pos_ = line_.size();
  auto loop = std::make_unique<Loop>();
  loop->start_line = from->line;
  loop->variable = args[0].bytes;
  int nesting = 0;
  std::string line;
  for (;;) {
    if (!ReadRawLine(*from, line)) Fail(CDB_E_EOF);
    ++from->line;
    size_t at = line.find_first_not_of(" \t");
    if (at != std::string::npos && line[at] == '$') {
      size_t end = at + 1;
      while (end < line.size() && IsKeywordChar(static_cast<unsigned char>(line[end]))) ++end;
      const std::string word = line.substr(at + 1, end - at - 1);
      if (EqualNoCase(word, "FOR")) ++nesting;
      if (EqualNoCase(word, "DONE") && nesting-- == 0) {
        loop->body += line.substr(0, at);
        break;
      }
    }
    loop->body += line;
    if (loop->body.size() > CDB_MAX_LOOP_BODY) Fail(CDB_E_LOOP_BODY);
  }
  if (from->ended) from->last_eol = true;
  if (n == 0) return;
  for (int i = 0; i < n; ++i) loop->values.emplace_back(vector[i]);
  CheckDepth();
  auto s = std::make_unique<Source>();
  s->kind = from->kind;
  s->display = from->display;
  s->path = from->path;
  s->line = loop->start_line;
  s->loop = std::move(loop);
  Push(std::move(s));
}

void Reader::Include(const std::string& arg) {
  char name[IO_NAME_SIZE];
  if (IO_fname_import(gsv_, arg.c_str(), name) == nullptr) Fail(CDB_E_INCLUDE_OPEN, arg.c_str());
  Source* from = Current();
  const std::string root = from != nullptr ? from->path : std::string();
  char found[IO_NAME_SIZE] = "";
  if (IO_findfile(gsv_, root.c_str(), name, found, 1) != 0) {
    if (Untrusted()) Fail(CDB_E_INCLUDE_OPEN, name);
    IO_findfile(gsv_, root.c_str(), name, found, 4);
  }
  if (Untrusted()) {
    // Inside the folder of the main text, after every link is resolved.
    char platform[IO_NAME_SIZE];
    char real[4096];
    if (IO_fname_export(gsv_, found, platform) == nullptr ||
        kos_realpath(platform, real, sizeof real) == nullptr)
      Fail(CDB_E_INCLUDE_OPEN, found);
    std::string path(real);
    if (main_dir_.empty() || path.compare(0, main_dir_.size(), main_dir_) != 0 ||
        path.size() == main_dir_.size())
      Fail(CDB_E_OUTSIDE, found);
  }
  for (const auto& s : sources_)
    if (locStreq(cs_, s->path.c_str(), found)) Fail(CDB_E_INCLUDE_LOOP, found);
  CheckDepth();
  auto s = std::make_unique<Source>();
  s->stream = zyn_cdb::OpenFileStream(gsv_, found, false);
  if (s->stream == nullptr) Fail(CDB_E_INCLUDE_OPEN, found);
  s->kind = CDB_ORIGIN_INCLUDE;
  const char* base = IO_getfname(gsv_, found);
  s->display = CDB_strcpy(gsv_, tree_, base != nullptr ? base : found);
  if (s->display == nullptr) Stop();
  s->path = found;
  Push(std::move(s));
}

void Reader::System(const std::string& arg) {
  if (++commands_ > CDB_MAX_COMMANDS) Fail(CDB_E_COMMANDS, CDB_MAX_COMMANDS);
  CheckDepth();
  const char* tmp = IO_gentmp(gsv_);
  if (tmp == nullptr) Fail(CDB_E_SYSTEM_OUTPUT, arg.c_str());
  const std::string output = tmp;
  char command[kExpanded];
  int r = UTL_SYSCALL_construct(gsv_, arg.c_str(), command, sizeof command, output.c_str(),
                                SymbolTable(), nullptr, 0);
  if (r == -2) Fail(CDB_E_COMMAND_LONG, kExpanded - 1);
  if (r == UTL_E_SYSCALL_QUOTING) Fail(UTL_E_SYSCALL_QUOTING, arg.c_str());
  if (r == 1) Fail(CDB_E_UNRESOLVED, arg.c_str());
  // The command runs through start-up's hook (UTL_system); a failing command reports itself,
  // and its output is read as far as it goes.
  if (gsv_ == nullptr || gsv_->hooks.system == nullptr) Fail(CDB_E_SYSTEM_OUTPUT, command);
  gsv_->hooks.system(gsv_, command, -1);
  auto s = std::make_unique<Source>();
  s->stream = zyn_cdb::OpenFileStream(gsv_, output.c_str(), true);
  if (s->stream == nullptr) {
    IO_delete(gsv_, output.c_str(), 0);
    Fail(CDB_E_SYSTEM_OUTPUT, command);
  }
  s->kind = CDB_ORIGIN_SYSTEM;
  std::string shown(command);
  if (shown.size() >= kDisplayCut) shown = shown.substr(0, kDisplayCut) + "...";
  s->display = CDB_strcpy(gsv_, tree_, shown.c_str());
  if (s->display == nullptr) Stop();
  s->path = output;
  Push(std::move(s));
}

void Reader::Charmap(const std::string& name) {
  if (charmap_ != nullptr) {
    if (conv_state_ != nullptr) CSetImportStateFree(charmap_, conv_state_);
    conv_state_ = nullptr;
    CSetFreeCharMap(gsv_, charmap_);
    charmap_ = nullptr;
  }
  const char* internal = cs_ != nullptr && cs_->name != nullptr ? cs_->name : "850";
  if (CSetNewCharMap(gsv_, internal, name.c_str(), &charmap_) < 0 || charmap_ == nullptr) {
    charmap_ = nullptr;
    Stop();  // the character-map package reported the failure
  }
}

void Reader::OpenOutput(const std::string& name, std::vector<Arg>& args, bool usage) {
  if ((usage ? tree_->usage : echo_) != nullptr) return;
  Source* s = Current();
  std::string file;
  if (args.size() == 1) {
    file = args[0].bytes;
  } else {
    file = Lower(name);
    const char* ext = s != nullptr ? IO_get_extension(gsv_, s->path.c_str()) : nullptr;
    if (ext != nullptr && *ext == '.') file += Lower(ext);
  }
  OstrStream* out = nullptr;
  if (OSTR_FILE_create(gsv_, &out, file.c_str(), 0) < 0 || out == nullptr) Stop();
  char head[512];
  STR_sprintf(gsv_, head, sizeof head, "# %s for %s - written by %s - %s\n", name.c_str(),
              s != nullptr ? s->display : main_display_, IO_get_progname(gsv_),
              KDATE_asctime(gsv_));
  OSTR_putchars(gsv_, out, head, static_cast<int>(strlen(head)));
  OSTR_putchars(gsv_, out, "$control: 1\n", 12);
  if (usage)
    tree_->usage = out;
  else
    echo_ = out;
}

// ---- The run ----

int Reader::Run(const char* file, int open_code, const char* const* definitions) {
  for (const Predefined& p : kPredefined)
    Define(p.name, p.value != nullptr ? p.value : IO_get_progname(gsv_));
  auto define_text = [&](const char* text) {
    if (text == nullptr) return;
    const char* eq = strchr(text, '=');
    if (eq == nullptr)
      Define(text, std::string());
    else
      Define(std::string(text, eq), eq + 1);
  };
  if (gsv_ != nullptr && gsv_->cdb != nullptr)
    for (int i = 0; i < gsv_->cdb->userdef_count; ++i) define_text(gsv_->cdb->userdefs[i]);
  for (const char* const* d = definitions; d != nullptr && *d != nullptr; ++d) define_text(*d);

  const char* path = file != nullptr ? file : "";
  auto main = std::make_unique<Source>();
  main->stream = zyn_cdb::OpenFileStream(gsv_, path, false);
  if (main->stream == nullptr) {
    if (!Quiet()) {
      char kind[MSG_TEXT_SIZE];
      MSG_text_buf(gsv_, open_code != 0 ? open_code : CDB_E_CONFIG_FILE, kind);
      Report(gsv_, CDB_E_OPEN, kind);
    }
    return -2;
  }
  const char* base = IO_getfname(gsv_, path);
  main->display = CDB_strcpy(gsv_, tree_, base != nullptr ? base : path);
  if (main->display == nullptr) {
    if (!Quiet()) Report(gsv_, CDB_E_FATAL, path, 0, 0);
    return -2;
  }
  main_display_ = main->display;
  tree_->main_file = main->display;
  main->path = path;
  if (Untrusted()) {
    char platform[IO_NAME_SIZE];
    char real[4096];
    if (IO_fname_export(gsv_, path, platform) != nullptr &&
        kos_realpath(platform, real, sizeof real) != nullptr) {
      main_dir_ = real;
      size_t slash = main_dir_.rfind('/');
      main_dir_ = slash == std::string::npos ? std::string() : main_dir_.substr(0, slash + 1);
    }
  }
  Push(std::move(main));

  try {
    int stars = 0;
    Tok t = NextToken(&stars);
    if (!header_seen_ && !(flags_ & CDB_READ_NOHEADER)) {
      if (flags_ & CDB_READ_OPTIONAL) return 1;
      Fail(CDB_E_HEADER);
    }
    ReadBody(t, stars);
    if (cond_depth_ > 0) Fail(CDB_E_COND_OPEN);
  } catch (Fatal&) {
    return -2;
  }
  if (echo_ != nullptr) {
    OSTR_putline(gsv_, echo_, "$$");
    OSTR_destroy(gsv_, echo_);
    echo_ = nullptr;
  }
  return 0;
}

}  // namespace

extern "C" {

ZYN_API int CDB_read(Gsv* gsv, CDB* tree, const char* file, int open_code,
                     const char* const* definitions, int flags) {
  if (tree == nullptr) return -2;
  // Quiet reading silences the layers beneath too: only fatal messages pass.
  const bool quiet = (flags & CDB_READ_QUIET) != 0;
  int mask = quiet ? MsgClassPushMask(gsv, 2) : 0;
  int rc;
  {
    Reader reader(gsv, tree, flags);
    rc = reader.Run(file, open_code, definitions);
  }
  if (quiet) MsgClassPushMask(gsv, mask);
  return rc;
}

}  // extern "C"
