/* All of libzyn's public interface: every exported function and data item, with the records
 * and constants that go with them.
 *
 * Each package has its own public header (<zyn/heap.h>, <zyn/kct.h>, ...), which compiles alone
 * in C and in C++; this one includes them all. */
#ifndef ZYN_ZYN_H
#define ZYN_ZYN_H

#include <zyn/allocator.h>
#include <zyn/api.h>
#include <zyn/args.h>
#include <zyn/arrsp.h>
#include <zyn/arrx.h>
#include <zyn/atol.h>
#include <zyn/avl.h>
#include <zyn/base.h>
#include <zyn/bitvec.h>
#include <zyn/callback.h>
#include <zyn/cdb.h>
#include <zyn/charmap.h>
#include <zyn/charset.h>
#include <zyn/collection.h>
#include <zyn/console.h>
#include <zyn/dir.h>
#include <zyn/doclists.h>
#include <zyn/docpipe.h>
#include <zyn/drvr.h>
#include <zyn/filterop.h>
#include <zyn/fname.h>
#include <zyn/format.h>
#include <zyn/frame.h>
#include <zyn/guess.h>
#include <zyn/hash.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>
#include <zyn/hmap.h>
#include <zyn/index.h>
#include <zyn/io.h>
#include <zyn/kct.h>
#include <zyn/kdate.h>
#include <zyn/kdb.h>
#include <zyn/kdir.h>
#include <zyn/kfloat.h>
#include <zyn/knowledge.h>
#include <zyn/kos.h>
#include <zyn/kq.h>
#include <zyn/lexer.h>
#include <zyn/list.h>
#include <zyn/locale.h>
#include <zyn/locfiles.h>
#include <zyn/marr1.h>
#include <zyn/math.h>
#include <zyn/mem.h>
#include <zyn/memstats.h>
#include <zyn/msg.h>
#include <zyn/msgdb.h>
#include <zyn/nmap.h>
#include <zyn/oldkhash.h>
#include <zyn/omap.h>
#include <zyn/ostr.h>
#include <zyn/pool.h>
#include <zyn/pref.h>
#include <zyn/profiles.h>
#include <zyn/query.h>
#include <zyn/retrieval.h>
#include <zyn/revname.h>
#include <zyn/scan.h>
#include <zyn/search.h>
#include <zyn/slst.h>
#include <zyn/smap.h>
#include <zyn/sort.h>
#include <zyn/strutil.h>
#include <zyn/sync.h>
#include <zyn/task.h>
#include <zyn/tdim.h>
#include <zyn/template.h>
#include <zyn/thread.h>
#include <zyn/tpc.h>
#include <zyn/tpop.h>
#include <zyn/tstr.h>
#include <zyn/tstrcmp.h>
#include <zyn/tstrflt.h>
#include <zyn/txtfile.h>
#include <zyn/utl.h>
#include <zyn/wildcard.h>

#endif
