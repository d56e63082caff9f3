// Packed directory files come from disk, where they may be damaged or made up: any file must
// list, open, read, write, optimise and truncate without a crash or an overrun, and the writes
// may grow it only by the few blocks they allocate. Byte 5 (reserved in every header) picks a
// plain or a cached container.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <zyn/kct.h>
#include <zyn/kdir.h>
#include <zyn/kos.h>
#include "support/fuzz_session.h"

namespace {

constexpr int32_t kReadMax = 64 * 1024;
// An optimised copy is tried when the entries hold at most this much (holes are copied as
// zeros, so a made-up header could ask for a gigabyte).
constexpr int64_t kCopyMax = 1 << 20;
// Each entry gets at most 8 new blocks (direct, indirect and data) from the writes below.
constexpr int64_t kGrowthPerEntry = 8 * 1024;

// Durability plays no part here: flushes are skipped, so that an input costs no disk sync.
void SkipFlushes() {
  static KosSyscalls table = *kos_syscalls_swap(nullptr);
  table.fsync = [](int) { return 0; };
  kos_syscalls_swap(&table);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (SkipFlushes(), true);
  (void)once;
  Gsv* gsv = zyn_fuzz::Session();
  const std::string path = zyn_fuzz::WriteScratchFile("packed", data, size);
  const int cached = size > 5 && (data[5] & 1) != 0 ? KCT_KIND_CACHED : 0;
  uint32_t c = 0;
  if (KCT_open(gsv, KCT_DEV_KDEV | cached, &c, path.c_str(), 1, 0, nullptr) != 0) return 0;
  const int64_t before = std::max<int64_t>(KCT_getsize(gsv, c), 1024);
  KDIR_is_packed(gsv, c);

  std::vector<std::string> names = {"$$$", "new"};
  int64_t total = 0;
  KDirInfo* info = nullptr;
  if (KDirGetInfo(gsv, c, &info) == 0) {
    for (int i = 0; i < info->count; ++i) {
      names.push_back(info->names[i]);
      total += info->sizes[i];
    }
    KDirGetInfoFree(gsv, info);
  }

  std::string buffer(kReadMax, '\0');
  const KctOption options[] = {{KCT_OPT_KDIR, c}, {0, 0}};
  for (const std::string& name : names) {
    uint32_t e = 0;
    if (KCT_open(gsv, KCT_KIND_KDIR, &e, name.c_str(), 1 | KCT_MODE_QUIET, 0, options) != 0)
      continue;
    const int32_t n = std::max(0, KCT_getsize(gsv, e));
    KCT_read(gsv, e, 0, std::min(n, kReadMax), buffer.data());
    KCT_read(gsv, e, n > 16 ? n - 16 : 0, 32, buffer.data());
    KctTransfer t[2] = {{0, 1024, buffer.data(), nullptr},
                        {20480, 1024, buffer.data() + 1024, nullptr}};
    KCT_multi_read(gsv, e, t, 2);
    KCT_write(gsv, e, 0, 16, "0123456789abcdef");
    KCT_write(gsv, e, n, 16, "fedcba9876543210");
    KCT_multi_write(gsv, e, t, 2);
    KCT_close(gsv, e, 0);
  }
  const int64_t after = KCT_getsize(gsv, c);
  if (after > (before + 1023) / 1024 * 1024 + kGrowthPerEntry * static_cast<int64_t>(names.size()))
    abort();  // a write reached far past the blocks it may allocate

  if (total <= kCopyMax) {
    uint32_t copy = 0;
    const std::string copy_path = zyn_fuzz::ScratchDir() + "/copy";
    if (KCT_open(gsv, KCT_DEV_KDEV, &copy, copy_path.c_str(), 2, 0, nullptr) == 0) {
      KDIR_optimize_layout(gsv, copy, c);
      KCT_close(gsv, copy, 0);
    }
  }
  KDIR_truncate_all(gsv, c);
  KCT_close(gsv, c, KCT_SYNC_WRITE);
  return 0;
}
