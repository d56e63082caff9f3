// The query-parser family of the public interface: each shell runs the frame (out-pointer,
// handle chain, record window, gate, string import), one worker of the query package, and the
// mapping of -2 to the stored error.
#include <cstring>

#include <zyn/callback.h>
#include <zyn/charmap.h>
#include <zyn/qparse.h>
#include "api/api_lib.h"
#include "query/qparse/qparse_lib.h"

namespace {

// The pointer is compared as a number and never read, so a text argument of -1 or -2 is recognised
// even though no string stands at that address.
bool Marker(const char* text) {
  const auto v = reinterpret_cast<intptr_t>(text);
  return v == -1 || v == -2;
}

// A text of the caller imported through the session's map; null and the markers stay as they
// are.
struct Imported {
  Gsv* gsv;
  const char* given;
  // Owned by this object. It stays null both when there was nothing to convert and when the import
  // failed; Failed tells the two apart by looking at given again.
  char* text = nullptr;
  Imported(Gsv* g, ZynSession* s, const char* t) : gsv(g), given(t) {
    if (t != nullptr && !Marker(t)) text = CSetStrImport(g, s->charmap, t);
  }
  ~Imported() {
    if (text != nullptr) CSetStrFree(gsv, text);
  }
  bool Failed() const { return given != nullptr && !Marker(given) && text == nullptr; }
  const char* Value() const { return text != nullptr ? text : given; }
  // A copy would hold the same text pointer, and both destructors would free it.
  Imported(const Imported&) = delete;
  Imported& operator=(const Imported&) = delete;
};

// These values stand for a parser without being the address of one, so callers test for them
// before treating the argument as a pointer. For example -6 and -99 pass, while -7 and 0 do not.
bool BuiltinNumber(intptr_t value) {
  return value == -99 || (value >= -6 && value <= -1);
}

// Takes a partly filled block too: ZynQParserGetInfo calls it when only one of the two exports
// gave a text, so each is tested on its own. The texts go first because their addresses are in the
// block.
void InfoFree(Gsv* gsv, ZynQParserInfo* block) {
  if (block == nullptr) return;
  if (block->name != nullptr) CSetStrFree(gsv, const_cast<char*>(block->name));
  if (block->description != nullptr) CSetStrFree(gsv, const_cast<char*>(block->description));
  zynObjInfoFree(gsv, nullptr, block);
}

}  // namespace

extern "C" {

ZYN_API int16_t ZynQParserNew(ZynSession* session, ZynQParser** out,
                              const ZynQParserNewArg* record) {
  if (out == nullptr) return ZYN_E_VALUE;
  *out = nullptr;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, session, ZYN_TYPE_SESSION))
    return static_cast<int16_t>(status);
  if (zynCheckRecord(record, ZYN_QPARSER_NEW_MIN, ZYN_QPARSER_NEW_MAX) != 0) return ZYN_E_RECORD;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  // The caller's record is const, so the converted texts are put into a local copy and that copy
  // goes to the worker.
  ZynQParserNewArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  Imported leaf(gsv, session, copy.op_defleaf);
  Imported phrase(gsv, session, copy.op_defphrs);
  Imported comb(gsv, session, copy.op_defcomb);
  Imported stops(gsv, session, copy.stop_list);
  Imported config(gsv, session, copy.config);
  Imported name(gsv, session, copy.name);
  Imported description(gsv, session, copy.description);
  int status = 0;
  // All seven imports have been tried by now. One failure is enough to skip the worker, and the
  // destructors release whichever imports succeeded.
  if (leaf.Failed() || phrase.Failed() || comb.Failed() || stops.Failed() || config.Failed() ||
      name.Failed() || description.Failed()) {
    zynErrorSet(gsv, ZYN_E_MEMORY);
    status = ZYN_E_FAILED;
  }
  ZynQParser* p = nullptr;
  if (status == 0) {
    // Value gives the converted text or, for null and the markers, exactly what the caller passed,
    // so the worker can still tell those cases apart.
    copy.op_defleaf = leaf.Value();
    copy.op_defphrs = phrase.Value();
    copy.op_defcomb = comb.Value();
    copy.stop_list = stops.Value();
    copy.config = config.Value();
    copy.name = name.Value();
    copy.description = description.Value();
    status = zynQParserCreate(gsv, session, &p, &copy);
  }
  const int16_t result = ApiFinish(gate, gsv, core, status);
  if (result >= 0) *out = p;
  return result;
}

ZYN_API int16_t ZynQParserFree(ZynQParser* parser) {
  // A built-in's number is refused before anything looks it up as an address.
  if (BuiltinNumber(reinterpret_cast<intptr_t>(parser))) return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(parser, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, parser, ZYN_TYPE_QPARSER))
    return static_cast<int16_t>(status);
  if (int status = zynCheckCore(parser->core)) return static_cast<int16_t>(status);
  // Read while the parser still exists, because ApiFinish needs the core after the parser may have
  // been freed.
  ZynCore* core = parser->core;
  // A parser of the core (a built-in or a registry parser) has no session to leave.
  if (parser->session == nullptr) return ApiFinish(gate, gsv, core, ZYN_E_VALUE);
  int status = 0;
  // A result of 0 from zynSessionDeferFree means the parser is not freed in this call, and the
  // call still reports success; any other result frees it now.
  if (zynSessionDeferFree(core, parser->session, parser) != 0) status = zynQParserFree(gsv, parser);
  return ApiFinish(gate, gsv, core, status);
}

ZYN_API int16_t ZynQParserGetInfo(ZynSession* session, intptr_t parser,
                                  const ZynQParserInfoArg* record, ZynQParserInfo** out) {
  if (out != nullptr) *out = nullptr;
  if (record == nullptr) return ZYN_E_RECORD;
  // Without an out-pointer the callback is the only way to deliver the block. The size is tested
  // first, so the callback field of a record too short to hold it is not read.
  if (out == nullptr && (record->size < ZYN_QPARSER_INFO_ARG_MAX || record->callback == nullptr))
    return ZYN_E_VALUE;
  Gsv* gsv = FrameGsvOf(session, FrameKind::kObject);
  if (gsv == nullptr) return ZYN_E_HANDLE;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (int status = zynCheckObjectIn(gate, session, ZYN_TYPE_SESSION))
    return static_cast<int16_t>(status);
  // A handle is asked of the registry first: nothing of a pointer that is no live object is read.
  if (!BuiltinNumber(parser) && parser != 0) {
    // The parser must belong to the same Gsv as the session; a handle that resolves to another one
    // is refused before its type is checked.
    if (FrameGsvOf(reinterpret_cast<void*>(parser), FrameKind::kObject) != gsv) return ZYN_E_HANDLE;
    if (int status = zynCheckObjectIn(gate, reinterpret_cast<void*>(parser), ZYN_TYPE_QPARSER))
      return static_cast<int16_t>(status);
  }
  if (zynCheckRecord(record, ZYN_QPARSER_INFO_ARG_MIN, ZYN_QPARSER_INFO_ARG_MAX) != 0)
    return ZYN_E_RECORD;
  if (int status = zynCheckSessionIn(gate, session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  ZynQParserInfoArg copy;
  zynRecordCopy(&copy, sizeof copy, record);
  // Zero and the built-in numbers skipped the handle checks above and are resolved here together
  // with real handles. Null means that no parser was found.
  ZynQParser* p = zynQParserOfSession(session, parser);
  int status = p != nullptr ? 0 : ZYN_E_FAILED;
  ZynQParserInfo* block = nullptr;
  if (status == 0) {
    block = static_cast<ZynQParserInfo*>(zynObjInfoNew(gsv, nullptr, sizeof(ZynQParserInfo)));
    if (block == nullptr) status = ZYN_E_FAILED;
  }
  if (status == 0) {
    // ZynQParserGetInfoFree reaches the core through this field, so a parser without a session of
    // its own gets the core's first session instead of null.
    block->session = p->session != nullptr ? p->session : core->first;
    // The caller's own value goes back, so a built-in's number stays a number and does not turn
    // into the address of p.
    block->parser = parser;
    // A missing name is exported as an empty text, so a null result here can only mean that the
    // export failed.
    block->name = CSetStrExport(gsv, session->charmap, p->name != nullptr ? p->name : "");
    block->description =
        CSetStrExport(gsv, session->charmap, p->description != nullptr ? p->description : "");
    if (block->name == nullptr || block->description == nullptr) {
      zynErrorSet(gsv, ZYN_E_MEMORY);
      status = ZYN_E_FAILED;
      InfoFree(gsv, block);
      block = nullptr;
    }
  }
  // Mapped before the callback runs, because the callback receives the final result as an
  // argument.
  const int16_t result = zynSysError(core, status);
  if (result >= 0) {
    // Without an out-pointer the callback is handed the address of a word of this call, and
    // the block goes after the callback.
    ZynQParserInfo* handed = block;
    ZynQParserInfo** where = out != nullptr ? out : &handed;
    *where = block;
    if (copy.callback != nullptr)
      MakeCallBackX(gsv, CALLBACK_KIND_A1A2A5, reinterpret_cast<MakeCallBackFn>(copy.callback),
                    reinterpret_cast<uintptr_t>(copy.callback_arg),
                    reinterpret_cast<uintptr_t>(where), 0, 0, result, 0);
    if (out == nullptr) InfoFree(gsv, block);
  }
  if (ApiPendingAtEnd(gsv, core)) gate.Forget();
  return result;
}

ZYN_API int16_t ZynQParserGetInfoFree(ZynQParserInfo* block) {
  Gsv* gsv = FrameGsvOf(block, FrameKind::kBlock);
  if (gsv == nullptr) return ZYN_E_RECORD;
  ZynGate gate;
  if (int status = gate.Enter(gsv)) return static_cast<int16_t>(status);
  if (zynCheckBlockIn(gate, block, sizeof(ZynQParserInfo), sizeof(ZynQParserInfo)) != 0)
    return ZYN_E_RECORD;
  ZynSession* session = block->session;
  // The block may have outlived its session, so the session is checked before its core is read.
  // Both are fetched before InfoFree releases the block that leads to them.
  if (int status = zynCheckSession(session)) return static_cast<int16_t>(status);
  ZynCore* core = session->core;
  InfoFree(gsv, block);
  return ApiFinish(gate, gsv, core, 0);
}

// Enters no gate itself and returns only a pointer, so null does not tell a session that failed
// its check from a parser that was not found.
ZYN_API ZynQParser* ZynQParserLookup(ZynSession* session, intptr_t parser) {
  if (zynCheckSession(session) != 0) return nullptr;
  return zynQParserOfSession(session, parser);
}

}  // extern "C"
