// The public API's interface to the rest of the library (not exported): the core's record as the
// core set-up makes it, and the helpers the shells of every family share.
#ifndef ZYN_API_API_LIB_H
#define ZYN_API_API_LIB_H

#include <zyn/api.h>
#include <zyn/frame.h>
#include <zyn/kgw.h>

#include "api/frame/frame_lib.h"

struct Sema;
struct TpcSessionTab;

// The message sink's argument: the core while it stands; during the set-up and the teardown of
// the core only the caller's record (a copy), so that messages of those stretches still reach
// the application's handler.
struct ApiSinkArg {
  ZynCore* core;
  const ZynSessionNewArg* record;
};

// The core as the set-up makes it: the frame's core first, then what only the API reads.
struct ApiCore {
  ZynCore core;
  ZynSessionNewArg record;  // the caller's record (copy): handler, yield, service, lexer
  ApiSinkArg sink;          // the sink's argument while the core stands
  uint8_t handler_off;      // the caller asked for no API message handler
  uint8_t own_gsv;          // the set-up built the runtime (the teardown destroys it)
  Sema* sema;               // the API semaphore, made by the set-up (gsv->api_sema)
  char** driver_defs;       // "Driver_<name>" definitions of configuration text, kept while set
  int driver_def_count;
  int driver_def_capacity;
  TpcSessionTab* topic_table;  // the core's topic-set table, for a session without its own
  // The context of the document pipeline's "WrapLex" maker: the application's lexer callback
  // and its argument (set when the record names a lexer callback).
  KgwWrapLexContext wraplex;
};

inline ApiCore* ApiCoreOf(ZynCore* core) {
  return reinterpret_cast<ApiCore*>(core);
}

// A session's root task, taken out of its field for good (null when there is none to end): the
// field is shared with the task's own thread, which clears it when the task runs, so it is read
// and cleared in one atomic step; the value it holds while the task is being made is none.
Task* zynSessionRootTake(ZynSession* session);

// The collection family's start and stop: its teardown worker for objects of type 23.
void zynCollectionFamilyStart(Gsv* gsv);
void zynCollectionFamilyStop(Gsv* gsv);

// The query family's start and stop: the teardown workers of query parsers (25) and query
// histories (29).
void zynQueryFamilyStart(Gsv* gsv);
void zynQueryFamilyStop(Gsv* gsv);

// The text-field family's start and stop: the teardown worker of the session's text fields.
void zynTFieldFamilyStart(Gsv* gsv);
void zynTFieldFamilyStop(Gsv* gsv);

// The session's worker of ZynSessionSetInfo (also run at creation for the query history).
int zynSessionSetInfo(Gsv* gsv, ZynSession* session, const ZynSessionSetInfoArg* record);

// Runs the core's pending list at the end of a shell, unless a callback of a call runs: a session
// freed from a callback (even the last one) goes as soon as the call that ran the callback ends.
// True when the core is gone with it.
bool ApiPendingAtEnd(Gsv* gsv, ZynCore* core);

// A shell's common tail: the stored error for -2 (zynSysError), then the pending list
// (ApiPendingAtEnd), after which the gate is not left again when the core is gone.
int16_t ApiFinish(ZynGate& gate, Gsv* gsv, ZynCore* core, int status);

#endif
