/* search_folder: indexes the text files of a folder into a new collection and searches it.
 *
 *   search_folder <installation> <folder> <query>...
 *
 * The installation is the prefix the library was installed into (it holds common/ with the
 * message database and the default style folder). The collection is made in a scratch folder
 * and removed at the end; the documents are the folder's regular files, reached through the
 * file-system gateway by their paths. The query words are joined by spaces and parsed by the
 * session's default query language. The program prints the number of documents found and the
 * ranked results, one line each: rank, score and the document's key (its path).
 *
 * It uses nothing but the installed public interface: <zyn/zyn.h>, linked with
 *   cc search_folder.c $(pkg-config --cflags --libs zyn)                                       */
#define _XOPEN_SOURCE 700 /* nftw */
#define _DEFAULT_SOURCE   /* mkdtemp, d_type */
#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zyn/zyn.h>

#define MAX_FILES 1000
#define MAX_SHOWN 10

/* The library's messages: errors and warnings go to the standard error. */
static int Messages(void* argument, const ZynMessageRecord* record) {
  (void)argument;
  if ((record->type & (ZYN_MSG_FATAL | ZYN_MSG_ERROR | ZYN_MSG_WARNING)) && record->text != NULL)
    fprintf(stderr, "%s\n", record->text);
  return 0;
}

static int RemoveEntry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)flag;
  (void)ftw;
  return remove(path);
}

static int Fail(const char* what, int status) {
  fprintf(stderr, "search_folder: %s (status %d)\n", what, status);
  return 1;
}

/* The paths of the regular files of folder, sorted, into paths (at most MAX_FILES). */
static int ListFiles(const char* folder, char** paths, int* count) {
  DIR* d = opendir(folder);
  if (d == NULL) return -1;
  struct dirent* e;
  *count = 0;
  while ((e = readdir(d)) != NULL && *count < MAX_FILES) {
    if (e->d_type != DT_REG) continue;
    size_t n = strlen(folder) + strlen(e->d_name) + 2;
    char* p = malloc(n);
    if (p == NULL) break;
    snprintf(p, n, "%s/%s", folder, e->d_name);
    paths[(*count)++] = p;
  }
  closedir(d);
  for (int i = 1; i < *count; ++i)
    for (int j = i; j > 0 && strcmp(paths[j - 1], paths[j]) > 0; --j) {
      char* t = paths[j];
      paths[j] = paths[j - 1];
      paths[j - 1] = t;
    }
  return 0;
}

/* Indexes the files and runs the query; 0 on success. */
static int Run(ZynSession* session, const char* collection_path, char** paths, int count,
               const char* query) {
  ZynCollectionOpenArg o;
  memset(&o, 0, sizeof o);
  o.size = (uint16_t)sizeof o;
  o.version = ZYN_VERSION;
  o.path = collection_path;
  o.create = ZYN_YES;
  o.service_level = TRN_SERVE_ADD; /* the index service may add documents */
  ZynCollection* c = NULL;
  int16_t s = ZynCollectionOpen(session, &c, &o);
  if (s != 0 || c == NULL) return Fail("cannot create the collection", s);

  /* The files as one ADD submission, worked at once. */
  ZynCollectionSubmitArg a;
  memset(&a, 0, sizeof a);
  a.size = (uint16_t)sizeof a;
  a.version = ZYN_VERSION;
  a.operation = ZYN_SUBMIT_ADD;
  a.count = (uint32_t)count;
  a.entries = (const char* const*)paths;
  a.bulk_start = -1;
  a.immediate = ZYN_SUBMIT_IMMEDIATE;
  s = ZynCollectionSubmit(c, &a);
  int failed = 0;
  if (s < 0) failed = Fail("cannot index the files", s);

  ZynSearch* search = NULL;
  if (!failed) {
    ZynSearchNewArg r;
    memset(&r, 0, sizeof r);
    r.size = (uint16_t)sizeof r;
    r.version = ZYN_VERSION;
    r.query = query;
    s = ZynSearchNew(session, &search, &r);
    if (s < 0 || search == NULL) failed = Fail("the search failed", s);
  }
  if (!failed) {
    ZynSearchInfoArg g;
    memset(&g, 0, sizeof g);
    g.size = (uint16_t)sizeof g;
    g.version = ZYN_VERSION;
    ZynSearchInfo* info = NULL;
    s = ZynSearchGetInfo(search, &g, &info);
    if (s != 0 || info == NULL) {
      failed = Fail("no information on the search", s);
    } else {
      const uint32_t listed = info->listed;
      ZynSearchGetInfoFree(info);
      printf("%u of %d documents match \"%s\"\n", listed, count, query);
      for (uint32_t n = 0; n < listed && n < MAX_SHOWN; ++n) {
        uint32_t id = 0, score = 0;
        s = ZynSearchNthToDocId(search, n, &id, &score);
        if (s != 0) {
          failed = Fail("cannot read a result", s);
          break;
        }
        ZynDocReadArg d;
        memset(&d, 0, sizeof d);
        d.size = (uint16_t)sizeof d;
        d.version = ZYN_VERSION;
        d.id = id;
        d.field = "ZynKgwKey";
        d.kind = ZYN_DOCVAL_TEXT;
        ZynDocReadInfo* key = NULL;
        s = ZynDocRead(session, &d, &key);
        printf("%3u  %5u  %s\n", n + 1, score,
               s == 0 && key != NULL && key->data != NULL ? (const char*)key->data : "?");
        if (key != NULL) ZynDocReadFree(key);
      }
    }
  }
  if (search != NULL) ZynSearchFree(search);
  ZynCollectionClose(c);
  return failed;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: search_folder <installation> <folder> <query>...\n");
    return 2;
  }
  /* The query: the remaining arguments joined by spaces. */
  char query[4096] = "";
  for (int i = 3; i < argc; ++i) {
    if (strlen(query) + strlen(argv[i]) + 2 > sizeof query) return Fail("the query is too long", 0);
    if (i > 3) strcat(query, " ");
    strcat(query, argv[i]);
  }
  /* The documents' keys are absolute paths, so the collection finds them from any folder. */
  char folder[PATH_MAX];
  if (realpath(argv[2], folder) == NULL) return Fail("cannot read the folder", 0);
  char* paths[MAX_FILES];
  int count = 0;
  if (ListFiles(folder, paths, &count) != 0) return Fail("cannot read the folder", 0);
  if (count == 0) return Fail("the folder holds no files", 0);

  char scratch[] = "/tmp/zyn-example-XXXXXX";
  if (mkdtemp(scratch) == NULL) return Fail("no scratch folder", 0);
  char collection[sizeof scratch + 16];
  snprintf(collection, sizeof collection, "%s/coll", scratch);

  ZynSessionNewArg r;
  memset(&r, 0, sizeof r);
  r.size = (uint16_t)sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = argv[1];
  r.msg_handler = Messages;
  r.security_number = 0xFFFFFFFFu; /* no security level: the session sees every document */
  ZynSession* session = NULL;
  int16_t s = ZynSessionNew(&session, &r);
  int failed = 0;
  if (s != 0 || session == NULL) {
    failed = Fail("cannot start a session", s);
  } else {
    failed = Run(session, collection, paths, count, query);
    ZynSessionFree(session);
  }
  for (int i = 0; i < count; ++i) free(paths[i]);
  /* The scratch folder goes, depth first; symbolic links are removed, never followed. */
  if (nftw(scratch, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) failed = 1;
  return failed;
}
