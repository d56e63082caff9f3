// A list entry's partition, for the readers of stored positions.
#include <zyn/kgw.h>

#include "docpipe/highlight/hl_internal.h"

// Tries a session-key list directly, with the child bit cleared from the entry, and otherwise
// compares the view's address with each partition's own, so a view from elsewhere gives -2 and the
// outputs stay empty.
int HlResolve(Gsv* gsv, DlstObj* list, uint32_t entry, PartDbs** part, uint16_t* document) {
  *part = nullptr;
  *document = 0;
  if (list == nullptr || list->methods == nullptr) return -2;
  if (list->methods->code == DLST_TYPE_SRV_SES_KEY)
    return PartSesFind(gsv, entry & ~DLST_CHILD, part, document) == 0 && *part != nullptr ? 0 : -2;
  KgwPartView* view = nullptr;
  uint16_t doc = 0;
  if (DlstSrvRead(gsv, list, entry, &view, &doc) != 0 || view == nullptr) return -2;
  uint32_t cursor = 0;
  for (PartDbs* p; (p = PartLstLoop(gsv, &cursor)) != nullptr;) {
    if (&p->view != view) continue;
    *part = p;
    *document = doc;
    return 0;
  }
  return -2;
}
