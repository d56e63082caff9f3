// Temporary names: "t", a hexadecimal seed and three letters spelling a counter in base 26,
// checked against every directory entry (a link counts) so that the name is not in use.
#include <errno.h>
#include <string.h>

#include <string>

#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/msg.h>
#include <zyn/paths.h>
#include "runtime/gsv.h"
#include "runtime/os/kos_lib.h"
#include "runtime/paths/paths_internal.h"

namespace {

constexpr uint32_t kCounterLimit = 17576;  // 26^3
constexpr size_t kPartMax = 31;            // "t%x%s" is at most 31 bytes

uint32_t NewSeed() {
  return (static_cast<uint32_t>(kos_time()) & 0xFFFFu) ^
         ((static_cast<uint32_t>(kos_getpid()) & 0x3FFFu) << 2);
}

// The next generated part; advances the counter (and draws a new seed when it wraps).
std::string NextPart(Gsv* gsv, PathsPkg* io) {
  if (io->tmp_seed == 0) io->tmp_seed = NewSeed();
  char part[kPartMax + 1];
  uint32_t c = io->tmp_counter;
  char letters[4] = {static_cast<char>('a' + c / 676), static_cast<char>('a' + (c / 26) % 26),
                     static_cast<char>('a' + c % 26), '\0'};
  if (STR_sprintf(gsv, part, sizeof part, "t%x%s", io->tmp_seed, letters) < 0) part[0] = '\0';
  if (++io->tmp_counter >= kCounterLimit) {
    io->tmp_counter = 0;
    io->tmp_seed = NewSeed();
  }
  return part;
}

// True when no directory entry has the name (a dangling link is an entry too).
bool Unused(Gsv* gsv, const char* name) {
  char platform[IO_NAME_SIZE];
  if (IO_fname_export(gsv, name, platform) == nullptr) return false;
  KosStat st{};
  return kos_lstat(platform, &st) != 0 && errno == ENOENT;
}

// Writes directory + a new part into out (IO_NAME_SIZE bytes); null when it does not fit or no
// unused name turned up within one full round of the counter.
char* Generate(Gsv* gsv, const std::string& directory, char* out) {
  if (gsv == nullptr || gsv->paths == nullptr) return nullptr;
  for (uint32_t tries = 0; tries < kCounterLimit; ++tries) {
    std::string name = directory + NextPart(gsv, gsv->paths);
    if (name.size() >= IO_NAME_SIZE) return nullptr;  // refused rather than cut
    memcpy(out, name.c_str(), name.size() + 1);
    if (Unused(gsv, out)) return out;
  }
  return nullptr;
}

}  // namespace

extern "C" {

ZYN_API int IO_set_tmpdir(Gsv* gsv, const char* directory) {
  if (gsv == nullptr || gsv->paths == nullptr) return -2;
  const char* shown = directory != nullptr ? directory : "";
  std::string prefix(shown);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // The prefix must leave room for the longest generated part (t, four hex digits, three
  // letters) and the NUL.
  if (IO_isdir(gsv, directory) != 1 || prefix.size() + 9 > IO_NAME_SIZE) {
    MSG_message(gsv, MCLASS_ERROR, IO_E_TMPDIR, shown);
    return -2;
  }
  memcpy(gsv->paths->tmp, prefix.c_str(), prefix.size() + 1);
  gsv->paths->tmp_len = static_cast<int>(prefix.size());
  return 0;
}

ZYN_API char* IO_get_tmpdir(Gsv* gsv) {
  if (gsv == nullptr || gsv->paths == nullptr || gsv->paths->tmp_len == 0) return nullptr;
  gsv->paths->tmp[gsv->paths->tmp_len] = '\0';
  return gsv->paths->tmp;
}

ZYN_API char* IO_gentmp(Gsv* gsv) {
  if (gsv == nullptr || gsv->paths == nullptr) return nullptr;
  PathsPkg* io = gsv->paths;
  return Generate(gsv, std::string(io->tmp, static_cast<size_t>(io->tmp_len)), io->tmp);
}

ZYN_API char* IO_gentmp_in(Gsv* gsv, const char* directory) {
  if (directory == nullptr || directory[0] == '\0') return IO_gentmp(gsv);
  if (gsv == nullptr || gsv->paths == nullptr) return nullptr;
  std::string dir(directory);
  if (dir.back() != '/') dir += '/';
  return Generate(gsv, dir, gsv->paths->near);
}

ZYN_API char* IO_gentmp_nextto(Gsv* gsv, const char* path) {
  if (gsv == nullptr || gsv->paths == nullptr) return nullptr;
  std::string dir;
  if (path != nullptr) {
    int off = IO_leadpath(gsv, path);
    if (off >= 0) {
      dir.assign(path, static_cast<size_t>(off) + 1);
    } else if (path[0] == '/') {
      dir = "/";  // a file in the root
    }
  }
  return Generate(gsv, dir, gsv->paths->near);
}

}  // extern "C"
