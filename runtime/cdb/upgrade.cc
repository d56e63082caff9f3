// Upgrade of files of the old line format: a kind line, then lines whose first words open blocks
// by kind, closed by "$" lines. The result is configuration text with the kind as its keyword.
#include <cstring>
#include <string>

#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/kdate.h>
#include <zyn/ostr.h>
#include <zyn/txtfile.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

constexpr int kMaxIndent = 32;

struct Kind {
  const char* name;
  const char* block;  // keyword whose lines open a block, or null
};

constexpr Kind kKinds[] = {
    {"descriptor", "data-table"},
    {"language", "table"},
    {"pfilter", nullptr},
    {"profile", "profile"},
    {"thesaurus", nullptr},
    {"keygen", "site"},
    {"links", nullptr},
    {"dow", nullptr},
    {"filter", nullptr},
    {"sgml", nullptr},
    {"dft", nullptr},
    {"lex", nullptr},
    {"datamap", nullptr},
    {"pw", nullptr},
    {"rts", nullptr},
    {"mkbuild", nullptr},
};

// The first word: after leading blanks up to a blank, ":" or "="; empty for a blank line or a
// comment.
std::string FirstWord(const char* line) {
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0' || *p == '#') return std::string();
  const char* end = p;
  while (*end != '\0' && *end != ' ' && *end != '\t' && *end != ':' && *end != '=') ++end;
  return std::string(p, end);
}

const char* Stripped(const char* line) {
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

class Writer {
 public:
  Writer(Gsv* gsv, OstrStream* out) : gsv_(gsv), out_(out) {}
  bool Text(const char* text) {
    if (OSTR_putchars(gsv_, out_, text, static_cast<int>(strlen(text))) < 0) ok_ = false;
    return ok_;
  }
  bool Line(int indent, const char* text) {
    static const char kBlanks[] = "                                ";
    if (indent > kMaxIndent) indent = kMaxIndent;
    if (indent > 0 && text[0] != '\0' && OSTR_putchars(gsv_, out_, kBlanks, indent) < 0)
      ok_ = false;
    Text(text);
    return Text("\n");
  }
  bool ok() const { return ok_; }

 private:
  Gsv* gsv_;
  OstrStream* out_;
  bool ok_ = true;
};

// Converts the lines of in into out; 0 or the failure code.
int Convert(Gsv* gsv, TxtFile* in, Writer& w, const char* old_file) {
  char header[512];
  STR_sprintf(gsv, header, sizeof header, "# %s - upgraded by %s - %s\n",
              IO_getfname(gsv, old_file), IO_get_progname(gsv), KDATE_asctime(gsv));
  w.Text(header);

  const char* line = nullptr;
  std::string kind;
  while (TxtFileRead(in, &line, nullptr) == 0) {
    kind = FirstWord(line);
    if (!kind.empty()) break;
    w.Line(0, line);
  }
  if (kind.empty()) return zyn_cdb::Report(gsv, CDB_E_UPGRADE_KIND, "");
  if (kind == "rtprof") kind = "profile";
  if (kind == "charset") kind = "language";
  if (kind == "password") kind = "pw";
  const Kind* entry = nullptr;
  for (const Kind& k : kKinds)
    if (kind == k.name) entry = &k;
  if (entry == nullptr) return zyn_cdb::Report(gsv, CDB_E_UPGRADE_KIND, kind.c_str());
  const bool where_and = kind == "mkbuild";

  w.Text("$control: 1\n");
  w.Line(0, (kind + ":").c_str());
  int depth = 0;
  bool pending = true;
  bool first_close = true;
  int mark = 0;  // where-and mode: 1 after "where" or "and", -1 after any other word
  while (w.ok() && TxtFileRead(in, &line, nullptr) == 0) {
    const std::string word = FirstWord(line);
    if (word == "$$") break;
    if (word == "$") {
      if (first_close) {
        first_close = false;
      } else if (depth > 0) {
        depth -= 2;
        w.Line(depth, "}");
      }
      continue;
    }
    if (!word.empty()) {
      if (where_and) {
        const int now = (word == "where" || word == "and") ? 1 : -1;
        if (mark == 1 && now == -1) pending = true;
        mark = now;
      }
      if (pending && Stripped(line)[0] != '/') {
        w.Line(depth, "{");
        depth += 2;
        pending = false;
      }
      if (entry->block != nullptr && word == entry->block) pending = true;
    }
    w.Line(depth, Stripped(line));
  }
  while (depth > 0) {
    depth -= 2;
    w.Line(depth, "}");
  }
  w.Text("$$\n");
  return w.ok() ? 0 : -2;
}

}  // namespace

extern "C" {

ZYN_API int CDB_upgrade(Gsv* gsv, const char* old_file, const char* new_file) {
  if (old_file == nullptr || new_file == nullptr) return -2;
  TxtFile* in = nullptr;
  int rc = TxtFileNew(gsv, &in, old_file);
  if (rc < 0) return rc;
  OstrStream* out = nullptr;
  rc = OSTR_FILE_create(gsv, &out, new_file, 0);
  if (rc < 0) {
    TxtFileFree(in);
    return rc;
  }
  Writer w(gsv, out);
  rc = Convert(gsv, in, w, old_file);
  TxtFileFree(in);
  if (OSTR_destroy(gsv, out) < 0 && rc == 0) rc = -2;
  // A file that could not be converted whole is not left behind as if it had been.
  if (rc < 0) IO_delete(gsv, new_file, 0);
  return rc;
}

}  // extern "C"
