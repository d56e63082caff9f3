/* A program built against an installed libzyn: it starts a session in the home directory it is
 * given, formats a message name and a number, and ends the session. */
#include <stdio.h>
#include <string.h>

#include <zyn/zyn.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s HOME\n", argv[0]);
    return 2;
  }
  UtlInitBlock init;
  memset(&init, 0, sizeof init);
  init.home_dir = argv[1];
  init.debug_flags = UTL_DEBUG_QUIET;
  Gsv* gsv = NULL;
  int status = UTL_init(&gsv, NULL, NULL, 0, &init);
  if (status != 0 || gsv == NULL) {
    fprintf(stderr, "UTL_init: %d\n", status);
    return 1;
  }
  char name[MSG_NAME_SIZE];
  char text[64];
  MsgName(gsv, UTL_E_YIELD_STOP, name);
  STR_sprintf(gsv, text, (int)sizeof text, "%s %d", name, 42);
  UTL_destroy(gsv, 1);
  if (strcmp(text, "E0-0011 42") != 0) {
    fprintf(stderr, "unexpected text: %s\n", text);
    return 1;
  }
  puts(text);
  return 0;
}
