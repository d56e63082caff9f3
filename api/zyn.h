/* The public header of libzyn: every exported function and data item of the library.
 *
 * Each package keeps its declarations in its own header; this one gathers them. */
#ifndef ZYN_API_ZYN_H
#define ZYN_API_ZYN_H

#include "api/zyn_base.h"
#include "runtime/charset/charmap.h"
#include "runtime/charset/charset.h"
#include "runtime/charset/guess.h"
#include "runtime/containers/sort.h"
#include "runtime/io/fname.h"
#include "runtime/io/io.h"
#include "runtime/io/ostr.h"
#include "runtime/io/txtfile.h"
#include "runtime/locale/locale.h"
#include "runtime/memory/allocator.h"
#include "runtime/memory/heap.h"
#include "runtime/memory/mem.h"
#include "runtime/memory/pool.h"
#include "runtime/messages/msg.h"
#include "runtime/os/kos.h"
#include "runtime/strings/args.h"
#include "runtime/strings/atol.h"
#include "runtime/strings/format.h"
#include "runtime/strings/scan.h"
#include "runtime/strings/strutil.h"
#include "runtime/strings/wildcard.h"
#include "runtime/tasks/callback.h"
#include "runtime/tasks/console.h"
#include "runtime/tasks/kq.h"
#include "runtime/tasks/memstats.h"
#include "runtime/tasks/sync.h"
#include "runtime/tasks/task.h"
#include "runtime/tasks/thread.h"
#include "runtime/utl.h"
#include "storage/kct/kct.h"

#endif
