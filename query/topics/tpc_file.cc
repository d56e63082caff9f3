// The current topic-set file of a topic root: the newest revision "????????.std" in the root,
// else the root itself when it names a topic-set file, else the file of the older layout
// ("<root>/systop/<last name of the root>.std", or usrtop and utd for a user set).
#include <strings.h>

#include <cstring>

#include <zyn/format.h>
#include <zyn/io.h>
#include <zyn/paths.h>
#include <zyn/revname.h>
#include "query/topics/tpc_internal.h"

namespace {

constexpr char kPattern[] = "????????.std";

// root and the pattern joined with "%s/%s"; false (out empty) when it does not fit.
bool PatternPath(Gsv* gsv, const char* root, char* out) {
  const int n = STR_sprintf(gsv, out, IO_NAME_SIZE, "%s/%s", root, kPattern);
  if (n < 0 || strlen(root) + sizeof kPattern + 1 > IO_NAME_SIZE) {
    out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

ZYN_API char* TopicFileFind(Gsv* gsv, int kind, const char* root, char* out) {
  if (out == nullptr) return nullptr;
  out[0] = '\0';
  if (root == nullptr || (kind != TPC_FILE_SYSTEM && kind != TPC_FILE_USER)) return nullptr;
  if (!PatternPath(gsv, root, out)) return nullptr;
  // The revision's path goes to its own buffer: a root without revisions leaves it as it was.
  char newest[IO_NAME_SIZE] = {};
  if (IO_isdir(gsv, root) == 1 && UtlRevLastName(gsv, root, newest, kPattern, "std") == 0 &&
      newest[0] != '\0') {
    memcpy(out, newest, strlen(newest) + 1);
    return IO_fileexists(gsv, out) == 1 ? out : nullptr;
  }
  const bool system = kind == TPC_FILE_SYSTEM;
  const char* ext = IO_get_extension(gsv, root);
  const char* want = system ? "std" : "utd";
  int n;
  if (ext != nullptr && ext[0] == '.' && strcasecmp(ext + 1, want) == 0) {
    n = STR_sprintf(gsv, out, IO_NAME_SIZE, "%s", root);
  } else {
    char last[IO_NAME_SIZE];
    STR_sprintf(gsv, last, sizeof last, "%s", IO_getfname(gsv, root));
    size_t l = strlen(last);
    while (l > 0 && last[l - 1] == '/') last[--l] = '\0';
    n = STR_sprintf(gsv, out, IO_NAME_SIZE, "%s/%s/%s.%s", root, system ? "systop" : "usrtop", last,
                    want);
    if (strlen(root) + strlen(last) + 12 > IO_NAME_SIZE) n = -1;
  }
  if (n >= 0 && IO_fileexists(gsv, out) == 1) return out;
  PatternPath(gsv, root, out);
  return nullptr;
}

}  // extern "C"
