// A session for fuzz targets: made once per process on the first call, quiet (messages are
// dropped), with the debug flag that turns process-ending internal errors into reported
// failures, and torn down at exit so the leak checker sees a clean end.
#ifndef ZYN_TESTS_SUPPORT_FUZZ_SESSION_H
#define ZYN_TESTS_SUPPORT_FUZZ_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <zyn/zyn.h>

namespace zyn_fuzz {

// The process's fuzz session; aborts when start-up fails (the target cannot run without one).
Gsv* Session();

// A scratch folder of the process (made on first use, removed at exit), for targets that must
// put the fuzzer's bytes into a file.
const std::string& ScratchDir();

// Writes bytes to a file of the scratch folder and returns its full name.
std::string WriteScratchFile(const char* name, const uint8_t* data, size_t size);

}  // namespace zyn_fuzz

#endif
