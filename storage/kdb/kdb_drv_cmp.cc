// Compound fields: the value is assembled by a compound token stream over the field's parsed
// configuration, with field access operations that read this database at the record.
#include "runtime/seams.h"
#include "storage/kdb/kdb_compound.h"

int KdbCompoundParse(Gsv* gsv, CdbNode* node, TstrCmpMember** list, const char* path) {
  *list = nullptr;
  return TstrCmpParseKw(gsv, node, list, path) < 0 ? -2 : 0;
}

void KdbCompoundFree(Gsv* gsv, TstrCmpMember** list) {
  TstrCmpParseFree(gsv, list);
}

const KdbFieldDriver kKdbCmpDriver = {
    .entry_size = nullptr,
    .read_entry = nullptr,
    .write_entry = nullptr,
    .read_column = nullptr,
    .write_column = nullptr,
    .read_stream = nullptr,
    .write_stream = nullptr,
    .read_huge = nullptr,
    .write_huge = nullptr,
    .filter = nullptr,
};
