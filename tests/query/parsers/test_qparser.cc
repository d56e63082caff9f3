// A query-parser driver loaded by name from the test installation's platform folder: drivers of
// kind "QParser" not linked with the library, keeping their memory with malloc.
//
// "zyntestqp" has every entry. Its parse answers "rewrite:<text>" with the text, "topic:<word>"
// with a word topic made through the request's build context, "both:<word>" with both, "pairs"
// with the configuration pairs and the creation record's names as text, "fail" with a failing
// status (and a result, which must be released); a configuration pair fail=1 fails its
// "QParserNew". "nonew" has no "QParserNew" (its parse answers "handle:<handle>"), "noparse" no
// "QParserParseFree".
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <zyn/qparser.h>
#include <zyn/tpop.h>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Handle {
  Gsv* gsv;  // the build context's callbacks take it
  std::string pairs;
};

struct Result {
  QParserDrvResult head;
  char text[512];
};

int New(uintptr_t gsv, uintptr_t handle_arg, uintptr_t create_arg) {
  auto* create = reinterpret_cast<const QParserDrvCreate*>(create_arg);
  if (create == nullptr || create->size != sizeof(QParserDrvCreate) ||
      create->version != QPARSER_VERSION || create->parser == nullptr)
    return -3;
  auto* h = new Handle;
  h->gsv = reinterpret_cast<Gsv*>(gsv);
  for (uint16_t i = 0; i < create->pair_count; ++i) {
    if (strcmp(create->pair_names[i], "fail") == 0) {
      delete h;
      return -5;
    }
    h->pairs += std::string(create->pair_names[i]) + "=" + create->pair_values[i] + ";";
  }
  h->pairs += std::string("charset=") + (create->charset != nullptr ? create->charset : "?");
  *reinterpret_cast<uintptr_t*>(handle_arg) = reinterpret_cast<uintptr_t>(h);
  return 0;
}

int Free(uintptr_t handle, uintptr_t) {
  delete reinterpret_cast<Handle*>(handle);
  return 0;
}

int Parse(uintptr_t handle, uintptr_t request_arg, uintptr_t out) {
  auto* request = reinterpret_cast<const QParserDrvRequest*>(request_arg);
  if (request == nullptr || request->size != sizeof(QParserDrvRequest)) return -3;
  auto* r = static_cast<Result*>(calloc(1, sizeof(Result)));
  if (r == nullptr) return -2;
  *reinterpret_cast<QParserDrvResult**>(out) = &r->head;
  const std::string text = request->text != nullptr ? request->text : "";
  auto rest = [&](const char* prefix) { return text.substr(strlen(prefix)); };
  auto topic = [&](const std::string& word) -> uintptr_t {
    PqBuildCtx* b = request->build;
    TopicId t = 0;
    Gsv* g = handle != 0 ? reinterpret_cast<Handle*>(handle)->gsv : nullptr;
    if (b == nullptr || g == nullptr ||
        b->word_topic(g, b->set, &t, word.c_str(), TPOP_WORD, 0, 0) < 0)
      return 0;
    return t;
  };
  if (text.rfind("rewrite:", 0) == 0) {
    snprintf(r->text, sizeof r->text, "%s", rest("rewrite:").c_str());
    r->head.text = r->text;
  } else if (text.rfind("topic:", 0) == 0) {
    r->head.topic = topic(rest("topic:"));
  } else if (text.rfind("both:", 0) == 0) {
    snprintf(r->text, sizeof r->text, "%s", rest("both:").c_str());
    r->head.text = r->text;
    r->head.topic = topic(rest("both:"));
  } else if (text == "pairs") {
    snprintf(r->text, sizeof r->text, "%s",
             handle != 0 ? reinterpret_cast<Handle*>(handle)->pairs.c_str() : "<none>");
    r->head.text = r->text;
  } else if (text == "handle") {
    snprintf(r->text, sizeof r->text, "handle:%lu", static_cast<unsigned long>(handle));
    r->head.text = r->text;
  } else {
    return -7;
  }
  return 0;
}

int ParseFree(uintptr_t, uintptr_t result) {
  free(reinterpret_cast<Result*>(result));
  return 0;
}

template <typename F>
uintptr_t U(F f) {
  return reinterpret_cast<uintptr_t>(f);
}

const uintptr_t kFull[] = {U(QPARSER_KIND),
                           U(QPARSER_ENTRY_NEW),
                           U(New),
                           U(QPARSER_ENTRY_FREE),
                           U(Free),
                           U(QPARSER_ENTRY_PARSE),
                           U(Parse),
                           U(QPARSER_ENTRY_PARSE_FREE),
                           U(ParseFree),
                           0,
                           0};
const uintptr_t kNoNew[] = {U(QPARSER_KIND),
                            U(QPARSER_ENTRY_PARSE),
                            U(Parse),
                            U(QPARSER_ENTRY_PARSE_FREE),
                            U(ParseFree),
                            0,
                            0};
const uintptr_t kNoParseFree[] = {U(QPARSER_KIND), U(QPARSER_ENTRY_PARSE), U(Parse), 0, 0};

}  // namespace

// The information entries: the drivers' names.
EXPORT int zyntestqp(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kFull;
  return 0;
}
EXPORT int nonew(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kNoNew;
  return 0;
}
EXPORT int noparse(uintptr_t out, uintptr_t) {
  *reinterpret_cast<const uintptr_t**>(out) = kNoParseFree;
  return 0;
}
