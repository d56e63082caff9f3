// The utility package's preferences: their schema, the start-up options that set them, and
// applying them to the session.
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/pref.h>
#include <zyn/search.h>
#include <zyn/utl.h>
#include "runtime/cdb/cdb_internal.h"

namespace {

using zyn_cdb::Report;

constexpr int kOption = 0;  // can be given on the command line, without a one-letter form
constexpr int kNoOption = CDB_KW_NO_LETTER;
constexpr uint32_t kFirst = CDB_KW_FIRST;

const CdbArgType kDataPathType = {CDB_TYPE_STRING, 0, "."};
const CdbArgType* const kDataPathArgs[1] = {&kDataPathType};

const CdbKwDesc kDataPath = {PREF_data_path,          -2,     1, 1, kDataPathArgs, nullptr,
                             CDB_KW_DEFAULT | kFirst, kOption};
const CdbKwDesc kTmpDir = {"tmp_dir", -2, 1, 1, CdbArgsFname, nullptr, kFirst, kOption};
const CdbKwDesc kCharmap = {"charmap", 0, 1, 1, CdbArgsString, nullptr, kFirst, kNoOption};
const CdbKwDesc kDebug = {"_debug", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kNoOption};
const CdbKwDesc kMaxFiles = {"_max_files", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kNoOption};
const CdbKwDesc kNice = {"nice", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kOption};
const CdbKwDesc kFreeFiles = {"_free_files", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kOption};
const CdbKwDesc kPwdFile = {"_pwd_file", -2, 1, 1, CdbArgsFname, nullptr, kFirst, kOption};
const CdbKwDesc kUser = {"USER", -2, 1, 1, CdbArgsString, nullptr, kFirst, kOption};
const CdbKwDesc kGmtOff = {"_gmtoff", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kOption};
const CdbKwDesc kMaxAllocs = {"_max_allocs", 0, 1, 1, CdbArgsInt, nullptr, kFirst, kOption};

// Both the command-line scan in UTL_PREF_init and PREF_parse in UTL_PREF_refresh take this list,
// so one entry serves both. The closing nullptr marks its end, so new entries go before it. Being
// listed does not apply a preference: charmap, _pwd_file, USER and _max_allocs have no step in
// UTL_PREF_refresh.
const CdbKwDesc* const kUtilitySchema[] = {
    &kDataPath,  &kTmpDir,  &kCharmap, &kDebug,  &kMaxFiles,  &kNice,
    &kFreeFiles, &kPwdFile, &kUser,    &kGmtOff, &kMaxAllocs, nullptr,
};

// The stored value is cut to its low 32 bits and read as signed, so 0xFFFFFFFF comes back as -1.
int IntValue(Gsv* gsv, const char* name) {
  return static_cast<int>(static_cast<int32_t>(PREF_get_value(gsv, name)));
}

// Here the stored value is itself the address of the text, so this suits only string and file-name
// preferences. No copy is made.
const char* TextValue(Gsv* gsv, const char* name) {
  return reinterpret_cast<const char*>(PREF_get_value(gsv, name));
}

}  // namespace

extern "C" {

// Options must be in the tree before the refresh parses it. A missing tree or a failed scan is
// reported and gives -2; otherwise the refresh result, including 1, is passed on.
ZYN_API int UTL_PREF_init(Gsv* gsv, int* argc, char** argv) {
  CDB* tree = PREF_cdb(gsv);
  if (tree == nullptr) return Report(gsv, PREF_E_INIT), -2;
  if (CDB_cmdline_prslist(gsv, tree, argc, argv, kUtilitySchema) < 0 ||
      CDB_cmdline_string(gsv, tree, argc, argv, "_pref") < 0)
    return Report(gsv, PREF_E_INIT), -2;
  return UTL_PREF_refresh(gsv);
}

// A failed parse returns -2 before any setting is applied. A refused data path or tmp_dir only
// turns the result to 1, and the later settings are still applied.
ZYN_API int UTL_PREF_refresh(Gsv* gsv) {
  if (PREF_parse(gsv, kUtilitySchema) < 0) return -2;
  int result = 0;
  // In the schema's order; PREF_get_changed clears each flag it reads.
  if (PREF_get_changed(gsv, PREF_data_path) || IO_get_datapath(gsv) == nullptr) {
    // An empty preference file name is passed on as null, the same as having none.
    const char* base = PREF_fname(gsv);
    if (IO_set_datapath(gsv, TextValue(gsv, PREF_data_path),
                        base != nullptr && base[0] != '\0' ? base : nullptr) < 0)
      result = 1;
  }
  // The changed flag is already cleared when IO_set_tmpdir runs, and a failure does not set it
  // again.
  if (PREF_get_changed(gsv, "tmp_dir") && IO_set_tmpdir(gsv, TextValue(gsv, "tmp_dir")) < 0)
    result = 1;
  // The debug field keeps 16 bits, so 65537 would be stored as 1.
  if (PREF_get_changed(gsv, "_debug")) gsv->debug = static_cast<uint16_t>(IntValue(gsv, "_debug"));
  if (PREF_get_changed(gsv, "_max_files")) KDEV_reinitialize(gsv, IntValue(gsv, "_max_files"));
  if (PREF_get_changed(gsv, "nice")) UTL_setprio(gsv, IntValue(gsv, "nice"));
  if (PREF_get_changed(gsv, "_free_files")) UTL_set_freeptrs(gsv, IntValue(gsv, "_free_files"));
  if (PREF_get_changed(gsv, "_gmtoff")) KDATE_set_gmtoff(gsv, IntValue(gsv, "_gmtoff"));
  return result;
}

}  // extern "C"
