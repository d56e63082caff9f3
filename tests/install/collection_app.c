/* A program built against an installed libzyn that uses collections as an application does,
 * with only the installed files: it creates a collection from the installation's default style
 * folder, opens it again in a mode, reads its information, selects "DEFAULT", marks it DOWN,
 * clears the mark and closes it; then it indexes a text in a second collection and builds that
 * collection's assist word list and n-gram file, of the installation's classes. */
#define _DEFAULT_SOURCE /* mkdtemp */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zyn/zyn.h>

/* Becomes the exit status of main. It is only ever set to 1, so one failed check fails the run
   whatever passes later. */
static int g_failed;

/* Records a failure and returns, so the steps after it still run and one run can report several
   failures. A caller that needs a pointer must therefore test it again itself after the check. */
static void Check(int ok, const char* what, int got) {
  if (!ok) {
    fprintf(stderr, "collection_app: %s (status %d)\n", what, got);
    g_failed = 1;
  }
}

/* Tests by opening for reading, so a file that is there but cannot be opened counts as absent. */
static int Exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f != NULL) fclose(f);
  return f != NULL;
}

/* A collection of one text, worked at once; its word list and n-gram file built now. */
static void AssistFiles(ZynSession* session, const char* folder) {
  /* file is larger than path because a suffix is added to it: at most 511 characters of path, 21
     of "/assists/00000000.wld" and the terminator make 533, within 600. */
  char path[512], text[512], file[600];
  snprintf(path, sizeof path, "%s/words", folder);
  snprintf(text, sizeof text, "%s/harbour.txt", folder);
  FILE* f = fopen(text, "wb");
  if (f == NULL) {
    g_failed = 1;
    return;
  }
  fputs("The harbour station keeps the nation's boats.\n", f);
  /* Closing flushes the buffered sentence to disk; it must come before the submission, which names
     the file by its path. */
  fclose(f);
  ZynCollectionOpenArg o;
  memset(&o, 0, sizeof o);
  o.size = (uint16_t)sizeof o;
  o.version = ZYN_VERSION;
  o.path = path;
  o.create = ZYN_YES;
  o.service_level = TRN_SERVE_ADD;
  ZynCollection* c = NULL;
  int16_t s = ZynCollectionOpen(session, &c, &o);
  Check(s == 0 && c != NULL, "create the collection of a text", s);
  /* Check has already recorded the failure; the calls below need an open collection. */
  if (c == NULL) return;
  const char* entries[1] = {text};
  ZynCollectionSubmitArg a;
  memset(&a, 0, sizeof a);
  a.size = (uint16_t)sizeof a;
  a.version = ZYN_VERSION;
  a.operation = ZYN_SUBMIT_ADD;
  a.count = 1;
  a.entries = entries;
  a.bulk_start = -1;
  a.immediate = ZYN_SUBMIT_IMMEDIATE;
  s = ZynCollectionSubmit(c, &a);
  Check(s == 0, "the text indexed", s);
  ZynAdminAssistArg w;
  memset(&w, 0, sizeof w);
  w.size = (uint16_t)sizeof w;
  w.version = ZYN_VERSION;
  w.collection = c;
  w.ngrams = 11;
  s = ZynAdminAssist(session, &w);
  Check(s == 0, "the word list and the n-gram file built", s);
  snprintf(file, sizeof file, "%s/assists/00000000.wld", path);
  Check(Exists(file), "the word list is there", 0);
  snprintf(file, sizeof file, "%s/assists/00000000.ngm", path);
  Check(Exists(file), "the n-gram file is there", 0);
  Check(ZynCollectionClose(c) == 0, "close the collection of a text", 0);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  /* An array and not a pointer to a literal, because mkdtemp replaces the six X characters in
     place. */
  char folder[] = "/tmp/zyn-install-coll-XXXXXX";
  if (mkdtemp(folder) == NULL) return 2;
  char path[512];
  snprintf(path, sizeof path, "%s/coll", folder);

  ZynSessionNewArg r;
  memset(&r, 0, sizeof r);
  r.size = (uint16_t)sizeof r;
  r.version = ZYN_VERSION;
  r.install_dir = argv[1];
  ZynSession* session = NULL;
  int16_t s = ZynSessionNew(&session, &r);
  Check(s == 0 && session != NULL, "a session", s);
  if (session == NULL) return 1;

  ZynCollectionOpenArg o;
  memset(&o, 0, sizeof o);
  o.size = (uint16_t)sizeof o;
  o.version = ZYN_VERSION;
  o.path = path;
  o.create = ZYN_YES;
  ZynCollection* c = NULL;
  s = ZynCollectionOpen(session, &c, &o);
  Check(s == 0 && c != NULL, "create", s);
  if (c != NULL) Check(ZynCollectionClose(c) == 0, "close after create", 0);

  /* The record is used again: size, version and path stay as set for the creation, and only the
     create flag and the mode change. */
  o.create = 0;
  o.mode = "FASTSEARCH";
  s = ZynCollectionOpen(session, &c, &o);
  Check(s == 0 && c != NULL, "open", s);
  if (c != NULL) {
    ZynCollectionGetInfoArg g;
    memset(&g, 0, sizeof g);
    g.size = (uint16_t)sizeof g;
    g.version = ZYN_VERSION;
    g.about = ZYN_YES;
    ZynCollectionInfo* info = NULL;
    s = ZynCollectionGetInfo(c, &g, &info);
    Check(s == 0 && info != NULL, "information", s);
    if (info != NULL) {
      Check(info->status == 1 && info->first_id == 1 && info->about_count >= 8, "its fields",
            (int)info->status);
      Check(strcmp(info->mode, "FASTSEARCH") == 0, "the mode asked at the open", 0);
      Check(ZynCollectionGetInfoFree(info) == 0, "information freed", 0);
    }
    ZynCollectionSetInfoArg set;
    memset(&set, 0, sizeof set);
    set.size = (uint16_t)sizeof set;
    set.version = ZYN_VERSION;
    set.mode = "DEFAULT";
    set.status_request = 2;
    s = ZynCollectionSetInfo(c, &set);
    Check(s == 0, "DEFAULT and DOWN", s);
    char stp[600];
    snprintf(stp, sizeof stp, "%s/collectn.stp", path);
    FILE* f = fopen(stp, "rb");
    /* Starts empty, so a status file that cannot be opened fails the comparison below. At most 15
       bytes are read, which leaves room for the terminator; "DOWN\n" takes 5, so longer contents
       also compare unequal. */
    char text[16] = "";
    if (f != NULL) {
      size_t n = fread(text, 1, sizeof text - 1, f);
      text[n] = '\0';
      fclose(f);
    }
    Check(strcmp(text, "DOWN\n") == 0, "the status file says DOWN", 0);
    /* The same record serves again; without this the second call would ask for "DEFAULT" once more
       along with the status change. */
    set.mode = NULL;
    set.status_request = 1;
    Check(ZynCollectionSetInfo(c, &set) == 0, "the mark cleared", 0);
    Check(ZynCollectionClose(c) == 0, "close", 0);
  }
  AssistFiles(session, folder);
  Check(ZynSessionFree(session) == 0, "session freed", 0);
  /* Runs once the collections and the session are closed, since both collections and the text lie
     under this folder. A failed removal also fails the run. */
  char command[600];
  snprintf(command, sizeof command, "rm -rf '%s'", folder);
  if (system(command) != 0) g_failed = 1;
  if (!g_failed)
    printf(
        "collections: created, opened, inspected, configured, marked and closed; assist files "
        "built\n");
  return g_failed;
}
