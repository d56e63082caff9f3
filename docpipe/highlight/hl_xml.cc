// The "XmlGen" stage: a document's metadata and its highlight hits as a small tagged text, a
// head with a link and the document's fields and a body listing the hits (page and position
// with a page map, else word and occurrence). One markup token per tag.
//
// Values are escaped for markup ("&", "<" and ">" as entities) so that a field value cannot add
// markup to what the application shows; a double quote becomes a single quote, and a value is
// quoted only when it holds white space.
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include <zyn/dlst.h>
#include <zyn/heap.h>
#include <zyn/highlight.h>

namespace {

// Turns one document into a queue of markup tokens in a single pass. TstrXmlNew copies the
// caller's options onto a private heap; Init then prepares the stream for a document by putting
// the records back to those copies and linking them into one list. The first Service call drains
// the source unless a hit list was given, and Write fills the values still missing, has Tags build
// the strings and queues them. A record's value thus comes from the options first, then from field
// tokens, then from the document itself. Tokens and texts stay on the heap until the next Init or
// Dest.
struct Xml {
  Tstr head;
  HEAP* heap;
  TstrXmlOptions options;  // texts and the field array copied onto the heap
  TstrXmlField* fields;    // the list of link, title and the field records
  DlstObj* list;
  uint32_t entry;
  // Borrowed from the options or from a source token; never copied or freed here.
  HlInst* hits;
  // Two bytes per page, low byte first, each pair the length of that page in positions.
  uint8_t* page_map;
  uint32_t page_map_size;
  // Set by the first Service call, so that the next one reports the end instead of writing the
  // document twice.
  uint8_t written;
  ZynToken* tokens;
  char* texts;
  // The records as given: what Init starts every document from.
  TstrXmlField given_link;
  TstrXmlField given_title;
  TstrXmlField* given;
};

void FreeBlock(Xml* x, void* block) {
  if (block != nullptr) HEAP_free_huge(x->head.session, x->heap, block);
}

// A value read for the last document goes with it.
void Restore(Xml* x, TstrXmlField* f, const TstrXmlField& given) {
  // The given record shares its value pointer with the working one. Equal pointers mean the value
  // came from the options and must survive; a different one was allocated for the last document
  // and is freed.
  if (f->value != given.value) FreeBlock(x, const_cast<char*>(f->value));
  *f = given;
}

Xml* Of(Tstr* s) {
  return reinterpret_cast<Xml*>(s);
}

// Copies length bytes and adds a NUL, so the result also works as a C string when the source bytes
// have no terminator. Returns null when the heap is exhausted.
char* Copy(Xml* x, const char* text, size_t length) {
  auto* c = static_cast<char*>(
      HEAP_alloc_huge(x->head.session, x->heap, static_cast<uint32_t>(length + 1), HEAP_NO_COLOR));
  if (c == nullptr) return nullptr;
  if (length > 0) memcpy(c, text, length);
  c[length] = '\0';
  return c;
}

// Replaces the caller's pointers in a record with heap copies, so the options need not outlive
// TstrXmlNew. A null name or value stays null, which later marks a value as still to be read.
bool CopyField(Xml* x, TstrXmlField* f) {
  if (f->name != nullptr && (f->name = Copy(x, f->name, strlen(f->name))) == nullptr) return false;
  if (f->value != nullptr) {
    // A length of 0 with a value present means the value is NUL-terminated and is measured here.
    size_t n = f->length != 0 ? f->length : strlen(f->value);
    if ((f->value = Copy(x, f->value, n)) == nullptr) return false;
    f->length = static_cast<uint32_t>(n);
  }
  return true;
}

// Appends one name=value pair. The value is escaped, the name is written as it stands. For
// example, the value a<b "c" holds a blank and becomes "a&lt;b 'c'" with outer quotes, while a<b
// becomes a&lt;b without them.
void Attribute(std::string& tag, const char* name, const char* value, size_t length) {
  tag += ' ';
  tag += name;
  tag += '=';
  // The whole value is scanned first because the opening quote has to be written before the first
  // character.
  bool white = false;
  for (size_t k = 0; k < length; ++k)
    if (value[k] == ' ' || value[k] == '\t' || value[k] == '\n' || value[k] == '\r' ||
        value[k] == '\f' || value[k] == '\v')
      white = true;
  if (white) tag += '"';
  for (size_t k = 0; k < length; ++k) {
    switch (value[k]) {
      case '"':
        // A double quote inside the value would end the quoted attribute early.
        tag += '\'';
        break;
      case '&':
        tag += "&amp;";
        break;
      case '<':
        tag += "&lt;";
        break;
      case '>':
        tag += "&gt;";
        break;
      default:
        tag += value[k];
        break;
    }
  }
  if (white) tag += '"';
}

void Attribute(std::string& tag, const char* name, const char* value) {
  Attribute(tag, name, value, value != nullptr ? strlen(value) : 0);
}

void Attribute(std::string& tag, const char* name, long number) {
  // A 64-bit number takes at most 20 characters with its sign, plus the NUL.
  char text[24];
  snprintf(text, sizeof text, "%ld", number);
  Attribute(tag, name, text);
}

// Reads a field of the document as text: text fields take their size + 1, others 256 bytes.
void ReadField(Xml* x, TstrXmlField* f) {
  // On any failure the value stays null and Tags leaves the element out; a field that cannot be
  // read does not stop the document.
  Gsv* gsv = x->head.session;
  if (x->list == nullptr || f->name == nullptr || f->name[0] == '\0') return;
  uint8_t type = DlstEntType(gsv, x->list, x->entry, f->name, 0);
  if (type == 0) return;
  uint32_t size = 256;
  // The high four bits of the type tell text from the other kinds. Text can be of any size, so its
  // buffer is sized from the entry.
  if ((type & 0xF0) == DLST_VT_TEXT) {
    int32_t n = DlstEntSize(gsv, x->list, x->entry, f->name);
    if (n < 0) return;
    size = static_cast<uint32_t>(n) + 1;
  }
  auto* buffer = static_cast<char*>(HEAP_alloc_huge(gsv, x->heap, size, HEAP_NO_COLOR));
  if (buffer == nullptr) return;
  if (DlstEntRdPrn(gsv, x->list, x->entry, f->name, buffer, size, 0) != 0) {
    HEAP_free_huge(gsv, x->heap, buffer);
    return;
  }
  f->value = buffer;
  // The length is taken from the printed text, since the buffer may be larger than what was
  // written.
  f->length = static_cast<uint32_t>(strlen(buffer));
}

void ReadPageMap(Xml* x) {
  Gsv* gsv = x->head.session;
  if (x->list == nullptr) return;
  int32_t n = DlstEntSize(gsv, x->list, x->entry, "PageMap");
  // Covers both an error and an empty map; hits are then listed by word and occurrence.
  if (n <= 0) return;
  auto* bytes =
      static_cast<uint8_t*>(HEAP_alloc_huge(gsv, x->heap, static_cast<uint32_t>(n), HEAP_NO_COLOR));
  if (bytes == nullptr) return;
  if (DlstEntRdBin(gsv, x->list, x->entry, "PageMap", bytes, static_cast<uint32_t>(n)) != 0) {
    HEAP_free_huge(gsv, x->heap, bytes);
    return;
  }
  x->page_map = bytes;
  x->page_map_size = static_cast<uint32_t>(n);
}

// Reads the source to its end: the hit list, the page map and field values in field tokens.
int16_t Drain(Xml* x) {
  Tstr* source = x->head.source;
  if (source == nullptr) return TSTR_OK;
  ZynToken* t = nullptr;
  int16_t r;
  while ((r = TstrCallGet(source, &t)) == TSTR_OK) {
    // Field tokens carry the name in payload1, the value in payload4 and its length in payload3.
    // Other tokens are read and given back unused.
    if (t->type == TOKEN_FIELD && t->payload1 != 0) {
      const char* name = reinterpret_cast<const char*>(t->payload1);
      const char* value = reinterpret_cast<const char*>(t->payload4);
      bool ok = true;
      if (x->options.hit_field != nullptr && strcmp(name, x->options.hit_field) == 0) {
        // Here payload4 is the head of a hit list, not text. The list is used after its token is
        // freed, so it must stay alive until Write has finished within the same Service call.
        x->hits = reinterpret_cast<HlInst*>(t->payload4);
      } else if (strcmp(name, "PageMap") == 0 && value != nullptr) {
        // Copied by its stated length, because a page map may contain zero bytes.
        char* bytes = Copy(x, value, t->payload3);
        ok = bytes != nullptr;
        x->page_map = reinterpret_cast<uint8_t*>(bytes);
        x->page_map_size = static_cast<uint32_t>(t->payload3);
      } else {
        for (TstrXmlField* f = x->fields; f != nullptr; f = f->next) {
          // A value that is already set wins over the token. With two records of one name, the
          // first token fills the first empty record in list order and the next token the other.
          if (f->value != nullptr || f->name == nullptr || strcmp(f->name, name) != 0) continue;
          size_t n = value == nullptr ? 0 : t->payload3 != 0 ? t->payload3 : strlen(value);
          // A null value is stored as an empty string, so that Write does not go on to look the
          // field up in the document.
          ok = (f->value = Copy(x, value != nullptr ? value : "", n)) != nullptr;
          f->length = static_cast<uint32_t>(n);
          break;
        }
      }
      if (!ok) {
        // The token goes back to its source before the error return too.
        TokenFree(t);
        return static_cast<int16_t>(HlNoMemory(x->head.session));
      }
    }
    TokenFree(t);
  }
  // The end of the source is the normal outcome; any other code is passed on to the caller.
  return r == TSTR_END ? TSTR_OK : r;
}

// Builds the tags in output order as strings, so that Write can size its arrays before allocating.
// It may throw bad_alloc, which Write catches.
void Tags(Xml* x, std::vector<std::string>& tags) {
  const TstrXmlOptions& o = x->options;
  tags.push_back("<XML>");
  tags.push_back("<HEAD>");
  // The title is an attribute of the link, so without a link value it does not appear.
  if (o.link.value != nullptr) {
    std::string tag = "<LINK";
    Attribute(tag, "HREF", o.link.value, o.link.length);
    if (o.title.value != nullptr && o.title.length > 0)
      Attribute(tag, "TITLE", o.title.value, o.title.length);
    tags.push_back(tag + ">");
  }
  for (uint32_t k = 0; k < o.field_count; ++k) {
    const TstrXmlField& f = x->options.fields[k];
    // Fields with no value or an empty one get no tag.
    if (f.value == nullptr || f.length == 0) continue;
    std::string tag = f.meta ? "<META" : "<FIELD";
    Attribute(tag, "NAME", f.name);
    Attribute(tag, "CONTENT", f.value, f.length);
    tags.push_back(tag + ">");
  }
  tags.push_back("</HEAD>");
  std::string body = "<BODY";
  Attribute(body, "UNITS", "Words");
  // The mode is written only along with a page map.
  if (x->page_map != nullptr) Attribute(body, "MODE", o.active ? "Active" : "Passive");
  tags.push_back(body + ">");
  if (x->hits != nullptr) {
    tags.push_back("<HIGHLIGHT>");
    uint32_t pages = x->page_map_size / 2;  // an odd last byte is no page
    // Page lengths are summed afresh for each hit, so the hits need not be sorted by position.
    for (const HlInst* h = x->hits; h != nullptr; h = h->next) {
      // The first page whose cumulative length reaches the hit's position.
      uint64_t before = 0;
      uint32_t p = 0;
      for (; p < pages; ++p) {
        // Low byte first: the bytes 0x2C and 0x01 give 0x012C, which is 300.
        uint32_t length = x->page_map[2 * p] | static_cast<uint32_t>(x->page_map[2 * p + 1]) << 8;
        // Hit positions count from 1, so the last position of a page equals the running total and
        // still belongs to it. With pages of 100 and 50, position 100 is on page 0 and position
        // 120 on page 1.
        if (before + length >= h->position) break;
        before += length;
      }
      std::string tag;
      if (p < pages) {
        tag = o.long_names ? "<LOCATION" : "<LOC";
        // Pages are numbered from 0, and so are positions within a page. Position 120 after a
        // first page of 100 gives PG=1 and POS=120-100-1=19.
        Attribute(tag, o.long_names ? "PAGE" : "PG", static_cast<long>(p));
        Attribute(tag, o.long_names ? "POSITION" : "POS",
                  static_cast<long>(h->position) - static_cast<long>(before) - 1);
        if (o.long_names) Attribute(tag, "LENGTH", "0");
      } else {
        // Without a page map, or beyond its last page: the word and its occurrence.
        tag = "<LOCATION";
        Attribute(tag, "CONTENT", h->text != nullptr ? h->text : "");
        Attribute(tag, "INSTANCE", static_cast<long>(h->ordinal));
      }
      tags.push_back(tag + ">");
    }
    tags.push_back("</HIGHLIGHT>");
  }
  tags.push_back("</BODY>");
  tags.push_back("</XML>");
}

int16_t Write(Xml* x) {
  Gsv* gsv = x->head.session;
  // Runs after the source has been drained, so the document is asked just for values that neither
  // the options nor a token supplied.
  for (TstrXmlField* f = x->fields; f != nullptr; f = f->next)
    if (f->value == nullptr) ReadField(x, f);
  if (x->page_map == nullptr) ReadPageMap(x);
  std::vector<std::string> tags;
  // The strings and the vector can throw. The exception is turned into the stage's own memory
  // error here, so it does not leave through the stream's callbacks.
  try {
    Tags(x, tags);
  } catch (const std::bad_alloc&) {
    return static_cast<int16_t>(HlNoMemory(gsv));
  }
  // Every token and text in two arrays sized beforehand.
  uint64_t bytes = 2;
  // Starts from 2 for the shared newline text and its NUL; each tag adds its size and a NUL, so
  // <XML> takes 6 bytes.
  for (const std::string& t : tags) bytes += t.size() + 1;
  // One token per tag, a second one if newlines are wanted, and one for the end. Ten tags with
  // newlines need 21.
  uint64_t count = tags.size() * (x->options.newline ? 2 : 1) + 1;
  // Checked in 64 bits, so that the casts to 32 bits below lose nothing.
  if (bytes > UINT32_MAX / 2 || count * sizeof(ZynToken) > UINT32_MAX / 2)
    return static_cast<int16_t>(HlNoMemory(gsv));
  x->texts = static_cast<char*>(
      HEAP_alloc_huge(gsv, x->heap, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
  x->tokens = static_cast<ZynToken*>(HEAP_alloc_huge(
      gsv, x->heap, static_cast<uint32_t>(count * sizeof(ZynToken)), HEAP_NO_COLOR));
  if (x->texts == nullptr || x->tokens == nullptr) return static_cast<int16_t>(HlNoMemory(gsv));
  char* text = x->texts;
  // Newline tokens all point at this one text.
  char* newline = text;
  *text++ = '\n';
  *text++ = '\0';
  ZynToken* t = x->tokens;
  for (const std::string& tag : tags) {
    memset(static_cast<void*>(t), 0, sizeof *t);
    // The owner is this stream, so a token handed back reaches this stage and its FreeToken.
    t->owner = &x->head;
    t->type = TOKEN_MARKUP;
    memcpy(text, tag.c_str(), tag.size() + 1);
    t->text = text;
    t->length = static_cast<int32_t>(tag.size());
    text += tag.size() + 1;
    if (TquePut1(x->head.queue, t++) != 0) return TSTR_FAIL;
    if (x->options.newline) {
      memset(static_cast<void*>(t), 0, sizeof *t);
      t->owner = &x->head;
      t->type = TOKEN_NEWLINE;
      t->text = newline;
      t->length = 1;
      if (TquePut1(x->head.queue, t++) != 0) return TSTR_FAIL;
    }
  }
  memset(static_cast<void*>(t), 0, sizeof *t);
  t->owner = &x->head;
  t->type = TOKEN_EOF;
  return TquePut1(x->head.queue, t) == 0 ? TSTR_OK : TSTR_FAIL;
}

int16_t Service(Tstr* stream) {
  Xml* x = Of(stream);
  if (x->written) return TSTR_END;
  // Set before the work starts, so a failed document is not tried again until Init resets it.
  x->written = 1;
  // Hits given in the options make the source unnecessary; it is then never read.
  if (x->options.hits == nullptr) {
    int16_t r = Drain(x);
    if (r != TSTR_OK) return r;
  }
  return Write(x);
}

// Does nothing, because the tokens lie in one array on the stage's heap. Freeing them singly would
// break that block, which Init or Dest releases.
void FreeToken(Tstr*, ZynToken*) {}

int16_t Init(Tstr* stream, TstrInitArgs* args) {
  Xml* x = Of(stream);
  // Queued tokens point into the blocks freed below, so the queue is emptied first.
  TqueFlush(stream->queue);
  // Restoring has to come before the list is rebuilt, since it also overwrites each record's next
  // pointer.
  Restore(x, &x->options.link, x->given_link);
  Restore(x, &x->options.title, x->given_title);
  for (uint32_t k = 0; k < x->options.field_count; ++k)
    Restore(x, &x->options.fields[k], x->given[k]);
  if (x->page_map != nullptr) FreeBlock(x, x->page_map);
  FreeBlock(x, x->tokens);
  FreeBlock(x, x->texts);
  x->tokens = nullptr;
  x->texts = nullptr;
  x->fields = nullptr;
  // Records are pushed at the front, so with fields A and B the list runs B, A, title, link.
  // Output order does not depend on it: Tags goes through the array.
  TstrXmlField* records[2] = {&x->options.link, &x->options.title};
  for (TstrXmlField* f : records) {
    f->next = x->fields;
    x->fields = f;
  }
  for (uint32_t k = 0; k < x->options.field_count; ++k) {
    x->options.fields[k].next = x->fields;
    x->fields = &x->options.fields[k];
  }
  x->list = args != nullptr ? static_cast<DlstObj*>(args->field_source) : nullptr;
  // The entry number travels inside the pointer-sized argument and is not an address.
  x->entry = args != nullptr
                 ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(args->document_entry))
                 : 0;
  x->hits = x->options.hits;
  x->page_map = nullptr;
  x->page_map_size = 0;
  x->written = 0;
  // The default start is skipped when the source is absent or will not be read.
  if (x->options.hits != nullptr || stream->source == nullptr) return TSTR_OK;
  return TstrDefaultInit(stream, args);
}

int16_t Dest(Tstr* stream) {
  Xml* x = Of(stream);
  // Releases options, values, tokens and texts at once. The check covers a stream whose heap was
  // never created.
  if (x->heap != nullptr) HEAP_destroy(stream->session, x->heap);
  x->heap = nullptr;
  return TstrDefaultDest(stream);
}

}  // namespace

extern "C" {

ZYN_API int TstrXmlNew(Gsv* gsv, Tstr** out, const TstrXmlOptions* options) {
  if (out == nullptr) return -2;
  *out = nullptr;
  Tstr* stream = nullptr;
  if (TstrDefaultNew(gsv, &stream, 1, sizeof(Xml), "XmlGen") != TSTR_OK) return -2;
  Xml* x = Of(stream);
  stream->init = Init;
  stream->dest = Dest;
  stream->free = FreeToken;
  stream->service = Service;
  x->heap = HEAP_create(gsv, 0, 0, "TstrXml");
  bool ok = x->heap != nullptr;
  if (ok && options != nullptr) {
    x->options = *options;
    // Cleared until the stage has its own array, so the caller's array is never kept.
    x->options.fields = nullptr;
    ok = CopyField(x, &x->options.link) && CopyField(x, &x->options.title);
    if (ok && options->field_count > 0 && options->fields != nullptr) {
      x->options.fields = static_cast<TstrXmlField*>(HEAP_alloc_huge(
          gsv, x->heap, options->field_count * static_cast<uint32_t>(sizeof(TstrXmlField)),
          HEAP_NO_COLOR));
      ok = x->options.fields != nullptr;
      for (uint32_t k = 0; ok && k < options->field_count; ++k) {
        x->options.fields[k] = options->fields[k];
        ok = CopyField(x, &x->options.fields[k]);
      }
    } else {
      // Keeps the count in step with the missing array, so that the loops over the fields do not
      // run.
      x->options.field_count = 0;
    }
    if (ok && x->options.field_count > 0) {
      // A second array of records sharing the copied texts. Restore compares against it to tell
      // given values from those read per document.
      x->given = static_cast<TstrXmlField*>(HEAP_alloc_huge(
          gsv, x->heap, x->options.field_count * static_cast<uint32_t>(sizeof(TstrXmlField)),
          HEAP_NO_COLOR));
      ok = x->given != nullptr;
      if (ok)
        memcpy(static_cast<void*>(x->given), x->options.fields,
               x->options.field_count * sizeof(TstrXmlField));
    }
    // Taken after CopyField, so that the saved pointers are the heap copies.
    x->given_link = x->options.link;
    x->given_title = x->options.title;
    if (ok && options->hit_field != nullptr)
      ok = (x->options.hit_field = Copy(x, options->hit_field, strlen(options->hit_field))) !=
           nullptr;
  }
  if (!ok) {
    // The destructor frees whatever was built so far, the heap included.
    TstrCallDest(stream);
    return HlNoMemory(gsv);
  }
  *out = stream;
  return 0;
}

}  // extern "C"
