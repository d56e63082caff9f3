/* A program built against an installed libzyn that uses collections as an application does,
 * with only the installed files: it creates a collection from the installation's default style
 * folder, opens it again in a mode, reads its information, selects "DEFAULT", marks it DOWN,
 * clears the mark and closes it. */
#define _DEFAULT_SOURCE /* mkdtemp */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zyn/zyn.h>

static int g_failed;

static void Check(int ok, const char* what, int got) {
  if (!ok) {
    fprintf(stderr, "collection_app: %s (status %d)\n", what, got);
    g_failed = 1;
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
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
    char text[16] = "";
    if (f != NULL) {
      size_t n = fread(text, 1, sizeof text - 1, f);
      text[n] = '\0';
      fclose(f);
    }
    Check(strcmp(text, "DOWN\n") == 0, "the status file says DOWN", 0);
    set.mode = NULL;
    set.status_request = 1;
    Check(ZynCollectionSetInfo(c, &set) == 0, "the mark cleared", 0);
    Check(ZynCollectionClose(c) == 0, "close", 0);
  }
  Check(ZynSessionFree(session) == 0, "session freed", 0);
  char command[600];
  snprintf(command, sizeof command, "rm -rf '%s'", folder);
  if (system(command) != 0) g_failed = 1;
  if (!g_failed) printf("collections: created, opened, inspected, configured, marked and closed\n");
  return g_failed;
}
