// Where a document's lexer definition is: "style.lex" in the style folder of the init record.
#include <string.h>

#include <zyn/fname.h>
#include <zyn/format.h>
#include "docpipe/filters/lex_internal.h"

void LexStylePath(Gsv* gsv, const TstrInitArgs* args, char* path) {
  path[0] = '\0';
  if (args->style_dir != nullptr && args->style_dir[0] != '\0') {
    size_t n = strlen(args->style_dir);
    const char* slash = args->style_dir[n - 1] == '/' ? "" : "/";
    int length = STR_sprintf(gsv, path, IO_NAME_SIZE, "%s%sstyle.lex", args->style_dir, slash);
    if (length <= 0 || length >= IO_NAME_SIZE - 1) path[0] = '\0';  // never cut
  }
}
