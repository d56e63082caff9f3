// File-name objects: parsing into typed segments, normalisation, joining, relative names, and
// the text operations over caller buffers.
#include <zyn/fname.h>

#include <string.h>

#include <string>
#include <vector>

#include <zyn/heap.h>
#include <zyn/paths.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/paths/paths_internal.h"
#include "runtime/paths/paths_lib.h"

namespace {

// Longest path text an object holds: segment lengths and the text capacity are 16 bits, and the
// heap serves blocks of at most 32752 bytes.
constexpr size_t kMaxText = 16000;

// One piece of the path text: its length in bytes and an FN_SEG_* kind. No offset is stored; it is
// the sum of the lengths before it, so the order and lengths of the segments must always match the
// text.
struct Seg {
  uint16_t length;
  uint16_t kind;
};

// A name being worked on: form, scheme and host, and the path text with its segments (which
// cover the text exactly, without the end record).
struct Parsed {
  uint32_t form = FN_FORM_PLAIN;
  bool has_host = false;
  std::string scheme;
  std::string host;
  std::string text;
  std::vector<Seg> segs;
};

// Null while the package state does not exist. Make stores whatever comes back in the object, so
// that deletion uses the same heap.
HEAP* IoHeap(Gsv* gsv) {
  return (gsv != nullptr && gsv->paths != nullptr) ? gsv->paths->heap : nullptr;
}

// Steps to the next '/' (or the end) from i, character by character.
size_t NameEnd(Gsv* gsv, const std::string& t, size_t i) {
  while (i < t.size() && t[i] != '/') {
    int n = IoCharLen(gsv, t.c_str() + i);
    // A step is at least one byte, so the loop ends even on a zero length. The final clamp covers
    // a character length that would run past the text.
    i += n > 0 ? static_cast<size_t>(n) : 1;
  }
  return i < t.size() ? i : t.size();
}

// Cuts the text into segments whose lengths add up to its size: "a/../b" becomes name, separator,
// parent, separator, name. Repeated separators each get a segment here; Normalise merges them. The
// 16-bit casts hold because SetPath limits the text first.
void Split(Gsv* gsv, const std::string& t, std::vector<Seg>& segs) {
  segs.clear();
  size_t i = 0;
  const size_t n = t.size();
  while (i < n) {
    if (t[i] == '/') {
      segs.push_back({1, FN_SEG_SEP});
      ++i;
      continue;
    }
    if (t[i] == '.') {
      // A dot is special only as a whole component, so ".x" and "..." fall through and become
      // names.
      if (i + 1 == n || t[i + 1] == '/') {
        segs.push_back({1, FN_SEG_CURRENT});
        ++i;
        continue;
      }
      if (t[i + 1] == '.' && (i + 2 == n || t[i + 2] == '/')) {
        segs.push_back({2, FN_SEG_PARENT});
        i += 2;
        continue;
      }
    }
    size_t j = NameEnd(gsv, t, i);
    segs.push_back({static_cast<uint16_t>(j - i), FN_SEG_NAME});
    i = j;
  }
}

// Index of the nearest segment before k that is not deleted, or -1. Passing the segment count as k
// finds the last live one.
int LiveBefore(const std::vector<Seg>& s, int k) {
  for (int j = k - 1; j >= 0; --j)
    if (s[j].kind != FN_SEG_DELETED) return j;
  return -1;
}

int LiveAfter(const std::vector<Seg>& s, int k) {
  for (int j = k + 1; j < static_cast<int>(s.size()); ++j)
    if (s[j].kind != FN_SEG_DELETED) return j;
  return -1;
}

// Normalises the segments of text in place. keep_empty: a path that normalises to nothing stays
// empty (the path of a URL or of a name with a host) instead of becoming ".".
void Normalise(std::string& text, std::vector<Seg>& s, bool keep_empty) {
  const int n = static_cast<int>(s.size());
  // Deleting only marks the segment. Its length must stay, because the rebuild at the end still
  // steps over its bytes in the old text.
  auto del = [&](int k) { s[k].kind = FN_SEG_DELETED; };
  for (int k = 0; k < n; ++k) {
    switch (s[k].kind) {
      case FN_SEG_SEP:
        for (int j = k + 1; j < n && s[j].kind == FN_SEG_SEP; ++j) del(j);
        break;
      case FN_SEG_PARENT: {
        // In "a/b/../c" the parent finds the separator and then "b", and deletes all three. The
        // separators left on both sides of the gap are merged by the later pass, giving "a/c".
        int p = LiveBefore(s, k);
        while (p >= 0 && s[p].kind == FN_SEG_SEP) {
          int q = LiveBefore(s, p);
          if (q < 0) {  // "/..": the root has no parent
            del(k);
            break;
          }
          // Earlier deletions can leave two live separators side by side. In "a/b/../../c" the
          // second parent meets this after "b" is gone; dropping one separator and looking again
          // lets it reach "a", and the result is "c".
          if (s[q].kind == FN_SEG_SEP) {
            del(p);
            p = q;
            continue;
          }
          if (s[q].kind == FN_SEG_NAME) {
            del(q);
            del(p);
            del(k);
            // With nothing left before, a/../b is b, not /b.
            if (LiveBefore(s, q) < 0) {
              int a = LiveAfter(s, k);
              if (a >= 0 && s[a].kind == FN_SEG_SEP) del(a);
            }
          }
          break;  // a ".." after another ".." (or at the start) remains
        }
        break;
      }
      case FN_SEG_CURRENT: {
        int a = LiveAfter(s, k);
        // Removes the dot together with the separator after it, so "a/./b" becomes "a/b" and "./a"
        // becomes "a". A lone "." matches neither branch and stays.
        if (a >= 0 && s[a].kind == FN_SEG_SEP) {
          del(k);
          del(a);
        } else if (a < 0) {
          int p = LiveBefore(s, k);
          if (p >= 0 && s[p].kind == FN_SEG_SEP) {
            del(k);
            if (LiveBefore(s, p) >= 0) del(p);  // a/. is a, but /. stays /
          }
        }
        break;
      }
      default:
        break;
    }
  }
  // Separators that met across deleted segments, then a trailing separator (not the root).
  int prev = -1;
  for (int k = 0; k < n; ++k) {
    if (s[k].kind == FN_SEG_DELETED) continue;
    // The first separator of a pair survives and prev stays on it, so a longer run also shrinks to
    // one.
    if (s[k].kind == FN_SEG_SEP && prev >= 0 && s[prev].kind == FN_SEG_SEP) {
      del(k);
      continue;
    }
    prev = k;
  }
  int last = LiveBefore(s, n);
  // "a/b/" loses its last separator. The checks for something live before it keep a path that is
  // just "/".
  if (last > 0 && s[last].kind == FN_SEG_SEP && LiveBefore(s, last) >= 0) del(last);

  std::string out;
  std::vector<Seg> kept;
  size_t at = 0;
  for (const Seg& g : s) {
    if (g.kind != FN_SEG_DELETED) {
      out.append(text, at, g.length);
      kept.push_back(g);
    }
    // Advances over deleted segments as well, since the lengths describe the old text, not the one
    // being built.
    at += g.length;
  }
  // "a/.." ends up as "." here. With keep_empty set, the path of "//srv" stays empty, so the name
  // does not turn into "//srv.".
  if (kept.empty() && !keep_empty) {
    out = ".";
    kept.push_back({1, FN_SEG_CURRENT});
  }
  text.swap(out);
  s.swap(kept);
}

// Form and has_host must be set before this call, as they decide whether an empty path may stay
// empty. The size is checked before Split so that segment lengths fit in 16 bits.
bool SetPath(Gsv* gsv, Parsed& p, std::string path) {
  if (path.size() > kMaxText) return false;
  p.text = std::move(path);
  Split(gsv, p.text, p.segs);
  Normalise(p.text, p.segs, p.has_host || p.form == FN_FORM_URL);
  return p.text.size() <= kMaxText;
}

// scheme://host/path with a scheme of two or more printable characters other than / \ and :.
bool ParseUrl(Gsv* gsv, const char* t, Parsed& p) {
  size_t i = 0;
  while (t[i] != '\0') {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c <= ' ' || c == 0x7F || c == '/' || c == '\\' || c == ':') break;
    ++i;
  }
  if (i < 2 || strncmp(t + i, "://", 3) != 0) return false;
  p = Parsed{};
  p.form = FN_FORM_URL;
  p.scheme.assign(t, i);
  const char* h = t + i + 3;
  const char* slash = strchr(h, '/');
  p.host.assign(h, slash ? static_cast<size_t>(slash - h) : strlen(h));
  p.has_host = true;
  return SetPath(gsv, p, slash ? slash : "");
}

bool ParseInternal(Gsv* gsv, const char* t, Parsed& p) {
  if (ParseUrl(gsv, t, p)) return true;
  // ParseUrl may have filled part of p before refusing a path that is too long, so p starts afresh
  // here.
  p = Parsed{};
  if (t[0] == '/' && t[1] == '/') {
    const char* h = t + 2;
    const char* slash = strchr(h, '/');
    size_t len = slash ? static_cast<size_t>(slash - h) : strlen(h);
    // "//srv/a" has host "srv", but "///a" has nothing between the separators and is taken as a
    // plain path, which normalises to "/a".
    if (len > 0) {
      p.has_host = true;
      p.host.assign(h, len);
      return SetPath(gsv, p, slash ? slash : "");
    }
  }
  return SetPath(gsv, p, t);
}

// Differs from ParseInternal in squeezing each run of separators to one before SetPath, so the
// length limit applies to the squeezed path. A text that ParseUrl accepts skips this step. The
// host is cut off first; otherwise its leading "//" would be squeezed too.
bool ParseImport(Gsv* gsv, const char* t, Parsed& p) {
  if (ParseUrl(gsv, t, p)) return true;
  p = Parsed{};
  const char* rest = t;
  if (t[0] == '/' && t[1] == '/') {
    const char* h = t + 2;
    const char* slash = strchr(h, '/');
    size_t len = slash ? static_cast<size_t>(slash - h) : strlen(h);
    if (len > 0) {
      p.has_host = true;
      p.host.assign(h, len);
      rest = slash ? slash : "";
    }
  }
  std::string path;
  for (const char* c = rest; *c != '\0'; ++c)
    if (*c != '/' || path.empty() || path.back() != '/') path += *c;
  return SetPath(gsv, p, path);
}

// Puts a parsed name back together. Host and path join with nothing between them because a path
// after a host is either empty or begins with "/".
std::string InternalText(const Parsed& p) {
  if (p.form == FN_FORM_URL) return p.scheme + "://" + p.host + p.text;
  if (p.has_host) return "//" + p.host + p.text;
  return p.text;
}

// The platform form: on this platform the internal text itself.
std::string PlatformText(const Parsed& p) {
  return InternalText(p);
}

bool IsAbsolute(const Parsed& p) {
  return !p.segs.empty() && p.segs[0].kind == FN_SEG_SEP;
}

char* HeapCopy(Gsv* gsv, HEAP* heap, const std::string& s) {
  // The terminating NUL counts towards the block limit. Callers get null both for a text too long
  // and for a failed allocation.
  if (s.size() + 1 > HEAP_MAX_BLOCK) return nullptr;
  char* c =
      static_cast<char*>(HEAP_alloc(gsv, heap, static_cast<uint32_t>(s.size() + 1), HEAP_NO_COLOR));
  if (c != nullptr) memcpy(c, s.c_str(), s.size() + 1);
  return c;
}

// Builds the heap object from a parsed name; the caller owns it and releases it with
// FileNameDelete. The platform and host_text fields are not assigned here although FileNameText
// later tests them for null, so the object depends on HEAP_alloc returning zeroed memory.
FileName* Make(Gsv* gsv, const Parsed& p) {
  HEAP* heap = IoHeap(gsv);
  auto* f = static_cast<FileName*>(HEAP_alloc(gsv, heap, sizeof(FileName), HEAP_NO_COLOR));
  if (f == nullptr) return nullptr;
  // Session and heap are stored before the other allocations, because FileNameDelete reads them
  // from the object if one of those fails.
  f->gsv = gsv;
  f->heap = heap;
  f->form = p.form;
  // Capacities double until the content and one extra entry fit: 7 segments take 8 records, 8 take
  // 16. The extra record is the end mark, and in the text it is the NUL. The longest text, 16000
  // bytes, takes 16384, which still fits the 16-bit field.
  uint32_t capacity = 8;
  while (capacity < p.segs.size() + 1) capacity *= 2;
  uint32_t text_capacity = 16;
  while (text_capacity < p.text.size() + 1) text_capacity *= 2;
  f->segments = static_cast<FileNameSegment*>(
      HEAP_alloc(gsv, heap, capacity * sizeof(FileNameSegment), HEAP_NO_COLOR));
  f->text = static_cast<char*>(HEAP_alloc(gsv, heap, text_capacity, HEAP_NO_COLOR));
  if (p.form == FN_FORM_URL) f->scheme = HeapCopy(gsv, heap, p.scheme);
  if (p.has_host) f->host = HeapCopy(gsv, heap, p.host);
  if (f->segments == nullptr || f->text == nullptr || (p.form == FN_FORM_URL && !f->scheme) ||
      (p.has_host && !f->host)) {
    FileNameDelete(f);
    return nullptr;
  }
  f->capacity = static_cast<uint16_t>(capacity);
  f->count = static_cast<uint16_t>(p.segs.size());
  for (size_t k = 0; k < p.segs.size(); ++k)
    f->segments[k] = FileNameSegment{p.segs[k].length, p.segs[k].kind};
  // The end record sits just past the last segment and is not included in count.
  f->segments[p.segs.size()] = FileNameSegment{1, FN_SEG_END};
  f->path = f->segments;
  f->drive = nullptr;
  f->text_capacity = static_cast<uint16_t>(text_capacity);
  memcpy(f->text, p.text.c_str(), p.text.size() + 1);
  f->text_path = f->text;
  return f;
}

// Works on copies, so the operations built on it leave the object as it was. The end record is
// left out, as Parsed requires.
Parsed FromObject(const FileName* f) {
  Parsed p;
  p.form = f->form;
  if (f->scheme) p.scheme = f->scheme;
  p.has_host = f->host != nullptr;
  if (f->host) p.host = f->host;
  p.text = f->text;
  for (uint16_t k = 0; k < f->count; ++k)
    p.segs.push_back({f->segments[k].length, f->segments[k].kind});
  return p;
}

// Copies s into out (IO_NAME_SIZE bytes) when it fits.
bool CopyOut(const std::string& s, char* out) {
  // The size must be below IO_NAME_SIZE to leave room for the NUL. On refusal out is not written
  // at all.
  if (s.size() >= IO_NAME_SIZE) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

FileName* Concat(Gsv* gsv, const Parsed& first, const Parsed& second) {
  // A second name that is rooted, a URL or has a host replaces the first altogether.
  if (IsAbsolute(second) || second.form == FN_FORM_URL || second.has_host) return Make(gsv, second);
  std::string joined = InternalText(first);
  // Never two separators at the front: "//" would start a host.
  if (joined.empty() || joined.back() != '/') joined += '/';
  // Joining as text and parsing again lets a parent segment reach back over the joint: "a/b" with
  // "../c" becomes "a/c".
  joined += InternalText(second);
  Parsed p;
  if (!ParseInternal(gsv, joined.c_str(), p)) return nullptr;
  return Make(gsv, p);
}

// The segment texts of p, with the offset of each.
std::vector<size_t> Offsets(const Parsed& p) {
  std::vector<size_t> at;
  size_t o = 0;
  for (const Seg& s : p.segs) {
    at.push_back(o);
    o += s.length;
  }
  // One entry more than there are segments, the last being the text's length: "a/bc" gives 0, 1,
  // 2, 4.
  at.push_back(o);
  return at;
}

// The text of p from segment k on, without leading separators; "." when nothing follows.
std::string RestFrom(const Parsed& p, size_t k) {
  std::vector<size_t> at = Offsets(p);
  while (k < p.segs.size() && p.segs[k].kind == FN_SEG_SEP) ++k;
  // Covers a base that matched completely; WayBack reads the "." as no way to go.
  if (k >= p.segs.size()) return ".";
  return p.text.substr(at[k]);
}

// The names of the current directory, outermost first.
std::vector<std::string> CwdNames(Gsv* gsv) {
  std::vector<std::string> names;
  char buffer[IO_NAME_SIZE];
  char* cwd = nullptr;
  // A failure gives the same empty list as the root directory, so callers cannot tell the two
  // apart.
  if (IO_getcwd(gsv, &cwd, buffer) < 0 || cwd == nullptr) return names;
  Parsed p;
  if (!ParseInternal(gsv, cwd, p)) return names;
  std::vector<size_t> at = Offsets(p);
  for (size_t k = 0; k < p.segs.size(); ++k)
    if (p.segs[k].kind == FN_SEG_NAME) names.push_back(p.text.substr(at[k], p.segs[k].length));
  return names;
}

// The way back out of the relative name rest, seen from the directory it names.
std::string WayBack(Gsv* gsv, const std::string& rest, size_t common_parents) {
  Parsed r;
  if (!ParseInternal(gsv, rest.c_str(), r)) return ".";
  if (r.segs.size() == 1 && r.segs[0].kind == FN_SEG_CURRENT) return ".";
  size_t leading = 0;
  size_t names = 0;
  for (const Seg& s : r.segs) {
    // Only parents ahead of the first name count as leading. These climb above the current
    // directory, and coming back down needs the real directory names.
    if (s.kind == FN_SEG_PARENT && names == 0) ++leading;
    if (s.kind == FN_SEG_NAME) ++names;
  }
  std::string way;
  for (size_t k = 0; k < names; ++k) way += way.empty() ? ".." : "/..";
  if (leading > 0) {
    std::vector<std::string> cwd = CwdNames(gsv);
    // Parents shared by both names were already matched, so that many innermost names are left
    // out. In /home/u/w with rest "../x" and none shared, end is 3 and begin is 2: one ".." leaves
    // x, then "w" is added, giving "../w".
    size_t end = cwd.size() > common_parents ? cwd.size() - common_parents : 0;
    size_t begin = end > leading ? end - leading : 0;
    for (size_t k = begin; k < end; ++k) way += (way.empty() ? "" : "/") + cwd[k];
  }
  return way.empty() ? "." : way;
}

}  // namespace

extern "C" {

// The caller owns the result. Null comes back for a null text, a text too long or a failed
// allocation; an empty text makes an object for ".".
ZYN_API FileName* FileNameNew(Gsv* gsv, const char* text) {
  if (text == nullptr) return nullptr;
  Parsed p;
  if (!ParseInternal(gsv, text, p)) return nullptr;
  return Make(gsv, p);
}

ZYN_API FileName* FileNameImport(Gsv* gsv, const char* text) {
  if (text == nullptr) return nullptr;
  Parsed p;
  if (!ParseImport(gsv, text, p)) return nullptr;
  return Make(gsv, p);
}

ZYN_API int FileNameDelete(FileName* name) {
  if (name == nullptr) return 0;
  // Session and heap are read out first, and the object is freed last, since the other pointers
  // live in it. Strings handed out by FileNameText end here too.
  Gsv* gsv = name->gsv;
  HEAP* heap = name->heap;
  HEAP_free(gsv, heap, name->scheme);
  HEAP_free(gsv, heap, name->host);
  HEAP_free(gsv, heap, name->segments);
  HEAP_free(gsv, heap, name->text);
  HEAP_free(gsv, heap, name->platform);
  HEAP_free(gsv, heap, name->host_text);
  HEAP_free(gsv, heap, name);
  return 0;
}

// The pointer belongs to the object and must not be freed by the caller. URL and host texts are
// built on the first call and kept; if that allocation fails the result is null and the next call
// tries again.
ZYN_API const char* FileNameText(FileName* name) {
  if (name == nullptr) return nullptr;
  if (name->form == FN_FORM_URL) {
    if (name->platform == nullptr)
      name->platform = HeapCopy(name->gsv, name->heap, PlatformText(FromObject(name)));
    return name->platform;
  }
  if (name->host != nullptr) {
    if (name->host_text == nullptr)
      name->host_text = HeapCopy(name->gsv, name->heap, InternalText(FromObject(name)));
    return name->host_text;
  }
  return name->text;
}

ZYN_API char* FileNameExport(FileName* name) {
  if (name == nullptr) return nullptr;
  if (name->form != FN_FORM_PLAIN && name->form != FN_FORM_URL) {
    UTL_internal_error(name->gsv, -1, "FileNameExport: invalid source %d",
                       static_cast<int>(name->form));
    return nullptr;
  }
  // Makes a fresh block on each call, unlike FileNameText. It comes from the name's heap, so it
  // must go back through FileNameExportFree with a name of that heap.
  return HeapCopy(name->gsv, name->heap, PlatformText(FromObject(name)));
}

ZYN_API int FileNameExportFree(FileName* name, char* text) {
  if (name == nullptr || text == nullptr) return 0;
  HEAP_free(name->gsv, name->heap, text);
  return 0;
}

// Neither argument is consumed. The new object is made in the first name's session.
ZYN_API FileName* FileNameConcat(FileName* first, FileName* second) {
  if (first == nullptr || second == nullptr) return nullptr;
  return Concat(first->gsv, FromObject(first), FromObject(second));
}

// The text is parsed as a whole name, so one that starts with "/" replaces the name instead of
// extending it. The temporary object can go at once because the result holds its own copies.
ZYN_API FileName* FileNameAppendSegment(FileName* name, const char* text) {
  if (name == nullptr || text == nullptr) return nullptr;
  FileName* segment = FileNameNew(name->gsv, text);
  if (segment == nullptr) return nullptr;
  FileName* result = FileNameConcat(name, segment);
  FileNameDelete(segment);
  return result;
}

// Normalisation does the work: "a/b" gives "a", "a" gives ".", "/" stays "/", and ".." gives
// "../..".
ZYN_API FileName* FileNameGetparent(FileName* name) {
  return FileNameAppendSegment(name, "..");
}

ZYN_API FileName* FileNameAddExtension(FileName* name, const char* extension, int force) {
  if (name == nullptr || extension == nullptr) return nullptr;
  std::string text = FileNameText(name) ? FileNameText(name) : "";
  size_t slash = text.rfind('/');
  size_t dot = text.rfind('.');
  // The dot must come after the last separator, so "a.d/f" has no extension.
  bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (has && !force) {
    // unchanged copy
  } else {
    // Forcing "c" onto "a/f.txt" cuts the text to "a/f", then adds the dot and "c": "a/f.c".
    if (has) text.resize(dot);
    if (extension[0] != '.') text += '.';
    text += extension;
  }
  return FileNameNew(name->gsv, text.c_str());
}

ZYN_API FileName* FileNameRelative(FileName* base, FileName* name) {
  if (base == nullptr || name == nullptr) return nullptr;
  Gsv* gsv = name->gsv;
  Parsed b = FromObject(base);
  Parsed n = FromObject(name);
  const bool b_abs = IsAbsolute(b) || b.has_host || b.form == FN_FORM_URL;
  const bool n_abs = IsAbsolute(n) || n.has_host || n.form == FN_FORM_URL;
  // No relative name is worked out when either side is rooted. A rooted name comes back as a copy;
  // a relative name against a rooted base is joined to the current directory.
  if (b_abs || n_abs) {
    if (n_abs) return Make(gsv, n);
    char buffer[IO_NAME_SIZE];
    char* cwd = nullptr;
    if (IO_getcwd(gsv, &cwd, buffer) < 0 || cwd == nullptr) return nullptr;
    Parsed c;
    if (!ParseInternal(gsv, cwd, c)) return nullptr;
    return Concat(gsv, c, n);
  }
  std::vector<size_t> bat = Offsets(b);
  std::vector<size_t> nat = Offsets(n);
  size_t k = 0;
  size_t parents = 0;
  // Skips the common front. For base "a/b" and name "a/c/d" it stops at index 2; the rest "b"
  // gives the way "..", and the result is "../c/d". The base counts as a directory.
  while (k < b.segs.size() && k < n.segs.size()) {
    const Seg& x = b.segs[k];
    const Seg& y = n.segs[k];
    if (x.kind != y.kind) break;
    if (x.kind == FN_SEG_NAME &&
        (x.length != y.length || b.text.compare(bat[k], x.length, n.text, nat[k], y.length) != 0))
      break;
    if (x.kind == FN_SEG_PARENT) ++parents;
    ++k;
  }
  std::string way = WayBack(gsv, RestFrom(b, k), parents);
  std::string joined = way + "/" + RestFrom(n, k);
  Parsed r;
  if (!ParseInternal(gsv, joined.c_str(), r)) return nullptr;
  return Make(gsv, r);
}

ZYN_API char* IO_fname_import(Gsv* gsv, const char* text, char* out) {
  if (text == nullptr || out == nullptr) return nullptr;
  // An empty name stays empty at the edges: it must not turn into the current directory.
  if (text[0] == '\0') {
    out[0] = '\0';
    return out;
  }
  Parsed p;
  // The out buffer must hold IO_NAME_SIZE bytes. It is written only once the whole result exists,
  // so it may be the same buffer as text.
  if (!ParseImport(gsv, text, p) || !CopyOut(InternalText(p), out)) return nullptr;
  return out;
}

ZYN_API char* IO_fname_export(Gsv* gsv, const char* name, char* out) {
  if (name == nullptr || out == nullptr) return nullptr;
  if (name[0] == '\0') {
    out[0] = '\0';
    return out;
  }
  Parsed p;
  if (!ParseInternal(gsv, name, p)) return nullptr;
  std::string s = PlatformText(p);
  size_t len = strlen(name);
  // Normalisation drops a trailing separator; the platform form keeps it.
  if (len > 0 && name[len - 1] == '/' && (s.empty() || s.back() != '/')) s += '/';
  if (!CopyOut(s, out)) return nullptr;
  return out;
}

// Normalises in place and returns null, with the text untouched, when the name cannot be parsed.
ZYN_API char* IO_fname_fixup(Gsv* gsv, char* text) {
  if (text == nullptr) return nullptr;
  Parsed p;
  if (!ParseInternal(gsv, text, p)) return nullptr;
  std::string s = InternalText(p);
  // Only "" grows (to "."); the caller's buffer may be no longer than its text.
  if (s.size() > strlen(text)) return text[0] == '\0' ? text : nullptr;
  memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

ZYN_API int IO_fname_getparent(Gsv* gsv, const char* text, char* out) {
  if (out == nullptr) return 0;
  // Emptied before the text is read, so every failure leaves "". For the same reason text and out
  // must be different buffers.
  out[0] = '\0';
  if (text == nullptr) return 0;
  Parsed p;
  if (!ParseInternal(gsv, text, p)) return 0;
  Parsed dots;
  if (!ParseInternal(gsv, "..", dots)) return 0;
  FileName* parent = Concat(gsv, p, dots);
  if (parent == nullptr) return 0;
  // The copy has to come before the delete, as the text belongs to the temporary object.
  bool ok = CopyOut(FileNameText(parent) ? FileNameText(parent) : "", out);
  FileNameDelete(parent);
  if (!ok) out[0] = '\0';
  return ok ? 1 : 0;
}

ZYN_API int IO_is_abs(Gsv* gsv, const char* text) {
  if (text == nullptr) return 0;
  Parsed p;
  if (!ParseInternal(gsv, text, p)) return 0;
  return (IsAbsolute(p) || p.has_host || p.form == FN_FORM_URL) ? 1 : 0;
}

ZYN_API int IO_fname_fromto(void) {
  return 0;
}

ZYN_API char* WRAP_filearg(Gsv* gsv, const char* argument) {
  char name[IO_NAME_SIZE];
  if (argument == nullptr || IO_fname_import(gsv, argument, name) == nullptr) return nullptr;
  // The name is built on the stack, so the caller gets a heap copy to own. An empty argument gives
  // an empty string, not null.
  return HEAP_strcpy(gsv, nullptr, name, HEAP_NO_COLOR);
}

}  // extern "C"
