// Stand-ins for packages that are not built yet.
//
// Start-up, the message package and the formatter call into packages of later layers (the file
// layer's output slots, the console, the memory budget, dates, locales, container files, tasks).
// Until a package exists, this file declares the smallest honest behaviour of each call it needs,
// under the call's own name and signature, so callers need no change when the package lands:
// the package's real definition replaces the one in seams.cc. None of these is exported.
#ifndef ZYN_RUNTIME_SEAMS_H
#define ZYN_RUNTIME_SEAMS_H

#include <zyn/base.h>
#include <zyn/console.h>
#include <zyn/dir.h> /* IO_dirscan: built */
#include <zyn/io.h>
#include <zyn/locale.h>
#include <zyn/memstats.h>
#include <zyn/search.h> /* IO_init_find, IO_findfile, WRAP_filearg: built */
#include <zyn/thread.h>

ZYN_BEGIN_DECLS

// Record database (container files and the device pool: <zyn/kct.h>).
int KDBE_initialize(Gsv* gsv);

ZYN_END_DECLS

#endif
