/* The public header of libzyn: every exported function and data item of the library.
 *
 * Each package keeps its declarations in its own header; this one gathers them. */
#ifndef ZYN_API_ZYN_H
#define ZYN_API_ZYN_H

#include "api/zyn_base.h"
#include "runtime/containers/bitvec.h"
#include "runtime/containers/hash.h"
#include "runtime/containers/hmap.h"
#include "runtime/containers/math.h"
#include "runtime/containers/oldkhash.h"
#include "runtime/containers/omap.h"
#include "runtime/containers/revname.h"
#include "runtime/containers/smap.h"
#include "runtime/io/fname.h"
#include "runtime/io/io.h"
#include "runtime/io/ostr.h"
#include "runtime/io/txtfile.h"
#include "runtime/memory/allocator.h"
#include "runtime/memory/heap.h"
#include "runtime/memory/mem.h"
#include "runtime/messages/msg.h"
#include "runtime/os/kos.h"
#include "runtime/strings/args.h"
#include "runtime/strings/atol.h"
#include "runtime/strings/format.h"
#include "runtime/strings/template.h"
#include "runtime/strings/wildcard.h"
#include "runtime/utl.h"
#include "storage/kct/kct.h"

#endif
