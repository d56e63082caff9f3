// The document-list package's own records: the package record of a session (the kernel, the
// source kinds and the topic context) and the kernel.
#ifndef ZYN_RETRIEVAL_LISTS_DLST_INTERNAL_H
#define ZYN_RETRIEVAL_LISTS_DLST_INTERNAL_H

#include <zyn/dlst.h>

#include "retrieval/lists/dlst_lib.h"
#include "runtime/gsv.h"

// The kernel: one slot (which doubles as the one list object of its type) and one method table
// per type code, and the last unsupported call reported.
struct DlstKernel {
  DlstObj slots[DLST_TYPES];
  DlstType methods[DLST_TYPES];
  DlstObj* last_list;
  uint32_t last_entry;
  bool has_last;
};

struct DlstPkg {
  DlstKernel* kernel;
  TopSes* topses;
  const DlstSrcKind* kinds[DLST_SRC_KINDS];
  const DlstType* registered[DLST_TYPES];  // definitions registered by packages as they start
  char* words[3];  // the localized pseudo-field words (TfieldKindName), read once
};

namespace zyn_dlst {

// The package record, made on first use (its tear-down step closes the topic context and
// destroys the kernel); null when memory fails (reported).
DlstPkg* Pkg(Gsv* gsv);
// The package record when it exists, else null.
inline DlstPkg* PkgIf(Gsv* gsv) {
  return gsv != nullptr ? gsv->dlst : nullptr;
}
// The generic kind of the text, file and token forms.
const DlstSrcKind* GenericKind();
// Copies text onto heap (a huge block from 8192 bytes on: free with HEAP_free_huge); null when
// memory fails.
char* Copy(Gsv* gsv, HEAP* heap, const char* text);

}  // namespace zyn_dlst

#endif
