// Opening the compound stream's members for a document: fields looked up and opened, constants
// and zones reloaded, commands run, filters and character maps made ready.
//
// Commands. The output file is created here, empty and exclusively (a name no entry has, opened
// so that it fails on any existing entry and never follows a link), before the command runs, so
// the command writes into a file this session made and nobody can slip a link in its place.
// The command line is built from the member's template with every substituted value quoted as
// one shell word (<zyn/template.h>); a template that leaves a variable without a value or does
// not fit the work buffer is refused rather than run half-built. The file goes when the member is
// done with it: deleted by the member's reset, by the file stream made over it, or here on any
// failure.
#include <string>

#include <zyn/charset.h>
#include <zyn/heap.h>
#include <zyn/io.h>
#include <zyn/msg.h>
#include <zyn/template.h>
#include <zyn/thread.h>
#include "runtime/charset/cset_lib.h"
#include "runtime/compound/tstr_cmp_internal.h"
#include "runtime/gsv.h"

namespace {

constexpr int kFieldStream = 4;      // a field type that opens as a token stream
constexpr int kOnlyFatal = 2;        // message class mask while a command reads a field
constexpr int kTextFlag = 0;         // field text flag of a member read as text
constexpr int kCommandTextFlag = 2;  // field text flag of a value substituted into a command
constexpr int kTempAttempts = 4;     // names tried for a command's output file
constexpr char kCompound[] = "Compound";
constexpr char kAppData[] = "AppData";

uint8_t FieldType(TstrCmp* c, const char* field, int report) {
  const TstrFieldAccess& a = c->access;
  if (a.source == nullptr || a.type == nullptr) return 0;
  return a.type(c->head.session, a.source, a.entry, field, report);
}

// A command's field variable: the field's text (0), the name of the file that holds it (1), or
// -2 when the document has no such field or it cannot be read. Only fatal messages pass while
// the field is read: a value the template cannot have is the template's to handle. "$$" always
// names the output file: a document field called "$" does not get to choose where the command
// writes.
int FieldVariable(Gsv* gsv, uintptr_t context, const char* name, char* out, int room) {
  auto* c = reinterpret_cast<TstrCmp*>(context);
  const TstrFieldAccess& a = c->access;
  if (a.source == nullptr || (name[0] == '$' && name[1] == '\0')) return -2;
  const uint8_t type = FieldType(c, name, 0);
  if (type == 0) return -2;
  const int mask = MsgClassPushMask(gsv, kOnlyFatal);
  int r;
  if (type == kFieldStream)
    r = a.file_name != nullptr && a.file_name(gsv, a.source, a.entry, name, out, room) >= 0 ? 1
                                                                                            : -2;
  else
    r = a.text != nullptr && a.text(gsv, a.source, a.entry, name, out, room, kCommandTextFlag) >= 0
            ? 0
            : -2;
  MsgClassPushMask(gsv, mask);
  if (r >= 0 && room > 0) out[room - 1] = '\0';
  return r;
}

// A new empty file of a temporary name, made by this session; empty on failure (reported).
std::string CreateOutput(Gsv* gsv) {
  for (int attempt = 1; attempt <= kTempAttempts; ++attempt) {
    const char* name = IO_gentmp(gsv);
    if (name == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, TSTR_E_CMP_NO_OUTPUT);
      break;
    }
    std::string path = name;
    // Another process may take the name between the look and the open; the last try reports.
    const int quiet = attempt < kTempAttempts ? IO_MODE_QUIET : 0;
    uint32_t h = IO_open(gsv, path.c_str(), 1 | IO_MODE_EXCL | quiet);
    if (h != 0) {
      IO_close(gsv, h);
      return path;
    }
  }
  return std::string();
}

// Runs the member's command into a new output file; the file's name, or empty (reported). The
// file is removed again on failure.
std::string RunCommand(TstrCmp* c, TstrCmpItem* m) {
  Gsv* gsv = c->head.session;
  char* work = TstrCmpWork(c, kTstrCmpCommandRoom);
  if (work == nullptr) return std::string();
  std::string output = CreateOutput(gsv);
  if (output.empty()) return output;
  const int built =
      UTL_SYSCALL_construct(gsv, m->text, work, static_cast<int>(c->work_size), output.c_str(),
                            nullptr, FieldVariable, reinterpret_cast<uintptr_t>(c));
  bool ok = false;
  if (built == -2) {
    MSG_message(gsv, MCLASS_ERROR, CDB_E_COMMAND_LONG, static_cast<int>(c->work_size - 1));
  } else if (built == UTL_E_SYSCALL_QUOTING) {
    MSG_message(gsv, MCLASS_ERROR, UTL_E_SYSCALL_QUOTING, m->text);
  } else if (built != 0) {
    MSG_message(gsv, MCLASS_ERROR, CDB_E_UNRESOLVED, m->text);
  } else {
    // The command runs through start-up's hook (UTL_system), which reports the command's own
    // failure; what it wrote is the member's text.
    if (gsv->hooks.system == nullptr) {
      MSG_message(gsv, MCLASS_ERROR, UTL_E_SYSTEM, "system", -1);
    } else {
      gsv->hooks.system(gsv, work, -1);
      ok = IO_fileexists(gsv, output.c_str()) == 1;
      if (!ok) MSG_message(gsv, MCLASS_ERROR, TSTR_E_CMP_NO_OUTPUT);
    }
  }
  if (!ok) {
    IO_delete(gsv, output.c_str(), 0);
    output.clear();
  }
  return output;
}

}  // namespace

void TstrCmpFieldError(TstrCmp* c, const TstrCmpItem* m) {
  MSG_message(c->head.session, MCLASS_ERROR, TSTR_E_CMP_FIELD, m->text != nullptr ? m->text : "",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(c->access.entry)));
}

void TstrCmpReset(TstrCmp* c, TstrCmpItem* m) {
  Gsv* gsv = c->head.session;
  if (m->file_name != nullptr) {
    if (m->delete_file) IO_delete(gsv, m->file_name, 0);
    HEAP_free_huge(gsv, nullptr, m->file_name);
    m->file_name = nullptr;
  }
  m->delete_file = 0;
  m->read_text_later = 0;
  m->empty_now = m->always_empty;
}

int16_t TstrCmpOpen(TstrCmp* c, TstrCmpItem* m, TstrInitArgs* args) {
  Gsv* gsv = c->head.session;
  if (m->hidden && args->skip_hidden) {
    m->empty_now = 1;
    return TSTR_OK;
  }
  if (m->filter != nullptr) TstrLink(m->filter, nullptr);
  int kind = m->filter != nullptr ? TSTR_FILE_BUFFERS : TSTR_FILE_LINES;
  Tstr* replaced = nullptr;  // the member stream a new one took the place of
  std::string output;        // the command's output file while this function owns it
  char* const filter_file = args->filter_file;

  auto fail = [&]() -> int16_t {
    if (!output.empty()) IO_delete(gsv, output.c_str(), 0);
    if (m->file_name != nullptr) {
      if (m->delete_file) IO_delete(gsv, m->file_name, 0);
      HEAP_free_huge(gsv, nullptr, m->file_name);
      m->file_name = nullptr;
    }
    m->delete_file = 0;
    args->filter_file = filter_file;
    if (replaced != nullptr) TstrCallDest(replaced);
    return TSTR_FAIL;
  };

  switch (m->kind) {
    case TSTR_CMP_FIELD: {
      const uint8_t type = FieldType(c, m->text, 0);
      if (type == 0) {
        TstrCmpFieldError(c, m);
        return fail();
      }
      if (type == kFieldStream) {
        if (m->filter != nullptr && m->filter_reads_files) kind = TSTR_FILE_REF;
        TstrTuple* app = TstrTupleFind(args, kCompound, kAppData);
        Tstr* field = nullptr;
        const TstrFieldAccess& a = c->access;
        const int r = a.stream != nullptr ? a.stream(gsv, a.source, a.entry, m->text, &field, kind,
                                                     app != nullptr ? app->value : 0)
                                          : -2;
        if (r < 0 || field == nullptr) {
          if (field != nullptr) TstrCallDest(field);
          if (m->filter != nullptr) TstrCallInit(m->filter, args);
          if (a.stream == nullptr) TstrCmpFieldError(c, m);
          return fail();
        }
        replaced = m->stream;
        if (replaced != nullptr && m->filter != nullptr && m->filter->source == replaced)
          TstrLink(m->filter, nullptr);
        m->stream = field;
        m->own_array = 0;
      } else {
        // Read as text when the member is reached, into the array stream: the stream a field
        // opened for an earlier document does not serve.
        if (!m->own_array && TstrCmpNewArray(c, m) != TSTR_OK) return fail();
        m->read_text_later = 1;
      }
      break;
    }
    case TSTR_CMP_CONSTANT:
    case TSTR_CMP_ZONE_BEGIN:
    case TSTR_CMP_ZONE_END:
      if (!m->empty_now) {
        m->token.owner = &c->head;
        if (TstrArrReload(m->stream, &m->token, 1, 0) != TSTR_OK) return fail();
      }
      break;
    case TSTR_CMP_SYSTEM:
      output = RunCommand(c, m);
      if (output.empty()) return fail();
      break;
    default:
      break;
  }

  if (!output.empty()) {
    if (m->filter != nullptr && m->filter_reads_files) {
      m->file_name = HEAP_strcpy_big(gsv, nullptr, output.c_str(), HEAP_NO_COLOR);
      if (m->file_name == nullptr) return fail();
      m->delete_file = 1;
      output.clear();
      args->filter_file = m->file_name;
    } else {
      Tstr* file = nullptr;
      if (TstrFileNew(gsv, &file, output.c_str(), kind | TSTR_FILE_DELETE, 0, TSTR_FILE_WHOLE) !=
          TSTR_OK)
        return fail();
      output.clear();  // the file stream deletes it when it is destroyed
      replaced = m->stream;
      m->stream = file;
      m->own_array = 0;
    }
  }

  if (m->filter != nullptr) {
    const int16_t r = TstrCallInit(m->filter, args);
    // The name is the filter's to read at its Init; the caller's record does not keep it.
    args->filter_file = filter_file;
    if (r != TSTR_OK) return fail();
    if (m->stream != nullptr) TstrLink(m->filter, m->stream);
  } else if (m->stream == nullptr) {
    TstrCmpFieldError(c, m);
    return fail();
  }

  if (m->charmap != nullptr) {
    if (m->holder != nullptr) ThreadArgFree(m->holder);
    m->holder = nullptr;
    if (!m->empty_now && ThreadArgNew(gsv, nullptr, 0, m->charmap, &m->holder) < 0) {
      m->holder = nullptr;
      return fail();
    }
  }
  if (replaced != nullptr) TstrCallDest(replaced);
  return TSTR_OK;
}

int16_t TstrCmpReadText(TstrCmp* c, TstrCmpItem* m) {
  Gsv* gsv = c->head.session;
  char* work = TstrCmpWork(c, kTstrCmpTextRoom);
  if (work == nullptr) return TSTR_FAIL;
  const TstrFieldAccess& a = c->access;
  work[0] = '\0';
  if (a.source == nullptr || a.text == nullptr ||
      a.text(gsv, a.source, a.entry, m->text, work, static_cast<int>(c->work_size), kTextFlag) <
          0) {
    TstrCmpFieldError(c, m);
    return TSTR_FAIL;
  }
  work[c->work_size - 1] = '\0';
  char* copy = HEAP_strcpy_big(gsv, nullptr, work, HEAP_NO_COLOR);
  if (copy == nullptr) return TSTR_FAIL;
  HEAP_free_huge(gsv, nullptr, m->token.text);
  const uint32_t n = locStrlen(CSetCurrent(gsv), copy);
  m->token.text = copy;
  m->token.payload2 = reinterpret_cast<uintptr_t>(copy);
  m->token.length = static_cast<int32_t>(n);
  m->token.payload1 = n;
  m->token.owner = &c->head;
  m->empty_now = n == 0;
  if (!m->empty_now && TstrArrReload(m->stream, &m->token, 1, 0) != TSTR_OK) return TSTR_FAIL;
  return TSTR_OK;
}
