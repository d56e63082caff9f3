// Collection status: the status file collectn.stp, whose first line "DOWN" or "REPAIR" takes the
// collection out of service, and the status reports to the collection's status callback.
//
// The file is written all or nothing (a flushed temporary renamed into place) before success is
// reported, and read as one bounded line (at most kLineLimit bytes): a file that came with data
// cannot make a reader take more.
#include <cstring>

#include <zyn/io.h>
#include <zyn/kos.h>
#include <zyn/msg.h>
#include "collection/collection_lib.h"

using zyn_coll::GsvOf;

namespace {

constexpr int kLineLimit = 256;

uint32_t ReportCode(uint32_t status) {
  return status == kStatusOk ? 1 : status == kStatusDown ? 2 : status == kStatusRepair ? 3 : 0;
}

void MaybeReport(ZynCollection* c) {
  if (c->status_callback != nullptr && (c->status_mask & 2) != 0) kidxStatusReport(c);
}

}  // namespace

int kidxStatusReport(ZynCollection* c) {
  if (c->status_callback == nullptr) return 0;
  ZynCollStatusRecord r{};
  r.size = sizeof r;
  r.version = ZYN_VERSION;
  r.session = c->session;
  r.collection = c;
  r.event = 2;
  r.status = ReportCode(c->status);
  return c->status_callback(c->status_arg, &r);
}

int kidxStatusWrite(ZynCollection* c, int kind) {
  Gsv* gsv = GsvOf(c);
  zynRvyPartsDrop(c, 0);
  const char* text = kind == 2 ? "REPAIR\n" : "DOWN\n";
  c->status = kind == 2 ? kStatusRepair : kStatusDown;
  if (zyn_coll::WriteFileDurable(gsv, c->paths[kPathStatus], nullptr, text, strlen(text)) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STATUS_WRITE, c->paths[kPathStatus]);
    return -2;
  }
  IO_filekdate(gsv, c->paths[kPathStatus], &c->status_date);
  zynPddScan(c);
  MaybeReport(c);
  return 0;
}

int kidxStatusClear(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  c->status = kStatusOk;
  KosStat st{};
  if (kos_stat(c->paths[kPathStatus], &st) == 0 && kos_unlink(c->paths[kPathStatus]) != 0) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STATUS_WRITE, c->paths[kPathStatus]);
    return -2;
  }
  c->status_date = 0;
  zynPddScan(c);
  MaybeReport(c);
  return 0;
}

uint32_t kidxStatusRead(ZynCollection* c) {
  Gsv* gsv = GsvOf(c);
  const uint32_t old = c->status;
  if (IO_isdir(gsv, c->paths[kPathPddDir]) != 1 || IO_isdir(gsv, c->paths[kPathParts]) != 1) {
    c->status = kStatusDown;
  } else {
    uint32_t date = 0;
    if (IO_filekdate(gsv, c->paths[kPathStatus], &date) != 0 || date == 0) {
      c->status = kStatusOk;
      c->status_date = 0;
      if (c->status != old) MaybeReport(c);
      return c->status;
    }
    if (date == c->status_date) return c->status;
    c->status_date = date;
    char line[kLineLimit + 1] = "";
    const int fd = kos_open(c->paths[kPathStatus], 0);
    int n = fd >= 0 ? kos_read(fd, line, kLineLimit) : -1;
    if (fd >= 0) kos_close(fd);
    if (n < 0) {
      c->status = kStatusRepair;
    } else {
      line[n] = '\0';
      char* nl = strchr(line, '\n');
      if (nl != nullptr) *nl = '\0';
      c->status = strstr(line, "DOWN") != nullptr ? kStatusDown : kStatusRepair;
    }
  }
  if (c->status != old) {
    MSG_message(gsv, MCLASS_ERROR, COLL_E_STATUS, c->name);
    MaybeReport(c);
  }
  return c->status;
}
