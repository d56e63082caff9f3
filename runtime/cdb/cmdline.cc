// Command-line and environment settings as top-level nodes of a tree.
#include <cstring>
#include <string>
#include <vector>

#include <zyn/args.h>
#include <zyn/heap.h>
#include <zyn/utl.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::kNoMemory;
using zyn_cdb::Report;

// Longer environment names are cut to this many characters; the buffer in CDB_cmdline has one more
// byte for the NUL.
constexpr size_t kEnvNameMax = 128;

// A top-level node named keyword with one further argument (none when value is null), not
// present until parsed.
bool AddNode(Gsv* gsv, CDB* tree, const char* keyword, const char* value, uint32_t origin) {
  // The keyword is copied into the tree because the caller's text may be short-lived: AddSetting
  // passes a string that ends with its call.
  char* name = CDB_strcpy(gsv, tree, keyword != nullptr ? keyword : "");
  CdbNode* node = name != nullptr ? zyn_cdb::NewNode(gsv, tree, name, origin, nullptr, 0) : nullptr;
  if (node == nullptr) return false;
  const char* texts[1] = {value};
  if (value != nullptr && !zyn_cdb::SetRawArgs(gsv, tree, node, 1, texts, nullptr)) return false;
  // Linked last, so a node whose argument could not be stored never shows up in the tree. New
  // nodes go to the head, which puts later settings before earlier ones.
  zyn_cdb::LinkFirst(tree, node);
  return true;
}

int ArgCount(int* argc, char** argv) {
  if (argc != nullptr) return *argc;
  int n = 0;
  while (argv != nullptr && argv[n] != nullptr) ++n;
  return n;
}

void RemoveArgs(char** argv, int& count, int at, int n) {
  // Closes the gap and ends the vector with a null again: removing 2 at position 1 from 5
  // arguments moves 3 and 4 down to 1 and 2, and argv[3] becomes null.
  for (int k = at; k + n < count; ++k) argv[k] = argv[k + n];
  count -= n;
  argv[count] = nullptr;
}

bool EqualNoCase(Gsv* gsv, const char* a, size_t a_len, const char* b) {
  // The option name inside "/option=value" has no NUL after it, so it is copied out before the
  // comparison.
  std::string left(a, a_len);
  return zyn_cdb::SameName(gsv, left.c_str(), b);
}

// "keyword:argument" (white space after the colon skipped) as a node of origin 2.
bool AddSetting(Gsv* gsv, CDB* tree, const char* value) {
  // Splits at the first colon only, so "a:b:c" gives keyword "a" with argument "b:c". Without a
  // colon the node has no argument.
  const char* colon = strchr(value, ':');
  if (colon == nullptr) return AddNode(gsv, tree, value, nullptr, CDB_ORIGIN_CMDLINE);
  std::string keyword(value, colon);
  const char* arg = colon + 1;
  while (*arg == ' ' || *arg == '\t') ++arg;
  return AddNode(gsv, tree, keyword.c_str(), arg, CDB_ORIGIN_CMDLINE);
}

}  // namespace

extern "C" {

ZYN_API int CDB_cmdline(Gsv* gsv, CDB* tree, int* argc, char** argv, int count,
                        const CdbCmdline* table) {
  if (tree == nullptr || (count > 0 && table == nullptr)) return -2;
  if (count <= 0) return 0;
  auto* options = static_cast<UtlArgDesc*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(sizeof(UtlArgDesc) * count), HEAP_NO_COLOR));
  auto* results = static_cast<UtlArgValue*>(HEAP_alloc_huge(
      gsv, nullptr, static_cast<uint32_t>(sizeof(UtlArgValue) * count), HEAP_NO_COLOR));
  if (options == nullptr || results == nullptr) {
    HEAP_free_huge(gsv, nullptr, options);
    HEAP_free_huge(gsv, nullptr, results);
    return Report(gsv, kNoMemory), -2;
  }
  for (int i = 0; i < count; ++i)
    options[i] = UtlArgDesc{static_cast<int>(table[i].letter), table[i].option, UTL_ARG_STR};
  char** vector = argv;
  // results[i] belongs to table[i], since options was filled in the same order. A failed parse
  // skips the loop but still reaches the cleanup.
  int rc = UTL_argparse(gsv, argc, &vector, count, options, results) < 0 ? -2 : 0;
  for (int i = 0; i < count && rc == 0; ++i) {
    const CdbCmdline& e = table[i];
    const char* fixed = e.fixed ? e.fixed_value : nullptr;
    // An option on the command line wins: the continue below keeps the environment from being read
    // for that row.
    if (results[i].present) {
      const char* value = reinterpret_cast<const char*>(results[i].value);
      if (!AddNode(gsv, tree, e.keyword, e.fixed ? fixed : value, CDB_ORIGIN_CMDLINE)) rc = -2;
      continue;
    }
    if (e.environment == nullptr) continue;
    char name[kEnvNameMax + 1];
    size_t n = 0;
    // Only the letters a to z are raised, so "db_file" is looked up as "DB_FILE".
    for (const char* p = e.environment; *p != '\0' && n < kEnvNameMax; ++p)
      name[n++] = (*p >= 'a' && *p <= 'z') ? static_cast<char>(*p - 'a' + 'A') : *p;
    name[n] = '\0';
    const char* text = UTL_getenv(gsv, name);
    if (text == nullptr) continue;
    if (!AddNode(gsv, tree, e.keyword, e.fixed ? fixed : text, CDB_ORIGIN_ENV)) rc = -2;
  }
  // Released only after the loop, because the option values read there come from results;
  // SetRawArgs has stored copies by then.
  UTL_argfree(gsv, count, options, results);
  HEAP_free_huge(gsv, nullptr, options);
  HEAP_free_huge(gsv, nullptr, results);
  return rc;
}

ZYN_API int CDB_cmdline_prslist(Gsv* gsv, CDB* tree, int* argc, char** argv, CdbSchema schema) {
  if (tree == nullptr) return -2;
  std::vector<CdbCmdline> table;
  for (CdbSchema k = schema; k != nullptr && *k != nullptr;) {
    const CdbKwDesc* d = *k;
    // A descriptor without a name is a link: the walk goes on in the array its child points to.
    if (d->name == nullptr) {
      k = d->child;
      continue;
    }
    ++k;
    if (d->letter == CDB_KW_NO_LETTER) continue;
    table.push_back(CdbCmdline{d->name, d->letter, nullptr, d->name, 0, nullptr});
  }
  if (table.empty()) return 0;
  if (CDB_cmdline(gsv, tree, argc, argv, static_cast<int>(table.size()), table.data()) < 0)
    return -2;
  // The new nodes are not present until parsed, so the schema is applied at once. With no lettered
  // keyword the function has already returned 0 without parsing.
  return CDB_parse(gsv, tree, schema) < 0 ? -2 : 0;
}

ZYN_API int CDB_cmdline_string(Gsv* gsv, CDB* tree, int* argc, char** argv, const char* option) {
  if (tree == nullptr || option == nullptr) return -2;
  int count = ArgCount(argc, argv);
  if (count < 2 || argv == nullptr) return 0;
  const size_t len = strlen(option);
  int rc = 0;
  // i moves on only past arguments that stay. After a removal the next argument has slid into
  // position i and must be looked at there.
  for (int i = 1; i < count && rc == 0;) {
    const char* a = argv[i];
    if (a == nullptr) break;
    const char* value = nullptr;
    int used = 0;
    if (a[0] == '/') {
      // Only "/option=value" with exactly this option is a setting; any other argument that
      // begins with "/" is a path and stays.
      const char* eq = strchr(a + 1, '=');
      if (eq != nullptr && static_cast<size_t>(eq - (a + 1)) == len &&
          EqualNoCase(gsv, a + 1, len, option) && eq[1] != '\0') {
        value = eq + 1;
        used = 1;
      }
    } else if (a[0] == '-' && zyn_cdb::SameName(gsv, a + 1, option)) {
      // The "-option" form needs a following value that does not begin with '-'; otherwise the
      // scan stops with -2 and the option stays in the vector.
      if (i + 1 >= count || argv[i + 1] == nullptr || argv[i + 1][0] == '-') {
        rc = -2;
        break;
      }
      value = argv[i + 1];
      used = 2;
    }
    if (used == 0) {
      ++i;
      continue;
    }
    if (!AddSetting(gsv, tree, value)) rc = -2;
    RemoveArgs(argv, count, i, used);
  }
  // Written back on failure too, since arguments removed before the error are already gone from
  // argv.
  if (argc != nullptr) *argc = count;
  return rc;
}

}  // extern "C"
