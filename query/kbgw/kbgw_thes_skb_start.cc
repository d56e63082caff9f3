// The registration of the query package's thesaurus and SKB knowledge-base gateways, kept apart
// from the other knowledge-base gateways so that each registers in a line of its own.
#include "query/kbgw/kbgw_skb_lib.h"
#include "query/kbgw/kbgw_thes_lib.h"

int KbgwThesSkbStart(Gsv* gsv) {
  if (KbgwThesRegister(gsv) < 0) return -2;
  return KbgwSkbRegister(gsv);
}
