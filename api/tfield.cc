// The text-field family of the public interface: document fields an application makes for its
// session, plain or bound to a query, kept on the session's list of text fields (its name, the
// query tree of a bound field) until the application or the session's teardown frees them.
#include <cstring>

#include <zyn/charmap.h>
#include <zyn/dfld.h>
#include <zyn/dlst.h>
#include <zyn/heap.h>
#include <zyn/locale.h>
#include <zyn/qparse.h>
#include <zyn/tfield.h>
#include <zyn/tpc.h>
#include <zyn/tpop.h>

#include "api/api_lib.h"
#include "runtime/locale/loc_lib.h"

namespace {

// An entry of the session's list of text fields.
struct TFieldEntry {
  char* name;    // a copy of the field's name (the handle handed out)
  TopicId tree;  // the query tree of a bound field, or 0
  TFieldEntry* next;
  ZynSession* session;
};

TFieldEntry*& Head(ZynSession* session) {
  return reinterpret_cast<TFieldEntry*&>(session->text_fields);
}

bool SameName(Gsv* gsv, const char* a, const char* b) {
  return locStricmp(LocSessionLocale(gsv), a, b) == 0;
}

// The session's security field filters what the session sees: no text-field call may make,
// write or free it.
bool SecurityField(Gsv* gsv, ZynSession* session, const char* name) {
  if (name == nullptr) return false;
  if (SameName(gsv, name, DFLD_SECURITY)) return true;
  return session->security_field[0] != '\0' && SameName(gsv, name, session->security_field);
}

// The field's width from a record's type (low 7 bits, 2 taken as 8); 0 for none.
uint8_t WidthOfType(uint32_t type) {
  uint32_t t = type & 0x7F;
  if (t == 2) t = 8;
  return t == 1 || t == 8 || t == 16 || t == 32 ? static_cast<uint8_t>(t) : 0;
}

// Makes the field and its list entry. name: the "$" name or null; tree: the program's tree or 0
// (the entry takes it over only on success). 0 with *out the entry's name, or a status.
int Create(Gsv* gsv, ZynSession* session, const char* name, uint8_t width, uint32_t value_width,
           const char* source, TopicId tree, const char** out) {
  if (width == 0 || SecurityField(gsv, session, name)) return ZYN_E_VALUE;
  char buffer[DFLD_NAME_MAX + 2] = {};
  if (name != nullptr) {
    // A name the field registry refuses is refused there, with its message; one longer than
    // the buffer is passed whole so that the registry sees (and refuses) its length.
    if (strlen(name) > DFLD_NAME_MAX) {
      memcpy(buffer, name, DFLD_NAME_MAX + 1);
    } else {
      memcpy(buffer, name, strlen(name) + 1);
    }
  }
  DfldSpec spec{};
  spec.kind = width == 1 ? DFLD_KIND_BITS : DFLD_KIND_VALUE;
  spec.width = width;
  spec.node = tree;
  spec.setting2 = static_cast<uint8_t>(value_width & 0xFF);
  if (DfldNew(gsv, buffer, &spec) != 0) return ZYN_E_FAILED;
  if (source != nullptr && DfldExpCopy(gsv, source, buffer) != 0) {
    DfldRelease(gsv, buffer);
    return ZYN_E_FAILED;
  }
  Dfld* field = DfldFind(gsv, buffer, 1);
  if (field == nullptr) {
    DfldRelease(gsv, buffer);
    return ZYN_E_FAILED;
  }
  auto* entry =
      static_cast<TFieldEntry*>(HEAP_alloc(gsv, nullptr, sizeof(TFieldEntry), HEAP_NO_COLOR));
  char* copy = entry != nullptr ? HEAP_strcpy(gsv, nullptr, field->name, HEAP_NO_COLOR) : nullptr;
  if (copy == nullptr) {
    HEAP_free(gsv, nullptr, entry);
    DfldRelease(gsv, buffer);
    return ZYN_E_MEMORY;
  }
  entry->name = copy;
  entry->tree = tree;
  entry->session = session;
  entry->next = Head(session);
  Head(session) = entry;
  *out = copy;
  return 0;
}

// Unlinks and frees an entry and releases its field; the tree goes with the field (a field that
// another holder still uses keeps its program's tree until the topic set goes).
int Remove(Gsv* gsv, TFieldEntry* entry) {
  for (TFieldEntry** p = &Head(entry->session); *p != nullptr; p = &(*p)->next) {
    if (*p == entry) {
      *p = entry->next;
      break;
    }
  }
  const Dfld* before = DfldFind(gsv, entry->name, 0);
  const int released = DfldRelease(gsv, entry->name);
  if (entry->tree != 0 && (before == nullptr || DfldFind(gsv, entry->name, 0) != before))
    TPCbplus_delete(gsv, entry->tree);
  HEAP_free(gsv, nullptr, entry->name);
  HEAP_free(gsv, nullptr, entry);
  return released == 0 ? 0 : ZYN_E_FAILED;
}

int Teardown(Gsv* gsv, void* object) {
  return Remove(gsv, static_cast<TFieldEntry*>(object));
}

TFieldEntry* Listed(Gsv* gsv, ZynSession* session, const char* name) {
  for (TFieldEntry* e = Head(session); e != nullptr; e = e->next)
    if (SameName(gsv, e->name, name)) return e;
  return nullptr;
}

int BoundNew(Gsv* gsv, ZynSession* session, const ZynTFieldBoundNewArg& r, const char* text,
             uint16_t count, ZynQueryItem* const* items, const char** out) {
  TopicId tree = 0;
  const intptr_t parser = r.parser != 0 ? r.parser : session->default_parser;
  if (ZynQueryParse(session, parser, text, count, items, &tree, session->kb_array.count,
                    reinterpret_cast<ZynKB* const*>(session->kb_array.entries), session->history,
                    nullptr, nullptr) < 0)
    return ZYN_E_FAILED;
  int top = 0;
  if (tree != 0) {
    top = TPC_sugar_int(gsv, tree, TPC_ATTR_OP);
    TopicId normal = 0;
    if (TpcPrecedenceApply(gsv, TpcSetOfId(gsv, tree), tree, &normal, 0) != 0) {
      TPCbplus_delete(gsv, tree);
      return ZYN_E_FAILED;
    }
    if (normal != 0) {
      TPCbplus_delete(gsv, tree);
      tree = normal;
    }
  }
  uint32_t type = r.type & 0x7F;
  if (type == 0) type = tree != 0 ? static_cast<uint32_t>(TpOp_evres(gsv, top)) : 0;
  const uint32_t width = r.width != 0 ? r.width : r.width_default;
  const int status = Create(gsv, session, r.name, WidthOfType(type), width, nullptr, tree, out);
  if (status != 0 && tree != 0) TPCbplus_delete(gsv, tree);
  return status;
}

// The shells' common head: the gate entered, the session and the record checked.
struct Shell {
  Gsv* gsv = nullptr;
  ZynCore* core = nullptr;
  ZynGate gate;
  int Enter(ZynSession* session, const void* record, size_t min, size_t max) {
    gsv = FrameGsvOf(session, FrameKind::kObject);
    if (gsv == nullptr) return ZYN_E_HANDLE;
    if (int status = gate.Enter(gsv)) return status;
    if (int status = zynCheckSessionIn(gate, session)) return status;
    if (record != nullptr || min != 0) {
      if (zynCheckRecord(record, min, max) != 0) return ZYN_E_RECORD;
    }
    core = session->core;
    return 0;
  }
  int16_t Finish(int status) { return ApiFinish(gate, gsv, core, status); }
};

uint16_t VersionOf(const void* record) {
  return static_cast<const ZynArgHeader*>(record)->version;
}

}  // namespace

void zynTFieldFamilyStart(Gsv* gsv) {
  gsv->hooks.obj_free[kGsvTextFieldSlot] = Teardown;
}

void zynTFieldFamilyStop(Gsv* gsv) {
  gsv->hooks.obj_free[kGsvTextFieldSlot] = nullptr;
}

extern "C" {

ZYN_API int16_t ZynTFieldNew(ZynSession* session, const char** name,
                             const ZynTFieldNewArg* record) {
  if (name != nullptr) *name = nullptr;
  Shell shell;
  if (int status = shell.Enter(session, record, ZYN_TFIELD_NEW_MIN, ZYN_TFIELD_NEW_MAX))
    return static_cast<int16_t>(status);
  ZynTFieldNewArg r;
  zynRecordCopy(&r, sizeof r, record);
  const uint32_t width = r.width != 0 ? r.width : r.width_default;
  const char* made = nullptr;
  const int status =
      Create(shell.gsv, session, r.name, WidthOfType(r.type), width, r.source, 0, &made);
  const int16_t result = shell.Finish(status);
  if (result >= 0 && name != nullptr) *name = made;
  return result;
}

ZYN_API int16_t ZynTFieldBoundNew(ZynSession* session, const char** name,
                                  const ZynTFieldBoundNewArg* record) {
  if (name != nullptr) *name = nullptr;
  Shell shell;
  if (int status = shell.Enter(session, record, ZYN_TFIELD_BOUND_NEW_MIN, ZYN_TFIELD_BOUND_NEW_MAX))
    return static_cast<int16_t>(status);
  Gsv* gsv = shell.gsv;
  ZynTFieldBoundNewArg r;
  zynRecordCopy(&r, sizeof r, record);
  int status = 0;
  if (r.query != nullptr && (r.item_count != 0 || r.items != nullptr)) status = ZYN_E_VALUE;
  char* text = nullptr;
  ZynQueryItem** items = nullptr;
  if (status == 0 && r.query != nullptr) {
    text = CSetStrImport(gsv, session->charmap, r.query);
    if (text == nullptr) status = ZYN_E_MEMORY;
  }
  if (status == 0 && r.item_count != 0) {
    if (r.items == nullptr) {
      status = ZYN_E_VALUE;
    } else if (zynQueryArgImport(gsv, session, r.item_count, r.items, &items) != 0) {
      status = ZYN_E_FAILED;
    }
  }
  const char* made = nullptr;
  if (status == 0)
    status = BoundNew(gsv, session, r, text != nullptr ? text : (items != nullptr ? nullptr : ""),
                      items != nullptr ? r.item_count : 0, items, &made);
  if (items != nullptr) zynQueryArgFree(gsv, r.item_count, items);
  if (text != nullptr) CSetStrFree(gsv, text);
  const int16_t result = shell.Finish(status);
  if (result >= 0 && name != nullptr) *name = made;
  return result;
}

ZYN_API int16_t ZynTFieldIterate(ZynSession* session, const char* name,
                                 ZynTFieldIterateArg* record) {
  Shell shell;
  if (int status = shell.Enter(session, record, ZYN_TFIELD_ITERATE_MIN, ZYN_TFIELD_ITERATE_MAX))
    return static_cast<int16_t>(status);
  Gsv* gsv = shell.gsv;
  ZynTFieldIterateArg r;
  const uint16_t version = VersionOf(record);
  const size_t size = record->size;
  zynRecordCopy(&r, sizeof r, record);
  int status = 0;
  if (name == nullptr) status = ZYN_E_MISSING;
  if (status == 0 && DfldAcquire(gsv, name) != 0) status = ZYN_E_FAILED;
  uint32_t start = 0, run = 0, value = 0;
  if (status == 0) {
    uint32_t position = r.cursor;
    // A cursor left at the end stays there: the next call finds the end again.
    const int rc =
        position == TDIM_NO_POSITION ? -1 : DfldExpLoop(gsv, name, &position, &start, &run, &value);
    if (rc == -1) {
      start = run = value = 0;
      r.cursor = position;
    } else if (rc == 0) {
      r.cursor = position;
    } else {
      status = ZYN_E_FAILED;
    }
    if (DfldRelease(gsv, name) != 0 && status == 0) status = ZYN_E_FAILED;
  }
  if (status == 0) {
    // Only the fields the caller's record holds are written back.
    record->first = start;
    record->count = run;
    if (version < ZYN_TFIELD_VALUE_VERSION) record->value_old = value;
    if (size >= offsetof(ZynTFieldIterateArg, cursor) + sizeof(uint32_t)) record->cursor = r.cursor;
    if (version >= ZYN_TFIELD_VALUE_VERSION &&
        size >= offsetof(ZynTFieldIterateArg, value) + sizeof(uint32_t))
      record->value = value;
  }
  return shell.Finish(status);
}

ZYN_API int16_t ZynTFieldWriteRange(ZynSession* session, const char* name,
                                    const ZynTFieldWriteRangeArg* record) {
  Shell shell;
  if (int status =
          shell.Enter(session, record, ZYN_TFIELD_WRITE_RANGE_MIN, ZYN_TFIELD_WRITE_RANGE_MAX))
    return static_cast<int16_t>(status);
  Gsv* gsv = shell.gsv;
  const uint16_t version = VersionOf(record);
  ZynTFieldWriteRangeArg r;
  zynRecordCopy(&r, sizeof r, record);
  const uint32_t value = version < ZYN_TFIELD_VALUE_VERSION ? r.value_old : r.value;
  int status = 0;
  Dfld* field = nullptr;
  if (name == nullptr) {
    status = ZYN_E_MISSING;
  } else if (SecurityField(gsv, session, name)) {
    status = ZYN_E_VALUE;
  } else if ((field = DfldFind(gsv, name, 1)) == nullptr) {
    status = ZYN_E_FAILED;
  }
  DlstObj* keys = status == 0 ? DlstKernelSlot(gsv, DLST_TYPE_SRV_SES_KEY) : nullptr;
  if (status == 0 && keys == nullptr) status = ZYN_E_FAILED;
  if (status == 0 && r.count != 0) {
    const uint8_t width = field->width;
    const uint64_t bytes =
        width == 1 ? (uint64_t{r.count} + 7) / 8 : uint64_t{r.count} * (width / 8u);
    // A bit field stores whether the value is set.
    const uintptr_t constant = width == 1 ? (value != 0 ? 1u : 0u) : value;
    if (constant != 0 && constant <= TDIM_MAX_CONSTANT && (width == 1 || width == 8)) {
      // One value for every key of the range: the table keeps it without a vector (0 would
      // read as no vector at all, so it goes as one).
      if (DlstRngWrInt(gsv, keys, r.first, r.count, name, reinterpret_cast<const void*>(constant),
                       static_cast<uint32_t>(bytes), 0) != 0)
        status = ZYN_E_FAILED;
    } else if (bytes > 0x7FFFFFFFu) {
      status = ZYN_E_MEMORY;
    } else {
      auto* values = static_cast<uint8_t*>(
          HEAP_alloc_huge(gsv, nullptr, static_cast<uint32_t>(bytes), HEAP_NO_COLOR));
      if (values == nullptr) {
        status = ZYN_E_MEMORY;
      } else {
        if (width == 1) {
          memset(values, value != 0 ? 0xFF : 0, bytes);
        } else {
          for (uint32_t i = 0; i < r.count; ++i) {
            if (width == 8) values[i] = static_cast<uint8_t>(value);
            if (width == 16) {
              const auto v = static_cast<uint16_t>(value);
              memcpy(values + 2 * uint64_t{i}, &v, 2);
            }
            if (width == 32) memcpy(values + 4 * uint64_t{i}, &value, 4);
          }
        }
        if (DlstRngWrInt(gsv, keys, r.first, r.count, name, values, static_cast<uint32_t>(bytes),
                         0) != 0)
          status = ZYN_E_FAILED;
        HEAP_free_huge(gsv, nullptr, values);
      }
    }
  }
  return shell.Finish(status);
}

ZYN_API int16_t ZynTFieldFree(ZynSession* session, const char* name) {
  Shell shell;
  if (int status = shell.Enter(session, nullptr, 0, 0)) return static_cast<int16_t>(status);
  Gsv* gsv = shell.gsv;
  int status = 0;
  TFieldEntry* entry = name != nullptr ? Listed(gsv, session, name) : nullptr;
  if (name == nullptr)
    status = ZYN_E_MISSING;
  else if (entry == nullptr)
    status = ZYN_E_NOT_LISTED;
  else
    status = Remove(gsv, entry);
  return shell.Finish(status);
}

}  // extern "C"
