// The stand-ins declared in seams.h. Each is the least behaviour its caller needs until the real
// package exists: packages with nothing to do yet succeed, threads are reported as unavailable,
// output slots go straight to the console, and character maps cannot be set.
#include "runtime/seams.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <zyn/charmap.h>
#include <zyn/format.h>
#include <zyn/heap.h>
#include <zyn/kos.h>
#include <zyn/wildcard.h>
#include "runtime/gsv.h"

extern "C" {

int KDBE_initialize(Gsv*) {
  return 0;
}

}  // extern "C"
