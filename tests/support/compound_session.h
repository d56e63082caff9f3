// A session for compound-stream tests: compound configurations written as files and parsed, a
// document of fields behind a field access block, and the tokens of a stream as short texts.
//
// Tokens render as: "P" paragraph, "Z+name" / "Z-name" zone start and end, "@r,c/dr,dc" position,
// "F:a,w2,w3" layout (hexadecimal words), "B:text" buffer, "L:text" line, "R:<file text>" file
// reference (the text of the file it names), anything else as its type number and text.
#ifndef ZYN_TESTS_SUPPORT_COMPOUND_SESSION_H
#define ZYN_TESTS_SUPPORT_COMPOUND_SESSION_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/scratch_session.h"
#include "support/token_stages.h"

namespace zyn_test {

// One field of the test document: type 0 is missing, 4 a value kept in a file (value is the
// file's path), 2 a text whose reading fails, anything else a text value.
struct TestField {
  int type;
  std::string value;
};

struct TestDocument {
  std::map<std::string, TestField> fields;
  std::vector<std::string> calls;  // "type name", "text name flag", "file name", "stream name kind"
  uintptr_t app_data = 0;          // what the last stream call was given
};

namespace compound {

inline TestDocument* Doc(void* source) {
  return static_cast<TestDocument*>(source);
}

inline uint8_t Type(Gsv*, void* source, void*, const char* field, int) {
  TestDocument* d = Doc(source);
  d->calls.push_back(std::string("type ") + field);
  auto it = d->fields.find(field);
  return it == d->fields.end() ? 0 : static_cast<uint8_t>(it->second.type);
}

inline int FileName(Gsv*, void* source, void*, const char* field, char* buffer, int size) {
  TestDocument* d = Doc(source);
  d->calls.push_back(std::string("file ") + field);
  auto it = d->fields.find(field);
  if (it == d->fields.end() || static_cast<int>(it->second.value.size()) >= size) return -2;
  snprintf(buffer, static_cast<size_t>(size), "%s", it->second.value.c_str());
  return 0;
}

inline int Text(Gsv*, void* source, void*, const char* field, char* buffer, int size, int flag) {
  TestDocument* d = Doc(source);
  d->calls.push_back(std::string("text ") + field + " " + std::to_string(flag));
  auto it = d->fields.find(field);
  if (it == d->fields.end() || it->second.type == 4 || it->second.type == 2) return -2;
  snprintf(buffer, static_cast<size_t>(size), "%s", it->second.value.c_str());
  return 0;
}

inline int Stream(Gsv* gsv, void* source, void*, const char* field, Tstr** out, int kind,
                  uintptr_t app_data) {
  TestDocument* d = Doc(source);
  d->calls.push_back(std::string("stream ") + field + " " + std::to_string(kind));
  d->app_data = app_data;
  auto it = d->fields.find(field);
  if (it == d->fields.end() || it->second.type != 4) return -2;
  return TstrFileNew(gsv, out, it->second.value.c_str(), kind, 0, TSTR_FILE_WHOLE) == 0 ? 0 : -2;
}

}  // namespace compound

inline TstrFieldAccess TestAccess() {
  TstrFieldAccess a{};
  a.type = compound::Type;
  a.file_name = compound::FileName;
  a.text = compound::Text;
  a.stream = compound::Stream;
  return a;
}

inline std::string RenderToken(const ZynToken* t) {
  char buf[64];
  switch (t->type) {
    case TOKEN_PARA:
      return "P";
    case TOKEN_ZONE:
      return std::string((t->payload2 & 0xFFFF) == 0 ? "Z+" : "Z-") +
             reinterpret_cast<const char*>(t->payload1);
    case TOKEN_POSITION:
      snprintf(buf, sizeof buf, "@%u,%u/%u,%u", static_cast<unsigned>(t->payload1 & 0xFFFF),
               static_cast<unsigned>(t->payload1 >> 16),
               static_cast<unsigned>(t->payload2 & 0xFFFF),
               static_cast<unsigned>(t->payload2 >> 16));
      return buf;
    case TOKEN_FORMAT:
      snprintf(buf, sizeof buf, "F:%x,%x,%x", static_cast<unsigned>(t->payload1),
               static_cast<unsigned>(t->payload2), static_cast<unsigned>(t->payload3));
      return buf;
    case TOKEN_BUFFER:
      return "B:" + TokenText(t);
    case TOKEN_LINE:
      return "L:" + TokenText(t);
    case TOKEN_FILE_REF:
      return "R:" + ScratchDir::Read(reinterpret_cast<const char*>(t->payload1));
    default:
      return std::to_string(t->type) + ":" + TokenText(t);
  }
}

class CompoundTest : public ScratchSessionTest {
 protected:
  void TearDown() override {
    if (stream != nullptr) TstrCallDest(stream);
    stream = nullptr;
    TstrCmpParseFree(gsv, &list);
    ScratchSessionTest::TearDown();
  }

  // Writes "$control: 1", the root keyword and body as its block to the file name of the scratch
  // folder and parses it with TstrCmpParse ("compound") or TstrDftParse ("dft"); the result. The
  // stream and the list before go first.
  int Parse(const std::string& body, const std::string& root = "compound",
            const std::string& name = "doc.cmp") {
    if (stream != nullptr) TstrCallDest(stream);  // the list is the stream's until then
    stream = nullptr;
    TstrCmpParseFree(gsv, &list);
    std::string path = File(name, "$control: 1\n" + root + ":\n{\n" + body + "}\n");
    return root == "dft" ? TstrDftParse(gsv, &list, path.c_str())
                         : TstrCmpParse(gsv, &list, path.c_str());
  }

  // The stream over the list (the list stays the fixture's); TstrCmpNew's result.
  int Make() {
    if (stream != nullptr) TstrCallDest(stream);
    stream = nullptr;
    TstrFieldAccess access = TestAccess();
    return TstrCmpNew(gsv, &stream, list, 0, &access);
  }

  TstrInitArgs Args() {
    TstrInitArgs args{};
    args.size = sizeof args;
    args.version = TSTR_INIT_VERSION;
    args.session = gsv;
    args.field_source = &doc;
    args.document_entry = reinterpret_cast<void*>(uintptr_t{7});
    return args;
  }

  // Init with args, then every token rendered; *status gets the first failing status (Init's
  // or the last get's).
  std::vector<std::string> Run(TstrInitArgs args, int* status = nullptr) {
    std::vector<std::string> out;
    int16_t r = TstrCallInit(stream, &args);
    if (r == 0) {
      ZynToken* t = nullptr;
      while ((r = TstrCallGet(stream, &t)) == 0) {
        out.push_back(RenderToken(t));
        TokenFree(t);
      }
    }
    if (status != nullptr) *status = r;
    return out;
  }
  std::vector<std::string> Run(int* status = nullptr) { return Run(Args(), status); }

  // The members of the list as "kind:text".
  std::vector<std::string> Members() const {
    std::vector<std::string> out;
    for (const TstrCmpItem* m = list; m != nullptr; m = m->next)
      out.push_back(std::to_string(m->kind) + ":" + m->text);
    return out;
  }

  TestDocument doc;
  TstrCmpItem* list = nullptr;
  Tstr* stream = nullptr;
};

}  // namespace zyn_test

#endif
