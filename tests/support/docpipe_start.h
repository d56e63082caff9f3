// Starts the document pipeline of a session for test, fuzz and benchmark programs, before the
// core set-up does it for every session.
//
// The pipeline's start (DocPipePkgInit) is library-internal: the library does not export it. A
// program reaches it here by its address in the library's symbol table (the library is built
// with its symbols), found through the loaded library's file. This is a stand-in for the
// programs only, until an exported call starts the pipeline.
#ifndef ZYN_TESTS_SUPPORT_DOCPIPE_START_H
#define ZYN_TESTS_SUPPORT_DOCPIPE_START_H

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include <zyn/zyn.h>

namespace zyn_test {

namespace docpipe_start {

struct Found {
  uintptr_t base = 0;
  std::string path;
};

inline int Visit(struct dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<Found*>(data);
  const char* name = info->dlpi_name;
  if (name != nullptr && strstr(name, "libzyn.so") != nullptr) {
    found->base = info->dlpi_addr;
    found->path = name;
    return 1;
  }
  return 0;
}

// The address of the named symbol in the loaded libzyn, from its symbol table; 0 when missing.
inline uintptr_t Symbol(const char* symbol) {
  Found found;
  dl_iterate_phdr(Visit, &found);
  if (found.path.empty()) return 0;
  std::ifstream in(found.path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return 0;
  Elf64_Ehdr eh;
  memcpy(&eh, file.data(), sizeof eh);
  if (eh.e_shoff == 0 || eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr) > file.size()) return 0;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_SYMTAB || s.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[s.sh_link];
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      memcpy(&sym, file.data() + s.sh_offset + off, sizeof sym);
      if (sym.st_name >= strings.sh_size || sym.st_value == 0) continue;
      if (strcmp(file.data() + strings.sh_offset + sym.st_name, symbol) == 0)
        return found.base + sym.st_value;
    }
  }
  return 0;
}

}  // namespace docpipe_start

// Starts the document pipeline for the session: 0, or -2 when it cannot be reached.
inline int StartDocPipe(Gsv* gsv) {
  using Start = int (*)(Gsv*);
  static Start start = reinterpret_cast<Start>(docpipe_start::Symbol("_Z14DocPipePkgInitP3Gsv"));
  return start != nullptr ? start(gsv) : -2;
}

}  // namespace zyn_test

#endif
