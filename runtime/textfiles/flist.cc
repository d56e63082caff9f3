// File lists: command-line style arguments expanded into file names, through list files (one
// name a line) and wild-card patterns, with a default extension.
#include <string.h>

#include <string>

#include <zyn/dir.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/search.h>
#include <zyn/txtfile.h>
#include <zyn/wildcard.h>
#include "runtime/gsv.h"

namespace {

int Deliver(Gsv* gsv, IoFlist* flist, char* out) {
  if (flist->extension != nullptr) IO_add_extension(gsv, out, flist->extension, 0);
  return 0;
}

void CloseListing(Gsv* gsv, IoFlist* flist) {
  IO_dirclose(gsv, flist->listing);
  flist->listing = nullptr;
}

void CloseStream(IoFlist* flist) {
  TxtFileFree(static_cast<TxtFile*>(flist->stream));
  flist->stream = nullptr;
}

// The name a list-file line gives: a quoted text up to its closing quote (or the line's end),
// else the whole line; empty for lines to skip.
std::string LineName(const char* text, int32_t length) {
  std::string line(text, static_cast<size_t>(length));
  if (line.empty() || line[0] == '#') return {};
  if (line[0] == '"' || line[0] == '\'') {
    size_t end = line.find(line[0], 1);
    line = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  if (line.size() > IO_NAME_SIZE - 1) line.resize(IO_NAME_SIZE - 1);
  return line;
}

}  // namespace

extern "C" {

ZYN_API int IO_flist_init(Gsv*, IoFlist* flist, int count, const void* arguments,
                          const char* extension) {
  if (flist == nullptr) return -2;
  flist->count = count;
  flist->arguments = arguments;
  flist->stream = nullptr;
  flist->listing = nullptr;
  flist->extension = extension;
  return 0;
}

ZYN_API int IO_flist_next(Gsv* gsv, IoFlist* flist, char* out) {
  if (flist == nullptr || out == nullptr) return -3;
  for (;;) {
    if (flist->listing != nullptr) {
      int r = IO_dirread(gsv, flist->listing, out);
      if (r == 0) return Deliver(gsv, flist, out);
      CloseListing(gsv, flist);
      if (r != -1) return -3;
      continue;
    }
    if (flist->stream != nullptr) {
      const char* text = nullptr;
      int32_t length = 0;
      if (TxtFileRead(static_cast<TxtFile*>(flist->stream), &text, &length) != 0) {
        CloseStream(flist);  // the end of the list file
        continue;
      }
      std::string name = LineName(text, length);
      if (name.empty()) continue;
      if (IO_fname_import(gsv, name.c_str(), out) == nullptr) continue;
      return Deliver(gsv, flist, out);
    }

    // The next argument.
    if (flist->count == 0 || flist->arguments == nullptr) return -2;
    const char* arg;
    bool list_file;
    if (flist->count < 0) {
      arg = static_cast<const char*>(flist->arguments);
      flist->count = 0;
      list_file = true;
    } else {
      auto* args = static_cast<const char* const*>(flist->arguments);
      arg = args[0];
      flist->arguments = args + 1;
      --flist->count;
      list_file = arg != nullptr && arg[0] == '@';
      if (list_file) ++arg;
    }
    if (arg == nullptr || IO_fname_import(gsv, arg, out) == nullptr) continue;
    if (list_file) {
      TxtFile* reader = nullptr;
      int mask =
          MsgClassPushMask(gsv, MCLASS_BIT(MCLASS_FATAL));  // reported below, once, as a list file
      int r = TxtFileNew(gsv, &reader, out);
      MsgClassPushMask(gsv, mask);
      if (r != 0) {
        MSG_message(gsv, MCLASS_ERROR, IO_E_LISTFILE, out);
        return -3;
      }
      flist->stream = reader;
      continue;
    }
    const char* fname = IO_getfname(gsv, out);
    if (STR_wildcard_test(gsv, fname, 0, 0) != 0) return Deliver(gsv, flist, out);
    std::string pattern(fname);
    std::string dir(out, static_cast<size_t>(fname - out));
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    IoDir* listing = nullptr;
    if (IO_diropen(gsv, &listing, dir.empty() ? nullptr : dir.c_str(), pattern.c_str(), 0) != 0)
      return -3;
    flist->listing = listing;
  }
}

}  // extern "C"
