// Finding data files: the installation search at start-up, IO_findfile's five kinds, and the
// wrappers used by the configuration readers and the gateways.
#include <string.h>
#include <strings.h>

#include <string>

#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/utl.h>
#include "runtime/gsv.h"
#include "runtime/io/io_internal.h"
#include "runtime/locale/loc_lib.h"
#include "runtime/paths/paths_lib.h"

namespace {

constexpr const char kMarker[] = "english/zyn20.rsd";
constexpr const char kLegacyMarker[] = "legacy/topic31.ddd";
constexpr const char kProductTag[] = "zyn20";
constexpr int kYieldSearch = 4;

bool Fits(const std::string& s) {
  return s.size() < IO_NAME_SIZE;
}

// s in normal form with one trailing `/`; empty when it does not fit.
std::string AsDirectory(Gsv* gsv, std::string s) {
  if (s.empty() || !Fits(s)) return {};
  char buf[IO_NAME_SIZE];
  memcpy(buf, s.c_str(), s.size() + 1);
  IO_fname_fixup(gsv, buf);
  s = buf;
  if (s.empty()) s = "./";
  if (s.back() != '/') s += '/';
  return Fits(s) ? s : std::string();
}

// An imported copy of text; empty when there is none or it cannot be imported.
std::string Imported(Gsv* gsv, const char* text) {
  if (text == nullptr || text[0] == '\0') return {};
  char buf[IO_NAME_SIZE];
  if (IO_fname_import(gsv, text, buf) == nullptr) return {};
  return buf;
}

// The directory part of a program name, with its `/`; empty when it has none, so that a bare
// program name (one the platform found along PATH) never makes the current directory a
// candidate.
std::string ProgramDirectory(Gsv* gsv, const std::string& argv0) {
  if (argv0.empty()) return {};
  int off = IO_leadpath(gsv, argv0.c_str());
  if (off < 0) return argv0[0] == '/' ? std::string("/") : std::string();
  return argv0.substr(0, static_cast<size_t>(off) + 1);
}

// The parent of an accepted directory (which ends in `/`), without a trailing `/`.
std::string Parent(const std::string& dir) {
  std::string s = dir;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t cut = s.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return s.substr(0, cut);
}

struct Search {
  Gsv* gsv;
  IoPkg* io;
  std::string accepted;  // the candidate directory that was accepted
};

// Probes P; on acceptance fills the install and program paths and the installation directory.
bool Probe(Search& s, const std::string& raw) {
  Gsv* gsv = s.gsv;
  std::string p = AsDirectory(gsv, raw);
  if (p.empty() || !Fits(p + kMarker)) return false;
  if (IO_isfile(gsv, (p + kMarker).c_str()) != 1) return false;

  // The locale directory: the current locale's, else the one named at start-up, else "default"
  // when the installation has one, else "english".
  std::string locale;
  if (const char* name = LocSessionLocaleName(gsv)) locale = name;
  if (locale.empty()) locale = IO_isdir(gsv, (p + "default").c_str()) == 1 ? "default" : "english";
  IoPkg* io = s.io;
  IO_path_prepend(gsv, &io->install_path, (p + locale + "/").c_str());
  IO_path_append(gsv, &io->install_path, p.c_str());
  IO_path_prepend(gsv, &io->prog_path, p.c_str());

  if (PathsSetInstallDir(gsv, Parent(p).c_str()) < 0) return false;
  memcpy(gsv->home_dir, p.c_str(), p.size() + 1);  // fits: p is shorter than IO_NAME_SIZE

  if (!io->legacy_added && IO_isfile(gsv, (p + kLegacyMarker).c_str()) == 1) {
    IO_path_append(gsv, &io->install_path, (p + "legacy/").c_str());
    IO_path_append(gsv, &io->prog_path, (p + "legacy/").c_str());
    io->legacy_added = 1;
  }
  return true;
}

// D, D/common/, D/../common/, D/../../common/, D/zynhome/.
bool Candidate(Search& s, const std::string& d) {
  if (d.empty()) return false;
  for (const char* suffix : {"", "common/", "../common/", "../../common/", "zynhome/"}) {
    if (Probe(s, d + suffix)) {
      s.accepted = d;
      return true;
    }
  }
  UTL_yield(s.gsv, kYieldSearch);  // the application's turn; the search goes on whatever it says
  return false;
}

// Copies result into out unless it is out already; -2 (out empty) when it does not fit.
int Deliver(const char* result, char* out, int status) {
  if (out == nullptr) return -2;
  if (result == nullptr) {
    out[0] = '\0';
    return -2;
  }
  if (result != out) {
    size_t n = strlen(result);
    if (n >= IO_NAME_SIZE) {
      out[0] = '\0';
      return -2;
    }
    memmove(out, result, n + 1);
  }
  return status;
}

// dir/abc.ext -> dir/abc/abc.ext; empty when it does not fit.
std::string OwnDirectoryForm(Gsv* gsv, const std::string& name) {
  const char* text = name.c_str();
  const char* fname = IO_getfname(gsv, text);
  const char* ext = IO_get_extension(gsv, text);
  std::string s = name.substr(0, static_cast<size_t>(ext - text)) + "/" + fname;
  return Fits(s) ? s : std::string();
}

int FindOwnOrPlain(Gsv* gsv, const std::string& name, std::string* found) {
  std::string own = OwnDirectoryForm(gsv, name);
  if (!own.empty() && IO_isfile(gsv, own.c_str()) == 1) {
    *found = own;
    return 1;
  }
  if (IO_isfile(gsv, name.c_str()) == 1) {
    *found = name;
    return 1;
  }
  return 0;
}

int FindKind2(Gsv* gsv, const std::string& name, char* out) {
  std::string found;
  if (FindOwnOrPlain(gsv, name, &found)) return Deliver(found.c_str(), out, 0);
  if (!IO_is_abs(gsv, name.c_str())) {
    for (IoPath* e = IO_get_datapath(gsv); e != nullptr; e = e->next) {
      std::string full = std::string(e->directory) + name;
      if (Fits(full) && FindOwnOrPlain(gsv, full, &found)) return Deliver(found.c_str(), out, 0);
    }
  }
  std::string own = OwnDirectoryForm(gsv, name);
  std::string own_dir = own.empty() ? std::string() : own.substr(0, own.rfind('/'));
  bool dir = !own_dir.empty() && IO_isdir(gsv, own_dir.c_str()) == 1;
  Deliver(dir ? own.c_str() : name.c_str(), out, 0);
  return -2;
}

}  // namespace

extern "C" {

ZYN_API int IO_init_find(Gsv* gsv, const char* second_directory, const char* argv0,
                         const char* first_directory) {
  if (gsv == nullptr || gsv->io == nullptr) return -2;
  IoPkg* io = gsv->io;
  IO_path_free(gsv, &io->install_path);
  IO_path_free(gsv, &io->prog_path);
  Search s{gsv, io, {}};

  std::string first = Imported(gsv, first_directory);
  std::string second = Imported(gsv, second_directory);
  std::string program = ProgramDirectory(gsv, Imported(gsv, argv0));
  // A home directory is a directory: it is probed itself, whether or not it ends in `/`.
  std::string first_dir = first.empty() ? std::string() : AsDirectory(gsv, first);
  std::string second_dir = second.empty() ? std::string() : AsDirectory(gsv, second);
  std::string program_dir = AsDirectory(gsv, program);

  bool found = Candidate(s, first_dir);
  if (!found && !first_dir.empty()) IO_path_append(gsv, &io->prog_path, first_dir.c_str());
  if (!found) {
    found = Candidate(s, second_dir);
    if (!found && !second_dir.empty()) IO_path_append(gsv, &io->prog_path, second_dir.c_str());
  }
  if (!found) found = Candidate(s, program_dir);
  if (!found) {
    // PATH is `:`-separated here; an empty entry would be the current directory and is not a
    // candidate.
    const char* path = UTL_getenv(gsv, "PATH");
    std::string all = path != nullptr ? path : "";
    size_t at = 0;
    while (!found && at <= all.size()) {
      size_t end = all.find(':', at);
      if (end == std::string::npos) end = all.size();
      std::string entry = all.substr(at, end - at);
      at = end + 1;
      if (entry.empty()) continue;
      std::string dir = Imported(gsv, entry.c_str());
      if (!dir.empty()) found = Candidate(s, AsDirectory(gsv, dir));
    }
  }
  if (!program_dir.empty() && (!found || s.accepted != program_dir))
    IO_path_append(gsv, &io->prog_path, program_dir.c_str());

  if (IO_get_install_dir(gsv) != nullptr) return 0;
  MSG_message(gsv, MCLASS_ERROR, MSG_B_NO_INSTALL);
  return -2;
}

ZYN_API int IO_findfile(Gsv* gsv, const char* root, const char* name, char* out, int kind) {
  if (name == nullptr) {
    if (out != nullptr) out[0] = '\0';
    return -2;
  }
  std::string n(name);  // out may be name
  char buf[IO_NAME_SIZE];
  const bool absolute = IO_is_abs(gsv, name) != 0;
  switch (kind) {
    case 0: {
      if (absolute) return Deliver(n.c_str(), out, 0);
      return Deliver(IO_rootcat(gsv, root, n.c_str(), buf), out, 0);
    }
    case 2:
      return FindKind2(gsv, n, out);
    case 1:
    case 3:
    case 4:
    case 5:
      break;
    default:
      UTL_internal_error(gsv, 2, "IO_findfile(gsv, %d)", kind);
      if (out != nullptr) out[0] = '\0';
      return -2;
  }
  if (absolute) {
    int r = Deliver(n.c_str(), out, 0);
    return (r == 0 && IO_isfile(gsv, out) == 1) ? 0 : -2;
  }
  if ((kind == 4 || kind == 5) && n.size() <= 3) n = std::string(kProductTag) + "." + n;
  if (kind == 1) {
    const char* r = IO_rootcat(gsv, root, n.c_str(), buf);
    if (Deliver(r, out, 0) != 0) return -2;
    return IO_isfile(gsv, out) == 1 ? 0 : -2;
  }
  if (kind == 3) {
    const char* r = IO_rootcat(gsv, root, n.c_str(), buf);
    std::string beside = r != nullptr ? r : "";
    if (!beside.empty() && IO_isfile(gsv, beside.c_str()) == 1)
      return Deliver(beside.c_str(), out, 0);
    if (IO_path_find(gsv, IO_get_datapath(gsv), n.c_str(), buf) == 0) return Deliver(buf, out, 0);
    return r != nullptr ? Deliver(beside.c_str(), out, 1) : Deliver(nullptr, out, 0);
  }
  IoPath* list = nullptr;
  if (gsv != nullptr && gsv->io != nullptr)
    list = kind == 4 ? gsv->io->install_path : gsv->io->prog_path;
  if (IO_path_find(gsv, list, n.c_str(), buf) == 0) return Deliver(buf, out, 0);
  std::string where = list != nullptr ? std::string(list->directory) + n : n;
  if (!Fits(where)) return Deliver(nullptr, out, 0);
  return Deliver(where.c_str(), out, 1);
}

ZYN_API int IO_findfile_new_path(Gsv* gsv, const char* root, const char* name, IoPath* list,
                                 char* out, int kind) {
  if (gsv == nullptr || gsv->io == nullptr) return IO_findfile(gsv, root, name, out, kind);
  std::string n(name != nullptr ? name : "");  // out may be name
  IoPath* saved = gsv->io->data_path;
  gsv->io->data_path = list;
  int r = IO_findfile(gsv, root, name, out, kind);
  gsv->io->data_path = saved;
  if (r == 0) return 0;
  return IO_findfile(gsv, root, name != nullptr ? n.c_str() : nullptr, out, kind);
}

ZYN_API int WRAP_findfile(Gsv* gsv, const char* name, const char* extension, char* out) {
  if (name == nullptr || extension == nullptr || out == nullptr) return -2;
  size_t n = strlen(name);
  if (n >= IO_NAME_SIZE) {
    MSG_message(gsv, MCLASS_ERROR, WRAP_E_NOTFOUND, name, extension);
    return WRAP_E_NOTFOUND;
  }
  memmove(out, name, n + 1);
  std::string original(out);
  if (IO_add_extension(gsv, out, extension, 0) == nullptr ||
      strcasecmp(IO_get_extension(gsv, out) + 1, extension) != 0) {
    memcpy(out, original.c_str(), original.size() + 1);
    MSG_message(gsv, MCLASS_ERROR, WRAP_E_EXTENSION, original.c_str(), extension);
    return WRAP_E_EXTENSION;
  }
  if (IO_findfile(gsv, nullptr, out, out, 2) == 0) return 0;
  MSG_message(gsv, MCLASS_ERROR, WRAP_E_NOTFOUND, out, extension);
  return WRAP_E_NOTFOUND;
}

ZYN_API int WRAP_fixup_findfile(Gsv* gsv, const char* name, const char* extension, char* out) {
  char imported[IO_NAME_SIZE];
  if (name == nullptr || IO_fname_import(gsv, name, imported) == nullptr) return -2;
  return WRAP_findfile(gsv, imported, extension, out);
}

}  // extern "C"
