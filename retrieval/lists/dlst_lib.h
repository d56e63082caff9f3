// The document-list package's interface to the rest of the library (not exported): the
// registration of list types and document-source kinds as data, the document-source type's
// definition, and the session topic context's record for the partition services.
#ifndef ZYN_RETRIEVAL_LISTS_DLST_LIB_H
#define ZYN_RETRIEVAL_LISTS_DLST_LIB_H

#include <zyn/dlst.h>

#include "runtime/gsv.h"

struct Task;

// Registers the definition of a list type that a package owns (its start calls this): it is
// applied to the kernel at once when there is one, and again whenever the kernel is built, after
// the definitions DlstKernelInit is given. 0, or -2 for a bad code or without memory.
// Requires: type is constant data that outlives the session.
int DlstKernelTypeSet(Gsv* gsv, const DlstType* type);

// Whether a package registered the definition of a type (DlstKernelTypeSet): until then the
// type has only the codes, base and flags DlstKernelInit gave it.
bool DlstKernelTypeRegistered(Gsv* gsv, uint32_t code);

// The definition of type 8 ("DlstDocSrc"): the document sources' Destroy, GetPart and Access.
const DlstType* DlstDocSrcType();

// Registers the record of a document-source kind (1 to 4; null removes it). The generic kinds
// 1 to 3 are the package's own and registered when its record is made. 0, or -2 for a kind out
// of range or without memory.
int DlstDocSrcKindSet(Gsv* gsv, uint32_t kind, const DlstSrcKind* record);

// Whether name is the English word of the pseudo-field kind (TFIELD_*: "SCORE", "RANK",
// "RECNO") or its localized word (TfieldKindName), compared without regard to case.
bool TfieldIsKind(Gsv* gsv, const char* name, int kind);

// The session topic context. The close steps are the package's; the words of the partition
// services are theirs to read and write.
struct TopSes {
  uint32_t step_count;
  uint32_t step_capacity;
  TopSesCloseFn* steps;
  uint32_t part_words[5];  // the partition services' (the fourth: their start status)
  Task* task;              // the task that started the session, or null
  uint32_t closed;
  uint32_t part_started;  // the partition services: started, start count, started client kinds
  uint32_t part_starts;
  uint32_t part_clients;
  uint8_t sets_open;  // the topic sets were opened and their close registered
};

// The session's context, or null.
TopSes* TopSesGet(Gsv* gsv);

#endif
