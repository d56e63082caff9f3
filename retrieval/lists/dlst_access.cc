// The entry accessors: one call per Access operation, with the rule for flat lists (the whole
// list has no fields; a child index is the entry itself).
#include <string.h>

#include "retrieval/lists/dlst_internal.h"

namespace {

// Applies the entry rules and calls the list's Access. -2 without a method table.
int Call(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, uint16_t op,
         DlstAccessDesc* desc) {
  if (list == nullptr || list->methods == nullptr || list->methods->access == nullptr) return -2;
  // Any of the low 16 flag bits marks a flat list. The whole-list test runs before the child bit
  // is cleared, so it sees the entry exactly as the caller passed it.
  if (list->methods->flags & 0xFFFFu) {
    if (entry == DLST_ENTRY_LIST) return -2;
    entry &= ~DLST_CHILD;
  }
  return list->methods->access(gsv, list, entry, field, op, desc);
}

bool IntegerClass(uint8_t type) {
  // The high four bits hold the class and the low four are ignored, so 0x23 is tested as 0x20.
  uint8_t cls = type & 0xF0;
  return cls == DLST_VT_SIGNED || cls == DLST_VT_UNSIGNED || cls == DLST_VT_DATE ||
         cls == DLST_VT_XDATE;
}

}  // namespace

extern "C" {

// Type 0 stands for failure. report travels to the list in the descriptor, and the list's Access
// decides what to do with it.
ZYN_API uint8_t DlstEntType(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                            uint16_t report) {
  DlstAccessDesc d = {};
  d.report = report;
  if (Call(gsv, list, entry, field, DLST_OP_TYPE, &d) < 0) return 0;
  return d.type;
}

ZYN_API int32_t DlstEntSize(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field) {
  DlstAccessDesc d = {};
  if (Call(gsv, list, entry, field, DLST_OP_SIZE, &d) < 0) return -2;
  // The size is unsigned in the descriptor. Without the clamp 0x80000000 would turn negative and
  // look like an error.
  return d.value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d.value);
}

ZYN_API int DlstEntRdInt(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         uint32_t* value) {
  // Some lists answer in the value word, others in a buffer of the given size: both are set up
  // so either way lands in *value.
  uint32_t word = 0;
  DlstAccessDesc d = {};
  d.buffer = reinterpret_cast<char*>(&word);
  d.size = sizeof word;
  int r = Call(gsv, list, entry, field, DLST_OP_RD_INT, &d);
  // A nonzero value word wins over the buffer. If the list writes 7 into the buffer and leaves the
  // value at 0, the result is 7; if both are 0, so is the result. A failed read stores 0.
  if (value != nullptr) *value = r < 0 ? 0 : (d.value != 0 ? d.value : word);
  return r;
}

ZYN_API int DlstEntWrInt(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         uint32_t value) {
  DlstAccessDesc d = {};
  d.value = value;
  return Call(gsv, list, entry, field, DLST_OP_WR_INT, &d);
}

ZYN_API int DlstEntRdPrn(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, char* buffer,
                         uint32_t size, uint32_t option) {
  // Emptied before the call, so a list that writes nothing leaves an empty string and not old
  // bytes.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  DlstAccessDesc d = {};
  d.buffer = buffer;
  d.size = size;
  d.print_option = option;
  int r = Call(gsv, list, entry, field, DLST_OP_RD_PRN, &d);
  if (buffer != nullptr && size > 0) {
    // A list may have written part of the text before failing; the caller must not see it.
    if (r < 0) buffer[0] = '\0';
    // Without a terminator within size, the last byte is given up: four bytes "abcd" in a buffer
    // of 4 become "abc".
    if (memchr(buffer, '\0', size) == nullptr) buffer[size - 1] = '\0';
  }
  return r;
}

ZYN_API int DlstEntWrPrn(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         const char* text) {
  DlstAccessDesc d = {};
  // Null is passed on as empty text, so Access methods get a valid string.
  d.input = text != nullptr ? text : "";
  return Call(gsv, list, entry, field, DLST_OP_WR_PRN, &d);
}

// The bytes are raw: no terminator is added, and the buffer is not cleared before the call or on
// failure.
ZYN_API int DlstEntRdBin(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, void* buffer,
                         uint32_t size) {
  DlstAccessDesc d = {};
  d.buffer = static_cast<char*>(buffer);
  d.size = size;
  return Call(gsv, list, entry, field, DLST_OP_RD_BIN, &d);
}

ZYN_API int DlstEntWrBin(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         const void* bytes, uint32_t size) {
  DlstAccessDesc d = {};
  d.input = bytes != nullptr ? static_cast<const char*>(bytes) : "";
  // Null bytes force the size to 0 whatever the caller gave, so the list does not read past the
  // empty string. DfldAccess stores 0 in that case.
  d.size = bytes != nullptr ? size : 0;
  return Call(gsv, list, entry, field, DLST_OP_WR_BIN, &d);
}

ZYN_API int DlstEntRdTstr(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, Tstr** stream,
                          uint16_t mode, uintptr_t argument) {
  if (stream != nullptr) *stream = nullptr;
  DlstAccessDesc d = {};
  d.stream_mode = mode;
  d.stream_arg = argument;
  int r = Call(gsv, list, entry, field, DLST_OP_RD_TSTR, &d);
  // A stream opened before the failure is destroyed here, so the caller owns one only when the
  // call succeeds.
  if (r < 0 && d.stream != nullptr) {
    TstrCallDest(d.stream);
    d.stream = nullptr;
  }
  // With no place to hand the stream over, it is destroyed at once; otherwise it would leak.
  if (stream != nullptr)
    *stream = d.stream;
  else if (d.stream != nullptr)
    TstrCallDest(d.stream);
  return r;
}

ZYN_API int DlstEntRdFname(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field, char* buffer,
                           uint32_t size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  DlstAccessDesc d = {};
  d.buffer = buffer;
  d.size = size;
  int r = Call(gsv, list, entry, field, DLST_OP_RD_FNAME, &d);
  // Guarantees a terminated name even when the list fills the whole buffer, at the cost of the
  // last byte.
  if (buffer != nullptr && size > 0 && memchr(buffer, '\0', size) == nullptr)
    buffer[size - 1] = '\0';
  return r;
}

ZYN_API int DlstEntRdVal(Gsv* gsv, DlstObj* list, uint32_t entry, const char* field,
                         DlstValue* value) {
  if (value == nullptr) return -2;
  memset(value, 0, sizeof *value);
  DlstAccessDesc d = {};
  d.buffer = value->data;
  d.size = sizeof value->data;
  int r = Call(gsv, list, entry, field, DLST_OP_TYPE_READ, &d);
  if (r < 0) {
    // Removes whatever the list wrote before failing, so a failed read gives an all-zero value.
    memset(value, 0, sizeof *value);
    return r;
  }
  value->type = d.type;
  if (IntegerClass(d.type)) {
    // An integer arrives in the value word, not the buffer. The data is cleared first so that no
    // bytes remain behind the copied word.
    memset(value->data, 0, sizeof value->data);
    memcpy(value->data, &d.value, sizeof d.value);
  } else {
    // Other types keep what the list put in the buffer; the last byte is always given to the
    // terminator.
    value->data[sizeof value->data - 1] = '\0';
  }
  return r;
}

}  // extern "C"
