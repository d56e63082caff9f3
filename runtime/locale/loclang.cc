// Language entries of a locale: the LocaleInit and LocaleDestroy calls of its language drivers,
// and the notice texts the drivers give.
#include <cstring>

#include <zyn/callback.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/locale/loc_internal.h"
#include "runtime/locale/loc_lib.h"

namespace {

uintptr_t W(const void* p) {
  return reinterpret_cast<uintptr_t>(p);
}

}  // namespace

int LocInitLanguages(KduLocale* locale, LocLanguage* stop) {
  for (LocLanguage* l = locale != nullptr ? locale->languages : nullptr; l != nullptr && l != stop;
       l = l->next) {
    int status = LocLocaleInit(locale, l);
    if (status != 0) return status;
  }
  return 0;
}

extern "C" {

ZYN_API int LocLocaleInit(KduLocale* locale, LocLanguage* language) {
  if (locale == nullptr || language == nullptr || language->init.function == nullptr) return 0;
  return MakeCallBackX(locale->session, CALLBACK_KIND_A1A2,
                       reinterpret_cast<MakeCallBackFn>(language->init.function), W(locale),
                       W(&language->instance), 0, 0, 0, static_cast<int>(language->init.kind));
}

ZYN_API int LocLocaleDestroy(KduLocale* locale, LocLanguage* language) {
  if (locale == nullptr || language == nullptr || language->destroy.function == nullptr) return 0;
  return MakeCallBackX(locale->session, CALLBACK_KIND_A1A2,
                       reinterpret_cast<MakeCallBackFn>(language->destroy.function), W(locale),
                       language->instance, 0, 0, 0, static_cast<int>(language->destroy.kind));
}

ZYN_API int LocCopyrightGet(KduLocale* locale, char* buffer, uint16_t size) {
  if (buffer == nullptr || size == 0) return -2;
  KduCharSet* cs = CSetCurrent(zyn_loc::SessionOf(locale));
  // The text already there, terminated within the buffer whatever the caller left in it.
  buffer[size - 1] = '\0';
  int32_t length = static_cast<int32_t>(locStrlen(cs, buffer));
  for (LocLanguage* l = locale != nullptr ? locale->languages : nullptr; l != nullptr;
       l = l->next) {
    if (l->notice == nullptr) continue;
    int32_t room = static_cast<int32_t>(size) - length - 2;  // the blank and the NUL
    if (room < 0) return 0;                                  // no room left: the collection ends
    int32_t n = static_cast<int32_t>(strlen(l->notice));
    if (n > room) n = room;
    locStrncat(cs, buffer, l->notice, static_cast<uint32_t>(n));
    length += n;
    buffer[length++] = ' ';
    buffer[length] = '\0';
  }
  return buffer[0] != '\0' ? 0 : -2;
}

}  // extern "C"
