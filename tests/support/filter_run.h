// Running format filters in tests: a session with the document pipeline started and the
// filters' environment variables cleared, a source stream over chunks of text, and the tokens a
// filter hands out as rows of a table (kind, name, mode, text) that golden files under tests/
// hold.
#ifndef ZYN_TESTS_SUPPORT_FILTER_RUN_H
#define ZYN_TESTS_SUPPORT_FILTER_RUN_H

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zyn/filters.h>
#include <zyn/tstrflt.h>
#include <zyn/zyn.h>
#include "support/session.h"

namespace zyn_test {

// Options of the filters that the option parser reads from the environment when a
// specification lacks them.
inline const char* const kFilterEnvironment[] = {
    "ZYN20HTML",   "ZYN20EMAIL",      "ZYN20NEWS",        "ZYN20TRAFFIC",   "ZYN20DUMP",
    "ZYN20CONFIG", "ZYN20PRECHARMAP", "ZYN20AUTOCHARMAP", "ZYN20NOCHARMAP", "ZYN20NUMCHARS"};

inline void ClearFilterEnvironment() {
  for (const char* name : kFilterEnvironment) unsetenv(name);
}

// Escapes a text for a table cell: \n \r \t \\ and bytes outside printable ASCII as \xHH.
inline std::string Escape(const std::string& text) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c >= 127) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

inline std::string Cstr(uintptr_t word) {
  return word != 0 ? reinterpret_cast<const char*>(word) : "";
}

// One token as a row: kind, name, mode, text (tab-separated).
inline std::string Row(const ZynToken* t) {
  std::string kind, name, mode, text;
  switch (t->type) {
    case TOKEN_BUFFER:
      kind = "Buffer";
      text = std::string(reinterpret_cast<const char*>(t->payload2), t->payload1);
      break;
    case TOKEN_PUNCT:
      kind = "Punct";
      text = std::string(t->text, static_cast<size_t>(t->length));
      break;
    case TOKEN_MARKUP:
      kind = "Markup";
      text = std::string(t->text, static_cast<size_t>(t->length));
      break;
    case TOKEN_ZONE:
      kind = "Zone";
      name = Cstr(t->payload1);
      mode = (t->payload2 & 0xffff) == 0 ? "start" : "end";
      break;
    case TOKEN_FIELD:
    case TOKEN_ATTR:
      kind = t->type == TOKEN_FIELD ? "Field" : "Attr";
      name = t->payload1 != 0 ? Cstr(t->payload1) : "-";
      text = t->payload4 != 0 ? std::string(reinterpret_cast<const char*>(t->payload4), t->payload3)
                              : "";
      break;
    case TOKEN_TEXTS4:
      kind = "Mime";
      name = Cstr(t->payload1) + "/" + Cstr(t->payload2);
      text = Cstr(t->payload3);
      break;
    case TOKEN_SKIPDOC:
      kind = "SkipDoc";
      break;
    case TOKEN_FILE_REF:
      kind = "FileRef";
      text = Cstr(t->payload1);
      break;
    default:
      kind = std::to_string(t->type);
      if (t->text != nullptr) text = std::string(t->text, static_cast<size_t>(t->length));
      break;
  }
  return kind + "\t" + name + "\t" + mode + "\t" + Escape(text);
}

// A source over chunks of text: a stream that hands out one Buffer token per chunk (tokens
// nobody owns; the chunks must outlive it) and starts again at its Init.
struct ChunkSource {
  struct Stream {
    Tstr head;
    ChunkSource* source;
    size_t next;
  };
  std::vector<std::string> chunks;
  std::vector<ZynToken> tokens;
  Tstr* stream = nullptr;

  static int16_t Init(Tstr* s, TstrInitArgs*) {
    reinterpret_cast<Stream*>(s)->next = 0;
    return 0;
  }
  static int16_t Get(Tstr* s, ZynToken** token) {
    auto* st = reinterpret_cast<Stream*>(s);
    *token = nullptr;
    if (st->next >= st->source->tokens.size()) return -1;
    *token = &st->source->tokens[st->next++];
    return 0;
  }

  Tstr* Make(Gsv* gsv, const std::vector<std::string>& parts) {
    chunks = parts;
    tokens.assign(chunks.size(), ZynToken{});
    for (size_t i = 0; i < chunks.size(); ++i) {
      ZynToken& t = tokens[i];
      t.type = TOKEN_BUFFER;
      t.text = chunks[i].data();
      t.length = static_cast<int32_t>(chunks[i].size());
      t.payload1 = chunks[i].size();
      t.payload2 = reinterpret_cast<uintptr_t>(chunks[i].data());
    }
    if (TstrDefaultNew(gsv, &stream, 0, sizeof(Stream), "Chunks") != 0) return nullptr;
    auto* st = reinterpret_cast<Stream*>(stream);
    st->source = this;
    st->next = 0;
    stream->init = Init;
    stream->get = Get;
    return stream;
  }
};

// Cuts text into chunks of at most size bytes (0: one chunk).
inline std::vector<std::string> Chunks(const std::string& text, size_t size) {
  std::vector<std::string> out;
  if (size == 0 || text.size() <= size) {
    out.push_back(text);
    return out;
  }
  for (size_t i = 0; i < text.size(); i += size) out.push_back(text.substr(i, size));
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string FixturePath(const std::string& relative) {
  return std::string(ZYN_SOURCE_DIR) + "/tests/" + relative;
}

// A session with the engine started as the core set-up starts it (zynGblEngineStart: the
// document pipeline among it), with the filters' variables cleared.
class FilterTest : public SessionTest {
 protected:
  void SetUp() override {
    ClearFilterEnvironment();
    SessionTest::SetUp();
    ASSERT_EQ(zynGblEngineStart(gsv, nullptr), 0);
  }
  void TearDown() override {
    if (gsv != nullptr) zynGblEngineStop(gsv);
    SessionTest::TearDown();
  }

  TstrInitArgs InitArgs() {
    TstrInitArgs a{};
    a.size = sizeof a;
    a.version = TSTR_INIT_VERSION;
    a.session = gsv;
    return a;
  }

  // Runs a filter of the specification over the chunks: the rows of its tokens, and the status
  // the stream ended with (-1 at its end). An Init that fails gives no rows and its status.
  std::vector<std::string> Run(const std::string& spec, const std::vector<std::string>& chunks,
                               int* end_status = nullptr, TstrInitArgs* args = nullptr,
                               size_t limit = 0) {
    std::vector<std::string> rows;
    Tstr* filter = nullptr;
    if (TstrFltNew(gsv, &filter, spec.c_str(), nullptr) != 0) {
      if (end_status != nullptr) *end_status = -2;
      return rows;
    }
    ChunkSource source;
    TstrLink(filter, source.Make(gsv, chunks));
    TstrInitArgs local = InitArgs();
    int16_t r = TstrCallInit(filter, args != nullptr ? args : &local);
    if (r == 0) {
      ZynToken* t = nullptr;
      while ((r = TstrCallGet(filter, &t)) == 0) {
        if (limit == 0 || rows.size() < limit) rows.push_back(Row(t));
        TokenFree(t);
      }
    }
    if (end_status != nullptr) *end_status = r;
    TstrCallDest(filter);
    return rows;
  }

  // Compares rows with the golden file (tests/<relative>), or writes it when ZYN_UPDATE_GOLDEN
  // is set.
  void ExpectGolden(const std::vector<std::string>& rows, const std::string& relative) {
    std::string text;
    for (const std::string& row : rows) text += row + "\n";
    const std::string path = FixturePath(relative);
    if (getenv("ZYN_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(path, std::ios::binary) << text;
      return;
    }
    EXPECT_EQ(text, ReadFile(path)) << relative;
  }
};

}  // namespace zyn_test

#endif
