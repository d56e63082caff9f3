// The stand-ins declared in seams.h, grouped under the package that will replace each.
#include "runtime/seams.h"

#include <cstring>

#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/task.h>

#include "runtime/gsv.h"

// ---- collection (maintenance: backup) ----

int zynBkupArgsRead(ZynCore*, ZynCollection*, const char*, uint32_t) {
  return -2;
}
