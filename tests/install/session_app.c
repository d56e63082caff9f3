/* A program built against an installed libzyn that uses the public API's sessions as an
 * application does, with only the installed files: sessions made without threads and with
 * tasks, spawned with and without the first session's collections and with the first session's
 * security number, freed in both orders; the static information block; a freed handle; and a
 * table of bad ZynSessionNew records, each refused with its status. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <zyn/zyn.h>

/* Runs a fixed series of calls against the library and turns each outcome into a pass or a line on
   stderr. The main function stores the prefix, then runs four session rounds, the static block,
   the refused records and the API vector, with the callback check after the records that could
   trigger it. Helpers build zeroed, versioned records, and a failed check sets a shared flag
   without stopping the run, so one run can report several failures. That flag becomes the exit
   status. */
static const char* g_prefix;
static int g_failed;

static void Check(int ok, const char* what, int got) {
  if (!ok) {
    fprintf(stderr, "session_app: %s (status %d)\n", what, got);
    g_failed = 1;
  }
}

/* Reads g_prefix, so main must have set it first. Zeroing the whole record keeps the reserved
   fields at 0, which the library insists on. */
static ZynSessionNewArg Record(void) {
  ZynSessionNewArg r;
  memset(&r, 0, sizeof r);
  r.size = (uint16_t)sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = g_prefix;
  return r;
}

static ZynSessionSpawnArg SpawnRecord(void) {
  ZynSessionSpawnArg r;
  memset(&r, 0, sizeof r);
  r.size = (uint16_t)sizeof r;
  r.version = ZYN_VERSION;
  return r;
}

/* Returns 0 when the information can't be had. Neither caller expects 0, so such a failure shows
   up as a failed check. */
static uint32_t SecurityOf(ZynSession* s) {
  ZynSessionInfoArg r;
  ZynSessionInfo* b = NULL;
  uint32_t number = 0;
  memset(&r, 0, sizeof r);
  r.size = (uint16_t)sizeof r;
  r.version = ZYN_VERSION;
  if (ZynSessionGetInfo(s, &r, &b) != 0 || b == NULL) return 0;
  /* Copied out first, because the block is given back on the next line. */
  number = b->security_number;
  ZynSessionGetInfoFree(b);
  return number;
}

static void Sessions(uint16_t thread_flags, int first_goes_first) {
  ZynSessionNewArg r = Record();
  ZynSession* first = NULL;
  ZynSession* copied = NULL;
  ZynSession* bare = NULL;
  ZynSessionSpawnArg spawn = SpawnRecord();
  int status;
  r.thread_flags = thread_flags;
  r.security_number = 5;
  status = ZynSessionNew(&first, &r);
  Check(status == 0 && first != NULL, "ZynSessionNew", status);
  /* Everything below spawns from this session, so there is nothing left to test without it. */
  if (first == NULL) return;
  spawn.security_number = 5; /* the first session's: the spawned one has none */
  status = ZynSessionSpawn(first, &copied, &spawn);
  Check(status == 0, "spawn with collection count 0", status);
  /* The same record is reused: only the collection count and the security number change between
     the two spawns. */
  spawn.collection_count = ZYN_COUNT_NONE;
  spawn.security_number = 6;
  status = ZynSessionSpawn(first, &bare, &spawn);
  Check(status == 0, "spawn with collection count 0xFFFF", status);
  Check(SecurityOf(copied) == 0xFFFFFFFFu, "a spawn given the first's security number", 0);
  Check(SecurityOf(bare) == 6, "a spawn's own security number", 0);
  Check(ZynSessionFree(bare) == 0, "free of a spawned session", 0);
  Check(ZynSessionFree(first_goes_first ? first : copied) == 0, "free of one of two", 0);
  status = ZynSessionFree(first_goes_first ? copied : first);
  Check(status == 0, "free of the last session", status);
  /* Repeats the choice made for the last free, so it passes the handle just released: copied when
     first_goes_first is set, otherwise first. */
  status = ZynSessionFree(first_goes_first ? copied : first);
  Check(status == ZYN_E_HANDLE, "free of a freed handle", status);
  Check(ZynSessionGetGsv(first) == NULL, "the state of a freed session", 0);
}

static int g_yield_called;
static int Yield(uintptr_t argument, int kind) {
  (void)argument;
  (void)kind;
  g_yield_called = 1;
  return 0;
}

struct BadRecord {
  const char* what;
  int status;
};

static void BadRecords(void) {
  static const struct BadRecord cases[] = {
      {"offset 104 set", ZYN_E_RESERVED},   {"a byte short", ZYN_E_RECORD},
      {"a byte long", ZYN_E_RECORD},        {"version 578", ZYN_E_RECORD},
      {"version 0", 0},                     {"thread flags 2", ZYN_E_VALUE},
      {"flags 8 with a yield callback", ZYN_E_VALUE},
  };
  /* The index ties each table row to a switch case, and the last row, 6, lands in default. A new
     row needs its own case, or it would silently repeat the yield test. */
  size_t i;
  ZynSessionNewArg r = Record();
  ZynSession* s = NULL;
  Check(ZynSessionNew(NULL, &r) == ZYN_E_VALUE, "a null out-pointer", 0);
  Check(ZynSessionNew(&s, NULL) == ZYN_E_VALUE, "a null record", 0);
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    int status;
    /* A fresh record each round leaves one deviation at a time, so the status can be traced to it. */
    r = Record();
    switch (i) {
      case 0: r.reserved104 = 1; break;
      case 1: r.size = (uint16_t)(ZYN_SESSION_NEW_MIN - 1); break;
      case 2: r.size = (uint16_t)(ZYN_SESSION_NEW_MAX + 1); break;
      /* The value follows ZYN_VERSION, while the number in the row's label is fixed text. */
      case 3: r.version = ZYN_VERSION + 1; break;
      case 4: r.version = 0; break;
      case 5: r.thread_flags = ZYN_THREADS_REFUSED; break;
      default: r.thread_flags = ZYN_SERVICE_THREADS; r.yield = Yield; break;
    }
    /* Row 4 succeeds and its session is freed, so without this reset row 5 would find the old
       handle and fail the null check. */
    s = NULL;
    status = ZynSessionNew(&s, &r);
    Check(status == cases[i].status, cases[i].what, status);
    if (status == 0) Check(ZynSessionFree(s) == 0, "free after version 0", 0);
    else Check(s == NULL, "nothing handed out on failure", status);
  }
}

static void StaticBlock(void) {
  ZynSessionInfo* b = NULL;
  int status = ZynSessionGetInfo(NULL, NULL, &b);
  Check(status == 0 && b != NULL, "the static block", status);
  if (b == NULL) return;
  Check(b->size == ZYN_SESSION_INFO_MAX && b->version == ZYN_VERSION, "its header", 0);
  Check(b->notice_count > 0 && b->notices != NULL, "its notices", 0);
  Check(ZynSessionGetInfoFree(b) == 0, "its free", 0);
}

int main(int argc, char** argv) {
  const ZynApiFn* vector = NULL;
  if (argc < 2) {
    fprintf(stderr, "usage: %s PREFIX\n", argv[0]);
    return 2;
  }
  g_prefix = argv[1];
  Sessions(0, 0);
  Sessions(0, 1);
  Sessions(ZYN_TASKS, 0);
  Sessions(ZYN_TASKS, 1);
  StaticBlock();
  BadRecords();
  Check(zynApiVectorGet(&vector) == 0 && vector == ZynApiVector, "the API vector", 0);
  /* Check doesn't stop the run, so the vector may still be null here and is tested before it is
     indexed. */
  Check(vector != NULL && vector[ZYN_SLOT_SESSION_NEW] == (ZynApiFn)ZynSessionNew,
        "its first slot", 0);
  Check(g_yield_called == 0, "no yield callback of a refused record", 0);
  if (!g_failed) puts("sessions: made, spawned, freed and refused as told");
  return g_failed;
}
