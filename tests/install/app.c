/* A program built against an installed libzyn, run with only the installed files: it starts a
 * session in the installation it is given (the prefix) with the character map "utf8" and
 * warnings made failures, so start-up must find the installation, its message database and its
 * UTF-8 description; then it reads a text from the message database, formats a message name and
 * a number, converts UTF-8 text into the session's set ("850") and back, and ends the session. */
#include <stdio.h>
#include <string.h>

#include <zyn/zyn.h>

static int Fail(const char* what, const char* text) {
  fprintf(stderr, "%s: %s\n", what, text != NULL ? text : "(null)");
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PREFIX\n", argv[0]);
    return 2;
  }
  UtlInitBlock init;
  memset(&init, 0, sizeof init);
  init.home_dir = argv[1];
  init.debug_flags = UTL_DEBUG_QUIET;
  init.charmap = "utf8";
  init.warning_mode = 2;
  Gsv* gsv = NULL;
  int status = UTL_init(&gsv, NULL, NULL, 0, &init);
  if (status != 0 || gsv == NULL) {
    fprintf(stderr, "UTL_init: %d\n", status);
    return 1;
  }
  int failed = 0;
  char stored[MSG_TEXT_SIZE];
  if (MsgKdbRead(gsv, TSTR_E_NO_FILTER, NULL, NULL, stored) != 0 ||
      strcmp(stored, "No filter named %s") != 0)
    failed = Fail("no text from the message database", stored);
  char name[MSG_NAME_SIZE];
  char text[64];
  MsgName(gsv, UTL_E_YIELD_STOP, name);
  STR_sprintf(gsv, text, (int)sizeof text, "%s %d", name, 42);
  if (strcmp(text, "E0-0011 42") != 0) failed = Fail("unexpected text", text);

  CSetCharMap* map = NULL;
  if (CSetNewCharMap(gsv, "850", "utf8", &map) != 0 || map == NULL) {
    failed = Fail("no map between 850 and utf8", "");
  } else {
    char* in = CSetStrImport(gsv, map, "caf\xC3\xA9 \xC3\x9C!");
    if (in == NULL || strcmp(in, "caf\x82 \x9A!") != 0) failed = Fail("imported", in);
    char* out = in != NULL ? CSetStrExport(gsv, map, in) : NULL;
    if (out == NULL || strcmp(out, "caf\xC3\xA9 \xC3\x9C!") != 0) failed = Fail("exported", out);
    CSetStrFree(gsv, out);
    CSetStrFree(gsv, in);
    CSetFreeCharMap(gsv, map);
  }
  UTL_destroy(gsv, 1);
  if (!failed) puts(text);
  return failed;
}
