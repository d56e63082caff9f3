// A meta file comes with a bulk submission: any text must read into documents of bounded field
// lines, collect keys and store its fields into a part database, or be refused with a message,
// never crash, overrun or hang.
#include <cstdlib>
#include <cstring>
#include <string>

#include "collection/fuzz_collection.h"

namespace {

KdbHandle* PartDatabase(Gsv* gsv) {
  static KdbHandle* db = nullptr;
  if (db != nullptr) return db;
  const std::string dir = zyn_fuzz::ScratchDir();
  if (KDB_open_create(gsv, &db, (dir + "/part.ddd").c_str(), 0, 0,
                      (dir + "/coll/style/style.ddd").c_str()) != 0)
    abort();
  // Closed before the session goes (exit handlers run in reverse order).
  atexit([] { KDB_destroy(zyn_fuzz::CollectionGsv(), PartDatabase(nullptr)); });
  return db;
}

void Check(const ZynMetaReader* reader) {
  for (const ZynMetaEntry* e = reader->entries; e != nullptr; e = e->next)
    if (strlen(e->name) > 64 || strlen(e->value) > 8192) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZynCollection* c = zyn_fuzz::Collection();
  Gsv* gsv = zyn_fuzz::CollectionGsv();
  const std::string path = zyn_fuzz::WriteScratchFile("bulk.meta", data, size);
  KdbHandle* db = PartDatabase(gsv);
  auto* reader = static_cast<ZynMetaReader*>(HEAP_alloc(gsv, nullptr, sizeof(ZynMetaReader), 0));
  if (reader == nullptr) return 0;
  reader->file_name = path.c_str();
  TxtFile* file = nullptr;
  if (TxtFileNew(gsv, &file, path.c_str()) == 0) {
    ZynMetaPrep prep{c, db};
    for (int32_t record = 0; record < 64; ++record) {
      const int status = zynMetaListRead(gsv, file, reader);
      Check(reader);
      if (status != 0) break;
      DocPrepEntry entry{};
      zynMetaDocFields(gsv, &prep, reader, record, &entry);
    }
    TxtFileFree(file);
  }
  if (TxtFileNew(gsv, &file, path.c_str()) == 0) {
    for (int i = 0; i < 64 && zynMetaListReadN(gsv, file, reader, 3) == 0; ++i) Check(reader);
    TxtFileFree(file);
  }
  ZynMetaFree(gsv, reader, 1);
  return 0;
}
