// The console over the operating-system layer's write.
#include <zyn/console.h>

#include <zyn/kos.h>

extern "C" {

ZYN_API int ConsoleInit(void) {
  return 0;
}

ZYN_API int ConsoleDisplay(Gsv*, const char* text, int length, int error) {
  if (length <= 0) return 0;
  if (text == nullptr) return -2;
  return kos_write(error > 0 ? 2 : 1, text, length) == length ? 0 : -2;
}

ZYN_API int ConsoleBeep(void) {
  const char bell = 7;
  return kos_write(1, &bell, 1) == 1 ? 0 : -2;
}

}  // extern "C"
