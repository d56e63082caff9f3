/* The public header must compile as C: applications in C include it directly. */
#include "api/zyn.h"

int zyn_c_header_check(void) { return 0; }
