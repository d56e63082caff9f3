// Shared libraries through the operating-system layer (kos_dlopen, kos_dlsym, kos_dlclose).
#include <zyn/drvr.h>
#include <zyn/kos.h>
#include <zyn/msg.h>

namespace {

// The platform's error text of the last library call; the layer offers none, so it is empty.
const char* PlatformText() {
  const char* text = kos_dlerror();
  return text != nullptr ? text : "";
}

}  // namespace

extern "C" {

ZYN_API int DLL_support(void) {
  return 1;
}

ZYN_API const char* DLL_extension(void) {
  return ".so";
}

// On failure *handle stays null and the result is -2. Each symbol's address is stored at base +
// offset, so a table with entries needs a non-null base; a null table, as LoadLibrary passes, just
// opens the library.
ZYN_API int DLL_open(Gsv* gsv, const char* path, const DllSymbol* symbols, void** handle,
                     void* base) {
  if (handle == nullptr) return -2;
  *handle = nullptr;
  void* h = path != nullptr ? kos_dlopen(path) : nullptr;
  if (h == nullptr) {
    MSG_message(gsv, MCLASS_ERROR, DRVR_E_DLOPEN, "dlopen", "", PlatformText());
    MSG_message(gsv, MCLASS_ERROR, DRVR_E_LOAD, path != nullptr ? path : "");
    return -2;
  }
  for (const DllSymbol* s = symbols; s != nullptr && s->name != nullptr; ++s) {
    void* address = nullptr;
    if (DLL_symbol(gsv, h, s->name, &address, 1) < 0 || base == nullptr) {
      // DLL_symbol has already reported a missing name. The library is closed here because its
      // handle will not reach the caller.
      kos_dlclose(h);
      MSG_message(gsv, MCLASS_ERROR, DRVR_E_LOAD, path);
      return -2;
    }
    *reinterpret_cast<void**>(static_cast<char*>(base) + s->offset) = address;
  }
  *handle = h;
  return 0;
}

ZYN_API int DLL_symbol(Gsv* gsv, void* handle, const char* name, void** address, int report) {
  void* found = (handle != nullptr && name != nullptr) ? kos_dlsym(handle, name) : nullptr;
  if (address != nullptr) *address = found;
  // A null address argument counts as failure even when the name was found, since the result has
  // nowhere to go.
  if (found != nullptr && address != nullptr) return 0;
  if (report) {
    MSG_message(gsv, MCLASS_ERROR, DRVR_E_DLSYM, "dlsym", PlatformText());
    MSG_message(gsv, MCLASS_ERROR, DRVR_E_SYMBOL, name != nullptr ? name : "");
  }
  return -2;
}

ZYN_API int DLL_close(Gsv*, void* handle) {
  // A null handle is accepted and still gives 0.
  if (handle != nullptr) kos_dlclose(handle);
  return 0;
}

}  // extern "C"
