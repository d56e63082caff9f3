// A compound configuration comes with data (a collection's style files, a database descriptor):
// any bytes must parse or fail without a crash, an overrun or a leak, and never run a command.
// What parses is made into a stream and read for one document of made-up fields.
// Byte 0: bit 0 reads the text as a style file (TstrDftParse) or as a tree whose first block is
// handed to TstrCmpParseKw; bits 1 and 2 set skip-hidden and no-conversion for the document.
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "support/fuzz_session.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// Fields by their first letter: "n..." missing, "s..." a token stream, anything else text (with a
// control byte, so that cleaning has work).
uint8_t Type(Gsv*, void*, void*, const char* field, int) {
  return field[0] == 'n' ? 0 : field[0] == 's' ? 4 : 1;
}

int FileName(Gsv*, void*, void*, const char*, char* buffer, int size) {
  snprintf(buffer, static_cast<size_t>(size), "%s", "/nonexistent/field");
  return 0;
}

int Text(Gsv*, void*, void*, const char* field, char* buffer, int size, int) {
  snprintf(buffer, static_cast<size_t>(size), "value\x01of %s", field);
  return 0;
}

char kStreamText[] = "stream\ntext";

int Stream(Gsv* gsv, void*, void*, const char*, Tstr** out, int, uintptr_t) {
  return TstrBufNew(gsv, out, kStreamText, -1, 0) == 0 ? 0 : -2;
}

void ReadDocument(Gsv* gsv, TstrCmpItem* list, uint8_t options) {
  TstrFieldAccess access{};
  access.type = Type;
  access.file_name = FileName;
  access.text = Text;
  access.stream = Stream;
  Tstr* s = nullptr;
  if (TstrCmpNew(gsv, &s, list, 0, &access) != 0) {
    Check(s == nullptr);
    return;
  }
  int document = 1;
  TstrInitArgs args{};
  args.size = sizeof args;
  args.version = TSTR_INIT_VERSION;
  args.session = gsv;
  args.field_source = &document;
  args.skip_hidden = (options >> 1) & 1;
  args.no_convert = (options >> 2) & 1;
  if (TstrCallInit(s, &args) == 0) {
    ZynToken* t = nullptr;
    int16_t r;
    while ((r = TstrCallGet(s, &t)) == 0) {
      Check(t != nullptr);
      if (t->text != nullptr) Check(t->length >= 0);
      TokenFree(t);
    }
    Check(r == -1 || r == -2);
  }
  TstrCallDest(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Gsv* gsv = zyn_fuzz::Session();
  if (size < 1) return 0;
  const std::string path = zyn_fuzz::WriteScratchFile("input.dft", data + 1, size - 1);
  TstrCmpItem* list = nullptr;
  int rc;
  if (data[0] & 1) {
    CDB* tree = nullptr;
    Check(CDB_create(gsv, &tree, path.c_str()) == 0);
    rc = CDB_read(gsv, tree, path.c_str(), 0, nullptr, CDB_READ_UNTRUSTED) == 0 &&
                 tree->root.child != nullptr
             ? TstrCmpParseKw(gsv, tree->root.child, &list, path.c_str())
             : -2;
    CDB_destroy(gsv, tree);
  } else {
    rc = TstrDftParse(gsv, &list, path.c_str());
  }
  Check(rc == 0 || (rc == -2 && list == nullptr));
  for (const TstrCmpItem* m = list; m != nullptr; m = m->next)
    Check(m->kind <= TSTR_CMP_ZONE_END && m->kind != TSTR_CMP_SYSTEM && m->text != nullptr);
  if (list != nullptr) ReadDocument(gsv, list, data[0]);
  TstrCmpParseFree(gsv, &list);
  return 0;
}
