// Revision-numbered file names.
#include <zyn/revname.h>

#include <cstring>
#include <string>

#include <zyn/atol.h>
#include <zyn/dir.h>
#include <zyn/format.h>
#include <zyn/io.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/gsv.h"

namespace {

// Finds the newest revision-numbered file in a directory and builds its name or the name of the
// next revision. Both public name functions run FindNewest, whose directory scan calls Consider
// for the files met and gathers the result in a Newest record on the caller's stack. WriteName
// then formats the number with the directory and extension.
constexpr int kDigitClass = LOC_DIGIT;
constexpr size_t kNameRoom = 15;  // "/", eight digits, ".", four extension bytes and the NUL
constexpr size_t kUpperExtension = 31;

bool IsDigit(Gsv* gsv, int c) {
  return (CSetTextCtype(gsv, c) & kDigitClass) != 0;
}

struct Newest {
  Gsv* gsv;
  int matched = 0;  // files the scan met
  bool found = false;
  long best = 0;
};

int Consider(Gsv* gsv, uintptr_t argument, const char* path, IoDir*) {
  auto* n = reinterpret_cast<Newest*>(argument);
  // Counted before the digit test, so a matching file without a number also prevents the second
  // scan.
  ++n->matched;
  const char* root = IO_getroot(gsv, path);
  if (root == nullptr || !IsDigit(gsv, static_cast<unsigned char>(root[0]))) return 0;
  long number = STR_atol(root);
  if (!n->found) {
    n->found = true;
    n->best = number;
  } else if (number < n->best) {
    // Numbering restarts at 0 after UTL_REV_MAX, so a number far below the best is taken as newer,
    // from after the restart. A smaller drop is just an older file.
    if (n->best - number > UTL_REV_WRAP_GAP) n->best = number;
  } else if (number > n->best) {
    // The reverse case: a number far above the best is left over from before the restart and is
    // ignored.
    if (number - n->best < UTL_REV_WRAP_GAP) n->best = number;
  }
  return 0;
}

std::string UpperExtension(Gsv* gsv, const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s) c = static_cast<char>(CSetTextToUpper(gsv, static_cast<unsigned char>(c)));
  return s;
}

// Scans the directory; when nothing matches, once more with the pattern's extension
// upper-cased. -2 when a scan fails.
int FindNewest(Gsv* gsv, const char* directory, const char* pattern, Newest* n, bool* upper) {
  *upper = false;
  if (IO_dirscan(gsv, directory, pattern, 0, Consider, reinterpret_cast<uintptr_t>(n)) < 0)
    return -2;
  if (n->matched == 0 && pattern != nullptr) {
    const char* dot = strrchr(pattern, '.');
    if (dot != nullptr) {
      std::string again(pattern, static_cast<size_t>(dot - pattern));
      again += UpperExtension(gsv, dot);
      *upper = true;
      if (IO_dirscan(gsv, directory, again.c_str(), 0, Consider, reinterpret_cast<uintptr_t>(n)) <
          0)
        return -2;
    }
  }
  return 0;
}

// The caller's out must hold the directory's length plus kNameRoom bytes. Revision 42 in "/tmp"
// with "log" gives "/tmp/00000042.log".
int WriteName(Gsv* gsv, const char* directory, char* out, long revision, const char* extension) {
  int size = static_cast<int>(strlen(directory) + kNameRoom);
  return STR_sprintf(gsv, out, size, "%s/%08ld.%s", directory, revision,
                     extension != nullptr ? extension : "") < 0
             ? -2
             : 0;
}

}  // namespace

extern "C" {

ZYN_API int UtlRevNone(Gsv* gsv, const char* name) {
  if (name == nullptr) return 1;
  size_t n = strlen(name);
  if (n < 5) return 1;
  // Looks just ahead of the last four characters, so "00000042.log" tests the "2" and yields 0,
  // while "1.html" tests the dot and yields 1.
  return IsDigit(gsv, static_cast<unsigned char>(name[n - 5])) ? 0 : 1;
}

ZYN_API int UtlRevLastName(Gsv* gsv, const char* directory, char* out, const char* pattern,
                           const char* extension) {
  if (directory == nullptr || out == nullptr) return -2;
  Newest n{gsv};
  bool upper = false;
  if (FindNewest(gsv, directory, pattern, &n, &upper) < 0) return -2;
  // Success is also returned when no numbered file exists, and out is then left untouched.
  if (!n.found) return 0;
  if (!upper) return WriteName(gsv, directory, out, n.best, extension);
  std::string ext = UpperExtension(gsv, extension);
  if (ext.size() > kUpperExtension) ext.resize(kUpperExtension);
  return WriteName(gsv, directory, out, n.best, ext.c_str());
}

ZYN_API int UtlRevNextName(Gsv* gsv, const char* directory, char* out, const char* pattern,
                           const char* extension) {
  if (directory == nullptr || out == nullptr) return -2;
  Newest n{gsv};
  bool upper = false;
  if (FindNewest(gsv, directory, pattern, &n, &upper) < 0) return -2;
  // The first revision is 0, and the number returns to 0 once the newest has reached UTL_REV_MAX.
  long next = (!n.found || n.best >= UTL_REV_MAX) ? 0 : n.best + 1;
  return WriteName(gsv, directory, out, next, extension);
}

}  // extern "C"
