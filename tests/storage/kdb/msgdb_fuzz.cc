// A message database is installation data that anyone may replace: its group entries and texts
// must read with clear results, and a text that takes other arguments than its code's callers
// pass must never reach the formatter. The input is a code selector byte, then three parts, each
// a 2-byte little-endian length and that many bytes: the field's title (record 0), the group
// entry (label, zero byte, decimal start record) and the code's text, written at the code's index
// after record 33 and after the start record the entry names (when that is below 545).
#include <stdlib.h>

#include <string>

#include "support/fuzz_session.h"

namespace {

// Codes whose callers pass arguments of different kinds, each called with exactly what its
// table text takes: a text; a text and a number; one number; two numbers; none (the version
// code, and a code without a table text).
struct Code {
  int code;
  int kind;  // 0 "%s", 1 "%s %d", 2 "%d", 3 "%d %d", 4 none
};
const Code kCodes[] = {{KDB_E_MISSING, 0}, {UTL_E_SYSTEM, 1},     {UTL_E_YIELD_STOP, 2},
                       {MEM_M_DUMP, 3},    {MSG_E_DB_VERSION, 4}, {KDATE_M_NOW, 4}};

std::string Descriptor() {
  std::string d = "$control: 1\ndescriptor:\n{\n  data-table: msg\n  {\n";
  for (char letter : {'E', 'M'})
    for (int n = 0; n < 16; ++n)
      d += std::string("    varwidth: ") + letter + "0123456789ABCDEF"[n] + " txt\n";
  return d + "  }\n}\n$$\n";
}

std::string Part(const uint8_t* data, size_t size, size_t* at) {
  if (*at + 2 > size) return std::string();
  size_t n = static_cast<size_t>(data[*at] | (data[*at + 1] << 8));
  *at += 2;
  if (n > size - *at) n = size - *at;
  std::string out(reinterpret_cast<const char*>(data + *at), n);
  *at += n;
  return out;
}

bool Write(Gsv* gsv, KdbHandle* h, const char* field, int32_t record, const std::string& bytes) {
  return KDBN_write_entry(gsv, h, field, record, bytes.data(),
                          static_cast<int32_t>(bytes.size())) == 0;
}

void Ask(Gsv* gsv, MsgDb* set, const Code& c) {
  char* text = nullptr;
  int provider = -2;
  switch (c.kind) {
    case 0:
      provider = MsgDbText(set, &text, MCLASS_ERROR, c.code, "name");
      MsgDbMessage(gsv, set, MCLASS_ERROR, c.code, 1, "name");
      break;
    case 1:
      provider = MsgDbText(set, &text, MCLASS_ERROR, c.code, "name", 7);
      MsgDbMessage(gsv, set, MCLASS_ERROR, c.code, 1, "name", 7);
      break;
    case 2:
      provider = MsgDbText(set, &text, MCLASS_ERROR, c.code, 3);
      MsgDbMessage(gsv, set, MCLASS_ERROR, c.code, 1, 3);
      break;
    case 3:
      provider = MsgDbText(set, &text, MCLASS_ERROR, c.code, 4, 5);
      MsgDbMessage(gsv, set, MCLASS_ERROR, c.code, 1, 4, 5);
      break;
    default:
      provider = MsgDbText(set, &text, MCLASS_ERROR, c.code);
      MsgDbMessage(gsv, set, MCLASS_ERROR, c.code, 1);
      break;
  }
  if (provider >= 0) MsgDbTextFree(set, provider, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  static KduLocale* english = [gsv] {
    KduLocale* l = nullptr;
    LocRegisterFindLocale(gsv, "english", &l);
    return l;
  }();
  // The databases a locale provider reads lie in the installation's folder of the locale.
  static const std::string folder = std::string(IO_get_install_dir(gsv)) + "/common/english/";
  static const std::string cls = [] {
    std::string path = folder + "fuzzmsg.ddd";
    FILE* f = fopen(path.c_str(), "wb");
    if (f != nullptr) {
      const std::string d = Descriptor();
      fwrite(d.data(), 1, d.size(), f);
      fclose(f);
    }
    return path;
  }();
  // What is fuzzed is the reading, not the durability of the writing: flushes are skipped.
  static const bool no_flushes = [] {
    static KosSyscalls table = *kos_syscalls_swap(nullptr);
    table.fsync = [](int) { return 0; };
    kos_syscalls_swap(&table);
    return true;
  }();
  if (size < 1 || english == nullptr || !no_flushes) return 0;
  const Code& c = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  size_t at = 1;
  const std::string title = Part(data, size, &at);
  const std::string entry = Part(data, size, &at);
  const std::string text = Part(data, size, &at);

  const uint16_t u = static_cast<uint16_t>(c.code);
  const char field[3] = {(u & 0x8000) ? 'E' : 'M', "0123456789ABCDEF"[(u >> 11) & 15], '\0'};
  const int group = (u >> 6) & 31;
  const std::string db = folder + "fuzzmsg.rsd";
  remove(db.c_str());
  KdbHandle* h = nullptr;
  if (KDB_open_create(gsv, &h, db.c_str(), 0, 0, cls.c_str()) != 0) {
    if (h != nullptr) KDB_destroy(gsv, h);
    return 0;
  }
  bool ok = Write(gsv, h, field, 0, title) && Write(gsv, h, field, group + 1, entry);
  // The text goes where a sound entry points and where the entry itself says its group starts.
  const int index = u & 63;
  const size_t label = entry.find('\0');
  const long start = label == std::string::npos ? 0 : atol(entry.c_str() + label + 1);
  ok = ok && Write(gsv, h, field, 33 + index, text);
  if (ok && start >= 33 && start < 33 + 512) ok = Write(gsv, h, field, start + index, text);
  if (KDB_destroy(gsv, h) != 0 || !ok) return 0;

  MsgDb* set = MsgDbLocaleNew(gsv, english, "fuzzmsg");
  if (set == nullptr) return 0;
  Ask(gsv, set, c);
  MsgList* list = MsgListNew(set);
  if (list != nullptr) {
    MsgMessage(list, MCLASS_WARNING, KDB_E_MISSING, "listed");
    MsgListFree(list);
  }
  MsgDbDelete(set);
  return 0;
}
