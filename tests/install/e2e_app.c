/* The outside end-to-end test: a program built against an installed libzyn that does what an
 * application does, with nothing but the installed files and its own fixtures (a style folder
 * naming the file-system gateway, and three small text files, two of which hold "river").
 *
 * In order, with thread flags 0: a session and a new collection; the three files submitted
 * with immediate work; a search for "river" and its navigation; the fields of a result; its
 * highlights, mapped onto the file's text in two pieces; a delete
 * that leaves the open search at once and, after the service's pass, new searches; the frees.
 * Then the search and the reads again as background searches with tasks and with service
 * threads, a table of refusals, and last the security case: a document whose access value lies
 * above a spawned session's level is missing for that session (also to highlighting) and
 * readable for a higher one.
 *
 * Run as: e2e_app <installed prefix> <fixture folder>. */
#define _DEFAULT_SOURCE /* mkdtemp, nanosleep */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <zyn/zyn.h>

static const char* g_prefix;
static const char* g_fixtures;
static char g_folder[] = "/tmp/zyn-e2e-XXXXXX";
static char g_docs[3][512]; /* the three files, copied into the scratch folder */
static int g_failed;

/* ---- Messages: the lines the application's handler received since the last Clear. ---- */

#define LINES 64
static char g_lines[LINES][ZYN_MSG_LINE_SIZE];
static int g_line_count;
static int g_error_count; /* errors and warnings since the last Clear */

static int Handler(void* argument, const ZynMessageRecord* record) {
  (void)argument;
  if (record->type & (ZYN_MSG_FATAL | ZYN_MSG_ERROR | ZYN_MSG_WARNING)) ++g_error_count;
  if (g_line_count < LINES && record->text != NULL) {
    snprintf(g_lines[g_line_count], sizeof g_lines[0], "%s", record->text);
    ++g_line_count;
  }
  return 0;
}

static void Clear(void) {
  g_line_count = 0;
  g_error_count = 0;
}

/* Whether a message of code reached the handler since the last Clear: the formatted line names
 * the code (its message name), which MsgName forms from the code alone. */
static int Saw(ZynSession* session, int code) {
  char name[64];
  Gsv* gsv = ZynSessionGetGsv(session);
  if (gsv == NULL || MsgName(gsv, code, name) == NULL) return 0;
  for (int i = 0; i < g_line_count; ++i)
    if (strstr(g_lines[i], name) != NULL) return 1;
  return 0;
}

/* A failed check prints the messages the handler received since the last Clear. */
static void Check(int ok, const char* step, const char* what, long got) {
  if (!ok) {
    fprintf(stderr, "e2e_app: %s: %s (got %ld)\n", step, what, got);
    for (int i = 0; i < g_line_count; ++i) fprintf(stderr, "  %s\n", g_lines[i]);
    g_failed = 1;
  }
}

#define RECORD(r)                   \
  do {                              \
    memset(&(r), 0, sizeof(r));     \
    (r).size = (uint16_t)sizeof(r); \
    (r).version = ZYN_VERSION;      \
  } while (0)

/* ---- Sessions, collections, submissions. ---- */

static ZynSession* NewSession(uint16_t thread_flags) {
  Clear();
  ZynSessionNewArg r;
  RECORD(r);
  r.install_dir = g_prefix;
  r.thread_flags = thread_flags;
  r.security_number = 0xFFFFFFFFu; /* the first session is unrestricted */
  r.msg_handler = Handler;
  ZynSession* session = NULL;
  const int16_t s = ZynSessionNew(&session, &r);
  Check(s == 0 && session != NULL, "session", "a session opens", s);
  return session;
}

static ZynSession* Spawn(ZynSession* parent, uint32_t security_number) {
  ZynSessionSpawnArg r;
  RECORD(r);
  r.security_number = security_number;
  ZynSession* s = NULL;
  const int16_t status = ZynSessionSpawn(parent, &s, &r);
  Check(status == 0 && s != NULL, "security", "a spawned session", status);
  return s;
}

static ZynCollection* NewCollection(ZynSession* session, const char* name) {
  Clear();
  char path[600], style[600];
  snprintf(path, sizeof path, "%s/%s", g_folder, name);
  snprintf(style, sizeof style, "%s/style", g_fixtures);
  ZynCollectionOpenArg o;
  RECORD(o);
  o.path = path;
  o.style = style;
  o.create = ZYN_YES;
  o.service_level = TRN_SERVE_ADD | TRN_SERVE_DELETE;
  ZynCollection* c = NULL;
  const int16_t s = ZynCollectionOpen(session, &c, &o);
  Check(s == 0 && c != NULL, "collection", "a new collection is created and opened", s);
  return c;
}

typedef struct Ids {
  uint32_t status;
  uint32_t first;
  uint32_t last;
} Ids;

static Ids CollectionIds(ZynCollection* c) {
  Ids ids = {0, 0, 0};
  ZynCollectionGetInfoArg g;
  RECORD(g);
  ZynCollectionInfo* info = NULL;
  const int16_t s = ZynCollectionGetInfo(c, &g, &info);
  Check(s == 0 && info != NULL, "collection", "its information", s);
  if (info != NULL) {
    ids.status = info->status;
    ids.first = info->first_id;
    ids.last = info->last_id;
    Check(ZynCollectionGetInfoFree(info) == 0, "collection", "its information freed", 0);
  }
  return ids;
}

static int16_t Submit(ZynCollection* c, uint32_t operation, uint32_t count,
                      const char* const* entries, int immediate) {
  ZynCollectionSubmitArg a;
  RECORD(a);
  a.operation = operation;
  a.count = count;
  a.entries = entries;
  a.bulk_start = -1;
  a.immediate = immediate ? ZYN_SUBMIT_IMMEDIATE : 0;
  return ZynCollectionSubmit(c, &a);
}

static void AddTheFiles(ZynCollection* c) {
  Clear();
  const char* keys[3] = {g_docs[0], g_docs[1], g_docs[2]};
  const int16_t s = Submit(c, ZYN_SUBMIT_ADD, 3, keys, 1);
  Check(s >= 0, "submit", "three files added with immediate work", s);
  Check(CollectionIds(c).last == 3, "submit", "the highest id becomes 3", CollectionIds(c).last);
}

/* Lets the service run until it has nothing to do (sessions without service threads). */
static void Serve(ZynSession* session) {
  for (int i = 0; i < 1000 && ZynService(session) == 0; ++i) {
  }
}

/* ---- Searches. ---- */

static ZynSearch* Search(ZynSession* session, const char* query, int background, int16_t* status) {
  ZynSearchNewArg r;
  RECORD(r);
  r.query = query;
  r.background = background ? ZYN_YES : 0;
  ZynSearch* search = NULL;
  *status = ZynSearchNew(session, &search, &r);
  return search;
}

typedef struct Figures {
  int16_t status;
  uint32_t listed;
  uint16_t progress;
  int32_t max_docs;
} Figures;

static Figures Info(ZynSearch* search) {
  Figures f = {0, 0, 0, 0};
  ZynSearchInfoArg r;
  RECORD(r);
  ZynSearchInfo* info = NULL;
  f.status = ZynSearchGetInfo(search, &r, &info);
  if (info != NULL) {
    f.listed = info->listed;
    f.progress = info->progress;
    f.max_docs = info->max_docs;
    Check(ZynSearchGetInfoFree(info) == 0, "search", "its information freed", 0);
  }
  return f;
}

/* Waits for a background search to finish: the service advances it (tasks without service
 * threads), or the service's own threads do (then the program only looks). */
static Figures Finish(ZynSession* session, ZynSearch* search, uint16_t thread_flags) {
  Figures f = Info(search);
  for (int i = 0; i < 2000 && f.status == 0 && f.progress < 1000; ++i) {
    if (thread_flags & ZYN_SERVICE_THREADS) {
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, NULL);
    } else {
      ZynService(session);
    }
    f = Info(search);
  }
  return f;
}

/* ---- Document reads. ---- */

static int16_t ReadText(ZynSession* session, uint32_t id, const char* field, char* out,
                        size_t size) {
  ZynDocReadArg r;
  RECORD(r);
  r.id = id;
  r.field = field;
  r.kind = ZYN_DOCVAL_TEXT;
  ZynDocReadInfo* block = NULL;
  const int16_t s = ZynDocRead(session, &r, &block);
  out[0] = '\0';
  if (block != NULL) {
    snprintf(out, size, "%s", block->data != NULL ? (const char*)block->data : "");
    Check(ZynDocReadFree(block) == 0, "read", "the read block freed", 0);
  }
  return s;
}

/* Steps 3 and 4 on the collection c holding the three files: a search for "river" lists the two
 * files that hold it; navigation; the fields of its first result. Returns that result's id (0
 * when the steps could not run). */
static uint32_t SearchAndRead(ZynSession* session, uint16_t thread_flags, int background,
                              ZynSearch** kept) {
  const char* step = background ? "background search" : "search";
  int16_t s = 0;
  Clear();
  ZynSearch* search = Search(session, "river", background, &s);
  Check(s >= 0 && search != NULL, step, "a search for a word two files hold", s);
  if (search == NULL) return 0;
  /* Without service threads a background search waits for the application's ZynService. */
  if (background && !(thread_flags & ZYN_SERVICE_THREADS))
    Check(Info(search).progress < 1000, step, "pending until the service runs it",
          Info(search).progress);
  Figures f = background ? Finish(session, search, thread_flags) : Info(search);
  Check(f.status == 0, step, "its information", f.status);
  Check(f.listed == 2, step, "two documents listed", (long)f.listed);
  Check(f.progress == 1000, step, "progress 1000", f.progress);
  Check(f.max_docs == 500, step, "maximum 500", f.max_docs);
  uint32_t id = 0, n = 99;
  s = ZynSearchNthToDocId(search, 0, &id, NULL);
  Check(s == 0 && id >= 1 && id <= 3, step, "rank 0 is one of the three ids", (long)id);
  s = ZynSearchDocIdToNth(search, id, &n);
  Check(s == 0 && n == 0, step, "that id is rank 0", (long)n);

  char text[1024];
  Clear();
  s = ReadText(session, id, "ZynKgwKey", text, sizeof text);
  int path = 0;
  for (int i = 0; i < 3; ++i) path |= strcmp(text, g_docs[i]) == 0;
  Check(s == 0 && path, "read", "ZynKgwKey is the path of the file", s);
  if (s == 0) {
    /* The computed fields, read for the first rank of the search in one batch. */
    char expected[32];
    snprintf(expected, sizeof expected, "%u", id);
    const char* fields[3] = {"_ZynDocId", "_ZynDosType", "ZynKgwKey"};
    ZynDocReadBatchArg b;
    RECORD(b);
    b.search = search;
    b.first = 0;
    b.count = 1;
    b.field_count = 3;
    b.fields = fields;
    ZynDocReadBatchInfo* batch = NULL;
    Clear();
    s = ZynDocReadBatch(session, &b, &batch);
    Check(s == 0 && batch != NULL, "read", "a batch of the first rank's fields", s);
    if (batch != NULL) {
      Check(batch->doc_count == 1 && batch->field_count == 3, "read", "one document, three fields",
            (long)batch->doc_count);
      if (batch->doc_count == 1 && batch->field_count == 3) {
        Check(strcmp(batch->values[0], expected) == 0, "read", "_ZynDocId is the id", 0);
        Check(strcmp(batch->values[1], "txt") == 0, "read", "_ZynDosType is txt", 0);
        Check(strcmp(batch->values[2], text) == 0, "read", "the batch's key is the read's", 0);
      }
      Check(ZynDocReadBatchFree(batch) == 0, "read", "the batch freed", 0);
    }
  }
  if (kept != NULL) {
    *kept = search;
  } else {
    Check(ZynSearchFree(search) == 0, step, "the search freed", 0);
  }
  return id;
}

/* ---- Highlighting. ---- */

/* The hits of the search's query in document id through ZynHighlightRead (kind 3: each entry
 * holds the word), then its file's text mapped in two pieces cut before the word: the first
 * piece has no hit, the second reports the word at its offset in the whole text. */
static void HighlightFirst(ZynSession* session, ZynSearch* search, uint32_t id, const char* word) {
  char path[1024], text[1024];
  Clear();
  int16_t s = ReadText(session, id, "ZynKgwKey", path, sizeof path);
  FILE* f = s == 0 ? fopen(path, "rb") : NULL;
  Check(f != NULL, "highlight", "the document's file", s);
  if (f == NULL) return;
  const size_t length = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[length] = '\0';
  const char* at = strstr(text, word);
  Check(at != NULL && at > text, "highlight", "the file holds the word", 0);
  if (at == NULL || at == text) return;
  ZynHighlightReadArg r;
  RECORD(r);
  r.search = search;
  r.id = id;
  r.kind = ZYN_HIGHLIGHT_TEXTS;
  ZynHighlightInfo* b = NULL;
  s = ZynHighlightRead(session, &r, &b);
  Check(s == 0 && b != NULL, "highlight", "the hits of the result", s);
  if (b == NULL) return;
  Check(b->entry_count == 1 && b->id == id, "highlight", "one hit", (long)b->entry_count);
  for (const HlInst* e = b->entries; e != NULL; e = e->next) {
    int same = e->text != NULL && strlen(e->text) == strlen(word);
    for (size_t i = 0; same && word[i] != '\0'; ++i) same = (e->text[i] | 0x20) == (word[i] | 0x20);
    Check(same, "highlight", "a kind 3 entry holds the word", 0);
  }
  const uint32_t cut = (uint32_t)(at - text) - 1; /* before the blank ahead of the word */
  s = ZynHighlightMS(b, text, cut);
  Check(s == 0 && b->offset_count == 0, "highlight", "no hit in the first piece",
        (long)b->offset_count);
  s = ZynHighlightMS(b, text + cut, (uint32_t)length - cut);
  const uint32_t expected = (uint32_t)strlen(word) << 24 | (uint32_t)(at - text);
  Check(s == 0 && b->offset_count == 1 && b->offsets[0] == expected, "highlight",
        "the second piece's offset continues the first's",
        b->offset_count == 1 ? (long)b->offsets[0] : -1L);
  Check(ZynHighlightReadFree(b) == 0, "highlight", "the block freed", 0);
  Check(ZynHighlightReadFree(b) == ZYN_E_RECORD, "highlight", "a block freed twice", 0);
}

/* ---- The road: steps 1 to 6 with thread flags 0. ---- */

static void Road(void) {
  ZynSession* session = NewSession(0);
  if (session == NULL) return;
  ZynCollection* c = NewCollection(session, "road");
  if (c != NULL) {
    const Ids ids = CollectionIds(c);
    Check(ids.status == 1, "collection", "status 1", ids.status);
    Check(ids.first == 1, "collection", "first id 1", ids.first);
    Check(ids.last == 0, "collection", "highest id 0", ids.last);
    AddTheFiles(c);
    ZynSearch* search = NULL;
    const uint32_t id = SearchAndRead(session, 0, 0, &search);
    if (id != 0 && search != NULL) HighlightFirst(session, search, id, "river");
    if (id != 0 && search != NULL) {
      ZynDocDeleteArg d;
      RECORD(d);
      d.count = 1;
      d.ids = &id;
      Clear();
      int16_t s = ZynDocDelete(session, &d);
      Check(s == 0, "delete", "the document deleted", s);
      if (s == 0) {
        uint32_t n = 0;
        Check(ZynSearchDocIdToNth(search, id, &n) < 0, "delete",
              "the document is gone from the open search at once", (long)n);
        Serve(session);
        ZynSearch* again = Search(session, "river", 0, &s);
        Check(s >= 0 && again != NULL, "delete", "a new search", s);
        if (again != NULL) {
          Check(Info(again).listed == 1, "delete", "the new search lists 1", Info(again).listed);
          Check(ZynSearchFree(again) == 0, "delete", "the new search freed", 0);
        }
        Check(CollectionIds(c).last == 3, "delete", "the highest id is still 3",
              CollectionIds(c).last);
      }
    }
    if (search != NULL) Check(ZynSearchFree(search) == 0, "free", "the search freed", 0);
    Check(ZynCollectionClose(c) == 0, "free", "the collection closed", 0);
  }
  Check(ZynSessionFree(session) == 0, "free", "the last session free returns 0", 0);
}

/* Steps 3 and 4 as background searches: with tasks (advanced by ZynService) and with the
 * service's threads. */
static void Background(uint16_t thread_flags, const char* name) {
  ZynSession* session = NewSession(thread_flags);
  if (session == NULL) return;
  ZynCollection* c = NewCollection(session, name);
  if (c != NULL) {
    AddTheFiles(c);
    SearchAndRead(session, thread_flags, 1, NULL);
    Check(ZynCollectionClose(c) == 0, "background", "the collection closed", 0);
  }
  Check(ZynSessionFree(session) == 0, "background", "the session freed", 0);
}

/* ---- Refusals. ---- */

static ZynSession* g_session;
static ZynCollection* g_collection;
static ZynSearch* g_stale;

static int16_t SearchShort(void) {
  ZynSearchNewArg r;
  RECORD(r);
  r.size = (uint16_t)(ZYN_SEARCH_NEW_MIN - 1);
  r.query = "river";
  ZynSearch* s = NULL;
  return ZynSearchNew(g_session, &s, &r);
}

static int16_t ReadShort(void) {
  ZynDocReadArg r;
  RECORD(r);
  r.size = (uint16_t)(sizeof r - 1);
  r.id = 1;
  r.field = "ZynKgwKey";
  r.kind = ZYN_DOCVAL_TEXT;
  ZynDocReadInfo* block = NULL;
  return ZynDocRead(g_session, &r, &block);
}

static int16_t DeleteVersion(void) {
  const uint32_t id = 1;
  ZynDocDeleteArg d;
  RECORD(d);
  d.version = ZYN_VERSION + 1;
  d.count = 1;
  d.ids = &id;
  return ZynDocDelete(g_session, &d);
}

static int16_t StaleHandle(void) {
  ZynSearchInfoArg r;
  RECORD(r);
  ZynSearchInfo* info = NULL;
  return ZynSearchGetInfo(g_stale, &r, &info);
}

static int16_t SubmitMany(void) {
  static const char* keys[ZYN_SUBMIT_MAX + 1];
  for (int i = 0; i <= ZYN_SUBMIT_MAX; ++i) keys[i] = g_docs[0];
  return Submit(g_collection, ZYN_SUBMIT_ADD, ZYN_SUBMIT_MAX + 1, keys, 0);
}

static int16_t SubmitNone(void) {
  const char* keys[1] = {g_docs[0]};
  return Submit(g_collection, ZYN_SUBMIT_ADD, 0, keys, 0);
}

static int16_t QueryTooLong(void) {
  static char query[ZYN_SEARCH_TEXT_MAX + 2];
  memset(query, 'a', ZYN_SEARCH_TEXT_MAX + 1);
  query[ZYN_SEARCH_TEXT_MAX + 1] = '\0';
  ZynSearchNewArg r;
  RECORD(r);
  r.query = query;
  ZynSearch* s = NULL;
  return ZynSearchNew(g_session, &s, &r);
}

static int16_t BadSort(void) {
  ZynSearchNewArg r;
  RECORD(r);
  r.query = "river";
  r.sort = "SCORE sideways";
  ZynSearch* s = NULL;
  return ZynSearchNew(g_session, &s, &r);
}

static int16_t LiveInForeground(void) {
  ZynSearchNewArg r;
  RECORD(r);
  r.query = "river";
  r.live = ZYN_YES;
  ZynSearch* s = NULL;
  return ZynSearchNew(g_session, &s, &r);
}

static int16_t ReadBufferTooLarge(void) {
  ZynDocReadArg r;
  RECORD(r);
  r.id = 1;
  r.field = "ZynKgwKey";
  r.kind = ZYN_DOCVAL_TEXT;
  r.buffer_size = ZYN_DOC_TEXT_MAX + 1;
  ZynDocReadInfo* block = NULL;
  return ZynDocRead(g_session, &r, &block);
}

static int16_t NoCollection(void) {
  char text[64];
  /* Slot 128: no collection of this session is open there. */
  return ReadText(g_session, 0x7F000001u, "ZynKgwKey", text, sizeof text);
}

static int16_t NthNullOut(void) {
  return ZynSearchDocIdToNth(g_stale, 1, NULL);
}

static void Refusals(void) {
  g_session = NewSession(0);
  if (g_session == NULL) return;
  g_collection = NewCollection(g_session, "refusals");
  if (g_collection == NULL) {
    ZynSessionFree(g_session);
    return;
  }
  AddTheFiles(g_collection);
  /* A search freed at once: its handle is stale. */
  int16_t s = 0;
  Clear();
  g_stale = Search(g_session, "river", 0, &s);
  Check(s >= 0 && g_stale != NULL, "refusals", "a search to free", s);
  if (g_stale != NULL) Check(ZynSearchFree(g_stale) == 0, "refusals", "the search freed", 0);
  struct Case {
    const char* name;
    int16_t (*call)(void);
    int16_t status;
    int code; /* a message code the refusal reports, or 0 */
  } cases[] = {
      {"a search record one byte short of its window", SearchShort, ZYN_E_RECORD, 0},
      {"a read record one byte short of its size", ReadShort, ZYN_E_RECORD, 0},
      {"a version above 577", DeleteVersion, ZYN_E_VERSION, 0},
      {"a stale handle", StaleHandle, ZYN_E_HANDLE, 0},
      {"a submission of 8001 entries", SubmitMany, ZYN_E_VALUE, SUBMIT_E_TOO_MANY},
      {"a submission of 0 entries", SubmitNone, ZYN_E_MISSING, SUBMIT_E_NONE},
      {"a query of 32001 characters", QueryTooLong, ZYN_E_TOO_LONG, 0},
      {"a bad sort text", BadSort, ZYN_E_SORT, 0},
      {"a live search without background", LiveInForeground, ZYN_E_VALUE, 0},
      {"a read buffer of 16385", ReadBufferTooLarge, ZYN_E_TOO_LONG, 0},
      {"an id of no open collection", NoCollection, ZYN_E_NO_DOCUMENT, 0},
      {"DocIdToNth with a null out", NthNullOut, ZYN_E_VALUE, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Clear();
    s = cases[i].call();
    Check(s == cases[i].status, "refusal", cases[i].name, s);
    if (cases[i].code != 0)
      Check(Saw(g_session, cases[i].code), "refusal", cases[i].name, cases[i].code);
  }
  Check(ZynCollectionClose(g_collection) == 0, "refusals", "the collection closed", 0);
  Check(ZynSessionFree(g_session) == 0, "refusals", "the session freed", 0);
}

/* ---- Security. ---- */

enum { kRead, kMap, kWrite };

/* One call by id of the security table: a text read of the key, a map, or an integer write. */
static int16_t ById(ZynSession* session, int call, uint32_t id, const char* field) {
  char text[1024];
  switch (call) {
    case kRead:
      return ReadText(session, id, "ZynKgwKey", text, sizeof text);
    case kMap: {
      ZynDocMapArg m;
      RECORD(m);
      m.id = id;
      ZynDocMapInfo* mapped = NULL;
      const int16_t s = ZynDocMap(session, &m, &mapped);
      if (mapped != NULL) {
        Check(s == 0 && mapped->id == id, "security", "the map block", s);
        Check(ZynDocMapFree(mapped) == 0, "security", "the map block freed", 0);
      }
      return s;
    }
    default: {
      ZynDocWriteArg w;
      RECORD(w);
      w.id = id;
      w.field = field;
      w.kind = ZYN_DOCVAL_INTEGER;
      return ZynDocWrite(session, &w);
    }
  }
}

/* The unrestricted session raises document 1's access value above the level of a spawned
 * session: that session finds it missing through every call by id and does not list it; a
 * session whose level reaches the value reads it. A restricted session may not change a
 * document's access value, even of a document it sees. */
static void Security(void) {
  ZynSession* first = NewSession(0);
  if (first == NULL) return;
  ZynCollection* c = NewCollection(first, "security");
  if (c == NULL) {
    ZynSessionFree(first);
    return;
  }
  AddTheFiles(c);
  const uint32_t hidden = 1, seen = 2;
  char key[1024];
  Clear();
  int16_t s = ReadText(first, hidden, "ZynKgwKey", key, sizeof key);
  Check(s == 0, "security", "the unrestricted session reads the key", s);
  if (s == 0) {
    ZynDocWriteArg w;
    RECORD(w);
    w.id = hidden;
    w.field = "_SECURITY";
    w.kind = ZYN_DOCVAL_INTEGER;
    w.value = 10;
    Clear();
    s = ZynDocWrite(first, &w);
    Check(s == 0, "security", "the unrestricted session writes _SECURITY", s);
    ZynSession* low = Spawn(first, 5);
    ZynSession* high = Spawn(first, 20);
    if (low != NULL && high != NULL) {
      struct Case {
        const char* name;
        ZynSession* session;
        int call;
        uint32_t id;
        const char* field;
        int16_t status;
      } cases[] = {
          {"a refused read", low, kRead, hidden, NULL, ZYN_E_NO_DOCUMENT},
          {"a refused map", low, kMap, hidden, NULL, ZYN_E_NO_DOCUMENT},
          {"a refused write", low, kWrite, hidden, "_INDEX_DATE", ZYN_E_NO_DOCUMENT},
          {"a restricted session writes _SECURITY", low, kWrite, seen, "_SECURITY", ZYN_E_VALUE},
          {"a restricted session writes ZynKgwKey", low, kWrite, seen, "ZynKgwKey", ZYN_E_VALUE},
          {"a read the level allows", high, kRead, hidden, NULL, 0},
          {"a map the level allows", high, kMap, hidden, NULL, 0},
      };
      for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Clear();
        s = ById(cases[i].session, cases[i].call, cases[i].id, cases[i].field);
        Check(s == cases[i].status, "security", cases[i].name, s);
      }
      char text[1024];
      s = ReadText(high, hidden, "ZynKgwKey", text, sizeof text);
      Check(s == 0 && strcmp(text, key) == 0, "security", "the higher level reads the key", s);
      /* Highlighting by id reaches no document the level refuses, even through a search that
       * lists it. */
      ZynSearch* listing = Search(high, "river", 0, &s);
      Check(s >= 0 && listing != NULL, "security", "a search of the higher session", s);
      if (listing != NULL) {
        ZynHighlightReadArg h;
        RECORD(h);
        h.search = listing;
        h.id = hidden;
        ZynHighlightInfo* b = NULL;
        Clear();
        s = ZynHighlightRead(low, &h, &b);
        Check(s == ZYN_E_NO_DOCUMENT && b == NULL, "security", "a refused highlight read", s);
        s = ZynHighlightRead(high, &h, &b);
        Check(s == 0 && b != NULL, "security", "a highlight read the level allows", s);
        if (b != NULL) Check(ZynHighlightReadFree(b) == 0, "security", "the block freed", 0);
        Check(ZynSearchFree(listing) == 0, "security", "the search freed", 0);
      }
      Clear();
      ZynSearch* search = Search(low, "river", 0, &s);
      Check(s >= 0 && search != NULL, "security", "a search of the restricted session", s);
      if (search != NULL) {
        uint32_t n = 0;
        Check(ZynSearchDocIdToNth(search, hidden, &n) < 0, "security",
              "the refused document is not listed", (long)n);
        Check(ZynSearchFree(search) == 0, "security", "the search freed", 0);
      }
    }
    if (low != NULL) Check(ZynSessionFree(low) == 0, "security", "spawned session freed", 0);
    if (high != NULL) Check(ZynSessionFree(high) == 0, "security", "spawned session freed", 0);
  }
  Check(ZynCollectionClose(c) == 0, "security", "the collection closed", 0);
  Check(ZynSessionFree(first) == 0, "security", "the session freed", 0);
}

/* ---- Fixtures. ---- */

static int CopyFile(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  if (in == NULL) return -1;
  FILE* out = fopen(to, "wb");
  if (out == NULL) {
    fclose(in);
    return -1;
  }
  char buffer[4096];
  size_t n;
  int status = 0;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
    if (fwrite(buffer, 1, n, out) != n) status = -1;
  fclose(in);
  if (fclose(out) != 0) status = -1;
  return status;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: e2e_app <installed prefix> <fixture folder>\n");
    return 2;
  }
  g_prefix = argv[1];
  g_fixtures = argv[2];
  if (mkdtemp(g_folder) == NULL) return 2;
  static const char* names[3] = {"ash.txt", "birch.txt", "cedar.txt"};
  for (int i = 0; i < 3; ++i) {
    char from[600];
    snprintf(from, sizeof from, "%s/docs/%s", g_fixtures, names[i]);
    snprintf(g_docs[i], sizeof g_docs[i], "%s/%s", g_folder, names[i]);
    if (CopyFile(from, g_docs[i]) != 0) {
      fprintf(stderr, "e2e_app: cannot copy %s\n", from);
      return 2;
    }
  }

  Road();
  Background(ZYN_TASKS, "tasks");
  Background(ZYN_SERVICE_THREADS, "threads");
  Refusals();
  Security();

  char command[600];
  snprintf(command, sizeof command, "rm -rf '%s'", g_folder);
  if (system(command) != 0) g_failed = 1;
  if (!g_failed)
    printf(
        "end to end: sessions, collections, submissions, searches, reads, highlights, deletes, "
        "refusals and security\n");
  return g_failed;
}
